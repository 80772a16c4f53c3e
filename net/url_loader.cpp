// The URL loader. One call, one request record on the caller's stack; nothing survives it.
#include "net/url_loader.h"

#include "net/http_client.h"
#include "net/tpsk_socket.h"

#include <cstring>

#ifndef QUILL_SITE_PREFIX
#error "QUILL_SITE_PREFIX must be defined by the build"
#endif

namespace quill {

const char kSitePrefix[] = QUILL_SITE_PREFIX;

namespace {

constexpr int32_t kBodyWaitMs = 500;

// A millisecond tick that wraps at 32 bits; differences are compared as signed 32-bit values.
uint32_t tickMs() noexcept {
    return static_cast<uint32_t>(TPSK_NowMs());
}

int32_t elapsedSince(uint32_t start) noexcept {
    return static_cast<int32_t>(tickMs() - start);
}

void storeInBuffer(void* context, int32_t at, const uint8_t* bytes, int32_t count) noexcept {
    std::memcpy(static_cast<uint8_t*>(context) + at, bytes, static_cast<size_t>(count));
}

BodySink bufferSink(uint8_t* buffer) noexcept {
    return {buffer, buffer != nullptr ? storeInBuffer : nullptr, buffer};
}

}  // namespace

int32_t Net_LoadUrl(const char* url, uint8_t* buffer, int32_t capacity, int32_t timeoutMs,
                    int32_t* status) noexcept {
    return loadUrlToSinkUnderPrefix(kSitePrefix, url, bufferSink(buffer), capacity, timeoutMs,
                                    status);
}

int32_t Net_LoadUrlToSink(const char* url, BodySink sink, int32_t capacity, int32_t timeoutMs,
                          int32_t* status) noexcept {
    return loadUrlToSinkUnderPrefix(kSitePrefix, url, sink, capacity, timeoutMs, status);
}

int32_t loadUrlUnderPrefix(const char* prefix, const char* url, uint8_t* buffer, int32_t capacity,
                           int32_t timeoutMs, int32_t* status) noexcept {
    return loadUrlToSinkUnderPrefix(prefix, url, bufferSink(buffer), capacity, timeoutMs, status);
}

int32_t loadUrlToSinkUnderPrefix(const char* prefix, const char* url, BodySink sink,
                                 int32_t capacity, int32_t timeoutMs, int32_t* status) noexcept {
    if (url == nullptr)
        return LoadNoUrl;
    if (sink.store == nullptr)
        return LoadNoData;
    if (status == nullptr)
        return LoadNoStatus;
    if (std::strncmp(url, prefix, std::strlen(prefix)) != 0)
        return LoadUrlNotAllowed;
    const int32_t limit = timeoutMs > 0 ? timeoutMs : 0;

    const bool started = TPSK_Startup() == 0;
    HttpRequest request;
    Http_InitRequest(&request);
    const uint32_t start = tickMs();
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
            if (request.lineFill == 0 && sink.memory != nullptr) {
                // Nothing held from the header phase: one receive of the client's size, straight
                // into the caller's memory rather than through the line buffer.
                int32_t received = 0;
                const int32_t want = room < kHttpLineBufferSize ? room : kHttpLineBufferSize;
                last = TPSK_ReadAvailable(request.sock, sink.memory + copied, want, &received,
                                          kBodyWaitMs);
                if (last < 0)
                    break;
                copied += received;
                room -= received;
                elapsed = elapsedSince(start);
                if (last != 0)
                    break;
                continue;
            }
            last = Http_ReadBody(&request, kBodyWaitMs);
            if (last < 0)
                break;
            if (request.lineFill > 0) {
                const int32_t k = request.lineFill < room ? request.lineFill : room;
                sink.store(sink.context, copied,
                           reinterpret_cast<const uint8_t*>(request.lineBuffer), k);
                copied += k;
                room -= k;
                Http_ConsumeBody(&request);
            }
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
