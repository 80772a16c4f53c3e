// The JNI environment of the JVM that bench/support/embedded_jvm_main.cpp starts before it runs
// the benchmarks, so that a benchmark's JNI calls are the VM's own. Main thread only.
#pragma once

#include <jni.h>

namespace quill::bench {

JNIEnv* jniEnv() noexcept;

}  // namespace quill::bench
