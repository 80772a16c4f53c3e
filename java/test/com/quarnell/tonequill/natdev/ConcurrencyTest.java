package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.Test;

/**
 * Races that Java programs run into, each on its own, through the real JVM and the real engine on
 * the headless sound server: no caller serialises anything. A use of freed memory shows in the
 * AddressSanitizer run; a crash ends the run; the answers must be those of a live or a dead handle.
 */
class ConcurrencyTest {
    private static final int NO_ERROR = 0;
    private static final int BAD_STREAM_PTR = -9989;
    private static final int THREADS = 8;

    /** Runs body on THREADS threads released together; returns what they report as broken. */
    private static List<String> race(int threads, ThreadBody body) throws Exception {
        Queue<String> broken = new ConcurrentLinkedQueue<>();
        CyclicBarrier ready = new CyclicBarrier(threads);
        List<Thread> list = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            int index = t;
            Thread thread = new Thread(() -> {
                try {
                    ready.await(10, TimeUnit.SECONDS);
                    body.run(index, broken);
                } catch (Exception e) {
                    broken.add(e.toString());
                }
            });
            thread.setDaemon(true);
            list.add(thread);
            thread.start();
        }
        for (Thread thread : list) {
            thread.join(60_000);
            assertTrue(!thread.isAlive(), "a racing call did not return within 60 s");
        }
        return new ArrayList<>(broken);
    }

    interface ThreadBody {
        void run(int index, Queue<String> broken) throws Exception;
    }

    /** The first devices of a process created at once, then deleted at once, again and again. */
    @Test
    void firstDevicesCreatedAndDeletedOnManyThreadsAtOnce() throws Exception {
        for (int round = 0; round < 5; ++round) {
            int[] made = new int[THREADS];
            List<String> broken =
                race(THREADS, (t, b) -> made[t] = QuillNativeLib.createDefaultDevice());
            assertEquals(List.of(), broken);
            for (int d : made)
                assertNotEquals(0, d, "createDefaultDevice failed");
            broken = race(THREADS, (t, b) -> {
                // Each thread opens a stream on its own device, then every device goes at once.
                int s = QuillNativeLib.createOutputStream(made[t], 44100f, 2, 16);
                if (QuillNativeLib.openSized(s, 1024) != NO_ERROR)
                    b.add("open on device " + t);
                QuillNativeLib.deleteStream(s);
                if (QuillNativeLib.deleteDevice(made[t]) != 0)
                    b.add("deleteDevice");
            });
            assertEquals(List.of(), broken);
        }
    }

    /**
     * Controls, queries and transfers on a stream while another thread deletes it: each call
     * answers as for the live stream or as for a dead handle, never from freed memory.
     */
    @Test
    void callsRacingDeleteStreamOfTheirHandleAnswerAsLiveOrDead() throws Exception {
        int device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        // Another open stream keeps the engine open, so the deletes end quickly.
        int keeper = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(keeper, 512));
        assertEquals(NO_ERROR, QuillNativeLib.start(keeper));
        try {
            for (int round = 0; round < 100; ++round) {
                // Open, not started: its delete frees the record at once, inside the calls.
                int s = QuillNativeLib.createOutputStream(device, 22050f, 2, 16);
                assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 512));
                short[] data = new short[256];
                AtomicBoolean gone = new AtomicBoolean();
                List<String> broken = race(THREADS, (t, b) -> {
                    if (t == 0) {
                        Thread.sleep(2);
                        QuillNativeLib.deleteStream(s);
                        gone.set(true);
                        return;
                    }
                    // Calls run until the delete has returned, and a little after.
                    for (int after = 0; after < 50; after += gone.get() ? 1 : 0) {
                        int gain = QuillNativeLib.setGain(s, -6f);
                        int available = QuillNativeLib.availableSamples(s);
                        int queued = QuillNativeLib.getSamplesRemaining(s);
                        int written = t == 1 ? QuillNativeLib.write(s, data, 0, data.length) : 0;
                        if (gain != NO_ERROR && gain != BAD_STREAM_PTR)
                            b.add("setGain " + gain);
                        if (available != BAD_STREAM_PTR && (available < 0 || available > 1024))
                            b.add("availableSamples " + available);
                        if (queued != BAD_STREAM_PTR && (queued < 0 || queued > 1024))
                            b.add("getSamplesRemaining " + queued);
                        if (written < -1 || written > data.length)
                            b.add("write " + written);
                    }
                });
                assertEquals(List.of(), broken);
                assertEquals(BAD_STREAM_PTR, QuillNativeLib.setGain(s, 0f));
                assertEquals(-1, QuillNativeLib.write(s, data, 0, 1));
            }
        } finally {
            QuillNativeLib.deleteStream(keeper);
            assertEquals(0, QuillNativeLib.deleteDevice(device));
        }
    }

    /** A drain waiting on a playing stream ends when another thread deletes the stream. */
    @Test
    void drainEndsWhenItsStreamIsDeletedMeanwhile() throws Exception {
        int device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        // Keeps the engine open and running, so the delete neither stops nor closes it and
        // frees the record soon after the stream leaves its slot.
        int keeper = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(keeper, 512));
        assertEquals(NO_ERROR, QuillNativeLib.start(keeper));
        try {
            for (int round = 0; round < 20; ++round) {
                int s = QuillNativeLib.createOutputStream(device, 8000f, 1, 16);
                int delayMs = 20 + 10 * (round % 4);
                assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 16000));  // 2 s at 8 kHz
                assertEquals(16000, QuillNativeLib.write(s, new short[16000], 0, 16000));
                assertEquals(NO_ERROR, QuillNativeLib.start(s));
                List<String> broken = race(2, (t, b) -> {
                    if (t == 0) {
                        int r = QuillNativeLib.drain(s);
                        if (r != NO_ERROR && r != BAD_STREAM_PTR)
                            b.add("drain " + r);
                    } else {
                        Thread.sleep(delayMs);
                        QuillNativeLib.deleteStream(s);
                    }
                });
                assertEquals(List.of(), broken);
            }
        } finally {
            QuillNativeLib.deleteStream(keeper);
            assertEquals(0, QuillNativeLib.deleteDevice(device));
        }
    }

    /**
     * flush on one thread while another stops and starts the stream: a flush never empties the
     * FIFO under a mixer block, so what is queued stays within the FIFO.
     */
    @Test
    void flushRacingStopKeepsTheFifoWhole() throws Exception {
        int device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        int s = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        int other = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        try {
            // A second started stream keeps the engine running while s stops.
            assertEquals(NO_ERROR, QuillNativeLib.openSized(other, 512));
            assertEquals(NO_ERROR, QuillNativeLib.start(other));
            assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 1024));
            short[] data = new short[2048];
            long end = System.nanoTime() + 2_000_000_000L;
            List<String> broken = race(3, (t, b) -> {
                while (System.nanoTime() < end) {
                    if (t == 0) {
                        QuillNativeLib.start(s);
                        QuillNativeLib.stop(s);
                    } else if (t == 1) {
                        QuillNativeLib.flush(s);
                    } else {
                        QuillNativeLib.write(s, data, 0, data.length);
                        int queued = QuillNativeLib.getSamplesRemaining(s);
                        int free = QuillNativeLib.availableSamples(s);
                        if (queued < 0 || queued > 2048 || free < 0 || free > 2048)
                            b.add("queued " + queued + ", free " + free);
                    }
                }
            });
            assertEquals(List.of(), broken);
        } finally {
            QuillNativeLib.deleteStream(s);
            QuillNativeLib.deleteStream(other);
            assertEquals(0, QuillNativeLib.deleteDevice(device));
        }
    }

    /**
     * Two threads writing one stream at once break the order of its samples, but never its FIFO:
     * what is queued and what is free stay within the capacity while the mixer plays it.
     */
    @Test
    void twoWritersAtOnceKeepTheFifoWithinItsCapacity() throws Exception {
        int device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        int s = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        try {
            assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 64));
            assertEquals(NO_ERROR, QuillNativeLib.start(s));
            long end = System.nanoTime() + 1_500_000_000L;
            List<String> broken = race(3, (t, b) -> {
                short[] data = new short[96];
                while (System.nanoTime() < end) {
                    if (t < 2) {
                        int n = QuillNativeLib.write(s, data, 0, data.length);
                        if (n < 0 || n > data.length)
                            b.add("write " + n);
                        continue;
                    }
                    int queued = QuillNativeLib.getSamplesRemaining(s);
                    int free = QuillNativeLib.availableSamples(s);
                    if (queued < 0 || queued > 128 || free < 0 || free > 128)
                        b.add("queued " + queued + ", free " + free);
                }
            });
            assertEquals(List.of(), broken.subList(0, Math.min(5, broken.size())));
        } finally {
            QuillNativeLib.deleteStream(s);
            assertEquals(0, QuillNativeLib.deleteDevice(device));
        }
    }

    private static long openDescriptors() throws Exception {
        try (var list = java.nio.file.Files.list(java.nio.file.Path.of("/proc/self/fd"))) {
            return list.count();
        }
    }

    /**
     * A stream opened again and again, then deleted, gives its device's engine back: the engine
     * (and what it holds of the sound server) does not outlive the device.
     */
    @Test
    void deleteOfAReopenedStreamGivesTheEngineBack() throws Exception {
        int anchor = QuillNativeLib.createDefaultDevice();  // keeps the audio library initialised
        assertNotEquals(0, anchor);
        try {
            long before = 0;
            for (int round = 0; round <= 10; ++round) {
                if (round == 1)
                    before = openDescriptors();  // after one round has warmed everything up
                int device = QuillNativeLib.createDefaultDevice();
                int s = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
                for (int open = 0; open < 3; ++open)
                    assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 512));
                assertEquals(NO_ERROR, QuillNativeLib.start(s));
                assertEquals(NO_ERROR, QuillNativeLib.stop(s));
                assertEquals(0, QuillNativeLib.deleteStream(s));
                assertEquals(0, QuillNativeLib.deleteDevice(device));
            }
            long after = openDescriptors();
            assertTrue(after <= before + 2, "descriptors went from " + before + " to " + after);
        } finally {
            assertEquals(0, QuillNativeLib.deleteDevice(anchor));
        }
    }
}
