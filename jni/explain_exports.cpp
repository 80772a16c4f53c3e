// The JNI exports of LibraryNatives that explain the library to Java: the site prefix it was built
// with, why a stream last answered DeviceUnavailable, why this thread's last create answered no
// handle, and which default devices the audio library lists. Java threads only; only the default
// devices' query takes the lifecycle lock. Nothing here throws or calls into Java.
#include "com_quarnell_tonequill_quill_LibraryNatives.h"

#include <cstring>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "base/error_codes.h"
#include "jni/handle_lookup.h"
#include "net/url_loader.h"

using namespace quill;

namespace {

// Bit answers of defaultDevices.
constexpr jint kHasDefaultOutput = 1;
constexpr jint kHasDefaultInput = 2;

// Copies the first bytes of text that fit into the array and answers text's whole length, so a
// caller with too short an array learns the size it needs; BufferTooSmall for a null array.
jint copyToJava(JNIEnv* env, jbyteArray to, const char* text) noexcept {
    if (to == nullptr)
        return BufferTooSmall;
    const jsize length = static_cast<jsize>(std::strlen(text));
    const jsize room = env->GetArrayLength(to);
    env->SetByteArrayRegion(to, 0, length < room ? length : room,
                            reinterpret_cast<const jbyte*>(text));
    return length;
}

}  // namespace

extern "C" {

// The prefix's length in bytes; see copyToJava.
JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_quill_LibraryNatives_sitePrefix(JNIEnv* env, jclass, jbyteArray text) {
    return copyToJava(env, text, kSitePrefix);
}

// A FailureReason; ReasonUnknown also for a handle that names no live stream. Lock-free: one
// relaxed load of the record the handle holds for the call.
JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_quill_LibraryNatives_unavailableReason(JNIEnv*, jclass, jint stream) {
    const Held<AudioStream> s = findStream(stream);
    return s ? unavailableReasonOf(*s) : ReasonUnknown;
}

// A FailureReason: why the last create of a device or stream on the calling thread answered 0,
// ReasonUnknown when it answered a handle.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_quill_LibraryNatives_createFailure(JNIEnv*,
                                                                                      jclass) {
    return lastCreateFailure().reason;
}

// The audio library's words for the calling thread's last failed create (AudioLibraryFailed
// only, else empty): their length in bytes; see copyToJava.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_quill_LibraryNatives_createFailureText(
    JNIEnv* env, jclass, jbyteArray text) {
    return copyToJava(env, text, lastCreateFailure().text);
}

// Which default devices the audio library lists for a live device: kHasDefaultOutput and
// kHasDefaultInput; 0 for a dead handle, DeviceUnavailable when the lifecycle lock was not had.
JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_quill_LibraryNatives_defaultDevices(JNIEnv*, jclass, jint device) {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return DeviceUnavailable;
    if (!findDevice(device))
        return 0;
    jint found = 0;
    if (deviceInfo(Pa_GetDefaultOutputDevice()) != nullptr)
        found |= kHasDefaultOutput;
    if (deviceInfo(Pa_GetDefaultInputDevice()) != nullptr)
        found |= kHasDefaultInput;
    return found;
}

}  // extern "C"
