// The stop/mixer handshake on its own: a mixer thread entering and leaving blocks that read a
// slot, and a stop thread that empties the slot, waits, then poisons and frees what it held.
// Meant for ThreadSanitizer too (scripts/build --sanitize thread): a release that a block can
// still reach shows up there as a race or a use after free.
#include "audio/mixer_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quill {
namespace {

TEST(MixerHandshake, CountsBlocksAndWaitsOnlyWhileOneIsUnderWay) {
    MixerHandshake h;
    int asked = 0;
    const auto mayRun = [&asked] {
        ++asked;
        return false;
    };
    EXPECT_EQ(h.blocks(), 0u);
    EXPECT_FALSE(h.waitUntilUnseen(mayRun)) << "no block under way";
    EXPECT_EQ(asked, 0) << "nothing to wait for, nothing asked";

    h.enterBlock();
    EXPECT_EQ(h.blocks(), 0u) << "a block under way is not counted yet";
    EXPECT_TRUE(h.waitUntilUnseen(mayRun)) << "an engine that cannot run ends the wait";
    EXPECT_EQ(asked, 1);
    h.leaveBlock();
    EXPECT_EQ(h.blocks(), 1u);
    EXPECT_FALSE(h.waitUntilUnseen(mayRun));

    // A block under way on another thread: the wait ends only after that block has left.
    std::atomic<bool> entered{false}, leaving{false};
    std::thread mixer([&] {
        h.enterBlock();
        entered.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        leaving.store(true);
        h.leaveBlock();
    });
    while (!entered.load())
        std::this_thread::yield();
    EXPECT_TRUE(h.waitUntilUnseen([] { return true; }));
    EXPECT_TRUE(leaving.load()) << "the wait returned while the block was still under way";
    mixer.join();
    EXPECT_EQ(h.blocks(), 2u);
}

// What a block reads and writes of a stream, without atomics, as the mixer does.
struct Record {
    int64_t left;
    int64_t right;
    int64_t mixes;
};
constexpr int64_t kPoison = -0x5EADBEEF;

TEST(MixerHandshake, NoBlockReachesAStreamOnceTheWaitAfterItsStopReturns) {
    MixerHandshake h;
    std::atomic<Record*> slot{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int64_t> poisoned{0};

    // Blocks long enough that most stops land inside one.
    std::thread mixer([&] {
        while (!done.load(std::memory_order_relaxed)) {
            h.enterBlock();
            if (Record* r = slot.load(std::memory_order_seq_cst)) {
                for (int i = 0; i < 200; ++i)
                    if (r->left == kPoison || r->left != r->right) {
                        poisoned.fetch_add(1, std::memory_order_relaxed);
                        break;
                    }
                ++r->mixes;
            }
            h.leaveBlock();
        }
    });

    constexpr int kRounds = 1000;
    int waitedForABlock = 0;
    int64_t mixes = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto* r = new Record{round, round, 0};
        slot.store(r, std::memory_order_release);  // as a start publishes an opened stream
        const uint32_t start = h.blocks();
        while (h.blocks() - start < 2)
            std::this_thread::yield();
        slot.store(nullptr, std::memory_order_seq_cst);  // as a stop empties the slot
        if (h.waitUntilUnseen([] { return true; }))
            ++waitedForABlock;
        mixes += r->mixes;  // the mixer's writes are visible now
        r->left = r->right = kPoison;
        delete r;
    }
    done.store(true);
    mixer.join();

    EXPECT_EQ(poisoned.load(), 0) << "a block read a stream after its release";
    EXPECT_GT(mixes, 0) << "the blocks never saw a stream: the test proved nothing";
    EXPECT_GT(waitedForABlock, 0) << "no stop met a block under way: the test proved nothing";
    RecordProperty("stops_that_met_a_block", waitedForABlock);
}

}  // namespace
}  // namespace quill
