// One 512-frame mixer block of 32 started streams, as a fraction of the block's real-time budget
// (512 / 44100 s = 11.61 ms). Only the callback is timed; refilling the FIFOs is not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "audio/controls.h"
#include "audio/output_mixer.h"
#include "bench/audio_mix/mix_anchors.h"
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

// The resampled 32-stream block against its anchors in one run: the mixer (outputMixCallback),
// the frozen frame-by-frame resampler (frame_reference.h), and the same mix built on
// libsamplerate's linear converter and on speexdsp's resampler at quality 0. Each has its own 32
// streams, topped up with the same samples before every block (untimed); every iteration times one
// block of each, in a rotating order. The counters are medians over the iterations: microseconds
// per block, and ours over each anchor (below 1: ours is faster). Arguments: channels, stream rate.
void BM_ResampledMixAgainstAnchors(benchmark::State& state) {
    using quill::bench::LibraryMix;
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const float rate = static_cast<float>(state.range(1));
    std::vector<int16_t> samples(1024 * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 37);
    constexpr int kVariants = 4;  // ours, frame by frame, libsamplerate, speexdsp
    std::array<MixDriver, kVariants> drivers;
    std::array<std::vector<OutputStream*>, kVariants> streams;
    for (int v = 0; v < kVariants; ++v)
        for (int k = 0; k < 32; ++k) {
            OutputStream& s = drivers[v].addStream(rate, channels, 8192);
            drivers[v].place(s, k);
            streams[v].push_back(&s);
        }
    LibraryMix samplerate(LibraryMix::Library::SamplerateLinear, streams[2]);
    LibraryMix speex(LibraryMix::Library::SpeexQuality0, streams[3]);
    std::vector<float> block(2 * 512);
    auto run = [&](int v) {
        switch (v) {
            case 0:
                quill::outputMixCallback(nullptr, block.data(), 512, nullptr, 0,
                                         &drivers[0].device());
                break;
            case 1: quill::bench::mixFrameByFrame(streams[1], block.data(), 512); break;
            case 2: samplerate.mix(block.data(), 512); break;
            default: speex.mix(block.data(), 512); break;
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    };
    std::array<std::vector<double>, kVariants> times;
    for (auto& t : times)
        t.reserve(1 << 16);
    int64_t blocks = 0;
    for (auto _ : state) {
        for (int v = 0; v < kVariants; ++v)
            for (OutputStream* s : streams[v])
                drivers[v].write(*s, samples);
        double ours = 0;
        for (int j = 0; j < kVariants; ++j) {
            const int v = static_cast<int>((blocks + j) % kVariants);
            const auto t0 = std::chrono::steady_clock::now();
            run(v);
            const auto t1 = std::chrono::steady_clock::now();
            const double dt = std::chrono::duration<double>(t1 - t0).count();
            times[v].push_back(dt);
            if (v == 0)
                ours = dt;
        }
        state.SetIterationTime(ours);
        ++blocks;
    }
    std::array<double, kVariants> median{};
    for (int v = 0; v < kVariants; ++v) {
        auto& t = times[v];
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        median[v] = t[t.size() / 2];
    }
    state.counters["ours_us"] = median[0] * 1e6;
    state.counters["budget"] = median[0] / kBlockSeconds;
    state.counters["frame_by_frame_us"] = median[1] * 1e6;
    state.counters["samplerate_us"] = median[2] * 1e6;
    state.counters["speex_us"] = median[3] * 1e6;
    state.counters["vs_frame_by_frame"] = median[0] / median[1];
    state.counters["vs_samplerate"] = median[0] / median[2];
    state.counters["vs_speex"] = median[0] / median[3];
}

BENCHMARK(BM_ResampledMixAgainstAnchors)
    ->ArgNames({"channels", "rate"})
    ->Args({2, 48000})
    ->Args({1, 48000})
    ->Args({2, 22050})
    ->Args({2, 96000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// For the record, apart from the anchors so as not to change what they see: the library's own
// frame-by-frame routine (audio/mix_by_frame.h), which the mixer keeps for the ratios its bulk
// routine does not take, on 32 streams topped up before every block (untimed). Arguments:
// channels, stream rate.
void BM_LibraryFrameByFrame(benchmark::State& state) {
    const int32_t channels = static_cast<int32_t>(state.range(0));
    const float rate = static_cast<float>(state.range(1));
    std::vector<int16_t> samples(1024 * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 37);
    MixDriver d;
    std::vector<OutputStream*> streams;
    for (int k = 0; k < 32; ++k)
        streams.push_back(&d.addStream(rate, channels, 8192));
    std::vector<float> block(2 * 512);
    for (auto _ : state) {
        for (OutputStream* s : streams)
            d.write(*s, samples);
        const auto t0 = std::chrono::steady_clock::now();
        quill::bench::mixLibraryFrameByFrame(streams, block.data(), 512);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

BENCHMARK(BM_LibraryFrameByFrame)
    ->ArgNames({"channels", "rate"})
    ->Args({2, 48000})
    ->Args({2, 96000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
