// The JNI exports that serve a stream of either kind: its lifecycle through the stream's
// StreamOps, and the kind-independent queries. deleteStream releases the stream's hold on its
// device. Java threads only; nothing here throws or calls into Java.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "jni/handle_lookup.h"
#include "jni/handle_table.h"

using namespace quill;

namespace {

// Calls one operation of a stream's table, or answers kDeadStreamCode for a dead handle.
template <typename Op>
jint withStream(jint handle, Op op) noexcept {
    AudioStream* s = findStream(handle);
    return s ? op(*s) : kDeadStreamCode;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_deleteStream(JNIEnv*,
                                                                                      jclass,
                                                                                      jint stream) {
    auto* s = static_cast<AudioStream*>(handles().remove(stream, kAnyStream));
    if (s == nullptr)
        return kDeadHandleNone;
    AudioDevice* device = s->device;
    s->ops->destroy(*s);
    releaseDevice(device);
    return 0;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_open(JNIEnv*, jclass,
                                                                              jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->open(s, -1); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_openSized(JNIEnv*, jclass,
                                                                                   jint stream,
                                                                                   jint frames) {
    return withStream(stream, [frames](AudioStream& s) { return s.ops->open(s, frames); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_start(JNIEnv*, jclass,
                                                                               jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->start(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_stop(JNIEnv*, jclass,
                                                                              jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->stop(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_drain(JNIEnv*, jclass,
                                                                               jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->drain(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_flush(JNIEnv*, jclass,
                                                                               jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->flush(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_close(JNIEnv*, jclass,
                                                                               jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->close(s); });
}

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_availableSamples(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->available(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getSamplesRemaining(
    JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getSamplesRemaining(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getBufferSizeInFrames(
    JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getBufferSizeInFrames(s); });
}

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_getFramePosition(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getFramePosition(s); });
}

JNIEXPORT jfloat JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_getSampleRate(JNIEnv*, jclass, jint stream) {
    AudioStream* s = findStream(stream);
    return s ? getSampleRate(*s) : kDeadHandleFloat;
}

}  // extern "C"
