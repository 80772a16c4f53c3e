// write's and read's transfers against Java arrays of the embedded JVM: the range rule, copies
// that wrap across the FIFO's end, and the elements a read leaves alone.
#include "jni/java_transfers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/input_stream.h"
#include "audio/output_stream.h"
#include "tests/support/embedded_jvm.h"

namespace quill {
namespace {

// An output and an input stream on a device record that never opens an engine; each has a FIFO
// of 10 stereo frames (40 bytes), as open would give it.
struct Streams {
    AudioDevice device{};
    OutputStream* out = nullptr;
    InputStream* in = nullptr;
    Streams() {
        device.sampleRate = kDeviceSampleRate;
        out = createOutputStream(device, 44100.0f, 2, 16);
        in = createInputStream(device, 44100.0f, 2, 16);
        EXPECT_EQ(allocateFifo(out->fifo, 10, out->bytesPerFrame), NoError);
        EXPECT_EQ(allocateFifo(in->fifo, 10, in->bytesPerFrame), NoError);
        in->openCount = 1;
    }
    ~Streams() {
        releaseFifo(out->fifo);
        releaseFifo(in->fifo);
        delete out;
        delete in;
    }
};

TEST(JavaTransfers, RangesAreCheckedWithoutWrapping) {
    JNIEnv* env = test::jniEnv();
    jshortArray data = env->NewShortArray(100);
    struct Case {
        const char* name;
        jshortArray array;
        jint offset, count;
        int32_t result;
    };
    const Case cases[] = {
        {"up to the end", data, 40, 60, NoError},
        {"one past the end", data, 40, 61, BufferTooSmall},
        {"empty at the end", data, 100, 0, NoError},
        {"negative offset", data, -1, 1, BufferTooSmall},
        {"negative count", data, 0, -1, BufferTooSmall},
        {"sum past INT_MAX", data, INT_MAX, 1, BufferTooSmall},
        {"null array", nullptr, 0, 0, BufferTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkTransfer(env, c.array, c.offset, c.count), c.result);
    }
    env->DeleteLocalRef(data);
}

TEST(JavaTransfers, SamplesKeepTheirOrderAcrossTheFifoEnd) {
    JNIEnv* env = test::jniEnv();
    Streams s;
    std::vector<jshort> values(64);
    std::iota(values.begin(), values.end(), jshort{1});
    jshortArray data = env->NewShortArray(64);
    env->SetShortArrayRegion(data, 0, 64, values.data());

    // 20 samples fit; then 12 leave and 12 more go in at the start of storage.
    EXPECT_EQ(writeFromJava(env, s.out->fifo, data, 0, 64), 20);
    Region first, second;
    ASSERT_EQ(s.out->fifo.readRegions(24, first, second), 24);
    s.out->fifo.advanceRead(24);
    EXPECT_EQ(writeFromJava(env, s.out->fifo, data, 20, 44), 12);

    // The same FIFO contents handed to the input stream come out in the order they went in.
    std::vector<uint8_t> bytes(40);
    EXPECT_EQ(s.out->fifo.readBytes(bytes.data(), 40), 40);
    EXPECT_EQ(s.in->fifo.writeBytes(bytes.data(), 40), 40);
    std::vector<jshort> back(30, -1);
    jshortArray sink = env->NewShortArray(30);
    env->SetShortArrayRegion(sink, 0, 30, back.data());
    EXPECT_EQ(readToJava(env, *s.in, sink, 5, 25), 20) << "only what waits";
    env->GetShortArrayRegion(sink, 0, 30, back.data());
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(back[i], i >= 5 && i < 25 ? i - 5 + 13 : -1);
    }
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(sink);
}

TEST(JavaTransfers, AStreamThatIsNotOpenMovesNothing) {
    JNIEnv* env = test::jniEnv();
    Streams s;
    jshortArray data = env->NewShortArray(8);
    releaseFifo(s.out->fifo);
    EXPECT_EQ(writeFromJava(env, s.out->fifo, data, 0, 8), 0);
    Region first, second;
    ASSERT_EQ(s.in->fifo.writeRegions(8, first, second), 8);  // as the capture callback would
    std::memset(first.address, 0x5a, 8);
    s.in->fifo.advanceWrite(8);
    s.in->openCount = 0;
    EXPECT_EQ(readToJava(env, *s.in, data, 0, 8), 0);
    EXPECT_EQ(s.in->fifo.queuedBytes(), 8) << "nothing was taken";
    env->DeleteLocalRef(data);
}

}  // namespace
}  // namespace quill
