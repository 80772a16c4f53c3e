package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Playback through the real JVM, the real binding class and the real PortAudio engine on the
 * headless sound server (the test command starts it; without it these tests fail).
 */
class PlaybackTest extends DeviceFixture {

    private static short[] tone(int samples, int channels, double hz, double rate, int level) {
        short[] data = new short[samples];
        for (int i = 0; i < samples; ++i)
            data[i] = (short) Math.round(level * Math.sin(2 * Math.PI * hz * (i / channels) / rate));
        return data;
    }

    /** Waits until the stream's position has moved past `beyond`, at most two seconds. */
    private static int positionPast(int s, int beyond) {
        int p = QuillNativeLib.getFramePosition(s);
        for (int waited = 0; p <= beyond && waited < 2000; waited += 5) {
            sleep(5);
            p = QuillNativeLib.getFramePosition(s);
        }
        return p;
    }

    @ParameterizedTest(name = "output {0} Hz, {1} ch, {2} bits -> {3}")
    @CsvSource({
        "2000,      1, 16, 1",
        "96000,     2, 16, 1",
        "44100,     2, 16, 1",
        "1999.999,  1, 16, 0",
        "96000.01,  1, 16, 0",
        "44100,     0, 16, 0",
        "44100,     3, 16, 0",
        "44100,     1,  8, 0",
        "44100,     1, 24, 0",
        "NaN,       1, 16, 0",
        "Infinity,  1, 16, 0",
    })
    void outputQueryBounds(float rate, int channels, int bits, int expected) {
        assertEquals(expected, QuillNativeLib.isOutputSupported(device, rate, channels, bits));
    }

    @ParameterizedTest(name = "input {0} Hz, {1} ch, {2} bits -> {3}")
    @CsvSource({
        "44100,  1, 16, 1",
        "22050,  2, 16, 1",
        "44100,  3, 16, 0",
        "44100,  1,  8, 0",
        "NaN,    1, 16, 0",
    })
    void inputQueryAsksTheDefaultInputDevice(float rate, int channels, int bits, int expected) {
        assertEquals(expected, QuillNativeLib.isInputSupported(device, rate, channels, bits));
    }

    /** A deleted device's handle names nothing: the queries answer 0, a second delete is harmless. */
    @Test
    void deletedDeviceHandleAnswersZeroAndANewDeviceAnswersAgain() {
        assertEquals(0, QuillNativeLib.deleteDevice(device));
        assertEquals(0, QuillNativeLib.isOutputSupported(device, 44100f, 2, 16));
        assertEquals(0, QuillNativeLib.isInputSupported(device, 44100f, 1, 16));
        assertEquals(0, QuillNativeLib.deleteDevice(device), "a second delete is harmless");
        device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        assertEquals(1, QuillNativeLib.isOutputSupported(device, 44100f, 2, 16));
    }

    /** Three rates mixed at once, with gain and pan moving while they play, drained to the end. */
    @Test
    void streamsAtSeveralRatesPlayAndDrain() {
        float[] rates = {22050f, 44100f, 48000f};
        int[] s = new int[rates.length];
        short[][] data = new short[rates.length][];
        int[] written = new int[rates.length];
        for (int i = 0; i < rates.length; ++i) {
            s[i] = output(rates[i], 2);
            assertEquals(NO_ERROR, QuillNativeLib.openSized(s[i], 4096));
            data[i] = tone((int) rates[i] / 2 * 2, 2, 440 + 110 * i, rates[i], 8000);  // 0.5 s
            assertEquals(NO_ERROR, QuillNativeLib.start(s[i]));
        }
        for (int round = 0; round < 400; ++round) {
            boolean done = true;
            for (int i = 0; i < rates.length; ++i) {
                int n = QuillNativeLib.write(s[i], data[i], written[i], data[i].length - written[i]);
                assertTrue(n >= 0, "write failed: " + n);
                written[i] += n;
                done &= written[i] == data[i].length;
                assertEquals(NO_ERROR, QuillNativeLib.setPan(s[i], (float) Math.sin(round * 0.1)));
                assertEquals(NO_ERROR, QuillNativeLib.setGain(s[i], -(round % 20)));
                assertEquals(-(round % 20), QuillNativeLib.getGain(s[i]));
            }
            if (done)
                break;
            sleep(10);
        }
        for (int i = 0; i < rates.length; ++i) {
            assertEquals(data[i].length, written[i], "the mixer did not take the samples");
            assertEquals(NO_ERROR, QuillNativeLib.drain(s[i]));
            assertEquals(0, QuillNativeLib.getSamplesRemaining(s[i]));
            assertEquals(8192, QuillNativeLib.availableSamples(s[i]));
        }
        for (int i = 0; i < rates.length; ++i) {
            assertEquals(NO_ERROR, QuillNativeLib.stop(s[i]));
            assertEquals(NO_ERROR, QuillNativeLib.close(s[i]));
            assertEquals(0, QuillNativeLib.getBufferSizeInFrames(s[i]));
            assertEquals(rates[i], QuillNativeLib.getSampleRate(s[i]));
        }
    }

    @Test
    void framePositionGrowsInWholeBlocksOnlyWhileStarted() {
        int s = output(22050f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.open(s));
        assertEquals(0, QuillNativeLib.getFramePosition(s));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        int last = 0;
        for (int i = 0; i < 5; ++i) {
            int p = positionPast(s, last);
            assertTrue(p > last, "the position stopped at " + p);
            assertEquals(0, p % 512, "position " + p);
            last = p;
        }
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        int stopped = QuillNativeLib.getFramePosition(s);
        sleep(50);
        assertEquals(stopped, QuillNativeLib.getFramePosition(s));
        assertEquals(NO_ERROR, QuillNativeLib.close(s));
        assertEquals(stopped, QuillNativeLib.getFramePosition(s), "close keeps the position");
    }

    @Test
    void defaultBufferIsSizedFromTheDeviceRate() {
        int s = output(22050f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.open(s));
        assertEquals(18432, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(18432, QuillNativeLib.availableSamples(s));
        int stereo = output(48000f, 2);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(stereo, 1000));
        assertEquals(1000, QuillNativeLib.getBufferSizeInFrames(stereo));
        assertEquals(2000, QuillNativeLib.write(stereo, new short[5000], 0, 5000));
        assertEquals(0, QuillNativeLib.write(stereo, new short[5000], 0, 5000));
        assertEquals(2000, QuillNativeLib.getSamplesRemaining(stereo));
    }

    @Test
    void thirtyThirdStartIsRefusedUntilASlotIsFree() {
        int[] s = new int[33];
        for (int i = 0; i < s.length; ++i) {
            s[i] = output(44100f, 1);
            assertEquals(NO_ERROR, QuillNativeLib.openSized(s[i], 2048));
        }
        for (int i = 0; i < 32; ++i)
            assertEquals(NO_ERROR, QuillNativeLib.start(s[i]));
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.start(s[32]));
        short[] block = new short[1024];
        assertEquals(1024, QuillNativeLib.write(s[32], block, 0, block.length));
        positionPast(s[0], 2048);
        assertEquals(0, QuillNativeLib.getFramePosition(s[32]), "the 33rd stream was mixed");
        assertEquals(1024, QuillNativeLib.getSamplesRemaining(s[32]));

        assertEquals(NO_ERROR, QuillNativeLib.stop(s[5]));
        assertEquals(NO_ERROR, QuillNativeLib.start(s[32]));
        assertTrue(positionPast(s[32], 0) > 0, "the 33rd stream did not take the free slot");
        assertEquals(NO_ERROR, QuillNativeLib.drain(s[32]));
        assertEquals(0, QuillNativeLib.getSamplesRemaining(s[32]));
    }

    @Test
    void writeChecksTheArrayBeforeTouchingAnything() {
        int s = output(44100f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 1000));
        short[] data = new short[100];
        record Case(String name, short[] array, int offset, int count, int result) {}
        Case[] cases = {
            new Case("handle 0", data, 0, 10, MISSING_STREAM),
            new Case("one past the end", data, 40, 61, BUFFER_TOO_SMALL),
            new Case("negative offset", data, -1, 10, BUFFER_TOO_SMALL),
            new Case("negative count", data, 10, -1, BUFFER_TOO_SMALL),
            new Case("sum wraps in 32 bits", data, 0x7FFFFFF0, 0x20, BUFFER_TOO_SMALL),
            new Case("null array", null, 0, 0, BUFFER_TOO_SMALL),
            new Case("count 0", data, 100, 0, 0),
            new Case("up to the end", data, 40, 60, 60),
        };
        int queued = 0;
        for (Case c : cases) {
            int handle = c.name().equals("handle 0") ? 0 : s;
            assertEquals(c.result(), QuillNativeLib.write(handle, c.array(), c.offset(), c.count()), c.name());
            queued += Math.max(c.result(), 0);
            assertEquals(queued, QuillNativeLib.getSamplesRemaining(s), c.name());
        }
    }

    @Test
    void unusableFormatsAreRefusedAtOpen() {
        record Case(int channels, int bits, int result) {}
        Case[] cases = {
            new Case(0, 16, INVALID_CHANNEL_COUNT),
            new Case(3, 16, INVALID_CHANNEL_COUNT),
            new Case(-2, 16, INVALID_CHANNEL_COUNT),
            new Case(1, 8, SAMPLE_FORMAT_NOT_SUPPORTED),
            new Case(2, 24, SAMPLE_FORMAT_NOT_SUPPORTED),
            new Case(1, 0, SAMPLE_FORMAT_NOT_SUPPORTED),
            new Case(1, -9, SAMPLE_FORMAT_NOT_SUPPORTED),
        };
        for (Case c : cases) {
            String name = c.channels() + " ch, " + c.bits() + " bits";
            int s = QuillNativeLib.createOutputStream(device, 44100f, c.channels(), c.bits());
            assertNotEquals(0, s, name);
            streams.add(s);
            assertEquals(c.result(), QuillNativeLib.open(s), name);
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.start(s), name + ": start of a stream not open");
            assertEquals(0, QuillNativeLib.availableSamples(s), name);
            assertEquals(0, QuillNativeLib.getSamplesRemaining(s), name);
            assertEquals(0, QuillNativeLib.write(s, new short[8], 0, 8), name);
        }
    }

    @Test
    void reopenIsRefusedWhileStartedAndReplacesTheBufferOtherwise() {
        int s = output(44100f, 2);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 1000));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.openSized(s, 500));
        assertEquals(1000, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 500));
        assertEquals(500, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(NO_ERROR, QuillNativeLib.close(s));
        assertEquals(0, QuillNativeLib.getBufferSizeInFrames(s));
        assertEquals(NO_ERROR, QuillNativeLib.start(s), "one open is still outstanding");
        assertEquals(NO_ERROR, QuillNativeLib.close(s));
        assertEquals(BAD_STREAM_PTR, QuillNativeLib.start(s));
    }

    @Test
    void drainGivesUpOnAStreamNothingEmpties() {
        int s = output(44100f, 1);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 4096));
        assertEquals(2000, QuillNativeLib.write(s, new short[2000], 0, 2000));
        assertEquals(NO_ERROR, QuillNativeLib.drain(s), "not started: returns at once");
        assertEquals(2000, QuillNativeLib.getSamplesRemaining(s));
        assertEquals(NO_ERROR, QuillNativeLib.setSampleRate(s, 0f));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        long t0 = System.nanoTime();
        int result = QuillNativeLib.drain(s);
        long ms = (System.nanoTime() - t0) / 1_000_000;
        assertEquals(TIMED_OUT, result);
        assertTrue(ms < 2000, "drain took " + ms + " ms");
        assertEquals(NO_ERROR, QuillNativeLib.setSampleRate(s, 44100f));
        assertEquals(NO_ERROR, QuillNativeLib.drain(s));
        assertEquals(0, QuillNativeLib.getSamplesRemaining(s));
    }

    @Test
    void deadAndForeignHandlesAreRefused() {
        int s = output(44100f, 1);
        assertEquals(0, QuillNativeLib.deleteStream(s));
        streams.clear();
        for (int h : new int[] {s, 0, device, -5, 0x7FFFFFFF}) {
            String name = "handle " + h;
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.open(h), name);
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.start(h), name);
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.drain(h), name);
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.getSamplesRemaining(h), name);
            assertEquals(BAD_STREAM_PTR, QuillNativeLib.setGain(h, 1f), name);
            assertEquals(0f, QuillNativeLib.getPan(h), name);
            assertEquals(MISSING_STREAM, QuillNativeLib.write(h, new short[4], 0, 4), name);
            assertEquals(0, QuillNativeLib.deleteStream(h), name);
            assertEquals(0, QuillNativeLib.createOutputStream(h == device ? s : h, 44100f, 1, 16), name);
        }
    }

    /** Deleting the device first leaves its streams harmless: no engine runs on a freed device. */
    @ParameterizedTest(name = "stream left {0}")
    @ValueSource(strings = {"created", "open", "started"})
    void deviceDeletedBeforeItsStreams(String state) {
        int s = output(44100f, 2);
        if (!state.equals("created"))
            assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 2048));
        if (state.equals("started"))
            assertEquals(NO_ERROR, QuillNativeLib.start(s));
        assertEquals(0, QuillNativeLib.deleteDevice(device));
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.start(s));
        assertEquals(DEVICE_UNAVAILABLE, QuillNativeLib.open(s));
        assertTrue(QuillNativeLib.write(s, new short[16], 0, 16) >= 0, "samples go nowhere");
        assertEquals(NO_ERROR, QuillNativeLib.drain(s), "nothing plays them: at once");
        assertEquals(NO_ERROR, QuillNativeLib.stop(s));
        assertEquals(NO_ERROR, QuillNativeLib.setGain(s, -6f));
        assertEquals(-6f, QuillNativeLib.getGain(s));
        assertEquals(NO_ERROR, QuillNativeLib.close(s));
        assertEquals(0, QuillNativeLib.deleteStream(s));
        streams.clear();
        device = QuillNativeLib.createDefaultDevice();  // for the common clean-up
        assertNotEquals(0, device);
    }
}
