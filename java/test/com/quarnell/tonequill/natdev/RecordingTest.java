package com.quarnell.tonequill.natdev;

import com.quarnell.tonequill.quill.Signals;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Recording through the real JVM, the real binding class and the real PortAudio input engine on
 * the headless sound server, whose input returns what its output played (the test command starts
 * it; without it these tests fail).
 */
class RecordingTest extends DeviceFixture {

    /** The mixer's full-scale factor: a centred 16-bit sample of value v plays at v * 0.55. */
    private static final double MIX_SCALE = 0.55;

    /** Waits until at least `samples` are queued, at most two seconds. */
    private static int waitQueued(int s, int samples) {
        int q = QuillNativeLib.getSamplesRemaining(s);
        for (int waited = 0; q < samples && waited < 2000; waited += 5) {
            sleep(5);
            q = QuillNativeLib.getSamplesRemaining(s);
        }
        return q;
    }

    /** Reads everything a running stream captures for `ms` milliseconds. */
    private static short[] recordFor(int s, int ms) {
        short[] all = new short[1 << 16];
        int n = 0;
        long end = System.nanoTime() + ms * 1_000_000L;
        while (System.nanoTime() < end) {
            if (all.length - n < 8192)
                all = Arrays.copyOf(all, all.length * 2);
            int got = QuillNativeLib.read(s, all, n, all.length - n);
            assertTrue(got >= 0, "read failed: " + got);
            n += got;
            sleep(10);
        }
        return Arrays.copyOf(all, n);
    }

    /**
     * A running input stream's capture rate in frames per second: the frames that reads over
     * about `ms` milliseconds find after the first read that finds any, over the time from that
     * read to the last that finds some. Every read takes whole frames. Capture comes in blocks
     * (at 8000 Hz one of 512 frames about every 70 ms, and now and then two at once), so frames
     * counted over a fixed window from a drained FIFO come out a block or two short: 15% over
     * 600 ms at 8000 Hz here, 20-32% under emulation. Counted from one block's arrival to
     * another's, only the reads' own delay and an odd double block count.
     */
    private static double captureRate(int s, int channels, int ms) {
        short[] buffer = new short[1 << 16];
        long first = 0, last = 0, frames = 0;
        boolean begun = false;
        long end = System.nanoTime() + ms * 1_000_000L;
        while (System.nanoTime() < end) {
            int got = QuillNativeLib.read(s, buffer, 0, buffer.length);
            long now = System.nanoTime();
            assertTrue(got >= 0, "read failed: " + got);
            assertEquals(0, got % channels, "whole frames");
            if (got > 0 && !begun) {
                begun = true;
                first = now;
            } else if (got > 0) {
                frames += got / channels;
                last = now;
            }
            sleep(10);
        }
        assertTrue(frames > 0, "frames came in fewer than two reads");
        return frames / ((last - first) / 1e9);
    }

    @ParameterizedTest(name = "{0} Hz, {1} ch: default FIFO {2} frames")
    @CsvSource({
        "8000, 1, 4096", "8000, 2, 4096", "22050, 1, 9216", "22050, 2, 9216",
        "44100, 1, 18432", "44100, 2, 18432", "48000, 1, 19456", "48000, 2, 19456",
    })
    void recordsAtTheStreamsOwnRate(float rate, int channels, int defaultFrames) {
        int s = input(rate, channels);
        assertEquals(1, QuillNativeLib.isInputSupported(device, rate, channels, 16));
        assertEquals(NO_ERROR, QuillNativeLib.open(s));
        assertEquals(defaultFrames, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        waitQueued(s, 512 * channels);  // capture has begun
        QuillNativeLib.read(s, new short[defaultFrames * channels], 0, defaultFrames * channels);

        double framesPerSecond = captureRate(s, channels, 1500);
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        assertEquals(rate, framesPerSecond, rate * 0.2, "frames captured per second");
        assertEquals(0, QuillNativeLib.getFramePosition(s), "an input stream's position stays 0");
        assertEquals(rate, QuillNativeLib.getSampleRate(s));
        assertEquals(NO_ERROR, QuillNativeLib.close(s));
        assertEquals(0, QuillNativeLib.getBufferSizeInFrames(s));
    }

    /**
     * A 1 kHz tone written to an output stream at 22050 Hz is mixed to 44100 Hz, played, and comes
     * back through the loopback into an input stream at another rate: at its own frequency, at
     * the level the mixer gives it, on every recorded channel, and whole: every 4 ms window at that
     * level and frequency and in phase with the window before (a 512-frame period dropped,
     * repeated or out of place on the way moves the phase by 0.61 of a cycle).
     */
    @ParameterizedTest(name = "recorded at {0} Hz, {1} ch")
    @CsvSource({"8000, 1", "22050, 2", "48000, 2"})
    void findsAPlayedToneInWhatItRecords(float rate, int channels) {
        final double toneHz = 1000.0, playRate = 22050.0;
        final int level = 16000;
        int out = output((float) playRate, 1);
        short[] tone = new short[(int) (playRate * 2.5)];
        for (int i = 0; i < tone.length; ++i)
            tone[i] = (short) Math.round(level * Math.sin(2 * Math.PI * toneHz * i / playRate));
        assertEquals(NO_ERROR, QuillNativeLib.openSized(out, tone.length));
        assertEquals(tone.length, QuillNativeLib.write(out, tone, 0, tone.length));

        int in = input(rate, channels);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(in, (int) rate * 2));
        assertEquals(NO_ERROR, QuillNativeLib.start(out));
        assertEquals(NO_ERROR, QuillNativeLib.start(in));
        sleep(250);  // past the loopback's latency
        QuillNativeLib.read(in, new short[(int) rate * 4], 0, (int) rate * 4);
        short[] got = recordFor(in, 900);
        assertEquals(NO_ERROR, QuillNativeLib.stop(in));
        assertEquals(NO_ERROR, QuillNativeLib.stop(out));

        // 4 ms, 4 cycles of the tone, windows one after the other from the first sample read.
        int window = (int) (rate * 0.004);
        double step = 2 * Math.PI * toneHz * window / rate;
        for (int ch = 0; ch < channels; ++ch) {
            double[] x = Signals.channel(got, channels, ch);
            int windows = x.length / window;
            assertTrue(windows >= 50, "recorded " + x.length + " frames");
            double previousPhase = 0;
            for (int w = 0; w < windows; ++w) {
                String where = "channel " + ch + ", window " + w + " of " + windows;
                double[] fit = Signals.fitTone(x, w * window, window, toneHz, rate);
                double expected = level * MIX_SCALE;
                assertEquals(expected, fit[0], expected * 0.15, where + ": level");
                assertEquals(toneHz, Signals.crossingFrequency(x, w * window, window, rate), toneHz * 0.01,
                             where + ": frequency");
                double phaseError = Math.IEEEremainder(fit[1] - previousPhase - step, 2 * Math.PI);
                if (w > 0)
                    assertEquals(0.0, phaseError, 0.1, where + ": phase step from the previous");
                previousPhase = fit[1];
            }
        }
    }

    @Test
    void readReturnsWhatWaitsAndNoMore() {
        int s = input(22050f, 2);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 22050));
        assertEquals(0, QuillNativeLib.read(s, new short[16], 0, 16), "nothing captured yet");
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        waitQueued(s, 4000);
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        int waiting = QuillNativeLib.availableSamples(s);
        assertEquals(waiting, QuillNativeLib.getSamplesRemaining(s));
        assertTrue(waiting >= 4000 && waiting % 2 == 0, "waiting " + waiting);

        short[] data = new short[waiting + 300];
        Arrays.fill(data, (short) 12345);
        assertEquals(waiting, QuillNativeLib.read(s, data, 100, waiting + 200));
        for (int i : new int[] {0, 99, waiting + 100, waiting + 299})
            assertEquals(12345, data[i], "element " + i + " outside the delivered range");
        assertEquals(0, QuillNativeLib.availableSamples(s));
        assertEquals(0, QuillNativeLib.getSamplesRemaining(s));
        assertEquals(0, QuillNativeLib.read(s, data, 0, data.length), "nothing more waits");
        assertEquals(NO_ERROR, QuillNativeLib.drain(s), "drain returns at once");
    }

    @Test
    void readRefusesBadArgumentsAndTouchesNothing() {
        int s = input(44100f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 44100));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        waitQueued(s, 2000);
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        int waiting = QuillNativeLib.getSamplesRemaining(s);
        int out = output(44100f, 1);

        short[] data = new short[100];
        Arrays.fill(data, (short) -3);
        short[] untouched = data.clone();
        Object[][] cases = {
            {"handle 0", 0, data, 0, 10, MISSING_STREAM},
            {"an output stream", out, data, 0, 10, MISSING_STREAM},
            {"the device", device, data, 0, 10, MISSING_STREAM},
            {"null array", s, null, 0, 10, BUFFER_TOO_SMALL},
            {"past the end", s, data, 40, 61, BUFFER_TOO_SMALL},
            {"negative offset", s, data, -1, 10, BUFFER_TOO_SMALL},
            {"negative count", s, data, 10, -1, BUFFER_TOO_SMALL},
            {"sum wraps 32 bits", s, data, Integer.MAX_VALUE, 2, BUFFER_TOO_SMALL},
            {"both huge", s, data, Integer.MAX_VALUE, Integer.MAX_VALUE, BUFFER_TOO_SMALL},
        };
        for (Object[] c : cases) {
            int result = QuillNativeLib.read((int) c[1], (short[]) c[2], (int) c[3], (int) c[4]);
            assertEquals((int) c[5], result, (String) c[0]);
            assertArrayEquals(untouched, data, c[0] + ": the array");
            assertEquals(waiting, QuillNativeLib.getSamplesRemaining(s), c[0] + ": the FIFO");
        }
        assertEquals(0, QuillNativeLib.read(s, data, 40, 0), "count 0");
        assertEquals(60, QuillNativeLib.read(s, data, 40, 60), "a range ending at the array's end");
        assertEquals(waiting - 60, QuillNativeLib.getSamplesRemaining(s));
    }

    @Test
    void flushWhileRunningLeavesTheFifoAndAfterStopEmptiesIt() {
        int s = input(8000f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 8000));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        int before = waitQueued(s, 1024);
        assertEquals(NO_ERROR, QuillNativeLib.flush(s));
        assertTrue(QuillNativeLib.getSamplesRemaining(s) >= before, "flush while running");
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        assertTrue(QuillNativeLib.getSamplesRemaining(s) > 0);
        assertEquals(NO_ERROR, QuillNativeLib.flush(s));
        assertEquals(0, QuillNativeLib.getSamplesRemaining(s));
        assertEquals(0, QuillNativeLib.read(s, new short[64], 0, 64));
        assertEquals(0, QuillNativeLib.getFramePosition(s));
    }

    @Test
    void oneOpenInputStreamPerDeviceAndOnlyItStartsCapture() {
        int a = input(22050f, 1);
        int b = input(22050f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.open(a));
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.open(a), "the same stream again");
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.open(b));
        assertEquals(BAD_STREAM_PTR, QuillNativeLib.start(b), "a stream that is not open");
        sleep(100);
        assertEquals(0, QuillNativeLib.getSamplesRemaining(a), "b's start captured into a's FIFO");

        assertEquals(NO_ERROR, QuillNativeLib.start(a));
        assertEquals(NO_ERROR, QuillNativeLib.stop(b));
        int q = waitQueued(a, 1024);
        sleep(100);
        assertTrue(QuillNativeLib.getSamplesRemaining(a) > q, "b's stop stopped a's capture");

        assertEquals(NO_ERROR, QuillNativeLib.close(a));
        assertEquals(NO_ERROR, QuillNativeLib.open(b), "the device is free again");
        assertEquals(NO_ERROR, QuillNativeLib.start(b));
        assertTrue(waitQueued(b, 512) >= 512);
    }

    @ParameterizedTest(name = "{1} ch, {2} bits -> {3}")
    @CsvSource({"44100, 0, 16, " + INVALID_CHANNEL_COUNT, "44100, 3, 16, " + INVALID_CHANNEL_COUNT,
                "44100, 1, 8, " + SAMPLE_FORMAT_NOT_SUPPORTED, "44100, 2, 24, " + SAMPLE_FORMAT_NOT_SUPPORTED,
                "44100, 1, 0, " + SAMPLE_FORMAT_NOT_SUPPORTED})
    void openRefusesFormatsThatCannotBeCaptured(float rate, int channels, int bits, int expected) {
        int s = QuillNativeLib.createInputStream(device, rate, channels, bits);
        assertNotEquals(0, s, "creation takes any format");
        streams.add(s);
        assertEquals(expected, QuillNativeLib.open(s));
        assertEquals(0, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(0, QuillNativeLib.availableSamples(s));
        assertEquals(0, QuillNativeLib.read(s, new short[8], 0, 8));
        int good = input(rate, 1);
        assertEquals(NO_ERROR, QuillNativeLib.open(good), "the refused open kept no engine");
    }
}
