// RAII pins for Java arrays and strings, released with mode 0 (copy back, then free) when the
// guard leaves scope. Java threads only.
#pragma once

#include <jni.h>

namespace quill {

// A VM that cannot provide an array's elements raises OutOfMemoryError. The library answers
// with result codes and never throws, so the caller gets the code and the error is dropped.
inline void clearPendingException(JNIEnv* env) noexcept {
    if (env->ExceptionCheck())
        env->ExceptionClear();
}

template <typename Array, typename Element, Element* (JNIEnv::*Get)(Array, jboolean*),
          void (JNIEnv::*Release)(Array, Element*, jint)>
class PinnedArray {
public:
    PinnedArray(JNIEnv* env, Array array) noexcept
        : env_(env), array_(array), elements_(array ? (env->*Get)(array, nullptr) : nullptr) {
        if (array && !elements_)
            clearPendingException(env);
    }
    ~PinnedArray() {
        if (elements_)
            (env_->*Release)(array_, elements_, 0);
    }
    PinnedArray(const PinnedArray&) = delete;
    PinnedArray& operator=(const PinnedArray&) = delete;

    // Null when the array was null or the VM could not provide its elements.
    Element* get() const noexcept { return elements_; }

private:
    JNIEnv* env_;
    Array array_;
    Element* elements_;
};

using PinnedBytes = PinnedArray<jbyteArray, jbyte, &JNIEnv::GetByteArrayElements,
                                &JNIEnv::ReleaseByteArrayElements>;
using PinnedInts =
    PinnedArray<jintArray, jint, &JNIEnv::GetIntArrayElements, &JNIEnv::ReleaseIntArrayElements>;

// The modified UTF-8 bytes of a Java string for the length of one call.
class PinnedUtf {
public:
    PinnedUtf(JNIEnv* env, jstring string) noexcept
        : env_(env),
          string_(string),
          chars_(string ? env->GetStringUTFChars(string, nullptr) : nullptr) {
        if (string && !chars_)
            clearPendingException(env);
    }
    ~PinnedUtf() {
        if (chars_)
            env_->ReleaseStringUTFChars(string_, chars_);
    }
    PinnedUtf(const PinnedUtf&) = delete;
    PinnedUtf& operator=(const PinnedUtf&) = delete;

    const char* get() const noexcept { return chars_; }

private:
    JNIEnv* env_;
    jstring string_;
    const char* chars_;
};

}  // namespace quill
