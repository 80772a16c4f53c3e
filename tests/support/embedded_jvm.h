// This process's one embedded JVM, for tests and benchmarks that must make the VM's own JNI calls
// (the real write and read transfers). Started on first use; any thread may ask for it.
#pragma once

#include <jni.h>

namespace quill::test {

// The JNI environment of the calling thread, which is attached to the VM if it was not; the VM
// is started by the first call. Aborts the process when no VM can be started.
JNIEnv* jniEnv() noexcept;

}  // namespace quill::test
