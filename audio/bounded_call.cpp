// The bounded call's wait and its job's hand-over between the caller and the thread.
#include "audio/bounded_call.h"

#include <chrono>

namespace quill {
namespace {

void release(BoundedJob* job) noexcept {
    if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete job;
}

// The bounded call's thread.
void runJob(void* argument) noexcept {
    auto* job = static_cast<BoundedJob*>(argument);
    const PaError result = job->run();
    {
        std::lock_guard lock(job->mutex);
        job->result = result;
        job->done = true;
    }
    job->finished.notify_one();
    release(job);
}

}  // namespace

BoundedOutcome runJobBounded(BoundedJob* job, int32_t boundMs, ThreadStarter start) noexcept {
    if (!start(runJob, job)) {
        const PaError result = job->run();
        delete job;
        return {result, false};
    }
    BoundedOutcome outcome{paNoError, false};
    {
        std::unique_lock lock(job->mutex);
        const bool done = job->finished.wait_for(lock, std::chrono::milliseconds(boundMs),
                                                 [job] { return job->done; });
        outcome = {done ? job->result : paDeviceUnavailable, !done};
    }
    release(job);
    return outcome;
}

}  // namespace quill
