// Level, pan and rate controls of output streams. Java threads only; the mixer reads the fields
// they store. Decibels are converted here, never on the audio thread.
#include "audio/controls.h"

#include <cmath>

#include "audio/audio_device.h"
#include "base/error_codes.h"

namespace quill {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

void computeGainFactors(OutputStream& stream) noexcept {
    // Double precision throughout, rounded once to float when stored.
    const double amplitude = stream.gainAmplitude.load(kRelaxed);
    const double pan = stream.pan.load(kRelaxed);
    const double scale = MIX_SCALE;
    stream.targetLeftGain.store(static_cast<float>(((1.0 - pan) * amplitude) * scale), kRelaxed);
    stream.targetRightGain.store(static_cast<float>(((pan + 1.0) * amplitude) * scale), kRelaxed);
}

void initControls(OutputStream& stream, float rate) noexcept {
    stream.gainDb.store(0.0f, kRelaxed);
    stream.gainAmplitude.store(1.0f, kRelaxed);
    stream.pan.store(0.0f, kRelaxed);
    computeGainFactors(stream);
    stream.leftGain = stream.targetLeftGain.load(kRelaxed);
    stream.rightGain = stream.targetRightGain.load(kRelaxed);
    setSampleRate(stream, rate);
}

int32_t setGain(OutputStream& stream, float gainDb) noexcept {
    const float db = clampControl(gainDb, kLowestGainDb, kHighestGainDb);
    stream.gainDb.store(db, kRelaxed);
    stream.gainAmplitude.store(static_cast<float>(std::pow(10.0, db * kDecibelFactor)), kRelaxed);
    computeGainFactors(stream);
    return NoError;
}

float getGain(const OutputStream& stream) noexcept {
    return stream.gainDb.load(kRelaxed);
}

int32_t setPan(OutputStream& stream, float pan) noexcept {
    stream.pan.store(clampControl(pan, kLowestPan, kHighestPan), kRelaxed);
    computeGainFactors(stream);
    return NoError;
}

float getPan(const OutputStream& stream) noexcept {
    return stream.pan.load(kRelaxed);
}

int32_t setSampleRate(OutputStream& stream, float rate) noexcept {
    const float clamped = clampControl(rate, kLowestRate, kHighestRate);
    stream.sampleRate.store(clamped, kRelaxed);
    // The device rate is fixed at creation; a device-less record would be a caller's fault, but
    // the ratio then falls back to the fixed device rate rather than dereferencing null.
    const float deviceRate = stream.device ? stream.device->sampleRate : kDeviceSampleRate;
    stream.rateRatio.store(clamped / deviceRate, kRelaxed);
    return NoError;
}

float getSampleRate(const AudioStream& stream) noexcept {
    return stream.sampleRate.load(kRelaxed);
}

}  // namespace quill
