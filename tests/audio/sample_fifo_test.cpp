// The byte FIFO: the worked example step by step, the edge cases that matter, and a counting
// byte stream pushed through odd capacities by a writer and a reader thread.
#include "audio/sample_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quill {
namespace {

// A FIFO with storage of its own, filled with a marker so stray writes show. Capacity 0 is left
// as a never-opened stream has it: all zero, no storage.
struct Fifo {
    explicit Fifo(int32_t capacity) : storage(capacity + 1, 0xEE) {
        if (capacity > 0)
            fifo.init(capacity, storage.data());
    }
    SampleFifo fifo{};
    std::vector<uint8_t> storage;  // one guard byte past the capacity
};

std::vector<uint8_t> counting(int32_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(SampleFifo, FollowsTheWorkedExampleAtCapacityTen) {
    Fifo f(10);
    SampleFifo& fifo = f.fifo;
    std::vector<uint8_t> out(20, 0);

    // Write 13 counting bytes 0..12: 10 fit.
    EXPECT_EQ(fifo.writeBytes(counting(13, 0).data(), 13), 10);
    EXPECT_EQ(fifo.writeIndex.load(), 10);
    EXPECT_EQ(fifo.queuedBytes(), 10);
    EXPECT_EQ(fifo.freeBytes(), 0);

    EXPECT_EQ(fifo.readBytes(out.data(), 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), counting(4, 0));
    EXPECT_EQ(fifo.readIndex.load(), 4);
    EXPECT_EQ(fifo.queuedBytes(), 6);

    // 6 more (100..105): 4 fit, at offsets 0..3 since index 10 designates offset 0.
    EXPECT_EQ(fifo.writeBytes(counting(6, 100).data(), 6), 4);
    EXPECT_EQ(fifo.writeIndex.load(), 14);
    EXPECT_EQ(std::vector<uint8_t>(f.storage.begin(), f.storage.begin() + 4), counting(4, 100));

    // Reading 20 returns offsets 4..9 then 0..3: the bytes in the order they went in.
    EXPECT_EQ(fifo.readBytes(out.data(), 20), 10);
    const std::vector<uint8_t> expected = {4, 5, 6, 7, 8, 9, 100, 101, 102, 103};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), expected);
    EXPECT_EQ(fifo.readIndex.load(), 14);
    EXPECT_EQ(fifo.queuedBytes(), 0);

    // From writeIndex 18, readIndex 12: a write of 5 is granted 4, split 2 + 2.
    fifo.writeIndex.store(18);
    fifo.readIndex.store(12);
    EXPECT_EQ(fifo.queuedBytes(), 6);
    EXPECT_EQ(fifo.freeBytes(), 4);
    Region first{}, second{};
    EXPECT_EQ(fifo.writeRegions(5, first, second), 4);
    EXPECT_EQ(first.address, f.storage.data() + 8);
    EXPECT_EQ(first.length, 2);
    EXPECT_EQ(second.address, f.storage.data());
    EXPECT_EQ(second.length, 2);
    fifo.advanceWrite(4);
    EXPECT_EQ(fifo.writeIndex.load(), 2);
    EXPECT_EQ(fifo.queuedBytes(), 10);
    EXPECT_EQ(f.storage[10], 0xEE);  // nothing beyond the capacity was touched
}

TEST(SampleFifo, TransfersThatCannotMoveAnythingChangeNothing) {
    struct Case {
        const char* name;
        int32_t capacity;
        int32_t prefill;  // bytes written (and left queued) before the transfer
        bool write;       // the transfer: a write, else a read
        int32_t wanted;
    };
    const Case cases[] = {
        {"capacity 0, write", 0, 0, true, 8},
        {"capacity 0, read", 0, 0, false, 8},
        {"write of 0", 10, 3, true, 0},
        {"write of -5", 10, 3, true, -5},
        {"read of 0", 10, 3, false, 0},
        {"read of -1", 10, 3, false, -1},
        {"write into full", 10, 10, true, 1},
        {"read from empty", 10, 0, false, 1},
        {"write of INT32_MIN", 10, 0, true, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo f(c.capacity);
        const auto bytes = counting(16, 1);
        ASSERT_EQ(f.fifo.writeBytes(bytes.data(), c.prefill), c.prefill);
        const int32_t w = f.fifo.writeIndex.load(), r = f.fifo.readIndex.load();
        std::vector<uint8_t> out(16, 0);
        Region first{&f, 99}, second{&f, 99};
        if (c.write) {
            EXPECT_EQ(f.fifo.writeRegions(c.wanted, first, second), 0);
            EXPECT_EQ(f.fifo.writeBytes(bytes.data(), c.wanted), 0);
        } else {
            EXPECT_EQ(f.fifo.readRegions(c.wanted, first, second), 0);
            EXPECT_EQ(f.fifo.readBytes(out.data(), c.wanted), 0);
        }
        EXPECT_EQ(first.length, 0);
        EXPECT_EQ(second.length, 0);
        EXPECT_EQ(f.fifo.writeIndex.load(), w);
        EXPECT_EQ(f.fifo.readIndex.load(), r);
        EXPECT_EQ(f.fifo.queuedBytes(), c.prefill);
        EXPECT_EQ(f.fifo.freeBytes(), c.capacity - c.prefill);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0));
    }
}

TEST(SampleFifo, ResetEmptiesAndTheNextWriteLandsAtOffsetZero) {
    Fifo f(10);
    std::vector<uint8_t> out(10);
    f.fifo.writeBytes(counting(7, 0).data(), 7);
    f.fifo.readBytes(out.data(), 5);  // indices 7 and 5: the next write would go to offset 7
    f.fifo.reset();
    EXPECT_EQ(f.fifo.queuedBytes(), 0);
    EXPECT_EQ(f.fifo.freeBytes(), 10);
    Region first{}, second{};
    EXPECT_EQ(f.fifo.writeRegions(10, first, second), 10);
    EXPECT_EQ(first.address, f.storage.data());
    EXPECT_EQ(first.length, 10);
    EXPECT_EQ(second.length, 0);
}

// Each side keeps a copy of the other's index. reset, and init to a new capacity or storage (a
// reopen), must leave no copy behind that grants bytes the FIFO does not hold or has no room for.
TEST(SampleFifo, ResetAndInitLeaveNoStaleViewOfTheOtherSide) {
    struct Case {
        const char* name;
        int32_t capacity;  // after the call; 0 means reset at the old capacity
    };
    const Case cases[] = {{"reset", 0}, {"init, same capacity", 64}, {"init, smaller", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo f(64);
        std::vector<uint8_t> out(128, 0);
        // Both sides have seen indices far from 0: written 100, read 90, 10 queued.
        ASSERT_EQ(f.fifo.writeBytes(counting(60, 0).data(), 60), 60);
        ASSERT_EQ(f.fifo.readBytes(out.data(), 50), 50);
        ASSERT_EQ(f.fifo.writeBytes(counting(40, 0).data(), 40), 40);
        ASSERT_EQ(f.fifo.readBytes(out.data(), 40), 40);
        std::vector<uint8_t> fresh(c.capacity + 1, 0xEE);
        if (c.capacity == 0)
            f.fifo.reset();
        else
            f.fifo.init(c.capacity, fresh.data());
        const int32_t capacity = c.capacity == 0 ? 64 : c.capacity;
        uint8_t* storage = c.capacity == 0 ? f.storage.data() : fresh.data();

        Region first{}, second{};
        EXPECT_EQ(f.fifo.readRegions(1, first, second), 0) << "nothing queued after the call";
        EXPECT_EQ(f.fifo.readBytes(out.data(), 128), 0);
        ASSERT_EQ(f.fifo.writeRegions(capacity + 5, first, second), capacity);
        EXPECT_EQ(first.address, storage);
        EXPECT_EQ(first.length, capacity);
        EXPECT_EQ(second.length, 0);
        ASSERT_EQ(f.fifo.writeBytes(counting(3, 7).data(), 3), 3);
        EXPECT_EQ(f.fifo.readBytes(out.data(), 128), 3);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3), counting(3, 7));
        EXPECT_EQ(f.fifo.writeBytes(counting(128, 0).data(), 128), capacity) << "room is capacity";
        EXPECT_EQ(storage[capacity], 0xEE);
    }
}

// Short copies take their own path: every length up to past that path's end, from every start
// offset of a FIFO whose storage end splits some of them, arrives whole and touches nothing else.
TEST(SampleFifo, EveryShortLengthFromEveryOffsetArrivesWhole) {
    constexpr int32_t capacity = 37;
    for (int32_t start = 0; start < capacity; ++start) {
        for (int32_t length = 1; length <= 20; ++length) {
            SCOPED_TRACE("offset " + std::to_string(start) + ", length " + std::to_string(length));
            Fifo f(capacity);
            std::vector<uint8_t> skip(capacity), out(24, 0xEE);
            ASSERT_EQ(f.fifo.writeBytes(skip.data(), start), start);
            ASSERT_EQ(f.fifo.readBytes(skip.data(), start), start);
            const auto bytes = counting(length, static_cast<uint8_t>(start + 1));
            ASSERT_EQ(f.fifo.writeBytes(bytes.data(), length), length);
            ASSERT_EQ(f.fifo.readBytes(out.data(), length), length);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), bytes);
            EXPECT_EQ(out[length], 0xEE) << "nothing written past the count";
            EXPECT_EQ(f.storage[capacity], 0xEE);
        }
    }
}

// Every capacity wraps and splits the same way: many rounds of odd-sized writes and reads keep
// queuedBytes + freeBytes == capacity and deliver each byte once, in order.
TEST(SampleFifo, OddCapacitiesKeepOrderAcrossManyWraps) {
    for (int32_t capacity : {1, 3, 10, 4093, 73728}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        Fifo f(capacity);
        std::mt19937 random(capacity);
        uint32_t written = 0, read = 0;
        std::vector<uint8_t> buffer(capacity + 7);
        for (int round = 0; round < 2000; ++round) {
            const int32_t w = static_cast<int32_t>(random() % (capacity + 7));
            for (int32_t i = 0; i < w; ++i)
                buffer[i] = static_cast<uint8_t>((written + i) % 251);
            const int32_t room = f.fifo.freeBytes();
            const int32_t n = f.fifo.writeBytes(buffer.data(), w);
            ASSERT_EQ(n, std::min(w, room));
            written += n;
            ASSERT_EQ(f.fifo.queuedBytes() + f.fifo.freeBytes(), capacity);
            const int32_t m =
                f.fifo.readBytes(buffer.data(), static_cast<int32_t>(random() % (capacity + 7)));
            for (int32_t i = 0; i < m; ++i)
                ASSERT_EQ(buffer[i], (read + i) % 251) << "byte " << read + i;
            read += m;
            ASSERT_EQ(f.fifo.queuedBytes(), static_cast<int32_t>(written - read));
        }
        EXPECT_GT(read, 0u);
        EXPECT_EQ(f.storage[capacity], 0xEE);
    }
}

// One writer and one reader thread, no lock: a long counting stream arrives whole and in order.
// The writer uses the region calls, the reader the copying ones, as the streams and mixer do.
TEST(SampleFifo, WriterAndReaderThreadsPassALongCountingStream) {
    struct Case {
        int32_t capacity;
        uint32_t total;
    };
    // The 7-byte FIFO hands over every few bytes, so its stream is short: 20 000 bytes are still
    // thousands of wraps, and a loaded machine switching threads slowly does not stretch it.
    const Case cases[] = {{7, 20'000}, {1000, 2'000'000}, {73728, 8'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        Fifo f(c.capacity);
        uint32_t badAt = UINT32_MAX, received = 0;
        std::thread reader([&] {
            std::vector<uint8_t> out(c.capacity);
            std::minstd_rand random(2);
            while (received < c.total) {
                const int32_t n =
                    f.fifo.readBytes(out.data(), 1 + static_cast<int32_t>(random() % c.capacity));
                for (int32_t i = 0; i < n; ++i)
                    if (out[i] != static_cast<uint8_t>((received + i) % 251) && badAt == UINT32_MAX)
                        badAt = received + i;
                received += n;
                if (n == 0)
                    std::this_thread::yield();
            }
        });
        std::minstd_rand random(1);
        for (uint32_t sent = 0; sent < c.total;) {
            Region first{}, second{};
            const int32_t wanted = 1 + static_cast<int32_t>(random() % c.capacity);
            const int32_t limit = static_cast<int32_t>(std::min<uint32_t>(wanted, c.total - sent));
            const int32_t granted = f.fifo.writeRegions(limit, first, second);
            for (Region r : {first, second})
                for (int32_t i = 0; i < r.length; ++i)
                    static_cast<uint8_t*>(r.address)[i] = static_cast<uint8_t>(sent++ % 251);
            f.fifo.advanceWrite(granted);
            if (granted == 0)
                std::this_thread::yield();
        }
        reader.join();
        EXPECT_EQ(received, c.total);
        EXPECT_EQ(badAt, UINT32_MAX) << "first wrong byte";
        EXPECT_EQ(f.fifo.queuedBytes(), 0);
        EXPECT_EQ(f.storage[c.capacity], 0xEE);
    }
}

// drain asks whether less than a frame is left while a close on another thread may rewrite the
// capacity, so the answer comes from the two indices alone. Storage of 8 frames of 4 bytes
// (indices 0 ... 63), read by whole frames as the mixer does.
TEST(SampleFifo, HoldsLessThanAUnitFromTheIndicesAlone) {
    struct Case {
        const char* name;
        int32_t write, read, unit;
        bool less;
    };
    const Case cases[] = {
        {"empty at 0", 0, 0, 4, true},
        {"empty past the end", 40, 40, 4, true},
        {"half a frame", 2, 0, 4, true},
        {"three bytes past the end", 43, 40, 4, true},
        {"one frame", 4, 0, 4, false},
        {"full", 32, 0, 4, false},
        {"writer wrapped, reader not", 2, 60, 4, false},
        {"writer wrapped to 0, one frame", 0, 60, 4, false},
        {"empty, any unit", 12, 12, 0, true},
        {"a byte, unit 0", 13, 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo f(32);
        f.fifo.writeIndex.store(c.write);
        f.fifo.readIndex.store(c.read);
        EXPECT_EQ(f.fifo.holdsLessThan(c.unit), c.less);
        EXPECT_EQ(f.fifo.readMark(), c.read);
    }
}

// The same questions beside a thread that keeps re-initialising the FIFO, as close and a reopen
// do: ThreadSanitizer reports a race should the queries read the capacity that init writes.
TEST(SampleFifo, IndexQueriesRunBesideInitOnAnotherThread) {
    std::vector<uint8_t> a(64), b(48);
    SampleFifo fifo{};
    fifo.init(64, a.data());
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
            fifo.init(i % 2 ? 64 : 48, i % 2 ? a.data() : b.data());
    });
    constexpr int kQueries = 100000;
    int empty = 0, atZero = 0;
    for (int i = 0; i < kQueries; ++i) {
        empty += fifo.holdsLessThan(4) ? 1 : 0;
        atZero += fifo.readMark() == 0 ? 1 : 0;
    }
    EXPECT_EQ(empty, kQueries) << "a FIFO that only init touches is always empty";
    EXPECT_EQ(atZero, kQueries);
    stop.store(true);
    changer.join();
}

// availableSamples and getSamplesRemaining ask from a thread that is neither the writer nor the
// reader. While both sides move, every answer must still be a state the FIFO can be in: 0 ... size
// queued and free bytes. Small capacities make the indices cross and wrap fastest; each case runs
// for a fixed time and stops early at the first answer out of range.
TEST(SampleFifo, QueriesFromAThirdThreadStayWithinTheCapacity) {
    using Clock = std::chrono::steady_clock;
    for (int32_t capacity : {7, 64}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        Fifo f(capacity);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> bad{0};
        auto side = [&](bool writer) {
            std::vector<uint8_t> bytes(capacity, 1);
            std::minstd_rand random(writer ? 3 : 4);
            while (!stop.load(std::memory_order_relaxed)) {
                const int32_t n = 1 + static_cast<int32_t>(random() % capacity);
                if (writer)
                    f.fifo.writeBytes(bytes.data(), n);
                else
                    f.fifo.readBytes(bytes.data(), n);
            }
        };
        std::thread writer(side, true), reader(side, false);
        int64_t queries = 0;
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        const auto end = Clock::now() + std::chrono::milliseconds(700);
        while (bad.load(std::memory_order_relaxed) == 0 && Clock::now() < end) {
            for (int i = 0; i < 4096; ++i) {
                const int32_t queued = f.fifo.queuedBytes(), free = f.fifo.freeBytes();
                lowest = std::min({lowest, queued, free});
                highest = std::max({highest, queued, free});
                if (queued < 0 || queued > capacity || free < 0 || free > capacity)
                    bad.fetch_add(1, std::memory_order_relaxed);
            }
            queries += 2 * 4096;
        }
        stop.store(true);
        writer.join();
        reader.join();
        EXPECT_EQ(bad.load(), 0) << "answers out of range among " << queries << " queries; lowest "
                                 << lowest << ", highest " << highest;
        EXPECT_GE(lowest, 0);
        EXPECT_LE(highest, capacity);
    }
}

}  // namespace
}  // namespace quill
