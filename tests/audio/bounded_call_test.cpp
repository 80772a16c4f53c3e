// The bounded call: its caller gets the call's result in time, or gives up at the bound while the
// call runs on safely by itself; without a thread the call still runs, on the caller's thread.
#include "audio/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quill {
namespace {

TEST(BoundedCall, AnswersTheCallsResultFromAThreadOfItsOwn) {
    std::thread::id ranOn;
    const BoundedOutcome outcome = runBounded(
        [&ranOn] {
            ranOn = std::this_thread::get_id();
            return paInvalidDevice;
        },
        60000);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.result, paInvalidDevice);
    EXPECT_NE(ranOn, std::thread::id{});
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// The call outlives its caller's wait: it must still find its job and what it captured intact
// when it ends (the sanitizer builds catch a job freed under it).
TEST(BoundedCall, GivesUpAtTheBoundWhileTheCallRunsOn) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool finished = false;
    };
    auto gate = std::make_shared<Gate>();
    const BoundedOutcome outcome = runBounded(
        [gate] {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&gate] { return gate->open; });
            gate->finished = true;
            gate->changed.notify_all();
            return paNoError;
        },
        20);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.result, paDeviceUnavailable);

    std::unique_lock lock(gate->mutex);
    EXPECT_FALSE(gate->finished);
    gate->open = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&gate] { return gate->finished; });
}

TEST(BoundedCall, WithoutAThreadTheCallRunsToItsEndOnTheCallersThread) {
    const ThreadStarter refuse = [](ThreadEntry, void*) noexcept {
        return false;
    };
    std::thread::id ranOn;
    const BoundedOutcome outcome = runBounded(
        [&ranOn] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the bound
            ranOn = std::this_thread::get_id();
            return paTimedOut;
        },
        1, refuse);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.result, paTimedOut);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Calls that never return while the sound system hangs: past the cap the next call is refused at
// once, never run and without a thread; once the stuck ones return, calls run again.
TEST(BoundedCall, RefusesCallsBeyondTheCapUntilTheStuckOnesReturn) {
    ASSERT_EQ(boundedCallsRunning(), 0) << "another test left a call running";
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const auto stuck = [gate] {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&gate] { return gate->open; });
        return paNoError;
    };
    for (int i = 0; i < kMaxOutstandingCalls; ++i) {
        const BoundedOutcome outcome = runBounded(stuck, 1);
        EXPECT_TRUE(outcome.timedOut);
        EXPECT_FALSE(outcome.refused);
    }
    EXPECT_EQ(boundedCallsRunning(), kMaxOutstandingCalls);
    bool ran = false;
    const auto t0 = std::chrono::steady_clock::now();
    const BoundedOutcome refused = runBounded(
        [&ran] {
            ran = true;
            return paNoError;
        },
        5000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_TRUE(refused.refused);
    EXPECT_FALSE(refused.timedOut);
    EXPECT_EQ(refused.result, paDeviceUnavailable);
    EXPECT_FALSE(ran);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    for (int i = 0; i < 5000 && boundedCallsRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(boundedCallsRunning(), 0);
    const BoundedOutcome again = runBounded([] { return paInvalidDevice; }, 5000);
    EXPECT_FALSE(again.refused);
    EXPECT_EQ(again.result, paInvalidDevice);
}

// A bounded call waits no later than the deadline of the call under way on its thread, however
// long its own bound; without a deadline it waits its own bound.
TEST(BoundedCall, WaitsNoLaterThanTheDeadlineOfTheCallUnderWay) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    const auto slow = [release] {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return paNoError;
    };
    {
        const CallDeadline deadline(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(50));
        EXPECT_LE(CallDeadline::limit(60000), 50);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(runBounded(slow, 60000).timedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
        // A nested deadline never extends the outer one.
        const CallDeadline later(std::chrono::steady_clock::now() + std::chrono::hours(1));
        EXPECT_LE(CallDeadline::limit(60000), 50);
    }
    EXPECT_EQ(CallDeadline::limit(60000), 60000);
    release->store(true);
    for (int i = 0; i < 5000 && boundedCallsRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace quill
