// The version comes from the system itself, not from what the program's manifest lets
// GetVersionEx admit: it must agree with the numbers the kernel publishes in the page it shares
// with every process (KUSER_SHARED_DATA, at a fixed address on every Windows NT).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "base/os_version.h"

namespace quill {
namespace {

constexpr uintptr_t kSharedUserData = 0x7ffe0000;
constexpr uintptr_t kNtMajorVersion = 0x26c;
constexpr uintptr_t kNtMinorVersion = 0x270;

TEST(OsVersionWin, IsWindowsNtAtTheKernelsOwnVersion) {
    const auto* shared = reinterpret_cast<const volatile uint8_t*>(kSharedUserData);
    const auto major = *reinterpret_cast<const volatile ULONG*>(shared + kNtMajorVersion);
    const auto minor = *reinterpret_cast<const volatile ULONG*>(shared + kNtMinorVersion);
    const OsVersion version = currentOsVersion();
    printf("Windows NT %d.%d\n", version.major, version.minor);
    EXPECT_EQ(version.platform, OsPlatform::WindowsNt);
    EXPECT_EQ(version.major, static_cast<int32_t>(major));
    EXPECT_EQ(version.minor, static_cast<int32_t>(minor));
}

}  // namespace
}  // namespace quill
