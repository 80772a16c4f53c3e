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
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "jni/error_codes.h"
#include "jni/handle_table.h"
#include "jni/java_arrays.h"

using namespace quill;

#define QUILL_EXPORT(name) JNIEXPORT JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_##name

namespace {

constexpr jint kInterfaceVersion = 7;

}  // namespace

extern "C" {

// ---- library ------------------------------------------------------------------------------------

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
