import com.quarnell.tonequill.natdev.QuillNativeLib;

/**
 * One program of the exit matrix: makes a device, 32 started output streams fed by writer threads
 * and a started input stream read on another, waits until the mixer plays, prints one line of
 * figures and "ready", and then ends the way its argument names, with everything still running:
 * exit (System.exit), return (the end of main), throw (an uncaught exception in main), or wait
 * (until the driver's SIGTERM or SIGKILL). Every thread it starts is a daemon, so that the end of
 * main ends the VM.
 *
 * <p>Its figures are those of the next process after the previous one's end: how long the
 * device took to create, and the streams to open, start and be heard by the mixer.
 */
public final class ExitProbe {
    private static final int STREAMS = 32;

    private ExitProbe() {}

    public static void main(String[] args) throws Exception {
        String way = args.length > 0 ? args[0] : "exit";
        long t0 = System.nanoTime();
        int device = QuillNativeLib.createDefaultDevice();
        long created = System.nanoTime();
        check(device != 0, "createDefaultDevice");
        int[] streams = new int[STREAMS];
        for (int i = 0; i < STREAMS; i++) {
            streams[i] = QuillNativeLib.createOutputStream(device, 44100f, 1 + i % 2, 16);
            check(streams[i] != 0, "createOutputStream " + i);
            check(QuillNativeLib.openSized(streams[i], 4096) == 0, "open " + i);
            QuillNativeLib.setGain(streams[i], -40f);
            check(QuillNativeLib.start(streams[i]) == 0, "start " + i);
        }
        int input = QuillNativeLib.createInputStream(device, 44100f, 2, 16);
        check(input != 0, "createInputStream");
        check(QuillNativeLib.open(input) == 0, "open input");
        check(QuillNativeLib.start(input) == 0, "start input");
        long started = System.nanoTime();
        for (int i = 0; i < STREAMS; i++) {
            final int stream = streams[i];
            daemon(() -> feed(stream), "writer-" + i);
        }
        long[] recorded = new long[1];
        daemon(() -> {
            short[] buffer = new short[4096];
            for (;;) {
                int n = QuillNativeLib.read(input, buffer, 0, buffer.length);
                if (n > 0)
                    recorded[0] += n;
                else
                    sleepMs(5);
            }
        }, "reader");
        // Heard: the mixer has taken a block of every stream, and the input has recorded.
        long until = System.nanoTime() + 20_000_000_000L;
        while (!allPlayed(streams) || recorded[0] == 0) {
            check(System.nanoTime() < until, "the mixer did not play every stream in 20 s");
            sleepMs(2);
        }
        long heard = System.nanoTime();
        System.out.printf("create_ms=%d start_ms=%d heard_ms=%d%n", ms(created - t0),
                ms(started - created), ms(heard - started));
        System.out.println("ready");
        System.out.flush();
        switch (way) {
            case "exit":
                System.exit(0);
                break;
            case "return":
                return;
            case "throw":
                throw new IllegalStateException("an uncaught exception ends main");
            default:
                Thread.sleep(Long.MAX_VALUE);
        }
    }

    private static boolean allPlayed(int[] streams) {
        for (int s : streams)
            if (QuillNativeLib.getFramePosition(s) <= 0)
                return false;
        return true;
    }

    private static void feed(int stream) {
        short[] block = new short[2048];
        for (int i = 0; i < block.length; i++)
            block[i] = (short) (4000 * Math.sin(i * 2 * Math.PI / 64));
        for (;;)
            if (QuillNativeLib.write(stream, block, 0, block.length) <= 0)
                sleepMs(5);
    }

    private static void daemon(Runnable body, String name) {
        Thread t = new Thread(body, name);
        t.setDaemon(true);
        t.start();
    }

    private static long ms(long nanos) {
        return nanos / 1_000_000;
    }

    private static void sleepMs(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.out.println("failed: " + what);
            System.out.flush();
            Runtime.getRuntime().halt(3);
        }
    }
}
