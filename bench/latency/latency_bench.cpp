// How late an idle output stream is heard, and whether the device ever runs dry, at several
// latencies of the output engine. A click is written into a started stream whose FIFO is empty;
// the headless sound server loops the output back, and a recorder on the default input stamps
// the input callback that first holds the click. The device's underflow counter is read around
// each run. Every latency runs with the machine idle and with every core busy (one spinning
// process per core), with the callbacks at real-time priority and without. Rows other than the
// library's own open their engine here, on outputMixCallback and the device, and hand it to the
// stream's open, which then keeps it; the library's row opens it through the stream's open.
//
//   latency_bench [--idle-seconds=N] [--loaded-seconds=N] [--only=NAME]... [--smoke]
//
// --only keeps the rows of one latency (low, low..high, high, library); it may be repeated.
// Google Benchmark's flags, which scripts/bench gives every program, are accepted:
// --benchmark_min_time=... asks for a smoke run, the others are ignored.
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/output_mixer.h"
#include "audio/output_stream.h"
#include "base/error_codes.h"
#include "tests/support/cpu_load.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr int kClickFrames = 64;
constexpr int16_t kClickLevel = 16000;  // about 0.27 after the mixer's scale
constexpr float kArrivalThreshold = 0.1f;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The default input, one channel of floats: stamps the first callback, after arm(), whose block
// holds a sample above the threshold. Counts the callbacks' frames and PortAudio's overflows.
class ClickRecorder {
public:
    ~ClickRecorder() { close(); }

    PaError open(PaTime latency, bool realtime) {
        PaStreamParameters input{};
        input.device = Pa_GetDefaultInputDevice();
        input.channelCount = 1;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = latency;
        PaError err =
            Pa_OpenStream(&stream_, &input, nullptr, kRate, 512, paNoFlag, &capture, this);
        if (err != paNoError) {
            stream_ = nullptr;
            return err;
        }
        if (realtime)
            PaAlsa_EnableRealtimeScheduling(stream_, 1);
        return Pa_StartStream(stream_);
    }
    void close() {
        if (stream_ == nullptr)
            return;
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
    }
    void arm() {
        arrivalNs_.store(0, std::memory_order_relaxed);
        armed_.store(true, std::memory_order_release);
    }
    int64_t arrivalNs() const { return arrivalNs_.load(std::memory_order_acquire); }
    uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

private:
    static int capture(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
        const int64_t now = nowNs();
        auto& self = *static_cast<ClickRecorder*>(user);
        if (flags & paInputOverflow)
            self.overflows_.fetch_add(1, std::memory_order_relaxed);
        self.frames_.fetch_add(frames, std::memory_order_relaxed);
        const auto* x = static_cast<const float*>(input);
        if (x == nullptr || !self.armed_.load(std::memory_order_acquire))
            return paContinue;
        for (unsigned long i = 0; i < frames; ++i) {
            if (std::fabs(x[i]) > kArrivalThreshold) {
                self.armed_.store(false, std::memory_order_relaxed);
                self.arrivalNs_.store(now, std::memory_order_release);
                break;
            }
        }
        return paContinue;
    }

    PaStream* stream_ = nullptr;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> arrivalNs_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> overflows_{0};
};

struct Row {
    std::string latencyName;
    PaTime outputLatency;  // asked for; negative: the library's own engine
    PaTime inputLatency;
    bool loaded;
    bool realtime;
};

struct Result {
    bool ok = false;
    PaTime engineLatency = 0;  // what PortAudio reports for the output engine
    double seconds = 0;
    uint64_t underflows = 0;
    uint64_t overflows = 0;
    bool inputShort = false;  // the recorder delivered under 95 % of the frames it should have
    size_t clicks = 0;
    size_t missed = 0;
    double medianMs = 0, p90Ms = 0, maxMs = 0;
};

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(std::lround(q * static_cast<double>(v.size() - 1)));
    return v[at];
}

Result run(AudioDevice& device, const Row& row, double seconds, std::mt19937& random) {
    Result r;
    std::optional<test::CpuLoad> load;
    if (row.loaded)
        load.emplace();
    OutputStream* out = createOutputStream(device, static_cast<float>(kRate), 1, 16);
    if (out == nullptr)
        return r;
    if (row.outputLatency >= 0) {
        PaStreamParameters output{};
        output.device = Pa_GetDefaultOutputDevice();
        output.channelCount = kOutputEngineChannels;
        output.sampleFormat = paFloat32;
        output.suggestedLatency = row.outputLatency;
        PaStream* engine = nullptr;
        if (Pa_OpenStream(&engine, nullptr, &output, device.sampleRate, kBlockFrames, paNoFlag,
                          outputMixCallback, &device) != paNoError) {
            out->ops->destroy(*out);
            return r;
        }
        if (row.realtime)
            PaAlsa_EnableRealtimeScheduling(engine, 1);
        device.outputEngine = engine;  // the stream's open keeps it, its close closes it
    }
    ClickRecorder recorder;
    if (out->ops->open(*out, 44100) != NoError ||
        recorder.open(row.inputLatency, row.realtime) != paNoError) {
        out->ops->destroy(*out);
        return r;
    }
    r.engineLatency = Pa_GetStreamInfo(device.outputEngine)->outputLatency;
    const uint64_t underflowsBefore = outputUnderflowCount(device);
    const uint64_t framesBefore = recorder.frames();
    const int64_t started = nowNs();
    if (out->ops->start(*out) != NoError) {
        out->ops->destroy(*out);
        return r;
    }

    const std::vector<int16_t> click(kClickFrames, kClickLevel);
    // Clicks at least 150 ms apart, each at a random point of the device's period, so the
    // figures spread evenly over where in a period a write can fall.
    std::uniform_int_distribution<int> gapUs(150000, 150000 + 2 * 11610);
    std::vector<double> latenciesMs;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
        recorder.arm();
        const int64_t written = nowNs();
        out->fifo.writeBytes(click.data(), static_cast<int32_t>(click.size() * sizeof(int16_t)));
        int64_t arrived = 0;
        for (int waited = 0; waited < 1000 && (arrived = recorder.arrivalNs()) == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++r.clicks;
        if (arrived == 0)
            ++r.missed;
        else
            latenciesMs.push_back(static_cast<double>(arrived - written) / 1e6);
    }
    r.underflows = outputUnderflowCount(device) - underflowsBefore;
    r.seconds = static_cast<double>(nowNs() - started) / 1e9;
    r.inputShort = static_cast<double>(recorder.frames() - framesBefore) < 0.95 * r.seconds * kRate;
    r.overflows = recorder.overflows();
    recorder.close();
    out->ops->destroy(*out);  // stops and closes the engine
    if (load && load->running() != load->started())
        return r;  // the load did not last
    if (!latenciesMs.empty()) {
        r.medianMs = quantile(latenciesMs, 0.5);
        r.p90Ms = quantile(latenciesMs, 0.9);
        r.maxMs = quantile(latenciesMs, 1.0);
    }
    r.ok = true;
    return r;
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
    using namespace quill;
    double idleSeconds = 20, loadedSeconds = 60;
    bool smoke = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--idle-seconds=", 15) == 0)
            idleSeconds = std::atof(a + 15);
        else if (std::strncmp(a, "--loaded-seconds=", 17) == 0)
            loadedSeconds = std::atof(a + 17);
        else if (std::strncmp(a, "--only=", 7) == 0)
            only.emplace_back(a + 7);
        else if (std::strcmp(a, "--smoke") == 0 || std::strncmp(a, "--benchmark_min_time", 20) == 0)
            smoke = true;
        else if (std::strncmp(a, "--benchmark_", 12) != 0) {
            std::fprintf(stderr,
                         "usage: latency_bench [--idle-seconds=N] [--loaded-seconds=N] "
                         "[--only=NAME]... [--smoke]\n");
            return 2;
        }
    }
    if (smoke)
        idleSeconds = loadedSeconds = 1;

    AudioDevice* device = createDefaultDevice();
    if (device == nullptr) {
        std::fprintf(stderr, "latency_bench: PortAudio did not start\n");
        return 1;
    }
    const PaDeviceInfo* outInfo = deviceInfo(Pa_GetDefaultOutputDevice());
    const PaDeviceInfo* inInfo = deviceInfo(Pa_GetDefaultInputDevice());
    if (outInfo == nullptr || inInfo == nullptr) {
        std::fprintf(stderr,
                     "latency_bench: no default output and input device: start the "
                     "sound server (scripts/sound-server)\n");
        deleteDevice(device);
        return 1;
    }
    const PaTime lowOut = outInfo->defaultLowOutputLatency,
                 highOut = outInfo->defaultHighOutputLatency;
    const PaTime lowIn = inInfo->defaultLowInputLatency, highIn = inInfo->defaultHighInputLatency;
    struct Latency {
        std::string name;
        PaTime out, in;
    };
    std::vector<Latency> latencies = {
        {"low", lowOut, lowIn},
        {"low..high", (lowOut + highOut) / 2, (lowIn + highIn) / 2},
        {"high", highOut, highIn},
    };
    std::vector<Row> rows;
    // Every candidate, then the library's own engine, whose recorder asks for what the library's
    // input engine asks for; the candidates' recorders ask for the candidate's input latency.
    for (bool realtime : {true, false})
        for (const Latency& l : latencies)
            for (bool loaded : {false, true})
                rows.push_back({l.name, l.out, l.in, loaded, realtime});
    for (bool loaded : {false, true})
        rows.push_back({"library", -1, engineInputLatency(*inInfo), loaded, true});
    if (smoke)
        rows = {rows.front(), rows[rows.size() - 2]};  // low and the library's, idle
    if (!only.empty())
        std::erase_if(rows, [&only](const Row& row) {
            return std::find(only.begin(), only.end(), row.latencyName) == only.end();
        });

    std::printf("output device: low latency %.2f ms, high %.2f ms; library engine asks %.2f ms\n",
                lowOut * 1e3, highOut * 1e3, engineOutputLatency(*outInfo) * 1e3);
    std::printf("%-10s %-7s %-9s %-3s %8s %6s %10s %6s %7s %9s %9s %9s %8s\n", "latency", "asked",
                "engine", "rt", "machine", "s", "underflows", "input", "clicks", "median", "p90",
                "max", "vs low");
    std::mt19937 random(12345);
    std::vector<std::pair<Row, Result>> results;
    int failures = 0;
    for (const Row& row : rows) {
        const Result r = run(*device, row, row.loaded ? loadedSeconds : idleSeconds, random);
        results.emplace_back(row, r);
        const PaTime asked =
            row.outputLatency >= 0 ? row.outputLatency : engineOutputLatency(*outInfo);
        if (!r.ok) {
            ++failures;
            std::printf("%-10s %5.2fms  failed (engine, recorder or load)\n",
                        row.latencyName.c_str(), asked * 1e3);
            continue;
        }
        // The anchor: PortAudio's low latency, same machine state and priority, this run.
        double vsLow = 0;
        for (const auto& [anchorRow, anchor] : results)
            if (anchorRow.latencyName == "low" && anchorRow.loaded == row.loaded &&
                anchorRow.realtime == row.realtime && anchor.ok && anchor.medianMs > 0)
                vsLow = r.medianMs / anchor.medianMs;
        char input[16];
        std::snprintf(input, sizeof input, "%s%llu", r.inputShort ? "short " : "",
                      static_cast<unsigned long long>(r.overflows));
        char ratio[16] = "-";
        if (vsLow > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", vsLow);
        std::printf(
            "%-10s %5.2fms %7.2fms %-3s %8s %6.0f %10llu %6s %3zu/%-3zu %7.1fms %7.1fms "
            "%7.1fms %8s\n",
            row.latencyName.c_str(), asked * 1e3, r.engineLatency * 1e3,
            row.realtime ? "on" : "off", row.loaded ? "loaded" : "idle", r.seconds,
            static_cast<unsigned long long>(r.underflows), input, r.clicks - r.missed, r.clicks,
            r.medianMs, r.p90Ms, r.maxMs, ratio);
        std::fflush(stdout);
    }
    // The goal: the library's idle stream heard within 1.1x of PortAudio's low latency.
    const Result* library = nullptr;
    const Result* low = nullptr;
    for (const auto& [row, r] : results) {
        if (!row.loaded && row.realtime && row.latencyName == "library" && r.ok)
            library = &r;
        if (!row.loaded && row.realtime && row.latencyName == "low" && r.ok)
            low = &r;
    }
    if (library && low && low->medianMs > 0)
        std::printf("library idle / PortAudio low latency idle (medians): %.1f / %.1f ms = %.2f\n",
                    library->medianMs, low->medianMs, library->medianMs / low->medianMs);
    deleteDevice(device);
    return failures == 0 ? 0 : 1;
}
