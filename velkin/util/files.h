// Files on disk: whole reads, crash-safe whole writes (temp file beside the
// target, then rename), the containment test for outside paths, and the
// installation folders the program ships with.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velkin::files {

namespace fs = std::filesystem;

// The one way text becomes a path and back. Text in this program is UTF-8;
// a plain std::string given to fs::path is read in the system's code page on
// Windows, which breaks on a Cyrillic user or folder name.
fs::path path(std::string_view utf8);
// UTF-8 text of a path, for messages, JSON and comparisons.
std::string str(const fs::path& p);
// The same with '/' between the parts on every system (keys, links, URLs).
std::string generic(const fs::path& p);

// An open file for reading: a descriptor of the C runtime, -1 with errno set
// when it cannot be opened. On Windows other programs may still rename or
// replace the file while it is open, so a reader never makes a save fail.
int open_read(const fs::path& p);
void close_file(int fd);
// Reads at most `n` bytes; the count, 0 at the end, -1 on an error.
long long read_some(int fd, void* buf, std::size_t n);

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

// What stands at a path, in one system call.
struct Stat {
    enum class Type { none, file, folder, link, other } type = Type::none;
    std::uintmax_t size = 0;
    long long mtime_ns = 0;  // modification time, nanoseconds since 1970 UTC
    unsigned links = 1;      // hard links to a file
    bool exists() const { return type != Type::none; }
};
Stat stat(const fs::path& p);   // links followed
Stat lstat(const fs::path& p);  // a link reported as a link

// Writes `data` as `p` unless a file of that name exists, which is never
// replaced (another writer that got there first keeps its file). Flushed to
// disk before it takes the name. Throws fs::filesystem_error.
void write_new(const fs::path& p, std::string_view data);

// Copies the bytes, permissions and modification time of `from` to `to`
// without following a link at either end. With `through` given, the copy is
// written there and then renamed over `to`, so a reader never sees half a
// file. Throws fs::filesystem_error.
void copy_file(const fs::path& from, const fs::path& to, const fs::path& through = {});
// True when both files hold the same bytes (read, not compared by time).
bool same_bytes(const fs::path& a, const fs::path& b);
// Makes `p` a real folder: whatever else stands there (a file, a link, a link
// to a folder) is removed first, so nothing is ever written through it.
void make_folder(const fs::path& p);
// Removes one file or link, or an empty folder; the error when it could not.
std::error_code remove_entry(const fs::path& p, bool folder);

// One folder held open: its entries listed and read through one handle, so a
// scan walks the folder's path once instead of once per file.
class OpenFolder {
  public:
    explicit OpenFolder(const fs::path& dir);  // not ok() when it cannot be opened
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Names (UTF-8) of the regular files, or links to them, whose name ends
    // in `suffix`, in byte order.
    std::vector<std::string> files_ending(std::string_view suffix) const;
    // At most `limit` bytes of the file `name` in the folder.
    std::optional<std::string> read(const std::string& name, std::size_t limit) const;

  private:
    fs::path dir_;
    int fd_ = -1;
};

// A file written piece by piece as it arrives (a download), created or
// emptied on open. Closed (and the bytes kept) only by finish(); otherwise
// closed as it stands when destroyed.
class Output {
  public:
    explicit Output(const fs::path& p);  // throws std::system_error
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    void write(const char* data, std::size_t n);  // throws std::system_error
    // Flushed to disk and closed; throws std::system_error.
    void finish();

  private:
    fs::path path_;
    int fd_ = -1;
};

// Whether the program may create files in the folder. Asked by creating one:
// on Windows the access test of the C runtime looks only at the read-only
// flag, never at the folder's permissions.
bool writable_folder(const fs::path& dir);

// The running program's own file, links resolved; nothing when unknown.
std::optional<fs::path> program_file();

// Folders of this system too general to hand over whole beside the home
// folder and its usual subfolders (the root and system folders on POSIX,
// drive roots and the system's folders on Windows); not resolved, not all
// of them exist.
std::vector<fs::path> system_folders();

// Writes the pieces one after another as the file `p`, created or emptied,
// in place: for files nobody reads before the writer is done (a staging
// folder). Throws std::runtime_error with the Russian text `what`, the path
// and the system's reason.
void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces, std::string_view what);

// Exchanges two folders' names in one step. False with `ec` empty where the
// file system cannot (the caller then moves one aside first); false with
// `ec` set on a real failure.
bool exchange(const fs::path& a, const fs::path& b, std::error_code& ec);

// As std::filesystem::weakly_canonical, with one open and one readlink for a
// path that exists instead of a call per component.
fs::path weakly_canonical(const fs::path& p, std::error_code& ec);

// "~" expanded, made absolute, links resolved as far as the path exists.
fs::path absolute(const fs::path& p);

// The user's home folder ($HOME, else the password database; on Windows
// USERPROFILE, else the shell's profile folder).
fs::path home();
// The login name of the account that runs the program; empty when unknown.
std::string login_name();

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

// Folder holding VERSION and the data folders (velkin/themes, velkin/icons,
// velkin/static): <folder of the executable>/../share/velkin, the same in the
// build tree and in an installation.
fs::path install_dir();
fs::path data_dir(std::string_view name);  // install_dir()/velkin/<name>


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

}  // namespace velkin::files
