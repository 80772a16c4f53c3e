/*
 * Drives the HTTP client, mostly against a scripted server on the loopback, and compares what it
 * returns, what it leaves in HttpRequest and what the server received. A request passes through
 * Http_InitRequest, then Http_Open, which covers connecting, headers and redirections, then
 * Http_ReadBody and Http_ConsumeBody in turn, and last Http_Close. The struct carries the state
 * between those calls, so each case starts with a fresh one. Response tables go through
 * runScripts, with whole sends and then byte by byte, since the results must not depend on how
 * receives split the data.
 */
#include "net/http_client.h"

#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quill {
namespace {

using test::Delivery;
using test::ScriptedResponse;
using test::ScriptedServer;

// Expected right after the request line. The Host line comes after these two and is built per
// case, because it changes with the URL.
const char kHeaders[] = "Accept: */*\r\nUser-Agent: Tapsock (Marlo)/0.1\r\n";

// Everything the body phase delivers until the server closes.
std::string drainBody(HttpRequest& request) {
    std::string body;
    // The count is a bound: a client that kept returning 0 would end in a failed comparison
    // instead of an endless loop.
    for (int i = 0; i < 10000; ++i) {
        const int32_t got = Http_ReadBody(&request, 2000);
        // The bytes are taken before the result is looked at, so any that arrive together with a
        // nonzero result still count. Their number comes from lineFill, not from a terminator, so
        // a NUL in the body would be kept.
        body.append(request.lineBuffer, request.lineFill > 0 ? request.lineFill : 0);
        // Must come after the append, because it gives up the bytes held in lineBuffer.
        Http_ConsumeBody(&request);
        if (got != 0)
            break;
    }
    return body;
}

// Makes a response of a single part, with no delay between parts and no hold time given. Tests
// that need pauses build ScriptedResponse themselves.
ScriptedResponse reply(std::string text) {
    return ScriptedResponse{{std::move(text)}};
}

// A location may contain the text {port}, since the server's port is not known when the tables are
// written. The followed cases work only because the scripted server puts its own port there before
// sending.
std::string redirect(int status, const std::string& location, const std::string& body = "") {
    return "HTTP/1.0 " + std::to_string(status) + " Moved\r\nLocation: " + location + "\r\n\r\n" +
           body;
}

TEST(HttpClient, ParseUrlSplitsHostPortAndPath) {
    struct Case {
        const char* url;
        int32_t result;
        const char* host;
        const char* path;
        // Text after the colon that holds no number gives 0, not the default 80, and a blank
        // before the digits is skipped, so ": 81" gives 81.
        int32_t port;
    };
    const Case cases[] = {
        {"http://h", 0, "h", nullptr, 80},
        {"http://h/", 0, "h", "", 80},
        {"HTTP://Host.Example/a/b?q=1#f", 0, "Host.Example", "a/b?q=1#f", 80},
        {"http://h:8080", 0, "h", nullptr, 8080},
        {"http://h:8080/x", 0, "h", "x", 8080},
        {"http://h/x:81", 0, "h", "x:81", 80},
        {"http://h: 81/", 0, "h", "", 81},
        {"http://h:/", 0, "h", "", 0},
        {"http://h:abc/", 0, "h", "", 0},
        {"http://h:70000/", 0, "h", "", 70000},
        {"http://", 0, "", nullptr, 80},
        {"https://h/", HttpNotHttpUrl, nullptr, nullptr, 0},
        {"ftp://h/", HttpNotHttpUrl, nullptr, nullptr, 0},
        {"/relative", HttpNotHttpUrl, nullptr, nullptr, 0},
        {"", HttpNotHttpUrl, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        Http_InitRequest(&request);
        // Http_ParseUrl takes its input from urlText inside the request, so the URL has to be
        // copied there first. Http_Open is not involved here.
        snprintf(request.urlText, sizeof request.urlText, "%s", c.url);
        ASSERT_EQ(Http_ParseUrl(&request), c.result);
        // On a refused URL the host, path and port are not compared, so those rows carry only
        // fillers for them.
        if (c.result != 0)
            continue;
        EXPECT_STREQ(request.host, c.host);
        // A null path means the URL had no slash after the host, and an empty path means it had
        // one with nothing behind it. The two are told apart here, though both are requested as
        // "/".
        if (c.path)
            EXPECT_STREQ(request.path, c.path);
        else
            EXPECT_EQ(request.path, nullptr);
        EXPECT_EQ(request.port, c.port);
    }
}

// Compares the whole request, byte for byte. The Host line carries no port, and the query, the
// percent escape and even the fragment go out as written in the URL.
TEST(HttpClient, SendsTheRequestBytesExactly) {
    ScriptedServer server({reply("HTTP/1.0 200 OK\r\n\r\n")});
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        std::string requestLine;
        std::string host;
    };
    // The last row adds 65536 to the port. Only the low 16 bits reach the socket address, so with
    // a server on 50000 the URL says 115536 and the connection still arrives at 50000.
    const Case cases[] = {
        {"http://127.0.0.1:" + port, "GET / HTTP/1.0", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/", "GET / HTTP/1.0", "127.0.0.1"},
        {"HTTP://localhost:" + port + "/a/b.txt?q=1&r=%41#frag",
         "GET /a/b.txt?q=1&r=%41#frag HTTP/1.0", "localhost"},
        {"http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/x:1", "GET /x:1 HTTP/1.0",
         "127.0.0.1"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.url);
        HttpRequest request;
        Http_InitRequest(&request);
        EXPECT_EQ(Http_Open(&request, c.url.c_str(), 2000), HttpBodyFollows);
        Http_Close(&request);
        const auto requests = server.requests();
        // One server serves all the rows and repeats its only response, so its list grows by one
        // per row. The assertion must stop the test on a mismatch, because requests[i] is read
        // next.
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i], c.requestLine + "\r\n" + kHeaders + "Host: " + c.host + "\r\n\r\n");
    }
}

// Expected outcome of one fetch through Http_Open and the body phase.
struct Outcome {
    int32_t result;
    int32_t status;
    // Compared only when result is HttpBodyFollows. The 404 row leaves it empty although its
    // response carries "no".
    std::string body;
    // Counted from the requests the server recorded: one for the first URL plus one for each
    // redirection followed.
    size_t connections;
};

struct ScriptCase {
    const char* name;
    std::vector<ScriptedResponse> script;
    Outcome expect;
};

// Runs each case twice against a new server, whole and byte per send, and expects the same
// outcome. The server is built per run, so the script starts from its first response and the
// request count from zero.
void runScripts(const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases)
        for (Delivery d : {Delivery::Whole, Delivery::BytePerSend}) {
            SCOPED_TRACE(std::string(c.name) + (d == Delivery::Whole ? " / whole" : " / per byte"));
            ScriptedServer server(c.script, d);
            HttpRequest request;
            Http_InitRequest(&request);
            EXPECT_EQ(Http_Open(&request, server.url("/first").c_str(), 5000), c.expect.result);
            // Read before Http_Close and for failures too: the status is that of the last response
            // whose status line was read, or 0 if there was none.
            EXPECT_EQ(request.statusCode, c.expect.status);
            if (c.expect.result == HttpBodyFollows) {
                EXPECT_EQ(drainBody(request), c.expect.body);
            }
            Http_Close(&request);
            // Closing must leave -1 in sock whatever Http_Open returned, including the cases where
            // it failed.
            EXPECT_EQ(request.sock, -1);
            EXPECT_EQ(server.requests().size(), c.expect.connections);
        }
}

TEST(HttpClient, HeaderPhaseDoesNotDependOnHowBytesArrive) {
    // Longer than the line buffer, which holds 1023 bytes of a line, so these lines reach the
    // parser in several pieces. The remaining pieces must not be taken for new header lines.
    const std::string longValue(3000, 'v');
    // Only 4xx and 5xx count as errors here, so 204, 303 and 307 hand on their bodies, and a peer
    // that closes at once gives HttpBodyFollows with status 0. The second reply in the 303 and 307
    // scripts is there to be noticed if the client wrongly followed: the connection count would
    // then be 2.
    runScripts({
        {"200 with reason",
         {reply("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody")},
         {HttpBodyFollows, 200, "body", 1}},
        {"bare LF line ends",
         {reply("HTTP/1.0 200 OK\nA: b\n\nbody")},
         {HttpBodyFollows, 200, "body", 1}},
        {"blank after status, no reason",
         {reply("HTTP/1.0 200 \r\n\r\nok")},
         {HttpBodyFollows, 200, "ok", 1}},
        {"no blank after status", {reply("HTTP/1.0 200\r\n\r\n")}, {HttpBadStatusLine, 200, "", 1}},
        {"no blank at all", {reply("garbage\r\n\r\n")}, {HttpBadStatusLine, 0, "", 1}},
        {"closes without a word", {reply("")}, {HttpBodyFollows, 0, "", 1}},
        // The unfinished line stays held and is what the body phase hands on first.
        {"closes inside the headers",
         {reply("HTTP/1.0 200 OK\r\nA: b")},
         {HttpBodyFollows, 200, "A: b", 1}},
        {"404 is an error",
         {reply("HTTP/1.0 404 Not Found\r\n\r\nno")},
         {HttpErrorStatus, 404, "", 1}},
        {"503 is an error", {reply("HTTP/1.0 503 Busy\r\n\r\n")}, {HttpErrorStatus, 503, "", 1}},
        {"204 gives its body", {reply("HTTP/1.0 204 None\r\n\r\n")}, {HttpBodyFollows, 204, "", 1}},
        {"303 not followed",
         {reply(redirect(303, "http://127.0.0.1:{port}/b", "see")),
          reply("HTTP/1.0 200 OK\r\n\r\nB")},
         {HttpBodyFollows, 303, "see", 1}},
        {"307 not followed",
         {reply(redirect(307, "http://127.0.0.1:{port}/b", "tmp")),
          reply("HTTP/1.0 200 OK\r\n\r\nB")},
         {HttpBodyFollows, 307, "tmp", 1}},
        {"line without colon ends the headers",
         {reply("HTTP/1.0 200 OK\r\nA: b\r\nnot a header\r\nC: d\r\n\r\nbody")},
         {HttpBodyFollows, 200, "C: d\r\n\r\nbody", 1}},
        {"over-long header line is skipped",
         {reply("HTTP/1.0 200 OK\r\nX-Long: " + longValue + "\r\nY: z\r\n\r\nbody")},
         {HttpBodyFollows, 200, "body", 1}},
        {"over-long status line keeps its code",
         {reply("HTTP/1.0 200 " + longValue + "\r\n\r\nbody")},
         {HttpBodyFollows, 200, "body", 1}},
        {"over-long first line without blanks",
         {reply(longValue + "\r\n\r\nbody")},
         {HttpBadStatusLine, 0, "", 1}},
    });
}

TEST(HttpClient, FollowsRedirectionsAsTheStatusAndLocationSay) {
    // Every hop names the same target, so a script made of this response alone redirects for as
    // long as the client is willing to follow.
    const std::string hop = redirect(302, "http://127.0.0.1:{port}/next", "hop body");
    const std::string ok = "HTTP/1.0 200 OK\r\n\r\ndone";
    // With its 1500 letters the Location line overruns the 1023 bytes the buffer holds, so the
    // target has to be put together from more than one piece.
    const std::string longTarget = "http://127.0.0.1:{port}/" + std::string(1500, 'p');
    // Six redirections are followed at most, which makes seven connections: six hops and then a
    // 200 give "done", while a seventh hop is handed to the caller as a 302 with its own body. The
    // row whose redirect body looks like a 404 response would end in HttpErrorStatus if bytes held
    // from one connection were left in the buffer for the next parse.
    runScripts({
        {"301",
         {reply(redirect(301, "http://127.0.0.1:{port}/b")), reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
        {"302 with body", {reply(hop), reply(ok)}, {HttpBodyFollows, 200, "done", 2}},
        {"305",
         {reply(redirect(305, "http://127.0.0.1:{port}/b")), reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
        {"scheme in capitals",
         {reply(redirect(302, "HTTP://127.0.0.1:{port}/b")), reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
        {"six hops are followed",
         {reply(hop), reply(hop), reply(hop), reply(hop), reply(hop), reply(hop), reply(ok)},
         {HttpBodyFollows, 200, "done", 7}},
        {"the seventh hop's body is the answer",
         {reply(hop)},
         {HttpBodyFollows, 302, "hop body", 7}},
        {"redirect body never reaches the next parse",
         {reply(redirect(302, "http://127.0.0.1:{port}/b", "HTTP/1.0 404 Not Found\r\n\r\n")),
          reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
        {"lower-case location is not recognised",
         {reply("HTTP/1.0 302 x\r\nlocation: http://127.0.0.1:{port}/b\r\n\r\n"), reply(ok)},
         {HttpNotHttpUrl, 302, "", 1}},
        {"Location on a 200 is ignored",
         {reply("HTTP/1.0 200 OK\r\nLocation: http://127.0.0.1:{port}/b\r\n\r\nhere"), reply(ok)},
         {HttpBodyFollows, 200, "here", 1}},
        {"relative Location",
         {reply(redirect(301, "/b")), reply(ok)},
         {HttpNotHttpUrl, 301, "", 1}},
        {"Location with a space",
         {reply(redirect(302, "http://127.0.0.1:{port}/a b")), reply(ok)},
         {HttpUrlBadCharacter, 302, "", 1}},
        {"blanks after the Location value are not part of it",
         {reply(redirect(302, "http://127.0.0.1:{port}/b \t ")), reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
        {"Location with a control byte",
         {reply(redirect(302,
                         "http://127.0.0.1:{port}/a\x01"
                         "b")),
          reply(ok)},
         {HttpUrlBadCharacter, 302, "", 1}},
        {"over-long Location line is followed",
         {reply(redirect(302, longTarget)), reply(ok)},
         {HttpBodyFollows, 200, "done", 2}},
    });
}

// The location text is kept from one hop to the next within a single Http_Open. The second
// response is a 302 that names no target, so /second, gathered from the first, is requested once
// more.
TEST(HttpClient, RedirectWithoutLocationRequestsTheEarlierTargetAgain) {
    ScriptedServer server({reply(redirect(302, "http://127.0.0.1:{port}/second")),
                           reply("HTTP/1.0 302 Again\r\n\r\n"), reply("HTTP/1.0 200 OK\r\n\r\n")});
    HttpRequest request;
    Http_InitRequest(&request);
    EXPECT_EQ(Http_Open(&request, server.url("/first").c_str(), 2000), HttpBodyFollows);
    Http_Close(&request);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The compared prefix runs on into " HTTP/", so a longer path that merely starts with /first
    // or /second would not match.
    EXPECT_EQ(requests[0].substr(0, 16), "GET /first HTTP/");
    EXPECT_EQ(requests[1].substr(0, 17), "GET /second HTTP/");
    EXPECT_EQ(requests[2].substr(0, 17), "GET /second HTTP/");
}

TEST(HttpClient, LocationLengthIsBoundedAcrossLongLines) {
    // Targets on port 1 are refused, which shows they were followed; neither needs a second server.
    const std::string base = "http://127.0.0.1:1/";
    struct Case {
        const char* name;
        size_t length;
        int32_t result;
    };
    // The fixed text around the target is "Location: " with 10 bytes and CR LF with 2, so 1011
    // characters make a line of 1023 and 1012 make one of 1024. The other bound is on the target
    // itself: 2057 characters are kept and 2058 are refused.
    const Case cases[] = {
        {"line of 1023 bytes with its CR LF: fits", 1011, HttpConnectFailed},
        {"line of 1024 bytes: one over", 1012, HttpConnectFailed},
        {"2057 characters", 2057, HttpConnectFailed},
        {"2058 characters", 2058, HttpLocationTooLong},
        {"5000 characters", 5000, HttpLocationTooLong},
    };
    for (const Case& c : cases)
        for (Delivery d : {Delivery::Whole, Delivery::BytePerSend}) {
            SCOPED_TRACE(std::string(c.name) + (d == Delivery::Whole ? " / whole" : " / per byte"));
            // The length counts the whole target, so the letters fill what the 19 characters of
            // base leave: 2057 gives a path of 2038 letters.
            const std::string target = base + std::string(c.length - base.size(), 'a');
            ScriptedServer server({reply(redirect(301, target, "rest"))}, d);
            HttpRequest request;
            Http_InitRequest(&request);
            // Whatever the failed connection writes to stderr is captured and dropped, and its
            // text is not compared.
            testing::internal::CaptureStderr();
            EXPECT_EQ(Http_Open(&request, server.url("/").c_str(), 5000), c.result);
            testing::internal::GetCapturedStderr();
            // The status stays that of the redirecting response, since neither a refused
            // connection nor an over-long target brings a new status line.
            EXPECT_EQ(request.statusCode, 301);
            if (c.result == HttpConnectFailed) {
                EXPECT_EQ(request.port, 1);
                // Comparing the full path shows that no letter was lost or doubled where the line
                // was cut into pieces.
                EXPECT_EQ(std::string(request.path), target.substr(base.size()));
            }
            Http_Close(&request);
        }
    // A NUL ends a long Location's text, as it ends a short line's, wherever receives split it.
    const std::string kept = base + std::string(1500 - base.size(), 'a');
    for (Delivery d : {Delivery::Whole, Delivery::BytePerSend}) {
        SCOPED_TRACE(d == Delivery::Whole ? "NUL / whole" : "NUL / per byte");
        ScriptedServer server(
            {reply(redirect(301, kept + std::string(1, '\0') + std::string(300, 'b'), "rest"))}, d);
        HttpRequest request;
        Http_InitRequest(&request);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Http_Open(&request, server.url("/").c_str(), 5000), HttpConnectFailed);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(request.path), kept.substr(base.size()));
        Http_Close(&request);
    }
}

TEST(HttpClient, RefusesBadUrlsBeforeSendingAnything) {
    ScriptedServer server({reply("HTTP/1.0 200 OK\r\n\r\n")});
    const std::string base = server.url("/");
    struct Case {
        std::string name;
        std::string url;
        int32_t result;
    };
    // These are refused by Http_Open itself, before a socket exists. The literal with \x80 is
    // split in two because a hex escape takes in every hex digit that follows, and the "b" would
    // otherwise become part of it.
    const std::vector<Case> cases = {
        {"CR LF", base + "a\r\nX-Injected: 1", HttpUrlBadCharacter},
        {"LF", base + "a\nb", HttpUrlBadCharacter},
        {"tab", base + "a\tb", HttpUrlBadCharacter},
        {"0x01", base + "a\x01", HttpUrlBadCharacter},
        {"0x1f", base + "a\x1f", HttpUrlBadCharacter},
        {"DEL", base + "a\x7f", HttpUrlBadCharacter},
        {"space", base + "a b", HttpUrlBadCharacter},
        {"space in host", "http://127.0.0.1 /", HttpUrlBadCharacter},
        {"JVM form of NUL",
         base + "a\xc0\x80"
                "b",
         HttpUrlBadCharacter},
        {"2058 characters", base + std::string(2058 - base.size(), 'a'), HttpUrlTooLong},
        {"not http", "https://127.0.0.1/", HttpNotHttpUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        Http_InitRequest(&request);
        EXPECT_EQ(Http_Open(&request, c.url.c_str(), 1000), c.result);
        // No socket and no status: the refusal came before any connection, and the empty request
        // list after the loop confirms it from the server's side.
        EXPECT_EQ(request.sock, -1);
        EXPECT_EQ(request.statusCode, 0);
    }
    EXPECT_TRUE(server.requests().empty());
    // The longest URL that fits is fetched.
    const std::string longest = base + std::string(2057 - base.size(), 'a');
    HttpRequest request;
    Http_InitRequest(&request);
    EXPECT_EQ(Http_Open(&request, longest.c_str(), 2000), HttpBodyFollows);
    Http_Close(&request);
    ASSERT_EQ(server.requests().size(), 1u);
    // The 5 added to the path length stands for "GET /", whose slash is the one that base ends
    // with.
    EXPECT_EQ(server.requests()[0].substr(0, longest.size() - base.size() + 5),
              "GET /" + longest.substr(base.size()));
}

// Body bytes that arrive in the same receive as the last header stay in lineBuffer, and the first
// Http_ReadBody hands them on without touching the socket.
TEST(HttpClient, BodyBytesWithTheLastHeaderComeFirstWithoutAReceive) {
    ScriptedServer server({reply("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody")});
    HttpRequest request;
    Http_InitRequest(&request);
    ASSERT_EQ(Http_Open(&request, server.url("/").c_str(), 2000), HttpBodyFollows);
    // An assertion rather than an expectation, because the next line reads four bytes from the
    // buffer.
    ASSERT_EQ(request.lineFill, 4);
    EXPECT_EQ(std::string(request.lineBuffer, 4), "body");
    // The server has closed; a receive would say so with 1.
    EXPECT_EQ(Http_ReadBody(&request, 2000), 0);
    EXPECT_EQ(request.lineFill, 4);
    // Reading leaves the four bytes in place, and consuming them is what frees the buffer. Only
    // then does the next read go to the socket and report the close with 1 and a lineFill of 0.
    Http_ConsumeBody(&request);
    EXPECT_EQ(Http_ReadBody(&request, 2000), 1);
    EXPECT_EQ(request.lineFill, 0);
    Http_Close(&request);
}

// The peers hold the connection for 5 s, so a client without the bound fails rather than hangs.
TEST(HttpClient, HeaderPhaseAsAWholeKeepsToItsLimit) {
    struct Case {
        const char* name;
        ScriptedResponse script;
        int32_t status;
    };
    // Sent 50 ms apart, 200 lines take about 10 s. No single wait comes near the limit of 400 ms,
    // so only a limit on the whole phase can end this case in time.
    std::vector<std::string> headerLines(200, "A: b\r\n");
    headerLines[0] = "HTTP/1.0 200 OK\r\n";
    // The last case sends 25 parts 20 ms apart, which is 24 gaps or 480 ms, and still has no blank
    // line at the end. A limit that started again with each received byte would not run out before
    // the 5 s hold.
    const Case cases[] = {
        {"status line, then silence", {{"HTTP/1.0 200 OK\r\n"}, 0, 5000}, 200},
        {"nothing at all", {{}, 0, 5000}, 0},
        {"a header line every 50 ms", {headerLines, 50, 5000}, 200},
        {"a header byte every 20 ms",
         {{"HTTP/1.0 200 OK\r\n",
           "A",
           ":",
           " ",
           "b",
           "\r",
           "\n",
           "C",
           "o",
           "o",
           "k",
           "i",
           "e",
           ":",
           " ",
           "x",
           "\r",
           "\n",
           "D",
           ":",
           " ",
           "y",
           "\r",
           "\n",
           "E"},
          20,
          5000},
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script});
        HttpRequest request;
        Http_InitRequest(&request);
        // A steady clock is used because a change of the system time during the wait must not
        // alter the measured span.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Http_Open(&request, server.url("/").c_str(), 400), HttpTimeLimit);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        // The limit runs on the library's own tick, a clock apart from this one that some systems
        // advance in steps of up to 15.6 ms (Windows' GetTickCount): it may end that much sooner.
        EXPECT_GE(took, 400 - 16) << "ended before its limit";
        // Leaves a second for a slow machine, yet stays well below the 5 s for which the peer
        // holds the connection.
        EXPECT_LT(took, 1400) << "held past its limit";
        EXPECT_EQ(request.statusCode, c.status);
        Http_Close(&request);
    }
}

TEST(HttpClient, ConnectFailuresLeaveNoSocket) {
    struct Case {
        const char* name;
        const char* url;
    };
    // Must outlive the table, which stores only the pointer from c_str().
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/";
    // The first label of the unresolvable name has 65 characters, above the 63 that DNS allows,
    // and .invalid is a reserved ending, so no resolver should find an address for it.
    const Case cases[] = {
        {"refused", refused.c_str()},
        {"unresolvable",
         "http://a123456789b123456789c123456789d123456789e123456789f123456789g1234.invalid/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        Http_InitRequest(&request);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Http_Open(&request, c.url, 1000), HttpConnectFailed);
        // Pushes out stdio's buffer while the capture is still on, so that buffered text lands in
        // the capture.
        fflush(stdout);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // The failure has to clean up by itself: sock is checked without a call to Http_Close.
        EXPECT_EQ(request.sock, -1);
        EXPECT_EQ(request.statusCode, 0);
    }
}

}  // namespace
}  // namespace quill
