// The sound-system watch on Linux: ALSA's configuration check and a JACK client that hears the
// server go away. Java threads; onServerGone runs on libjack's thread, onJackError on whichever
// thread libjack reports from.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "audio/sound_system_watch.h"

namespace quill {
namespace {

// The watcher and what it has heard. Between calls:
// - mutex guards every field but goneGeneration. It is taken after the engine layer's own lock
//   (pa_guard.cpp), never before it, and never held across a JACK call: a stopped server holds
//   jack_client_open and jack_client_close for as long as it is stopped, and
//   liveSoundServerGeneration must still answer meanwhile.
// - watcher is the client watching now, or null; when not null it is generation number
//   `generation`. Generations only grow: each opened watcher gets the next one. opening: a
//   jack_client_open for a new watcher is under way; no second one starts meanwhile.
// - goneGeneration: every generation up to it has gone away, 0 before any; written by libjack's
//   threads, hence atomic. newestGeneration mirrors `generation` for them, and only grows.
// - jackHost: PortAudio's JACK host API holds a client of its own, decided when PortAudio
//   initialised. portAudioGeneration is the watched server that client belongs to, 0 when it
//   could not be watched; meaningful only with jackHost.
// - A watcher whose server has gone is closed only ahead of the next client open of the process
//   (soundClientsAboutToBeFreed, before an open or a close): that open makes libjack free every
//   client (see onJackError), and closing one after it reaches freed memory. Otherwise it is left
//   as it is, for good.
struct ServerWatch {
    std::mutex mutex;
    jack_client_t* watcher = nullptr;
    uint32_t generation = 0;
    bool opening = false;
    std::atomic<uint32_t> goneGeneration{0};
    std::atomic<uint32_t> newestGeneration{0};
    // 1 + the count of libjack's frees when libjack last shut a client of the process down (the
    // watcher heard its server go, or another client's connection failed), 0 when that has been
    // answered (soundClientsAboutToBeFreed); written by libjack's threads.
    std::atomic<uint32_t> goneBeforeFree{0};
    bool jackHost = false;
    uint32_t portAudioGeneration = 0;
};

// Never destroyed: libjack's thread and a bounded call still inside jack_client_close may reach
// it while the process ends.
ServerWatch& gWatch = *new ServerWatch();

bool gone(uint32_t generation) noexcept {
    return generation != 0 && gWatch.goneGeneration.load(std::memory_order_acquire) >= generation;
}

// Any thread. Every generation up to `generation` has gone.
void goneThrough(uint32_t generation) noexcept {
    uint32_t known = gWatch.goneGeneration.load(std::memory_order_relaxed);
    while (known < generation &&
           !gWatch.goneGeneration.compare_exchange_weak(
               known, generation, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

std::atomic<uint32_t> gClientsFreed{0};

// Any thread: the next client open of the process will make libjack free every client, and until
// then they can be closed (soundClientsAboutToBeFreed).
void freeAhead() noexcept {
    gWatch.goneBeforeFree.store(gClientsFreed.load(std::memory_order_acquire) + 1,
                                std::memory_order_release);
}

// libjack's thread.
void onServerGone(void* generation) noexcept {
    goneThrough(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(generation)));
    freeAhead();
}

// libjack takes the shut-down of any one client of the process for the end of its server, with
// that server still there (one that stalls long enough can shut a client down so), and the next
// jack_client_open anywhere in the process then closes and frees every client the process holds:
// those inside ALSA's jack plugin, PortAudio's own and the watcher. It says so through the error
// callback first, on the opening thread. For the library those clients are gone as surely as
// with their server: a stop or close of an engine on one uses freed memory. So from here on every
// generation watched so far counts as gone; the watcher being opened, if that open is the one,
// gets the next generation and stays. The rest of each message goes where it went before.
//
// Until that open, a client of the process can still be closed, and its server calls fail at
// once with kNotRunning: soundClientsAboutToBeFreed asks through the watcher, and the engine
// layer closes its engines first, so that only what it cannot close is freed under it.
//
// libjack says so too, on the thread of a client whose connection to its server failed, just
// before it shuts that client down and takes the server for gone (kShutDowns): the server died,
// or dropped the client. The watcher hears its own shut-down, but there may be no watcher (its
// open can be refused where PortAudio's was not), and the engines opened meanwhile must still be
// closed before the free.
constexpr char kClientsFreed[] = "Jack server was closed but clients are still allocated";
constexpr char kNotRunning[] = "Server is not running";
constexpr const char* kShutDowns[] = {"JackSocketClientChannel read fail",
                                      "JackSocketClientChannel write fail",
                                      "JackClient::Execute error"};
std::atomic<void (*)(const char*)> gEarlierJackError{nullptr};
thread_local bool tHeardNotRunning = false;

bool saysShutDown(const char* message) noexcept {
    for (const char* words : kShutDowns)
        if (std::strstr(message, words) != nullptr)
            return true;
    return false;
}

void onJackError(const char* message) noexcept {
    if (message != nullptr && std::strstr(message, kClientsFreed) != nullptr) {
        goneThrough(gWatch.newestGeneration.load(std::memory_order_acquire));
        gClientsFreed.fetch_add(1, std::memory_order_release);
    }
    if (message != nullptr && saysShutDown(message)) {
        goneThrough(gWatch.newestGeneration.load(std::memory_order_acquire));
        freeAhead();
    }
    if (message != nullptr && std::strstr(message, kNotRunning) != nullptr)
        tHeardNotRunning = true;
    if (auto* earlier = gEarlierJackError.load(std::memory_order_acquire))
        earlier(message);
}

// Java thread or a bounded call's thread, after PortAudio's initialisation: its JACK host sets
// libjack's error callback each time it starts, and this goes in front of the one it set.
void hearFreedClients() noexcept {
    void (*current)(const char*) = jack_error_callback;
    if (current == onJackError)
        return;
    gEarlierJackError.store(current, std::memory_order_release);
    jack_set_error_function(onJackError);
}

// Java thread or a bounded call's thread, with the lock held on entry and on return, let go
// while the client opens. A client with no ports, never activated: it only hears the server go.
void watch(std::unique_lock<std::mutex>& lock) noexcept {
    if (gWatch.opening || (gWatch.watcher != nullptr && !gone(gWatch.generation)))
        return;
    gWatch.watcher = nullptr;  // the client of a gone server is left as it is (see above)
    gWatch.opening = true;
    const uint32_t generation = gWatch.generation + 1;
    lock.unlock();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quillnat-watch", JackNoStartServer, &status);
    if (client != nullptr)
        jack_on_shutdown(client, onServerGone, reinterpret_cast<void*>(uintptr_t{generation}));
    lock.lock();
    gWatch.opening = false;
    if (client == nullptr)
        return;
    gWatch.generation = generation;
    gWatch.newestGeneration.store(generation, std::memory_order_release);
    gWatch.watcher = client;
}

// Under the PortAudio call lock, before libjack's free: the watcher can still be closed, and the
// count tells the call's end to open a new one (the engine layer's oneAtATime).
void closeWatcherBeforeFree() noexcept {
    jack_client_t* watcher = nullptr;
    {
        std::lock_guard lock(gWatch.mutex);
        watcher = gWatch.watcher;
        gWatch.watcher = nullptr;
    }
    if (watcher != nullptr)
        jack_client_close(watcher);
    gClientsFreed.fetch_add(1, std::memory_order_release);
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
    hearFreedClients();
    std::unique_lock lock(gWatch.mutex);
    gWatch.jackHost = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    if (gWatch.jackHost) {
        watch(lock);
        gWatch.portAudioGeneration = gWatch.watcher != nullptr ? gWatch.generation : 0;
    }
}

void refreshSoundServerWatch() noexcept {
    std::unique_lock lock(gWatch.mutex);
    if (gWatch.jackHost)
        watch(lock);
}

void stopSoundServerWatch() noexcept {
    jack_client_t* client = nullptr;
    {
        std::lock_guard lock(gWatch.mutex);
        if (!gone(gWatch.generation))
            client = gWatch.watcher;
        gWatch.watcher = nullptr;
    }
    if (client != nullptr)
        jack_client_close(client);
}

uint32_t liveSoundServerGeneration() noexcept {
    std::lock_guard lock(gWatch.mutex);
    return gWatch.watcher != nullptr && !gone(gWatch.generation) ? gWatch.generation : 0;
}

bool soundServerGone(uint32_t generation) noexcept {
    return gone(generation);
}

uint32_t soundClientsFreed() noexcept {
    return gClientsFreed.load(std::memory_order_acquire);
}

bool soundClientsAboutToBeFreed(AskServer ask) noexcept {
    jack_client_t* watcher = nullptr;
    uint32_t generation = 0;
    // libjack shut a client down (its server died, or dropped it), and no open has freed the
    // clients since: the next open will, and until then they can be closed.
    const uint32_t goneAt = gWatch.goneBeforeFree.exchange(0, std::memory_order_acq_rel);
    if (goneAt != 0 && goneAt - 1 == gClientsFreed.load(std::memory_order_acquire)) {
        closeWatcherBeforeFree();
        return true;
    }
    if (ask == AskServer::No)
        return false;
    {
        std::lock_guard lock(gWatch.mutex);
        if (gWatch.watcher == nullptr || gone(gWatch.generation))
            return false;
        watcher = gWatch.watcher;
        generation = gWatch.generation;
    }
    // A request the server answers at once; libjack refuses it itself, on this thread, when it
    // has taken the server for gone. The watch's opens and closes run under the same lock as
    // this, so the watcher stays open meanwhile.
    tHeardNotRunning = false;
    char* uuid = jack_get_uuid_for_client_name(watcher, "quillnat-watch");
    if (uuid != nullptr)
        jack_free(uuid);
    if (!tHeardNotRunning)
        return false;
    goneThrough(generation);
    closeWatcherBeforeFree();
    return true;
}

bool portAudioMayTerminate() noexcept {
    std::lock_guard lock(gWatch.mutex);
    return !gWatch.jackHost ||
           (gWatch.portAudioGeneration != 0 && !gone(gWatch.portAudioGeneration));
}

bool closeEnginesAtExitWanted() noexcept {
    return true;
}

}  // namespace quill
