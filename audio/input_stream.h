// Input streams: created on a device, opened onto the device's one PortAudio input engine at the
// stream's own rate and format, filled by captureCallback, emptied by read. Java threads only,
// except captureCallback, which runs on the input engine's thread.
#pragma once

#include <portaudio.h>

#include <cstdint>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill {

// The input engine's fixed parameters; the channels and rate are the stream's own.
inline constexpr unsigned long kInputFramesPerBuffer = 512;

// Java thread. A new stream on device, closed and stopped, with any format (open refuses what
// cannot be captured); null when memory is short.
InputStream* createInputStream(AudioDevice& device, float rate, int32_t channels,
                               int32_t bitsPerSample) noexcept;

// Reader thread (one per stream). Copies up to count samples out of the FIFO into destination and
// returns how many it delivered (whole samples only); never waits. A stream that is not open
// delivers nothing.
int32_t readSamples(InputStream& stream, int16_t* destination, int32_t count) noexcept;

// The input engine's callback; user is the InputStream. Stores the captured block in the FIFO,
// whole frames only, dropping what does not fit (the newest samples). Always paContinue.
// Real-time: no allocation, lock, wait or output.
int captureCallback(const void* input, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                    void* user) noexcept;

}  // namespace quill
