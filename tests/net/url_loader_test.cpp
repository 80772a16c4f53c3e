/*
 * Tests Net_LoadUrl from its argument checks to the stored body. A URL must first match the given
 * prefix, then the request runs against a scripted local server, and the body goes to a sink while
 * the return value gives a byte count or an error code. The status is a separate output: calls
 * refused by the argument checks leave it alone, while any later failure still writes it. Sentinel
 * values in the status and the buffers make both visible.
 */
#include "net/url_loader.h"

#include "net/http_client.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace quill {
namespace {

using test::ScriptedResponse;
using test::ScriptedServer;

// Neither 0 nor an HTTP status, so a status that was never written can be told from one set to 0.
constexpr int32_t kUntouched = 12345;
constexpr uint8_t kFill = 0xee;

// These refusals happen before any request, which is why status and buffer must both keep their
// sentinels.
TEST(UrlLoader, RefusesAnythingOutsideTheBuiltInPrefix) {
    const std::string prefix = kSitePrefix;
    ASSERT_EQ(prefix.compare(0, 7, "http://"), 0);
    ASSERT_EQ(prefix.back(), '/');
    std::string oneCapital = prefix + "doc";
    oneCapital[0] = 'H';
    std::string hostCapital = prefix + "doc";
    for (size_t i = 7; i < prefix.size(); ++i)
        if (std::islower(static_cast<unsigned char>(hostCapital[i]))) {
            hostCapital[i] = static_cast<char>(std::toupper(hostCapital[i]));
            break;
        }
    struct Case {
        const char* name;
        std::string url;
    };
    // The prefix's final slash is what stops the host from being extended. Without it, a following
    // "0" would make a different host, and "@example.org/" would turn the prefix's host into user
    // information and connect to example.org.
    const Case cases[] = {
        {"scheme in capitals", oneCapital},
        {"prefix without its slash", prefix.substr(0, prefix.size() - 1)},
        {"prefix's host with more after it", prefix.substr(0, prefix.size() - 1) + "0/doc"},
        {"prefix's host with a port", prefix.substr(0, prefix.size() - 1) + ":8080/doc"},
        {"prefix's host as user information",
         prefix.substr(0, prefix.size() - 1) + "@example.org/"},
        {"another site", "http://example.org/"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data[8];
        std::memset(data, kFill, sizeof data);
        int32_t status = kUntouched;
        EXPECT_EQ(
            Net_LoadUrl(kSitePrefix, c.url.c_str(), memorySink(data), sizeof data, 1000, &status),
            LoadUrlNotAllowed);
        EXPECT_EQ(status, kUntouched);
        EXPECT_EQ(data[0], kFill);
    }
    if (hostCapital != prefix + "doc") {
        int32_t status = kUntouched;
        uint8_t data[8];
        EXPECT_EQ(Net_LoadUrl(kSitePrefix, hostCapital.c_str(), memorySink(data), sizeof data, 1000,
                              &status),
                  LoadUrlNotAllowed);
        EXPECT_EQ(status, kUntouched);
    }
    uint8_t data[8];
    int32_t status = kUntouched;
    // Each call has one null argument and is otherwise acceptable, with the prefix itself as the
    // URL, so each code can be tied to its argument.
    EXPECT_EQ(Net_LoadUrl(kSitePrefix, nullptr, memorySink(data), 8, 1000, &status), LoadNoUrl);
    EXPECT_EQ(Net_LoadUrl(kSitePrefix, kSitePrefix, memorySink(nullptr), 8, 1000, &status),
              LoadNoData);
    EXPECT_EQ(Net_LoadUrl(kSitePrefix, kSitePrefix, memorySink(data), 8, 1000, nullptr),
              LoadNoStatus);
    EXPECT_EQ(status, kUntouched);
}

TEST(UrlLoader, BadUrlUnderThePrefixIsRefusedAfterTheChecks) {
    // Refused by the client before any connection; the status is written, as for every request.
    const std::string url = std::string(kSitePrefix) + "a\r\nX-Injected: 1";
    // Let through, the CR and LF in this URL would end the request line and add a header of the
    // URL's choosing.
    uint8_t data[8];
    int32_t status = kUntouched;
    EXPECT_EQ(Net_LoadUrl(kSitePrefix, url.c_str(), memorySink(data), sizeof data, 1000, &status),
              HttpUrlBadCharacter);
    EXPECT_EQ(status, 0);
    const std::string tooLong = std::string(kSitePrefix) + std::string(2058, 'a');
    EXPECT_EQ(
        Net_LoadUrl(kSitePrefix, tooLong.c_str(), memorySink(data), sizeof data, 1000, &status),
        HttpUrlTooLong);
}

// i * 31 alone repeats every 256 bytes; i / 256 adds one per block, so byte 0 is 0 and byte 256 is
// 1. A piece that is dropped, repeated or stored at the wrong offset therefore changes the
// comparison.
std::string pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 256) & 0xff);  // NUL bytes included
    return bytes;
}

TEST(UrlLoader, CopiesTheBodyWithinTheLimitAndReportsTheStatus) {
    const std::string doc = pattern(5000);
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\n";
    // Three pieces 400 ms apart under a 200 ms limit: the receive already waiting when the limit
    // passes takes the second; the third is never read.
    ScriptedResponse slow{{ok + doc.substr(0, 1000), doc.substr(1000, 1000), doc.substr(2000)},
                          400};
    struct Case {
        const char* name;
        ScriptedResponse script;
        int32_t capacity;
        int32_t timeoutMs;
        int32_t result;
        int32_t status;
        // Kept apart from result because an error can leave data behind: the slow body returns
        // LoadTimeLimit with its first 2000 bytes already stored.
        size_t copied;  // bytes of doc expected at the start of the buffer
    };
    // The status is reported as soon as it is known, even if the load then fails: the line without
    // a reason phrase and the headers that never end both give 200 beside their error code. A
    // server that closes without a word returns 0 like an empty document, and only its status of 0
    // tells the two apart. With limit 0 the answer comes 50 ms too late, so the status is 0 there
    // as well.
    const Case cases[] = {
        {"whole document, server closes", {{ok + doc}}, 8000, 3000, 5000, 200, 5000},
        {"array exactly the size", {{ok + doc}}, 5000, 3000, 5000, 200, 5000},
        // The server keeps the connection open: only a full array can end this load in time.
        {"document longer than the array", {{ok + doc}, 0, -1}, 1234, 3000, 1234, 200, 1234},
        {"empty array", {{ok + doc}}, 0, 3000, 0, 200, 0},
        {"empty document", {{ok}}, 100, 3000, 0, 200, 0},
        {"closes without a word", {{}}, 100, 3000, 0, 0, 0},
        {"303 body",
         {{"HTTP/1.0 303 See\r\nLocation: http://x/\r\n\r\n" + doc}},
         8000,
         3000,
         5000,
         303,
         5000},
        {"404", {{"HTTP/1.0 404 Not Found\r\n\r\n" + doc}}, 8000, 3000, LoadNoUrl, 404, 0},
        {"bad status line",
         {{"HTTP/1.0 200\r\n\r\n" + doc}},
         8000,
         3000,
         HttpBadStatusLine,
         200,
         0},
        {"slow body passes the limit", slow, 8000, 200, LoadTimeLimit, 200, 2000},
        {"headers never end", {{"HTTP/1.0 200 OK\r\n"}, 0, 5000}, 8000, 300, LoadTimeLimit, 200, 0},
        {"limit 0", {{"", ok + doc}, 50}, 8000, 0, LoadTimeLimit, 0, 0},
        {"negative limit acts as 0", {{"", ok + doc}, 50}, 8000, -5, LoadTimeLimit, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script});
        // The 16 extra bytes catch writes past the capacity. They also keep the vector from being
        // empty in the capacity 0 case, where data() could be null and the load would be refused
        // with LoadNoData.
        std::vector<uint8_t> data(c.capacity + 16, kFill);
        int32_t status = kUntouched;
        const std::string url = server.url("/doc");
        const auto start = std::chrono::steady_clock::now();
        const int32_t got = Net_LoadUrl("http://127.0.0.1:", url.c_str(), memorySink(data.data()),
                                        c.capacity, c.timeoutMs, &status);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::string(data.begin(), data.begin() + c.copied), doc.substr(0, c.copied));
        // Starts at the first byte not expected, so it covers the unused part of the array as well
        // as the guard bytes; for the 404 that is the whole vector.
        for (size_t i = c.copied; i < data.size(); ++i)
            ASSERT_EQ(data[i], kFill) << "byte " << i << " written";
        // A load ends within its limit, one 500 ms body receive and some slack.
        EXPECT_LT(took, std::max<int64_t>(c.timeoutMs, 0) + 1500);
    }
}

TEST(UrlLoader, ConnectionFailuresWriteStatusZero) {
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/"},
        {"unresolvable",
         "http://a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data[8];
        int32_t status = kUntouched;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The prefix is only the scheme here, so both hosts pass the check and the failure comes
        // from connecting. A refused port and an unknown name give the same code.
        EXPECT_EQ(Net_LoadUrl("http://", c.url.c_str(), memorySink(data), 8, 1000, &status),
                  HttpConnectFailed);
        fflush(stdout);
        // The messages are captured only to keep them out of the test's output; their wording is
        // checked in the socket layer's tests.
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
    }
}

// Storage that is not plain memory (a Java array) gets the body through store: piece by piece,
// each at the offset where the previous one ended, never past the capacity.
TEST(UrlLoader, StoreSinkGetsThePiecesInOrder) {
    struct Pieces {
        std::string bytes;
        int32_t capacity;
        bool ordered = true;
    };
    // The lambda captures nothing, so it can serve as a plain function pointer; its state arrives
    // through context.
    const auto store = [](void* context, int32_t at, const uint8_t* bytes, int32_t count) noexcept {
        auto* to = static_cast<Pieces*>(context);
        // The offset has to be compared before the append, while the size still marks the end of
        // the previous piece. If 1234 bytes come as 1024 and 210, the offsets must be 0 and 1024.
        // With &= one bad piece keeps ordered false for the rest of the load.
        to->ordered &= at == int32_t(to->bytes.size()) && count > 0 && count <= 1024 &&
                       at + count <= to->capacity;
        to->bytes.append(reinterpret_cast<const char*>(bytes), size_t(count));
    };
    const std::string doc = pattern(5000);
    const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
    struct Case {
        const char* name;
        ScriptedResponse script;
        test::Delivery delivery;
        int32_t capacity;
        int32_t result;
    };
    const Case cases[] = {
        {"whole document", {{ok + doc}}, test::Delivery::Whole, 8000, 5000},
        {"document longer than the array", {{ok + doc}, 0, -1}, test::Delivery::Whole, 1234, 1234},
        {"a byte per send", {{ok + doc.substr(0, 300)}}, test::Delivery::BytePerSend, 8000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script}, c.delivery);
        // A new collector for each case: offsets are judged against what it already holds, so
        // reuse would fail the next load's first piece.
        Pieces pieces{"", c.capacity};
        int32_t status = kUntouched;
        // The sink's first field is null, yet the load is accepted because store is given, whereas
        // memorySink(nullptr) is refused with LoadNoData.
        EXPECT_EQ(Net_LoadUrl("http://127.0.0.1:", server.url("/doc").c_str(),
                              BodySink{nullptr, &pieces, store}, c.capacity, 3000, &status),
                  c.result);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(pieces.ordered);
        EXPECT_EQ(pieces.bytes, doc.substr(0, size_t(c.result)));
    }
}

}  // namespace
}  // namespace quill
