// The JNI exports that serve input streams only: createInputStream and read. Java threads only;
// read has one reader thread per stream and passes the stream's transfer gate; only the create
// takes the lifecycle lock.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/input_stream.h"
#include "audio/stream_lifetime.h"
#include "base/error_codes.h"
#include "jni/handle_lookup.h"
#include "jni/java_transfers.h"

using namespace quill;

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_createInputStream(
    JNIEnv*, jclass, jint device, jfloat rate, jint channels, jint bits) {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return createFailed(SoundSystemSilent);
    const Held<AudioDevice> d = findDevice(device);
    if (!d)
        return createFailed(DeadDevice);
    return registerStream(HandleKind::InputStream, createInputStream(*d, rate, channels, bits));
}

// Samples delivered (0 when none wait, the stream is not open, its FIFO is being changed or
// another read of it runs at this moment), kMissingStream, or BufferTooSmall for a null array
// or a range outside it; nothing is touched then.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_read(
    JNIEnv* env, jclass, jint stream, jshortArray data, jint offset, jint count) {
    const Held<InputStream> in = findInput(stream);
    if (!in)
        return kMissingStream;
    const int32_t checked = checkTransfer(env, data, offset, count);
    if (checked != NoError)
        return checked;
    const SoleTransfer pass(in->gate);
    return pass ? readToJava(env, *in, data, offset, count) : 0;
}

}  // extern "C"
