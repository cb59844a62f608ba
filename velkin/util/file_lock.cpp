// The part of FileLock that is the same on every system; taking and
// releasing are in file_lock_{system}.cpp.
#include "velkin/util/file_lock.h"

namespace velkin::files {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace velkin::files
