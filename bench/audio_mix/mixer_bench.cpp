// One 512-frame mixer block of 32 started streams, as a fraction of the block's real-time budget
// (512 / 44100 s = 11.61 ms). Only the callback is timed; refilling the FIFOs is not.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "audio/controls.h"
#include "tests/support/mix_driver.h"

namespace {

using quill::OutputStream;
using quill::test::MixDriver;

constexpr double kBlockSeconds = 512.0 / 44100.0;

// Arguments: channels, stream rate (44100 = direct), gliding (0/1).
void BM_MixBlock32Streams(benchmark::State& state) {
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const float rate = static_cast<float>(state.range(1));
    const bool glide = state.range(2) != 0;
    MixDriver d;
    std::vector<OutputStream*> streams;
    std::vector<int16_t> samples(1024 * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 37);
    for (int k = 0; k < 32; ++k) {
        OutputStream& s = d.addStream(rate, channels, 8192);
        d.place(s, k);
        streams.push_back(&s);
    }
    double seconds = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        for (OutputStream* s : streams) {
            d.write(*s, samples);  // tops up what the last block took
            if (glide)
                quill::setPan(*s, blocks % 2 ? 0.5f : -0.5f);
        }
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(d.mix(512));
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(dt);
        seconds += dt;
        ++blocks;
    }
    state.counters["budget"] = seconds / (blocks * kBlockSeconds);
    state.SetItemsProcessed(blocks * 32 * 512);  // stream frames mixed
}

BENCHMARK(BM_MixBlock32Streams)
    ->ArgNames({"channels", "rate", "glide"})
    ->Args({1, 44100, 0})
    ->Args({2, 44100, 0})
    ->Args({1, 48000, 0})
    ->Args({2, 48000, 0})
    ->Args({1, 22050, 0})
    ->Args({2, 22050, 0})
    ->Args({1, 44100, 1})
    ->Args({2, 48000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
