// loadURL's work with the site prefix as a parameter, for the benchmark that reaches a loopback
// server the built-in prefix does not name. Java threads only; each call is self-contained.
#pragma once

#include <jni.h>

namespace quill {

// What loadURL does, under prefix instead of the built-in site (jni/fetch_exports.cpp).
jint fetchIntoJava(JNIEnv* env, const char* prefix, jstring url, jbyteArray data, jint dataLength,
                   jint timeoutMs, jintArray status) noexcept;

}  // namespace quill
