// FileLock on POSIX systems: flock(2) on a descriptor of its own. flock, not
// fcntl locks: those belong to the process and vanish when any descriptor of
// the file closes, and a second take in the same process would succeed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "velkin/util/file_lock.h"

namespace velkin::files {

std::optional<FileLock> FileLock::try_take(const fs::path& path) {
    // Close-on-exec: a program started while the lock is held (git) must not
    // inherit it and hold it past this process.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
        int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(e, std::generic_category(), path.string());
    }
}

void FileLock::release() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace velkin::files
