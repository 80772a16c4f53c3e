import com.quarnell.tonequill.natdev.QuillNativeLib;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Lifecycle churn while the sound server is stopped: threads that create and delete devices and
 * streams, open, start, write, stop and close, round after round, while the server (a private
 * one, by its pid) is stopped with SIGSTOP for a while in the middle of each round and then
 * continued. Each round prints the JVM's JACK clients, threads, descriptors and resident memory;
 * at the end, once every device and stream is deleted, the clients, threads and descriptors must
 * come back to what they were before the first round, within a small allowance, and at most
 * PortAudio's kept initialisation more (below).
 *
 * <p>Fails (exit 1) on a call that does not answer within its bound, on counts that do not come
 * back, or on an exception. Stops at once (exit 2) when the JVM's JACK clients pass a cap: a
 * run that leaks clients must not fill the machine's registry of them.
 *
 * <pre>
 * ChurnRun --server-pid PID [--threads 8] [--rounds 6] [--stall-seconds 3]
 *          [--before-seconds 1] [--after-seconds 2] [--settle-each-round]
 * </pre>
 *
 * With --settle-each-round every round ends with everything deleted and waits for the counts to
 * come back before it prints them (the soak's flat figures); without, the counts of a round are
 * those of the churn under way, and only the end waits.
 */
public final class ChurnRun {
    private static final int CLIENT_CAP = 64;
    // Every lifecycle call answers within 12 s and createDefaultDevice within 29 s; a second
    // more for the JVM's own time.
    private static final long CALL_BOUND_MS = 13_000;
    private static final long CREATE_BOUND_MS = 30_000;
    // After the last call, left engines are closed once the server has answered for 20 s.
    private static final long SETTLE_LIMIT_MS = 60_000;
    private static final int THREAD_ALLOWANCE = 4;  // the JVM's compiler and GC threads come and go
    private static final int FD_ALLOWANCE = 2;
    // When the last device goes while engines that a stall left are still to be closed, the
    // library keeps PortAudio initialised for the next device (terminating it after a stall can
    // abort the process in PortAudio's JACK host): its own JACK client and the watcher, their
    // threads and descriptors. A fixed cost, reused by every later device; a leak grows past it.
    private static final int KEPT_CLIENTS = 2;
    private static final int KEPT_THREADS = 4;
    private static final int KEPT_FDS = 13;

    private static long serverPid;
    private static final AtomicBoolean stopped = new AtomicBoolean();
    private static final AtomicLong calls = new AtomicLong();
    private static final AtomicLong errors = new AtomicLong();
    private static final AtomicLong late = new AtomicLong();
    private static final AtomicLong longestMs = new AtomicLong();
    private static volatile boolean churning;

    private ChurnRun() {}

    public static void main(String[] args) throws Exception {
        int threads = 8, rounds = 6;
        long stallS = 3, beforeS = 1, afterS = 2;
        boolean settleEachRound = false;
        for (int i = 0; i < args.length; i++) {
            switch (args[i]) {
                case "--server-pid": serverPid = Long.parseLong(args[++i]); break;
                case "--threads": threads = Integer.parseInt(args[++i]); break;
                case "--rounds": rounds = Integer.parseInt(args[++i]); break;
                case "--stall-seconds": stallS = Long.parseLong(args[++i]); break;
                case "--before-seconds": beforeS = Long.parseLong(args[++i]); break;
                case "--after-seconds": afterS = Long.parseLong(args[++i]); break;
                case "--settle-each-round": settleEachRound = true; break;
                default: throw new IllegalArgumentException("unknown argument " + args[i]);
            }
        }
        if (serverPid <= 0)
            throw new IllegalArgumentException("--server-pid is needed");
        Runtime.getRuntime().addShutdownHook(new Thread(ChurnRun::continueServer));
        startClientGuard();

        // One device and stream through their whole life first, so that what the first use
        // leaves for good (the JIT's threads, classes, PortAudio's one-time state) is in the
        // baseline.
        cycle(0, true);
        Thread.sleep(1000);
        long[] base = figures();
        System.out.println("round  clients  threads  descriptors  rss (kB)  calls  errors  late");
        print("base", base);

        long t0 = System.nanoTime();
        List<Thread> workers = startWorkers(threads);
        for (int round = 1; round <= rounds; round++) {
            if (!churning)
                workers = startWorkers(threads);
            Thread.sleep(beforeS * 1000);
            signal("STOP");
            Thread.sleep(stallS * 1000);
            signal("CONT");
            Thread.sleep(afterS * 1000);
            if (settleEachRound) {
                stopWorkers(workers);
                print(Integer.toString(round), settle(base));
            } else {
                print(Integer.toString(round), figures());
            }
        }
        if (churning)
            stopWorkers(workers);
        long[] end = settle(base);
        print("end", end);
        boolean back = backToBase(base, end);
        if (!back)
            describeWhatIsLeft();
        System.out.printf("churn: %d rounds of %d threads, %d s stalls, %d s in all; %d calls, "
                        + "%d error codes, %d late, longest %d ms; counts back to the base: %s%n",
                rounds, threads, stallS, (System.nanoTime() - t0) / 1_000_000_000L, calls.get(),
                errors.get(), late.get(), longestMs.get(), back ? "yes" : "NO");
        System.exit(back && late.get() == 0 ? 0 : 1);
    }

    private static List<Thread> startWorkers(int threads) {
        churning = true;
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int k = t;
            Thread w = new Thread(() -> {
                while (churning)
                    cycle(k, false);
            }, "churn-" + t);
            w.start();
            workers.add(w);
        }
        return workers;
    }

    private static void stopWorkers(List<Thread> workers) throws InterruptedException {
        churning = false;
        for (Thread w : workers) {
            // A cycle is a handful of calls, each within its bound.
            w.join(8 * CREATE_BOUND_MS);
            if (w.isAlive()) {
                System.out.println(w.getName() + " did not end: a call hung");
                System.exit(1);
            }
        }
    }

    /** One device with an output stream (and now and then an input) through its whole life. */
    private static void cycle(int k, boolean mustWork) {
        int device = timed("createDefaultDevice", CREATE_BOUND_MS, QuillNativeLib::createDefaultDevice, false);
        if (device == 0) {
            if (mustWork)
                fail("createDefaultDevice answered 0");
            sleepMs(20);
            return;
        }
        short[] block = new short[1024];
        for (int s = 0; s < 3 && (churning || mustWork); s++) {
            boolean input = (k + s) % 3 == 2;
            int stream = timed("create stream", CALL_BOUND_MS, () -> input
                    ? QuillNativeLib.createInputStream(device, 44100f, 2, 16)
                    : QuillNativeLib.createOutputStream(device, 22050f, 2, 16), false);
            if (stream == 0) {
                if (mustWork)
                    fail("create stream answered 0");
                continue;
            }
            boolean opened = timed("open", CALL_BOUND_MS, () -> QuillNativeLib.open(stream), true) == 0;
            if (mustWork && !opened)
                fail("open failed");
            timed("start", CALL_BOUND_MS, () -> QuillNativeLib.start(stream), true);
            for (int i = 0; i < 3; i++) {
                if (input)
                    QuillNativeLib.read(stream, block, 0, block.length);
                else
                    QuillNativeLib.write(stream, block, 0, block.length);
                sleepMs(10);
            }
            timed("stop", CALL_BOUND_MS, () -> QuillNativeLib.stop(stream), true);
            timed("close", CALL_BOUND_MS, () -> QuillNativeLib.close(stream), true);
            timed("deleteStream", CALL_BOUND_MS, () -> QuillNativeLib.deleteStream(stream), true);
        }
        timed("deleteDevice", CALL_BOUND_MS, () -> QuillNativeLib.deleteDevice(device), true);
    }

    interface Call {
        int run();
    }

    /** Runs call, counting it, its error code (when a code is its answer) and its lateness. */
    private static int timed(String name, long boundMs, Call call, boolean answersCode) {
        long t0 = System.nanoTime();
        int result = call.run();
        long ms = (System.nanoTime() - t0) / 1_000_000;
        calls.incrementAndGet();
        longestMs.accumulateAndGet(ms, Math::max);
        if (answersCode && result < 0)
            errors.incrementAndGet();
        if (ms > boundMs) {
            late.incrementAndGet();
            System.out.println(name + " took " + ms + " ms, past its bound of " + boundMs + " ms");
        }
        return result;
    }

    /** Waits until the counts are back to the base, or the limit passes; the last figures. */
    private static long[] settle(long[] base) throws Exception {
        long until = System.nanoTime() + SETTLE_LIMIT_MS * 1_000_000;
        long[] now = figures();
        while (!backToBase(base, now) && System.nanoTime() < until) {
            Thread.sleep(500);
            now = figures();
        }
        return now;
    }

    private static boolean backToBase(long[] base, long[] now) {
        return now[0] <= base[0] + KEPT_CLIENTS && now[1] <= base[1] + KEPT_THREADS + THREAD_ALLOWANCE
                && now[2] <= base[2] + KEPT_FDS + FD_ALLOWANCE;
    }

    /** {JACK clients, threads, descriptors, resident kB} of this JVM. */
    private static long[] figures() throws IOException {
        return new long[] {jackClients(), count("/proc/self/task"), count("/proc/self/fd"), rssKb()};
    }

    private static void print(String round, long[] f) {
        System.out.printf("%5s  %7d  %7d  %11d  %8d  %5d  %6d  %4d%n", round, f[0], f[1], f[2], f[3],
                calls.get(), errors.get(), late.get());
        System.out.flush();
    }

    /**
     * This JVM's JACK clients: each listens for the server's notifications on a socket of its own
     * named jack_CLIENT_UID_0 in the server's folder.
     */
    static long jackClients() throws IOException {
        return jackClients(false);
    }

    private static long jackClients(boolean describe) throws IOException {
        Set<String> inodes = new HashSet<>();
        try (var fds = Files.list(Path.of("/proc/self/fd"))) {
            for (Path fd : (Iterable<Path>) fds::iterator) {
                try {
                    String target = Files.readSymbolicLink(fd).toString();
                    if (target.startsWith("socket:["))
                        inodes.add(target.substring(8, target.length() - 1));
                } catch (IOException e) {
                    // closed meanwhile
                }
            }
        }
        long clients = 0;
        for (String line : Files.readAllLines(Path.of("/proc/net/unix"))) {
            String[] f = line.trim().split("\\s+");
            if (f.length >= 8 && inodes.contains(f[6]) && f[7].matches(".*/jack_.*_[0-9]+_0")) {
                clients++;
                if (describe)
                    System.out.println("  JACK client " + f[7]);
            }
        }
        return clients;
    }

    /** The clients, the threads (by name) and the descriptors this JVM still holds. */
    private static void describeWhatIsLeft() throws IOException {
        jackClients(true);
        try (var tasks = Files.list(Path.of("/proc/self/task"))) {
            for (Path task : (Iterable<Path>) tasks::iterator)
                System.out.println("  thread " + Files.readString(task.resolve("comm")).trim());
        }
        try (var fds = Files.list(Path.of("/proc/self/fd"))) {
            for (Path fd : (Iterable<Path>) fds::iterator) {
                try {
                    System.out.println("  descriptor " + fd.getFileName() + " "
                            + Files.readSymbolicLink(fd));
                } catch (IOException e) {
                    // closed meanwhile
                }
            }
        }
    }

    private static void startClientGuard() {
        Thread guard = new Thread(() -> {
            for (;;) {
                try {
                    long clients = jackClients();
                    if (clients > CLIENT_CAP) {
                        System.out.println("the JVM holds " + clients + " JACK clients, more than "
                                + CLIENT_CAP + ": stopped before the machine's registry fills");
                        System.out.flush();
                        continueServer();
                        Runtime.getRuntime().halt(2);
                    }
                    Thread.sleep(200);
                } catch (Exception e) {
                    return;
                }
            }
        }, "client-guard");
        guard.setDaemon(true);
        guard.start();
    }

    private static void signal(String which) throws Exception {
        ProcessBuilder kill = new ProcessBuilder("kill", "-" + which, Long.toString(serverPid)).inheritIO();
        kill.environment().remove("LD_PRELOAD");  // a sanitizer's runtime is for this VM alone
        Process p = kill.start();
        if (!p.waitFor(10, TimeUnit.SECONDS) || p.exitValue() != 0)
            fail("kill -" + which + " " + serverPid + " failed");
        stopped.set(which.equals("STOP"));
    }

    private static void continueServer() {
        if (!stopped.get())
            return;
        try {
            ProcessBuilder kill = new ProcessBuilder("kill", "-CONT", Long.toString(serverPid));
            kill.environment().remove("LD_PRELOAD");
            kill.start().waitFor(10, TimeUnit.SECONDS);
        } catch (Exception e) {
            // the caller ends anyway
        }
    }

    private static long count(String folder) throws IOException {
        try (var list = Files.list(Path.of(folder))) {
            return list.count();
        }
    }

    private static long rssKb() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmRSS:"))
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
        return -1;
    }

    private static void sleepMs(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void fail(String what) {
        System.out.println("failed: " + what);
        System.out.flush();
        continueServer();
        Runtime.getRuntime().halt(1);
    }
}
