// Many loads: descriptors, threads, and descriptors numbered above 1024.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/tpsk_socket.h"
#include "net/url_loader.h"
#include "tests/support/scripted_server.h"

namespace quill {
namespace {

using test::ScriptedResponse;
using test::ScriptedServer;

// Counts the entries of the process's descriptor folder. The total includes "." and ".." and the
// descriptor that opendir itself uses, but these are the same in every call, so two counts can be
// compared.
int openDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(folder) != nullptr)
        ++count;
    closedir(folder);
    return count;
}

TEST(LoadStress, NoDescriptorLeaksAcrossEveryWayALoadEnds) {
    // Counted before the servers exist and after they are gone: their own sockets are not ours.
    const int before = openDescriptors();
    // Mismatches are gathered here and checked after the loop, because stdout is captured while it
    // runs and a failure message printed then would be dropped with the rest.
    std::string wrong;  // the loads that ended otherwise than their mode says
    {
        const std::string doc(3000, 'd');
        ScriptedServer ok({{{"HTTP/1.0 200 OK\r\n\r\n" + doc}}});
        ScriptedServer notFound({{{"HTTP/1.0 404 Not Found\r\n\r\n"}}});
        ScriptedServer badStatus({{{"HTTP/1.0 200\r\n\r\n"}}});
        ScriptedServer silent({ScriptedResponse{}});
        ScriptedServer stalls({{{"HTTP/1.0 200 OK\r\n"}, 0, 100}});
        ScriptedServer slowBody({{{"HTTP/1.0 200 OK\r\n\r\nab", "cd"}, 30}});
        ScriptedServer tooLong(
            {{{"HTTP/1.0 301 x\r\nLocation: http://h/" + std::string(3000, 'a') + "\r\n\r\n"}}});
        ScriptedServer relative({{{"HTTP/1.0 302 x\r\nLocation: /x\r\n\r\n"}}});
        const std::string refused =
            "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
        struct Mode {
            std::string url;
            int32_t timeoutMs;
            int32_t capacity;
            int32_t result;
        };
        // Thirteen endings, among them a full read, a body cut at the capacity, an empty answer,
        // timeouts in the headers and in the body, and refusals before and after connecting. The
        // stalling servers pause for 100 and 30 ms against a limit of 10 ms.
        const Mode modes[] = {
            {ok.url("/"), 2000, 4000, 3000},
            {ok.url("/"), 2000, 100, 100},
            {notFound.url("/"), 2000, 100, LoadNoUrl},
            {badStatus.url("/"), 2000, 100, HttpBadStatusLine},
            {silent.url("/"), 2000, 100, 0},
            {stalls.url("/"), 10, 100, LoadTimeLimit},
            {slowBody.url("/"), 10, 100, LoadTimeLimit},
            {tooLong.url("/"), 2000, 100, HttpLocationTooLong},
            {relative.url("/"), 2000, 100, HttpNotHttpUrl},
            {refused, 2000, 100, HttpConnectFailed},
            {"http://a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid/",
             2000, 100, HttpConnectFailed},
            {ok.url("/a b"), 2000, 100, HttpUrlBadCharacter},
            {"http://127.0.0.1/" + std::string(2100, 'a'), 2000, 100, HttpUrlTooLong},
        };
        // As large as the biggest capacity in the table. The sink is given only a pointer, so the
        // capacity passed to Net_LoadUrl is what keeps writes inside the buffer.
        std::vector<uint8_t> data(4000);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // With 13 modes in turn, the first twelve run 77 times and the last 76, so one descriptor
        // lost per load in any mode shows up as dozens.
        for (int i = 0; i < 1000; ++i) {
            const Mode& m = modes[i % std::size(modes)];
            int32_t status = 0;
            const int32_t got = Net_LoadUrl("http://", m.url.c_str(), memorySink(data.data()),
                                            m.capacity, m.timeoutMs, &status);
            if (got != m.result)
                wrong += "load " + std::to_string(i) + " (mode " +
                         std::to_string(i % std::size(modes)) + "): " + std::to_string(got) +
                         ", not " + std::to_string(m.result) + "\n";
        }
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(LoadStress, EightThreadsLoadAtOnce) {
    // The pattern repeats every 251 bytes, a prime, so a piece put at the wrong place by a power
    // of two is noticed. The second part starts at byte 7000 with the value 223.
    std::string doc(20000, '\0');
    for (size_t i = 0; i < doc.size(); ++i)
        doc[i] = static_cast<char>(i % 251);
    ScriptedServer server(
        {{{"HTTP/1.0 200 OK\r\n\r\n" + doc.substr(0, 7000), doc.substr(7000)}, 5}});
    // One element per thread, so the threads never write to the same one and need no lock. The
    // counts are read only after all the joins.
    std::vector<int> good(8, 0);
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes t while earlier threads are
    // still running.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Ten bytes more than the document, so the load has to end at the server's close and
            // not because the buffer is full.
            std::vector<uint8_t> data(doc.size() + 10);
            const std::string url = server.url("/t" + std::to_string(t));
            for (int i = 0; i < 25; ++i) {
                int32_t status = 0;
                const int32_t got =
                    Net_LoadUrl("http://127.0.0.1:", url.c_str(), memorySink(data.data()),
                                int32_t(data.size()), 5000, &status);
                // Adds 1 for a load that is right in length, status and content. The bytes are
                // compared only once the length matches.
                good[t] += got == int32_t(doc.size()) && status == 200 &&
                           std::memcmp(doc.data(), data.data(), doc.size()) == 0;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(good[t], 25) << "thread " << t;
}

// An fd_set as used by select covers only descriptors below 1024 on Linux, so a load that waited
// that way could not work here.
TEST(LoadStress, LoadsWhileMoreThan1024DescriptorsAreOpen) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1400) {
        // A process may raise its soft limit up to the hard one without privileges. If the hard
        // limit is below 1400, the assertion after this block ends the test with its message.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1400);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, 1400u) << "the process may not open enough descriptors";
    ScriptedServer server({{{"HTTP/1.0 200 OK\r\n\r\n", "late body"}, 100}});
    std::vector<int> held;
    // open returns the lowest free number, so once 1100 is reached the numbers below are taken and
    // the sockets of the load get higher ones.
    while (held.empty() || held.back() < 1100)
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    uint8_t data[64] = {};
    int32_t status = 0;
    const std::string url = server.url("/");
    // The body comes after a wait, so the wait itself runs on a descriptor above 1100.
    EXPECT_EQ(Net_LoadUrl("http://", url.c_str(), memorySink(data), sizeof data, 3000, &status), 9);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 9), "late body");
    for (int fd : held)
        close(fd);
}

}  // namespace
}  // namespace quill
