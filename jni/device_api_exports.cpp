// The JNI exports of the API package's DeviceNatives: the device listing, a device on a chosen
// pair, the lock-free lost state, and the dropout and level counts. Java threads only. The
// listing and the create take the lifecycle lock as createDefaultDevice does; the state and the
// counts take no lock. Nothing here throws or calls into Java.
#include "com_quarnell_tonequill_quill_DeviceNatives.h"

#include <cstdint>
#include <new>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/device_catalog.h"
#include "audio/pa_guard.h"
#include "base/error_codes.h"
#include "jni/handle_lookup.h"
#include "jni/handle_table.h"

using namespace quill;

namespace {

constexpr jint kDeviceOk = 0;
constexpr jint kDeviceLost = 1;

// An identifier from Java into id (NUL-terminated); false when it is longer than any identifier.
bool idFromJava(JNIEnv* env, jbyteArray from, char (&id)[kDeviceIdBytes],
                int32_t& length) noexcept {
    length = env->GetArrayLength(from);
    if (length >= kDeviceIdBytes)
        return false;
    env->GetByteArrayRegion(from, 0, length, reinterpret_cast<jbyte*>(id));
    id[length] = '\0';
    return true;
}

// Under the lifecycle lock: the catalog, with PortAudio initialised for the read when no device
// holds it.
int32_t listInto(JNIEnv* env, jbyteArray into) noexcept {
    if (initializeAudio() != paNoError)
        return DeviceUnavailable;
    auto* catalog = new (std::nothrow) DeviceCatalog();
    int32_t result = catalog != nullptr ? readCatalog(*catalog) : InsufficientMemory;
    if (result == NoError) {
        const int32_t needed = encodeCatalog(*catalog, nullptr, 0);
        const int32_t room = into != nullptr ? env->GetArrayLength(into) : 0;
        result = needed;
        if (needed > 0 && needed <= room) {
            auto* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(needed)];
            if (bytes == nullptr) {
                result = InsufficientMemory;
            } else {
                (void)encodeCatalog(*catalog, bytes, needed);
                env->SetByteArrayRegion(into, 0, needed, reinterpret_cast<const jbyte*>(bytes));
                delete[] bytes;
            }
        }
    }
    delete catalog;
    terminateAudio();
    return result;
}

}  // namespace

extern "C" {

// The bytes the catalog needs (encodeCatalog), written into `into` when they fit; a negative code
// when the sound system cannot be asked.
JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_quill_DeviceNatives_listDevices(JNIEnv* env, jclass, jbyteArray into) {
    // As createDefaultDevice: the start-up first, with no lock held.
    const AudioStartUp startUp(kCreateDeviceBoundMs);
    if (!startUp)
        return DeviceUnavailable;
    LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
    if (!lock)
        return DeviceUnavailable;
    return listInto(env, into);
}

// A device handle; 0, with why noted, when none could be made; or a negative code for an
// identifier of no device. A null identifier takes that direction's default device.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_quill_DeviceNatives_createDevice(
    JNIEnv* env, jclass, jbyteArray outputId, jbyteArray inputId) {
    char output[kDeviceIdBytes], input[kDeviceIdBytes];
    DeviceChoice choice{};
    if (outputId != nullptr) {
        if (!idFromJava(env, outputId, output, choice.outputLength))
            return InvalidDeviceId;
        choice.outputId = output;
    }
    if (inputId != nullptr) {
        if (!idFromJava(env, inputId, input, choice.inputLength))
            return InvalidDeviceId;
        choice.inputId = input;
    }
    const AudioStartUp startUp(kCreateDeviceBoundMs);  // notes its own failure
    if (!startUp)
        return kDeadHandleNone;
    LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
    if (!lock)
        return createFailed(SoundSystemSilent);
    int32_t code = NoError;
    AudioDevice* device = createChosenDevice(choice, code);
    // As createDefaultDevice: no handle, with why noted; a device that is not there is a code.
    if (device == nullptr)
        return code == DeviceUnavailable ? kDeadHandleNone : code;
    const jint handle = handles().add(HandleKind::Device, device);
    if (handle == 0) {
        deleteDevice(device);
        return createFailed(OutOfHandles);
    }
    return handle;
}

// 0 while the device (or the stream's device) can play, 1 once lost, BadStreamPtr for a handle
// that names no live device or stream. Lock-free: it may be polled while a lifecycle call waits.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_quill_DeviceNatives_state(JNIEnv*, jclass,
                                                                             jint handle) {
    const HandleTable::Ref ref = handles().find(handle, kindBit(HandleKind::Device) | kAnyStream);
    if (!ref)
        return BadStreamPtr;
    const AudioDevice* device = HandleTable::kindOf(handle) == HandleKind::Device
                                    ? static_cast<const AudioDevice*>(ref.record())
                                    : static_cast<const AudioStream*>(ref.record())->device;
    return deviceLost(*device) ? kDeviceLost : kDeviceOk;
}

// Counts since the device was created, or BadStreamPtr for a handle that names no live device.
JNIEXPORT jlong JNICALL
Java_com_quarnell_tonequill_quill_DeviceNatives_outputUnderflows(JNIEnv*, jclass, jint device) {
    const Held<AudioDevice> d = findDevice(device);
    return d ? static_cast<jlong>(outputUnderflowCount(*d)) : jlong{BadStreamPtr};
}

JNIEXPORT jlong JNICALL
Java_com_quarnell_tonequill_quill_DeviceNatives_inputOverflows(JNIEnv*, jclass, jint device) {
    const Held<AudioDevice> d = findDevice(device);
    return d ? static_cast<jlong>(deviceInputOverflowCount(*d)) : jlong{BadStreamPtr};
}

// Stream frames the mixer has taken, or BadStreamPtr for a handle that names no output stream.
JNIEXPORT jlong JNICALL Java_com_quarnell_tonequill_quill_DeviceNatives_framesPlayed(JNIEnv*,
                                                                                     jclass,
                                                                                     jint stream) {
    const Held<OutputStream> s = findOutput(stream);
    return s ? static_cast<jlong>(framesPlayedOf(*s)) : jlong{BadStreamPtr};
}

// The peak of the last mixed block, 0 to 1 of full scale; -1 for a handle that names no output
// stream.
JNIEXPORT jfloat JNICALL Java_com_quarnell_tonequill_quill_DeviceNatives_peakLevel(JNIEnv*, jclass,
                                                                                   jint stream) {
    const Held<OutputStream> s = findOutput(stream);
    return s ? lastPeakOf(*s) : -1.0f;
}

}  // extern "C"
