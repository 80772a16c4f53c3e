#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "net/tpsk_socket.h"

namespace quill {
namespace {

// Start-up's rule through the seam, with the platform's library replaced: a start-up that fails
// and one that grants the wrong version each say so on standard output and give their code, and
// only a granted start-up is released again.
struct FakeLibrary {
    static inline int32_t error = 0;
    static inline uint16_t granted = 0;
    static inline int cleanups = 0;
    static int32_t startup(uint16_t wanted, uint16_t* version) noexcept {
        EXPECT_EQ(wanted, 0x0101);
        *version = granted;
        return error;
    }
    static void cleanup() noexcept { ++cleanups; }
};

TEST(TpskSocket, StartupAcceptsOnlyVersionOneOneAndSaysWhyNot) {
    struct Case {
        const char* name;
        int32_t error;
        uint16_t granted;
        int32_t result;
        const char* stdoutText;
        int cleanups;
    };
    const Case cases[] = {
        {"1.1 granted", 0, 0x0101, 0, "", 0},
        {"start-up fails", 10091, 0, 10091, "We couldn't find a usable WinSock DLL.\n", 0},
        {"2.2 granted", 0, 0x0202, -1,
         "We couldn't find a usable WinSock DLL. Most recent is 0x202\n", 1},
        {"1.0 granted", 0, 0x0001, -1,
         "We couldn't find a usable WinSock DLL. Most recent is 0x1\n", 1},
    };
    const sockets::SocketLibrary fake{FakeLibrary::startup, FakeLibrary::cleanup};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary::error = c.error;
        FakeLibrary::granted = c.granted;
        FakeLibrary::cleanups = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(TPSK_StartupWith(fake), c.result);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
        EXPECT_EQ(FakeLibrary::cleanups, c.cleanups);
    }
}

}  // namespace
}  // namespace quill
