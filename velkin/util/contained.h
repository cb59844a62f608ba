// Reading files of a folder that may come from someone else: a file is read
// only when, links resolved, it is a regular file inside a given root and
// within a size limit; paths on the way to a folder the program writes are
// checked for links. Lives beside files.h (whose `inside` it shares).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velkin::files {

namespace fs = std::filesystem;

// As inside() for two paths already resolved (absolute()): no file-system call.
bool within(const fs::path& resolved, const fs::path& resolved_root);

// Why read_inside gave no bytes.
enum class Refusal {
    none,
    missing,    // no such file, or it cannot be opened or read
    outside,    // links resolved, it lies outside the root
    special,    // a folder, pipe, device or socket
    too_large,  // longer than the limit
};

struct Contained {
    std::optional<std::string> bytes;
    Refusal refusal = Refusal::none;
};

// Reads the file at `p` whole when, links resolved, it is a regular file at
// or below `resolved_root` (already resolved with absolute()) and at most
// `limit` bytes long. The file is opened first and the open file is tested,
// so a link swapped in between cannot lead elsewhere; a pipe or a device is
// refused without waiting on it or reading from it.
// An empty root sets no bound.
Contained read_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit);
// The same test; returns the open file (the caller closes it), or -1 with
// the reason in `why`.
int open_inside(const fs::path& p, const fs::path& resolved_root, std::size_t limit, Refusal& why);

// The first path on the way from `root` down to `p` (`p` included) that is
// a symbolic link, or nothing. Only the part of `p` lexically below `root` is
// looked at; a part that does not exist ends the walk.
std::optional<fs::path> link_on_way(const fs::path& root, const fs::path& p);

}  // namespace velkin::files
