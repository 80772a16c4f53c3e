#include "jni/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quill {
namespace {

constexpr uint32_t kDevice = kindBit(HandleKind::Device);
constexpr uint32_t kOutput = kindBit(HandleKind::OutputStream);
constexpr uint32_t kInput = kindBit(HandleKind::InputStream);
constexpr uint32_t kAnyKind = kDevice | kAnyStream;

TEST(HandleTable, FindsLiveRecordsOnlyUnderTheirOwnKind) {
    HandleTable table;
    int device, output, input;
    const int32_t d = table.add(HandleKind::Device, &device);
    const int32_t o = table.add(HandleKind::OutputStream, &output);
    const int32_t i = table.add(HandleKind::InputStream, &input);
    for (int32_t h : {d, o, i})
        EXPECT_GT(h, 0);
    EXPECT_NE(d, o);
    EXPECT_NE(o, i);

    EXPECT_EQ(table.find(d, kDevice).record(), &device);
    EXPECT_EQ(table.find(o, kOutput).record(), &output);
    EXPECT_EQ(table.find(o, kAnyStream).record(), &output);
    EXPECT_EQ(table.find(i, kAnyStream).record(), &input);
    EXPECT_EQ(HandleTable::kindOf(i), HandleKind::InputStream);

    EXPECT_FALSE(table.find(d, kAnyStream)) << "a device is no stream";
    EXPECT_FALSE(table.find(o, kDevice)) << "a stream is no device";
    EXPECT_FALSE(table.find(i, kOutput)) << "an input stream is no output stream";
    EXPECT_EQ(table.unpublish(i, kOutput), nullptr) << "a wrong-kind delete leaves the record";
    EXPECT_EQ(table.find(i, kInput).record(), &input);
    EXPECT_TRUE(table.isLive(i, kInput));
}

TEST(HandleTable, RefusesZeroAndForgedHandles) {
    HandleTable table;
    int record;
    const int32_t h = table.add(HandleKind::OutputStream, &record);
    const uint32_t slotMask = HandleTable::kSlots - 1;
    const uint32_t kindShift = HandleTable::kSlotBits + HandleTable::kGenerationBits;
    const auto u = static_cast<uint32_t>(h);
    const int32_t forged[] = {
        0,
        -1,
        INT32_MIN,
        INT32_MAX,
        1,
        7,
        h ^ 1,                                                             // a neighbouring slot
        static_cast<int32_t>(u ^ (1u << HandleTable::kSlotBits)),          // another generation
        static_cast<int32_t>(u & ~slotMask),                               // slot 0
        static_cast<int32_t>(u & ((1u << kindShift) - 1)),                 // kind 0
        static_cast<int32_t>((u & ~slotMask) | slotMask),                  // storage never grown
        static_cast<int32_t>((u & ~slotMask) | HandleTable::kChunkSlots),  // the next chunk
        h | INT32_MIN,
    };
    for (int32_t f : forged) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(table.find(f, kAnyKind));
        EXPECT_FALSE(table.isLive(f, kAnyKind));
        EXPECT_EQ(table.unpublish(f, kAnyKind), nullptr);
    }
    EXPECT_EQ(table.find(h, kOutput).record(), &record);
    EXPECT_EQ(table.add(HandleKind::Device, nullptr), 0);
}

// A slot is reused right away when the table may reuse at once; a handle of it must stay dead
// through 255 reuses, and the generation bits give exactly 256 before it can name a record again.
TEST(HandleTable, StaleHandleStaysDeadForTwoHundredFiftySixReusesOfItsSlot) {
    HandleTable table(0);
    int first, later;
    const int32_t stale = table.add(HandleKind::OutputStream, &first);
    ASSERT_EQ(table.remove(stale, kOutput), &first);
    EXPECT_FALSE(table.find(stale, kOutput));
    EXPECT_EQ(table.remove(stale, kOutput), nullptr) << "a second delete finds nothing";

    constexpr int kGenerations = 1 << HandleTable::kGenerationBits;
    ASSERT_GE(kGenerations, 256);
    for (int reuse = 1; reuse < kGenerations; ++reuse) {
        const int32_t h = table.add(HandleKind::OutputStream, &later);
        ASSERT_EQ(HandleTable::slotOf(h), HandleTable::slotOf(stale)) << "reuse " << reuse;
        ASSERT_NE(h, stale) << "reuse " << reuse;
        ASSERT_FALSE(table.find(stale, kOutput)) << "reuse " << reuse;
        ASSERT_EQ(table.remove(h, kOutput), &later);
    }
    EXPECT_EQ(table.add(HandleKind::OutputStream, &later), stale) << "the generations wrap here";
}

// Freed slots are taken in the order they were freed, and only once reuseDelay others wait
// behind them; fresh slots are taken meanwhile.
TEST(HandleTable, FreedSlotsWaitForTheReuseDelayAndComeBackOldestFirst) {
    constexpr uint32_t kDelay = 5;
    HandleTable table(kDelay);
    int record;
    std::vector<uint32_t> freed;
    for (uint32_t n = 0; n <= kDelay; ++n) {
        const int32_t h = table.add(HandleKind::Device, &record);
        for (uint32_t slot : freed)
            ASSERT_NE(HandleTable::slotOf(h), slot) << "a freed slot came back too early";
        freed.push_back(HandleTable::slotOf(h));
        ASSERT_EQ(table.remove(h, kDevice), &record);
    }
    for (uint32_t slot : {freed[0], freed[1]}) {
        const int32_t h = table.add(HandleKind::Device, &record);
        EXPECT_EQ(HandleTable::slotOf(h), slot);
        ASSERT_EQ(table.remove(h, kDevice), &record);
    }
}

// Creates fail only when memory (or the 21 slot bits) runs out: well over a million live records,
// every one found under its own handle, and one more once any is deleted.
TEST(HandleTable, HoldsOverAMillionLiveRecordsUntilEverySlotIsTaken) {
    auto table = std::make_unique<HandleTable>();
    std::vector<char> records(HandleTable::kSlots);
    std::vector<int32_t> live;
    live.reserve(HandleTable::kSlots);
    for (;;) {
        const auto kind = live.size() % 2 ? HandleKind::InputStream : HandleKind::Device;
        const int32_t h = table->add(kind, &records[live.size()]);
        if (h == 0)
            break;
        live.push_back(h);
    }
    ASSERT_GT(live.size(), 1'000'000u);
    EXPECT_EQ(live.size(), HandleTable::kSlots - 1) << "only a full table refuses";
    for (size_t n = 0; n < live.size(); ++n)
        ASSERT_EQ(table->find(live[n], kAnyKind).record(), &records[n]) << n;

    ASSERT_EQ(table->remove(live[12345], kInput), &records[12345]);
    const int32_t again = table->add(HandleKind::OutputStream, &records[0]);
    ASSERT_NE(again, 0);
    EXPECT_NE(again, live[12345]);
    EXPECT_FALSE(table->find(live[12345], kAnyKind));
}

// The delete sequence: once unpublished no lookup succeeds, yet waitForUsers returns only after
// the Ref taken before has gone.
TEST(HandleTable, WaitForUsersReturnsOnlyAfterTheLastRefHasGone) {
    HandleTable table;
    int record;
    const int32_t h = table.add(HandleKind::OutputStream, &record);
    std::atomic<bool> held{false}, dropped{false};
    std::thread user([&] {
        HandleTable::Ref ref = table.find(h, kOutput);
        ASSERT_EQ(ref.record(), &record);
        held.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dropped.store(true);
    });
    while (!held.load())
        std::this_thread::yield();
    ASSERT_EQ(table.unpublish(h, kOutput), &record);
    EXPECT_FALSE(table.find(h, kOutput)) << "dead as soon as unpublished";
    EXPECT_FALSE(table.isLive(h, kOutput));
    table.waitForUsers(h);
    EXPECT_TRUE(dropped.load()) << "the record was handed back while a call still held it";
    user.join();
    table.release(h);
}

// Eight threads create, look up, hold and delete heap records while the others look up theirs.
// A lookup must give exactly the record published under that handle, and no record may be freed
// while a Ref holds it (the sanitizers see a read of freed memory).
TEST(HandleTable, EightThreadsCreateHoldAndDeleteWithoutUseAfterFree) {
    // Slots are reused, but far fewer than 256 times each over the run, so a handle another
    // thread has deleted can never name a newer record.
    HandleTable table(4096);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    struct Record {
        int owner;
        int round;
    };
    std::atomic<int> failures{0};
    std::atomic<int32_t> published[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const auto kind = round % 2 ? HandleKind::OutputStream : HandleKind::Device;
                auto* record = new Record{t, round};
                const int32_t h = table.add(kind, record);
                if (h == 0 || table.find(h, kindBit(kind)).record() != record)
                    failures.fetch_add(1);
                published[t].store(h, std::memory_order_relaxed);
                {
                    const int other = (t + 1) % kThreads;
                    HandleTable::Ref ref =
                        table.find(published[other].load(std::memory_order_relaxed), kAnyKind);
                    if (ref && static_cast<Record*>(ref.record())->owner != other)
                        failures.fetch_add(1);
                }
                if (table.unpublish(h, kindBit(kind)) != record || table.find(h, kAnyKind))
                    failures.fetch_add(1);
                table.waitForUsers(h);
                record->owner = -1;  // a holder reading now is a race the sanitizers report
                delete record;
                table.release(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quill
