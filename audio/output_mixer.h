// The real-time mixer of a device's shared output engine: adds every slotted output stream,
// with its gain factors and its rate converted to the device rate, into one stereo float block.
// Runs on PortAudio's callback thread only.
#pragma once

#include <portaudio.h>

#include <cstdint>

namespace quill {

// Frames over which a change of the gain factors is spread; applied as the factor 1/512.
inline constexpr int32_t GLIDE_FRAMES = 512;

// PortAudio stream callback; userData is the AudioDevice. Fills output (frameCount stereo float
// frames) with the mix of activeOutputs, advances each slotted stream's framePosition by
// frameCount, and returns paContinue. The whole call is one block of the device's
// MixerHandshake, also when there is no output block.
// Real-time: no allocation, lock, wait or output.
int outputMixCallback(const void* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                      void* userData) noexcept;

}  // namespace quill
