// Handle lookups and Java array transfers shared by the JNI entry files. Java threads only.
#pragma once

#include <jni.h>

#include <cstdint>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "jni/error_codes.h"
#include "jni/handle_table.h"
#include "jni/java_arrays.h"

namespace quill {

// The live record a handle names, or null (0, stale, forged, or a handle of another kind).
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
        return 0;
    AudioDevice* device = stream->device;
    retainDevice(*device);
    const jint handle = handles().add(kind, stream);
    if (handle == 0) {
        stream->ops->destroy(*stream);
        releaseDevice(device);
    }
    return handle;
}

// NoError when data[offset, offset + count) may be transferred; BufferTooSmall for a null array,
// a negative offset or count, or a range past the end (computed in 64 bits, so no sum wraps).
inline int32_t checkTransfer(JNIEnv* env, jshortArray data, jint offset, jint count) noexcept {
    if (data == nullptr)
        return BufferTooSmall;
    return rangeFits(offset, count, env->GetArrayLength(data)) ? NoError : BufferTooSmall;
}

// Copies up to count samples from data[offset...] straight into the FIFO's free regions without
// pinning the array, so a call costs what it moves. The range must have passed checkTransfer.
// Writer thread; returns the samples taken.
inline int32_t writeFromJava(JNIEnv* env, SampleFifo& fifo, jshortArray data, jint offset,
                             jint count) noexcept {
    const int32_t wanted = sampleBytesFor(count, fifo.freeBytes());
    Region first, second;
    const int32_t granted = fifo.writeRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    // A failed copy cannot happen after checkTransfer; if it did, nothing is published and the
    // exception is cleared, since no method throws.
    env->GetShortArrayRegion(data, offset, first.length / 2, static_cast<jshort*>(first.address));
    if (second.length > 0 && !env->ExceptionCheck())
        env->GetShortArrayRegion(data, offset + first.length / 2, second.length / 2,
                                 static_cast<jshort*>(second.address));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    fifo.advanceWrite(granted);
    return granted / 2;
}

}  // namespace quill
