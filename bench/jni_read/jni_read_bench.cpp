// The cost of read from Java: 512 samples from an input stream's FIFO into a Java short[] of 512
// or of a million elements, the way the library does it (checkTransfer, then SetShortArrayRegion
// from the FIFO's queued regions) and, for comparison only, by pinning the whole array
// (Get/ReleaseShortArrayElements, mode 0). Also the capture callback on one 512-frame block.
// Runs in an embedded JVM on one thread; no engine, the benchmark plays the callback's part.
#include <jni.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/input_stream.h"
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

// An open-looking input stream (FIFO, openCount 1) without an engine, and a Java array.
struct Fixture {
    AudioDevice device{};
    InputStream* stream = nullptr;
    jshortArray array = nullptr;
    std::vector<int16_t> block;

    Fixture(jint length, int32_t channels) : block(512 * static_cast<size_t>(channels)) {
        stream = createInputStream(device, 44100.0f, channels, 16);
        allocateFifo(stream->fifo, 4096, stream->bytesPerFrame);
        stream->openCount = 1;
        array = length > 0 ? env()->NewShortArray(length) : nullptr;
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(i);
    }
    ~Fixture() {
        if (array)
            env()->DeleteLocalRef(array);
        releaseFifo(stream->fifo);
        delete stream;
    }
    void refill() {  // the capture side's part, so that every read finds 512 samples
        stream->fifo.reset();
        stream->fifo.writeBytes(block.data(), kSamples * 2);
    }
};

// What the library's read does after the handle lookup: the range check, then the copy out of
// the FIFO's queued regions under GetPrimitiveArrayCritical.
void BM_Read(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)), 1);
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;  // the array's tail
    for (auto _ : state) {
        f.refill();
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        benchmark::DoNotOptimize(readToJava(env(), *f.stream, f.array, offset, kSamples));
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// The anchor: the same range check, GetPrimitiveArrayCritical, one FIFO read and the release.
void BM_ReadCriticalAnchor(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)), 1);
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;
    for (auto _ : state) {
        f.refill();
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        auto* elements = static_cast<jshort*>(env()->GetPrimitiveArrayCritical(f.array, nullptr));
        benchmark::DoNotOptimize(f.stream->fifo.readBytes(elements + offset, kSamples * 2));
        env()->ReleasePrimitiveArrayCritical(f.array, elements, 0);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// Pinning the whole array: the VM hands over (usually copies) all of it and, with mode 0, copies
// it all back.
void BM_ReadPinWholeArray(benchmark::State& state) {
    Fixture f(static_cast<jint>(state.range(0)), 1);
    const jint offset = static_cast<jint>(state.range(0)) - kSamples;
    for (auto _ : state) {
        f.refill();
        if (checkTransfer(env(), f.array, offset, kSamples) != NoError)
            state.SkipWithError("range refused");
        jshort* elements = env()->GetShortArrayElements(f.array, nullptr);
        benchmark::DoNotOptimize(f.stream->fifo.readBytes(elements + offset, kSamples * 2));
        env()->ReleaseShortArrayElements(f.array, elements, 0);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}

// One 512-frame block of the given channel count into the FIFO, as the input engine calls it.
void BM_CaptureCallback(benchmark::State& state) {
    const auto channels = static_cast<int32_t>(state.range(0));
    Fixture f(0, channels);
    for (auto _ : state) {
        f.stream->fifo.reset();  // the reader's part, so that every block finds room
        benchmark::DoNotOptimize(
            captureCallback(f.block.data(), nullptr, 512, nullptr, 0, f.stream));
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

BENCHMARK(BM_Read)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_ReadCriticalAnchor)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_ReadPinWholeArray)->Arg(kSamples)->Arg(1 << 20);
BENCHMARK(BM_CaptureCallback)->Arg(1)->Arg(2);

}  // namespace
