// Files on disk: whole reads, crash-safe whole writes (temp file beside the
// target, then rename), the containment test for outside paths, and the
// installation folders the program ships with.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkin::files {

namespace fs = std::filesystem;

// Returns the bytes of the file; throws std::runtime_error naming the path.
std::string read(const fs::path& p);
// Returns the bytes, or nothing when the file is missing or unreadable.
std::optional<std::string> read_if(const fs::path& p);
// At most the first `limit` bytes of an open file (left open); nothing on a read error.
std::optional<std::string> read_open(int fd, std::size_t limit);
// At most the first `limit` bytes of a file; nothing when it cannot be read.
std::optional<std::string> read_prefix(const fs::path& p, std::size_t limit);

// Writes `data` whole: a temp file in the same folder, flushed, renamed over
// `p`. A crash leaves either the old file or the new one, never half of one.
// Creates missing parent folders. `durable` false skips the flush to disk, for
// files that are worthless after a crash anyway (a staging site, a cache entry
// checked by size). Throws fs::filesystem_error naming the path.
void write_whole(const fs::path& p, std::string_view data, bool durable = true);

// The writer's sentence for a failure that is a full disk (or a used-up disk
// quota) — "На диске не осталось места: не удалось записать «name»,
// освободите место и повторите" — or nothing for any other failure.
std::optional<std::string> out_of_space(const std::exception& e);

// True for a name write_whole gives its temporary file: "." + the target's
// name + ".tmp-" + the writer's process id + "-" + a counter.
bool is_temp_name(std::string_view name);

// Deletes the temporary files of write_whole in `dir` (and below it when
// `deep`) that a writer no longer running left behind (a crash between
// writing and renaming); a file of a writer that still runs, and everything
// not named so, stays. Links are not followed. Returns how many went.
int remove_stale_temps(const fs::path& dir, bool deep);

// As std::filesystem::weakly_canonical, with one open and one readlink for a
// path that exists instead of a call per component.
fs::path weakly_canonical(const fs::path& p, std::error_code& ec);

// "~" expanded, made absolute, links resolved as far as the path exists.
fs::path absolute(const fs::path& p);

// The user's home folder ($HOME, else the password database).
fs::path home();

// True when `p` lies at or below `root` after both are resolved (links
// followed, "." and ".." removed), compared component by component.
bool inside(const fs::path& p, const fs::path& root);

// True when the system is known to report every change to the folder `p` as
// it happens (a local disk's file system: ext2/3/4, xfs, btrfs, tmpfs, f2fs
// and the like); false on a network share, a FUSE mount, a folder shared with
// a virtual machine, or whatever this cannot tell, where another machine or
// process may change files without a word. Answers kept on the strength of
// change events are kept only where this holds.
bool change_events_reliable(const fs::path& p);

// Copies a tree keeping times and permissions; `to` must not exist.
void copy_tree(const fs::path& from, const fs::path& to);

// A new empty folder in the system's temporary folder that only this user
// may enter, removed with whatever it holds when the object goes. Throws
// fs::filesystem_error when none can be made.
class PrivateFolder {
  public:
    explicit PrivateFolder(std::string_view prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// UTF-8 text of a path, for messages and JSON.
std::string str(const fs::path& p);

// Folder holding VERSION and the data folders (velkin/themes, velkin/icons,
// velkin/static): <folder of the executable>/../share/velkin, the same in the
// build tree and in an installation.
fs::path install_dir();
fs::path data_dir(std::string_view name);  // install_dir()/velkin/<name>

}  // namespace velkin::files
