// Starts the JVM once per process (JNI allows one) and attaches each thread that asks.
#include "tests/support/embedded_jvm.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quill::test {
namespace {

JavaVM* startVm() noexcept {
    // -Xrs leaves the process's signals to the test runner and the sanitizers; no attach
    // listener, which would only add a thread and a socket to every test.
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr},
                              {const_cast<char*>("-XX:+DisableAttachMechanism"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = sizeof options / sizeof options[0];
    args.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
        std::fprintf(stderr, "embedded_jvm: cannot start the JVM\n");
        std::abort();
    }
    return vm;
}

// Detaches a thread that jniEnv attached when the thread ends, so that test threads come and go
// without leaving their Java counterparts behind.
struct Attachment {
    JavaVM* vm = nullptr;
    ~Attachment() {
        if (vm != nullptr)
            vm->DetachCurrentThread();
    }
};

}  // namespace

JNIEnv* jniEnv() noexcept {
    static std::once_flag started;
    static JavaVM* vm = nullptr;
    std::call_once(started, [] { vm = startVm(); });
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_10) == JNI_EDETACHED) {
        if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
            std::fprintf(stderr, "embedded_jvm: cannot attach a thread\n");
            std::abort();
        }
        thread_local Attachment attachment;
        attachment.vm = vm;
    }
    return env;
}

}  // namespace quill::test
