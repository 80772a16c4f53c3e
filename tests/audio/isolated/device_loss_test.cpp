// A sound server that dies or hangs under live streams, and ALSA configurations PortAudio cannot
// list devices from. PortAudio keeps global state, and the cases change the process's audio
// environment, so each runs in a process of its own (a death test that must exit with 0): a
// crash, an abort or a hang there fails the case without taking the test run with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "audio/input_stream.h"
#include "audio/output_stream.h"
#include "audio/pa_guard.h"
#include "audio/sound_system_watch.h"
#include "base/error_codes.h"
#include "tests/audio/isolated/private_server.h"
#include "tests/audio/isolated/refused_watcher.h"
#include "tests/support/embedded_jvm.h"
#include "tests/support/input_recorder.h"
#include "tests/support/java_transfer.h"
#include "tests/support/scoped_env.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBoundMs = kEngineCallBoundMs + 200;  // every call, once the server has gone
constexpr double kRate = 44100.0;
constexpr double kToneHz = 5 * kRate / 512;  // whole cycles per period: see sound_server_test
constexpr int16_t kToneLevel = 16384;        // 0.5 of full scale

// How long the calling thread has been ready to run but not running, in ms (the kernel's
// scheduler statistics; 0 where there are none).
double queuedMs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long onCpuNs = 0, queuedNs = 0;
    if (!(stat >> onCpuNs >> queuedNs))
        return 0;
    return static_cast<double>(queuedNs) / 1e6;
}

// One call after the server has gone: its result, how long it took, and how much of that the
// calling thread spent waiting for a core. A bound is the library's own: on a loaded machine the
// caller may wake from its wait at the deadline and still not run for a while.
struct Timed {
    int32_t result;
    double ms;
    double queued;
    double ownMs() const { return ms - queued; }
};

Timed timed(const std::function<int32_t()>& call) {
    const double queued0 = queuedMs();
    const auto t0 = Clock::now();
    const int32_t result = call();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return {result, ms, queuedMs() - queued0};
}

// Prints a timed call and the time its thread waited for a core, which its bound leaves out.
void report(const char* when, const char* call, const Timed& t) {
    std::printf("%s: %-22s %8.1f ms -> %d (%.1f ms waiting for a core)\n", when, call, t.ms,
                t.result, t.queued);
}

std::vector<int16_t> stereoTone(int frames, double& phase) {
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(kToneLevel * std::sin(phase));
        samples[2 * i] = samples[2 * i + 1] = s;
        phase += 2 * std::numbers::pi * kToneHz / kRate;
    }
    return samples;
}

struct Streams {
    AudioDevice* device = nullptr;
    OutputStream* out = nullptr;
    InputStream* in = nullptr;
};

// As the native interface does: every stream record holds its device.
Streams createStreams() {
    Streams s;
    s.device = createDefaultDevice();
    if (s.device == nullptr)
        return s;
    s.out = createOutputStream(*s.device, 44100.0f, 2, 16);
    s.in = createInputStream(*s.device, 44100.0f, 2, 16);
    retainDevice(*s.device);
    retainDevice(*s.device);
    return s;
}

// Both streams opened and started; a failure ends the caller through ASSERT_NO_FATAL_FAILURE.
void openAndStart(const Streams& s) {
    ASSERT_NE(s.device, nullptr);
    ASSERT_EQ(s.out->ops->open(*s.out, -1), NoError);
    ASSERT_EQ(s.in->ops->open(*s.in, -1), NoError);
    ASSERT_EQ(s.out->ops->start(*s.out), NoError);
    ASSERT_EQ(s.in->ops->start(*s.in), NoError);
}

int32_t deleteStream(AudioStream* stream) {
    AudioDevice* device = stream->device;
    const int32_t result = stream->ops->destroy(*stream);
    releaseDevice(device);
    return result;
}

// A new device plays: the tone written to its output comes back on its input.
void expectANewDevicePlays(double& phase) {
    std::vector<int16_t> tone;
    Streams again = createStreams();
    ASSERT_NO_FATAL_FAILURE(openAndStart(again));
    std::vector<float> heard;
    std::vector<int16_t> block(2048);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (heard.size() < 44100 && Clock::now() < until) {
        tone = stereoTone(1024, phase);
        size_t offered = 0;
        while (offered < tone.size() && Clock::now() < until) {
            const int32_t n = test::writeThroughJava(*again.out, tone.data() + offered,
                                                     static_cast<int32_t>(tone.size() - offered));
            ASSERT_GE(n, 0);
            offered += n;
            const int32_t got = test::readThroughJava(*again.in, block.data(), 2048);
            for (int32_t i = 0; i + 1 < got; i += 2)
                heard.push_back(block[i] / 32768.0f);
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_GE(heard.size(), 44100u) << "the new device's input delivered too little";
    const size_t half = heard.size() / 2;  // well past the loopback's latency
    const double amplitude = test::toneAmplitude(heard.data() + half, half, kToneHz, kRate);
    EXPECT_GT(amplitude, 0.5 * kToneLevel / 32768.0) << "the new device did not play the tone";
    EXPECT_EQ(again.out->ops->stop(*again.out), NoError);
    EXPECT_EQ(again.in->ops->stop(*again.in), NoError);
    EXPECT_EQ(deleteStream(again.out), NoError);
    EXPECT_EQ(deleteStream(again.in), NoError);
    EXPECT_EQ(deleteDevice(again.device), 0);
}

// The stopped server's death, as the library meets it: every call of a device with a live output
// and a live input stream, each within its bound; then a server runs again and a new device plays.
// watcherRefusals: how many of the watcher's opens the server refuses (refuseWatcherOpens).
void serverLost(PrivateServer& server, int signal, int watcherRefusals) {
    test::jniEnv();  // the VM starts before anything is timed
    test::refuseWatcherOpens(watcherRefusals);
    Streams s = createStreams();
    ASSERT_NO_FATAL_FAILURE(openAndStart(s));
    // Refused at the start-up, the watcher is tried again at the streams' opens; refused every
    // time, the engines run on a server nobody watches, and its death is heard all the same.
    if (watcherRefusals != 0) {
        EXPECT_EQ(liveSoundServerGeneration() != 0, watcherRefusals > 0);
    }
    double phase = 0;
    std::vector<int16_t> tone = stereoTone(4096, phase);
    std::vector<int16_t> captured(8192);
    EXPECT_GT(test::writeThroughJava(*s.out, tone.data(), 8192), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(server.pid(), signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the engines are stuck now

    struct Call {
        const char* name;
        std::function<int32_t()> call;
        bool checkResult;
        int32_t expected;  // when checkResult
    };
    const Call calls[] = {
        {"write", [&] { return test::writeThroughJava(*s.out, tone.data(), 8192); }, false, 0},
        {"read", [&] { return test::readThroughJava(*s.in, captured.data(), 8192); }, false, 0},
        {"availableSamples out", [&] { return s.out->ops->available(*s.out); }, false, 0},
        {"availableSamples in", [&] { return s.in->ops->available(*s.in); }, false, 0},
        {"getSamplesRemaining", [&] { return getSamplesRemaining(*s.out); }, false, 0},
        {"getBufferSizeInFrames", [&] { return getBufferSizeInFrames(*s.out); }, true, 18432},
        {"getFramePosition", [&] { return getFramePosition(*s.out); }, false, 0},
        {"setGain", [&] { return setGain(*s.out, -6.0f); }, true, NoError},
        {"isOutputSupported", [&] { return isOutputSupported(s.device, 44100, 2, 16); }, false, 0},
        {"isInputSupported", [&] { return isInputSupported(s.device, 44100, 2, 16); }, false, 0},
        {"drain out", [&] { return s.out->ops->drain(*s.out); }, false, 0},
        {"flush in", [&] { return s.in->ops->flush(*s.in); }, true, NoError},
        {"stop out", [&] { return s.out->ops->stop(*s.out); }, true, DeviceUnavailable},
        {"stop in", [&] { return s.in->ops->stop(*s.in); }, true, DeviceUnavailable},
        {"start out again", [&] { return s.out->ops->start(*s.out); }, true, DeviceUnavailable},
        {"stop out again", [&] { return s.out->ops->stop(*s.out); }, false, 0},
        {"close out", [&] { return s.out->ops->close(*s.out); }, true, NoError},
        {"close in", [&] { return s.in->ops->close(*s.in); }, true, NoError},
        {"deleteStream out", [&] { return deleteStream(s.out); }, true, NoError},
        {"deleteStream in", [&] { return deleteStream(s.in); }, true, NoError},
        {"deleteDevice", [&] { return deleteDevice(s.device); }, true, 0},
    };
    double allMs = 0;
    for (const Call& c : calls) {
        const Timed t = timed(c.call);
        report("after the server's loss", c.name, t);
        EXPECT_LE(t.ownMs(), kBoundMs) << c.name;
        if (c.checkResult) {
            EXPECT_EQ(t.result, c.expected) << c.name;
        }
        allMs += t.ownMs();
    }
    // A hung server costs the format query its bound, and the first engine call that meets it;
    // every later engine call then answers at once, whichever engine it is on.
    if (signal == SIGSTOP) {
        EXPECT_LE(allMs, 2 * kEngineCallBoundMs + 1000);
    }

    // A device made while no server runs opens nothing, and says so in time.
    Streams none = createStreams();
    ASSERT_NE(none.device, nullptr);
    const Timed open = timed([&] { return none.out->ops->open(*none.out, -1); });
    report("without a server", "open", open);
    EXPECT_LE(open.ownMs(), kBoundMs);
    EXPECT_LT(open.result, 0);
    deleteStream(none.out);
    deleteStream(none.in);
    EXPECT_EQ(deleteDevice(none.device), 0);

    // A hung server is ended for good; a dead one is gone already (and its pid may be reused).
    if (signal == SIGSTOP)
        server.end();  // the start below reclaims the entry of a server that had to be killed
    ASSERT_TRUE(server.start());

    // A new device plays once a server runs again.
    expectANewDevicePlays(phase);
}

TEST(DeviceLossLoopbackDeathTest, EveryCallReturnsInTimeAndANewDevicePlays) {
    const struct {
        const char* how;
        int signal;
        int watcherRefusals;
    } cases[] = {{"killed", SIGKILL, 0},
                 {"terminated", SIGTERM, 0},
                 {"hung", SIGSTOP, 0},
                 {"killed, the first watcher refused", SIGKILL, 1},
                 {"killed, every watcher refused", SIGKILL, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        PrivateServer server;
        ASSERT_TRUE(server.start());
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        for (const auto& [name, value] : server.environment())
            env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
        EXPECT_IN_OWN_PROCESS(serverLost(server, c.signal, c.watcherRefusals));
    }
}

// The first device made while the server hangs: PortAudio's initialisation waits for it forever.
// Each attempt waits its bound, the second one for the first attempt's initialisation.
void createWhileHung(PrivateServer& server) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Timed create = timed([] {
            AudioDevice* device = createDefaultDevice();
            return device == nullptr ? 0 : (deleteDevice(device), 1);
        });
        report("while the server hangs", "createDefaultDevice", create);
        EXPECT_LE(create.ownMs(), kInitialiseBoundMs + 200);
        EXPECT_EQ(create.result, 0);
    }
    // Once the server runs on, the initialisation under way ends and devices play again.
    kill(server.pid(), SIGCONT);
    Streams s;
    for (int i = 0; i < 100 && s.device == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = createStreams();
    }
    ASSERT_NE(s.device, nullptr);
    ASSERT_EQ(s.out->ops->open(*s.out, -1), NoError);
    ASSERT_EQ(s.out->ops->start(*s.out), NoError);
    const int32_t before = getFramePosition(*s.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(getFramePosition(*s.out) - before, 4410) << "the mixer did not run";
    EXPECT_EQ(s.out->ops->stop(*s.out), NoError);
    EXPECT_EQ(deleteStream(s.out), NoError);
    EXPECT_EQ(deleteStream(s.in), NoError);
    EXPECT_EQ(deleteDevice(s.device), 0);
}

TEST(DeviceLossLoopbackDeathTest, CreateDefaultDeviceAnswersInTimeWhileTheServerHangs) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : server.environment())
        env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    EXPECT_IN_OWN_PROCESS(createWhileHung(server));
}

// The watch through its own interface: a generation per watched server, heard going away, a new
// one watched once a server runs again, and PortAudio kept, since its client belongs to the old.
void watchAcrossLoss(PrivateServer& server) {
    ASSERT_EQ(initializeAudio(), paNoError);
    // A server on a loaded machine may refuse PortAudio's own client ("Cannot open PortAudio
    // client"; seen once in a CI run, with a Java suite beside it on two cores): PortAudio then
    // starts without its JACK host, and there is no server of PortAudio's to watch. That is the
    // server's decision, and this case needs the client: PortAudio starts again, twice at most.
    for (int retry = 0; retry < 2 && Pa_HostApiTypeIdToHostApiIndex(paJACK) < 0; ++retry) {
        std::printf("the server refused PortAudio's own client; PortAudio starts again\n");
        terminateAudio();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(initializeAudio(), paNoError);
    }
    const uint32_t first = liveSoundServerGeneration();
    ASSERT_NE(first, 0u) << "PortAudio's server is not watched";
    EXPECT_FALSE(soundServerGone(first));
    EXPECT_FALSE(soundServerGone(0));
    EXPECT_TRUE(portAudioMayTerminate());

    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
    for (int i = 0; i < 200 && !soundServerGone(first); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(soundServerGone(first)) << "the server's end went unheard";
    EXPECT_EQ(liveSoundServerGeneration(), 0u);
    EXPECT_FALSE(portAudioMayTerminate());

    ASSERT_TRUE(server.start());
    ASSERT_EQ(initializeAudio(), paNoError);  // PortAudio stays up; the new server is watched
    const uint32_t second = liveSoundServerGeneration();
    EXPECT_GT(second, first);
    EXPECT_FALSE(soundServerGone(second));
    EXPECT_TRUE(soundServerGone(first));
    EXPECT_FALSE(portAudioMayTerminate());
    terminateAudio();
    terminateAudio();  // the last one keeps PortAudio: terminating it would abort the process
}

TEST(SoundSystemWatchDeathTest, HearsTheServerGoAndWatchesTheNextOne) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : server.environment())
        env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    EXPECT_IN_OWN_PROCESS(watchAcrossLoss(server));
}

// The process's sockets, by descriptor.
std::set<int> openSockets() {
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            sockets.insert(fd);
    }
    return sockets;
}

// A client of the test's own shut down by hand: its sockets to the server shut, as the server
// does to a client it drops. libjack says so as it shuts the client down, and from then on takes
// the server for gone for every client of the process: so does the watch, with the server still
// there.
void shutDownAClientByHand(uint32_t generation) {
    const std::set<int> before = openSockets();
    jack_client_t* dropped = jack_client_open("quill-test-dropped", JackNoStartServer, nullptr);
    ASSERT_NE(dropped, nullptr);
    for (const int fd : openSockets())
        if (before.count(fd) == 0)
            shutdown(fd, SHUT_RDWR);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its reader has heard it
    EXPECT_TRUE(soundServerGone(generation)) << "libjack shut a client down unheard";
}

// A new device's output opened after libjack shut a client down: the open in which libjack frees
// every client made before it, the watcher with them. The server may take its time over it, so
// the open's answer is only shown; a new watcher watches once it has returned.
void openThatFrees(uint32_t generation, Streams& next) {
    next = createStreams();
    ASSERT_NE(next.device, nullptr);
    const Timed freeing = timed([&] { return next.out->ops->open(*next.out, -1); });
    report("the open that made libjack free the clients", "open", freeing);
    EXPECT_TRUE(soundServerGone(generation)) << "libjack freed the clients unheard";
    EXPECT_FALSE(portAudioMayTerminate());
    uint32_t watched = 0;
    for (int i = 0; i < 200 && (watched = liveSoundServerGeneration()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(watched, generation) << "no server watched after libjack freed the watcher";
}

// libjack takes the shut-down of any one client of the process for its server's end, with the
// server still there (a stall can shut a client down so), and the next client open then frees
// every client of the process: the engines' clients inside ALSA's jack plugin, PortAudio's own,
// the watcher. A later stop or close of an engine opened before used freed memory and crashed
// the process; kept instead, each held its ALSA device open for good. Here under a live output
// and input.
void clientsFreedUnderLiveEngines() {
    test::jniEnv();
    const size_t socketsBefore = openSockets().size();
    Streams s = createStreams();
    ASSERT_NO_FATAL_FAILURE(openAndStart(s));
    const uint32_t generation = liveSoundServerGeneration();
    ASSERT_NE(generation, 0u);
    ASSERT_NO_FATAL_FAILURE(shutDownAClientByHand(generation));

    // A new device's open frees every client made before it, and the engines on them are gone.
    Streams next;
    ASSERT_NO_FATAL_FAILURE(openThatFrees(generation, next));

    // Every call on the old streams answers in time, and none reaches a freed client.
    const Timed stop = timed([&] { return s.out->ops->stop(*s.out); });
    report("after libjack freed the clients", "stop", stop);
    EXPECT_LE(stop.ownMs(), kBoundMs);
    EXPECT_EQ(stop.result, DeviceUnavailable);
    for (AudioStream* stream :
         {static_cast<AudioStream*>(s.in), static_cast<AudioStream*>(s.out),
          static_cast<AudioStream*>(next.out), static_cast<AudioStream*>(next.in)}) {
        const Timed gone = timed([&] { return deleteStream(stream); });
        report("after libjack freed the clients", "deleteStream", gone);
        EXPECT_LE(gone.ownMs(), kBoundMs);
        EXPECT_EQ(gone.result, NoError);
    }
    EXPECT_EQ(deleteDevice(s.device), 0);
    EXPECT_EQ(deleteDevice(next.device), 0);

    double phase = 0;
    expectANewDevicePlays(phase);

    // The engines opened before are kept as lost, closed before the free. The one whose open
    // made the free has a client of its own: that open may run past its bound, and then the
    // layer closes the engine once the server has answered for a while. What is left is the
    // new watcher's client: the closed engines gave back their ALSA devices and clients.
    for (int i = 0; i < 300 && enginesHeld() > 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(enginesHeld(), 2);
    EXPECT_LE(openSockets().size(), socketsBefore + 2);
}

// Between libjack's shut-down of a client and the open that frees them all, every client can
// still be closed. A close then must close: an engine only ended there kept its ALSA device and
// its client until libjack freed the client under it, and the device for good.
void closedBeforeTheFree() {
    test::jniEnv();
    Streams s = createStreams();
    ASSERT_NE(s.device, nullptr);
    const std::set<int> idle = openSockets();
    ASSERT_NO_FATAL_FAILURE(openAndStart(s));
    std::set<int> engineSockets;
    for (const int fd : openSockets())
        if (idle.count(fd) == 0)
            engineSockets.insert(fd);
    ASSERT_FALSE(engineSockets.empty());
    const uint32_t generation = liveSoundServerGeneration();
    ASSERT_NE(generation, 0u);
    ASSERT_NO_FATAL_FAILURE(shutDownAClientByHand(generation));

    for (AudioStream* stream :
         {static_cast<AudioStream*>(s.out), static_cast<AudioStream*>(s.in)}) {
        const Timed closed = timed([&] { return stream->ops->close(*stream); });
        report("after libjack shut a client down", "close", closed);
        EXPECT_LE(closed.ownMs(), kBoundMs);
    }
    size_t left = 0;
    for (const int fd : openSockets())
        left += engineSockets.count(fd);
    EXPECT_EQ(left, 0u) << "of the engines' " << engineSockets.size() << " sockets";

    Streams next;
    ASSERT_NO_FATAL_FAILURE(openThatFrees(generation, next));
    for (AudioStream* stream :
         {static_cast<AudioStream*>(s.out), static_cast<AudioStream*>(s.in),
          static_cast<AudioStream*>(next.out), static_cast<AudioStream*>(next.in)})
        EXPECT_EQ(deleteStream(stream), NoError);
    EXPECT_EQ(deleteDevice(s.device), 0);
    EXPECT_EQ(deleteDevice(next.device), 0);
    double phase = 0;
    expectANewDevicePlays(phase);
}

TEST(SoundSystemWatchLoopbackDeathTest, EnginesOnClientsThatLibjackFreedAreGone) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : server.environment())
        env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    EXPECT_IN_OWN_PROCESS(clientsFreedUnderLiveEngines());
}

TEST(SoundSystemWatchLoopbackDeathTest, EnginesClosedBeforeLibjackFreesThemGiveBackTheirDevices) {
    PrivateServer server;
    ASSERT_TRUE(server.start());
    const ServerEnvironment env(server);
    EXPECT_IN_OWN_PROCESS(closedBeforeTheFree());
}

// createDefaultDevice under one ALSA configuration: how long it took, and whether it made one.
void createUnder(const std::string& config, bool expectDevice) {
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", "quill-no-such-server", 1);  // no server's devices either
    setenv("JACK_NO_START_SERVER", "1", 1);
    const auto t0 = Clock::now();
    AudioDevice* device = createDefaultDevice();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("createDefaultDevice under %s: %.1f ms -> %s\n", config.c_str(), ms,
                device ? "a device" : "0");
    EXPECT_LE(ms, kBoundMs);
    EXPECT_EQ(device != nullptr, expectDevice);
    if (device == nullptr)
        return;
    // A configuration that names no device: the device exists and has nothing to open.
    EXPECT_EQ(isOutputSupported(device, 44100, 2, 16), 0);
    OutputStream* out = createOutputStream(*device, 44100.0f, 2, 16);
    retainDevice(*device);
    EXPECT_EQ(out->ops->open(*out, -1), InvalidDeviceId);
    deleteStream(out);
    EXPECT_EQ(deleteDevice(device), 0);
}

// An unreadable file needs a reader other than root, which reads anything.
void dropRoot() {
    if (geteuid() == 0) {
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
    }
}

TEST(NoAlsaConfigurationDeathTest, CreateDefaultDeviceAnswersZeroAndTheProcessLives) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string playable = std::string(QUILL_SOUND_SERVER_CONFIG);
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    std::ifstream source(playable);
    const std::string full((std::istreambuf_iterator<char>(source)), {});
    const std::string unreadable = write("unreadable.conf", full);
    chmod(unreadable.c_str(), 0);
    const struct {
        const char* what;
        std::string path;
        bool asOtherUser;
        bool device;
    } cases[] = {
        {"a missing file", dir + "/missing.conf", false, false},
        {"an unreadable file", unreadable, true, false},
        {"an empty file", write("empty.conf", ""), false, false},
        {"a file without pcm.default",
         write("nodefault.conf", "pcm.jackloop {\n type jack\n playback_ports { 0 \"a:b\" }\n}\n"),
         false, false},
        {"a file whose default names no device",
         write("nodevice.conf", "pcm.!default {\n type hw\n card 31\n}\n"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_OWN_PROCESS({
            if (c.asOtherUser)
                dropRoot();
            createUnder(c.path, c.device);
        });
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quill
