// loadURL from Java into arrays of two sizes: its cost must follow the document (10 KB), not the
// array. The console trace goes to /dev/null while the loads are timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "jni/fetch_exports.h"
#include "tests/support/embedded_jvm.h"
#include "tests/support/nginx_site.h"

namespace {

using namespace quill;

constexpr long kDocumentBytes = 10 * 1024;

test::NginxSite& site() {
    static test::NginxSite served(kDocumentBytes);
    return served;
}

// Standard output to /dev/null for the life of the guard.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(1)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_LoadUrlIntoArray(benchmark::State& state) {
    if (!site().running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    JNIEnv* env = test::jniEnv();
    const jint length = static_cast<jint>(state.range(0));
    jbyteArray data = env->NewByteArray(length);
    jintArray status = env->NewIntArray(1);
    jstring url = env->NewStringUTF(site().url("/big.dat").c_str());
    {
        QuietStdout quiet;
        for (auto _ : state) {
            const jint got =
                fetchIntoJava(env, "http://127.0.0.1:", url, data, length, 5000, status);
            if (got != kDocumentBytes) {
                state.SkipWithError("short load");
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
    env->DeleteLocalRef(url);
    env->DeleteLocalRef(status);
    env->DeleteLocalRef(data);
}

BENCHMARK(BM_LoadUrlIntoArray)
    ->Arg(16 * 1024)
    ->Arg(11 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
