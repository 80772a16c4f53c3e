// A stand-in for another release of the library: it exports only getVersion, which answers 6, so
// that the loading tests can show what the binding class says when it finds the wrong library.
#include <jni.h>

extern "C" JNIEXPORT jint JNICALL
Java_com_quarnell_tonequill_natdev_QuillNativeLib_getVersion(JNIEnv*, jclass) {
    return 6;
}
