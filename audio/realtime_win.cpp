// Real-time callbacks on Windows. Each of PortAudio's Windows host APIs raises its own callback
// thread without being asked:
// - WMME and DirectSound run it at THREAD_PRIORITY_TIME_CRITICAL (WMME drops it to normal while
//   the callback overruns, so that an overloaded stream cannot starve the system);
// - WASAPI registers it with the multimedia class scheduler (MMCSS) as "Audio" in shared mode and
//   "Pro Audio" in exclusive mode.
// The only other choices PortAudio offers (WASAPI's threadPriority in PaWasapiStreamInfo, WMME's
// paWinMmeDontThrottleOverloadedProcessingThread) are set when the stream opens, before this call,
// and PortAudio's own choices are the ones meant for playback. So there is nothing to ask here.
#include <portaudio.h>

#include "audio/realtime.h"

namespace quill {

void requestRealtimeCallbacks(PaStream*, const PaDeviceInfo&) noexcept {}

}  // namespace quill
