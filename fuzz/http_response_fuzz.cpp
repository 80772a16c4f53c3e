// Feeds arbitrary response bytes, cut into arbitrary pieces, to the header parser and checks the
// record's bounds after every step, then what the fetch would do next. The request record is a
// heap allocation of its exact size, so AddressSanitizer sees any access outside it.
//
// Input: byte 0 picks how the rest is cut (0: whole; otherwise pieces of 1 to byte 0 bytes, sizes
// drawn from a generator seeded by it, so 1 is byte by byte); byte 1 picks the starting state.
#include "net/http_parser.h"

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

bool inside(const char* p, const char* text) {
    return p >= text && p < text + kHttpUrlSize;
}

void checkRecord(const HttpRequest& r) {
    check(r.lineFill >= 0 && r.lineFill <= kHttpLineBufferSize - 1);
    check(r.lineBuffer[r.lineFill] == '\0');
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
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    size -= 2;

    auto* request = new HttpRequest;
    Http_InitRequest(request);
    Http_BeginResponse(request);
    // As though a status line had been parsed, every other input.
    request->headerState = start % 2 ? HttpInHeaderLines : HttpExpectStatusLine;
    request->statusCode = start & 2 ? 301 + (start >> 2) % 5 : 200;  // 301..305 and 200

    uint32_t state = split * 2654435761u + 1;
    size_t fed = 0;
    int32_t result = 0;
    while (result == 0 && fed < size) {
        size_t piece = size - fed;
        if (split != 0) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            piece = std::min<size_t>(piece, 1 + state % split);
        }
        // As receives take it: never more than the room left, the rest of the piece next time.
        for (const size_t end = fed + piece; result == 0 && fed < end;) {
            int32_t taken = 0;
            result =
                Http_ParseHeaders(request, bytes + fed, static_cast<int32_t>(end - fed), &taken);
            check(taken > 0 && static_cast<size_t>(taken) <= end - fed);
            fed += static_cast<size_t>(taken);
            checkRecord(*request);
        }
    }
    check(result == 0 || result == 1 || result == HttpBadStatusLine ||
          result == HttpLocationTooLong);
    if (result == 1)
        check(request->headerState == HttpHeadersEnded);
    if (result >= 0) {
        // The header phase is over (or the peer would close here): what comes next.
        const int32_t next = Http_AfterHeaders(request, start >> 5);
        check(next == HttpRedirectFollows || next == HttpBodyFollows || next == HttpErrorStatus ||
              next == HttpUrlBadCharacter || next == HttpNotHttpUrl);
        if (next == HttpRedirectFollows) {
            check(memchr(request->urlText, '\0', sizeof request->urlText) != nullptr);
            check(inside(request->host, request->urlText));
            check(request->path == nullptr || inside(request->path, request->urlText));
        }
    }
    delete request;
    return 0;
}
