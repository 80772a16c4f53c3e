// The response parser on its own: bytes from memory, no socket. Every case is fed whole (in as
// many parts as the line buffer's room asks) and byte by byte, and must come out the same.
#include "net/http_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

enum class Feed { Whole, BytePerPart };

// What the header phase and the decision after it leave for the caller.
struct Parsed {
    // A positive result means the header phase ended and a negative one that it failed.
    int32_t result = 0;  // the parser's last result; 0 when the response ran out first
    std::string body;    // bytes held after the header phase, then the rest of the response
    // Stays 0 when the parser failed, because Http_AfterHeaders is not called then.
    int32_t next = 0;    // Http_AfterHeaders, after no redirection
    std::string target;  // "host:port/path" when next follows a redirection
};

// Feeds the response until the parser gives a nonzero result or the bytes run out, then asks
// Http_AfterHeaders for the decision. The request is passed in so that the caller can still look
// at its status and location afterwards.
Parsed parse(HttpRequest& request, const std::string& response, Feed feed) {
    Http_InitRequest(&request);
    Http_BeginResponse(&request);
    Parsed out;
    size_t fed = 0;
    while (out.result == 0 && fed < response.size()) {
        // The whole feed offers everything that is left, but the parser may take less than it is
        // offered. It reports the number in taken, and the next round goes on from there.
        const size_t part = feed == Feed::Whole ? response.size() - fed : 1;
        int32_t taken = 0;
        out.result =
            Http_ParseHeaders(&request, response.data() + fed, static_cast<int32_t>(part), &taken);
        // Each call must take at least one byte, or this loop would never advance. ASSERT_GT
        // cannot be used in a function that returns a value, so the failure is recorded here and
        // the break below leaves the loop.
        EXPECT_GT(taken, 0);
        // One byte of the buffer always stays unfilled, however much is offered.
        EXPECT_LE(request.lineFill, kHttpLineBufferSize - 1);
        if (taken <= 0)
            break;
        fed += static_cast<size_t>(taken);
    }
    // Bytes the parser took beyond the headers are in lineBuffer, and those it was never given are
    // still in the response. Joined, they give the same text for both feeds, wherever the boundary
    // fell: "body" may be held in full after a whole feed and be entirely unfed after a bytewise
    // one.
    out.body = std::string(request.lineBuffer, static_cast<size_t>(request.lineFill)) +
               response.substr(fed);
    // The decision is also asked for when the response ran out with result 0, as the client does
    // when the peer closes inside the headers.
    if (out.result >= 0) {
        out.next = Http_AfterHeaders(&request, 0);
        // Host, port and path describe the new target only after a redirection, so target is left
        // empty for other decisions. A null path adds no slash, which keeps "h:80" apart from
        // "h:80/".
        if (out.next == HttpRedirectFollows)
            out.target = std::string(request.host) + ":" + std::to_string(request.port) +
                         (request.path ? "/" + std::string(request.path) : "");
    }
    return out;
}

// The body is always "rest", so a row can show that the bytes behind the headers survive even when
// the redirection is followed.
std::string redirect(int status, const std::string& location) {
    return "HTTP/1.0 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\n\r\nrest";
}

// Runs every response through both feeds and expects the same result, status, location, remaining
// bytes and decision. The location is part of the comparison because it may be gathered from
// several buffer loads.
TEST(HttpParser, ParsesAlikeWholeAndBytePerPart) {
    const std::string longValue(3000, 'v');
    const std::string longTarget = "http://h:81/" + std::string(1500, 'p');
    const std::string fits = "http://h/" + std::string(2057 - 9, 'a');
    const std::string oneOver = "http://h/" + std::string(2058 - 9, 'a');
    const std::string nulKept = "http://h/" + std::string(1500, 'a');
    // Each line is short, but 300 of 6 bytes add up to 1800, more than the buffer holds at once.
    // Finished lines therefore have to make room for later ones.
    std::string manyLines = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 300; ++i)
        manyLines += "A: b\r\n";
    manyLines += "\r\nbody";
    struct Case {
        const char* name;
        std::string response;
        int32_t result;
        int32_t status;
        std::string location;  // after Http_AfterHeaders, which trims it
        std::string body;
        int32_t next;
        std::string target;
    };
    const Case cases[] = {
        {"200 with reason", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 1, 200, "", "body",
         HttpBodyFollows, ""},
        {"bare LF line ends", "HTTP/1.0 200 OK\nA: b\n\nbody", 1, 200, "", "body", HttpBodyFollows,
         ""},
        {"blank after status, no reason", "HTTP/1.0 200 \r\n\r\nok", 1, 200, "", "ok",
         HttpBodyFollows, ""},
        {"two blanks before the code", "HTTP/1.0  404 x\r\n\r\n", 1, 404, "", "", HttpErrorStatus,
         ""},
        {"no blank after status", "HTTP/1.0 200\r\n\r\n", HttpBadStatusLine, 200, "", "\r\n", 0,
         ""},
        {"no blank at all", "garbage\r\n\r\n", HttpBadStatusLine, 0, "", "\r\n", 0, ""},
        {"nothing at all", "", 0, 0, "", "", HttpBodyFollows, ""},
        {"ends inside the headers", "HTTP/1.0 200 OK\r\nA: b", 0, 200, "", "A: b", HttpBodyFollows,
         ""},
        {"404 is an error", "HTTP/1.0 404 Not Found\r\n\r\nno", 1, 404, "", "no", HttpErrorStatus,
         ""},
        {"503 is an error", "HTTP/1.0 503 Busy\r\n\r\n", 1, 503, "", "", HttpErrorStatus, ""},
        {"600 gives its body", "HTTP/1.0 600 x\r\n\r\nb", 1, 600, "", "b", HttpBodyFollows, ""},
        {"line without colon ends the headers",
         "HTTP/1.0 200 OK\r\nA: b\r\nnot a header\r\nC: d\r\n\r\nbody", 1, 200, "",
         "C: d\r\n\r\nbody", HttpBodyFollows, ""},
        {"more header bytes than the buffer holds", manyLines, 1, 200, "", "body", HttpBodyFollows,
         ""},
        {"302 is followed", redirect(302, "http://h:81/p?q"), 1, 302, "http://h:81/p?q", "rest",
         HttpRedirectFollows, "h:81/p?q"},
        {"301 without a path", redirect(301, "HTTP://h"), 1, 301, "HTTP://h", "rest",
         HttpRedirectFollows, "h:80"},
        {"305 is followed", redirect(305, "http://h/"), 1, 305, "http://h/", "rest",
         HttpRedirectFollows, "h:80/"},
        {"303 is not followed", redirect(303, "http://h/"), 1, 303, "", "rest", HttpBodyFollows,
         ""},
        {"blanks around the value are not part of it", redirect(302, " \t http://h/b \t "), 1, 302,
         "http://h/b", "rest", HttpRedirectFollows, "h:80/b"},
        {"CR inside the line ends its text", redirect(302, "http://h/a\rjunk"), 1, 302,
         "http://h/a", "rest", HttpRedirectFollows, "h:80/a"},
        {"NUL inside the line ends its text", redirect(302, std::string("http://h/a\0b", 12)), 1,
         302, "http://h/a", "rest", HttpRedirectFollows, "h:80/a"},
        {"lower-case location is not recognised", "HTTP/1.0 302 x\r\nlocation: http://h/\r\n\r\n",
         1, 302, "", "", HttpNotHttpUrl, ""},
        {"redirect without Location", "HTTP/1.0 302 x\r\n\r\n", 1, 302, "", "", HttpNotHttpUrl, ""},
        {"Location on a 200 is ignored", "HTTP/1.0 200 OK\r\nLocation: http://h/\r\n\r\nhere", 1,
         200, "", "here", HttpBodyFollows, ""},
        {"relative Location", redirect(301, "/b"), 1, 301, "/b", "rest", HttpNotHttpUrl, ""},
        {"Location with a space", redirect(302, "http://h/a b"), 1, 302, "http://h/a b", "rest",
         HttpUrlBadCharacter, ""},
        {"over-long header line is skipped",
         "HTTP/1.0 200 OK\r\nX-Long: " + longValue + "\r\nY: z\r\n\r\nbody", 1, 200, "", "body",
         HttpBodyFollows, ""},
        {"over-long status line keeps its code", "HTTP/1.0 200 " + longValue + "\r\n\r\nbody", 1,
         200, "", "body", HttpBodyFollows, ""},
        {"over-long first line without blanks", longValue + "\r\n\r\nbody", HttpBadStatusLine, 0,
         "", std::string(longValue.size() - (kHttpLineBufferSize - 1), 'v') + "\r\n\r\nbody", 0,
         ""},
        {"over-long Location is gathered", redirect(302, longTarget), 1, 302, longTarget, "rest",
         HttpRedirectFollows, "h:81/" + std::string(1500, 'p')},
        {"Location of 2057 characters", redirect(301, fits), 1, 301, fits, "rest",
         HttpRedirectFollows, "h:80/" + fits.substr(9)},
        {"Location of 2058 characters", redirect(301, oneOver), HttpLocationTooLong, 301, "", "", 0,
         ""},
        {"NUL ends an over-long Location", redirect(301, nulKept + std::string(1, '\0') + "bbb"), 1,
         301, nulKept, "rest", HttpRedirectFollows, "h:80/" + nulKept.substr(9)},
    };
    for (const Case& c : cases)
        for (Feed feed : {Feed::Whole, Feed::BytePerPart}) {
            SCOPED_TRACE(std::string(c.name) + (feed == Feed::Whole ? " / whole" : " / per byte"));
            // A new request for each feed, so nothing gathered during the whole feed can make the
            // bytewise one pass.
            auto request = std::make_unique<HttpRequest>();
            const Parsed got = parse(*request, c.response, feed);
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(request->statusCode, c.status);
            EXPECT_EQ(std::string(request->location), c.location);
            // After a failed parse only the result, status and location are compared. The body
            // column of those rows is not checked, and no decision was made.
            if (c.result >= 0) {
                EXPECT_EQ(got.body, c.body);
                EXPECT_EQ(got.next, c.next);
                EXPECT_EQ(got.target, c.target);
            }
        }
}

// Calls the decision directly, with the status and location set by hand instead of parsed. That
// reaches combinations which would otherwise need a chain of responses, such as a 305 after six
// redirections.
TEST(HttpParser, AfterHeadersDecidesByStatusAndRedirectionsFollowed) {
    struct Case {
        int32_t status;
        int32_t redirects;
        int32_t next;
    };
    // The rows sit on the edges. A redirection after 5 earlier ones is followed and one after 6 is
    // not; 400 and 599 are errors while 600 is not; and 303, 304 and 307 are handed on like an
    // ordinary body.
    const Case cases[] = {
        {200, 0, HttpBodyFollows}, {301, 0, HttpRedirectFollows}, {302, 5, HttpRedirectFollows},
        {305, 6, HttpBodyFollows}, {303, 0, HttpBodyFollows},     {304, 0, HttpBodyFollows},
        {307, 0, HttpBodyFollows}, {204, 0, HttpBodyFollows},     {100, 0, HttpBodyFollows},
        {400, 0, HttpErrorStatus}, {599, 0, HttpErrorStatus},     {600, 0, HttpBodyFollows},
        {0, 0, HttpBodyFollows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + std::to_string(c.redirects));
        auto request = std::make_unique<HttpRequest>();
        Http_InitRequest(request.get());
        request->statusCode = c.status;
        // Set for every row, including those that must not follow it, so the table shows that the
        // status and the count decide and not the mere presence of a location.
        std::snprintf(request->location, sizeof request->location, "http://next:8/x");
        EXPECT_EQ(Http_AfterHeaders(request.get(), c.redirects), c.next);
        // Choosing to follow also splits the location, so host, port and path are ready for the
        // next connection when the function returns.
        if (c.next == HttpRedirectFollows) {
            EXPECT_STREQ(request->host, "next");
            EXPECT_EQ(request->port, 8);
            EXPECT_STREQ(request->path, "x");
        }
    }
}

}  // namespace
}  // namespace quill
