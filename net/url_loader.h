// The URL loader behind loadURL: fetches a document under the built-in site prefix into a byte
// buffer within a time limit. Runs wholly on the calling thread; calls share nothing.
#pragma once

#include <cstdint>

#include "base/error_codes.h"

namespace quill {

// The only prefix loadURL fetches from, fixed when the library is built: the CMake cache variable
// QUILL_SITE_PREFIX, an http:// URL ending in '/'. Its default, http://127.0.0.1/, lets a build
// fetch from nowhere but this machine until whoever packages it names the real site.
extern const char kSitePrefix[];

// Fetches url when it begins with kSitePrefix (byte for byte, whole prefix). Once the URL is
// under the prefix, writes the final status into *status (0 when no status line came back, as
// for a URL the client refuses before sending anything), copies up to capacity body bytes into
// buffer and returns their number, or a negative code (LoadResult, NetCode, BufferTooSmall). A
// negative timeoutMs counts as 0.
int32_t Net_LoadUrl(const char* url, uint8_t* buffer, int32_t capacity, int32_t timeoutMs,
                    int32_t* status) noexcept;

// Where a load's body goes: store copies count bytes to offset at of the caller's document, with
// at + count never past the capacity the load was given. Runs on the loading thread. A sink whose
// document is plain memory names it too, and then receives go straight into it.
struct BodySink {
    void* context;
    void (*store)(void* context, int32_t at, const uint8_t* bytes, int32_t count) noexcept;
    uint8_t* memory = nullptr;  // the document's storage, when store only copies into it
};

// Net_LoadUrl with the body handed to sink piece by piece, so that the caller's storage is
// touched only where the document lands (a null store answers LoadNoData).
int32_t Net_LoadUrlToSink(const char* url, BodySink sink, int32_t capacity, int32_t timeoutMs,
                          int32_t* status) noexcept;

// Net_LoadUrl and Net_LoadUrlToSink with another prefix. Not reachable from Java's loadURL; lets
// tests and benchmarks reach servers on loopback ports the built-in prefix does not name.
int32_t loadUrlUnderPrefix(const char* prefix, const char* url, uint8_t* buffer, int32_t capacity,
                           int32_t timeoutMs, int32_t* status) noexcept;
int32_t loadUrlToSinkUnderPrefix(const char* prefix, const char* url, BodySink sink,
                                 int32_t capacity, int32_t timeoutMs, int32_t* status) noexcept;

}  // namespace quill
