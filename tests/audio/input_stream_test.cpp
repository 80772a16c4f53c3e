// Input streams: the capture callback and read on a stream whose FIFO the test fills, and the
// lifecycle on the real PortAudio input engine of the headless sound server (the test command
// starts it; without a default input device these tests fail).
#include "audio/input_stream.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/java_transfer.h"
#include "tests/support/scoped_env.h"

namespace quill {
namespace {

// A stream whose FIFO exists without an engine, so that the test plays the engine's part.
struct DetachedCapture {
    // The FIFO is sized in frames: 4000 bytes for stereo 16-bit samples are 1000 frames of 4
    // bytes. The fifoBytes given should be a multiple of the frame size, or the division drops the
    // remainder.
    explicit DetachedCapture(int32_t channels, int32_t fifoBytes) {
        stream = createInputStream(device, 8000.0f, channels, 16);
        EXPECT_EQ(
            allocateFifo(stream->fifo, fifoBytes / stream->bytesPerFrame, stream->bytesPerFrame),
            NoError);
        stream->openCount = 1;  // readable, as after an open
    }
    // No engine was opened here, so the test frees by hand what it set up, the FIFO first because
    // it is reached through the stream record.
    ~DetachedCapture() {
        releaseFifo(stream->fifo);
        delete stream;
    }
    // Calls the callback with frames of counting samples starting at `first`.
    void capture(int32_t frames, int16_t first) {
        // Samples are interleaved, so the count runs across the channels: 10 stereo frames
        // starting at 7 hold the 20 values 7 to 26.
        std::vector<int16_t> block(frames * stream->channels);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(first + i);
        // The callback must answer paContinue even when the FIFO is full, since any other answer
        // would end the capture.
        EXPECT_EQ(captureCallback(block.data(), nullptr, frames, nullptr, 0, stream), paContinue);
    }
    // The stream is created on this device, which is ready before the constructor's body runs and
    // goes only after the destructor's body has deleted the stream.
    AudioDevice device{};
    InputStream* stream;
};

TEST(InputStream, CaptureKeepsTheOldestWholeFramesAndDropsTheRest) {
    // preFilledBytes is what waits in the FIFO before the block arrives, storedBytes what must be
    // kept of the block itself.
    struct Case {
        const char* name;
        int32_t channels, fifoBytes, preFilledBytes, blockFrames, storedBytes;
    };
    // A block of 512 stereo frames is 2048 bytes. With 3000 of 4000 bytes queued, the 1000 free
    // bytes take 250 frames. With 2998 queued, 1002 bytes are free, but still only 250 whole
    // frames fit, so 1000 bytes are stored and 2 stay free.
    const Case cases[] = {
        {"mono block fits", 1, 2048, 0, 512, 1024},
        {"stereo 512 frames into 1000 free", 2, 4000, 3000, 512, 1000},
        {"stereo, free space not whole frames", 2, 4000, 2998 /* read 1 sample back */, 512, 1000},
        {"full FIFO stores nothing", 2, 4000, 4000, 512, 0},
        {"stereo block fits exactly", 2, 2048, 0, 512, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetachedCapture cap(c.channels, c.fifoBytes);
        // Fill to preFilledBytes in whole frames, then read back down where the case says so.
        const int32_t frameBytes = 2 * c.channels;
        // Rounds up to whole frames, as the callback cannot store half a one: 2998 bytes need 750
        // stereo frames, 3000 bytes, and the 2 bytes too many are read back below.
        const int32_t fillFrames = (c.preFilledBytes + frameBytes - 1) / frameBytes;
        if (fillFrames > 0)
            cap.capture(fillFrames, 1000);
        std::vector<int16_t> sink(c.fifoBytes / 2);
        const int32_t extra = fillFrames * frameBytes - c.preFilledBytes;
        if (extra > 0) {
            // Reads count samples, not bytes, so the 2 surplus bytes are one sample. It leaves
            // from the front of the queue.
            ASSERT_EQ(test::readThroughJava(*cap.stream, sink.data(), extra / 2), extra / 2);
        }
        ASSERT_EQ(cap.stream->fifo.queuedBytes(), c.preFilledBytes);

        // The block counts from 0 and the earlier fill from 1000, so the values tell which of the
        // two a sample came from.
        cap.capture(c.blockFrames, 0);
        EXPECT_EQ(cap.stream->fifo.queuedBytes(), c.preFilledBytes + c.storedBytes);
        EXPECT_EQ(cap.stream->fifo.queuedBytes() % 2, 0);
        // What was stored is the start of the block, in order, after what was there before.
        std::vector<int16_t> out(c.fifoBytes / 2 + 8, -1);
        // Asks for 8 samples more than the FIFO can hold, so the result shows all that was queued.
        const int32_t got =
            test::readThroughJava(*cap.stream, out.data(), static_cast<int32_t>(out.size()));
        ASSERT_EQ(got * 2, c.preFilledBytes + c.storedBytes);
        const int32_t before = c.preFilledBytes / 2;
        // The first stored sample must be 0: had the callback kept the newest frames instead, the
        // run would start later in the block.
        for (int32_t i = 0; i < c.storedBytes / 2; ++i)
            ASSERT_EQ(out[before + i], i) << "sample " << i;
        if (before > 0) {
            // The last sample of the earlier fill must survive the new block. For 750 stereo
            // frames it is 1000 + 1500 - 1 = 2499, also when one sample was read from the front.
            EXPECT_EQ(out[before - 1], static_cast<int16_t>(1000 + fillFrames * c.channels - 1));
        }
    }
}

// The capture callback runs on the audio library's real-time thread: blocks that fit, that are
// cut short by a full FIFO, that find it full and that bring no input never allocate.
TEST(InputStream, CaptureCallbackNeverAllocates) {
    DetachedCapture cap(2, 4096);
    std::vector<int16_t> block(512 * 2, 3);
    // Counted only after the stream and the block exist, so their own allocations stay out of the
    // comparison.
    const uint64_t start = test::allocationCount();
    for (int b = 0; b < 6; ++b)  // the 3rd block fills the FIFO, the rest find it full
        EXPECT_EQ(captureCallback(block.data(), nullptr, 512, nullptr, 0, cap.stream), paContinue);
    EXPECT_EQ(captureCallback(nullptr, nullptr, 512, nullptr, 0, cap.stream), paContinue);
    EXPECT_EQ(test::allocationCount(), start);
    // Each block is 512 × 4 = 2048 bytes, so two of them make 4096; the later blocks and the null
    // one add nothing.
    EXPECT_EQ(cap.stream->fifo.queuedBytes(), 4096);
}

TEST(InputStream, CallbackWithoutABlockChangesNothing) {
    DetachedCapture cap(2, 4000);
    cap.capture(10, 7);
    // The frame count says 512, but there is no input pointer: nothing may be read, and no silence
    // may be queued in its place.
    EXPECT_EQ(captureCallback(nullptr, nullptr, 512, nullptr, 0, cap.stream), paContinue);
    EXPECT_EQ(cap.stream->fifo.queuedBytes(), 40);
    // The 10 stereo frames wrote 40 bytes. The write index is checked as well as the queued
    // amount, as it would move with any write.
    EXPECT_EQ(cap.stream->fifo.writeIndex.load(), 40);
}

TEST(InputStream, ReadDeliversWhatWaitsAndLeavesTheRestOfTheDestination) {
    DetachedCapture cap(2, 4000);
    cap.capture(30, 100);  // 60 samples
    std::vector<int16_t> out(100, -7);
    // Neither an empty nor a refused read may consume anything: the next read still starts at
    // sample 100.
    EXPECT_EQ(test::readThroughJava(*cap.stream, out.data(), 0), 0);
    EXPECT_EQ(test::readThroughJava(*cap.stream, out.data(), -4), BufferTooSmall)
        << "as read answers";
    // 25 samples are 12 stereo frames and one sample more: a read may stop inside a frame, and the
    // next one goes on with the sample after it.
    EXPECT_EQ(test::readThroughJava(*cap.stream, out.data(), 25), 25);
    // 60 - 25 = 35 samples are left, so the read comes back short instead of waiting for the 75 it
    // was asked for.
    EXPECT_EQ(test::readThroughJava(*cap.stream, out.data() + 25, 75), 35) << "only what waits";
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(out[i], 100 + i);
    for (int i = 60; i < 100; ++i)
        ASSERT_EQ(out[i], -7) << "element " << i << " was not delivered and keeps its value";
    EXPECT_EQ(cap.stream->ops->available(*cap.stream), 0);
    EXPECT_EQ(getSamplesRemaining(*cap.stream), 0);

    cap.capture(5, 0);
    // Ten samples are waiting now, so the 0 below comes from the stream not being open and not
    // from an empty FIFO.
    cap.stream->openCount = 0;
    EXPECT_EQ(test::readThroughJava(*cap.stream, out.data(), 10), 0) << "a stream that is not open";
}

// Runs streams on the real default device. Tests get their streams from make, and TearDown
// destroys them before it deletes the device.
class InputStreamTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = createDefaultDevice();
        ASSERT_NE(device_, nullptr);
        ASSERT_NE(Pa_GetDefaultInputDevice(), paNoDevice)
            << "no default input device: run under scripts/test (it starts the sound server)";
    }
    void TearDown() override {
        // The streams go first, because destroying an open one closes the engine that its device
        // holds. A test that destroys a stream itself must take it off the list.
        for (InputStream* s : streams_)
            s->ops->destroy(*s);
        // Null when SetUp failed, or when the test has already deleted the device.
        if (device_) {
            EXPECT_EQ(device_->inputEngine, nullptr)
                << "the close of the open stream closes the engine";
            deleteDevice(device_);
        }
    }
    // Creates the stream without opening it. Creation accepts even formats that cannot be
    // captured; the refusal comes from open.
    InputStream& make(float rate = 22050.0f, int32_t channels = 1, int32_t bits = 16) {
        InputStream* s = createInputStream(*device_, rate, channels, bits);
        EXPECT_NE(s, nullptr);
        streams_.push_back(s);
        return *s;
    }
    bool capturing() const {
        // Pa_IsStreamActive answers 1 for active, 0 for inactive and a negative code for an error,
        // so a plain truth test would take an error for capturing.
        return device_->inputEngine && Pa_IsStreamActive(device_->inputEngine) == 1;
    }
    // Waits until at least `samples` are queued, at most two seconds.
    static bool waitQueued(InputStream& s, int32_t samples) {
        for (int i = 0; i < 400 && getSamplesRemaining(s) < samples; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asked again after the loop, since the last sleep may have brought the missing samples.
        return getSamplesRemaining(s) >= samples;
    }

    AudioDevice* device_ = nullptr;
    std::vector<InputStream*> streams_;
};

TEST_F(InputStreamTest, OneInputEnginePerDeviceHeldByTheOpenStream) {
    InputStream& a = make();
    InputStream& b = make();
    ASSERT_EQ(a.ops->open(a, 1024), NoError);
    EXPECT_NE(device_->inputEngine, nullptr);
    // A refused second open must not disturb the first: the count stays 1 and the size stays 1024,
    // not 4096.
    EXPECT_EQ(a.ops->open(a, 4096), DeviceUnavailable) << "the same stream again";
    EXPECT_EQ(a.openCount, 1);
    EXPECT_EQ(a.bufferFrames, 1024);
    // The engine belongs to the device, not to the stream, so a second stream is refused for as
    // long as the first one is open.
    EXPECT_EQ(b.ops->open(b, 1024), DeviceUnavailable);
    EXPECT_EQ(b.openCount, 0);
    EXPECT_EQ(b.bufferFrames, 0);

    EXPECT_EQ(a.ops->close(a), NoError);
    EXPECT_EQ(device_->inputEngine, nullptr);
    EXPECT_EQ(a.ops->close(a), NoError) << "closing again does nothing more";
    EXPECT_EQ(b.ops->open(b, 1024), NoError) << "after the first is closed the second opens";
    EXPECT_EQ(b.ops->close(b), NoError);
}

TEST_F(InputStreamTest, OpenRefusesWhatCannotBeCapturedAndLeavesTheDeviceFree) {
    struct Case {
        const char* name;
        float rate;
        int32_t channels, bits, frames, result;
    };
    // Where two faults meet, the expected code fixes the order of the checks: a rate of 1e9 with
    // INT32_MAX frames must report the rate. For the frames, -1 asks for the default size, while
    // -2 is refused.
    const Case cases[] = {
        {"no channels", 22050.0f, 0, 16, 1024, InvalidChannelCount},
        {"three channels", 22050.0f, 3, 16, 1024, InvalidChannelCount},
        {"negative channels", 22050.0f, -1, 16, 1024, InvalidChannelCount},
        {"8 bits", 22050.0f, 1, 8, 1024, SampleFormatNotSupported},
        {"24 bits", 22050.0f, 2, 24, 1024, SampleFormatNotSupported},
        {"rate 0", 0.0f, 1, 16, 1024, InvalidSampleRate},
        {"rate not a number", std::nanf(""), 1, 16, 1024, InvalidSampleRate},
        {"infinite rate", INFINITY, 2, 16, 1024, InvalidSampleRate},
        {"negative rate", -8000.0f, 1, 16, 1024, InvalidSampleRate},
        // The rate is checked before the FIFO is sized from it or allocated.
        {"rate 1e9, default size", 1e9f, 1, 16, -1, InvalidSampleRate},
        {"rate 1e9, FIFO too large as well", 1e9f, 2, 16, INT32_MAX, InvalidSampleRate},
        {"rate the device refuses", 1.0f, 1, 16, -1, InvalidSampleRate},
        {"FIFO too large", 22050.0f, 2, 16, INT32_MAX, InsufficientMemory},
        {"negative frames", 22050.0f, 1, 16, -2, InsufficientMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputStream& s = make(c.rate, c.channels, c.bits);
        EXPECT_EQ(s.ops->open(s, c.frames), c.result);
        // A refused open must leave the record as it was before: not open, no size, no FIFO.
        // Otherwise a later start or close would act on half an open stream.
        EXPECT_EQ(s.openCount, 0);
        EXPECT_EQ(s.bufferFrames, 0);
        EXPECT_EQ(s.fifo.size, 0);
        EXPECT_EQ(device_->inputEngine, nullptr) << "no engine kept for a refused open";
        EXPECT_EQ(s.ops->start(s), BadStreamPtr);
        EXPECT_EQ(s.running, 0);
    }
    // The refused streams still exist here, as TearDown destroys them only later, so this open
    // shows that none of them holds the device.
    InputStream& good = make();
    EXPECT_EQ(good.ops->open(good, 1024), NoError) << "the device is still free";
}

TEST_F(InputStreamTest, DefaultSizeComesFromTheStreamsOwnRate) {
    // Removes the variable for the length of this test, as a value set outside could change the
    // default sizes expected below.
    test::ScopedEnv unset("PA_MIN_LATENCY_MSEC", nullptr);
    struct Case {
        float rate;
        int32_t channels, frames;
    };
    // Each size is the smallest multiple of 1024 frames that covers 0.4 seconds at its rate: 22050
    // × 0.4 = 8820, and the next multiple is 9216.
    const Case cases[] = {
        {8000.0f, 1, 4096}, {22050.0f, 2, 9216}, {44100.0f, 1, 18432}, {48000.0f, 2, 19456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        InputStream& s = make(c.rate, c.channels);
        ASSERT_EQ(s.ops->open(s, -1), NoError);
        EXPECT_EQ(getBufferSizeInFrames(s), c.frames);
        // The FIFO is measured in bytes: 9216 stereo frames of 16 bits are 9216 × 2 × 2 = 36864.
        EXPECT_EQ(s.fifo.size, c.frames * 2 * c.channels);
        // Each case has to close its stream, as the next one could not open on the same device
        // otherwise.
        EXPECT_EQ(s.ops->close(s), NoError);
        EXPECT_EQ(getBufferSizeInFrames(s), 0);
    }
}

TEST_F(InputStreamTest, CapturesAtTheStreamsRateUntilStopped) {
    InputStream& s = make(8000.0f, 2);
    // 8000 frames hold one second at this rate. The measurement below needs that room: once the
    // FIFO is full, capture drops frames and the rate would seem too low.
    ASSERT_EQ(s.ops->open(s, 8000), NoError);
    EXPECT_EQ(s.ops->available(s), 0);
    ASSERT_EQ(s.ops->start(s), NoError);
    EXPECT_TRUE(capturing());
    EXPECT_EQ(s.ops->start(s), NoError) << "starting a running stream";
    EXPECT_EQ(s.running, 1);

    // About 8000 frames a second, 2 samples each: half a second gives some 8000 samples.
    ASSERT_TRUE(waitQueued(s, 1024));
    // The clock starts only after the first 1024 samples have come in, so the engine's start-up
    // does not count.
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t q0 = getSamplesRemaining(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int32_t q1 = getSamplesRemaining(s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Halved because the queue counts samples of two channels, and divided by the time measured,
    // as the sleep may last longer than 500 ms. 8000 samples in 0.5 seconds give 8000 frames a
    // second.
    const double rate = (q1 - q0) / 2.0 / seconds;
    EXPECT_NEAR(rate, 8000.0, 8000.0 * 0.25) << "frames captured per second";
    EXPECT_EQ(q1 % 2, 0) << "whole frames";
    EXPECT_EQ(s.ops->available(s), getSamplesRemaining(s));
    // The position stays 0 for an input stream even though frames have been captured, and again
    // after the restart below.
    EXPECT_EQ(getFramePosition(s), 0);

    // Reading while the engine's thread captures: the reader takes whole frames, as they come.
    std::vector<int16_t> sink(4096);
    int64_t taken = 0;
    for (int i = 0; i < 30; ++i) {
        const int32_t got =
            test::readThroughJava(s, sink.data(), static_cast<int32_t>(sink.size()));
        ASSERT_GE(got, 0);
        ASSERT_LE(got, static_cast<int32_t>(sink.size()));
        taken += got;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Nothing had been read when q1 was taken, so a larger total proves that samples arrived
    // during the reads.
    EXPECT_GT(taken, q1) << "what waited, and what came meanwhile";
    EXPECT_TRUE(waitQueued(s, 1024));
    const int32_t q2 = getSamplesRemaining(s);

    EXPECT_EQ(s.ops->drain(s), NoError);
    EXPECT_EQ(s.ops->flush(s), NoError);
    // The comparison is not for equality, as the engine goes on capturing between the two
    // readings.
    EXPECT_GE(getSamplesRemaining(s), q2) << "flush while running leaves the FIFO";
    EXPECT_EQ(s.ops->stop(s), NoError);
    EXPECT_FALSE(capturing());
    EXPECT_EQ(s.ops->stop(s), NoError) << "stopping a stream that is not running";
    // Taken after stop as the reference: an engine still running would add about 480 frames in the
    // 60 ms that follow.
    const int32_t held = getSamplesRemaining(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(getSamplesRemaining(s), held) << "nothing arrives after stop";
    // Without something left in the FIFO, the flush below would prove nothing.
    EXPECT_GT(held, 0);
    EXPECT_EQ(s.ops->flush(s), NoError);
    EXPECT_EQ(getSamplesRemaining(s), 0) << "flush after stop empties it";

    ASSERT_EQ(s.ops->start(s), NoError) << "a stopped stream starts again";
    EXPECT_TRUE(waitQueued(s, 512));
    EXPECT_EQ(getFramePosition(s), 0);
    // Closed while still running, on purpose: close has to end the capture itself and clear the
    // running flag.
    EXPECT_EQ(s.ops->close(s), NoError) << "close stops first";
    EXPECT_EQ(s.running, 0);
    EXPECT_EQ(s.ops->available(s), 0);
}

TEST_F(InputStreamTest, OnlyTheOpenStreamStartsOrStopsTheEngine) {
    InputStream& owner = make();
    InputStream& other = make();
    ASSERT_EQ(owner.ops->open(owner, 4096), NoError);

    // The device has an engine now, but it belongs to the owner. A stream that was never opened
    // must be refused and not start the engine it finds there.
    EXPECT_EQ(other.ops->start(other), BadStreamPtr);
    EXPECT_EQ(other.running, 0);
    EXPECT_FALSE(capturing()) << "another stream's start must not capture into the owner's FIFO";

    ASSERT_EQ(owner.ops->start(owner), NoError);
    // Stop, flush and close on a stream that is not open answer NoError, but must not reach the
    // shared engine. The owner's queue, checked below, still fills.
    EXPECT_EQ(other.ops->stop(other), NoError);
    EXPECT_TRUE(capturing()) << "another stream's stop leaves the owner capturing";
    EXPECT_EQ(other.ops->flush(other), NoError);
    EXPECT_EQ(other.ops->close(other), NoError);
    EXPECT_TRUE(capturing()) << "closing a stream that is not open leaves the engine";
    EXPECT_NE(device_->inputEngine, nullptr);
    EXPECT_TRUE(waitQueued(owner, 512));

    // Destroying the running owner ends capture before its FIFO and record go.
    std::erase(streams_, &owner);
    // The stream was taken off the list first, or TearDown would destroy it a second time.
    EXPECT_EQ(owner.ops->destroy(owner), NoError);
    EXPECT_EQ(device_->inputEngine, nullptr);
    // This open succeeds only if destroying the owner has freed the device. The stream is left
    // open, and TearDown closes it by destroying it.
    EXPECT_EQ(other.ops->open(other, 1024), NoError);
}

TEST_F(InputStreamTest, DeletingTheDeviceFirstLeavesTheStreamInert) {
    InputStream& s = make(22050.0f, 1);
    ASSERT_EQ(s.ops->open(s, 4096), NoError);
    ASSERT_EQ(s.ops->start(s), NoError);
    retainDevice(*device_);  // as the native interface does for a stream it hands out
    // Deleted under a running stream: the engine must be closed here. The reference taken above
    // keeps the record alive, so the stream and the checks below can still read it.
    deleteDevice(device_);
    EXPECT_EQ(device_->inputEngine, nullptr);
    // Stop still answers NoError, as nothing runs any more, while start and open must report that
    // the device has gone.
    EXPECT_EQ(s.ops->stop(s), NoError);
    EXPECT_EQ(s.ops->start(s), DeviceUnavailable);
    EXPECT_EQ(s.ops->open(s, 1024), DeviceUnavailable);
    std::erase(streams_, &s);
    // The stream has to go before the last reference to the device is released, because it still
    // refers to that record.
    EXPECT_EQ(s.ops->destroy(s), NoError);
    releaseDevice(device_);  // frees the detached record
    // Tells TearDown that there is no device left to check or delete.
    device_ = nullptr;
}

}  // namespace
}  // namespace quill
