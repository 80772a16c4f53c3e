#include "jni/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quill {
namespace {

constexpr uint32_t kDevice = kindBit(HandleKind::Device);
constexpr uint32_t kOutput = kindBit(HandleKind::OutputStream);
constexpr uint32_t kInput = kindBit(HandleKind::InputStream);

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

    EXPECT_EQ(table.find(d, kDevice), &device);
    EXPECT_EQ(table.find(o, kOutput), &output);
    EXPECT_EQ(table.find(o, kAnyStream), &output);
    EXPECT_EQ(table.find(i, kAnyStream), &input);
    EXPECT_EQ(HandleTable::kindOf(i), HandleKind::InputStream);

    EXPECT_EQ(table.find(d, kAnyStream), nullptr) << "a device is no stream";
    EXPECT_EQ(table.find(o, kDevice), nullptr) << "a stream is no device";
    EXPECT_EQ(table.find(i, kOutput), nullptr) << "an input stream is no output stream";
    EXPECT_EQ(table.remove(i, kOutput), nullptr) << "a wrong-kind remove leaves the record";
    EXPECT_EQ(table.find(i, kInput), &input);
}

TEST(HandleTable, RefusesZeroAndForgedHandles) {
    HandleTable table;
    int record;
    const int32_t h = table.add(HandleKind::OutputStream, &record);
    const uint32_t slotMask = HandleTable::kSlots - 1;
    const int32_t forged[] = {
        0,
        -1,
        INT32_MIN,
        INT32_MAX,
        1,
        7,
        h ^ 1,                                                              // a neighbouring slot
        h ^ static_cast<int32_t>(1u << HandleTable::kSlotBits),             // another generation
        static_cast<int32_t>(static_cast<uint32_t>(h) & ~slotMask),         // slot 0
        static_cast<int32_t>(static_cast<uint32_t>(h) & ((1u << 29) - 1)),  // kind 0
        h | INT32_MIN,
    };
    for (int32_t f : forged) {
        SCOPED_TRACE(f);
        EXPECT_EQ(table.find(f, kDevice | kAnyStream), nullptr);
        EXPECT_EQ(table.remove(f, kDevice | kAnyStream), nullptr);
    }
    EXPECT_EQ(table.find(h, kOutput), &record);
    EXPECT_EQ(table.add(HandleKind::Device, nullptr), 0);
}

TEST(HandleTable, StaleHandlesStayDeadAfterTheirSlotIsReused) {
    HandleTable table;
    int first, later;
    const int32_t stale = table.add(HandleKind::OutputStream, &first);
    ASSERT_EQ(table.remove(stale, kOutput), &first);
    EXPECT_EQ(table.find(stale, kOutput), nullptr);
    EXPECT_EQ(table.remove(stale, kOutput), nullptr) << "a second delete finds nothing";

    // Cycle every slot so the stale one is certainly taken again.
    std::vector<int32_t> live;
    for (uint32_t n = 0; n < HandleTable::kSlots - 1; ++n) {
        const int32_t h = table.add(HandleKind::OutputStream, &later);
        ASSERT_NE(h, 0);
        ASSERT_NE(h, stale);
        live.push_back(h);
    }
    EXPECT_EQ(table.add(HandleKind::OutputStream, &later), 0) << "the table is full";
    EXPECT_EQ(table.find(stale, kOutput), nullptr);
    for (int32_t h : live)
        ASSERT_EQ(table.remove(h, kOutput), &later);
}

// Threads create, look up and delete their own records while others do the same; every lookup
// must find exactly its own record, and a deleted handle nothing.
TEST(HandleTable, ConcurrentCreateFindDeleteKeepsRecordsApart) {
    HandleTable table;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> failures{0};
    std::atomic<int32_t> published[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int records[4];
            for (int round = 0; round < kRounds; ++round) {
                const auto kind = round % 2 ? HandleKind::OutputStream : HandleKind::Device;
                int* record = &records[round % 4];
                const int32_t h = table.add(kind, record);
                if (h == 0 || table.find(h, kindBit(kind)) != record)
                    failures.fetch_add(1);
                published[t].store(h, std::memory_order_relaxed);
                // Look at another thread's current handle: whatever comes back must be that
                // thread's record or nothing, never one of ours.
                void* other =
                    table.find(published[(t + 1) % kThreads].load(std::memory_order_relaxed),
                               kDevice | kAnyStream);
                if (other >= static_cast<void*>(&records[0]) &&
                    other < static_cast<void*>(&records[4]))
                    failures.fetch_add(1);
                if (table.remove(h, kindBit(kind)) != record ||
                    table.find(h, kindBit(kind)) != nullptr)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quill
