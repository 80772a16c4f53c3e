// The JNI export of document fetching, loadURL: checks and pins the Java arrays, prints the
// console trace and calls the URL loader. Java threads only; each call is self-contained.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "base/error_codes.h"
#include "jni/java_pins.h"
#include "net/url_loader.h"

#include <cstdio>
#include <cstring>

using namespace quill;

extern "C" {

// Bytes copied, or a negative code. A null data array answers LoadNoData and a null status
// array LoadNoStatus, before their lengths are taken.
JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL(
    JNIEnv* env, jclass, jstring url, jbyteArray data, jint dataLength, jint timeoutMs,
    jintArray status) {
    printf("Entering Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL\n");
    fflush(stdout);
    if (data == nullptr)
        return LoadNoData;
    const jsize length = env->GetArrayLength(data);
    if (dataLength != length)
        return BufferTooSmall;
    if (status == nullptr)
        return LoadNoStatus;
    if (env->GetArrayLength(status) != 1)
        return BufferTooSmall;

    // Declared in reverse order of release: status first, then the bytes, then the URL text.
    PinnedUtf text(env, url);
    if (text.get() == nullptr)
        return LoadNoUrl;
    printf("loadURL: url = %s\n", text.get());
    fflush(stdout);
    PinnedBytes bytes(env, data);
    if (bytes.get() == nullptr)
        return LoadNoData;
    PinnedInts statusElements(env, status);

    auto* body = reinterpret_cast<uint8_t*>(bytes.get());
    const jint result = Net_LoadUrl(text.get(), body, length, timeoutMs,
                                    reinterpret_cast<int32_t*>(statusElements.get()));

    const size_t shown = strnlen(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
    printf("loadURL: ------------\n%.*s\n------------------\n", static_cast<int>(shown),
           reinterpret_cast<const char*>(body));
    fflush(stdout);
    return result;
}

}  // extern "C"
