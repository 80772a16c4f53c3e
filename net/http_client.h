// A minimal HTTP/1.0 client over the socket layer: GET with a fixed header block, status and
// header parsing through a 1024-byte buffer, redirections, and a body the caller reads through
// the same buffer. All state of one fetch lives in the caller's HttpRequest; nothing is
// allocated. One thread per request record.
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

// Fetches url, following up to six redirections, until a body can be read. waitMs bounds each
// receive and also the whole call from its start to the end of the last header section
// (negative waits as 0). Returns HttpBodyFollows, HttpErrorStatus, a code above, or a negative
// socket error. statusCode and sock hold the last status and any open connection afterwards.
int32_t Http_Open(HttpRequest* request, const char* url, int32_t waitMs) noexcept;

// Makes body bytes available in lineBuffer (lineFill says how many). 0, 1 when the server has
// closed, or a negative socket error. Bytes still held are returned first, without receiving.
int32_t Http_ReadBody(HttpRequest* request, int32_t waitMs) noexcept;
// Drops the bytes held in lineBuffer once the caller has taken what it wants.
void Http_ConsumeBody(HttpRequest* request) noexcept;
// Closes sock if one is open.
void Http_Close(HttpRequest* request) noexcept;

// Internal steps, exposed for tests.
// Splits urlText into host, port and path. 0, or HttpNotHttpUrl.
int32_t Http_ParseUrl(HttpRequest* request) noexcept;
// Connects and sends the request. Returns the socket, or -1 (nothing left open).
int32_t Http_SendRequest(int32_t port, const char* host, const char* path,
                         const char* headers) noexcept;
// Receives once (up to waitMs) and parses the complete lines held. The last line's result
// (1 once the header section ends, or a code), 0 when no line was complete or nothing arrived,
// 1 when the server closed, or a negative socket error.
int32_t Http_ReadHeaders(HttpRequest* request, int32_t waitMs) noexcept;
// Parses one line (its '\n' and '\r' already gone) by headerState. 0, 1 at the end of the
// header section, HttpBadStatusLine or HttpLocationTooLong.
int32_t Http_ParseHeaderLine(HttpRequest* request, char* line) noexcept;

}  // namespace quill
