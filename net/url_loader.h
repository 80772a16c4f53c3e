// The URL loader behind loadURL: fetches a document under a site prefix into the caller's
// storage within a time limit. Runs wholly on the calling thread; calls share nothing.
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace quill {

// The only prefix loadURL fetches from, fixed when the library is built: the CMake cache variable
// QUILL_SITE_PREFIX, an http:// URL ending in '/'. Its default, http://127.0.0.1/, lets a build
// fetch from nowhere but this machine until whoever packages it names the real site.
extern const char kSitePrefix[];

// Where a load's body goes. Plain memory is received into directly; other storage gets each
// piece through store, which copies count bytes to offset at, with at + count never past the
// capacity the load was given. Runs on the loading thread.
struct BodySink {
    uint8_t* memory;  // the document's storage when it is plain memory; otherwise null
    void* context;
    void (*store)(void* context, int32_t at, const uint8_t* bytes, int32_t count) noexcept;
};

// A sink for plain memory; a null buffer makes a sink that Net_LoadUrl refuses with LoadNoData.
inline BodySink memorySink(uint8_t* buffer) noexcept {
    return BodySink{buffer, nullptr, nullptr};
}

// Fetches url when it begins with prefix (byte for byte, over the whole prefix; loadURL passes
// kSitePrefix, tests and benchmarks a loopback one). Once the URL is under the prefix, writes the
// final status into *status (0 when no status line came back, as for a URL the client refuses
// before sending anything), hands up to capacity body bytes to sink and returns their number,
// or a negative code (LoadResult, NetCode, BufferTooSmall). A negative timeoutMs counts as 0.
int32_t Net_LoadUrl(const char* prefix, const char* url, BodySink sink, int32_t capacity,
                    int32_t timeoutMs, int32_t* status) noexcept;

}  // namespace quill
