// Handle lookups for the exports: a handle back to its live record, and the handing out of
// stream handles. Java threads only.
#pragma once

#include <jni.h>

#include <cstdint>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "base/error_codes.h"
#include "jni/handle_table.h"

namespace quill {

// What a method answers for a handle that names no live record of the kind it serves (0, stale,
// forged, or a handle of another kind). Written here once; every export uses these.
//   write, read                                   kMissingStream (-1), as for handle 0
//   the other int stream methods                  BadStreamPtr
//   createOutputStream, createInputStream         0 (no stream)
//   deleteDevice, deleteStream                    0 (nothing to delete)
//   isOutputSupported, isInputSupported           0 (not supported)
//   getGain, getPan, getSampleRate                0.0f
inline constexpr jint kDeadStreamCode = BadStreamPtr;
inline constexpr jint kDeadHandleNone = 0;
inline constexpr jfloat kDeadHandleFloat = 0.0f;

// The live record a handle names, or null.
inline AudioDevice* findDevice(jint handle) noexcept {
    return static_cast<AudioDevice*>(handles().find(handle, kindBit(HandleKind::Device)));
}
inline AudioStream* findStream(jint handle) noexcept {
    return static_cast<AudioStream*>(handles().find(handle, kAnyStream));
}
inline OutputStream* findOutput(jint handle) noexcept {
    return asOutput(
        static_cast<AudioStream*>(handles().find(handle, kindBit(HandleKind::OutputStream))));
}
inline InputStream* findInput(jint handle) noexcept {
    return asInput(
        static_cast<AudioStream*>(handles().find(handle, kindBit(HandleKind::InputStream))));
}

// Hands out a handle for a stream just created by either kind's create (null allowed), and makes
// the stream hold its device until deleteStream. Returns 0, destroying the stream, when no
// handle is free. Every create of a stream goes through here.
inline jint registerStream(HandleKind kind, AudioStream* stream) noexcept {
    if (stream == nullptr)
        return kDeadHandleNone;
    AudioDevice* device = stream->device;
    retainDevice(*device);
    const jint handle = handles().add(kind, stream);
    if (handle == 0) {
        stream->ops->destroy(*stream);
        releaseDevice(device);
    }
    return handle;
}

}  // namespace quill
