// The operating system's version on POSIX systems: never Windows NT, and the kernel's release
// numbers as uname spells them.
#include "base/os_version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>

namespace quill {
namespace {

TEST(OsVersion, IsNotWindowsNtAndCarriesTheKernelsRelease) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    int major = -1, minor = -1;
    ASSERT_EQ(std::sscanf(name.release, "%d.%d", &major, &minor), 2) << name.release;
    const OsVersion version = currentOsVersion();
    EXPECT_EQ(version.platform, OsPlatform::Other);
    EXPECT_EQ(version.major, major);
    EXPECT_EQ(version.minor, minor);
}

}  // namespace
}  // namespace quill
