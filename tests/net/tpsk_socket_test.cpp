#include "net/tpsk_socket.h"

#include "tests/support/descriptors.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

using test::freeLoopbackPort;
using test::ScriptedServer;

constexpr uint32_t kLoopback = 0x7f000001;

int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A connected pair of stream sockets: [0] is the one under test, [1] the peer.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void closePeer() {
        close(fd[1]);
        fd[1] = -1;
    }
};

TEST(TpskSocket, ConnectsByNameAndAddressAndReportsRefusals) {
    ScriptedServer server({{{"x"}}});
    const int refused = freeLoopbackPort();
    struct Case {
        const char* name;
        int32_t port;
        const char* host;  // null: connect by address
        bool connects;
        const char* stdoutText;
        const char* stderrText;
    };
    const Case cases[] = {
        {"numeric host", server.port(), "127.0.0.1", true, "", ""},
        {"name from the hosts file", server.port(), "localhost", true, "", ""},
        {"by address", server.port(), nullptr, true, "", ""},
        {"port's low 16 bits", server.port() + 65536, nullptr, true, "", ""},
        {"refused by name", refused, "127.0.0.1", false, "",
         "TPSK_ConnectToServer: Connection refused\n"},
        {"refused by address", refused, nullptr, false, "",
         "TPSK_ConnectToServer: Connection refused\n"},
        // A label longer than 63 bytes fails inside the resolver, before any query leaves.
        {"unresolvable", 80,
         "a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid", false,
         "Could not resolve host. WSA error = -2\n", ""},
        {"empty host", 80, "", false, "Could not resolve host. WSA error = -2\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = test::openSockets();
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
            close(sock);
        }
        // Only failures are checked: after a success the test closed the socket itself.
        if (!c.connects) {
            EXPECT_TRUE(test::added(before, test::openSockets()).empty())
                << "a failed attempt left a socket";
        }
    }
}

TEST(TpskSocket, ReadAvailableReportsDataTimeoutsAndClosure) {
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
        {"wait runs out", nullptr, false, 16, 150, 0, 0, 140},
        {"data waiting", "abcdef", false, 16, 1000, 0, 6, 0},
        {"no more than size", "abcdef", false, 4, 1000, 0, 4, 0},
        {"size 0 on a readable socket", "abcdef", false, 0, 1000, 1, 0, 0},
        {"peer closed, however long the wait", nullptr, true, 16, 5000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        if (c.sent) {
            ASSERT_EQ(send(pair.fd[1], c.sent, strlen(c.sent), 0), ssize_t(strlen(c.sent)));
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
    int32_t received = -7;
    char byte;
    EXPECT_LT(TPSK_ReadAvailable(-1, &byte, 1, &received, 0), 0) << "no socket";
    EXPECT_EQ(received, 0);
}

TEST(TpskSocket, WriteSendsEverythingOrFailsWithoutSignal) {
    SocketPair pair;
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", 0), 0);
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", -3), 0);
    // More than the socket buffer holds, read on another thread: every byte arrives, in order.
    std::vector<uint8_t> big(3 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> arrived;
    std::thread reader([&] {
        uint8_t chunk[65536];
        for (ssize_t got;
             arrived.size() < big.size() && (got = recv(pair.fd[1], chunk, sizeof chunk, 0)) > 0;)
            arrived.insert(arrived.end(), chunk, chunk + got);
    });
    EXPECT_EQ(TPSK_Write(pair.fd[0], big.data(), int32_t(big.size())), int32_t(big.size()));
    reader.join();
    EXPECT_TRUE(arrived == big);
    // A vanished peer is a failure code; SIGPIPE would have ended this process.
    pair.closePeer();
    EXPECT_EQ(TPSK_Write(pair.fd[0], big.data(), 1 << 20), SocketWriteFailed);
}

// POSIX sockets need no start-up: nothing printed, nothing to fail. (The start-up's rule itself
// is tested through the seam in tpsk_startup_test.cpp.)
TEST(TpskSocket, PosixStartupDoesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(TPSK_Startup(), 0);
    TPSK_Cleanup();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace quill
