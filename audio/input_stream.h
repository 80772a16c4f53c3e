// Input streams: created on a device, opened onto the device's one PortAudio input engine at the
// stream's own rate and format, filled by captureCallback, emptied by read. Java threads only,
// except captureCallback, which runs on the input engine's thread.
#pragma once

#include <portaudio.h>

#include <cstdint>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill {

// Java thread. A new stream on device, closed and stopped, with any format (open refuses what
// cannot be captured); null when memory is short.
InputStream* createInputStream(AudioDevice& device, float rate, int32_t channels,
                               int32_t bitsPerSample) noexcept;

// The input engine's callback; user is the InputStream. Stores the captured block in the FIFO,
// whole frames only, dropping what does not fit (the newest samples). Always paContinue.
// Real-time: no allocation, lock, wait or output.
int captureCallback(const void* input, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                    void* user) noexcept;

}  // namespace quill
