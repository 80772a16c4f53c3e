// Real-time priority for an engine's callback thread, where the platform's host API offers it.
// Java threads.
#pragma once

#include <portaudio.h>

namespace quill {

// Java thread, right after engine was opened on device. Asks for real-time priority for the
// engine's callback thread; where the system refuses it, PortAudio keeps the thread at normal
// priority by itself, so nothing is reported.
void requestRealtimeCallbacks(PaStream* engine, const PaDeviceInfo& device) noexcept;

}  // namespace quill
