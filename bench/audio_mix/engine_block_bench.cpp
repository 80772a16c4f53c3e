// What one mixer block costs inside the real engine, against the same block in a tight loop.
// 32 resampled stereo streams at 48000 Hz with FIFOs of the default 18432 frames, kept topped up
// by a writer thread, as Java keeps them. The same callback is timed three ways, in one run:
// - hot: back to back on one thread that also tops the FIFOs up just before (as mixer_bench);
// - idle: one block per 11.6 ms, the FIFOs topped up by the same thread before each wait;
// - paced: one block per 11.6 ms, the writer thread topping up meanwhile, no audio library;
// - engine: PortAudio's callback thread on the default device (the headless sound server),
//   through a wrapper that reads the clock around outputMixCallback.
// Counters: median microseconds per block of each, and each over hot. Needs the sound server
// (scripts/sound-server); without a default output device the benchmark reports an error.
#include <benchmark/benchmark.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/output_mixer.h"
#include "tests/support/mix_driver.h"

namespace {

using quill::OutputStream;
using quill::test::MixDriver;
using Clock = std::chrono::steady_clock;

constexpr int32_t kStreams = 32;
constexpr int32_t kFifoFrames = 18432;
constexpr int kBlocks = 300;  // per way, about 3.5 s paced

struct Rig {
    MixDriver driver;
    std::vector<OutputStream*> streams;
    std::vector<int16_t> samples;
    std::vector<float> block = std::vector<float>(2 * 512);

    Rig() : samples(2 * 4096) {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(i * 37);
        for (int k = 0; k < kStreams; ++k) {
            OutputStream& s = driver.addStream(48000.0f, 2, kFifoFrames);
            driver.place(s, k);
            streams.push_back(&s);
        }
    }
    void topUp() {
        for (OutputStream* s : streams)
            driver.write(*s, samples);
    }
    double mixOnce() {
        const auto t0 = Clock::now();
        quill::outputMixCallback(nullptr, block.data(), 512, nullptr, 0, &driver.device());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

// Tops the FIFOs up every 5 ms from its own thread until stopped.
class Writer {
public:
    explicit Writer(Rig& rig)
        : thread_([this, &rig] {
              while (!stop_.load(std::memory_order_acquire)) {
                  rig.topUp();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Writer() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct EngineTimes {
    Rig* rig;
    std::vector<double> times;
    std::atomic<int> count{0};
};

int timedCallback(const void* input, void* output, unsigned long frames,
                  const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags flags,
                  void* user) {
    auto& e = *static_cast<EngineTimes*>(user);
    const auto t0 = Clock::now();
    const int result =
        quill::outputMixCallback(input, output, frames, timeInfo, flags, &e.rig->driver.device());
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    const int i = e.count.load(std::memory_order_relaxed);
    if (i < static_cast<int>(e.times.size())) {
        e.times[i] = dt;  // preallocated: nothing allocates here
        e.count.store(i + 1, std::memory_order_release);
    }
    return result;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_MixBlockInTheEngine(benchmark::State& state) {
    if (Pa_Initialize() != paNoError || Pa_GetDefaultOutputDevice() == paNoDevice) {
        state.SkipWithError("no default output device: start scripts/sound-server");
        Pa_Terminate();
        return;
    }
    double hot = 0, idle = 0, paced = 0, engine = 0;
    for (auto _ : state) {
        Rig rig;
        std::vector<double> times;
        for (int b = 0; b < kBlocks; ++b) {
            rig.topUp();
            times.push_back(rig.mixOnce());
        }
        hot = median(times);

        times.clear();
        {
            auto next = Clock::now();
            for (int b = 0; b < kBlocks; ++b) {
                rig.topUp();
                next += std::chrono::microseconds(11610);
                std::this_thread::sleep_until(next);
                times.push_back(rig.mixOnce());
            }
        }
        idle = median(times);

        times.clear();
        {
            Writer writer(rig);
            auto next = Clock::now();
            for (int b = 0; b < kBlocks; ++b) {
                next += std::chrono::microseconds(11610);
                std::this_thread::sleep_until(next);
                times.push_back(rig.mixOnce());
            }
        }
        paced = median(times);

        EngineTimes e{&rig, std::vector<double>(kBlocks)};
        PaStream* stream = nullptr;
        if (Pa_OpenDefaultStream(&stream, 0, 2, paFloat32, 44100, 512, timedCallback, &e) !=
            paNoError) {
            state.SkipWithError("the default output device did not open");
            break;
        }
        {
            Writer writer(rig);
            Pa_StartStream(stream);
            for (int waited = 0; waited < 10000 && e.count.load() < kBlocks; waited += 10)
                Pa_Sleep(10);
            Pa_StopStream(stream);
        }
        Pa_CloseStream(stream);
        e.times.resize(e.count.load());
        engine = e.times.empty() ? 0 : median(e.times);
        state.SetIterationTime(engine);
    }
    Pa_Terminate();
    state.counters["hot_us"] = hot * 1e6;
    state.counters["idle_us"] = idle * 1e6;
    state.counters["paced_us"] = paced * 1e6;
    state.counters["engine_us"] = engine * 1e6;
    state.counters["idle_vs_hot"] = idle / hot;
    state.counters["paced_vs_hot"] = paced / hot;
    state.counters["engine_vs_hot"] = engine / hot;
}

BENCHMARK(BM_MixBlockInTheEngine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
