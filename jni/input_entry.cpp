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
#include "jni/input_transfer.h"
#include "jni/stream_lookup.h"

using namespace quill;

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
