// What the engine layer (pa_guard.cpp) needs to know about the sound system beneath PortAudio:
// whether its configuration can be listed at all, and whether the server an engine was opened on
// has gone away. Java threads, except soundServerGone, which any thread may ask.
//
// On Linux (sound_system_watch_linux.cpp) a JACK client of the library's own, with no ports and
// never activated, hears the server that PortAudio's JACK host connected to go away; each such
// watcher has a generation, and an engine remembers the generation it was opened on. A platform
// without a server to watch answers "usable" and "nothing known": generation 0, never gone, and
// PortAudio may always be terminated.
#pragma once

#include <cstdint>

namespace quill {

// Java thread. 0 when PortAudio can list the sound system's devices, else a negative code of the
// platform's (Linux: ALSA's configuration must load and define pcm.default; a negative errno).
[[nodiscard]] int soundConfigurationUsable() noexcept;

// These three may wait as long as the server does (they open or close a client of it), so the
// engine layer runs them on a bounded call's thread, under its PortAudio call lock like every
// other open and close of a server client; none holds a lock of the watch meanwhile.
// Once PortAudio has initialised: watches the server PortAudio holds a client of, if it holds
// one, and remembers that server as PortAudio's.
void startSoundServerWatch() noexcept;
// On a later initialisation while PortAudio stays up, and before each engine's open: a server
// started since the watched one went away, or one that refused the last watcher, is watched from
// now on. Does nothing while a watcher watches a server still there.
void refreshSoundServerWatch() noexcept;
// Before PortAudio terminates: closes the watch (a watcher of a gone server is left as it is).
void stopSoundServerWatch() noexcept;

// Java thread; never waits on the server. The generation of the server watched now and still there;
// 0 when there is none.
[[nodiscard]] uint32_t liveSoundServerGeneration() noexcept;
// Any thread. True once the watched server of this generation has gone away, or once libjack has
// shut a client of the process down or freed the process's clients of it (it takes one client's
// shut-down for the server's end, and frees them all at the next open): no engine opened on it
// may be stopped or closed then, unless the engine layer closes it before that free. False for 0.
[[nodiscard]] bool soundServerGone(uint32_t generation) noexcept;
// Any thread. How many times libjack has freed every client of the process (see soundServerGone);
// it does so only inside a client open, so a caller that makes every open can tell whether one
// of its own did. 0 where there is no server to watch.
[[nodiscard]] uint32_t soundClientsFreed() noexcept;
// A bounded call's thread, under the engine layer's PortAudio call lock, before a call that may
// open a client of the server, or close one. True when libjack has taken the server for gone
// while it is still there, so that the next open would free every client of the process: the
// watch then counts every generation so far as gone and closes its watcher (a close is safe until
// the free), and the caller closes its engines there and then. False when it has not, or cannot
// be asked. With AskServer::No only what libjack has said is used, and the server is not asked
// (a close need not wait on it).
enum class AskServer : bool { No, Yes };
[[nodiscard]] bool soundClientsAboutToBeFreed(AskServer ask) noexcept;
// Java thread. False when terminating PortAudio would close a server client that can no longer
// be closed safely: on Linux, PortAudio's JACK host asserts when it closes a client whose server
// went away, or whose server could not be watched (and so may have gone unheard).
[[nodiscard]] bool portAudioMayTerminate() noexcept;
// Any thread. True where a process that ends with engines open holds up the sound system: a JACK
// server keeps an exited process's clients until its client timeout, and every start-up on it
// waits meanwhile, so the library closes its engines at exit (closeEnginesForExit). Where the
// library cannot start a thread at exit (a Windows DLL's detach runs under the loader lock), the
// platform answers false.
[[nodiscard]] bool closeEnginesAtExitWanted() noexcept;

}  // namespace quill
