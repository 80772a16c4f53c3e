// The FIFO against two other single-producer single-consumer byte queues in one run: jack's ring
// buffer and boost::lockfree::spsc_queue, with a writer and a reader thread on two different cores
// (the first two CPUs the process may use, so `taskset -c A,B` chooses them); and, on one thread,
// a write and a read against two memcpy calls.
//
// Every iteration is one round that runs each contender once, in an order that turns from round
// to round, and the round's ratios are taken at once: a machine whose speed drifts (other load, a
// virtual CPU moved) shifts all contenders of a round alike. The counters vs_<anchor> are the
// median over the rounds of anchor time / our time, so above 1 means ours is faster. The time
// column is ours. After the usual table the program prints the ratios again, as medians over the
// repetitions when there are several.
#include <benchmark/benchmark.h>
#include <jack/ringbuffer.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/sample_fifo.h"

namespace {

using quill::Region;
using quill::SampleFifo;
using Clock = std::chrono::steady_clock;

// An 18432-frame stereo FIFO, the default size; not a power of two.
constexpr int32_t kCapacity = 73728;
constexpr int32_t kBlock = 2048;  // one 512-frame stereo block
constexpr int32_t kFrame = 4;     // one stereo frame, as the resampler takes them
constexpr int64_t kBytesPerRun = 1 << 20;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The CPUs this process may run on, taken before any thread is pinned.
std::vector<int> processCpus;

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

void pin(pthread_t thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread, sizeof set, &set);
}

// Each queue behind the same three calls. writeBlock moves a whole block or nothing;
// writeWhatFits moves as much of n bytes as there is room for; read moves up to n bytes.
struct Ours {
    std::vector<uint8_t> storage = std::vector<uint8_t>(kCapacity);
    SampleFifo fifo{};
    Ours() { fifo.init(kCapacity, storage.data()); }
    bool writeBlock(const uint8_t* source) {
        Region first, second;
        if (fifo.writeRegions(kBlock, first, second) < kBlock)
            return false;
        std::memcpy(first.address, source, first.length);
        if (second.length > 0)
            std::memcpy(second.address, source + first.length, second.length);
        fifo.advanceWrite(kBlock);
        return true;
    }
    // As the library's write does: the free space first, then the regions for what fits.
    int32_t writeWhatFits(const uint8_t* source, int32_t n) {
        const int32_t free = fifo.freeBytes();
        Region first, second;
        const int32_t granted = fifo.writeRegions(n < free ? n : free, first, second);
        if (granted <= 0)
            return 0;
        std::memcpy(first.address, source, first.length);
        if (second.length > 0)
            std::memcpy(second.address, source + first.length, second.length);
        fifo.advanceWrite(granted);
        return granted;
    }
    int32_t read(uint8_t* destination, int32_t n) { return fifo.readBytes(destination, n); }
};

struct Jack {
    jack_ringbuffer_t* ring = jack_ringbuffer_create(kCapacity);  // rounded up to 2^17, less 1
    ~Jack() { jack_ringbuffer_free(ring); }
    bool writeBlock(const uint8_t* source) {
        if (jack_ringbuffer_write_space(ring) < kBlock)
            return false;
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(source), kBlock);
        return true;
    }
    int32_t writeWhatFits(const uint8_t* source, int32_t n) {
        return static_cast<int32_t>(
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(source), n));
    }
    int32_t read(uint8_t* destination, int32_t n) {
        return static_cast<int32_t>(
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(destination), n));
    }
};

struct Boost {
    boost::lockfree::spsc_queue<uint8_t> queue{kCapacity};
    bool writeBlock(const uint8_t* source) {
        if (queue.write_available() < kBlock)
            return false;
        queue.push(source, kBlock);
        return true;
    }
    int32_t writeWhatFits(const uint8_t* source, int32_t n) {
        return static_cast<int32_t>(queue.push(source, n));
    }
    int32_t read(uint8_t* destination, int32_t n) {
        return static_cast<int32_t>(queue.pop(destination, n));
    }
};

enum class Writer { WholeBlocks, WhatFits };
constexpr int kContenders = 3;  // ours, jack, boost

// The three queues and a reader thread on the second CPU that drains whichever the writer names.
class TwoThreadRig {
public:
    TwoThreadRig(Writer writer, int32_t readSize) : writer_(writer), readSize_(readSize) {
        pin(pthread_self(), processCpus[0]);
        reader_ = std::thread([this] { readerLoop(); });
        // Moved from here: under a real-time policy on a shared core the new thread might never
        // run to move itself.
        pin(reader_.native_handle(), processCpus[1]);
    }
    ~TwoThreadRig() {
        quit_.store(true);
        reader_.join();
    }

    // Seconds for kBytesPerRun bytes through contender c, until the reader has the last byte.
    double run(int c) {
        const int64_t run = ++runs_;
        const auto start = Clock::now();
        contender_.store(c, std::memory_order_relaxed);
        go_.store(run, std::memory_order_release);
        switch (c) {
            case 0: produce(ours_); break;
            case 1: produce(jack_); break;
            default: produce(boost_); break;
        }
        while (done_.load(std::memory_order_acquire) < run)
            relax();
        return secondsSince(start);
    }

private:
    template <class Queue>
    void produce(Queue& queue) {
        for (int64_t left = kBytesPerRun; left > 0;) {
            if (writer_ == Writer::WholeBlocks) {
                if (queue.writeBlock(block_.data()))
                    left -= kBlock;
                else
                    relax();
            } else {
                const int32_t offer = static_cast<int32_t>(std::min<int64_t>(kBlock, left));
                const int32_t n = queue.writeWhatFits(block_.data(), offer);
                left -= n;
                if (n == 0)
                    relax();
            }
        }
    }

    template <class Queue>
    void consume(Queue& queue, std::vector<uint8_t>& out) {
        for (int64_t left = kBytesPerRun; left > 0;) {
            const int32_t n =
                queue.read(out.data(), static_cast<int32_t>(std::min<int64_t>(readSize_, left)));
            left -= n;
            if (n == 0)
                relax();
        }
        benchmark::DoNotOptimize(out.data());
    }

    void readerLoop() {
        std::vector<uint8_t> out(kBlock);
        for (int64_t run = 1;; ++run) {
            while (go_.load(std::memory_order_acquire) < run) {
                if (quit_.load(std::memory_order_relaxed))
                    return;
                relax();
            }
            switch (contender_.load(std::memory_order_relaxed)) {
                case 0: consume(ours_, out); break;
                case 1: consume(jack_, out); break;
                default: consume(boost_, out); break;
            }
            done_.store(run, std::memory_order_release);
        }
    }

    const Writer writer_;
    const int32_t readSize_;
    Ours ours_;
    Jack jack_;
    Boost boost_;
    std::vector<uint8_t> block_ = std::vector<uint8_t>(kBlock, 0x5A);
    int64_t runs_ = 0;
    std::atomic<int> contender_{0};
    std::atomic<int64_t> go_{0}, done_{0};
    std::atomic<bool> quit_{false};
    std::thread reader_;
};

void twoThreads(benchmark::State& state, Writer writer, int32_t readSize) {
    if (processCpus.size() < 2) {
        state.SkipWithError("needs two CPUs");
        return;
    }
    TwoThreadRig rig(writer, readSize);
    std::vector<double> vsJack, vsBoost;
    int round = 0;
    for (auto _ : state) {
        double seconds[kContenders];
        for (int i = 0; i < kContenders; ++i) {
            const int c = (round + i) % kContenders;
            seconds[c] = rig.run(c);
        }
        ++round;
        state.SetIterationTime(seconds[0]);
        vsJack.push_back(seconds[1] / seconds[0]);
        vsBoost.push_back(seconds[2] / seconds[0]);
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerRun);
    state.counters["vs_jack"] = median(vsJack);
    state.counters["vs_boost"] = median(vsBoost);
}

// One thread: a write then a read of `bytes`, kPairs times, against the same bytes into and out
// of storage of the same size by two memcpy calls. Every size divides the capacity, so neither
// ever splits a copy and both copy at the same offsets: the difference is the FIFO's own work.
constexpr int kPairs = 1000;

void singleThread(benchmark::State& state, int32_t bytes) {
    // Both storages start on a cache line, so the copies meet the same alignment.
    std::vector<uint8_t> raw(2 * kCapacity + 128), in(bytes, 1), out(bytes);
    auto* storage =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.data()) + 63) & ~uintptr_t{63});
    uint8_t* anchorStorage = storage + kCapacity + 64;
    SampleFifo fifo{};
    fifo.init(kCapacity, storage);
    int32_t pos = 0;
    auto ours = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            benchmark::DoNotOptimize(fifo.writeBytes(in.data(), bytes));
            benchmark::DoNotOptimize(fifo.readBytes(out.data(), bytes));
            benchmark::ClobberMemory();
        }
        return secondsSince(start);
    };
    auto twoMemcpy = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            std::memcpy(anchorStorage + pos, in.data(), bytes);
            std::memcpy(out.data(), anchorStorage + pos, bytes);
            benchmark::ClobberMemory();
            pos += bytes;
            if (pos >= kCapacity)
                pos -= kCapacity;
        }
        return secondsSince(start);
    };
    std::vector<double> ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double a, o;
        if (oursFirst) {
            o = ours();
            a = twoMemcpy();
        } else {
            a = twoMemcpy();
            o = ours();
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(o);
        ratios.push_back(a / o);
    }
    state.SetBytesProcessed(state.iterations() * kPairs * 2 * bytes);
    state.counters["vs_two_memcpy"] = median(ratios);
}

// 512 reads of one 4-byte frame, as a resampling block takes them (no anchor).
void frameReads(benchmark::State& state) {
    std::vector<uint8_t> storage(kCapacity), block(kBlock, 1);
    SampleFifo fifo{};
    fifo.init(kCapacity, storage.data());
    for (auto _ : state) {
        fifo.writeBytes(block.data(), kBlock);
        for (int i = 0; i < 512; ++i) {
            uint8_t frame[kFrame];
            benchmark::DoNotOptimize(fifo.readBytes(frame, kFrame));
            benchmark::DoNotOptimize(frame);
        }
    }
    state.SetItemsProcessed(state.iterations() * 512);
}

// The console table as usual, then each benchmark's vs_ counters once more: the median over the
// repetitions when there are several, else the one run's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration)
                continue;
            for (const auto& [name, counter] : run.counters) {
                if (name.rfind("vs_", 0) != 0)
                    continue;
                auto& slot = ratios_[run.run_name.function_name][name.substr(3)];
                if (median || !slot.second)
                    slot = {counter.value, median};
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nthroughput ratios, ours / anchor (above 1: ours is faster)\n");
        for (const auto& [benchmark, anchors] : ratios_)
            for (const auto& [anchor, value] : anchors)
                std::printf("  %-52s ours / %-10s %6.2f\n", benchmark.c_str(), anchor.c_str(),
                            value.first);
    }

private:
    // benchmark -> anchor -> (ratio, taken from a median)
    std::map<std::string, std::map<std::string, std::pair<double, bool>>> ratios_;
};

void registerAll() {
    struct TwoThreadCase {
        const char* name;
        Writer writer;
        int32_t readSize;
    };
    const TwoThreadCase cases[] = {
        {"two_threads/2048_byte_blocks", Writer::WholeBlocks, kBlock},
        {"two_threads/4_byte_consumer", Writer::WholeBlocks, kFrame},
        {"two_threads/writer_takes_what_fits_4_byte_consumer", Writer::WhatFits, kFrame},
    };
    for (const TwoThreadCase& c : cases)
        benchmark::RegisterBenchmark(c.name, twoThreads, c.writer, c.readSize)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (int32_t bytes : {4, 2048, 8192})
        benchmark::RegisterBenchmark(("single_thread/write_read_" + std::to_string(bytes)).c_str(),
                                     singleThread, bytes)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("single_thread/512_frame_reads", frameReads);
}

}  // namespace

int main(int argc, char** argv) {
    processCpus = allowedCpus();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
