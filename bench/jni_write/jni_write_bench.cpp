// The cost of write from Java: 512 samples from a Java short[] of 512 or of a million elements,
// moved into an output stream's FIFO the way the library does it (checkTransfer, then
// GetShortArrayRegion into the FIFO's free regions) and, for comparison only, by pinning the
// whole array (Get/ReleaseShortArrayElements, mode 0). Runs in an embedded JVM on one thread.
#include <jni.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/output_stream.h"
#include "jni/java_transfers.h"
#include "tests/support/embedded_jvm.h"

namespace {

using namespace quill;

// The main thread's environment, looked up once so that the timed loops do not.
JNIEnv* env() {
    static JNIEnv* const e = test::jniEnv();
    return e;
}

constexpr jint kSamples = 512;  // one block of mono samples

// A mono 16-bit output stream with an open FIFO, no engine: the writer side is all that runs.
struct Fixture {
    AudioDevice device{};
    OutputStream* stream = nullptr;
    jshortArray array = nullptr;

    explicit Fixture(jint length) {
        device.sampleRate = kDeviceSampleRate;
        stream = createOutputStream(device, 44100.0f, 1, 16);
        allocateFifo(stream->fifo, 4096, stream->bytesPerFrame);
        array = env()->NewShortArray(length);
        std::vector<jshort> ramp(static_cast<size_t>(length));
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<jshort>(i);
        env()->SetShortArrayRegion(array, 0, length, ramp.data());
    }
    ~Fixture() {
        env()->DeleteLocalRef(array);
        releaseFifo(stream->fifo);
        stream->ops->destroy(*stream);
    }
};

// What the library's write does after the handle lookup: the range check, then the copy into the
// FIFO's free regions under GetPrimitiveArrayCritical.
void BM_Write(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)));
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;  // the array's tail
    for (auto _ : state) {
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        benchmark::DoNotOptimize(writeFromJava(env(), f.stream->fifo, f.array, offset, kSamples));
        f.stream->fifo.reset();  // the mixer's part, so that every write finds room
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// The anchor: the plainest correct transfer of the same samples, the same range check, then
// GetPrimitiveArrayCritical, one FIFO write and the release.
void BM_CriticalAnchor(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)));
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;
    for (auto _ : state) {
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        auto* elements = static_cast<jshort*>(env()->GetPrimitiveArrayCritical(f.array, nullptr));
        benchmark::DoNotOptimize(f.stream->fifo.writeBytes(elements + offset, kSamples * 2));
        env()->ReleasePrimitiveArrayCritical(f.array, elements, JNI_ABORT);
        f.stream->fifo.reset();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// The region copy that write used before, for the record: GetShortArrayRegion into each FIFO
// region, with an exception check after each.
void BM_RegionCopy(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)));
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;
    for (auto _ : state) {
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        Region first, second;
        const int32_t granted = f.stream->fifo.writeRegions(kSamples * 2, first, second);
        env()->GetShortArrayRegion(f.array, offset, first.length / 2,
                                   static_cast<jshort*>(first.address));
        if (env()->ExceptionCheck())
            state.SkipWithError("copy failed");
        f.stream->fifo.advanceWrite(granted);
        f.stream->fifo.reset();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// Pinning the whole array: the VM hands over (usually copies) all of it and, with mode 0, copies
// it all back.
void BM_PinWholeArray(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)));
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;
    for (auto _ : state) {
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        jshort* elements = env()->GetShortArrayElements(f.array, nullptr);
        benchmark::DoNotOptimize(f.stream->fifo.writeBytes(elements + offset, kSamples * 2));
        env()->ReleaseShortArrayElements(f.array, elements, 0);
        f.stream->fifo.reset();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

BENCHMARK(BM_Write)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_CriticalAnchor)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_RegionCopy)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_PinWholeArray)->Arg(kSamples)->Arg(1 << 20);

}  // namespace
