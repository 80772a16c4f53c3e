// Level, pan and rate of an output stream. Java threads set and read them at any time, also
// while the mixer plays the stream; every field is a relaxed 32-bit atomic, stored whole.
#pragma once

#include <bit>
#include <cstdint>

#include "audio/audio_stream.h"

namespace quill {

// Scales 16-bit sample values to output units: 0.55f / 32768 (bits 0x378CCCCD). The gain factors
// carry it, so the mixer multiplies raw sample values by them.
inline constexpr float MIX_SCALE = 0.55f / 32768.0f;
inline constexpr float kLowestGainDb = -80.0f;
// The float nearest to 20 log10(5), whose amplitude rounds to exactly 5.0.
inline constexpr float kHighestGainDb = std::bit_cast<float>(0x415FAB9Fu);
inline constexpr double kDecibelFactor = 0.05;
inline constexpr float kLowestRate = 0.0f;
// The highest rate isOutputSupported accepts, so that a stream made for it plays at its own
// speed. The mixer's resampler is written for ratios up to 96000 / 44100 (see framesToAdvance).
inline constexpr float kHighestRate = 96000.0f;
inline constexpr float kLowestPan = -1.0f;
inline constexpr float kHighestPan = 1.0f;

// Limits value to [low, high]. A NaN fails the lower test and becomes low.
inline constexpr float clampControl(float value, float low, float high) noexcept {
    return !(value >= low) ? low : (value > high ? high : value);
}

// Java thread. Sets targetLeftGain, then targetRightGain, from gainAmplitude and pan.
void computeGainFactors(OutputStream& stream) noexcept;

// Java thread, on a stream being created (device and format already set, not yet visible to the
// mixer): 0 dB, centre, current factors equal to the targets, and the rate set as setSampleRate.
void initControls(OutputStream& stream, float rate) noexcept;

// Java thread. Each setter clamps, stores and returns NoError; each getter returns the stored,
// clamped value.
int32_t setGain(OutputStream& stream, float gainDb) noexcept;
float getGain(const OutputStream& stream) noexcept;
int32_t setPan(OutputStream& stream, float pan) noexcept;
float getPan(const OutputStream& stream) noexcept;
int32_t setSampleRate(OutputStream& stream, float rate) noexcept;
// Either kind of stream: the rate it was created with (output streams: as last set).
float getSampleRate(const AudioStream& stream) noexcept;

}  // namespace quill
