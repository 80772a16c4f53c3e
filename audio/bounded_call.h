// A call run on a thread of its own while its caller waits at most a deadline, so that a sound
// system that hangs inside a call cannot hang the thread that made it. Java threads call
// runBounded; the call itself runs on the new thread, or on the caller's when none can be had.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace quill {

// The platform's half (bounded_call_thread_*.cpp). Starts a detached thread that runs
// entry(argument) and then ends; false when no thread could be started, and entry is not run.
using ThreadEntry = void (*)(void* argument) noexcept;
[[nodiscard]] bool startDetachedThread(ThreadEntry entry, void* argument) noexcept;
using ThreadStarter = bool (*)(ThreadEntry entry, void* argument) noexcept;

// At most this many bounded calls run at once, counting those whose callers stopped waiting.
// Calls on the library's engines wait for one another (pa_guard.cpp), so more are outstanding
// only while the sound system hangs; then the next call is refused rather than adding a thread
// that may never end.
inline constexpr int32_t kMaxOutstandingCalls = 8;

// Any thread. Bounded calls whose thread is running now (started and not yet returned).
[[nodiscard]] int32_t boundedCallsRunning() noexcept;

// The time by which the library call under way on this thread must answer: every bounded call it
// makes waits no later than this. Set for the length of one Java call (the lifecycle lock sets
// it); with none set a bounded call waits its own bound only.
class CallDeadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit CallDeadline(Clock::time_point deadline) noexcept;
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // Java thread. boundMs, or less when the call under way must answer sooner; never below 0.
    [[nodiscard]] static int32_t limit(int32_t boundMs) noexcept;

private:
    Clock::time_point previous_;
};

// One call handed to a thread. Between calls of its holders:
// - mutex guards done and result; done turns true once, after result is set, and finished is
//   notified after that;
// - refs counts the holders, the caller and the thread (2 from the start); whichever lets go
//   last frees the job, so a caller that stopped waiting leaves the thread a valid record.
struct BoundedJob {
    virtual ~BoundedJob() = default;
    virtual PaError run() noexcept = 0;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    PaError result = paNoError;
    std::atomic<int> refs{2};
};

template <typename F>
struct BoundedJobOf final : BoundedJob {
    explicit BoundedJobOf(F f) : call(f) {}
    PaError run() noexcept override { return call(); }
    F call;
};

struct BoundedOutcome {
    PaError result;  // the call's, or paDeviceUnavailable when it ran out of time or was refused
    bool timedOut;   // the call may still be running, and may never return
    bool refused;    // kMaxOutstandingCalls were running: the call was never made
};

// Java thread. Starts job on a thread through start and waits at most boundMs for it (less when
// the call under way must answer sooner, CallDeadline); gives up the caller's reference either
// way. When no thread starts, the job runs on the caller's thread; when kMaxOutstandingCalls
// run already, it is freed unrun.
[[nodiscard]] BoundedOutcome runJobBounded(BoundedJob* job, int32_t boundMs,
                                           ThreadStarter start) noexcept;

// Java thread. Runs call() (noexcept, returning a PaError) on a new detached thread and waits at
// most boundMs for it. Without memory or a thread the call runs on the caller's thread: better an
// unbounded call than none at all. A call that runs out of time keeps its thread, and whatever
// the call holds, until it returns; with kMaxOutstandingCalls running the call is refused.
template <typename F>
[[nodiscard]] BoundedOutcome runBounded(F call, int32_t boundMs,
                                        ThreadStarter start = startDetachedThread) noexcept {
    auto* job = new (std::nothrow) BoundedJobOf<F>(call);
    if (job == nullptr)
        return {call(), false, false};
    return runJobBounded(job, boundMs, start);
}

}  // namespace quill
