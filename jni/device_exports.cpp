// The JNI exports whose handle names a device: createDefaultDevice, deleteDevice and the two
// format queries. Each export lives in the file of what its handle names (device, any stream,
// output stream, input stream) or, without a handle, in library_exports.cpp and fetch_exports.cpp.
// Java threads only, each under the lifecycle lock; nothing here throws or calls into Java.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_device.h"
#include "audio/stream_lifetime.h"
#include "jni/handle_lookup.h"
#include "jni/handle_table.h"

using namespace quill;

extern "C" {

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_createDefaultDevice(JNIEnv*, jclass) {
    // PortAudio's initialisation count and device list are not safe for two threads at once.
    LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
    if (!lock)
        return createFailed(SoundSystemSilent);
    AudioDevice* device = createDefaultDevice();  // notes its own failure
    if (device == nullptr)
        return kDeadHandleNone;
    const jint handle = handles().add(HandleKind::Device, device);
    if (handle == 0) {
        deleteDevice(device);
        return createFailed(OutOfHandles);
    }
    return handle;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_deleteDevice(JNIEnv*,
                                                                                      jclass,
                                                                                      jint device) {
    LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
    return retireHandle(lock, device, kindBit(HandleKind::Device),
                        retireDevice<LifecycleLock, HandleHolders>);
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_isOutputSupported(
    JNIEnv*, jclass, jint device, jfloat rate, jint channels, jint bits) {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return kDeadHandleNone;
    const Held<AudioDevice> d = findDevice(device);
    return d ? isOutputSupported(d.get(), rate, channels, bits) : kDeadHandleNone;
}

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_isInputSupported(
    JNIEnv*, jclass, jint device, jfloat rate, jint channels, jint bits) {
    LifecycleLock lock(lifecycleMutex());
    if (!lock)
        return kDeadHandleNone;
    const Held<AudioDevice> d = findDevice(device);
    return d ? isInputSupported(d.get(), rate, channels, bits) : kDeadHandleNone;
}

}  // extern "C"
