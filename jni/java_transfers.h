// The Java array transfers behind write and read: the range check, and the copies straight
// between a Java short[] and a stream's FIFO regions, so a call costs what it moves and not the
// array's length. Java threads only: one writer (write) or one reader (read) per stream.
#pragma once

#include <jni.h>

#include <cstdint>

#include "audio/audio_stream.h"
#include "audio/sample_fifo.h"
#include "base/error_codes.h"

namespace quill {

// True when [offset, offset + count) lies inside an array of length elements, computed without
// overflow. Negative offsets and counts are refused.
inline bool rangeFits(jint offset, jint count, jsize length) noexcept {
    return offset >= 0 && count >= 0 &&
           static_cast<int64_t>(offset) + static_cast<int64_t>(count) <=
               static_cast<int64_t>(length);
}

// NoError when data[offset, offset + count) may be transferred; BufferTooSmall for a null array,
// a negative offset or count, or a range past the end (computed in 64 bits, so no sum wraps).
inline int32_t checkTransfer(JNIEnv* env, jshortArray data, jint offset, jint count) noexcept {
    if (data == nullptr)
        return BufferTooSmall;
    return rangeFits(offset, count, env->GetArrayLength(data)) ? NoError : BufferTooSmall;
}

// Copies up to count samples from data[offset...] into the FIFO's free regions with
// GetShortArrayRegion. The range must have passed checkTransfer. Writer thread; returns the
// samples taken (whole samples only). A stream that is not open has a FIFO of capacity 0 and
// takes none.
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

// Copies up to count samples of the FIFO into data[offset...] with SetShortArrayRegion; elements
// outside the delivered range keep their values. The range must have passed checkTransfer.
// Reader thread; returns the samples delivered. A stream that is not open delivers none.
inline int32_t readToJava(JNIEnv* env, InputStream& in, jshortArray data, jint offset,
                          jint count) noexcept {
    if (in.openCount <= 0 || count <= 0)
        return 0;
    SampleFifo& fifo = in.fifo;
    const int32_t wanted = sampleBytesFor(count, fifo.queuedBytes());
    Region first, second;
    const int32_t granted = fifo.readRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    // As in writeFromJava: on a failed copy the samples stay queued and the exception is cleared.
    env->SetShortArrayRegion(data, offset, first.length / 2,
                             static_cast<const jshort*>(first.address));
    if (second.length > 0 && !env->ExceptionCheck())
        env->SetShortArrayRegion(data, offset + first.length / 2, second.length / 2,
                                 static_cast<const jshort*>(second.address));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return 0;
    }
    fifo.advanceRead(granted);
    return granted / 2;
}

}  // namespace quill
