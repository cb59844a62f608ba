// Files on Windows: handles opened so that others may still rename, replace
// or delete the file (a search reading a page must never make its save fail),
// replacing by MoveFileExW with a short wait on a sharing violation, the
// resolved path of an open handle, the profile folder.
#include "velkin/util/files.h"
#include "velkin/util/files_system.h"
#include "velkin/util/windows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <userenv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkin::files {

namespace {

// Does the file work on Win32 handles and wraps those that callers keep as C runtime descriptors.
// Win32 codes go through win::errno_of on their way into errno, error_code and filesystem_error.
// write_whole fills a temporary file and passes it to replace, which tries a rename with POSIX
// semantics and then MoveFileExW with pauses; copy_file ends in the same step when it is given an
// intermediate path. Reading opens share everything through SHARE_ALL, while temporary files share
// nothing until they are closed.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Takes over h: closing the descriptor later closes the handle too, and if no descriptor can be
// made the handle is closed here. An invalid handle gives -1 with errno set, so a CreateFileW
// result can be passed straight in, with no other call between that could change the last error.
int descriptor(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        errno = win::errno_of(::GetLastError());
        return -1;
    }
    // _O_BINARY keeps the runtime from turning CR LF into LF, so byte counts match the file.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

// Another program (an antivirus, the indexer, a second reader without
// FILE_SHARE_DELETE) may hold the target for a moment; a save waits that
// moment out instead of failing.
bool busy(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION; }

// The rename of POSIX: the name is replaced at once even while others hold
// the old file open (they keep reading the old bytes). Windows 10 1709 and
// later on NTFS; 0 or the error, and the caller falls back to MoveFileExW.
DWORD replace_posix(const fs::path& from, const fs::path& to) {
    constexpr DWORD REPLACE_IF_EXISTS = 0x1, POSIX_SEMANTICS = 0x2;
    // A rename through a handle needs DELETE access to the source.
    HANDLE h = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    // No root directory is given below, so the target has to be a full path.
    std::wstring target = fs::absolute(to).wstring();
    // The structure ends in a name of variable length, so the buffer has room for the structure
    // and for the whole target after it.
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = REPLACE_IF_EXISTS | POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    // Counted in bytes, not characters: C:\a.md has 7 characters and gives 14.
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), info->FileNameLength);
    BOOL ok = ::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22) /* FileRenameInfoEx */, info, static_cast<DWORD>(buf.size()));
    // Read before CloseHandle, which may change the last error.
    DWORD err = ok ? 0 : ::GetLastError();
    if (ok) ::FlushFileBuffers(h);
    ::CloseHandle(h);
    return err;
}

// Renames `from` over `to`: at once where the system can replace a name that
// others hold open, else by MoveFileExW, waiting up to a second for a reader
// that holds `to` (without FILE_SHARE_DELETE, or on an older system). 0 or
// the error.
DWORD replace(const fs::path& from, const fs::path& to) {
    // The reason for a failure is dropped here; MoveFileExW then gives the error that counts.
    if (replace_posix(from, to) == 0) return 0;
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        DWORD err = ::GetLastError();
        // Attempts 0 to 40 are 41 tries with 40 pauses of 25 ms, so 1000 ms of waiting at most. An
        // error that does not point to a busy file returns at once.
        if (!busy(err) || attempt == 40) return err;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The default argument is read at the call, so a caller that cleans up first must save the code
// and pass it.
[[noreturn]] void fail(const char* what, const fs::path& p, DWORD e = ::GetLastError()) {
    throw fs::filesystem_error(what, p, std::error_code(win::errno_of(e), std::generic_category()));
}

long long unix_ns(FILETIME ft) {
    long long t = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts steps of 100 ns from 1601. The subtraction moves the start to 1970, and the
    // factor turns steps into nanoseconds: 5 steps past the constant give 500.
    return (t - 116444736000000000LL) * 100;
}

}  // namespace

int open_read(const fs::path& p) {
    return descriptor(::CreateFileW(p.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

void close_file(int fd) { ::_close(fd); }

long long read_some(int fd, void* buf, std::size_t n) {
    // _read takes an unsigned count and returns an int, so one call is held to 1 GiB. A larger
    // request comes back short, and the caller reads on.
    if (n > 1u << 30) n = 1u << 30;
    return ::_read(fd, buf, static_cast<unsigned>(n));
}

// Replaces p by a complete file or throws. The temp file is deleted on any failure after its
// creation, and p is not touched before the replace step.
void write_whole(const fs::path& p, std::string_view data, bool durable) {
    fs::path dir = p.parent_path();
    if (!dir.empty()) fs::create_directories(dir);
    static std::atomic<unsigned> counter{0};
    auto fail = [&](DWORD e) {
        throw fs::filesystem_error("cannot write", p, std::error_code(win::errno_of(e), std::generic_category()));
    };
    fs::path tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
        // For page.md, process 812 and counter 3 the name is .page.md.tmp-812-3, in the same
        // folder as p.
        std::wstring name = L".";
        name += p.filename().wstring();
        name += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        tmp = dir / name;
        // CREATE_NEW refuses a name that exists, and the share mode 0 keeps others from opening
        // the file while it is being filled.
        h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = ::GetLastError();
            // Only a taken name is tried again, with the next counter value; after 101 tries that
            // error is thrown too.
            if (e != ERROR_FILE_EXISTS || attempt == 100) fail(e);
        }
    }
    DWORD err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB: 2.5 GiB
        // needs at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &n, nullptr)) {
            err = ::GetLastError();
            break;
        }
        done += n;
    }
    if (!err && durable && !::FlushFileBuffers(h)) err = ::GetLastError();
    // The handle must be closed before replace: it shares nothing, so opening the temp file for
    // the rename would fail while it is held.
    if (!::CloseHandle(h) && !err) err = ::GetLastError();
    if (!err) err = replace(tmp, p);
    if (err) {
        ::DeleteFileW(tmp.c_str());
        fail(err);
    }
}

// An empty USERPROFILE counts as unset; then the profile folder is asked for through the process
// token, and the root of C: is the last resort.
fs::path home() {
    if (const wchar_t* h = ::_wgetenv(L"USERPROFILE"); h && *h) return fs::path(h);
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        wchar_t buf[MAX_PATH * 4];
        // The length is in characters, hence the division by the size of one element.
        DWORD n = sizeof buf / sizeof buf[0];
        BOOL ok = ::GetUserProfileDirectoryW(token, buf, &n);
        ::CloseHandle(token);
        if (ok) return fs::path(buf);
    }
    return fs::path(L"C:\\");
}

std::string login_name() {
    wchar_t buf[257];
    DWORD n = sizeof buf / sizeof buf[0];
    // The length includes the closing zero: "anna" gives n = 5, and 4 characters are converted.
    // With n = 1 the name is empty, and the environment is tried.
    if (::GetUserNameW(buf, &n) && n > 1) return win::utf8(std::wstring_view(buf, n - 1));
    if (const wchar_t* v = ::_wgetenv(L"USERNAME"); v && *v) return win::utf8(v);
    return "";
}

fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (p.is_absolute()) {
        // Access 0 asks for no right to the content, so a file that cannot be read may still be
        // located. CreateFileW needs the backup flag to open a folder.
        HANDLE h = ::CreateFileW(p.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            int fd = descriptor(h);
            auto r = fd >= 0 ? system::open_path(fd) : std::nullopt;
            // Closes h as well, which belongs to the descriptor by now.
            if (fd >= 0) ::_close(fd);
            if (r) {
                // The resolved path has no trailing separator, so one is put back when p had it.
                if (!p.has_filename()) *r /= "";
                return *r;
            }
        }
    }
    return fs::weakly_canonical(p, ec);
}

// Follows links, as CreateFileW opens the target. Whatever cannot be opened gives an empty Stat,
// the same as a missing file.
Stat stat(const fs::path& p) {
    HANDLE h = ::CreateFileW(p.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = ::GetFileInformationByHandle(h, &info);
    DWORD kind = ::GetFileType(h);
    ::CloseHandle(h);
    if (!ok) return {};
    Stat s;
    // The folder attribute is tested first, because a folder on a disk also has the type
    // FILE_TYPE_DISK.
    s.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Stat::Type::folder
             : kind == FILE_TYPE_DISK                           ? Stat::Type::file
                                                                : Stat::Type::other;
    // Widened before the shift, which would otherwise be too wide for a 32-bit value. High 1 and
    // low 5 give 4294967301.
    s.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.mtime_ns = unix_ns(info.ftLastWriteTime);
    s.links = info.nNumberOfLinks;
    return s;
}

Stat lstat(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return {};
    // Every reparse point is reported as a link, junctions included, and only the type is filled
    // in.
    if (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        Stat s;
        s.type = Stat::Type::link;
        return s;
    }
    Stat s = stat(p);
    // The entry exists but could not be opened, for instance for lack of rights. The attributes
    // read above supply type, size and time; the link count keeps its default.
    if (!s.exists()) {
        s.type = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Stat::Type::folder : Stat::Type::file;
        s.size = (static_cast<std::uintmax_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
        s.mtime_ns = unix_ns(a.ftLastWriteTime);
    }
    return s;
}

// Stores bytes under a name that should still be free, and reports success when it is taken.
// Unlike write_whole it creates no parent folder and flushes each time. The final delete finds
// nothing after a successful move, and its result is ignored.
void write_new(const fs::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target.parent_path() / (L"." + target.filename().wstring() + L".tmp-" +
                                           std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("cannot store", tmp);
    DWORD err = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
            err = ::GetLastError();
            break;
        }
        done += n;
    }
    if (!err && !::FlushFileBuffers(h)) err = ::GetLastError();
    if (!::CloseHandle(h) && !err) err = ::GetLastError();
    // Without REPLACE_EXISTING the rename never replaces: when another save
    // got there first with the same content, its file stays.
    if (!err && !::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) err = 0;
    }
    ::DeleteFileW(tmp.c_str());
    if (err) fail("cannot store", target, err);
}

void copy_file(const fs::path& from, const fs::path& to, const fs::path& through) {
    const fs::path& dest = through.empty() ? to : through;
    // CopyFileExW carries the attributes and the modification time over.
    if (!::CopyFileExW(from.c_str(), dest.c_str(), nullptr, nullptr, nullptr, COPY_FILE_COPY_SYMLINK)) {
        // Saved before DeleteFileW, which may change the last error.
        DWORD e = ::GetLastError();
        ::DeleteFileW(dest.c_str());
        fail("copy", to, e);
    }
    if (!through.empty()) {
        if (DWORD e = replace(dest, to)) {
            ::DeleteFileW(dest.c_str());
            fail("rename", to, e);
        }
    }
}

void make_folder(const fs::path& p) {
    DWORD a = ::GetFileAttributesW(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        // A junction or a link to a folder has both attributes, so it is not accepted as a folder
        // and gets replaced.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
        // A link to a folder is removed by RemoveDirectoryW, which takes away the link and leaves
        // the target's content alone.
        BOOL gone = (a & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
        if (!gone) fail("unlink", p);
    }
    // The parent must exist. A folder made by someone else since the check above is accepted.
    if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) fail("mkdir", p);
}

// The flag has to match the entry, since each call refuses the other kind. A folder must be empty
// to be removed.
std::error_code remove_entry(const fs::path& p, bool folder) {
    if (folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str())) return {};
    return std::error_code(win::errno_of(::GetLastError()), std::generic_category());
}

std::vector<fs::path> system_folders() {
    std::vector<fs::path> out = {home() / "Videos"};
    wchar_t drives[512];
    DWORD n = ::GetLogicalDriveStringsW(sizeof drives / sizeof drives[0], drives);
    for (const wchar_t* d = drives; n && n < sizeof drives / sizeof drives[0] && *d; d += std::wcslen(d) + 1)
        out.emplace_back(d);
    for (const wchar_t* var : {L"SystemRoot", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramData"})
        if (const wchar_t* v = ::_wgetenv(var); v && *v) out.emplace_back(v);
    return out;
}

namespace system {

Kind open_kind(int fd) {
    // The handle is only borrowed from the descriptor and must not be closed here.
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return {};
    // Pipes and consoles fail the disk test, and folders fail the attribute test.
    bool regular = ::GetFileType(h) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return {true, regular, (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

int open_probe(const fs::path& p) {
    // BACKUP_SEMANTICS opens a folder too, so it is refused as a folder
    // rather than as missing.
    return descriptor(::CreateFileW(p.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<fs::path> open_path(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buf(1024, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    // When the buffer is too small, the call returns the size it needs. The second call uses that
    // size, and if the path has grown again meanwhile, the check below gives nullopt.
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= buf.size()) return std::nullopt;
    // On success n leaves out the closing zero. The UNC prefix is tested before the short one,
    // which it also begins with; 8 and 4 are the lengths of the two prefixes.
    buf.resize(n);
    // \\?\C:\x is C:\x; \\?\UNC\server\share is \\server\share.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0)
        buf = buf.substr(4);
    return fs::path(buf);
}

// Compares without regard to case and without locale rules, so Notes.md equals NOTES.MD. The disk
// is not consulted.
bool same_name(const fs::path& a, const fs::path& b) {
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

std::optional<fs::path> program_file() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves
        // that it is whole. The buffer doubles from 260 to 520, 1040 and so on.
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace system

}  // namespace velkin::files

namespace velkin::files {

// Windows has no reading relative to an open folder; the folder is held open
// so that it cannot be removed or renamed under the scan, and its files are
// opened by their full path.
OpenFolder::OpenFolder(const fs::path& dir) : dir_(dir) {
    HANDLE h = ::CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed open does not throw: fd_ becomes -1, and the methods then return an empty list or
    // nullopt.
    fd_ = descriptor(h);
}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::_close(fd_);
}

std::vector<std::string> OpenFolder::files_ending(std::string_view suffix) const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    std::error_code ec;
    // With ec given, a folder that cannot be opened for listing yields an empty range instead of
    // an exception.
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
        std::string name = str(e.path().filename());
        // A name equal to the suffix is skipped: for ".md", "a.md" passes and ".md" does not.
        if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) continue;
        if (e.is_regular_file(ec)) names.push_back(std::move(name));
    }
    // The listing has no promised order; sorting gives callers a stable one.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> OpenFolder::read(const std::string& name, std::size_t limit) const {
    if (fd_ < 0) return std::nullopt;
    int fd = open_read(dir_ / path(name));
    if (fd < 0) return std::nullopt;
    auto out = read_open(fd, limit);
    ::_close(fd);
    return out;
}

}  // namespace velkin::files

namespace velkin::files {

void write_pieces(const fs::path& p, const std::vector<std::string_view>& pieces, std::string_view what) {
    auto fail_io = [&](DWORD e) { throw std::runtime_error(std::string(what) + " " + str(p) + ": " + win::error_text(e)); };
    // CREATE_ALWAYS empties an existing file at once, so a failure later on leaves p incomplete.
    // Others may read or delete it meanwhile, but not open it for writing.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_io(::GetLastError());
    // Small pieces are gathered so a page is a few writes, not hundreds.
    std::string buf;
    auto flush = [&] {
        std::size_t done = 0;
        while (done < buf.size()) {
            DWORD n = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buf.size() - done, 1u << 30));
            if (!::WriteFile(h, buf.data() + done, chunk, &n, nullptr)) {
                // Saved before CloseHandle, so that the message tells why the write failed.
                DWORD e = ::GetLastError();
                ::CloseHandle(h);
                fail_io(e);
            }
            done += n;
        }
        buf.clear();
    };
    for (std::string_view s : pieces) {
        buf.append(s);
        // Pieces of 40000, 30000 and 10 bytes pass the limit of 65536 at the second one: 70000
        // bytes go out here, and the last 10 in the flush after the loop.
        if (buf.size() >= (1u << 16)) flush();
    }
    flush();
    if (!::CloseHandle(h)) fail_io(::GetLastError());
}

// False with ec empty is also the POSIX answer when a swap is not supported, so a caller can tell
// it from a failure.
bool exchange(const fs::path&, const fs::path&, std::error_code& ec) {
    ec.clear();  // no exchange of two names on Windows
    return false;
}

}  // namespace velkin::files

namespace velkin::files {

namespace {
[[noreturn]] void output_failed(const char* what, const fs::path& p, DWORD e) {
    throw std::system_error(win::errno_of(e), std::generic_category(), what + str(p));
}
}  // namespace

Output::Output(const fs::path& p) : path_(p) {
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) output_failed("Не удалось создать ", p, ::GetLastError());
    // From here the descriptor owns the handle, and _close releases both.
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
}

// Closes without a flush and without reporting errors; after finish there is nothing left to
// close.
Output::~Output() {
    if (fd_ >= 0) ::_close(fd_);
}

void Output::write(const char* data, std::size_t n) {
    // Writing through the handle bypasses the runtime's own write call, so there is no text
    // translation and the 32-bit limit of WriteFile applies.
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    while (n > 0) {
        DWORD w = 0;
        if (!::WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &w, nullptr))
            output_failed("Не удалось записать ", path_, ::GetLastError());
        data += w;
        n -= w;
    }
}

void Output::finish() {
    int fd = fd_;
    // Cleared before anything can throw, so that the destructor does not close the descriptor
    // again. No write may follow finish.
    fd_ = -1;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::FlushFileBuffers(h)) {
        DWORD e = ::GetLastError();
        ::_close(fd);
        output_failed("Не удалось записать ", path_, e);
    }
    if (::_close(fd) != 0) output_failed("Не удалось записать ", path_, ::GetLastError());
}

}  // namespace velkin::files
