// Output streams: created on a device, opened onto the device's shared output engine, started
// into one of its 32 mixer slots, fed by write. Java threads only; the mixer reads what they set.
#pragma once

#include <cstdint>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill {

// The shared output engine's fixed format, whatever the streams' own; its blocks are kBlockFrames.
inline constexpr int32_t kOutputEngineChannels = 2;

// Java thread. A new stream on device, closed and stopped, with any format (open refuses what
// the mixer cannot mix); null when memory is short.
OutputStream* createOutputStream(AudioDevice& device, float rate, int32_t channels,
                                 int32_t bitsPerSample) noexcept;

// Java thread. How long drain waits, in milliseconds, for a started stream whose FIFO stops
// emptying before it gives up with TimedOut: 200 ms plus two of the stream's frame times (the
// mixer takes a frame at least every block, or every input frame's time at rates below the
// device's), at least 200 and at most INT32_MAX; 200 at a rate of 0, where nothing is taken.
int32_t drainStallLimitMs(float streamRate) noexcept;

}  // namespace quill
