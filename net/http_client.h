// A minimal HTTP/1.0 client over the socket layer: GET with a fixed header block, the response's
// header section received through a 1024-byte buffer and handed to the parser (net/http_parser.h),
// redirections, and a body the caller reads through the client. All state of one fetch lives in
// the caller's HttpRequest; nothing is allocated. One thread per request record.
#pragma once

#include <cstdint>

#include "base/error_codes.h"
#include "net/http_parser.h"

namespace quill {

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
// The body phase into the caller's memory: up to size (above 0) bytes into to, *received saying
// how many. Bytes held from the header phase come first, without receiving (any beyond size are
// dropped); otherwise one receive of at most min(size, 1024) bytes straight into to, waiting at
// most waitMs. 0, 1 when the server has closed, or a negative socket error.
int32_t Http_ReadBodyInto(HttpRequest* request, void* to, int32_t size, int32_t* received,
                          int32_t waitMs) noexcept;
// Closes sock if one is open.
void Http_Close(HttpRequest* request) noexcept;

// Internal steps, exposed for tests.
// Connects and sends the request. Returns the socket, or -1 (nothing left open).
int32_t Http_SendRequest(int32_t port, const char* host, const char* path,
                         const char* headers) noexcept;
// Receives once (up to waitMs) into the room lineBuffer has left and hands what arrived to
// Http_ParseHeaders. Its result, 0 when nothing arrived in time, 1 when the server closed, or a
// negative socket error.
int32_t Http_ReadHeaders(HttpRequest* request, int32_t waitMs) noexcept;

}  // namespace quill
