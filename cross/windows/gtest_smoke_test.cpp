// GoogleTest cross-built for Windows: the runner starts, runs its cases and reports, under wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <thread>

namespace {

TEST(WindowsRunner, ComparesAndCounts) {
    EXPECT_EQ(2 + 2, 4);
    EXPECT_STREQ("quill", "quill");
}

// The posix thread model: std::thread runs, and GetTickCount moves across a sleep.
TEST(WindowsRunner, ThreadsRunAndTheTickMoves) {
    const DWORD before = GetTickCount();
    int result = 0;
    std::thread worker([&] {
        Sleep(50);
        result = 7;
    });
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_GE(GetTickCount() - before, 40u);
}

}  // namespace
