// The JNI exports of com.quarnell.tonequill.natdev.QuillNativeLib. A thin layer on Java threads:
// it resolves handles, checks and maps Java arrays, and forwards to the audio engine and the URL
// loader. Nothing here throws, calls into Java or keeps state beyond the handle table.
//
// Handles that name no live record of the right kind (0, stale, forged, another kind) answer:
//   write, read                                  -1 (as for handle 0)
//   other int stream methods                     BadStreamPtr
//   creates, deleteDevice, deleteStream          0
//   isOutputSupported, isInputSupported          0
//   getGain, getPan, getSampleRate               0.0f
//
// write: a null array, a negative offset or count, or a range past the array's end (checked in
// 64 bits, so offset + count never wraps) answers BufferTooSmall and touches nothing. The samples
// are copied with GetShortArrayRegion straight into the FIFO's free regions instead of pinning
// the whole array, so a call costs what it moves, not the array's length.
//
// deleteStream releases the stream's hold on its device, and deleteDevice of a device whose
// streams remain closes its engines and leaves those streams inert (open and start answer
// DeviceUnavailable) until they are deleted.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "audio/output_stream.h"
#include "jni/error_codes.h"
#include "jni/handle_table.h"
#include "jni/java_arrays.h"
#include "jni/stream_lookup.h"

using namespace quill;

#define QUILL_EXPORT(name) \
    JNIEXPORT JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_##name

namespace {

constexpr jint kInterfaceVersion = 7;

// Calls one operation of a stream's table, or answers BadStreamPtr for a dead handle.
template <typename Op>
jint withStream(jint handle, Op op) noexcept {
    AudioStream* s = findStream(handle);
    return s ? op(*s) : BadStreamPtr;
}

template <typename Op>
jint withOutput(jint handle, Op op) noexcept {
    OutputStream* s = findOutput(handle);
    return s ? op(*s) : BadStreamPtr;
}

}  // namespace

extern "C" {

// ---- device -------------------------------------------------------------------------------------

jint QUILL_EXPORT(createDefaultDevice)(JNIEnv*, jclass) {
    AudioDevice* device = createDefaultDevice();
    if (device == nullptr)
        return 0;
    const jint handle = handles().add(HandleKind::Device, device);
    if (handle == 0)
        deleteDevice(device);
    return handle;
}

jint QUILL_EXPORT(deleteDevice)(JNIEnv*, jclass, jint device) {
    // Only one of several deletes of a handle gets the record.
    return deleteDevice(
        static_cast<AudioDevice*>(handles().remove(device, kindBit(HandleKind::Device))));
}

jint QUILL_EXPORT(isOutputSupported)(JNIEnv*, jclass, jint device, jfloat rate, jint channels,
                                     jint bits) {
    AudioDevice* d = findDevice(device);
    return d ? isOutputSupported(d, rate, channels, bits) : 0;
}

jint QUILL_EXPORT(isInputSupported)(JNIEnv*, jclass, jint device, jfloat rate, jint channels,
                                    jint bits) {
    AudioDevice* d = findDevice(device);
    return d ? isInputSupported(d, rate, channels, bits) : 0;
}

// ---- streams
// --------------------------------------------------------------------------------------

jint QUILL_EXPORT(createOutputStream)(JNIEnv*, jclass, jint device, jfloat rate, jint channels,
                                      jint bits) {
    AudioDevice* d = findDevice(device);
    if (d == nullptr)
        return 0;
    return registerStream(HandleKind::OutputStream, createOutputStream(*d, rate, channels, bits));
}

jint QUILL_EXPORT(deleteStream)(JNIEnv*, jclass, jint stream) {
    auto* s = static_cast<AudioStream*>(handles().remove(stream, kAnyStream));
    if (s == nullptr)
        return 0;
    AudioDevice* device = s->device;
    s->ops->destroy(*s);
    releaseDevice(device);
    return 0;
}

jint QUILL_EXPORT(open)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->open(s, -1); });
}

jint QUILL_EXPORT(openSized)(JNIEnv*, jclass, jint stream, jint frames) {
    return withStream(stream, [frames](AudioStream& s) { return s.ops->open(s, frames); });
}

jint QUILL_EXPORT(start)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->start(s); });
}

jint QUILL_EXPORT(stop)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->stop(s); });
}

jint QUILL_EXPORT(drain)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->drain(s); });
}

jint QUILL_EXPORT(flush)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->flush(s); });
}

jint QUILL_EXPORT(close)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->close(s); });
}

jint QUILL_EXPORT(availableSamples)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return s.ops->available(s); });
}

jint QUILL_EXPORT(getSamplesRemaining)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getSamplesRemaining(s); });
}

jint QUILL_EXPORT(getBufferSizeInFrames)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getBufferSizeInFrames(s); });
}

jint QUILL_EXPORT(getFramePosition)(JNIEnv*, jclass, jint stream) {
    return withStream(stream, [](AudioStream& s) { return getFramePosition(s); });
}

jint QUILL_EXPORT(write)(JNIEnv* env, jclass, jint stream, jshortArray data, jint offset,
                         jint count) {
    OutputStream* s = findOutput(stream);
    if (s == nullptr)
        return kMissingStream;
    const int32_t checked = checkTransfer(env, data, offset, count);
    if (checked != NoError)
        return checked;
    return writeFromJava(env, s->fifo, data, offset, count);
}

// ---- controls
// -------------------------------------------------------------------------------------

jint QUILL_EXPORT(setGain)(JNIEnv*, jclass, jint stream, jfloat gain) {
    return withOutput(stream, [gain](OutputStream& s) { return setGain(s, gain); });
}

jfloat QUILL_EXPORT(getGain)(JNIEnv*, jclass, jint stream) {
    OutputStream* s = findOutput(stream);
    return s ? getGain(*s) : 0.0f;
}

jint QUILL_EXPORT(setPan)(JNIEnv*, jclass, jint stream, jfloat pan) {
    return withOutput(stream, [pan](OutputStream& s) { return setPan(s, pan); });
}

jfloat QUILL_EXPORT(getPan)(JNIEnv*, jclass, jint stream) {
    OutputStream* s = findOutput(stream);
    return s ? getPan(*s) : 0.0f;
}

jint QUILL_EXPORT(setSampleRate)(JNIEnv*, jclass, jint stream, jfloat rate) {
    return withOutput(stream, [rate](OutputStream& s) { return setSampleRate(s, rate); });
}

jfloat QUILL_EXPORT(getSampleRate)(JNIEnv*, jclass, jint stream) {
    AudioStream* s = findStream(stream);
    return s ? getSampleRate(*s) : 0.0f;
}

// ---- library
// --------------------------------------------------------------------------------------

jint QUILL_EXPORT(getVersion)(JNIEnv*, jclass) {
    return kInterfaceVersion;
}

jint QUILL_EXPORT(errorCodeToText)(JNIEnv* env, jclass, jint code, jbyteArray text, jint length) {
    if (text == nullptr)
        return BufferTooSmall;
    if (env->GetArrayLength(text) != length)
        return BufferTooSmall;
    PinnedBytes bytes(env, text);
    if (bytes.get() == nullptr)
        return BufferTooSmall;
    return copyErrorText(code, reinterpret_cast<char*>(bytes.get()), length);
}

}  // extern "C"
