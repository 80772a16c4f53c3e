/*
 * Each transfer copies the C++ buffer into a fresh Java array, runs the range check and, if that
 * passes, the real FIFO transfer.
 */
#include "tests/support/java_transfer.h"

#include "jni/java_transfers.h"
#include "tests/support/embedded_jvm.h"

namespace quill::test {

int32_t writeThroughJava(OutputStream& stream, const int16_t* samples, int32_t count) {
    JNIEnv* env = jniEnv();
    // A negative count still needs a valid array, so the length becomes 0 while checkTransfer
    // receives the count unchanged.
    const jsize length = count > 0 ? count : 0;
    jshortArray data = env->NewShortArray(length);
    env->SetShortArrayRegion(data, 0, length, reinterpret_cast<const jshort*>(samples));
    int32_t result = checkTransfer(env, data, 0, count);
    if (result == NoError)
        result = writeFromJava(env, stream.fifo, data, 0, count);
    env->DeleteLocalRef(data);
    return result;
}

int32_t readThroughJava(InputStream& stream, int16_t* destination, int32_t count) {
    JNIEnv* env = jniEnv();
    const jsize length = count > 0 ? count : 0;
    jshortArray data = env->NewShortArray(length);
    // Loads the old contents first: the whole array is copied back below, even after an error, and
    // elements the read left alone must keep their values.
    env->SetShortArrayRegion(data, 0, length, reinterpret_cast<const jshort*>(destination));
    int32_t result = checkTransfer(env, data, 0, count);
    if (result == NoError)
        result = readToJava(env, stream, data, 0, count);
    env->GetShortArrayRegion(data, 0, length, reinterpret_cast<jshort*>(destination));
    env->DeleteLocalRef(data);
    return result;
}

}  // namespace quill::test
