// Real-time callbacks on Linux: ALSA's host API raises its callback thread on request.
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include "audio/realtime.h"

namespace quill {

void requestRealtimeCallbacks(PaStream* engine, const PaDeviceInfo& device) noexcept {
    if (const PaHostApiInfo* host = Pa_GetHostApiInfo(device.hostApi); host && host->type == paALSA)
        PaAlsa_EnableRealtimeScheduling(engine, 1);
}

}  // namespace quill
