// The sound-system watch on Linux: ALSA's configuration check and a JACK client that hears the
// server go away. Java threads; onServerGone runs on libjack's thread.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/sound_system_watch.h"

namespace quill {
namespace {

// The watcher and what it has heard. Between calls:
// - mutex guards every field but goneGeneration. It is taken after the engine layer's own lock
//   (pa_guard.cpp), never before it, and jack_client_open runs under it.
// - watcher is the client watching now, or null; when not null it is generation number
//   `generation`. Generations only grow: each opened watcher gets the next one.
// - goneGeneration is the generation whose server was last heard going away, 0 before any;
//   written by libjack's thread, hence atomic.
// - jackHost: PortAudio's JACK host API holds a client of its own, decided when PortAudio
//   initialised. portAudioGeneration is the watched server that client belongs to, 0 when it
//   could not be watched; meaningful only with jackHost.
// - A watcher whose server has gone is never closed: once any open has failed since the server
//   went, libjack crashes when such a client is closed. It is left as it is, for good.
struct ServerWatch {
    std::mutex mutex;
    jack_client_t* watcher = nullptr;
    uint32_t generation = 0;
    std::atomic<uint32_t> goneGeneration{0};
    bool jackHost = false;
    uint32_t portAudioGeneration = 0;
};

ServerWatch gWatch;

bool gone(uint32_t generation) noexcept {
    return generation != 0 && gWatch.goneGeneration.load(std::memory_order_acquire) >= generation;
}

// libjack's thread.
void onServerGone(void* generation) noexcept {
    gWatch.goneGeneration.store(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(generation)),
                                std::memory_order_release);
}

// Under gWatch.mutex. A client with no ports, never activated: it only hears the server go.
void watchLocked() noexcept {
    if (gWatch.watcher != nullptr && !gone(gWatch.generation))
        return;
    gWatch.watcher = nullptr;  // the client of a gone server is left as it is (see above)
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quillnat-watch", JackNoStartServer, &status);
    if (client == nullptr)
        return;
    const uint32_t generation = ++gWatch.generation;
    jack_on_shutdown(client, onServerGone, reinterpret_cast<void*>(uintptr_t{generation}));
    gWatch.watcher = client;
}

}  // namespace

int soundConfigurationUsable() noexcept {
    snd_config_t* top = nullptr;
    int err = snd_config_update_ref(&top);
    if (err < 0)
        return err;
    snd_config_t* node = nullptr;
    err = snd_config_search(top, "pcm.default", &node);
    snd_config_unref(top);
    return err < 0 ? err : 0;
}

void startSoundServerWatch() noexcept {
    std::lock_guard lock(gWatch.mutex);
    gWatch.jackHost = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    if (gWatch.jackHost) {
        watchLocked();
        gWatch.portAudioGeneration = gWatch.watcher != nullptr ? gWatch.generation : 0;
    }
}

void refreshSoundServerWatch() noexcept {
    std::lock_guard lock(gWatch.mutex);
    if (gWatch.jackHost)
        watchLocked();
}

void stopSoundServerWatch() noexcept {
    std::lock_guard lock(gWatch.mutex);
    if (gWatch.watcher != nullptr)
        jack_client_close(gWatch.watcher);
    gWatch.watcher = nullptr;
}

uint32_t liveSoundServerGeneration() noexcept {
    std::lock_guard lock(gWatch.mutex);
    return gWatch.watcher != nullptr && !gone(gWatch.generation) ? gWatch.generation : 0;
}

bool soundServerGone(uint32_t generation) noexcept {
    return gone(generation);
}

bool portAudioMayTerminate() noexcept {
    std::lock_guard lock(gWatch.mutex);
    return !gWatch.jackHost ||
           (gWatch.portAudioGeneration != 0 && !gone(gWatch.portAudioGeneration));
}

}  // namespace quill
