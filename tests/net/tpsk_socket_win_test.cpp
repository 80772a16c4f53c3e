// The socket layer's Windows rules over the real Windows Sockets: the start-up asks for 1.1 and
// the release is a real WSACleanup; a write to a vanished peer fails once the peer's reset is
// in. The cases every platform shares are in tpsk_socket_test.cpp. The program's main holds one
// start-up of its own for the whole run.
// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "net/tpsk_socket.h"
#include "tests/support/test_sockets.h"

namespace quill {
namespace {

TEST(TpskSocketWin, StartupAsksWindowsSocketsForOneOneAndCleanupReleasesIt) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TPSK_Startup(), 0);
    TPSK_Cleanup();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The platform's start-up as TPSK_Startup calls it: the version asked for is the version
    // granted up to 2.2; none below 1.0 exists.
    struct Case {
        const char* name;
        uint16_t wanted;
        int32_t result;
        uint16_t granted;
    };
    const Case cases[] = {
        {"1.1", 0x0101, 0, 0x0101},
        {"2.2", 0x0202, 0, 0x0202},
        {"3.3 gets 2.2", 0x0303, 0, 0x0202},
        {"0.0", 0x0000, WSAVERNOTSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t granted = 0;
        EXPECT_EQ(sockets::kPlatformLibrary.startup(c.wanted, &granted), c.result);
        if (c.result == 0) {
            EXPECT_EQ(granted, c.granted);
            sockets::kPlatformLibrary.cleanup();
        }
    }

    // TPSK_Cleanup really releases: one more release than start-ups takes away main's start-up
    // too, and sockets stop working until Windows Sockets is started again.
    ASSERT_EQ(TPSK_Startup(), 0);
    TPSK_Cleanup();
    TPSK_Cleanup();
    const SOCKET orphan = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(orphan, INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

TEST(TpskSocketWin, WriteToAVanishedPeerFails) {
    int pair[2];
    ASSERT_EQ(test::socketPair(pair), 0);
    test::closeSocket(pair[1]);
    // The first small write still leaves (the peer answers it with a reset), the next one fails.
    // (Under wine a blocking send larger than the socket buffer never returns once the reset
    // arrives, so the writes here are small.)
    EXPECT_EQ(TPSK_Write(pair[0], "a", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(TPSK_Write(pair[0], "abc", 3), SocketWriteFailed);
    test::closeSocket(pair[0]);
}

}  // namespace
}  // namespace quill
