package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The API's voices through the real library on the headless sound server (the test command
 * starts it): argument checks, close and use after close, blocking transfers and their
 * timeouts, the latency target and the position.
 */
class VoiceTest {
    QuillDevice device;

    @BeforeEach
    void open() throws QuillException {
        device = QuillDevice.openDefault();
    }

    @AfterEach
    void close() {
        device.close();
    }

    interface Call {
        void run(OutputVoice v) throws Exception;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "gain NaN            | gain | NaN",
        "gain above 13.98 dB | gain | 14",
        "gain below -80 dB   | gain | -80.5",
        "gain infinite       | gain | -Infinity",
        "pan NaN             | pan  | NaN",
        "pan above 1         | pan  | 1.01",
        "pan below -1        | pan  | -2",
        "rate NaN            | rate | NaN",
        "rate 0              | rate | 0",
        "rate negative       | rate | -8000",
        "rate above 96000    | rate | 96000.01",
        "rate infinite       | rate | Infinity",
    })
    void controlsRefuseWhatTheyCannotTakeAndKeepTheirValue(String name, String control,
            float value) throws QuillException {
        try (OutputVoice v = device.openOutput(22050, 1)) {
            v.setGain(-6);
            v.setPan(0.25f);
            Call set = switch (control) {
                case "gain" -> x -> x.setGain(value);
                case "pan" -> x -> x.setPan(value);
                default -> x -> x.setSampleRate(value);
            };
            assertThrows(IllegalArgumentException.class, () -> set.run(v));
            assertEquals(-6f, v.gain());
            assertEquals(0.25f, v.pan());
            assertEquals(22050f, v.sampleRate());
            assertEquals(22050f, com.quarnell.tonequill.natdev.QuillNativeLib.getSampleRate(
                    v.state.handle), "the library's rate is unchanged");
        }
    }

    @ParameterizedTest(name = "output {0} Hz, {1} ch, {2} frames")
    @CsvSource({"NaN, 1, -1", "0, 1, -1", "96001, 1, -1", "22050, 0, -1", "22050, 3, -1",
                "22050, 1, 0", "22050, 1, -2"})
    void outputFormatsAreChecked(float rate, int channels, int frames) {
        assertThrows(IllegalArgumentException.class,
                () -> device.openOutput(rate, channels, frames).close());
    }

    @ParameterizedTest(name = "input {0} Hz, {1} ch")
    @CsvSource({"1000000, 1", "NaN, 1", "-44100, 1", "44100, 3"})
    void inputFormatsAreCheckedAgainstTheDevice(float rate, int channels) {
        assertFalse(device.supportsInput(rate, channels));
        assertThrows(IllegalArgumentException.class, () -> device.openInput(rate, channels).close());
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "another rate          | PCM_SIGNED | 44100 | 16 | 1",
        "another channel count | PCM_SIGNED | 22050 | 16 | 2",
        "no known conversion   | NONSENSE   | 22050 | 16 | 1",
    })
    void aStreamTheVoiceCannotPlayIsRefused(String name, String encoding, float rate, int bits,
            int channels) throws QuillException {
        javax.sound.sampled.AudioFormat f = new javax.sound.sampled.AudioFormat(
                new javax.sound.sampled.AudioFormat.Encoding(encoding), rate, bits, channels,
                channels * bits / 8, rate, false);
        javax.sound.sampled.AudioInputStream in = new javax.sound.sampled.AudioInputStream(
                new java.io.ByteArrayInputStream(new byte[4096]), f, 4096 / f.getFrameSize());
        try (OutputVoice v = device.openOutput(22050, 1)) {
            assertThrows(IllegalArgumentException.class, () -> v.play(in));
            assertEquals(0, v.queuedFrames(), "nothing was written");
        }
    }

    @Test
    void aReadOnAStoppedVoiceParksUntilItsTimeout() throws QuillException {
        try (InputVoice in = device.openInput(44100, 1)) {
            ThreadMXBean mx = ManagementFactory.getThreadMXBean();
            long cpu0 = mx.getCurrentThreadCpuTime(), t0 = System.nanoTime();
            assertEquals(0, in.read(new short[256], 0, 256, Duration.ofMillis(300)));
            long waited = System.nanoTime() - t0, cpu = mx.getCurrentThreadCpuTime() - cpu0;
            assertTrue(waited >= TimeUnit.MILLISECONDS.toNanos(300), "waited " + waited);
            assertTrue(cpu < waited / 5, "parked, not spinning: cpu " + cpu + " of " + waited);
            in.start();
            short[] got = new short[4410];
            assertEquals(got.length, in.read(got), "a started voice fills the array");
            assertEquals(got.length, in.framesRead());
        }
    }

    @Test
    void rateChangesAreTakenAsGiven() throws QuillException {
        try (OutputVoice v = device.openOutput(8000, 2)) {
            for (float r : new float[] {0.5f, 11025f, 48000f}) {
                v.setSampleRate(r);
                assertEquals(r, v.sampleRate());
            }
        }
    }

    @Test
    void closeTwiceIsANoOpAndEveryUseAfterCloseIsRefused() throws QuillException {
        OutputVoice v = device.openOutput(22050, 1);
        InputVoice in = device.openInput(44100, 1);
        v.close();
        v.close();
        assertTrue(v.isClosed());
        Map<String, Call> calls = Map.of(
                "write", x -> x.write(new short[4]),
                "start", OutputVoice::start,
                "stop", OutputVoice::stop,
                "gain", x -> x.setGain(0),
                "position", OutputVoice::position,
                "awaitDrained", x -> x.awaitDrained(Duration.ZERO),
                "flush", OutputVoice::flush,
                "bufferFrames", OutputVoice::bufferFrames,
                "latency target", x -> x.setLatencyTarget(Duration.ofMillis(40)));
        calls.forEach((name, call) ->
                assertThrows(IllegalStateException.class, () -> call.run(v), name));

        // Closing the device closes what is still open on it; the input engine is free again.
        device.close();
        device.close();
        assertTrue(in.isClosed());
        assertThrows(IllegalStateException.class, () -> in.read(new short[4]));
        assertThrows(IllegalStateException.class, () -> device.openOutput(22050, 1));
        in.close();
        try (QuillDevice again = QuillDevice.openDefault(); InputVoice in2 = again.openInput(44100, 1)) {
            assertFalse(in2.isClosed());
        }
    }

    @Test
    void aSecondInputVoiceFailsWithTheLibrarysCode() throws QuillException {
        try (InputVoice first = device.openInput(44100, 1)) {
            QuillException e = assertThrows(QuillException.class, () -> device.openInput(44100, 1));
            assertEquals("open", e.operation());
            assertEquals(QuillException.DEVICE_UNAVAILABLE, e.code());
            assertEquals("Device Unavailable: "
                    + QuillException.Reason.INPUT_ALREADY_OPEN.words(), e.text());
            assertTrue(e.getMessage().contains("open") && e.getMessage().contains("-9986"));
        }
        device.openInput(44100, 1).close();  // the failed one left nothing behind
    }

    interface NullTransfer {
        void run(OutputVoice out, InputVoice in) throws Exception;
    }

    /** A null array is named in the exception, on every transfer, before anything moves. */
    @Test
    void aNullArrayIsRefusedByName() throws QuillException {
        Map<String, NullTransfer> transfers = Map.of(
                "write(data)", (o, i) -> o.write(null),
                "write(data, offset, count, timeout)", (o, i) -> o.write(null, 0, 0, null),
                "read(data)", (o, i) -> i.read(null),
                "read(data, offset, count, timeout)", (o, i) -> i.read(null, 0, 0, null));
        try (OutputVoice out = device.openOutput(44100, 1);
             InputVoice in = device.openInput(44100, 1)) {
            transfers.forEach((name, t) -> {
                NullPointerException e = assertThrows(NullPointerException.class,
                        () -> t.run(out, in), name);
                assertEquals("data", e.getMessage(), name);
            });
            assertEquals(0, out.queuedFrames());
        }
    }

    /**
     * A voice that is never closed is released once unreachable: the input engine that a
     * forgotten input voice holds becomes free for a new one.
     */
    @Test
    void theCleanerReleasesAForgottenVoice() throws Exception {
        forget(device.openInput(44100, 1));
        assertThrows(QuillException.class, () -> device.openInput(44100, 1), "still held");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (true) {
            System.gc();
            Thread.sleep(20);
            try {
                device.openInput(44100, 1).close();
                return;
            } catch (QuillException e) {
                assertEquals(QuillException.DEVICE_UNAVAILABLE, e.code());
                assertTrue(System.nanoTime() < deadline, "the forgotten voice was never released");
            }
        }
    }

    private static void forget(InputVoice v) {
        assertFalse(v.isClosed());
    }

    @ParameterizedTest(name = "{0} {1}")
    @CsvSource(delimiter = '|', value = {
        "write   | -1          | no live stream",
        "read    | -1          | no live stream",
        "loadURL | -1          | error status",
        "loadURL | -4          | site prefix",
        "loadURL | -9          | time limit",
        "loadURL | -2147483640 | connected",
        "loadURL | -2147483634 | control character",
        "open    | -9991       | Buffer too small.",
        "loadURL | -9991       | Buffer too small.",
        "open    | -4          | unknown code",
    })
    void everyCodeHasAText(String operation, int code, String part) {
        String text = QuillException.textOf(operation, code);
        assertTrue(text.contains(part), text);
        assertFalse(text.contains("Illegal error number"), text);
    }

    @Test
    void aBlockedWriteParksUntilItsTimeout() throws QuillException {
        try (OutputVoice v = device.openOutput(22050, 1, 4096)) {  // stopped: nothing drains
            short[] data = new short[10000];
            ThreadMXBean mx = ManagementFactory.getThreadMXBean();
            long cpu0 = mx.getCurrentThreadCpuTime(), t0 = System.nanoTime();
            int n = v.write(data, 0, data.length, Duration.ofMillis(300));
            long waited = System.nanoTime() - t0, cpu = mx.getCurrentThreadCpuTime() - cpu0;
            assertEquals(4096, n, "the FIFO's worth");
            assertTrue(waited >= TimeUnit.MILLISECONDS.toNanos(300), "waited " + waited);
            assertTrue(cpu < waited / 5, "parked, not spinning: cpu " + cpu + " of " + waited);
            assertEquals(0, v.write(data, 0, 10, Duration.ZERO), "full, and no wait");
            assertFalse(v.awaitDrained(Duration.ofMillis(50)), "a stopped voice does not drain");
        }
    }

    @Test
    void aWriteBlocksUntilTheMixerHasTakenEnough() throws Exception {
        try (OutputVoice v = device.openOutput(22050, 1, 2048)) {
            v.start();
            short[] data = Signals.tone(500, 22050, 1, 22050 / 2, 8000);  // 0.5 s
            long t0 = System.nanoTime();
            assertEquals(data.length, v.write(data));
            double seconds = (System.nanoTime() - t0) / 1e9;
            // All but the FIFO's worth must have been played first.
            assertTrue(seconds >= (data.length - 2048) / 22050.0 * 0.8, "wrote in " + seconds + " s");
            assertTrue(v.awaitDrained(Duration.ofSeconds(2)));
            assertEquals(0, v.queuedFrames());
        }
    }

    @Test
    void closeFromAnotherThreadEndsABlockedWrite() throws Exception {
        OutputVoice v = device.openOutput(22050, 2, 1000);
        CompletableFuture<Integer> wrote = CompletableFuture.supplyAsync(() -> {
            try {
                return v.write(new short[50000]);
            } catch (QuillException e) {
                throw new RuntimeException(e);
            }
        });
        Thread.sleep(100);
        assertFalse(wrote.isDone(), "blocked on the full FIFO");
        v.close();
        assertEquals(2000, wrote.get(2, TimeUnit.SECONDS), "what fitted before the close");
    }

    @Test
    void anInterruptEndsABlockedWriteAndStaysSet() throws Exception {
        try (OutputVoice v = device.openOutput(22050, 1, 1000)) {
            Thread.currentThread().interrupt();
            assertEquals(1000, v.write(new short[5000], 0, 5000, Duration.ofSeconds(5)));
            assertTrue(Thread.interrupted(), "the interrupt status stays set");
        }
    }

    /**
     * A writer that writes as fast as it can, silence and then a tone, is heard within the
     * latency target plus the loopback's own latency, where without a target it fills the
     * FIFO and is heard about as late as the FIFO is long.
     */
    @Test
    void aLatencyTargetBoundsHowLateAFastWriterIsHeard() throws Exception {
        double withTarget = heardAfter(Duration.ofMillis(40));
        double without = heardAfter(null);
        System.out.printf("heard after %.1f ms with a 40 ms target, %.1f ms without%n",
                withTarget * 1e3, without * 1e3);
        assertTrue(withTarget < 0.040 + 0.120, "heard after " + withTarget + " s");
        assertTrue(without > withTarget + 0.2, "without a target: " + without + " s");
    }

    /** Seconds from the first write of a tone to its arrival on the loopback. */
    private double heardAfter(Duration target) throws Exception {
        final float rate = 44100;
        final int chunk = 441;
        try (OutputVoice out = device.openOutput(rate, 1);
             InputVoice in = device.openInput(rate, 1, 44100)) {
            out.setLatencyTarget(target);
            int limit = target == null ? out.bufferFrames()
                                       : (int) Math.round(target.toNanos() * 1e-9 * rate);
            in.start();
            out.start();
            AtomicLong toneStart = new AtomicLong();
            List<Integer> queued = new ArrayList<>();
            Thread writer = new Thread(() -> {
                short[] silence = new short[chunk];
                short[] tone = Signals.tone(1000, rate, 1, chunk * 10, 16000);
                try {
                    long end = System.nanoTime() + 800_000_000L;
                    while (System.nanoTime() < end) {
                        out.write(silence);
                        queued.add(out.queuedFrames());
                    }
                    toneStart.set(System.nanoTime());
                    while (!out.isClosed())
                        out.write(tone);
                } catch (QuillException | IllegalStateException e) {
                    // the voice closed under the writer: the measurement is over
                }
            });
            writer.start();
            short[] got = new short[128];
            long heard = 0;
            long giveUp = System.nanoTime() + 3_000_000_000L;
            while (heard == 0 && System.nanoTime() < giveUp) {
                int n = in.read(got, 0, got.length, Duration.ofMillis(100));
                long now = System.nanoTime();
                if (toneStart.get() == 0)
                    continue;
                for (int i = 0; i < n && heard == 0; ++i)
                    if (Math.abs(got[i]) > 3000)
                        heard = now;
            }
            out.close();
            writer.join(2000);
            assertTrue(heard != 0, "the tone never came back");
            for (int q : queued)
                assertTrue(q <= limit, "queued " + q + " frames, more than " + limit);
            return (heard - toneStart.get()) / 1e9;
        }
    }

    /**
     * The position counts the voice's own frames: after a second of playing at 22050 Hz it is
     * about 22050, however the device's 32-bit position of 44100 Hz frames stands.
     */
    @Test
    void thePositionIsInTheVoicesOwnFrames() throws Exception {
        try (OutputVoice v = device.openOutput(22050, 1)) {
            assertEquals(0, v.position());
            v.start();
            long t0 = System.nanoTime();
            Thread.sleep(1000);
            long p = v.position();
            double seconds = (System.nanoTime() - t0) / 1e9;
            assertEquals(22050 * seconds, p, 22050 * 0.15, "after " + seconds + " s");
            v.stop();
            v.setSampleRate(11025);
            long stopped = v.position();
            assertEquals(p, stopped, 512, "at most a block or two between the reading and the stop");
            Thread.sleep(100);
            assertEquals(stopped, v.position(), "a stopped voice does not move");
        }
    }

    @ParameterizedTest(name = "from {0} to {1}")
    @CsvSource({"0, 512, 512", "2147483392, -2147483392, 512", "-256, 256, 512", "7, 7, 0",
                "-1, 0, 1"})
    void thePositionGrowsAcrossTheLibrarysWrap(int last, int now, long frames) {
        assertEquals(frames, OutputVoice.mixFramesBetween(last, now));
    }

    interface Transfer {
        int run(short[] data, int offset, int count) throws QuillException;
    }

    /**
     * On a stereo voice a count or an offset of part of a frame is refused, as javax.sound.sampled
     * refuses it, before anything moves: half a frame would swap the channels for good. A mono
     * voice takes any count.
     */
    @ParameterizedTest(name = "{0} of {3} channel(s): offset {1}, count {2}")
    @CsvSource({"write, 0, 3, 2, false", "write, 1, 2, 2, false", "write, 0, 0, 2, true",
                "read, 0, 3, 2, false", "read, 1, 4, 2, false", "read, 2, 2, 2, true",
                "write, 1, 3, 1, true", "read, 1, 3, 1, true"})
    void transfersOfPartFramesAreRefused(String what, int offset, int count, int channels,
            boolean taken) throws Exception {
        try (OutputVoice out = device.openOutput(44100, channels);
             InputVoice in = device.openInput(44100, channels)) {
            Transfer t = what.equals("write")
                    ? (d, o, c) -> out.write(d, o, c, Duration.ZERO)
                    : (d, o, c) -> in.read(d, o, c, Duration.ZERO);
            short[] data = new short[8];
            if (taken) {
                int n = t.run(data, offset, count);
                assertEquals(what.equals("write") ? count : 0, n);
            } else {
                assertThrows(IllegalArgumentException.class, () -> t.run(data, offset, count));
                assertEquals(0, out.queuedFrames(), "nothing was written");
                short[] odd = new short[count + offset];
                assertThrows(IllegalArgumentException.class, () -> {
                    if (what.equals("write"))
                        out.write(odd);
                    else
                        in.read(odd);
                }, "the whole of an array of " + odd.length);
            }
        }
    }

    interface Timed {
        void run(Duration d) throws Exception;
    }

    /**
     * Every duration the voices take accepts any length, also one past what a long count of
     * nanoseconds holds (292 years), and refuses a negative one.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"latency target", "write timeout", "read timeout", "awaitDrained"})
    void everyDurationTakesAnyLengthAndRefusesANegativeOne(String what) throws Exception {
        try (OutputVoice out = device.openOutput(44100, 2);
             InputVoice in = device.openInput(44100, 2)) {
            in.start();
            Timed call = switch (what) {
                case "latency target" -> out::setLatencyTarget;
                case "write timeout" -> d -> assertEquals(4, out.write(new short[4], 0, 4, d));
                case "read timeout" -> d -> assertEquals(4, in.read(new short[4], 0, 4, d));
                default -> d -> assertTrue(out.awaitDrained(d), "nothing queued");
            };
            for (Duration longest : new Duration[] {Duration.ofSeconds(Long.MAX_VALUE, 999_999_999),
                                                    Duration.ofDays(200 * 366),
                                                    Duration.ofNanos(Long.MAX_VALUE)})
                call.run(longest);
            if (what.equals("latency target")) {
                assertEquals(Duration.ofNanos(Long.MAX_VALUE), out.latencyTarget(), "saturated");
                assertEquals(4, out.write(new short[4]), "the FIFO's size stays the limit");
            }
            assertThrows(IllegalArgumentException.class, () -> call.run(Duration.ofNanos(-1)));
            assertThrows(IllegalArgumentException.class,
                    () -> call.run(Duration.ofSeconds(Long.MIN_VALUE)));
        }
    }

    /**
     * A play that is interrupted, or whose device is closed under it, ends without an error and
     * counts only the frames the mixer took: no more than the time it ran holds.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"interrupted", "device closed"})
    void aPlayCutShortCountsOnlyWhatWasPlayed(String how) throws Exception {
        final float rate = 44100;
        short[] tone = Signals.tone(440, rate, 1, (int) rate * 3, 8000);
        byte[] bytes = new byte[tone.length * 2];
        for (int i = 0; i < tone.length; ++i) {
            bytes[2 * i] = (byte) tone[i];
            bytes[2 * i + 1] = (byte) (tone[i] >> 8);
        }
        javax.sound.sampled.AudioInputStream in = new javax.sound.sampled.AudioInputStream(
                new java.io.ByteArrayInputStream(bytes),
                new javax.sound.sampled.AudioFormat(rate, 16, 1, true, false), tone.length);
        AtomicLong played = new AtomicLong(-1);
        AtomicLong took = new AtomicLong();
        List<Throwable> failures = new ArrayList<>();
        Thread player = new Thread(() -> {
            long t0 = System.nanoTime();
            try {
                played.set(device.play(in));
            } catch (Throwable e) {
                failures.add(e);
            }
            took.set(System.nanoTime() - t0);
        });
        player.start();
        Thread.sleep(400);
        if (how.equals("interrupted"))
            player.interrupt();
        else
            device.close();
        player.join(5000);
        assertFalse(player.isAlive(), "play ended");
        assertEquals(List.of(), failures);
        double ranFrames = took.get() / 1e9 * rate;
        System.out.printf("%s: %d frames played in %.0f frames' time%n", how, played.get(),
                ranFrames);
        assertTrue(played.get() > 0, "played " + played.get());
        // A few mix blocks of slack: the engine takes its first blocks ahead of time.
        assertTrue(played.get() <= ranFrames + 4096,
                "played " + played.get() + " frames in " + ranFrames + " frames' time");
    }
}
