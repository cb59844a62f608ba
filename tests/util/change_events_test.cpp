#include <gtest/gtest.h>

#include "velkin/util/files.h"

namespace velkin::files {
namespace {

// Folders whose changes no event reports are never taken for ones that do:
// the kernel's own views (procfs, sysfs) and a path that is not there.
TEST(ChangeEvents, UnreportedFileSystemsAreNotReliable) {
    for (const char* p : {"/proc", "/proc/self", "/sys", "/no/such/folder"})
        EXPECT_FALSE(change_events_reliable(p)) << p;
}

}  // namespace
}  // namespace velkin::files
