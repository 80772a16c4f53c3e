// The socket layer over the platform's real sockets, the same cases on every platform: connects
// and their failure messages, reads with their waits, whole writes. The platform's own rules (its
// start-up, what a vanished peer does) are in tpsk_socket_posix_test.cpp and
// tpsk_socket_win_test.cpp.
#include "net/tpsk_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scripted_server.h"
#include "tests/support/test_sockets.h"

namespace quill {
namespace {

using test::freeLoopbackPort;
using test::ScriptedServer;

constexpr uint32_t kLoopback = 0x7f000001;

// The steady clock keeps a change of the system time from distorting the measured waits.
int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A connected pair of stream sockets: [0] is the one under test, [1] the peer.
struct SocketPair {
    // -1 marks an end that is not open, which the destructor skips.
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(test::socketPair(fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f != -1)
                test::closeSocket(f);
    }
    void closePeer() {
        test::closeSocket(fd[1]);
        // Forgetting the number keeps the destructor from closing it a second time, when it might
        // already belong to another socket.
        fd[1] = -1;
    }
};

TEST(TpskSocket, ConnectsByNameAndAddressAndReportsRefusals) {
    ScriptedServer server({{{"x"}}});
    const int refused = freeLoopbackPort();
    const std::string refusal = "TPSK_ConnectToServer: " + test::refusedConnectionText() + "\n";
    const std::string unresolved =
        "Could not resolve host. WSA error = " + std::to_string(test::hostNotFoundError()) + "\n";
    struct Case {
        const char* name;
        int32_t port;
        const char* host;  // null: connect by address
        bool connects;
        std::string stdoutText;
        std::string stderrText;
    };
    // The port is passed as 32 bits but only its low 16 count: 5000 + 65536 = 70536 reaches port
    // 5000 again.
    const Case cases[] = {
        {"numeric host", server.port(), "127.0.0.1", true, "", ""},
        {"name from the hosts file", server.port(), "localhost", true, "", ""},
        {"by address", server.port(), nullptr, true, "", ""},
        {"port's low 16 bits", server.port() + 65536, nullptr, true, "", ""},
        {"refused by name", refused, "127.0.0.1", false, "", refusal},
        {"refused by address", refused, nullptr, false, "", refusal},
        // A label longer than 63 bytes fails inside the resolver, before any query leaves.
        {"unresolvable", 80,
         "a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid", false,
         unresolved, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two streams are captured apart because the failures use different ones: an
        // unresolved name is reported on standard output, a refused connection on standard error.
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
            // A returned descriptor alone does not show who answered, so a short request goes out
            // and the scripted 'x' must come back. The 7 bytes are GET and two line ends, without
            // the terminating NUL.
            EXPECT_EQ(TPSK_Write(sock, "GET\r\n\r\n", 7), 7);
            char byte = 0;
            int32_t got = 0;
            EXPECT_EQ(TPSK_ReadAvailable(sock, &byte, 1, &got, 2000), 0);
            EXPECT_EQ(got, 1);
            EXPECT_EQ(byte, 'x');
            test::closeSocket(sock);
        }
    }
}

// The result and the received count have to be read together. 0 with a count of 0 means the wait
// ran out, 0 with a positive count means data, and 1 means the peer closed. Size 0 on a readable
// socket also gives 1, so a caller that takes 1 for closure must not ask for zero bytes.
TEST(TpskSocket, ReadAvailableReportsDataTimeoutsAndClosure) {
    struct Case {
        const char* name;
        const char* sent;  // null: nothing sent
        bool peerClosed;
        int32_t size;
        int32_t waitMs;
        int32_t result;
        int32_t received;
        // Set 10 ms below the wait, to allow for a timer that fires slightly early.
        int64_t atLeastMs;
    };
    // The 1150 ms case needs both the whole second and the rest: a wait that dropped the second
    // would end after about 150 ms, one that dropped the rest after about 1000 ms, and both are
    // below 1140.
    const Case cases[] = {
        {"poll with nothing there", nullptr, false, 16, 0, 0, 0, 0},
        {"negative wait polls", nullptr, false, 16, -50, 0, 0, 0},
        {"wait under a second runs out", nullptr, false, 16, 150, 0, 0, 140},
        {"wait over a second runs out", nullptr, false, 16, 1150, 0, 0, 1140},
        {"data waiting", "abcdef", false, 16, 1000, 0, 6, 0},
        {"no more than size", "abcdef", false, 4, 1000, 0, 4, 0},
        {"size 0 on a readable socket", "abcdef", false, 0, 1000, 1, 0, 0},
        {"peer closed, however long the wait", nullptr, true, 16, 5000, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        if (c.sent) {
            const long length = static_cast<long>(strlen(c.sent));
            ASSERT_EQ(test::sendSome(pair.fd[1], c.sent, strlen(c.sent)), length);
            // Over a loopback connection the bytes are still on their way: wait for them.
            ASSERT_EQ(TPSK_WaitReadable(pair.fd[0], 2000), 1);
        }
        if (c.peerClosed)
            pair.closePeer();
        char buffer[16] = {};
        // A value no read can produce, so that the cases expecting 0 prove the count is written
        // even when nothing arrives.
        int32_t received = -7;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TPSK_ReadAvailable(pair.fd[0], buffer, c.size, &received, c.waitMs), c.result);
        const int64_t took = msSince(start);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(std::string(buffer, received > 0 ? received : 0),
                  std::string(c.sent ? c.sent : "", received > 0 ? received : 0));
        EXPECT_GE(took, c.atLeastMs);
        // For the closed peer this means under 1000 ms although the wait allowed is 5000, so
        // closure has to end the wait early.
        EXPECT_LT(took, c.atLeastMs + 1000) << "returned long after its wait";
    }
    int32_t received = -7;
    char byte;
    // An invalid descriptor gives a negative result, distinct from both 0 and 1, and the count is
    // still set to 0.
    EXPECT_LT(TPSK_ReadAvailable(-1, &byte, 1, &received, 0), 0) << "no socket";
    EXPECT_EQ(received, 0);
}

TEST(TpskSocket, WriteSendsEverything) {
    SocketPair pair;
    // A length of zero or less is no error: it reports 0 bytes written.
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", 0), 0);
    EXPECT_EQ(TPSK_Write(pair.fd[0], "abc", -3), 0);
    // More than the socket buffer holds, read on another thread: every byte arrives, in order.
    std::vector<uint8_t> big(3 << 20);
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts it as it goes, so a lost or
    // swapped block shows. Byte 0 is 0, for example, and byte 256 is 1.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> arrived;
    // The reader has to be running before the write starts, since a blocking write of 3 MiB would
    // otherwise wait for room that nobody makes.
    std::thread reader([&] {
        uint8_t chunk[65536];
        // The size is tested first, so the loop does not wait for more once all has arrived. A
        // receive of 0 or less also ends it, which keeps join from hanging after a closed
        // connection.
        for (long got; arrived.size() < big.size() &&
                       (got = test::receiveSome(pair.fd[1], chunk, sizeof chunk)) > 0;)
            arrived.insert(arrived.end(), chunk, chunk + got);
    });
    EXPECT_EQ(TPSK_Write(pair.fd[0], big.data(), int32_t(big.size())), int32_t(big.size()));
    // arrived belongs to the reader thread until this join; only then may it be compared.
    reader.join();
    EXPECT_TRUE(arrived == big);
}

}  // namespace
}  // namespace quill
