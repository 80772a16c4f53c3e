#include "audio/pa_guard.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace quill {
namespace {

// --- the bounded wait ---------------------------------------------------------------------------

// One call handed to a thread of its own. The caller and the thread each hold a reference; the
// last to let go frees it, so a caller that stops waiting leaves the thread a valid record.
struct Job {
    virtual ~Job() = default;
    virtual PaError run() noexcept = 0;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    PaError result = paNoError;
    std::atomic<int> refs{2};
};

template <typename F>
struct JobOf final : Job {
    explicit JobOf(F f) : call(f) {}
    PaError run() noexcept override { return call(); }
    F call;
};

void release(Job* job) noexcept {
    if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete job;
}

void* runJob(void* arg) noexcept {
    auto* job = static_cast<Job*>(arg);
    const PaError result = job->run();
    {
        std::lock_guard lock(job->mutex);
        job->result = result;
        job->done = true;
    }
    job->finished.notify_one();
    release(job);
    return nullptr;
}

struct Outcome {
    PaError result;
    bool timedOut;
};

// Runs call() on a new detached thread and waits at most boundMs for it. Without memory or a
// thread the call runs on the caller's thread: better an unbounded call than none at all.
template <typename F>
Outcome runBounded(F call, int32_t boundMs) noexcept {
    auto* job = new (std::nothrow) JobOf<F>(call);
    if (job == nullptr)
        return {call(), false};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, runJob, job) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        const PaError result = job->run();
        delete job;
        return {result, false};
    }
    Outcome outcome{paNoError, false};
    {
        std::unique_lock lock(job->mutex);
        const bool done = job->finished.wait_for(lock, std::chrono::milliseconds(boundMs),
                                                 [job] { return job->done; });
        outcome = {done ? job->result : paDeviceUnavailable, !done};
    }
    release(job);
    return outcome;
}

// --- engines and their trampolines --------------------------------------------------------------

// What stands between PortAudio and the library's callback. Freed when its engine closes; leaked
// when the engine is lost, since PortAudio may still call the trampoline then.
struct EngineCell {
    PaStreamCallback* callback;
    void* userData;
    int32_t outputBytesPerFrame;   // to silence a block once cut off; 0 when not interleaved
    std::atomic<uint32_t> cut;     // 1: the library's callback is never reached again
    std::atomic<uint32_t> inside;  // 1 while the trampoline is in the library's callback
    PaStream* stream;              // set by the open
    uint32_t serverGeneration;     // the watched server the engine was opened on, 0 if unknown
    bool lost;                     // guarded by gMutex
};

// Real-time: two stores and a load around the library's own callback.
int trampoline(const void* input, void* output, unsigned long frames,
               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
               void* user) noexcept {
    auto* cell = static_cast<EngineCell*>(user);
    // seq_cst on both sides: either cutOff sees this store, or this load sees the cut.
    cell->inside.store(1, std::memory_order_seq_cst);
    if (cell->cut.load(std::memory_order_seq_cst) != 0) {
        cell->inside.store(0, std::memory_order_release);
        if (output != nullptr)
            std::memset(output, 0, frames * static_cast<size_t>(cell->outputBytesPerFrame));
        return paAbort;
    }
    const int result = cell->callback(input, output, frames, time, flags, cell->userData);
    cell->inside.store(0, std::memory_order_release);
    return result;
}

// After this returns the library's callback is neither running nor ever called again. The call
// under way, if any, ends however long its thread is kept from running: the callbacks never wait.
void cutOff(EngineCell& cell) noexcept {
    cell.cut.store(1, std::memory_order_seq_cst);
    while (cell.inside.load(std::memory_order_seq_cst) != 0)
        Pa_Sleep(1);
}

// Guards everything below; Java threads only. Held across a bounded initialise or terminate, so
// that those never overlap, and never across an engine call.
std::mutex gMutex;
std::vector<EngineCell*> gEngines;  // open engines, and lost ones for good
int32_t gLostEngines = 0;

// Under gMutex. Newest first: a lost engine whose late close did complete may have left its
// address to a newer engine.
EngineCell* findCellLocked(PaStream* engine) noexcept {
    for (auto it = gEngines.rbegin(); it != gEngines.rend(); ++it)
        if ((*it)->stream == engine)
            return *it;
    return nullptr;
}

EngineCell* findCell(PaStream* engine) noexcept {
    std::lock_guard lock(gMutex);
    return findCellLocked(engine);
}

// --- the server watcher and the initialisation ------------------------------------------------

// Initialisations handed out (one per device); whether the library holds PortAudio initialised;
// whether that initialisation must be kept for good.
int32_t gInitialisations = 0;
bool gPortAudioUp = false;
bool gKeepPortAudio = false;
bool gJackHost = false;  // PortAudio's JACK host API holds a client of its own
std::atomic<bool> gTerminating{false};
// A Pa_Initialize under way past its bound (a hung server keeps ALSA's device list waiting), and
// whether one that ran out of time did succeed in the end.
std::atomic<bool> gInitialising{false};
std::atomic<bool> gLateInitialisation{false};

// Each watcher gets a generation; the shutdown callback records the generation whose server
// went away. PortAudio's JACK client belongs to the server watched as gPortAudioGeneration.
jack_client_t* gWatcher = nullptr;
uint32_t gGeneration = 0;
uint32_t gPortAudioGeneration = 0;
std::atomic<uint32_t> gGoneGeneration{0};

bool serverGone(uint32_t generation) noexcept {
    return generation != 0 && gGoneGeneration.load(std::memory_order_acquire) >= generation;
}

// libjack's thread.
void onServerGone(void* generation) noexcept {
    gGoneGeneration.store(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(generation)),
                          std::memory_order_release);
}

// Under gMutex. A client with no ports, never activated: it only hears the server go.
void watchServer() noexcept {
    if (gWatcher != nullptr && !serverGone(gGeneration))
        return;
    // The client of a gone server is left as it is: once any open has failed since the server
    // went, libjack crashes when such a client is closed.
    gWatcher = nullptr;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quillnat-watch", JackNoStartServer, &status);
    if (client == nullptr)
        return;
    const uint32_t generation = ++gGeneration;
    jack_on_shutdown(client, onServerGone, reinterpret_cast<void*>(uintptr_t{generation}));
    gWatcher = client;
}

uint32_t liveGeneration() noexcept {
    std::lock_guard lock(gMutex);
    return gWatcher != nullptr && !serverGone(gGeneration) ? gGeneration : 0;
}

void loseEngine(EngineCell& cell) noexcept {
    {
        std::lock_guard lock(gMutex);
        if (!cell.lost) {
            cell.lost = true;
            ++gLostEngines;
        }
        gKeepPortAudio = true;  // Pa_Terminate would close the lost engine too
    }
    cutOff(cell);
}

// A call on a known engine: lost ones answer at once, a call that runs out of time loses it.
template <typename F>
PaError onEngine(PaStream* engine, F call) noexcept {
    EngineCell* cell = findCell(engine);
    if (cell == nullptr)
        return runBounded(call, kEngineCallBoundMs).result;
    {
        std::lock_guard lock(gMutex);
        if (cell->lost)
            return paDeviceUnavailable;
    }
    const Outcome outcome = runBounded(call, kEngineCallBoundMs);
    if (outcome.timedOut)
        loseEngine(*cell);
    return outcome.result;
}

}  // namespace

int alsaConfigurationUsable() noexcept {
    snd_config_t* top = nullptr;
    int err = snd_config_update_ref(&top);
    if (err < 0)
        return err;
    snd_config_t* node = nullptr;
    err = snd_config_search(top, "pcm.default", &node);
    snd_config_unref(top);
    return err < 0 ? err : 0;
}

// Under gMutex, once Pa_Initialize has succeeded.
void portAudioStarted() noexcept {
    gPortAudioUp = true;
    gJackHost = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    if (gJackHost) {
        watchServer();
        gPortAudioGeneration = gWatcher != nullptr ? gGeneration : 0;
    }
}

PaError initializeAudio() noexcept {
    // PortAudio asserts while it lists ALSA's devices when no configuration names pcm.default.
    if (alsaConfigurationUsable() != 0)
        return paNotInitialized;
    std::lock_guard lock(gMutex);
    // A terminate or an initialisation that ran out of time may still be running.
    if (gTerminating.load(std::memory_order_acquire) ||
        gInitialising.load(std::memory_order_acquire))
        return paDeviceUnavailable;
    if (!gPortAudioUp && gLateInitialisation.exchange(false, std::memory_order_acq_rel)) {
        portAudioStarted();
    } else if (!gPortAudioUp) {
        gInitialising.store(true, std::memory_order_release);
        const Outcome outcome = runBounded(
            [] {
                const PaError err = Pa_Initialize();
                if (err == paNoError)
                    gLateInitialisation.store(true, std::memory_order_release);
                gInitialising.store(false, std::memory_order_release);
                return err;
            },
            kEngineCallBoundMs);
        if (outcome.timedOut || outcome.result != paNoError)
            return outcome.timedOut ? paDeviceUnavailable : outcome.result;
        gLateInitialisation.store(false, std::memory_order_release);
        portAudioStarted();
    } else if (gJackHost) {
        watchServer();  // a server started since the last one went away gets a watcher of its own
    }
    ++gInitialisations;
    return paNoError;
}

void terminateAudio() noexcept {
    std::lock_guard lock(gMutex);
    if (gInitialisations <= 0 || --gInitialisations > 0 || !gPortAudioUp)
        return;
    // PortAudio's JACK host asserts when it closes a client whose server went away (or that could
    // not be watched), and Pa_Terminate would also close every lost engine.
    if (gJackHost && (gPortAudioGeneration == 0 || serverGone(gPortAudioGeneration)))
        gKeepPortAudio = true;
    if (gKeepPortAudio || gLostEngines > 0)
        return;
    if (gWatcher != nullptr)
        jack_client_close(gWatcher);
    gWatcher = nullptr;
    gPortAudioUp = false;
    gTerminating.store(true, std::memory_order_release);
    const Outcome outcome = runBounded(
        [] {
            const PaError err = Pa_Terminate();
            gTerminating.store(false, std::memory_order_release);
            return err;
        },
        kEngineCallBoundMs);
    (void)outcome;  // a late terminate clears gTerminating itself; until then none may start
}

PaError boundedOpen(PaStream** engine, const PaStreamParameters* input,
                    const PaStreamParameters* output, double sampleRate,
                    unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                    void* userData) noexcept {
    auto* cell = new (std::nothrow) EngineCell();
    if (cell == nullptr)
        return paInsufficientMemory;
    cell->callback = callback;
    cell->userData = userData;
    if (output != nullptr && (output->sampleFormat & paNonInterleaved) == 0)
        cell->outputBytesPerFrame = Pa_GetSampleSize(output->sampleFormat) * output->channelCount;
    cell->outputBytesPerFrame = std::max(cell->outputBytesPerFrame, 0);
    cell->serverGeneration = liveGeneration();
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    const Outcome outcome = runBounded(
        [=] {
            PaStream* stream = nullptr;
            const PaError err =
                Pa_OpenStream(&stream, hasInput ? &in : nullptr, hasOutput ? &out : nullptr,
                              sampleRate, framesPerBuffer, flags, trampoline, cell);
            cell->stream = err == paNoError ? stream : nullptr;
            return err;
        },
        kEngineCallBoundMs);
    if (outcome.timedOut) {
        // The open may still succeed; whatever it opens never reaches the library's callback,
        // and PortAudio now holds a stream the library cannot close.
        cell->cut.store(1, std::memory_order_seq_cst);
        std::lock_guard lock(gMutex);
        gKeepPortAudio = true;
        return paDeviceUnavailable;
    }
    if (outcome.result != paNoError) {
        delete cell;
        return outcome.result;
    }
    {
        std::lock_guard lock(gMutex);
        gEngines.push_back(cell);
    }
    *engine = cell->stream;
    return paNoError;
}

// True when the engine was opened on a watched server that has gone away since.
bool onGoneServer(PaStream* engine) noexcept {
    const EngineCell* cell = findCell(engine);
    return cell != nullptr && serverGone(cell->serverGeneration);
}

PaError boundedStart(PaStream* engine) noexcept {
    if (onGoneServer(engine))
        return paDeviceUnavailable;
    return onEngine(engine, [engine] { return Pa_StartStream(engine); });
}

PaError boundedStop(PaStream* engine) noexcept {
    // With its server gone nothing queued can play out, and a stop would wait for it forever.
    // It still ends the engine, and answers that the device has gone.
    if (onGoneServer(engine)) {
        const PaError err = onEngine(engine, [engine] { return Pa_AbortStream(engine); });
        return err == paNoError ? paDeviceUnavailable : err;
    }
    return onEngine(engine, [engine] { return Pa_StopStream(engine); });
}

PaError boundedAbort(PaStream* engine) noexcept {
    return onEngine(engine, [engine] { return Pa_AbortStream(engine); });
}

PaError boundedClose(PaStream* engine) noexcept {
    EngineCell* cell = findCell(engine);
    if (cell != nullptr && serverGone(cell->serverGeneration)) {
        // Once an ALSA open has failed against the gone server, closing a stream opened on it
        // crashes inside ALSA's jack plugin. So it is only ended, and kept as a lost engine.
        onEngine(engine, [engine] { return Pa_AbortStream(engine); });
        loseEngine(*cell);
        return paDeviceUnavailable;
    }
    const PaError err = onEngine(engine, [engine] { return Pa_CloseStream(engine); });
    if (cell == nullptr)
        return err;
    std::lock_guard lock(gMutex);
    if (cell->lost)
        return paDeviceUnavailable;  // kept: PortAudio may still call its trampoline
    // Closed: PortAudio calls the trampoline no more.
    gEngines.erase(std::find(gEngines.begin(), gEngines.end(), cell));
    delete cell;
    return err;
}

PaError boundedIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                 double sampleRate) noexcept {
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    const Outcome outcome = runBounded(
        [=] {
            return Pa_IsFormatSupported(hasInput ? &in : nullptr, hasOutput ? &out : nullptr,
                                        sampleRate);
        },
        kEngineCallBoundMs);
    if (outcome.timedOut) {
        std::lock_guard lock(gMutex);
        gKeepPortAudio = true;  // it is still inside PortAudio
    }
    return outcome.result;
}

PaError engineIsActive(PaStream* engine) noexcept {
    return engineLost(engine) ? 0 : Pa_IsStreamActive(engine);
}

PaError engineIsStopped(PaStream* engine) noexcept {
    return engineLost(engine) ? 1 : Pa_IsStreamStopped(engine);
}

bool engineLost(PaStream* engine) noexcept {
    std::lock_guard lock(gMutex);
    const EngineCell* cell = findCellLocked(engine);
    return cell != nullptr && cell->lost;
}

}  // namespace quill
