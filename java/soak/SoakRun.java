import com.quarnell.tonequill.natdev.QuillNativeLib;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A soak of the library through the binding class: 32 output streams at mixed rates and channel
 * counts, each fed by a writer thread of its own, and one input stream read on another, for a
 * given number of seconds. It samples the process's resident memory and open descriptors every
 * ten seconds, and at the end checks that they stayed flat and that every output stream's mixer
 * consumed exactly the samples written to it. Exit status 0 when all holds.
 *
 * <p>Run by scripts/soak; minutes, not a CI test.
 */
public final class SoakRun {
    private static final int STREAMS = 32;
    private static final float[] RATES = {8000f, 22050f, 44100f, 48000f, 96000f, 11025f, 32000f};

    private SoakRun() {}

    public static void main(String[] args) throws Exception {
        int seconds = args.length > 0 ? Integer.parseInt(args[0]) : 120;
        int device = QuillNativeLib.createDefaultDevice();
        check(device != 0, "createDefaultDevice");
        int[] streams = new int[STREAMS];
        long[] written = new long[STREAMS];
        for (int i = 0; i < STREAMS; i++) {
            int channels = 1 + i % 2;
            streams[i] = QuillNativeLib.createOutputStream(device, RATES[i % RATES.length], channels, 16);
            check(streams[i] != 0, "createOutputStream " + i);
            check(QuillNativeLib.openSized(streams[i], 4096) == 0, "open " + i);
            QuillNativeLib.setGain(streams[i], -30f);
            check(QuillNativeLib.start(streams[i]) == 0, "start " + i);
        }
        int input = QuillNativeLib.createInputStream(device, 44100f, 2, 16);
        check(input != 0 && QuillNativeLib.open(input) == 0 && QuillNativeLib.start(input) == 0,
                "input stream");

        long deadline = System.nanoTime() + seconds * 1_000_000_000L;
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < STREAMS; i++) {
            final int k = i;
            threads.add(new Thread(() -> written[k] = feed(streams[k], k, deadline), "writer-" + k));
        }
        long[] read = new long[1];
        threads.add(new Thread(() -> read[0] = drainInput(input, deadline), "reader"));
        threads.forEach(Thread::start);

        List<long[]> samples = new ArrayList<>();  // {seconds, rss kB, descriptors}
        long start = System.nanoTime();
        while (System.nanoTime() < deadline) {
            samples.add(new long[] {(System.nanoTime() - start) / 1_000_000_000L, rssKb(), descriptors()});
            Thread.sleep(Math.min(10_000, Math.max(1, (deadline - System.nanoTime()) / 1_000_000)));
        }
        for (Thread t : threads)
            t.join();

        boolean ok = true;
        long calls = 0;
        for (int i = 0; i < STREAMS; i++) {
            int drained = QuillNativeLib.drain(streams[i]);
            int left = QuillNativeLib.getSamplesRemaining(streams[i]);
            if (drained != 0 || left != 0) {
                System.out.printf("stream %d: drain %d, %d samples left of %d written%n", i, drained, left, written[i]);
                ok = false;
            }
            calls += written[i];
        }
        samples.add(new long[] {(System.nanoTime() - start) / 1_000_000_000L, rssKb(), descriptors()});
        for (int i = 0; i < STREAMS; i++) {
            QuillNativeLib.stop(streams[i]);
            QuillNativeLib.close(streams[i]);
            QuillNativeLib.deleteStream(streams[i]);
        }
        QuillNativeLib.stop(input);
        QuillNativeLib.close(input);
        QuillNativeLib.deleteStream(input);
        QuillNativeLib.deleteDevice(device);

        System.out.println("t (s)  rss (kB)  descriptors");
        for (long[] s : samples)
            System.out.printf("%5d  %8d  %11d%n", s[0], s[1], s[2]);
        // Against the first two samples (the JIT and the engines warming up; the VM opens a file
        // now and then), memory may grow by at most 4 MB by the end and descriptors not at all.
        long[] last = samples.get(samples.size() - 1);
        long rssBase = Math.max(samples.get(0)[1], samples.get(Math.min(1, samples.size() - 1))[1]);
        long fdBase = Math.max(samples.get(0)[2], samples.get(Math.min(1, samples.size() - 1))[2]);
        if (last[1] - rssBase > 4096 || last[2] > fdBase) {
            System.out.println("memory or descriptors grew");
            ok = false;
        }
        System.out.printf("soak: %d s, %d output streams, %d samples written and all consumed: %s; "
                + "%d samples recorded%n", seconds, STREAMS, calls, ok ? "yes" : "NO", read[0]);
        System.exit(ok ? 0 : 1);
    }

    /** Writes a tone as fast as the stream takes it until the deadline; returns samples written. */
    private static long feed(int stream, int k, long deadline) {
        short[] block = new short[1024];
        for (int i = 0; i < block.length; i++)
            block[i] = (short) (8000 * Math.sin(i * (k + 1) * 2 * Math.PI / block.length));
        long total = 0;
        int at = 0;
        while (System.nanoTime() < deadline) {
            int n = QuillNativeLib.write(stream, block, at, block.length - at);
            if (n < 0)
                throw new IllegalStateException("write " + n);
            total += n;
            at = (at + n) % block.length;
            if (n == 0)
                sleepMs(5);
        }
        return total;
    }

    private static long drainInput(int input, long deadline) {
        short[] buffer = new short[4096];
        long total = 0;
        while (System.nanoTime() < deadline) {
            int n = QuillNativeLib.read(input, buffer, 0, buffer.length);
            if (n < 0)
                throw new IllegalStateException("read " + n);
            total += n;
            if (n == 0)
                sleepMs(5);
        }
        return total;
    }

    private static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmRSS:"))
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return -1;
    }

    private static long descriptors() throws IOException {
        try (var list = Files.list(Path.of("/proc/self/fd"))) {
            return list.count();
        }
    }

    private static void sleepMs(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void check(boolean ok, String what) {
        if (!ok)
            throw new IllegalStateException(what + " failed");
    }
}
