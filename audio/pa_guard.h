// PortAudio's lifecycle calls with a bounded wait, and its counted initialisation, so that a sound
// server that is slow, hangs or dies under live engines can neither hang a Java thread nor abort
// the VM, and a slow one is not taken for a dead one. Java threads only; the callback trampoline
// inside runs on PortAudio's threads, the tail of a late call on its bounded call's thread.
//
// - Initialise, open, start, stop, abort, close, terminate and the format query run on a thread
//   of their own (bounded_call.h); the caller waits at most the call's bound (below), and never
//   past the deadline of the Java call under way (CallDeadline). A call that runs out of time
//   answers paDeviceUnavailable and runs on by itself; its engine stays usable.
// - One call at a time per engine: a call that finds the engine's last call still inside
//   PortAudio waits for it within its own bound, and answers paDeviceUnavailable if it is still
//   out. An engine is lost only when its server is known to have gone (the sound-system watch),
//   or when a call has been inside PortAudio for kEngineLostAfterMs: PortAudio never sees it
//   again, its callback never again reaches the library's, and every later call on it answers
//   paDeviceUnavailable at once. Callers then free their records as for a closed engine.
// - A close that cannot finish in time, and an open that answered too late, leave the engine to
//   the layer: its callback is cut off at once, and the call still out closes it once it has
//   returned and the server has gone on answering for 20 s, on its own thread. So a
//   stall keeps its threads and clients only until the server answers again. Only a lost engine
//   (its server gone, or its last call failed) is kept for good, with its trampoline record, and
//   the watcher client of a gone server.
// - Every engine's callback goes through a trampoline that can be cut off; cutting waits for a
//   callback under way (the library's callbacks never wait), so afterwards nothing the callback
//   used is reached again.
// - A pending initialisation is waited for, within the caller's bound; one that succeeded after
//   its caller gave up is taken up by the next initializeAudio. PortAudio is not terminated while
//   a call is still inside it, and never once a server went away under it: its JACK host asserts
//   when it closes a client whose server is gone. The initialisation is kept instead, and later
//   devices count on it; they play again once a server runs, through ALSA's default PCM.
// - Initialisation is refused while the sound system's configuration is unusable (ALSA: none
//   readable, or no pcm.default), where PortAudio asserts while it lists the ALSA devices.
#pragma once

#include <portaudio.h>

#include <cstdint>

#include "base/error_codes.h"

namespace quill {

// The bounds, from measurements on the headless server with every core busy (docs/RELIABILITY.md,
// bounds). One engine call (open, start, stop, abort, close, the format query): 25-50 ms alone,
// up to 1.1 s with sixteen processes opening at once, and past 1.8 s while they also start up.
inline constexpr int32_t kEngineCallBoundMs = 3000;
// Pa_Initialize and Pa_Terminate: 0.2-0.3 s alone, 2.2 s with sixteen processes starting at once,
// and 4-8 s while the server still drops the clients of a killed process (about 2 s a client).
inline constexpr int32_t kInitialiseBoundMs = 20000;
// A library call that changes engines (open, start, stop, close, the deletes, the queries) waits
// at most this long for the lifecycle lock, which makes them take turns in the order they came:
// sixteen threads of one process opening and closing streams with every core busy held it at most
// 0.33 s each and waited up to 2.4 s (7.2 s, and once more than 9 s, before it was fair).
inline constexpr int32_t kLifecycleLockWaitMs = 9000;
// Such a call, from the moment it asks for the lock to its answer: the lock's wait, then its work.
inline constexpr int32_t kLifecycleBoundMs = kLifecycleLockWaitMs + kEngineCallBoundMs;
// createDefaultDevice, the lock's wait and the initialisation included.
inline constexpr int32_t kCreateDeviceBoundMs = kLifecycleLockWaitMs + kInitialiseBoundMs;
// A call still inside PortAudio this long loses its engine, and a start-up this long is given up
// on (later ones answer at once): no server answers that late.
inline constexpr int32_t kEngineLostAfterMs = 30000;

// Java thread. Pa_Initialize, counted and bounded; paNotInitialized without a usable ALSA
// configuration, paDeviceUnavailable when the initialisation (or one still pending, which is
// waited for) did not finish within kInitialiseBoundMs.
[[nodiscard]] PaError initializeAudio() noexcept;
// Java thread. Gives back one initialisation; the last one terminates PortAudio unless that
// could hang or abort (a call still inside PortAudio, a lost engine, a server that went away), in
// which case it is kept. Waits at most kInitialiseBoundMs (or the call's deadline).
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
// Java thread. Why the last of the calls above made on this thread answered paDeviceUnavailable
// itself: SoundSystemSilent (a bound ran out, or calls outstanding were at their cap) or
// SoundSystemGone (the engine's server went away, or the engine is lost); for initializeAudio's
// paNotInitialized, BadSoundConfiguration. ReasonUnknown when PortAudio answered so itself, or
// the last call did not answer so; each call sets it afresh.
[[nodiscard]] FailureReason lastRefusal() noexcept;

// The process's exit, under the lifecycle lock, which is kept. A process that ends without this
// leaves the sound server to find its clients gone (about 2 s each): every start-up meanwhile
// waits. Closes every open engine that no call is inside, its callback cut off first, closes the
// watcher and, with nothing else inside PortAudio, terminates it; waits at most boundMs, and a
// call that ran late is left to end with the process. A process in which any engine call ran
// late closes nothing: after a stall, libjack's closes can crash the process as it goes down.
// From then on no engine opens and PortAudio does not start again: the engines it closed answer
// as lost.
void closeEnginesForExit(int32_t boundMs) noexcept;
// Any thread. Engines the layer still holds: open, left to it to close, or lost; for tests.
[[nodiscard]] int32_t enginesHeld() noexcept;

}  // namespace quill
