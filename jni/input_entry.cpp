// The JNI exports of recording: createInputStream and read. Java threads only.
//
// read: handle 0 or any handle that names no live input stream answers -1 and looks at nothing.
// A null array, a negative offset or count, or a range past the array's end (checked in 64 bits,
// so offset + count never wraps) answers BufferTooSmall and touches nothing. The samples go with
// SetShortArrayRegion straight from the FIFO's queued regions into data[offset...], so a call
// costs what it moves, and elements outside the delivered range keep their values.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/input_stream.h"
#include "jni/error_codes.h"
#include "jni/handle_table.h"
#include "jni/stream_lookup.h"

using namespace quill;

namespace {

// Reader thread. Copies up to count samples of the FIFO into data[offset...]; the range must have
// passed checkTransfer. Returns the samples delivered.
int32_t readToJava(JNIEnv* env, InputStream& in, jshortArray data, jint offset, jint count) noexcept {
    if (in.openCount <= 0 || count <= 0)
        return 0;
    SampleFifo& fifo = in.fifo;
    const int32_t queued = fifo.queuedBytes() & ~1;  // whole samples only
    const int32_t wanted = int64_t{count} * 2 < queued ? count * 2 : queued;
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

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_createInputStream(
    JNIEnv*, jclass, jint device, jfloat rate, jint channels, jint bits) {
    AudioDevice* d = findDevice(device);
    if (d == nullptr)
        return 0;
    return registerStream(HandleKind::InputStream, createInputStream(*d, rate, channels, bits));
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_read(
    JNIEnv* env, jclass, jint stream, jshortArray data, jint offset, jint count) {
    InputStream* in = findInput(stream);
    if (in == nullptr)
        return kMissingStream;
    const int32_t checked = checkTransfer(env, data, offset, count);
    if (checked != NoError)
        return checked;
    return readToJava(env, *in, data, offset, count);
}

}  // extern "C"
