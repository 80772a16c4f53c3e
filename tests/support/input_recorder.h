// Records the first channel of the default input device as floats through PortAudio, for tests
// that check what the device played (the headless sound server loops its output back). The
// caller initialises PortAudio; the capture callback runs on PortAudio's thread.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace quill::test {

class InputRecorder {
public:
    explicit InputRecorder(size_t frames, double rate = 44100.0) : samples_(frames), rate_(rate) {}
    ~InputRecorder() { stop(); }
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    // Opens the default input (one channel, 512-frame buffers) and starts recording.
    PaError start();
    // Waits in 10 ms steps until every frame is recorded or timeoutMs has passed.
    bool waitUntilFull(int timeoutMs);
    void stop();

    bool full() const { return filled_.load(std::memory_order_acquire) == samples_.size(); }
    size_t filled() const { return filled_.load(std::memory_order_acquire); }
    const float* data() const { return samples_.data(); }
    size_t size() const { return samples_.size(); }

private:
    static int capture(const void* input, void*, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user);

    std::vector<float> samples_;
    double rate_;
    std::atomic<size_t> filled_{0};
    PaStream* stream_ = nullptr;
};

// The amplitude of the frequency hz in x (Goertzel): for a sine of that frequency, its peak.
double toneAmplitude(const float* x, size_t n, double hz, double rate);

}  // namespace quill::test
