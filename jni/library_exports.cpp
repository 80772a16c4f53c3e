// The JNI exports that name no record: getVersion and errorCodeToText. Any Java thread.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "base/error_codes.h"
#include "jni/java_pins.h"

using namespace quill;

namespace {
constexpr jint kInterfaceVersion = 7;
}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_getVersion(JNIEnv*,
                                                                                    jclass) {
    return kInterfaceVersion;
}

// Bytes copied (at most length - 1), or BufferTooSmall when length is not the array's length or
// the array is null; nothing is copied then.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_errorCodeToText(
    JNIEnv* env, jclass, jint code, jbyteArray text, jint length) {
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
