// The bounded call's wait, its job's hand-over between the caller and the thread, the cap on
// calls running at once, and the deadline of the Java call under way.
#include "audio/bounded_call.h"

#include <algorithm>
#include <chrono>

namespace quill {
namespace {

// Threads of bounded calls between their start and their call's return.
std::atomic<int32_t> gRunning{0};

// The deadline of the Java call under way on this thread; max() while there is none.
thread_local CallDeadline::Clock::time_point tDeadline = CallDeadline::Clock::time_point::max();

void release(BoundedJob* job) noexcept {
    if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete job;
}

// The bounded call's thread.
void runJob(void* argument) noexcept {
    auto* job = static_cast<BoundedJob*>(argument);
    const PaError result = job->run();
    gRunning.fetch_sub(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(job->mutex);
        job->result = result;
        job->done = true;
    }
    job->finished.notify_one();
    release(job);
}

}  // namespace

int32_t boundedCallsRunning() noexcept {
    return gRunning.load(std::memory_order_acquire);
}

CallDeadline::CallDeadline(Clock::time_point deadline) noexcept : previous_(tDeadline) {
    tDeadline = std::min(deadline, previous_);
}

CallDeadline::~CallDeadline() {
    tDeadline = previous_;
}

int32_t CallDeadline::limit(int32_t boundMs) noexcept {
    if (tDeadline == Clock::time_point::max())
        return std::max(boundMs, 0);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - Clock::now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::max(boundMs, 0)));
}

BoundedOutcome runJobBounded(BoundedJob* job, int32_t boundMs, ThreadStarter start) noexcept {
    if (gRunning.fetch_add(1, std::memory_order_acq_rel) >= kMaxOutstandingCalls) {
        gRunning.fetch_sub(1, std::memory_order_acq_rel);
        delete job;
        return {paDeviceUnavailable, false, true};
    }
    if (!start(runJob, job)) {
        gRunning.fetch_sub(1, std::memory_order_acq_rel);
        const PaError result = job->run();
        delete job;
        return {result, false, false};
    }
    BoundedOutcome outcome{paNoError, false, false};
    {
        std::unique_lock lock(job->mutex);
        const bool done =
            job->finished.wait_for(lock, std::chrono::milliseconds(CallDeadline::limit(boundMs)),
                                   [job] { return job->done; });
        outcome = {done ? job->result : paDeviceUnavailable, !done, false};
    }
    release(job);
    return outcome;
}

}  // namespace quill
