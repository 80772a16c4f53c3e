// The version comes from the system itself, not from what the program's manifest lets
// GetVersionEx admit: it must agree with the numbers the kernel publishes in the page it shares
// with every process (KUSER_SHARED_DATA, at a fixed address on every Windows NT). Under wine a
// program can be told to see another version (its AppDefaults), which that page does not
// follow; QUILL_EXPECT_WINDOWS_VERSION ("4.0") then names the version to expect.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/os_version.h"

namespace quill {
namespace {

constexpr uintptr_t kSharedUserData = 0x7ffe0000;
constexpr uintptr_t kNtMajorVersion = 0x26c;
constexpr uintptr_t kNtMinorVersion = 0x270;

TEST(OsVersionWin, IsWindowsNtAtTheSystemsOwnVersion) {
    int32_t major = 0;
    int32_t minor = 0;
    if (const char* expected = std::getenv("QUILL_EXPECT_WINDOWS_VERSION")) {
        ASSERT_EQ(sscanf(expected, "%d.%d", &major, &minor), 2) << expected;
    } else {
        const auto* shared = reinterpret_cast<const volatile uint8_t*>(kSharedUserData);
        major = static_cast<int32_t>(
            *reinterpret_cast<const volatile ULONG*>(shared + kNtMajorVersion));
        minor = static_cast<int32_t>(
            *reinterpret_cast<const volatile ULONG*>(shared + kNtMinorVersion));
    }
    const OsVersion version = currentOsVersion();
    printf("Windows NT %d.%d\n", version.major, version.minor);
    EXPECT_EQ(version.platform, OsPlatform::WindowsNt);
    EXPECT_EQ(version.major, major);
    EXPECT_EQ(version.minor, minor);
}

}  // namespace
}  // namespace quill
