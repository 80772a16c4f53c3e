/*
 * Checks the carrying of a 32-bit tick that wraps into a 64-bit one that never decreases. An
 * atomic holds the last tick given out; a call combines it with a new low reading and leaves its
 * result there for the next call. One test walks through fixed sequences, the other lets threads
 * race on the same atomic.
 */
#include "net/tick_carry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quill {
namespace {

constexpr uint64_t kRange = uint64_t{1} << 32;

TEST(TickCarry, CarriesWrapsAndNeverGoesBack) {
    struct Step {
        uint32_t low;
        uint64_t tick;
    };
    struct Case {
        const char* name;
        uint64_t last;
        std::vector<Step> steps;
    };
    // A low value less than half the range ahead of the last tick counts as time passing, even
    // over a wrap: after 0xfffffffa, a 3 is 9 ticks on and gives kRange + 3. One slightly behind
    // is a late reading: 0xfffffffe after kRange + 2 is 4 back, so the tick stays. From 10 to
    // 0x80000009 is 0x7fffffff ahead, the farthest step tried.
    const Case cases[] = {
        {"first reading", kNoTickYet, {{5, 5}, {1005, 1005}}},
        {"first reading far into the range", kNoTickYet, {{0x90000000, 0x90000000}}},
        {"a wrap", 0xfffffff0, {{0xfffffffa, 0xfffffffa}, {3, kRange + 3}, {40, kRange + 40}}},
        {"a second wrap", kRange + 0xffffff00, {{7, 2 * kRange + 7}}},
        {"a late reading keeps the later tick", 1000, {{990, 1000}, {1001, 1001}}},
        {"late across a wrap", kRange + 2, {{0xfffffffe, kRange + 2}, {9, kRange + 9}}},
        {"just under half the range on", 10, {{0x80000009, 0x80000009}}},
        {"no time passed", 77, {{77, 77}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<uint64_t> last{c.last};
        for (const Step& s : c.steps) {
            EXPECT_EQ(carryTick(last, s.low), s.tick) << "low " << s.low;
            EXPECT_EQ(last.load(), s.tick);
        }
    }
}

// Four threads read a counter that runs through a wrap: each one's ticks only go forward.
TEST(TickCarry, ThreadsSeeOneForwardTick) {
    std::atomic<uint64_t> last{0xffff0000};
    std::atomic<uint32_t> counter{0xffff0000};
    std::vector<std::thread> readers;
    std::atomic<int> backwards{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            uint64_t previous = 0;
            for (int i = 0; i < 50000; ++i) {
                const uint64_t tick = carryTick(last, counter.fetch_add(1));
                if (tick < previous)
                    backwards.fetch_add(1);
                previous = tick;
            }
        });
    }
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(backwards.load(), 0);
    // The threads take 4 * 50000 = 200000 (0x30d40) readings from kRange - 0x10000 on. fetch_add
    // returns the value before adding, so the highest reading is one less than start plus count.
    EXPECT_EQ(last.load(), kRange + 0x30d40 - 0x10000 - 1);
}

}  // namespace
}  // namespace quill
