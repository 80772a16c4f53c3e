// The URL loader. One call, one request record on the caller's stack; nothing survives it.
#include "net/url_loader.h"

#include <cstring>

#include "net/http_client.h"
#include "net/tick.h"
#include "net/tpsk_socket.h"

namespace quill {

// The build names the site (a compile definition of this library).
const char kSitePrefix[] = QUILL_SITE_PREFIX;

namespace {

constexpr int32_t kBodyWaitMs = 500;

// A millisecond tick that wraps at 32 bits; differences are compared as signed 32-bit values.
uint32_t tick32() noexcept {
    return static_cast<uint32_t>(tickMs());
}

int32_t elapsedSince(uint32_t start) noexcept {
    return static_cast<int32_t>(tick32() - start);
}

}  // namespace

int32_t Net_LoadUrl(const char* prefix, const char* url, BodySink sink, int32_t capacity,
                    int32_t timeoutMs, int32_t* status) noexcept {
    if (url == nullptr)
        return LoadNoUrl;
    if (sink.memory == nullptr && sink.store == nullptr)
        return LoadNoData;
    if (status == nullptr)
        return LoadNoStatus;
    if (std::strncmp(url, prefix, std::strlen(prefix)) != 0)
        return LoadUrlNotAllowed;
    const int32_t limit = timeoutMs > 0 ? timeoutMs : 0;

    const bool started = TPSK_Startup() == 0;
    HttpRequest request;
    Http_InitRequest(&request);
    const uint32_t start = tick32();
    const int32_t opened = Http_Open(&request, url, limit);
    *status = request.statusCode;

    int32_t last = 0;
    int32_t copied = 0;
    if (opened != HttpBodyFollows) {
        last = opened;
    } else {
        int32_t room = capacity;
        int32_t elapsed = elapsedSince(start);
        while (room > 0 && elapsed < limit) {
            // Plain memory takes each piece directly; other storage through one piece here.
            uint8_t piece[kHttpLineBufferSize];
            uint8_t* to = sink.memory != nullptr ? sink.memory + copied : piece;
            int32_t received = 0;
            last = Http_ReadBodyInto(&request, to, room, &received, kBodyWaitMs);
            if (last < 0)
                break;
            if (received > 0 && sink.memory == nullptr)
                sink.store(sink.context, copied, piece, received);
            copied += received;
            room -= received;
            elapsed = elapsedSince(start);
            if (last != 0)
                break;
        }
        // Past the limit, or at it with the body unfinished (the connection still open and room
        // left): a load cut short is not reported as a whole document.
        if (last >= 0 && (elapsed > limit || (last == 0 && room > 0 && elapsed >= limit)))
            last = LoadTimeLimit;
    }
    Http_Close(&request);
    if (started)
        TPSK_Cleanup();
    return last < 0 ? last : copied;
}

}  // namespace quill
