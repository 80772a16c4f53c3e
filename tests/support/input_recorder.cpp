/*
 * A PortAudio callback fills a buffer of fixed size while the test thread polls filled_, whose
 * release store and acquire loads make the samples below it visible. toneAmplitude measures one
 * frequency in a run of samples.
 */
#include "tests/support/input_recorder.h"

#include <cmath>
#include <numbers>

namespace quill::test {

int InputRecorder::capture(const void* input, void*, unsigned long frames,
                           const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<InputRecorder*>(user);
    const auto* in = static_cast<const float*>(input);
    size_t at = self->filled_.load(std::memory_order_relaxed);
    // Frames past the end are dropped: with room for 1000, two 512-frame buffers store 512 and
    // then 488, and the second returns paComplete.
    for (unsigned long i = 0; i < frames && at < self->samples_.size(); ++i)
        self->samples_[at++] = in ? in[i] : 0.0f;
    self->filled_.store(at, std::memory_order_release);
    return at < self->samples_.size() ? paContinue : paComplete;
}

PaError InputRecorder::start() {
    PaError err = Pa_OpenDefaultStream(&stream_, 1, 0, paFloat32, rate_, 512, capture, this);
    if (err != paNoError) {
        stream_ = nullptr;
        return err;
    }
    // A failure here leaves stream_ set, so stop() still closes it.
    return Pa_StartStream(stream_);
}

bool InputRecorder::waitUntilFull(int timeoutMs) {
    for (int waited = 0; !full() && waited < timeoutMs; waited += 10)
        Pa_Sleep(10);
    return full();
}

void InputRecorder::stop() {
    if (stream_ == nullptr)
        return;
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
}

double toneAmplitude(const float* x, size_t n, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A sine of peak 0.5 over whole cycles gives a squared magnitude of (0.5 * n / 2)^2, so
    // dividing by n^2 / 4 and taking the root returns 0.5.
    return std::sqrt((s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n / 4.0));
}

}  // namespace quill::test
