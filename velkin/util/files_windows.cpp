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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace velkin::files {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int descriptor(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        errno = win::errno_of(::GetLastError());
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

// Another program (an antivirus, the indexer, a second reader without
// FILE_SHARE_DELETE) may hold the target for a moment; a save waits that
// moment out instead of failing.
bool busy(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION; }

}  // namespace

int open_read(const fs::path& p) {
    return descriptor(::CreateFileW(p.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

void close_file(int fd) { ::_close(fd); }

long long read_some(int fd, void* buf, std::size_t n) {
    if (n > 1u << 30) n = 1u << 30;
    return ::_read(fd, buf, static_cast<unsigned>(n));
}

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
        std::wstring name = L".";
        name += p.filename().wstring();
        name += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        tmp = dir / name;
        h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = ::GetLastError();
            if (e != ERROR_FILE_EXISTS || attempt == 100) fail(e);
        }
    }
    DWORD err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + done, chunk, &n, nullptr)) {
            err = ::GetLastError();
            break;
        }
        done += n;
    }
    if (!err && durable && !::FlushFileBuffers(h)) err = ::GetLastError();
    if (!::CloseHandle(h) && !err) err = ::GetLastError();
    if (!err) {
        for (int attempt = 0;; ++attempt) {
            if (::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
            err = ::GetLastError();
            if (!busy(err) || attempt == 40) break;
            err = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    if (err) {
        ::DeleteFileW(tmp.c_str());
        fail(err);
    }
}

fs::path home() {
    if (const wchar_t* h = ::_wgetenv(L"USERPROFILE"); h && *h) return fs::path(h);
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        wchar_t buf[MAX_PATH * 4];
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
    if (::GetUserNameW(buf, &n) && n > 1) return win::utf8(std::wstring_view(buf, n - 1));
    if (const wchar_t* v = ::_wgetenv(L"USERNAME"); v && *v) return win::utf8(v);
    return "";
}

fs::path weakly_canonical(const fs::path& p, std::error_code& ec) {
    ec.clear();
    if (p.is_absolute()) {
        HANDLE h = ::CreateFileW(p.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            int fd = descriptor(h);
            auto r = fd >= 0 ? system::open_path(fd) : std::nullopt;
            if (fd >= 0) ::_close(fd);
            if (r) {
                if (!p.has_filename()) *r /= "";
                return *r;
            }
        }
    }
    return fs::weakly_canonical(p, ec);
}

namespace system {

Kind open_kind(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return {};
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
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    // \\?\C:\x is C:\x; \\?\UNC\server\share is \\server\share.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0)
        buf = buf.substr(4);
    return fs::path(buf);
}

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
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace system

}  // namespace velkin::files
