// The Java array transfers behind write and read: the range check, and the copies straight
// between a Java short[] and a stream's FIFO regions. Java threads only: one writer (write) or one
// reader (read) per stream.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstring>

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

// The bytes of count samples, held within int32_t (no FIFO holds more); 0 for count <= 0.
inline int32_t wantedBytes(jint count) noexcept {
    constexpr jint kMost = INT32_MAX / 2;
    return count <= 0 ? 0 : (count < kMost ? count : kMost) * 2;
}

// The copies hold the array with GetPrimitiveArrayCritical for nothing but the memcpy of the
// granted FIFO regions: no JNI call, allocation or wait happens while it is held, and the VM
// hands over the array in place (no copy of its other elements), so a call costs the samples it
// moves, not the array's length. The range must have passed checkTransfer. A VM that cannot
// provide the elements leaves an OutOfMemoryError pending, which is cleared: no method throws.

// Copies up to count samples from data[offset...] into the FIFO's free regions. Writer thread;
// returns the samples taken (whole samples only). A stream that is not open has a FIFO of
// capacity 0 and takes none.
inline int32_t writeFromJava(JNIEnv* env, SampleFifo& fifo, jshortArray data, jint offset,
                             jint count) noexcept {
    Region first, second;
    int32_t granted = fifo.writeRegions(wantedBytes(count), first, second);
    if (granted & 1)  // whole samples only
        granted = fifo.writeRegions(granted - 1, first, second);
    if (granted <= 0)
        return 0;
    auto* elements = static_cast<jshort*>(env->GetPrimitiveArrayCritical(data, nullptr));
    if (elements == nullptr) {
        env->ExceptionClear();
        return 0;
    }
    const jshort* from = elements + offset;
    std::memcpy(first.address, from, static_cast<size_t>(first.length));
    if (second.length > 0)
        std::memcpy(second.address, from + first.length / 2, static_cast<size_t>(second.length));
    env->ReleasePrimitiveArrayCritical(data, elements, JNI_ABORT);  // nothing to copy back
    fifo.advanceWrite(granted);
    return granted / 2;
}

// Copies up to count samples of the FIFO into data[offset...]; elements outside the delivered
// range keep their values. Reader thread; returns the samples delivered. A stream that is not
// open delivers none.
inline int32_t readToJava(JNIEnv* env, InputStream& in, jshortArray data, jint offset,
                          jint count) noexcept {
    if (in.openCount <= 0 || count <= 0)
        return 0;
    SampleFifo& fifo = in.fifo;
    Region first, second;
    int32_t granted = fifo.readRegions(wantedBytes(count), first, second);
    if (granted & 1)  // whole samples only
        granted = fifo.readRegions(granted - 1, first, second);
    if (granted <= 0)
        return 0;
    auto* elements = static_cast<jshort*>(env->GetPrimitiveArrayCritical(data, nullptr));
    if (elements == nullptr) {
        env->ExceptionClear();
        return 0;  // the samples stay queued
    }
    jshort* to = elements + offset;
    std::memcpy(to, first.address, static_cast<size_t>(first.length));
    if (second.length > 0)
        std::memcpy(to + first.length / 2, second.address, static_cast<size_t>(second.length));
    env->ReleasePrimitiveArrayCritical(data, elements, 0);
    fifo.advanceRead(granted);
    return granted / 2;
}

}  // namespace quill
