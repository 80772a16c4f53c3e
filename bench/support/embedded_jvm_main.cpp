// main() for benchmarks of JNI calls: starts a JVM in this process, runs the registered
// benchmarks on the main thread, then destroys the VM.
#include "bench/support/embedded_jvm.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace quill::bench {
namespace {
JNIEnv* gEnv = nullptr;
}  // namespace

JNIEnv* jniEnv() noexcept {
    return gEnv;
}

}  // namespace quill::bench

int main(int argc, char** argv) {
    JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr}};  // leave signals to us
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = 1;
    args.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&quill::bench::gEnv), &args) != JNI_OK) {
        std::fprintf(stderr, "%s: cannot start the JVM\n", argv[0]);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vm->DestroyJavaVM();
    return 0;
}
