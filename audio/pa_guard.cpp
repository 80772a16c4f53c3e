// The engine layer: every engine's cell and trampoline, the cut-off of lost engines, PortAudio's
// counted initialisation, and the bounded engine calls the streams and the device make. Java
// threads; the trampoline runs on PortAudio's callback threads.
#include "audio/pa_guard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "audio/bounded_call.h"
#include "audio/sound_system_watch.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

// What stands between PortAudio and the library's callback, and the engine's one call. Freed once
// its engine has closed (by the library's close, or by the layer for an engine left to it); kept
// for good when the engine is lost.
struct EngineCell {
    PaStreamCallback* callback;
    void* userData;
    int32_t outputBytesPerFrame;   // to silence a block once cut off; 0 when not interleaved
    std::atomic<uint32_t> cut;     // 1: the library's callback is never reached again
    std::atomic<uint32_t> inside;  // 1 while the trampoline is in the library's callback
    // The rest is guarded by EngineLayer::mutex.
    PaStream* stream;  // set once the open returned; null until then or when it failed
    // The watched server the engine was opened on, 0 if unknown; set before the open, and once
    // more by the open's own thread when that open made libjack free the earlier clients.
    std::atomic<uint32_t> serverGeneration;
    bool callOut;                 // a call on the engine (its open included) is inside PortAudio
    bool settling;                // with callOut: the layer waits before it closes a left engine
    bool late;                    // with callOut: the caller of that call gave up waiting for it
    Clock::time_point callSince;  // when that call began
    PaError lastResult;           // what the engine's last call answered, once it returned
    bool closed;                  // Pa_CloseStream returned: PortAudio calls the trampoline no more
    bool leftToLayer;             // the library let go of the engine; the layer closes it
    bool lost;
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

// Everything the engine layer knows between calls. Java threads, and the bounded calls' threads
// as their calls end. Between calls:
// - mutex guards every field but the cells' cut and inside. It is never held across a PortAudio
//   or JACK call that can wait (only across the queries' flag reads, engineIsActive and
//   engineIsStopped), nor across a wait other than on changed, which is notified whenever a call
//   leaves an engine and when an initialise or terminate ends. The sound-system watch's lock is
//   taken under it, never the other way round; it is taken under gPortAudioCalls, never the
//   other way round.
// - engines holds the cell of every engine from its open's start until it has closed (the cell
//   is freed then), and of every lost one for good. lostEngines counts those marked lost; a cell
//   once lost stays lost, and was cut off.
// - A cell with callOut has a bounded call's thread inside PortAudio on its engine; no other call
//   is made on that engine until it returns. A cell leftToLayer was cut off, and is closed by the
//   next bounded call's thread to end (closeLeftEngines) once no call is out on it.
// - initialisations counts those handed out and not given back. portAudioUp: the library holds
//   PortAudio initialised, which may outlast the last initialisation when it is kept.
// - keepPortAudio only ever turns true: from then on PortAudio is never terminated, since that
//   could hang or abort (a lost engine, a server gone away).
// - initialising / terminating: a Pa_Initialize / Pa_Terminate runs on a bounded call's thread,
//   perhaps past its bound; no initialisation starts while either is set, and that thread clears
//   them. lateInitialisation: an initialisation whose caller gave up did succeed; the next
//   initializeAudio takes it up instead of initialising again. initResult: the last one's answer;
//   initialisingSince: when the one under way began.
// - callRanLate only ever turns true, once an engine call outlasted its bound: the server stalled
//   under PortAudio's own client, and closing that client at exit may fail, where PortAudio's JACK
//   host asserts (seen after six stalls of 3 s) or libjack crashes (after 20 s stalls). From then
//   on PortAudio is never terminated, at exit or when the last device goes.
// - exiting only ever turns true, when the process ends (closeEnginesForExit): from then on no
//   engine opens, PortAudio neither starts nor terminates again, and the engines it closed are
//   kept as lost, so a call still made on one answers at once.
struct EngineLayer {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EngineCell*> engines;
    int32_t lostEngines = 0;
    int32_t initialisations = 0;
    bool portAudioUp = false;
    bool keepPortAudio = false;
    bool initialising = false;
    bool lateInitialisation = false;
    PaError initResult = paNoError;
    Clock::time_point initialisingSince;
    bool terminating = false;
    bool exiting = false;
    bool callRanLate = false;
};

// Never destroyed: a bounded call's thread still inside PortAudio when the process ends records
// its end here after the library's static objects are gone.
EngineLayer& gLayer = *new EngineLayer();

// PortAudio takes one call at a time: its list of open streams, and its ALSA host's error
// variable, are shared by every thread without a lock. The lifecycle lock alone does not keep to
// that once a bounded call runs late: its thread is still inside PortAudio while the next call
// begins. So every call into PortAudio that can reach a host API takes this lock on the thread
// that makes it, for that call alone, with no other lock held. A call that waits for it past its
// caller's bound is late like any other; the callbacks never take it. Never destroyed, like the
// layer.
std::mutex& gPortAudioCalls = *new std::mutex();

// A call that made libjack free every earlier client (an open: PortAudio's, the format query's,
// the initialisation's probes) freed the watcher with them, and a new one watches from here on,
// before the next call: an engine opened meanwhile would know no server to count as gone.
template <typename F>
PaError oneAtATime(F call) noexcept {
    std::lock_guard lock(gPortAudioCalls);
    const uint32_t freed = soundClientsFreed();
    const PaError result = call();
    if (soundClientsFreed() != freed)
        refreshSoundServerWatch();
    return result;
}

// Why this thread's last paDeviceUnavailable from the layer came (lastRefusal); each public call
// below clears it first, so a PortAudio answer of its own leaves ReasonUnknown.
thread_local FailureReason tRefusal = ReasonUnknown;

PaError refuse(FailureReason why) noexcept {
    tRefusal = why;
    return paDeviceUnavailable;
}

// A bounded call that did not answer in time, or was never made, answers as a silent server.
PaError answerOf(const BoundedOutcome& outcome) noexcept {
    return outcome.timedOut || outcome.refused ? refuse(SoundSystemSilent) : outcome.result;
}

Clock::time_point after(int32_t ms) noexcept {
    return Clock::now() + std::chrono::milliseconds(ms);
}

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

// Under gLayer.mutex, for a cell PortAudio calls no more.
void dropCellLocked(EngineCell* cell) noexcept {
    gLayer.engines.erase(std::find(gLayer.engines.begin(), gLayer.engines.end(), cell));
    delete cell;
}

// Under gLayer.mutex; the caller cuts the cell off.
void markLostLocked(EngineCell& cell) noexcept {
    if (!cell.lost) {
        cell.lost = true;
        ++gLayer.lostEngines;
    }
    gLayer.keepPortAudio = true;  // Pa_Terminate would close the lost engine too
}

// A bounded call's thread holding gPortAudioCalls, before a call that may open a server client
// (asking the server), or that closes an engine (from what libjack said alone). When the next open
// would make libjack free every client of the process (soundClientsAboutToBeFreed), every open
// engine is closed first, while closing it is still safe, and kept as lost: its callback cut off,
// its device gone with the server's generation. Holding gPortAudioCalls, no other call is inside
// PortAudio; a call queued for it on one of these engines finds it closed (onStream,
// closeUnlessGone), and the queries find it lost before it closes (engineIsActive).
void closeEnginesBeforeFree(AskServer ask) noexcept {
    if (!soundClientsAboutToBeFreed(ask))
        return;
    std::vector<EngineCell*> closing;
    {
        std::lock_guard lock(gLayer.mutex);
        for (EngineCell* cell : gLayer.engines)
            if (cell->stream != nullptr && !cell->closed && !cell->lost) {
                cell->closed = true;
                markLostLocked(*cell);  // answered at once from now on
                closing.push_back(cell);
            }
    }
    for (EngineCell* cell : closing) {
        cutOff(*cell);
        (void)Pa_CloseStream(cell->stream);
    }
    gLayer.changed.notify_all();
}

// Under gPortAudioCalls every server client of the process is opened (PortAudio's, those of
// ALSA's jack plugin inside PortAudio's calls, the watch's), and libjack frees the process's
// clients only inside such an open (sound_system_watch_linux.cpp). So whether the engine's
// server is gone is asked here, under that lock, where no open can change the answer before the
// close: an engine on a gone server is only ended, since closing it reaches a client that may be
// freed. But once libjack has shut a client down and before its free, every engine can still be
// closed, and is, this one with the rest: ended only, each would hold its ALSA device for good.
// closed: Pa_CloseStream ran here. An engine the layer closed ahead of libjack's free
// (closeEnginesBeforeFree) is not called again: it answers paDeviceUnavailable, closed false.
PaError closeUnlessGone(EngineCell& cell, bool endOnly, bool& closed) noexcept {
    std::lock_guard lock(gPortAudioCalls);
    closed = false;
    closeEnginesBeforeFree(AskServer::No);
    {
        std::lock_guard layer(gLayer.mutex);
        if (cell.closed)
            return paDeviceUnavailable;
    }
    closed = !endOnly && !soundServerGone(cell.serverGeneration);
    return closed ? Pa_CloseStream(cell.stream) : Pa_AbortStream(cell.stream);
}

// A call on an engine's PortAudio stream, under gPortAudioCalls, unless the layer has closed the
// engine meanwhile (closeEnginesBeforeFree): a call queued for the lock then answers
// paDeviceUnavailable, and PortAudio never sees the stream again.
template <typename F>
PaError onStream(PaStream* engine, F call) noexcept {
    return oneAtATime([&]() -> PaError {
        {
            std::lock_guard lock(gLayer.mutex);
            const EngineCell* cell = findCellLocked(engine);
            if (cell != nullptr && cell->closed)
                return paDeviceUnavailable;
        }
        return call(engine);
    });
}

void loseEngine(EngineCell& cell) noexcept {
    {
        std::lock_guard lock(gLayer.mutex);
        markLostLocked(cell);
    }
    cutOff(cell);
}

// How long a left engine's server must go on answering before the engine is closed. A server
// resumed from a stall may be ending (stopped, then terminated, and killed when it does not end
// in time), and a client closed while its server goes crashes in libjack or ALSA's jack plugin;
// by then the watch has heard such an end. Closed 0.5 s and 5 s after a resume that was followed
// by a terminate, an engine crashed so (once in several runs at 5 s).
constexpr int32_t kLeftEngineSettleMs = 20000;

// A bounded call's thread, its own call done (or a Java thread whose bounded call ran on it).
// Closes, one after another, every engine left to the layer that no call is inside, and frees
// their cells. One whose server has gone, or whose last call failed (its server may be going),
// is only ended, and kept as lost: closing it may crash in ALSA's jack plugin.
void closeLeftEngines() noexcept {
    std::unique_lock lock(gLayer.mutex);
    bool settled = false;
    for (;;) {
        EngineCell* next = nullptr;
        for (EngineCell* cell : gLayer.engines)
            if (cell->leftToLayer && !cell->callOut && !cell->lost) {
                next = cell;
                break;
            }
        if (next == nullptr)
            return;
        if (next->stream == nullptr || next->closed) {
            dropCellLocked(next);
            continue;
        }
        next->callOut = true;
        next->late = false;
        next->settling = true;
        lock.unlock();
        if (!settled) {
            Pa_Sleep(kLeftEngineSettleMs);
            settled = true;
        }
        lock.lock();
        next->settling = false;
        next->callSince = Clock::now();
        const PaError last = next->lastResult;
        const bool failed =
            last != paNoError && last != paStreamIsNotStopped && last != paStreamIsStopped;
        lock.unlock();
        bool closed = false;
        (void)closeUnlessGone(*next, failed, closed);
        lock.lock();
        next->callOut = false;
        if (closed)
            dropCellLocked(next);
        else
            markLostLocked(*next);  // cut off when it was left to the layer
        gLayer.changed.notify_all();
    }
}

// A bounded call's thread, once its call on the engine has returned: the engine is free for the
// next call, and what was left to the layer meanwhile is closed.
void endEngineCall(EngineCell* cell, PaError result) noexcept {
    {
        std::lock_guard lock(gLayer.mutex);
        cell->lastResult = result;
        cell->callOut = false;
    }
    gLayer.changed.notify_all();
    closeLeftEngines();
}

// Under gLayer.mutex. A call out past its bound on a server that is still there means that the
// server is stalled: another call would only wait as long, holding the lifecycle lock meanwhile,
// so that the bounds of the calls queued behind it would add up. A call whose caller gave up on
// it counts at once: its caller's deadline began before the call did, so it may give up a little
// short of the bound as measured from the call's start. One out for kEngineLostAfterMs
// is stuck, not a sign of the server (its engine is lost); one on a server that has gone says
// nothing of the server there now (a client of a killed server may never return); the layer's
// wait before it closes a left engine is no call at all.
bool serverStalledLocked(const EngineCell* except, Clock::time_point now) noexcept {
    for (const EngineCell* other : gLayer.engines) {
        if (other == except || !other->callOut || other->settling || other->lost)
            continue;
        const auto out = now - other->callSince;
        if ((other->late || out >= std::chrono::milliseconds(kEngineCallBoundMs)) &&
            out < std::chrono::milliseconds(kEngineLostAfterMs) &&
            !soundServerGone(other->serverGeneration))
            return true;
    }
    return false;
}

enum class Claim { Taken, Busy, Lost };

// Java thread. Takes the engine's one call. A call still out is waited for while it is within
// its own bound (and the caller's deadline); one out past its bound, on this engine or another,
// means the server is stalled, and the engine answers Busy at once until it returns, so that a
// stall costs one bound and not one per call or per engine. Lost: the engine is lost, or is now,
// its call out for kEngineLostAfterMs.
Claim claimEngine(EngineCell& cell) noexcept {
    const Clock::time_point until = after(CallDeadline::limit(kEngineCallBoundMs));
    std::unique_lock lock(gLayer.mutex);
    for (;;) {
        if (cell.lost)
            return Claim::Lost;
        if (!cell.callOut) {
            if (serverStalledLocked(&cell, Clock::now()))
                return Claim::Busy;
            cell.callOut = true;
            cell.late = false;
            cell.callSince = Clock::now();
            return Claim::Taken;
        }
        const Clock::time_point now = Clock::now();
        if (now >= cell.callSince + std::chrono::milliseconds(kEngineLostAfterMs)) {
            markLostLocked(cell);
            lock.unlock();
            cutOff(cell);
            return Claim::Lost;
        }
        const Clock::time_point late =
            cell.callSince + std::chrono::milliseconds(kEngineCallBoundMs);
        if (now >= until || now >= late)
            return Claim::Busy;
        gLayer.changed.wait_until(lock, std::min(until, late));
    }
}

enum class Ran { InTime, Late, Refused };

// Java thread, the engine claimed. Runs call on a bounded call's thread, which frees the engine
// when the call returns. result: the call's answer in time, else paDeviceUnavailable.
template <typename F>
Ran runClaimed(EngineCell& cell, F call, PaError& result) noexcept {
    EngineCell* c = &cell;
    const BoundedOutcome outcome = runBounded(
        [c, call] {
            const PaError err = call();
            endEngineCall(c, err);
            return err;
        },
        kEngineCallBoundMs);
    std::lock_guard lock(gLayer.mutex);
    result = refuse(SoundSystemSilent);
    if (outcome.refused) {
        cell.callOut = false;
        return Ran::Refused;
    }
    if (cell.callOut) {
        cell.late = true;
        gLayer.callRanLate = true;
        return Ran::Late;
    }
    tRefusal = ReasonUnknown;
    result = cell.lastResult;  // in time, or just after the wait gave up
    return Ran::InTime;
}

// Java thread. The library lets go of an engine it could not close in time: cut off already, it
// is closed by the call out on it once that returns, or now on a thread of its own.
void leaveToLayer(EngineCell& cell) noexcept {
    bool nobodyInside = false;
    {
        std::lock_guard lock(gLayer.mutex);
        cell.leftToLayer = true;
        nobodyInside = !cell.callOut;
    }
    if (nobodyInside)  // not waited for: the layer closes it in its own time
        (void)runBounded(
            [] {
                closeLeftEngines();
                return paNoError;
            },
            0);
}

// A call on a known engine: one at a time, lost ones answer at once, a late one keeps the engine.
template <typename F>
PaError onEngine(PaStream* engine, F call) noexcept {
    EngineCell* cell = findCell(engine);
    if (cell == nullptr)
        return answerOf(runBounded(call, kEngineCallBoundMs));
    const CallDeadline deadline(after(kEngineCallBoundMs));
    const Claim claim = claimEngine(*cell);
    if (claim == Claim::Busy)
        return refuse(SoundSystemSilent);
    if (claim == Claim::Lost)
        return refuse(SoundSystemGone);
    PaError result = paNoError;
    runClaimed(*cell, call, result);
    return result;
}

// True when the engine was opened on a watched server that has gone away since.
bool onGoneServer(PaStream* engine) noexcept {
    const EngineCell* cell = findCell(engine);
    return cell != nullptr && soundServerGone(cell->serverGeneration);
}

// Java thread, under gLayer.mutex: waits while an initialise or terminate runs, until `until`.
bool waitForStartOrEnd(std::unique_lock<std::mutex>& lock, Clock::time_point until) noexcept {
    return gLayer.changed.wait_until(lock, until,
                                     [] { return !gLayer.initialising && !gLayer.terminating; });
}

}  // namespace

PaError initializeAudio() noexcept {
    tRefusal = ReasonUnknown;
    // PortAudio asserts while it lists ALSA's devices when no configuration names pcm.default.
    if (soundConfigurationUsable() != 0) {
        tRefusal = BadSoundConfiguration;
        return paNotInitialized;
    }
    const CallDeadline deadline(after(kInitialiseBoundMs));
    const Clock::time_point until = after(CallDeadline::limit(kInitialiseBoundMs));
    std::unique_lock lock(gLayer.mutex);
    if (gLayer.exiting)
        return paDeviceUnavailable;
    // A start-up or a terminate still under way is waited for, not failed at once; one inside
    // PortAudio for kEngineLostAfterMs is stuck there (libjack can deadlock in a start-up while
    // many clients come and go), and PortAudio cannot start again beside it.
    if (gLayer.initialising &&
        Clock::now() - gLayer.initialisingSince > std::chrono::milliseconds(kEngineLostAfterMs))
        return refuse(SoundSystemSilent);
    if (!waitForStartOrEnd(lock, until))
        return refuse(SoundSystemSilent);
    if (!gLayer.portAudioUp && !gLayer.lateInitialisation) {
        gLayer.initialising = true;
        gLayer.initialisingSince = Clock::now();
        lock.unlock();
        const BoundedOutcome outcome = runBounded(
            [] {
                // The watch opens its client under the same lock as PortAudio's own opens.
                const PaError err = oneAtATime([] {
                    const PaError initialised = Pa_Initialize();
                    if (initialised == paNoError)
                        startSoundServerWatch();
                    return initialised;
                });
                {
                    std::lock_guard done(gLayer.mutex);
                    gLayer.initResult = err;
                    gLayer.lateInitialisation = err == paNoError;
                    gLayer.initialising = false;
                }
                gLayer.changed.notify_all();
                closeLeftEngines();
                return err;
            },
            kInitialiseBoundMs);
        lock.lock();
        if (outcome.refused) {
            gLayer.initialising = false;
            gLayer.changed.notify_all();
            return refuse(SoundSystemSilent);
        }
        // Still pending: the next initializeAudio waits for it.
        if (gLayer.initialising)
            return refuse(SoundSystemSilent);
        if (!gLayer.lateInitialisation)
            return gLayer.initResult;
    }
    if (gLayer.lateInitialisation) {
        gLayer.lateInitialisation = false;
        gLayer.portAudioUp = true;
    } else {
        // A server started since the last one went away is watched from now on.
        lock.unlock();
        (void)runBounded(
            [] {
                return oneAtATime([] {
                    closeEnginesBeforeFree(AskServer::Yes);  // a new watcher's open may free them
                    refreshSoundServerWatch();
                    return paNoError;
                });
            },
            kEngineCallBoundMs);
        lock.lock();
    }
    ++gLayer.initialisations;
    return paNoError;
}

void terminateAudio() noexcept {
    std::unique_lock lock(gLayer.mutex);
    if (gLayer.initialisations <= 0 || --gLayer.initialisations > 0 || !gLayer.portAudioUp ||
        gLayer.exiting)
        return;
    // Pa_Terminate would close a server client that can no longer be closed safely, and every
    // lost engine too. Once an engine call ran late, the server stalled under PortAudio's own
    // client as well, and closing that client crashed in libjack (in Pa_Terminate, after 20 s
    // stalls), as at exit: PortAudio is kept for the next device.
    if (!portAudioMayTerminate() || gLayer.callRanLate)
        gLayer.keepPortAudio = true;

    if (gLayer.keepPortAudio || gLayer.lostEngines > 0)
        return;
    // A call still inside PortAudio, or an engine still to be closed: PortAudio stays up for now,
    // and the next device counts on it.
    if (!gLayer.engines.empty() || boundedCallsRunning() > 0)
        return;
    gLayer.portAudioUp = false;
    gLayer.terminating = true;
    lock.unlock();
    const CallDeadline deadline(after(kInitialiseBoundMs));
    const BoundedOutcome outcome = runBounded(
        [] {
            const PaError err = oneAtATime([] {
                stopSoundServerWatch();
                return Pa_Terminate();
            });
            {
                std::lock_guard done(gLayer.mutex);
                gLayer.terminating = false;
            }
            gLayer.changed.notify_all();
            return err;
        },
        kInitialiseBoundMs);
    if (outcome.refused) {
        lock.lock();
        gLayer.terminating = false;
        gLayer.portAudioUp = true;  // nothing was terminated: kept for the next device
        gLayer.changed.notify_all();
    }
    // A late terminate clears terminating itself; the next initialisation waits for it.
}

PaError boundedOpen(PaStream** engine, const PaStreamParameters* input,
                    const PaStreamParameters* output, double sampleRate,
                    unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                    void* userData) noexcept {
    tRefusal = ReasonUnknown;
    auto* cell = new (std::nothrow) EngineCell();
    if (cell == nullptr)
        return paInsufficientMemory;
    cell->callback = callback;
    cell->userData = userData;
    if (output != nullptr && (output->sampleFormat & paNonInterleaved) == 0)
        cell->outputBytesPerFrame = Pa_GetSampleSize(output->sampleFormat) * output->channelCount;
    cell->outputBytesPerFrame = std::max(cell->outputBytesPerFrame, 0);
    cell->serverGeneration = liveSoundServerGeneration();
    cell->callOut = true;
    cell->callSince = Clock::now();
    {
        std::lock_guard lock(gLayer.mutex);
        if (gLayer.exiting) {
            delete cell;
            return paDeviceUnavailable;
        }
        // On a stalled server another open would only wait as long, and leave one more thread
        // behind.
        if (serverStalledLocked(nullptr, cell->callSince)) {
            delete cell;
            return refuse(SoundSystemSilent);
        }
        gLayer.engines.push_back(cell);
    }
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    const CallDeadline deadline(after(kEngineCallBoundMs));
    const BoundedOutcome outcome = runBounded(
        [=] {
            PaStream* stream = nullptr;
            const PaError err = oneAtATime([&] {
                const uint32_t freed = soundClientsFreed();
                closeEnginesBeforeFree(AskServer::Yes);
                // A server can refuse one client and take the next: a watcher whose open failed
                // is tried again here, since an engine opened on no watched server is never known
                // to have lost it.
                refreshSoundServerWatch();
                cell->serverGeneration.store(liveSoundServerGeneration());
                const PaError opened =
                    Pa_OpenStream(&stream, hasInput ? &in : nullptr, hasOutput ? &out : nullptr,
                                  sampleRate, framesPerBuffer, flags, trampoline, cell);
                // Its own client came after the others were freed: it belongs to the server
                // watched from now on, and is closed, not kept, when it goes. Asked before the
                // lock goes, since the next open may free the clients again; and the engine is
                // known before then too, so that the next call's close ahead of a free closes it.
                if (soundClientsFreed() != freed) {
                    refreshSoundServerWatch();
                    cell->serverGeneration.store(liveSoundServerGeneration());
                }
                std::lock_guard layer(gLayer.mutex);
                cell->stream = opened == paNoError ? stream : nullptr;
                return opened;
            });
            endEngineCall(cell, err);
            return err;
        },
        kEngineCallBoundMs);
    std::lock_guard lock(gLayer.mutex);
    if (outcome.refused) {
        dropCellLocked(cell);
        return refuse(SoundSystemSilent);
    }
    if (cell->callOut) {
        // Still inside the open: whatever it opens never reaches the library's callback (it was
        // never started), and is closed as soon as the open returns.
        cell->cut.store(1, std::memory_order_seq_cst);
        cell->leftToLayer = true;
        cell->late = true;
        gLayer.callRanLate = true;
        return refuse(SoundSystemSilent);
    }
    const PaError err = cell->lastResult;
    if (err != paNoError) {
        dropCellLocked(cell);
        return err;
    }
    *engine = cell->stream;
    return paNoError;
}

PaError boundedStart(PaStream* engine) noexcept {
    tRefusal = ReasonUnknown;
    if (onGoneServer(engine))
        return refuse(SoundSystemGone);
    const PaError err = onEngine(engine, [engine] { return onStream(engine, Pa_StartStream); });
    // Running already: a start that ran late came through.
    return err == paStreamIsNotStopped ? paNoError : err;
}

PaError boundedStop(PaStream* engine) noexcept {
    tRefusal = ReasonUnknown;
    // With its server gone nothing queued can play out, and a stop would wait for it forever.
    // It still ends the engine, and answers that the device has gone.
    if (onGoneServer(engine)) {
        const PaError err = onEngine(engine, [engine] { return onStream(engine, Pa_AbortStream); });
        return err == paNoError ? refuse(SoundSystemGone) : err;
    }
    return onEngine(engine, [engine] { return onStream(engine, Pa_StopStream); });
}

PaError boundedAbort(PaStream* engine) noexcept {
    tRefusal = ReasonUnknown;
    return onEngine(engine, [engine] { return onStream(engine, Pa_AbortStream); });
}

PaError boundedClose(PaStream* engine) noexcept {
    tRefusal = ReasonUnknown;
    EngineCell* cell = findCell(engine);
    if (cell == nullptr)
        return answerOf(
            runBounded([engine] { return onStream(engine, Pa_CloseStream); }, kEngineCallBoundMs));
    if (soundServerGone(cell->serverGeneration)) {
        // Once an ALSA open has failed against the gone server, closing a stream opened on it
        // crashes inside ALSA's jack plugin. So it is only ended, and kept as a lost engine,
        // unless no open has come since libjack took the server for gone (closeUnlessGone).
        onEngine(engine, [cell] {
            bool closed = false;
            return closeUnlessGone(*cell, true, closed);
        });
        loseEngine(*cell);
        return refuse(SoundSystemGone);
    }
    // The library's records may go as soon as this returns, closed in time or not.
    cutOff(*cell);
    const CallDeadline deadline(after(kEngineCallBoundMs));
    const Claim claim = claimEngine(*cell);
    if (claim == Claim::Lost)
        return refuse(SoundSystemGone);  // kept: PortAudio may still call its trampoline
    PaError err = paDeviceUnavailable;
    const Ran ran = claim == Claim::Busy
                        ? Ran::Late
                        : runClaimed(
                              *cell,
                              [cell, engine] {
                                  bool closed = false;
                                  const PaError err = closeUnlessGone(*cell, false, closed);
                                  std::lock_guard lock(gLayer.mutex);
                                  if (closed)
                                      cell->closed = true;
                                  else
                                      markLostLocked(*cell);  // cut off above
                                  return err;
                              },
                              err);
    if (ran != Ran::InTime) {
        leaveToLayer(*cell);
        return refuse(SoundSystemSilent);
    }
    std::lock_guard lock(gLayer.mutex);
    if (cell->lost)
        return refuse(SoundSystemGone);
    dropCellLocked(cell);  // closed: PortAudio calls the trampoline no more
    return err;
}

PaError boundedIsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                 double sampleRate) noexcept {
    const bool hasInput = input != nullptr, hasOutput = output != nullptr;
    const PaStreamParameters in = hasInput ? *input : PaStreamParameters{};
    const PaStreamParameters out = hasOutput ? *output : PaStreamParameters{};
    tRefusal = ReasonUnknown;
    // A late answer keeps PortAudio from terminating until it comes (boundedCallsRunning).
    return answerOf(runBounded(
        [=] {
            const PaError err = oneAtATime([&] {
                closeEnginesBeforeFree(AskServer::Yes);
                return Pa_IsFormatSupported(hasInput ? &in : nullptr, hasOutput ? &out : nullptr,
                                            sampleRate);
            });
            closeLeftEngines();
            return err;
        },
        kEngineCallBoundMs));
}

// The queries read a flag of PortAudio's stream, and ask it under the layer's mutex: an engine
// the layer closes from another thread (closeEnginesBeforeFree) is marked lost under it first.
PaError engineIsActive(PaStream* engine) noexcept {
    std::lock_guard lock(gLayer.mutex);
    const EngineCell* cell = findCellLocked(engine);
    if (cell != nullptr && cell->lost)
        return 0;
    if (cell != nullptr && cell->callOut)
        return 1;  // a late call may leave it running: it may run until it answers
    return Pa_IsStreamActive(engine);
}

PaError engineIsStopped(PaStream* engine) noexcept {
    std::lock_guard lock(gLayer.mutex);
    const EngineCell* cell = findCellLocked(engine);
    if (cell != nullptr && cell->lost)
        return 1;
    if (cell != nullptr && cell->callOut)
        return 1;  // a start waits for the call out, and answers for a running engine
    return Pa_IsStreamStopped(engine);
}

bool engineLost(PaStream* engine) noexcept {
    std::lock_guard lock(gLayer.mutex);
    const EngineCell* cell = findCellLocked(engine);
    return cell != nullptr && cell->lost;
}

FailureReason lastRefusal() noexcept {
    return tRefusal;
}

void closeEnginesForExit(int32_t boundMs) noexcept {
    std::vector<EngineCell*> closing;
    {
        std::lock_guard lock(gLayer.mutex);
        if (gLayer.exiting)
            return;
        gLayer.exiting = true;
        // After a stall libjack's clients are fragile: a close then (the watcher's too) crashed
        // the VM as it went down. So a process that saw one leaves its clients to the server, as
        // a killed one does, and the next process waits for the server to drop them.
        if (gLayer.callRanLate)
            return;
        // An engine with a call inside PortAudio is that call's; one on a gone server is never
        // closed (ALSA's jack plugin crashes there), and its server has no client to drop.
        for (EngineCell* cell : gLayer.engines)
            if (cell->stream != nullptr && !cell->closed && !cell->lost && !cell->callOut &&
                !soundServerGone(cell->serverGeneration)) {
                cell->callOut = true;
                cell->callSince = Clock::now();
                closing.push_back(cell);
            }
    }
    for (EngineCell* cell : closing)
        cutOff(*cell);
    const CallDeadline deadline(after(boundMs));
    (void)runBounded(
        [closing] {
            for (EngineCell* cell : closing) {
                bool closed = false;
                (void)closeUnlessGone(*cell, false, closed);
                std::lock_guard lock(gLayer.mutex);
                if (closed)
                    cell->closed = true;
                cell->callOut = false;
                cell->lost = true;  // kept, and answered at once from now on
                ++gLayer.lostEngines;
            }
            bool terminate = false;
            {
                std::lock_guard lock(gLayer.mutex);
                // Only with nothing else inside PortAudio or still to close: this call is the
                // one bounded call running, and every engine left is one it closed.
                terminate = gLayer.portAudioUp && !gLayer.keepPortAudio && !gLayer.callRanLate &&
                            !gLayer.initialising && !gLayer.terminating &&
                            boundedCallsRunning() == 1 && gLayer.engines.size() == closing.size() &&
                            portAudioMayTerminate();
                if (terminate)
                    gLayer.portAudioUp = false;
            }
            oneAtATime([terminate] {
                stopSoundServerWatch();
                // gives back PortAudio's own server client, unless libjack freed it meanwhile
                return terminate && portAudioMayTerminate() ? Pa_Terminate() : paNoError;
            });
            return paNoError;
        },
        boundMs);
}

int32_t enginesHeld() noexcept {
    std::lock_guard lock(gLayer.mutex);
    return static_cast<int32_t>(gLayer.engines.size());
}

}  // namespace quill
