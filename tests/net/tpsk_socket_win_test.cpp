// The socket layer over the real Windows Sockets: the start-up asks for 1.1 and the release is a
// real WSACleanup; connect failures name Windows Sockets' own error; reads and writes over a
// loopback connection. The program's main holds one start-up of its own for the whole run.
// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/tpsk_socket.h"
#include "tests/support/loopback_pair_win.h"
#include "tests/support/scripted_server.h"

namespace quill {
namespace {

using test::freeLoopbackPort;
using test::ScriptedServer;

constexpr uint32_t kLoopback = 0x7f000001;

SOCKET handle(int32_t sock) {
    return static_cast<SOCKET>(static_cast<uint32_t>(sock));
}

int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The system's text for a Windows Sockets error, as a report of it should read.
std::string systemText(int error) {
    char text[256];
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    return std::string(text, length);
}

struct LoopbackPair {
    int fd[2] = {-1, -1};
    LoopbackPair() { EXPECT_EQ(test::loopbackPair(fd), 0); }
    ~LoopbackPair() {
        for (int f : fd)
            if (f != -1)
                closesocket(handle(f));
    }
    void closePeer() {
        closesocket(handle(fd[1]));
        fd[1] = -1;
    }
};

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

TEST(TpskSocketWin, ConnectsByNameAndAddressAndReportsWindowsSocketsErrors) {
    ScriptedServer server({{{"x"}}});
    const int refused = freeLoopbackPort();
    const std::string refusal = "TPSK_ConnectToServer: " + systemText(WSAECONNREFUSED) + "\n";
    struct Case {
        const char* name;
        int32_t port;
        const char* host;  // null: connect by address
        bool connects;
        std::string stdoutText;
        std::string stderrText;
    };
    const Case cases[] = {
        {"numeric host", server.port(), "127.0.0.1", true, "", ""},
        {"name from the hosts file", server.port(), "localhost", true, "", ""},
        {"by address", server.port(), nullptr, true, "", ""},
        {"port's low 16 bits", server.port() + 65536, nullptr, true, "", ""},
        {"refused by name", refused, "127.0.0.1", false, "", refusal},
        {"refused by address", refused, nullptr, false, "", refusal},
        // A label longer than 63 bytes fails inside the resolver: WSAHOST_NOT_FOUND.
        {"unresolvable", 80,
         "a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid", false,
         "Could not resolve host. WSA error = 11001\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t sock =
            c.host ? TPSK_ConnectByName(c.port, c.host) : TPSK_ConnectToServer(c.port, kLoopback);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sock != -1, c.connects);
        EXPECT_EQ(out, c.stdoutText);
        EXPECT_EQ(err, c.stderrText);
        if (sock != -1) {
            EXPECT_EQ(TPSK_Write(sock, "GET\r\n\r\n", 7), 7);
            char byte = 0;
            int32_t got = 0;
            EXPECT_EQ(TPSK_ReadAvailable(sock, &byte, 1, &got, 2000), 0);
            EXPECT_EQ(got, 1);
            EXPECT_EQ(byte, 'x');
            closesocket(handle(sock));
        }
    }
}

TEST(TpskSocketWin, ReadAvailableReportsDataTimeoutsAndClosure) {
    struct Case {
        const char* name;
        const char* sent;  // null: nothing sent
        bool peerClosed;
        int32_t size;
        int32_t waitMs;
        int32_t result;
        int32_t received;
        int64_t atLeastMs;
    };
    const Case cases[] = {
        {"poll with nothing there", nullptr, false, 16, 0, 0, 0, 0},
        {"negative wait polls", nullptr, false, 16, -50, 0, 0, 0},
        {"wait runs out", nullptr, false, 16, 1150, 0, 0, 1140},
        {"data waiting", "abcdef", false, 16, 1000, 0, 6, 0},
        {"no more than size", "abcdef", false, 4, 1000, 0, 4, 0},
        {"size 0 on a readable socket", "abcdef", false, 0, 1000, 1, 0, 0},
        {"peer closed, however long the wait", nullptr, true, 16, 5000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        if (c.sent) {
            const int length = static_cast<int>(strlen(c.sent));
            ASSERT_EQ(send(handle(pair.fd[1]), c.sent, length, 0), length);
            // The bytes are on their way over loopback: wait until they have arrived.
            ASSERT_EQ(TPSK_WaitReadable(pair.fd[0], 2000), 1);
        }
        if (c.peerClosed)
            pair.closePeer();
        char buffer[16] = {};
        int32_t received = -7;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TPSK_ReadAvailable(pair.fd[0], buffer, c.size, &received, c.waitMs), c.result);
        const int64_t took = msSince(start);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(std::string(buffer, received > 0 ? received : 0),
                  std::string(c.sent ? c.sent : "", received > 0 ? received : 0));
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.atLeastMs + 1000) << "returned long after its wait";
    }
}

TEST(TpskSocketWin, WriteSendsEverythingOrFails) {
    LoopbackPair pair;
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", 0), 0);
    // More than the socket buffer holds, read on another thread: every byte arrives, in order.
    std::vector<uint8_t> big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> arrived;
    std::thread reader([&] {
        char chunk[65536];
        for (int got; arrived.size() < big.size() &&
                      (got = recv(handle(pair.fd[1]), chunk, sizeof chunk, 0)) > 0;)
            arrived.insert(arrived.end(), chunk, chunk + got);
    });
    EXPECT_EQ(TPSK_Write(pair.fd[0], big.data(), int32_t(big.size())), int32_t(big.size()));
    reader.join();
    EXPECT_TRUE(arrived == big);
    // A peer that has gone: the first small write still leaves (the peer answers it with a
    // reset), the next one fails. (Under wine a blocking send larger than the socket buffer never
    // returns once the reset arrives, so the writes here are small.)
    pair.closePeer();
    EXPECT_EQ(TPSK_Write(pair.fd[0], "a", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", 3), SocketWriteFailed);
}

}  // namespace
}  // namespace quill
