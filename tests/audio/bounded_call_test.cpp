// The bounded call: its caller gets the call's result in time, or gives up at the bound while the
// call runs on safely by itself; without a thread the call still runs, on the caller's thread.
#include "audio/bounded_call.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quill
