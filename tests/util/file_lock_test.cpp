// The file lock within one process: held means held for every other take, a
// released lock can be taken again, and a link in the lock file's place is
// refused rather than followed. Across processes: tests/site/build_lock_test.
#include "velkin/util/file_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <system_error>

namespace velkin::files {
namespace {

TEST(FileLock, HeldReleasedAndNoLinkFollowed) {
    fs::path dir = fs::temp_directory_path() / ("velkin-file-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "build.lock";
    {
        auto first = FileLock::try_take(file);
        ASSERT_TRUE(first);
        EXPECT_FALSE(FileLock::try_take(file)) << "taken twice";
        FileLock moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(FileLock::try_take(file)) << "a moved lock was released";
    }
    EXPECT_TRUE(FileLock::try_take(file)) << "not released";

    fs::path outside = dir / "elsewhere";
    fs::create_symlink(outside, dir / "link.lock");
    EXPECT_THROW(FileLock::try_take(dir / "link.lock"), std::system_error);
    EXPECT_FALSE(fs::exists(outside));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkin::files
