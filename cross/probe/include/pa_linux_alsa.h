// Probe only (scripts/cross/win64-probe-dll): PortAudio's MME host API offers no real-time
// request of its own (its buffer thread sets its priority itself), so the request is absent.
#pragma once

#include <portaudio.h>

inline void PaAlsa_EnableRealtimeScheduling(PaStream*, int) {}
