// Store-buffering litmus test: two threads each store 1 to their own flag and then load the
// other's, all seq_cst. C++ forbids both loads seeing 0. Built for aarch64 and run under qemu on
// an x86-64 host it shows whether the emulator keeps a seq_cst store (STLR) ordered before a
// later seq_cst load (LDAR) of another address, as arm64 hardware does; where it does not, code
// that relies on that order (a Dekker-style gate) can fail under qemu and nowhere else.
//
//   store_load_litmus [rounds]      prints how many rounds saw both loads 0; exit 1 when any did
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> x{0}, y{0}, go{0};
int seenByA = 0, seenByB = 0;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    int both = 0;
    for (int i = 0; i < rounds; ++i) {
        x.store(0);
        y.store(0);
        go.store(0);
        std::thread a([] {
            while (go.load() == 0) {
            }
            x.store(1, std::memory_order_seq_cst);
            seenByA = y.load(std::memory_order_seq_cst);
        });
        std::thread b([] {
            while (go.load() == 0) {
            }
            y.store(1, std::memory_order_seq_cst);
            seenByB = x.load(std::memory_order_seq_cst);
        });
        go.store(1);
        a.join();
        b.join();
        both += seenByA == 0 && seenByB == 0;
    }
    std::printf("store_load_litmus: %d of %d rounds saw both loads 0 (C++ forbids any)\n", both,
                rounds);
    return both == 0 ? 0 : 1;
}
