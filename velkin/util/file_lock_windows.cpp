// FileLock on Windows: LockFileEx on a handle of its own. The lock belongs to
// the handle, so a second take in the same process finds it held, and the
// system drops it when the process ends. The handle is not inherited: a
// program started meanwhile (git) must not hold the lock past this one.
#include <system_error>

#include "velkin/util/file_lock.h"
#include "velkin/util/files.h"
#include "velkin/util/windows.h"

namespace velkin::files {

std::optional<FileLock> FileLock::try_take(const fs::path& path) {
    // OPEN_REPARSE_POINT: a link in the file's place is opened itself, never
    // followed to where it points.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(win::errno_of(::GetLastError()), std::generic_category(), str(path));
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return FileLock(reinterpret_cast<std::intptr_t>(h));
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return std::nullopt;
    throw std::system_error(win::errno_of(e), std::generic_category(), str(path));
}

void FileLock::release() noexcept {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace velkin::files
