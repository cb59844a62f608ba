// The halves of files.cpp that differ between systems (files_posix.cpp,
// files_windows.cpp). Only util includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkin::files::system {

namespace fs = std::filesystem;

struct Kind {
    bool known = false;    // false when the open file could not be asked
    bool regular = false;  // a plain file, not a folder, pipe or device
    std::uintmax_t size = 0;
};
Kind open_kind(int fd);
// Opens for a containment test: never waits on a pipe, never takes a terminal.
int open_probe(const fs::path& p);
// Where the open file lies, links resolved.
std::optional<fs::path> open_path(int fd);
// Whether two names of one folder name the same entry (Windows ignores case).
bool same_name(const fs::path& a, const fs::path& b);
// The running program's own file.
std::optional<fs::path> program_file();

}  // namespace velkin::files::system
