// The JNI exports that serve a stream of either kind: its lifecycle through the stream's
// StreamOps, and the kind-independent queries; deleteStream in audio's order (retireStream). Java
// threads only; nothing here throws or calls into Java. The lifecycle exports other
// than drain run under the lifecycle lock; drain and the queries never wait on it.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "audio/stream_lifetime.h"
#include "jni/handle_lookup.h"
#include "jni/handle_table.h"

using namespace quill;

namespace {

// The lifecycle lock was not had in time: the calls ahead of this one held it while the sound
// system was slow to answer. Recorded on the stream, which a lookup without the lock finds.
jint lockNotHad(jint handle) noexcept {
    const Held<AudioStream> s = findStream(handle);
    return s ? unavailable(*s, SoundSystemSilent) : DeviceUnavailable;
}

// Calls op on the stream a handle names, or answers kDeadStreamCode for a dead handle. No lock.
template <typename Op>
jint withStream(jint handle, Op op) noexcept {
    const Held<AudioStream> s = findStream(handle);
    return s ? op(*s) : kDeadStreamCode;
}

// As withStream, under the lifecycle lock, for start and stop.
template <typename Op>
jint withLockedStream(jint handle, Op op) noexcept {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return lockNotHad(handle);
    return withStream(handle, op);
}

// As withLockedStream, with the stream's gate shut: for open, flush and close, which replace,
// reset or free the FIFO that write, read and the FIFO queries use.
template <typename Op>
jint withFifoChange(jint handle, Op op) noexcept {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return lockNotHad(handle);
    const Held<AudioStream> s = findStream(handle);
    if (!s)
        return kDeadStreamCode;
    const FifoChange change(s->gate);
    return op(*s);
}

// For the queries that read the FIFO or its size: no lock; 0, as for a closed stream, while
// the FIFO is being changed.
template <typename Op>
jint withFifoQuery(jint handle, Op op) noexcept {
    const Held<AudioStream> s = findStream(handle);
    if (!s)
        return kDeadStreamCode;
    const TransferPass pass(s->gate);
    return pass ? op(*s) : 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_deleteStream(JNIEnv*,
                                                                                      jclass,
                                                                                      jint stream) {
    LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
    return retireHandle(lock, stream, kAnyStream, retireStream<LifecycleLock, HandleHolders>);
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_open(JNIEnv*, jclass,
                                                                              jint stream) {
    return withFifoChange(stream, [](AudioStream& s) { return s.ops->open(s, -1); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_openSized(JNIEnv*, jclass,
                                                                                   jint stream,
                                                                                   jint frames) {
    return withFifoChange(stream, [frames](AudioStream& s) { return s.ops->open(s, frames); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_start(JNIEnv*, jclass,
                                                                               jint stream) {
    return withLockedStream(stream, [](AudioStream& s) { return s.ops->start(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_stop(JNIEnv*, jclass,
                                                                              jint stream) {
    return withLockedStream(stream, [](AudioStream& s) { return s.ops->stop(s); });
}

// Waits without the lifecycle lock, so that a stop, close or deleteStream on another thread ends
// the wait: the loop ends once the stream leaves its slot.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_drain(JNIEnv*, jclass,
                                                                               jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->drain(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_flush(JNIEnv*, jclass,
                                                                               jint stream) {
    return withFifoChange(stream, [](AudioStream& s) { return s.ops->flush(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_close(JNIEnv*, jclass,
                                                                               jint stream) {
    return withFifoChange(stream, [](AudioStream& s) { return s.ops->close(s); });
}

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_availableSamples(JNIEnv*, jclass, jint stream) {
    return withFifoQuery(stream, [](AudioStream& s) { return s.ops->available(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getSamplesRemaining(
    JNIEnv*, jclass, jint stream) {
    return withFifoQuery(stream, [](AudioStream& s) { return getSamplesRemaining(s); });
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getBufferSizeInFrames(
    JNIEnv*, jclass, jint stream) {
    return withFifoQuery(stream, [](AudioStream& s) { return getBufferSizeInFrames(s); });
}

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_getFramePosition(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getFramePosition(s); });
}

JNIEXPORT jfloat JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_getSampleRate(JNIEnv*, jclass, jint stream) {
    const Held<AudioStream> s = findStream(stream);
    return s ? getSampleRate(*s) : kDeadHandleFloat;
}

}  // extern "C"
