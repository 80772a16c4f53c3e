// The stream lifetime's own rules, without PortAudio: the transfer gate and its passes, and the
// order of a delete against a stand-in stream. Meant for ThreadSanitizer too.
#include "audio/stream_lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"

namespace quill {
namespace {

// Transfers read the storage while a changer poisons, frees and replaces it: every transfer either
// finds the gate shut or reads storage that stays whole (one fill byte throughout) until it leaves.
TEST(TransferGate, ChangesWaitForTransfersAndTransfersNeverWait) {
    constexpr int kTransferThreads = 4;
    constexpr int kChanges = 500;
    constexpr long kMinPasses = 200;
    constexpr size_t kBytes = 256;
    TransferGate gate;
    std::atomic<uint8_t*> storage{new uint8_t[kBytes]()};
    std::atomic<bool> done{false};
    std::atomic<long> passed{0}, torn{0};
    std::vector<std::thread> transfers;
    for (int t = 0; t < kTransferThreads; ++t) {
        transfers.emplace_back([&] {
            uint8_t copy[kBytes];
            while (!done.load(std::memory_order_relaxed)) {
                if (!gate.enter()) {
                    std::this_thread::yield();
                    continue;
                }
                std::memcpy(copy, storage.load(std::memory_order_relaxed), kBytes);
                gate.leave();
                passed.fetch_add(1, std::memory_order_relaxed);
                for (uint8_t byte : copy)
                    if (byte != copy[0]) {
                        torn.fetch_add(1, std::memory_order_relaxed);
                        break;
                    }
            }
        });
    }
    // Goes on until the transfers have also had their turns, however the threads are scheduled.
    for (int change = 1; change <= kChanges || passed.load() < kMinPasses; ++change) {
        gate.beginChange();
        uint8_t* old = storage.load(std::memory_order_relaxed);
        std::memset(old, 0xAA, kBytes / 2);  // a half-poisoned copy is torn
        auto* fresh = new uint8_t[kBytes];
        std::memset(fresh, change & 0xFF, kBytes);
        storage.store(fresh, std::memory_order_relaxed);
        delete[] old;
        gate.endChange();
        std::this_thread::yield();
    }
    done.store(true);
    for (auto& th : transfers)
        th.join();
    delete[] storage.load();
    EXPECT_EQ(torn.load(), 0);
}

// A pass that meets a shut gate or a held claim backs out and leaves nothing behind: no count
// inside (the next change would wait for it for ever) and no claim (the next write would be
// refused for ever).
TEST(TransferGate, PassesThatBackOutLeaveTheGateAsTheyFoundIt) {
    TransferGate gate;
    {
        const SoleTransfer first(gate);
        ASSERT_TRUE(first);
        const SoleTransfer second(gate);
        EXPECT_FALSE(second) << "a second write of the stream overlapping the first";
        const TransferPass query(gate);
        EXPECT_TRUE(query) << "a query runs beside a transfer";
    }
    {
        const FifoChange change(gate);
        EXPECT_FALSE(TransferPass(gate)) << "a query during a change";
        EXPECT_FALSE(SoleTransfer(gate)) << "a write during a change";
    }
    EXPECT_TRUE(SoleTransfer(gate)) << "the claim of the refused write was dropped";

    // Nothing was left counted inside: a change completes at once. Were a count left, the change
    // would wait; one leave stands in for the missing one, so that the test ends either way.
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        const FifoChange change(gate);
        changed.store(true);
    });
    for (int i = 0; i < 200 && !changed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(changed.load()) << "a pass that backed out is still counted inside";
    if (!changed.load())
        gate.leave();
    changer.join();
}

// A change waits for a pass already inside, and only for as long as it stays.
TEST(TransferGate, ChangeWaitsForThePassInside) {
    TransferGate gate;
    std::atomic<bool> changed{false};
    std::thread changer;
    {
        const TransferPass pass(gate);
        ASSERT_TRUE(pass);
        changer = std::thread([&] {
            const FifoChange change(gate);
            changed.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(changed.load()) << "the FIFO changed under a pass";
    }
    changer.join();
    EXPECT_TRUE(changed.load());
}

// A stand-in stream whose close and destroy note what they saw: whether the lifecycle lock was
// held and whether the gate was shut.
struct Step {
    std::string name;
    bool locked;
    bool gateShut;
};

struct Probe {
    bool locked = true;  // the lifecycle lock, held on entry to a delete
    std::vector<Step> steps;
    AudioStream* stream = nullptr;

    void note(const char* name) {
        TransferGate& gate = stream->gate;
        const bool shut = !gate.enter();
        if (!shut)
            gate.leave();
        steps.push_back({name, locked, shut});
    }
    // The lock's two calls, as retireStream makes them.
    void lock() { locked = true; }
    void unlock() { locked = false; }
};

Probe* gProbe = nullptr;

int32_t noteClose(AudioStream&) noexcept {
    gProbe->note("close");
    return 0;
}
int32_t noteDestroy(AudioStream& s) noexcept {
    gProbe->note("destroy");
    EXPECT_EQ(s.device->streamCount.load(), 1) << "the device is released after the destroy";
    return 0;
}
int32_t unused(AudioStream&) noexcept {
    ADD_FAILURE() << "a delete called an operation it has no use for";
    return 0;
}
int32_t unusedOpen(AudioStream&, int32_t) noexcept {
    return unused(*gProbe->stream);
}

const StreamOps kProbeOps = {
    .open = unusedOpen,
    .start = unused,
    .stop = unused,
    .drain = unused,
    .flush = unused,
    .close = noteClose,
    .destroy = noteDestroy,
    .available = unused,
};

// Close under the lock with the gate shut; the holders' wait with the lock let go and the gate
// open again; the destroy under the lock; then the device's release. The last stream of a
// detached device takes the device's record with it (LeakSanitizer checks).
TEST(StreamLifetime, DeleteClosesUnderTheLockThenWaitsWithoutItThenDestroys) {
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached device" : "live device");
        Probe probe;
        gProbe = &probe;
        auto* device = new (std::nothrow) AudioDevice();
        ASSERT_NE(device, nullptr);
        AudioStream stream{};
        stream.ops = &kProbeOps;
        stream.device = device;
        probe.stream = &stream;
        retainDevice(*device);
        if (detached)
            device->detached.store(true);

        const int32_t result = retireStream(probe, stream, [&probe] { probe.note("wait"); });
        EXPECT_EQ(result, 0);
        ASSERT_EQ(probe.steps.size(), 3u);
        const Step expected[] = {
            {"close", true, true}, {"wait", false, false}, {"destroy", true, false}};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(probe.steps[i].name, expected[i].name);
            EXPECT_EQ(probe.steps[i].locked, expected[i].locked);
            EXPECT_EQ(probe.steps[i].gateShut, expected[i].gateShut);
        }
        EXPECT_TRUE(probe.locked) << "the lock is held again on return";
        if (!detached) {
            EXPECT_EQ(device->streamCount.load(), 0);
            delete device;
        }
        gProbe = nullptr;
    }
}

}  // namespace
}  // namespace quill
