// Feeds arbitrary response bytes, split into arbitrary receives, through the client's header
// parser over a socket pair, and checks the record's bounds after every step. The request record
// is a heap allocation of its exact size, so AddressSanitizer sees any access outside it.
//
// Input: byte 0 picks how the rest is split into sends (0: whole; otherwise pieces of 1 to
// byte 0 bytes, sizes drawn from a generator seeded by it); byte 1 picks the starting state.
#include "net/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace quill;

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

void checkRecord(const HttpRequest& r) {
    check(r.lineFill >= 0 && r.lineFill <= kHttpLineBufferSize - 1);
    check(r.headerState >= HttpExpectStatusLine && r.headerState <= HttpHeadersEnded);
    check(memchr(r.location, '\0', sizeof r.location) != nullptr);
    check(r.longLine >= HttpLongLineNone && r.longLine <= HttpLongLineLocation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t split = data[0];
    const uint8_t start = data[1];
    data += 2;
    size -= 2;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    auto* request = new HttpRequest;
    Http_InitRequest(request);
    request->sock = pair[0];
    // As though a status line had been parsed, every other input.
    request->headerState = start % 2 ? HttpInHeaderLines : HttpExpectStatusLine;
    request->statusCode = start & 2 ? 301 + (start >> 2) % 5 : 200;  // 301..305 and 200

    uint32_t state = split * 2654435761u + 1;
    size_t sent = 0;
    int32_t result = 0;
    while (result == 0) {
        if (sent < size) {
            size_t piece = size - sent;
            if (split != 0) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                piece = std::min<size_t>(piece, 1 + state % split);
            }
            check(send(pair[1], data + sent, piece, MSG_NOSIGNAL) == ssize_t(piece));
            sent += piece;
            if (sent == size)
                shutdown(pair[1], SHUT_WR);
        } else if (size == 0) {
            shutdown(pair[1], SHUT_WR);
        }
        result = Http_ReadHeaders(request, 1000);
        checkRecord(*request);
    }
    if (result == 1) {
        // Whatever is left is body; read it through the same buffer.
        if (sent < size)
            check(send(pair[1], data + sent, size - sent, MSG_NOSIGNAL) == ssize_t(size - sent));
        shutdown(pair[1], SHUT_WR);
        for (int32_t got = 0; got == 0;) {
            got = Http_ReadBody(request, 1000);
            check(request->lineFill >= 0 && request->lineFill <= kHttpLineBufferSize);
            Http_ConsumeBody(request);
        }
    }
    Http_Close(request);
    close(pair[1]);
    delete request;
    return 0;
}
