// A slow sound server is not a dead one, and a stopped or dead one holds no call past its bound:
// devices made on a loaded machine, a new process right after a player was killed, and every
// lifecycle call on many threads at once (under the lifecycle lock, as the exports take it) while
// the server is stopped or dead, then everything given back once it runs on. Each case runs in
// processes of its own on a private server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/bounded_call.h"
#include "audio/input_stream.h"
#include "audio/output_stream.h"
#include "audio/pa_guard.h"
#include "audio/stream_lifetime.h"
#include "base/error_codes.h"
#include "jni/handle_lookup.h"
#include "tests/audio/isolated/private_server.h"
#include "tests/support/cpu_load.h"
#include "tests/support/embedded_jvm.h"
#include "tests/support/java_transfer.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A stream as the exports make one: created under the lifecycle lock, holding its device.
OutputStream* newOutput(AudioDevice& device, float rate) {
    OutputStream* s = createOutputStream(device, rate, 2, 16);
    if (s != nullptr)
        retainDevice(device);
    return s;
}

int32_t destroy(AudioStream* s) {
    AudioDevice* device = s->device;
    const int32_t result = s->ops->destroy(*s);
    releaseDevice(device);
    return result;
}

// Runs body in `count` forked processes at once; returns how many did not exit with 0. Unlike a
// death test, the children keep this process's output, so their failures show.
int inProcesses(int count, const std::function<int(int)>& body) {
    std::fflush(stdout);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int inherited = testPartsSoFar();
            alarm(kCaseSeconds);
            const int failures = body(i);
            std::fflush(stdout);
            std::_Exit(failures == 0 && !failedSince(inherited, false) ? 0 : 1);
        }
        children.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return failed;
}

#define EXPECT_IN_A_PROCESS(body)       \
    EXPECT_EQ(inProcesses(1,            \
                          [&](int) {    \
                              body;     \
                              return 0; \
                          }),           \
              0)

// One device opening, starting, feeding, stopping and closing a stream, round after round, each
// call under the lifecycle lock as the exports make it. Returns the error codes met.
// held and waited: the longest this device held the lifecycle lock and waited for it, in ms.
int openCloseRounds(int process, int thread, double& held, double& waited) {
    AudioDevice* device = nullptr;
    {
        LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
        device = createDefaultDevice();
    }
    if (device == nullptr) {
        std::printf("process %d, device %d: createDefaultDevice answered 0\n", process, thread);
        return 1;
    }
    int errors = 0;
    Clock::time_point asked{};
    Clock::time_point locked{};
    const auto note = [&](const char* what, int32_t result) {
        if (result < 0) {
            std::printf("process %d, device %d: %s -> %d (lock %.0f ms, then %.0f ms)\n", process,
                        thread, what, result,
                        std::chrono::duration<double, std::milli>(locked - asked).count(),
                        msSince(locked));
            ++errors;
        }
    };
    for (int round = 0; round < 6; ++round) {
        OutputStream* s = nullptr;
        {
            asked = Clock::now();
            LifecycleLock lock(lifecycleMutex());
            locked = Clock::now();
            EXPECT_TRUE(lock) << "open: no lock within its bound";
            s = newOutput(*device, 22050.0f);
            note("open", s->ops->open(*s, 2048));
            note("start", s->ops->start(*s));
            held = std::max(held, msSince(locked));
            waited =
                std::max(waited, std::chrono::duration<double, std::milli>(locked - asked).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            asked = Clock::now();
            LifecycleLock lock(lifecycleMutex());
            locked = Clock::now();
            EXPECT_TRUE(lock) << "stop: no lock within its bound";
            note("stop", s->ops->stop(*s));
            note("close", s->ops->close(*s));
            destroy(s);
            held = std::max(held, msSince(locked));
            waited =
                std::max(waited, std::chrono::duration<double, std::milli>(locked - asked).count());
        }
    }
    LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
    deleteDevice(device);
    return errors;
}

// `devices` devices on as many threads of one process.
int devicesOnThreads(int process, int devices) {
    std::atomic<int> errors{0};
    std::vector<double> held(devices), waited(devices);
    std::vector<std::thread> threads;
    for (int t = 0; t < devices; ++t)
        threads.emplace_back(
            [&, process, t] { errors += openCloseRounds(process, t, held[t], waited[t]); });
    for (std::thread& thread : threads)
        thread.join();
    std::printf("process %d: the lock held at most %.0f ms, waited for at most %.0f ms\n", process,
                *std::max_element(held.begin(), held.end()),
                *std::max_element(waited.begin(), waited.end()));
    return errors.load();
}

// Two processes starting at once, sixteen devices each opening and closing streams, with every
// core busy. On the landed code the 800 ms bounds gave up on start-ups and opens that were only
// slow, and a start-up still pending failed the next ones at once. (Sixteen processes of one
// device each, under the whole test suite's load, saturate the server: opens past 3 s.)
TEST(SlowServerLoopbackDeathTest, SixteenDevicesOpenAndCloseWithEveryCoreBusy) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    const ServerEnvironment env(server);
    const test::CpuLoad load;
    ASSERT_EQ(load.started(), test::CpuLoad::cores());
    const struct {
        int processes;
        int devices;
    } shapes[] = {{2, 16}};
    for (const auto& shape : shapes)
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(shape.processes) + " processes, round " +
                         std::to_string(round));
            const auto t0 = Clock::now();
            EXPECT_EQ(inProcesses(shape.processes,
                                  [&shape](int p) { return devicesOnThreads(p, shape.devices); }),
                      0)
                << "a process met an error code";
            std::printf("round %d: %d processes of %d devices, 6 cycles each, %.0f ms\n", round,
                        shape.processes, shape.devices, msSince(t0));
        }
    EXPECT_EQ(load.running(), load.started());
}

// A process that plays 32 streams and records, until it is killed. Writes a byte to `ready`
// once everything runs.
[[noreturn]] void playUntilKilled(int ready) {
    test::jniEnv();
    AudioDevice* device = createDefaultDevice();
    if (device == nullptr)
        std::_Exit(2);
    std::vector<OutputStream*> outs;
    for (int i = 0; i < kMaxActiveOutputs; ++i) {
        OutputStream* s = newOutput(*device, 44100.0f);
        if (s->ops->open(*s, -1) != NoError || s->ops->start(*s) != NoError)
            std::_Exit(3);
        outs.push_back(s);
    }
    InputStream* in = createInputStream(*device, 44100.0f, 2, 16);
    retainDevice(*device);
    if (in->ops->open(*in, -1) != NoError || in->ops->start(*in) != NoError)
        std::_Exit(4);
    const char byte = 1;
    if (write(ready, &byte, 1) != 1)
        std::_Exit(5);
    std::vector<int16_t> block(2048, 1000);
    std::vector<int16_t> captured(4096);
    for (;;) {
        for (OutputStream* s : outs)
            test::writeThroughJava(*s, block.data(), 2048);
        test::readThroughJava(*in, captured.data(), 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Right after the kill: a device, an open, a start and writes that the mixer takes, each in one
// try, however long the server takes to drop the killed client.
void playRightAfter() {
    test::jniEnv();  // the VM starts before anything is timed
    const auto t0 = Clock::now();
    AudioDevice* device = nullptr;
    {
        LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
        device = createDefaultDevice();
    }
    const double created = msSince(t0);
    ASSERT_NE(device, nullptr) << "createDefaultDevice answered 0 after " << created << " ms";
    OutputStream* s = newOutput(*device, 44100.0f);
    {
        LifecycleLock lock(lifecycleMutex());
        ASSERT_TRUE(lock);
        ASSERT_EQ(s->ops->open(*s, -1), NoError);
        ASSERT_EQ(s->ops->start(*s), NoError);
    }
    const double started = msSince(t0);
    std::vector<int16_t> block(2048, 1000);
    int64_t written = 0;
    const int32_t before = getFramePosition(*s);
    while (written < 44100 && msSince(t0) < 20000) {
        const int32_t n = test::writeThroughJava(*s, block.data(), 2048);
        ASSERT_GE(n, 0);
        written += n;
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf(
        "after the kill: device %.0f ms, open and start %.0f ms, 22050 frames taken %.0f ms\n",
        created, started, msSince(t0));
    EXPECT_GE(written, 44100);
    EXPECT_GT(getFramePosition(*s) - before, 0) << "the mixer did not run";
    LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
    EXPECT_EQ(s->ops->stop(*s), NoError);
    destroy(s);
    deleteDevice(device);
}

TEST(SlowServerLoopbackDeathTest, ANewProcessPlaysAtOnceAfterAPlayerIsKilled) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    const ServerEnvironment env(server);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t player = fork();
        if (player == 0) {
            alarm(kCaseSeconds);
            close(pipeEnds[0]);
            playUntilKilled(pipeEnds[1]);
        }
        close(pipeEnds[1]);
        char byte = 0;
        ASSERT_EQ(read(pipeEnds[0], &byte, 1), 1) << "the player did not start";
        close(pipeEnds[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(kill(player, SIGKILL), 0);
        waitpid(player, nullptr, 0);
        EXPECT_IN_A_PROCESS(playRightAfter());
    }
}

// Every lifecycle call of eight threads at once, each on its own stream of one device, while the
// server is stopped or dead; each answers within its bound, lock wait included. After a stop the
// server runs on, and what the late calls held is given back: no engine, no call left.
void lifecycleOnManyThreads(PrivateServer& server, int signal) {
    test::jniEnv();
    constexpr int kThreads = 8;
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    std::vector<OutputStream*> outs;
    for (int i = 0; i < kThreads; ++i) {
        outs.push_back(newOutput(*device, 44100.0f));
        ASSERT_EQ(outs.back()->ops->open(*outs.back(), -1), NoError);
        ASSERT_EQ(outs.back()->ops->start(*outs.back()), NoError);
    }
    InputStream* in = createInputStream(*device, 44100.0f, 2, 16);
    retainDevice(*device);
    ASSERT_EQ(in->ops->open(*in, -1), NoError);
    ASSERT_EQ(in->ops->start(*in), NoError);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(server.pid(), signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    struct Step {
        const char* name;
        std::function<int32_t(AudioStream&)> call;
        bool deletes;
    };
    const Step steps[] = {
        {"stop", [](AudioStream& s) { return s.ops->stop(s); }, false},
        {"start", [](AudioStream& s) { return s.ops->start(s); }, false},
        {"stop again", [](AudioStream& s) { return s.ops->stop(s); }, false},
        {"flush", [](AudioStream& s) { return s.ops->flush(s); }, false},
        {"close", [](AudioStream& s) { return s.ops->close(s); }, false},
        {"open", [](AudioStream& s) { return s.ops->open(s, -1); }, false},
        {"deleteStream", [](AudioStream& s) { return destroy(&s); }, true},
    };
    std::atomic<int> late{0};
    std::atomic<int> longestMs{0};
    const auto runSteps = [&](AudioStream* s) {
        for (const Step& step : steps) {
            const auto t0 = Clock::now();
            {
                LifecycleLock lock(
                    lifecycleMutex(), kLifecycleBoundMs,
                    step.deletes ? LifecycleLock::UntilTaken : LifecycleLock::Bounded);
                if (lock)
                    step.call(*s);
            }
            const auto ms = static_cast<int>(msSince(t0));
            longestMs.store(std::max(longestMs.load(), ms));
            if (ms > kLifecycleBoundMs + 300) {
                std::printf("%s took %d ms\n", step.name, ms);
                late.fetch_add(1);
            }
        }
    };
    std::vector<std::thread> threads;
    for (OutputStream* s : outs)
        threads.emplace_back(runSteps, s);
    threads.emplace_back(runSteps, in);
    for (std::thread& t : threads)
        t.join();
    const auto t0 = Clock::now();
    {
        LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
        EXPECT_EQ(deleteDevice(device), 0);
    }
    const double deleteMs = msSince(t0);
    std::printf("%s: longest stream call %d ms, deleteDevice %.0f ms, %d calls out, %d engines\n",
                signal == SIGSTOP ? "stopped" : "killed", longestMs.load(), deleteMs,
                boundedCallsRunning(), enginesHeld());
    EXPECT_EQ(late.load(), 0);
    EXPECT_LE(deleteMs, kLifecycleBoundMs + 300);
    EXPECT_LE(boundedCallsRunning(), kMaxOutstandingCalls);

    if (signal != SIGSTOP)
        return;
    // Continued: the late calls return, and the engines they held are closed.
    kill(server.pid(), SIGCONT);
    const auto resumed = Clock::now();
    while ((boundedCallsRunning() > 0 || enginesHeld() > 0) && msSince(resumed) < 40000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("continued: given back in %.0f ms\n", msSince(resumed));
    EXPECT_EQ(boundedCallsRunning(), 0);
    EXPECT_EQ(enginesHeld(), 0) << "an engine of the stall was kept";
    // And a new device plays.
    AudioDevice* again = nullptr;
    {
        LifecycleLock lock(lifecycleMutex(), kCreateDeviceBoundMs);
        again = createDefaultDevice();
    }
    ASSERT_NE(again, nullptr);
    OutputStream* s = newOutput(*again, 44100.0f);
    ASSERT_EQ(s->ops->open(*s, -1), NoError);
    ASSERT_EQ(s->ops->start(*s), NoError);
    const int32_t before = getFramePosition(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(getFramePosition(*s) - before, 4410) << "the mixer did not run";
    EXPECT_EQ(s->ops->stop(*s), NoError);
    destroy(s);
    deleteDevice(again);
}

TEST(SlowServerLoopbackDeathTest,
     LifecycleCallsOnManyThreadsAnswerInTimeWhileTheServerIsStoppedOrDead) {
    const struct {
        const char* how;
        int signal;
    } cases[] = {{"stopped", SIGSTOP}, {"killed", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        PrivateServer server;
        ASSERT_TRUE(server.start());
        const ServerEnvironment env(server);
        EXPECT_IN_A_PROCESS(lifecycleOnManyThreads(server, c.signal));
    }
}

// Eight devices, each with a playing stream, and each stream deleted at once on a thread of its
// own while the server is stopped: a stall costs one engine call's bound, not one per engine.
// Each delete closes its device's engine, and a close that reaches the stopped server holds the
// lifecycle lock for an engine call's bound; when each engine cost one, the deletes queued behind
// took their turns 3 s apart, and the last ones answered at 12 s only because their deadline cut
// their own closes short. The engines the stall kept from closing are closed once it ends.
void deletesAtOnceWhileStopped(PrivateServer& server) {
    test::jniEnv();
    constexpr int kDevices = 8;
    std::vector<AudioDevice*> devices;
    std::vector<OutputStream*> outs;
    for (int i = 0; i < kDevices; ++i) {
        devices.push_back(createDefaultDevice());
        ASSERT_NE(devices.back(), nullptr);
        outs.push_back(newOutput(*devices.back(), 44100.0f));
        ASSERT_EQ(outs.back()->ops->open(*outs.back(), -1), NoError);
        ASSERT_EQ(outs.back()->ops->start(*outs.back()), NoError);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<int> longestMs{0};
    std::vector<std::thread> threads;
    for (OutputStream* s : outs)
        threads.emplace_back([&longestMs, s] {
            const auto t0 = Clock::now();
            {
                LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
                destroy(s);
            }
            const auto ms = static_cast<int>(msSince(t0));
            int seen = longestMs.load();
            while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::printf("stopped: %d deletes at once, the longest %d ms\n", kDevices, longestMs.load());
    EXPECT_LE(longestMs.load(), kEngineCallBoundMs + 1000);

    kill(server.pid(), SIGCONT);
    const auto resumed = Clock::now();
    while ((boundedCallsRunning() > 0 || enginesHeld() > 0) && msSince(resumed) < 40000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(enginesHeld(), 0) << "an engine of the stall was kept";
    LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
    for (AudioDevice* device : devices)
        EXPECT_EQ(deleteDevice(device), 0);
}

TEST(SlowServerLoopbackDeathTest, DeletesOnManyThreadsAnswerInTimeWhileTheServerIsStopped) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    const ServerEnvironment env(server);
    EXPECT_IN_A_PROCESS(deletesAtOnceWhileStopped(server));
}

// The last device deleted while the server is stopped: closing the watcher and terminating
// PortAudio wait for the server, so they run on; the call answers in time, and a device made
// once the server runs on plays.
void deleteLastWhileStopped(PrivateServer& server) {
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    const auto t0 = Clock::now();
    {
        LifecycleLock lock(lifecycleMutex(), kLifecycleBoundMs, LifecycleLock::UntilTaken);
        EXPECT_EQ(deleteDevice(device), 0);
    }
    const double ms = msSince(t0);
    std::printf("stopped: the last deleteDevice %.0f ms\n", ms);
    EXPECT_LE(ms, kLifecycleBoundMs + 300);
    kill(server.pid(), SIGCONT);
    AudioDevice* again = createDefaultDevice();
    ASSERT_NE(again, nullptr) << "the pending terminate was not waited for";
    OutputStream* s = newOutput(*again, 44100.0f);
    ASSERT_EQ(s->ops->open(*s, -1), NoError);
    EXPECT_EQ(s->ops->start(*s), NoError);
    EXPECT_EQ(s->ops->stop(*s), NoError);
    destroy(s);
    deleteDevice(again);
}

TEST(SlowServerLoopbackDeathTest, TheLastDeleteDeviceAnswersInTimeWhileTheServerIsStopped) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    const ServerEnvironment env(server);
    EXPECT_IN_A_PROCESS(deleteLastWhileStopped(server));
}

}  // namespace
}  // namespace quill
