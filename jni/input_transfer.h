// The transfer behind read: samples go straight from an input stream's FIFO into a Java array.
// Reader thread only (one per stream).
#pragma once

#include <jni.h>

#include <cstdint>

#include "audio/audio_stream.h"
#include "audio/sample_fifo.h"

namespace quill {

// Copies up to count samples of the FIFO into data[offset...] with SetShortArrayRegion, from the
// FIFO's queued regions, so a call costs what it moves and not the array's length; elements
// outside the delivered range keep their values. The range must have passed checkTransfer.
// Returns the samples delivered; a stream that is not open delivers none.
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
    // A failed copy cannot happen after checkTransfer; if it did, the samples stay queued and the
    // exception is cleared, since no method throws.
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
