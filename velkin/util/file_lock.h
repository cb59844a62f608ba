// An exclusive lock held on a file across processes. The system releases it
// when its holder ends in any way, killed or crashed included, so a lock is
// never left stuck and no stale-lock cleaning is needed. Not re-entrant: a
// second take of the same file, in this process too, finds it held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velkin::files {

namespace fs = std::filesystem;

class FileLock {
public:
    // Takes the lock on the file `path` (created when missing; a link in its
    // place is not followed) without waiting. Returns nothing while another
    // holder has it. Throws std::system_error, naming the path, when the file
    // cannot be opened or the system cannot lock it.
    static std::optional<FileLock> try_take(const fs::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // releases the lock

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;
    std::intptr_t handle_ = -1;  // the system's handle of the open file
};

}  // namespace velkin::files
