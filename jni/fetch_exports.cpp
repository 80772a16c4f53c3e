// The JNI export of document fetching, loadURL, under the site prefix fixed at build time: checks
// the Java arrays, prints the console trace and has the loader put the body straight into the
// Java array piece by piece (SetByteArrayRegion) instead of through a pin of the whole array, so
// a load costs what the document holds, not what the array can. Java threads only; each call is
// self-contained.
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "jni/fetch_exports.h"
#include "jni/java_pins.h"
#include "net/url_loader.h"

namespace quill {
namespace {

struct JavaBytes {
    JNIEnv* env;
    jbyteArray data;
};

// The loader never stores past the array's length, so the copy cannot fail.
void storeInJava(void* context, int32_t at, const uint8_t* bytes, int32_t count) noexcept {
    auto* to = static_cast<JavaBytes*>(context);
    to->env->SetByteArrayRegion(to->data, at, count, reinterpret_cast<const jbyte*>(bytes));
}

// The trace shows the array as text: its bytes up to the first NUL, the document's and then
// whatever the array held beyond it. Read back in pieces, so the cost ends at that NUL.
void printArrayText(JNIEnv* env, jbyteArray data, jsize length) noexcept {
    char piece[4096];
    for (jsize at = 0; at < length;) {
        const jsize n = length - at < jsize{sizeof piece} ? length - at : jsize{sizeof piece};
        env->GetByteArrayRegion(data, at, n, reinterpret_cast<jbyte*>(piece));
        const void* nul = std::memchr(piece, '\0', static_cast<size_t>(n));
        const size_t shown = nul ? static_cast<size_t>(static_cast<const char*>(nul) - piece)
                                 : static_cast<size_t>(n);
        fwrite(piece, 1, shown, stdout);
        if (nul)
            break;
        at += n;
    }
}

}  // namespace

// Bytes stored, or a negative code (base/error_codes.h).
jint fetchIntoJava(JNIEnv* env, const char* prefix, jstring url, jbyteArray data, jint dataLength,
                   jint timeoutMs, jintArray status) noexcept {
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

    // Declared in reverse order of release: the status element first, then the URL text.
    PinnedUtf text(env, url);
    if (text.get() == nullptr)
        return LoadNoUrl;
    printf("loadURL: url = %s\n", text.get());
    fflush(stdout);
    PinnedInts statusElements(env, status);
    if (statusElements.get() == nullptr)
        return LoadNoStatus;

    JavaBytes to{env, data};
    const jint result = Net_LoadUrl(prefix, text.get(), BodySink{nullptr, &to, storeInJava}, length,
                                    timeoutMs, reinterpret_cast<int32_t*>(statusElements.get()));

    printf("loadURL: ------------\n");
    printArrayText(env, data, length);
    printf("\n------------------\n");
    fflush(stdout);
    return result;
}

}  // namespace quill

using namespace quill;

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL(
    JNIEnv* env, jclass, jstring url, jbyteArray data, jint dataLength, jint timeoutMs,
    jintArray status) {
    return fetchIntoJava(env, kSitePrefix, url, data, dataLength, timeoutMs, status);
}

}  // extern "C"
