// The socket layer's POSIX rules: no start-up, no socket left by a failed connect, no SIGPIPE.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "net/tpsk_socket.h"
#include "tests/support/descriptors.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_sockets.h"

namespace quill {
namespace {

constexpr uint32_t kLoopback = 0x7f000001;

// POSIX sockets need no start-up: nothing printed, nothing to fail. (The start-up's rule itself
// is tested through the seam in tpsk_startup_test.cpp.)
TEST(TpskSocketPosix, StartupDoesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TPSK_Startup(), 0);
    TPSK_Cleanup();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TpskSocketPosix, FailedConnectsLeaveNoSocket) {
    const int refused = test::freeLoopbackPort();
    struct Case {
        const char* name;
        const char* host;  // null: connect by address
        int32_t port;
        std::string stdoutText;
    };
    const std::string unresolved =
        "Could not resolve host. WSA error = " + std::to_string(test::hostNotFoundError()) + "\n";
    const Case cases[] = {
        {"refused by name", "127.0.0.1", refused, ""},
        {"refused by address", nullptr, refused, ""},
        {"unresolvable", "a123456789b123456789c123456789d123456789e123456789f123456789g1234.x", 80,
         unresolved},
        // An empty name is no host here (Windows' resolver takes it for the local machine).
        {"empty host", "", 80, unresolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = test::openSockets();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t sock =
            c.host ? TPSK_ConnectByName(c.port, c.host) : TPSK_ConnectToServer(c.port, kLoopback);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(sock, -1);
        EXPECT_TRUE(test::added(before, test::openSockets()).empty())
            << "a failed attempt left a socket";
    }
}

TEST(TpskSocketPosix, WriteToAVanishedPeerFailsWithoutSignal) {
    int pair[2];
    ASSERT_EQ(test::socketPair(pair), 0);
    test::closeSocket(pair[1]);
    // SIGPIPE would have ended this process.
    std::vector<uint8_t> data(1 << 20);
    EXPECT_EQ(TPSK_Write(pair[0], data.data(), int32_t(data.size())), SocketWriteFailed);
    test::closeSocket(pair[0]);
}

}  // namespace
}  // namespace quill
