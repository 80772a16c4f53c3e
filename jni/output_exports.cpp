// The JNI exports that serve output streams only: createOutputStream, write and the gain, pan
// and rate controls. Java threads only; write has one writer thread per stream. Only the create
// takes the lifecycle lock; write passes the stream's transfer gate, the controls set atomics.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "audio/output_stream.h"
#include "audio/stream_lifetime.h"
#include "base/error_codes.h"
#include "jni/handle_lookup.h"
#include "jni/java_transfers.h"

using namespace quill;

namespace {

template <typename Op>
jint withOutput(jint handle, Op op) noexcept {
    const Held<OutputStream> s = findOutput(handle);
    return s ? op(*s) : kDeadStreamCode;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_createOutputStream(
    JNIEnv*, jclass, jint device, jfloat rate, jint channels, jint bits) {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return createFailed(SoundSystemSilent);
    const Held<AudioDevice> d = findDevice(device);
    if (!d)
        return createFailed(DeadDevice);
    return registerStream(HandleKind::OutputStream, createOutputStream(*d, rate, channels, bits));
}

// Samples taken (0 when the FIFO is full, the stream is not open, its FIFO is being changed or
// another write of it runs at this moment), kMissingStream, or BufferTooSmall for a null array
// or a range outside it; nothing is touched then.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_write(
    JNIEnv* env, jclass, jint stream, jshortArray data, jint offset, jint count) {
    const Held<OutputStream> s = findOutput(stream);
    if (!s)
        return kMissingStream;
    const int32_t checked = checkTransfer(env, data, offset, count);
    if (checked != NoError)
        return checked;
    const SoleTransfer pass(s->gate);
    return pass ? writeFromJava(env, s->fifo, data, offset, count) : 0;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_setGain(JNIEnv*, jclass,
                                                                                 jint stream,
                                                                                 jfloat gain) {
    return withOutput(stream, [gain](OutputStream& s) { return setGain(s, gain); });
}

JNIEXPORT jfloat JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getGain(JNIEnv*, jclass,
                                                                                   jint stream) {
    const Held<OutputStream> s = findOutput(stream);
    return s ? getGain(*s) : kDeadHandleFloat;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_setPan(JNIEnv*, jclass,
                                                                                jint stream,
                                                                                jfloat pan) {
    return withOutput(stream, [pan](OutputStream& s) { return setPan(s, pan); });
}

JNIEXPORT jfloat JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getPan(JNIEnv*, jclass,
                                                                                  jint stream) {
    const Held<OutputStream> s = findOutput(stream);
    return s ? getPan(*s) : kDeadHandleFloat;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_setSampleRate(
    JNIEnv*, jclass, jint stream, jfloat rate) {
    return withOutput(stream, [rate](OutputStream& s) { return setSampleRate(s, rate); });
}

}  // extern "C"
