// The JNI exports whose handle names a device: createDefaultDevice, deleteDevice and the two
// format queries. Each export lives in the file of what its handle names (device, any stream,
// output stream, input stream) or, without a handle, in library_exports.cpp and fetch_exports.cpp.
// Java threads only, each under the lifecycle lock; nothing here throws or calls into Java.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include <chrono>
#include <cstdlib>

#include "audio/audio_device.h"
#include "audio/sound_system_watch.h"
#include "audio/stream_lifetime.h"
#include "jni/handle_lookup.h"
#include "jni/handle_table.h"

using namespace quill;

namespace {

// The process's exit (System.exit, the end of main, an uncaught exception, SIGTERM): the engines
// still open are closed, so that the sound server drops this process's clients at once rather
// than after its client timeout, while every start-up on it waits. The lifecycle lock is taken
// and kept: no lifecycle call runs beside the close or after it. A lock not had in time (a call
// under way on a stalled server) leaves the engines to end with the process, as before.
void closeEnginesAtExit() noexcept {
    const auto until = FairTimedMutex::Clock::now() + std::chrono::milliseconds(kEngineCallBoundMs);
    if (lifecycleMutex().try_lock_until(until))
        closeEnginesForExit(kEngineCallBoundMs);
}

// Under the lifecycle lock, once a device exists: PortAudio, ALSA's plugins and libjack are
// loaded by then, so this runs before their own exit handlers.
void closeEnginesAtExitFromNowOn() noexcept {
    static const bool registered =
        closeEnginesAtExitWanted() && std::atexit(closeEnginesAtExit) == 0;
    (void)registered;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_createDefaultDevice(JNIEnv*, jclass) {
    // The start-up first, with no lock held; then PortAudio's device list and the counters,
    // which are not safe for two threads at once, under the lock.
    const AudioStartUp startUp(kCreateDeviceBoundMs);  // notes its own failure
    if (!startUp)
        return kDeadHandleNone;
    LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
    if (!lock)
        return createFailed(SoundSystemSilent);
    AudioDevice* device = createDefaultDevice();  // notes its own failure
    if (device == nullptr)
        return kDeadHandleNone;
    closeEnginesAtExitFromNowOn();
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
