// main() for the benchmarks of JNI calls: starts the embedded JVM on the main thread, then runs
// the registered benchmarks there.
#include <benchmark/benchmark.h>

#include "tests/support/embedded_jvm.h"

int main(int argc, char** argv) {
    quill::test::jniEnv();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
