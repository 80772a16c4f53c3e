// PortAudio's lifecycle calls with a bounded wait, and its counted initialisation, so that a sound
// server that dies or hangs under live engines can neither hang a Java thread nor abort the VM.
// Java threads only; the callback trampoline inside runs on PortAudio's threads.
//
// - Initialise, open, start, stop, abort, close, terminate and the format query run on a thread
//   of their own (bounded_call.h); the caller waits at most kEngineCallBoundMs. A call that runs
//   out of time answers paDeviceUnavailable; an engine call leaves its engine lost: PortAudio never
//   sees it again (it may still be inside the call), its callback never again reaches the
//   library's, and every later call on it answers paDeviceUnavailable at once. Callers then free
//   their records as for a closed engine.
// - Every engine's callback goes through a trampoline that can be cut off; cutting waits for a
//   callback under way (the library's callbacks never wait), so after a loss nothing the
//   callback used is reached again.
// - What a loss or a late call leaves behind is kept for good, never freed: the trampoline record
//   of a lost engine or of an open that ran out of time; the thread of a call that ran out of
//   time, which may never return, and its job; and whatever PortAudio and JACK hold for it (the
//   lost engine, a stream a late open did open, PortAudio's initialisation, which is then never
//   terminated, and the watcher client of a gone server).
// - The sound-system watch (sound_system_watch.h) tells when the server an engine was opened on
//   has gone. Then stop ends the engine with an abort (nothing can be played out, and a stop
//   would wait forever), close ends it and keeps it as lost (closing one crashes in ALSA's jack
//   plugin once an open has failed against the gone server), and PortAudio is never terminated
//   again: its JACK host asserts when it closes a client whose server is gone. The
//   initialisation is kept instead, and later devices count on it; they play again once a server
//   runs, through ALSA's default PCM.
// - Initialisation is refused while the sound system's configuration is unusable (ALSA: none
//   readable, or no pcm.default), where PortAudio asserts while it lists the ALSA devices.
#pragma once

#include <portaudio.h>

#include <cstdint>

namespace quill {

// Long enough for a stop to play out what is queued on a loaded machine (a few tenths of a
// second), and short enough that two bounded calls in one library call stay within 2 s.
inline constexpr int32_t kEngineCallBoundMs = 800;

// Java thread. Pa_Initialize, counted and bounded; paNotInitialized without a usable ALSA
// configuration, paDeviceUnavailable while an initialisation that ran out of time still runs.
[[nodiscard]] PaError initializeAudio() noexcept;
// Java thread. Gives back one initialisation; the last one terminates PortAudio unless that
// could hang or abort (a lost engine, a server that went away), in which case it is kept.
void terminateAudio() noexcept;

// Java thread. Pa_OpenStream with the same arguments; the callback runs through the trampoline.
[[nodiscard]] PaError boundedOpen(PaStream** engine, const PaStreamParameters* input,
                                  const PaStreamParameters* output, double sampleRate,
                                  unsigned long framesPerBuffer, PaStreamFlags flags,
                                  PaStreamCallback* callback, void* userData) noexcept;
// Java thread. Pa_StartStream, Pa_StopStream, Pa_AbortStream and Pa_CloseStream, bounded.
[[nodiscard]] PaError boundedStart(PaStream* engine) noexcept;
[[nodiscard]] PaError boundedStop(PaStream* engine) noexcept;
PaError boundedAbort(PaStream* engine) noexcept;
PaError boundedClose(PaStream* engine) noexcept;
// Java thread. Pa_IsFormatSupported, bounded: ALSA opens the device to answer, and an open can
// wait forever on a server that hangs. paDeviceUnavailable when the answer came too late.
[[nodiscard]] PaError boundedIsFormatSupported(const PaStreamParameters* input,
                                               const PaStreamParameters* output,
                                               double sampleRate) noexcept;
// Java thread. Pa_IsStreamActive and Pa_IsStreamStopped; a lost engine is inactive and stopped.
[[nodiscard]] PaError engineIsActive(PaStream* engine) noexcept;
[[nodiscard]] PaError engineIsStopped(PaStream* engine) noexcept;
// Java thread. True while the engine's PortAudio stream is lost (see above).
[[nodiscard]] bool engineLost(PaStream* engine) noexcept;

}  // namespace quill
