// The engine layer: every engine's cell and trampoline, the cut-off of lost engines, PortAudio's
// counted initialisation, and the bounded engine calls the streams and the device make. Java
// threads; the trampoline runs on PortAudio's callback threads.
#include "audio/pa_guard.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "audio/bounded_call.h"
#include "audio/sound_system_watch.h"

namespace quill {
namespace {

// What stands between PortAudio and the library's callback. Freed when its engine closes; kept
// for good when the engine is lost or its open ran out of time, since PortAudio may still call
// the trampoline then.
struct EngineCell {
    PaStreamCallback* callback;
    void* userData;
    int32_t outputBytesPerFrame;   // to silence a block once cut off; 0 when not interleaved
    std::atomic<uint32_t> cut;     // 1: the library's callback is never reached again
    std::atomic<uint32_t> inside;  // 1 while the trampoline is in the library's callback
    PaStream* stream;              // set by the open
    uint32_t serverGeneration;     // the watched server the engine was opened on, 0 if unknown
    bool lost;                     // guarded by EngineLayer::mutex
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

// Everything the engine layer knows between calls. Java threads only. Between calls:
// - mutex guards engines, lostEngines, initialisations, portAudioUp, keepPortAudio and each
//   cell's lost flag. It is held across a bounded initialise or terminate, so that those never
//   overlap, and never across an engine call. The sound-system watch's lock is taken under it,
//   never the other way round.
// - engines holds the cell of every open engine, and of every lost one for good; a cell leaves it
//   only once its engine has closed, and is freed then. lostEngines counts those marked lost, and
//   a cell once lost stays lost.
// - initialisations counts those handed out and not given back. portAudioUp: the library holds
//   PortAudio initialised, which may outlast the last initialisation when it is kept.
// - keepPortAudio only ever turns true: from then on PortAudio is never terminated, since that
//   could hang or abort (a lost engine, a call still inside PortAudio, a server gone away).
// - initialising / terminating: a Pa_Initialize / Pa_Terminate runs on a bounded call's thread,
//   perhaps past its bound; no initialisation starts while either is set. That thread clears
//   them, hence atomics. lateInitialisation: an initialisation that ran out of time did succeed
//   in the end; the next initializeAudio takes it up instead of initialising again.
struct EngineLayer {
    std::mutex mutex;
    std::vector<EngineCell*> engines;
    int32_t lostEngines = 0;
    int32_t initialisations = 0;
    bool portAudioUp = false;
    bool keepPortAudio = false;
    std::atomic<bool> initialising{false};
    std::atomic<bool> lateInitialisation{false};
    std::atomic<bool> terminating{false};
};

EngineLayer gLayer;

// Under gLayer.mutex. Newest first: a lost engine whose late close did complete may have left its
// address to a newer engine.
EngineCell* findCellLocked(PaStream* engine) noexcept {
    for (auto it = gLayer.engines.rbegin(); it != gLayer.engines.rend(); ++it)
        if ((*it)->stream == engine)
            return *it;
    return nullptr;
}

EngineCell* findCell(PaStream* engine) noexcept {
    std::lock_guard lock(gLayer.mutex);
    return findCellLocked(engine);
}

void loseEngine(EngineCell& cell) noexcept {
    {
        std::lock_guard lock(gLayer.mutex);
        if (!cell.lost) {
            cell.lost = true;
            ++gLayer.lostEngines;
        }
        gLayer.keepPortAudio = true;  // Pa_Terminate would close the lost engine too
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
        std::lock_guard lock(gLayer.mutex);
        if (cell->lost)
            return paDeviceUnavailable;
    }
    const BoundedOutcome outcome = runBounded(call, kEngineCallBoundMs);
    if (outcome.timedOut)
        loseEngine(*cell);
    return outcome.result;
}

// Under gLayer.mutex, once Pa_Initialize has succeeded.
void portAudioStarted() noexcept {
    gLayer.portAudioUp = true;
    startSoundServerWatch();
}

// True when the engine was opened on a watched server that has gone away since.
bool onGoneServer(PaStream* engine) noexcept {
    const EngineCell* cell = findCell(engine);
    return cell != nullptr && soundServerGone(cell->serverGeneration);
}

}  // namespace

PaError initializeAudio() noexcept {
    // PortAudio asserts while it lists ALSA's devices when no configuration names pcm.default.
    if (soundConfigurationUsable() != 0)
        return paNotInitialized;
    std::lock_guard lock(gLayer.mutex);
    // A terminate or an initialisation that ran out of time may still be running.
    if (gLayer.terminating.load(std::memory_order_acquire) ||
        gLayer.initialising.load(std::memory_order_acquire))
        return paDeviceUnavailable;
    if (!gLayer.portAudioUp &&
        gLayer.lateInitialisation.exchange(false, std::memory_order_acq_rel)) {
        portAudioStarted();
    } else if (!gLayer.portAudioUp) {
        gLayer.initialising.store(true, std::memory_order_release);
        const BoundedOutcome outcome = runBounded(
            [] {
                const PaError err = Pa_Initialize();
                if (err == paNoError)
                    gLayer.lateInitialisation.store(true, std::memory_order_release);
                gLayer.initialising.store(false, std::memory_order_release);
                return err;
            },
            kEngineCallBoundMs);
        if (outcome.timedOut || outcome.result != paNoError)
            return outcome.timedOut ? paDeviceUnavailable : outcome.result;
        gLayer.lateInitialisation.store(false, std::memory_order_release);
        portAudioStarted();
    } else {
        refreshSoundServerWatch();  // a server started since the last one went away is watched
    }
    ++gLayer.initialisations;
    return paNoError;
}

void terminateAudio() noexcept {
    std::lock_guard lock(gLayer.mutex);
    if (gLayer.initialisations <= 0 || --gLayer.initialisations > 0 || !gLayer.portAudioUp)
        return;
    // Pa_Terminate would close a server client that can no longer be closed safely, and every
    // lost engine too.
    if (!portAudioMayTerminate())
        gLayer.keepPortAudio = true;
    if (gLayer.keepPortAudio || gLayer.lostEngines > 0)
        return;
    stopSoundServerWatch();
    gLayer.portAudioUp = false;
    gLayer.terminating.store(true, std::memory_order_release);
    const BoundedOutcome outcome = runBounded(
        [] {
            const PaError err = Pa_Terminate();
            gLayer.terminating.store(false, std::memory_order_release);
            return err;
        },
        kEngineCallBoundMs);
    (void)outcome;  // a late terminate clears terminating itself; until then none may start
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
    cell->serverGeneration = liveSoundServerGeneration();
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    const BoundedOutcome outcome = runBounded(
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
        // and PortAudio now holds a stream the library cannot close. The cell stays with it.
        cell->cut.store(1, std::memory_order_seq_cst);
        std::lock_guard lock(gLayer.mutex);
        gLayer.keepPortAudio = true;
        return paDeviceUnavailable;
    }
    if (outcome.result != paNoError) {
        delete cell;
        return outcome.result;
    }
    {
        std::lock_guard lock(gLayer.mutex);
        gLayer.engines.push_back(cell);
    }
    *engine = cell->stream;
    return paNoError;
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
    if (cell != nullptr && soundServerGone(cell->serverGeneration)) {
        // Once an ALSA open has failed against the gone server, closing a stream opened on it
        // crashes inside ALSA's jack plugin. So it is only ended, and kept as a lost engine.
        onEngine(engine, [engine] { return Pa_AbortStream(engine); });
        loseEngine(*cell);
        return paDeviceUnavailable;
    }
    const PaError err = onEngine(engine, [engine] { return Pa_CloseStream(engine); });
    if (cell == nullptr)
        return err;
    std::lock_guard lock(gLayer.mutex);
    if (cell->lost)
        return paDeviceUnavailable;  // kept: PortAudio may still call its trampoline
    // Closed: PortAudio calls the trampoline no more.
    gLayer.engines.erase(std::find(gLayer.engines.begin(), gLayer.engines.end(), cell));
    delete cell;
    return err;
}

PaError boundedIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                 double sampleRate) noexcept {
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    const BoundedOutcome outcome = runBounded(
        [=] {
            return Pa_IsFormatSupported(hasInput ? &in : nullptr, hasOutput ? &out : nullptr,
                                        sampleRate);
        },
        kEngineCallBoundMs);
    if (outcome.timedOut) {
        std::lock_guard lock(gLayer.mutex);
        gLayer.keepPortAudio = true;  // it is still inside PortAudio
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
    std::lock_guard lock(gLayer.mutex);
    const EngineCell* cell = findCellLocked(engine);
    return cell != nullptr && cell->lost;
}

}  // namespace quill
