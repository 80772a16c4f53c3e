// loadURL's work between the Java arrays and the URL loader, with the site prefix as a parameter
// so that benchmarks and tests can reach loopback servers the built-in prefix does not name.
// Java threads only; each call is self-contained.
#pragma once

#include <jni.h>

namespace quill {

// Checks the arrays, prints the console trace and loads url into data[0...]: the body goes
// straight into the Java array piece by piece (SetByteArrayRegion) instead of through a pin of
// the whole array, so a load costs what the document holds, not what the array can. Bytes
// stored, or a negative code (base/error_codes.h).
jint loadUrlIntoJava(JNIEnv* env, const char* prefix, jstring url, jbyteArray data, jint dataLength,
                     jint timeoutMs, jintArray status) noexcept;

}  // namespace quill
