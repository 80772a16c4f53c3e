// The request record of one fetch and everything about it that needs no socket: the URL's pieces,
// the response's status line and header lines fed as bytes in any split, and what the fetch does
// after a header section (a body, an error, or the redirect target to request next). Nothing is
// allocated; one thread per record.
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace quill {

inline constexpr int32_t kHttpLineBufferSize = 1024;
inline constexpr int32_t kHttpUrlSize = 2058;  // 2057 characters and the NUL
inline constexpr int32_t kHttpMaxRedirects = 6;

// Http_Open's result once a body can be read. Its failures are the NetCode values of
// base/error_codes.h, which loadURL passes on to Java.
inline constexpr int32_t HttpBodyFollows = 1;
// Http_AfterHeaders' answer when urlText holds the next target: send the next request.
inline constexpr int32_t HttpRedirectFollows = 0;

// Where the header phase is: what the next complete line is parsed as.
enum HttpHeaderState : int32_t {
    HttpExpectStatusLine = 0,  // the status line comes next
    HttpInHeaderLines = 1,     // header lines, until the blank line
    HttpHeadersEnded = 2,      // the blank line has passed; the rest is body
};

// How the header phase treats a line too long for lineBuffer.
enum HttpLongLine : int32_t {
    HttpLongLineNone = 0,      // no over-long line in progress
    HttpLongLineSkip = 1,      // drop bytes up to the line's '\n'
    HttpLongLineLocation = 2,  // append the value bytes to location up to the line's end
};

struct HttpRequest {
    int32_t sock;                 // connection of the current request; -1 when none
    char* host;                   // inside urlText: the host name without port
    char* path;                   // inside urlText: after the host's '/', without it; null if none
    int32_t port;                 // 80 unless the URL names one
    const char* extraHeaders;     // header lines sent after the request line, each ending "\r\n"
    HttpHeaderState headerState;  // what the next complete line is
    int32_t lineFill;             // bytes held at the start of lineBuffer
    char lineBuffer[kHttpLineBufferSize];  // unconsumed bytes: a partial line, later the body
    char urlText[kHttpUrlSize];            // current URL, cut in place by Http_ParseUrl
    char location[kHttpUrlSize];           // value of the last Location on a redirect response
    int32_t statusCode;                    // last status parsed; 0 until one is
    int32_t longLine;                      // HttpLongLine: an over-long header line in progress
    int32_t longLineCr;  // 1 once that line's '\r' (or a NUL) has passed: its text has ended
};

// The block every request sends after its request line.
extern const char kHttpHeaderBlock[];

// Every field zero or empty, sock -1, extraHeaders the built-in block. Returns 0.
int32_t Http_InitRequest(HttpRequest* request) noexcept;

// Checks url (at most 2057 characters, no control byte, space or DEL) and makes it the current
// URL. 0, HttpUrlTooLong, HttpUrlBadCharacter or HttpNotHttpUrl.
int32_t Http_SetUrl(HttpRequest* request, const char* url) noexcept;
// Splits urlText into host, port and path. 0, or HttpNotHttpUrl.
int32_t Http_ParseUrl(HttpRequest* request) noexcept;

// Readies the record for the response to a request just sent: nothing held, status line next.
void Http_BeginResponse(HttpRequest* request) noexcept;
// Feeds response bytes to the header phase: takes as many as lineBuffer has room for (*taken
// says how many; at most 1023 with those already held) and parses every complete line held. The
// last line's result (1 once the header section ends, HttpBadStatusLine, HttpLocationTooLong),
// or 0 when no line ended it. Bytes behind the line that ends the phase stay in lineBuffer as the
// first body bytes. A peer that closes ends the phase too; the feeder sees that, not the parser.
int32_t Http_ParseHeaders(HttpRequest* request, const char* bytes, int32_t count,
                          int32_t* taken) noexcept;
// Parses one line (its '\n' and '\r' already gone) by headerState. 0, 1 at the end of the
// header section, HttpBadStatusLine or HttpLocationTooLong.
int32_t Http_ParseHeaderLine(HttpRequest* request, char* line) noexcept;

// Once a header section has ended (or the peer closed during it), decides by statusCode, with
// `redirects` followed so far: HttpBodyFollows, HttpErrorStatus, or HttpRedirectFollows with the
// location checked and made the current URL (or the code that refused it).
int32_t Http_AfterHeaders(HttpRequest* request, int32_t redirects) noexcept;

}  // namespace quill
