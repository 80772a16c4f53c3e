// The FIFO's transfers: a block-sized copy each way through an 18432-frame stereo FIFO (73728
// bytes, not a power of two), and the resampler's one-frame reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/sample_fifo.h"

namespace {

using quill::SampleFifo;

// Write then read `bytes` per iteration; the indices keep wrapping across the storage end.
void BM_FifoWriteRead(benchmark::State& state) {
    const int32_t bytes = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> storage(73728), in(bytes, 1), out(bytes);
    SampleFifo fifo{};
    fifo.init(static_cast<int32_t>(storage.size()), storage.data());
    fifo.writeBytes(in.data(), 1000);  // offset the two sides so copies split now and then
    for (auto _ : state) {
        benchmark::DoNotOptimize(fifo.writeBytes(in.data(), bytes));
        benchmark::DoNotOptimize(fifo.readBytes(out.data(), bytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * bytes);
}
BENCHMARK(BM_FifoWriteRead)->Arg(4)->Arg(2048)->Arg(8192);

// 512 reads of one 4-byte frame, as a resampling block takes them.
void BM_FifoFrameReads(benchmark::State& state) {
    std::vector<uint8_t> storage(73728), block(2048, 1);
    SampleFifo fifo{};
    fifo.init(static_cast<int32_t>(storage.size()), storage.data());
    for (auto _ : state) {
        fifo.writeBytes(block.data(), 2048);
        for (int i = 0; i < 512; ++i) {
            uint8_t frame[4];
            benchmark::DoNotOptimize(fifo.readBytes(frame, 4));
            benchmark::DoNotOptimize(frame);
        }
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_FifoFrameReads);

}  // namespace

BENCHMARK_MAIN();
