// The JNI export of document fetching, loadURL, under the site prefix fixed at build time.
// Java threads only; each call is self-contained (jni/url_load.cpp does the work).
#include "com_quarnell_tonequill_natdev_QuillNativeLib.h"

#include "jni/url_load.h"
#include "net/url_loader.h"

using namespace quill;

extern "C" {

JNIEXPORT jint JNICALL Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL(
    JNIEnv* env, jclass, jstring url, jbyteArray data, jint dataLength, jint timeoutMs,
    jintArray status) {
    return loadUrlIntoJava(env, kSitePrefix, url, data, dataLength, timeoutMs, status);
}

}  // extern "C"
