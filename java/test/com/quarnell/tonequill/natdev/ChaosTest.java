package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.Queue;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.LongAdder;
import org.junit.jupiter.api.Test;

/**
 * Every native method raced against every other from many threads, with no serialisation at
 * all: the calls are generated from the binding class's method list by reflection, with arguments
 * drawn per parameter type (handles from live, deleted, forged, zero and wrong-kind pools; null,
 * short and long arrays; offsets and counts in and out of range; floats including NaN and the
 * infinities). Streams and devices are deleted while other threads use them.
 *
 * <p>It fails when the VM dies (the run ends), when a thread does not return in time (the stacks of
 * all threads are printed), when a native method throws, and when a result breaks what every
 * caller may rely on. Run on the headless sound server (the test command starts it). Length and
 * width from system properties: quill.chaos.seconds (default 12), quill.chaos.threads (default 12)
 * and quill.chaos.seed.
 */
class ChaosTest {
    private static final long SECONDS = Long.getLong("quill.chaos.seconds", 12);
    private static final int THREADS = Integer.getInteger("quill.chaos.threads", 12);
    private static final long SEED = Long.getLong("quill.chaos.seed", System.nanoTime());
    /** How long after the end every thread has to return: PortAudio's slowest calls, loaded. */
    private static final long GRACE_MS = 60_000;

    private static final int NO_ERROR = 0;
    private static final int MISSING_STREAM = -1;
    private static final int BUFFER_TOO_SMALL = -9991;
    private static final int BAD_STREAM_PTR = -9989;
    private static final int LOWEST_CODE = -10000;
    private static final int HIGHEST_CODE = -9986;

    /** Numbers for int parameters that are no handle: formats, frames, offsets, counts, codes. */
    private static final int[] NUMBERS = {
        0, 1, 2, 3, 7, 8, 16, 24, 64, 511, 512, 1000, 4096, 1 << 16, 1 << 20, -1, -2, -9991, -9989,
        -10000, -9986, Integer.MIN_VALUE, Integer.MAX_VALUE,
    };
    /** What a stream's format and a small FIFO take; drawn often, so that many streams open. */
    private static final int[] FORMAT_NUMBERS = {1, 2, 16};
    /** Other numbers are drawn from -RANDOM_RANGE ... RANDOM_RANGE. */
    private static final int RANDOM_RANGE = 100_000;
    /**
     * The largest FIFO an open can give here: the largest frames drawn (larger ones are refused),
     * or the default size at the highest rate drawn (40 buffers of 1024 frames at 100 kHz).
     */
    private static final int MAX_FIFO_FRAMES = Math.max(1 << 20, 40 * 1024);
    private static final float[] FLOATS = {
        44100f, 22050f, 48000f, 8000f, 96000f, 1f, 0.5f, 0f, -0f, -1f, 2000f, -80f, -100f, 6f,
        13.98f, 20f, 0.25f, -0.75f, Float.NaN, Float.POSITIVE_INFINITY, Float.NEGATIVE_INFINITY,
        Float.MAX_VALUE, Float.MIN_VALUE, -Float.MAX_VALUE, 1e9f,
    };
    private static final int[] SHORT_LENGTHS = {0, 1, 2, 7, 64, 512, 4096};
    private static final int[] BYTE_LENGTHS = {0, 1, 2, 17, 64, 128};

    /**
     * Methods drawn less often than the rest, one time in n: loadURL prints every call; devices
     * and streams that come and go as often as the rest are called would rarely get to play; the
     * input query opens the device to ask, and holds the lifecycle lock meanwhile.
     */
    private static final Map<String, Integer> RARER = Map.of(
        "loadURL", 50, "createDefaultDevice", 50, "deleteDevice", 50, "createOutputStream", 3,
        "createInputStream", 6, "deleteStream", 6, "close", 4, "stop", 4, "isInputSupported", 8,
        "isOutputSupported", 4);

    private final Random seeds = new Random(SEED);
    /** Live handles: streams of either kind, and devices; 0 marks a free place. */
    private final AtomicIntegerArray streams = new AtomicIntegerArray(48);
    private final AtomicIntegerArray devices = new AtomicIntegerArray(2);
    /** Handles deleted during the run, newest over oldest. */
    private final AtomicIntegerArray deleted = new AtomicIntegerArray(256);
    private final AtomicInteger deletedCursor = new AtomicInteger();
    private final Queue<String> failures = new ConcurrentLinkedQueue<>();
    private final Map<String, LongAdder> callsByMethod = new ConcurrentHashMap<>();
    /** Calls that did what they are for (an open that opened, a write that moved samples). */
    private final Map<String, LongAdder> worked = new ConcurrentHashMap<>();
    private final Map<Integer, String> texts = new ConcurrentHashMap<>();
    private final AtomicLong calls = new AtomicLong();
    private volatile boolean running = true;

    /** The natives of the binding class, in name order so that a seed replays the same mix. */
    private static List<Method> natives() {
        List<Method> list = new ArrayList<>();
        for (Method m : QuillNativeLib.class.getDeclaredMethods()) {
            int mod = m.getModifiers();
            if (Modifier.isNative(mod) && Modifier.isStatic(mod))
                list.add(m);
        }
        list.sort(Comparator.comparing(Method::getName));
        return list;
    }

    @Test
    void everyMethodRacesEveryOtherWithoutCrashHangOrBrokenResult() throws Exception {
        List<Method> methods = natives();
        assertEquals(29, methods.size(), "the binding class declares 29 natives");
        // Keeps PortAudio initialised, so that the pool devices come and go quickly.
        int anchor = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, anchor, "createDefaultDevice failed: is the sound server running?");
        for (int i = 0; i < devices.length(); ++i)
            devices.set(i, QuillNativeLib.createDefaultDevice());

        long start = System.nanoTime();
        long end = start + SECONDS * 1_000_000_000L;
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < THREADS; ++t) {
            Random random = new Random(seeds.nextLong());
            Thread thread = new Thread(() -> work(methods, random, end), "chaos-" + t);
            thread.setDaemon(true);  // a hung one must not keep the VM from ending
            threads.add(thread);
            thread.start();
        }
        while (System.nanoTime() < end)
            Thread.sleep(50);
        // Deletes end every drain still waiting (a drain at 1 Hz could wait for minutes).
        running = false;
        deleteAll(streams);
        deleteAll(devices);
        long bound = System.nanoTime() + GRACE_MS * 1_000_000L;
        for (Thread thread : threads)
            thread.join(Math.max(1, (bound - System.nanoTime()) / 1_000_000L));
        double seconds = (System.nanoTime() - start) / 1e9;
        for (Thread thread : threads)
            if (thread.isAlive())
                fail("a thread did not return within " + GRACE_MS + " ms of the end (seed " + SEED
                     + "):\n" + stackDump());
        deleteAll(streams);
        deleteAll(devices);
        assertEquals(0, QuillNativeLib.deleteDevice(anchor));

        System.out.printf("chaos: %d calls from %d threads in %.1f s (seed %d)%n", calls.get(),
                          THREADS, seconds, SEED);
        System.out.println("chaos: calls by method " + new TreeMap<>(callsByMethod));
        System.out.println("chaos: calls that did their work " + new TreeMap<>(worked));
        String first = String.join("\n", failures.stream().limit(20).toList());
        assertTrue(failures.isEmpty(),
                   failures.size() + " broken results (seed " + SEED + "), first:\n" + first);
        for (Method m : methods)
            assertTrue(callsByMethod.containsKey(m.getName()), m.getName() + " was never called");
        playsAfterwards();
    }

    /** What is left works: a new device plays a stream to the end. */
    private static void playsAfterwards() {
        int device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device);
        int s = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        assertNotEquals(0, s);
        assertEquals(NO_ERROR, QuillNativeLib.openSized(s, 2048));
        assertEquals(NO_ERROR, QuillNativeLib.start(s));
        assertEquals(4096, QuillNativeLib.write(s, new short[4096], 0, 4096));
        assertEquals(NO_ERROR, QuillNativeLib.drain(s));
        assertEquals(0, QuillNativeLib.getSamplesRemaining(s));
        assertEquals(0, QuillNativeLib.deleteStream(s));
        assertEquals(0, QuillNativeLib.deleteDevice(device));
    }

    private void work(List<Method> methods, Random random, long end) {
        int[] last = {0};
        while (running && System.nanoTime() < end) {
            Method m = methods.get(random.nextInt(methods.size()));
            Integer oneIn = RARER.get(m.getName());
            if (oneIn != null && random.nextInt(oneIn) != 0)
                continue;
            Object[] args = arguments(m.getParameterTypes(), random, last);
            Object result;
            try {
                result = m.invoke(null, args);
            } catch (InvocationTargetException e) {
                failures.add(describe(m, args) + " threw " + e.getCause());
                continue;
            } catch (IllegalAccessException e) {
                throw new AssertionError(e);
            }
            calls.incrementAndGet();
            callsByMethod.computeIfAbsent(m.getName(), k -> new LongAdder()).increment();
            if (didWork(m.getName(), result))
                worked.computeIfAbsent(m.getName(), k -> new LongAdder()).increment();
            String broken = check(m.getName(), args, result);
            if (broken != null)
                failures.add(describe(m, args) + " -> " + result + ": " + broken);
            account(m.getName(), args, result);
            // The next call often takes the same handle, or the one just created, so that
            // sequences (create, open, start, write, drain) get as far as playing.
            if (args.length > 0 && args[0] instanceof Integer h && h != 0)
                last[0] = h;
            if (m.getName().startsWith("create") && (int) result != 0)
                last[0] = (int) result;
        }
    }

    private static boolean didWork(String name, Object result) {
        switch (name) {
            case "open":
            case "openSized":
            case "start":
            case "stop":
            case "flush":
            case "close":
                return (int) result == NO_ERROR;
            case "write":
            case "read":
            case "getSamplesRemaining":
            case "createOutputStream":
            case "createInputStream":
            case "createDefaultDevice":
                return (int) result > 0;
            default:
                return false;
        }
    }

    // ---- arguments, by parameter type -------------------------------------------------------

    private Object[] arguments(Class<?>[] types, Random random, int[] last) {
        Object[] args = new Object[types.length];
        int lastLength = -1;  // the length of the last array, for the offsets and counts after it
        for (int i = 0; i < types.length; ++i) {
            Class<?> type = types[i];
            if (type == int.class) {
                int value;
                if (i == 0 && last[0] != 0 && random.nextInt(3) != 0)
                    value = last[0];
                else if (i == 0)
                    value = random.nextInt(4) != 0 ? handle(random) : number(random);
                else if (lastLength >= 0 && random.nextInt(4) != 0)
                    value = nearLength(lastLength, random);
                else
                    value = number(random);
                args[i] = value;
                // A count after an offset: measured against what the offset leaves.
                if (lastLength >= 0)
                    lastLength = Math.max(lastLength - Math.max(value, 0), 0);
            } else if (type == float.class) {
                args[i] = random.nextInt(4) == 0 ? (random.nextFloat() * 2 - 1) * RANDOM_RANGE
                                                 : FLOATS[random.nextInt(FLOATS.length)];
            } else if (type == short[].class) {
                short[] a = random.nextInt(10) == 0
                                ? null
                                : new short[SHORT_LENGTHS[random.nextInt(SHORT_LENGTHS.length)]];
                if (a != null)
                    for (int k = 0; k < a.length; ++k)
                        a[k] = (short) random.nextInt();
                args[i] = a;
                lastLength = a == null ? random.nextInt(100) : a.length;
            } else if (type == byte[].class) {
                byte[] a = random.nextInt(10) == 0
                               ? null
                               : new byte[BYTE_LENGTHS[random.nextInt(BYTE_LENGTHS.length)]];
                args[i] = a;
                lastLength = a == null ? random.nextInt(100) : a.length;
            } else if (type == int[].class) {
                args[i] = random.nextInt(5) == 0 ? null : new int[random.nextInt(3)];
            } else if (type == String.class) {
                args[i] = url(random);
            } else {
                throw new AssertionError("no generator for " + type);
            }
        }
        return args;
    }

    /**
     * A handle from one of the pools: live streams and devices (either kind for any method, so
     * wrong kinds come up), deleted, forged, 0.
     */
    private int handle(Random random) {
        int pick = random.nextInt(100);
        if (pick < 50)
            return liveOf(streams, random);
        if (pick < 75)
            return liveOf(devices, random);
        if (pick < 85)
            return deleted.get(random.nextInt(deleted.length()));
        if (pick < 97) {
            int live = liveOf(streams, random);
            switch (random.nextInt(4)) {
                case 0: return live ^ 1;                                  // a neighbouring slot
                case 1:  // other generation
                    return live ^ (1 << (HandleLayout.SLOT_BITS
                            + random.nextInt(HandleLayout.GENERATION_BITS)));
                case 2:  // other kind
                    return live ^ (1 << (HandleLayout.KIND_SHIFT
                            + random.nextInt(HandleLayout.KIND_BITS)));
                default: return random.nextInt();
            }
        }
        return 0;
    }

    private static int liveOf(AtomicIntegerArray pool, Random random) {
        for (int tries = 0; tries < 4; ++tries) {
            int h = pool.get(random.nextInt(pool.length()));
            if (h != 0)
                return h;
        }
        return 0;
    }

    private static int number(Random random) {
        int pick = random.nextInt(10);
        if (pick < 6)
            return FORMAT_NUMBERS[random.nextInt(FORMAT_NUMBERS.length)];
        if (pick < 9)
            return NUMBERS[random.nextInt(NUMBERS.length)];
        return random.nextInt(2 * RANDOM_RANGE + 1) - RANDOM_RANGE;
    }

    private static int nearLength(int length, Random random) {
        switch (random.nextInt(6)) {
            case 0: return length;
            case 1: return length + 1;
            case 2: return length - 1;
            case 3: return random.nextInt(length + 1);
            case 4: return length / 2;
            default: return -random.nextInt(3);
        }
    }

    /** URLs that never leave the machine: refused by the prefix check, or a closed local port. */
    private static String url(Random random) {
        String prefix = System.getProperty("quill.sitePrefix", "http://127.0.0.1/");
        switch (random.nextInt(5)) {
            case 0: return null;
            case 1: return "";
            case 2: return "http://127.0.0.1:1/chaos";
            case 3: return "not a url";
            default: return prefix.startsWith("http://127.") ? prefix + "chaos" : "ftp://x/";
        }
    }

    // ---- what every caller may rely on ------------------------------------------------------

    private static boolean isCode(int v) {
        return v >= LOWEST_CODE && v <= HIGHEST_CODE;
    }

    /** Null when the result is one the method may give for any arguments; else what is wrong. */
    private String check(String name, Object[] args, Object result) {
        switch (name) {
            case "getVersion":
                return (int) result == 7 ? null : "version";
            case "createDefaultDevice":
            case "createOutputStream":
            case "createInputStream":
                return (int) result >= 0 ? null : "a handle is 0 or positive";
            case "deleteDevice":
            case "deleteStream":
                return (int) result == 0 ? null : "deletes answer 0";
            case "isOutputSupported":
            case "isInputSupported":
                return (int) result == 0 || (int) result == 1 ? null : "1 or 0";
            case "open":
            case "openSized":
            case "start":
            case "stop":
            case "drain":
            case "flush":
            case "close":
            case "setGain":
            case "setPan":
            case "setSampleRate":
                return (int) result == NO_ERROR || isCode((int) result) ? null : "0 or a code";
            case "availableSamples":
            case "getSamplesRemaining": {
                int v = (int) result;
                return v == BAD_STREAM_PTR || (v >= 0 && v <= 2 * MAX_FIFO_FRAMES)
                    ? null : "outside 0 ... the capacity";
            }
            case "getBufferSizeInFrames": {
                int v = (int) result;
                return v == BAD_STREAM_PTR || (v >= 0 && v <= MAX_FIFO_FRAMES) ? null : "frames";
            }
            case "getFramePosition":
                return null;  // any int: it wraps
            case "write":
            case "read": {
                int v = (int) result;
                int count = (int) args[3];
                boolean moved = v >= 0 && v <= Math.max(count, 0);
                return moved || v == MISSING_STREAM || v == BUFFER_TOO_SMALL ? null : "a count";
            }
            case "getGain": {
                float g = (float) result;
                return g >= -80f && g <= 14f ? null : "gain outside -80 ... 13.98 dB";
            }
            case "getPan": {
                float p = (float) result;
                return p >= -1f && p <= 1f ? null : "pan outside -1 ... 1";
            }
            case "getSampleRate":
                return null;  // an input stream keeps any rate it was created with
            case "errorCodeToText":
                return checkText((int) args[0], (byte[]) args[1], (int) args[2], (int) result);
            case "loadURL":
                return null;  // its codes are its own, and a closed port answers quickly
            default:
                return "a method this test does not know: add its check";
        }
    }

    /** The text must be the code's own, cut to the room given, or nothing for a bad array. */
    private String checkText(int code, byte[] text, int length, int result) {
        if (text == null || text.length != length)
            return result == BUFFER_TOO_SMALL ? null : "a bad array copies nothing";
        String whole = texts.computeIfAbsent(code, c -> {
            byte[] room = new byte[256];
            int n = QuillNativeLib.errorCodeToText(c, room, room.length);
            return new String(room, 0, Math.max(n, 0), StandardCharsets.US_ASCII);
        });
        int expected = Math.min(whole.length(), Math.max(length - 1, 0));
        if (result != expected)
            return "copied " + result + " of \"" + whole + "\"";
        String got = new String(text, 0, result, StandardCharsets.US_ASCII);
        return whole.startsWith(got) ? null : "text \"" + got + "\"";
    }

    // ---- the pools --------------------------------------------------------------------------

    private void account(String name, Object[] args, Object result) {
        switch (name) {
            case "createOutputStream":
            case "createInputStream":
                keep(streams, (int) result);
                break;
            case "createDefaultDevice":
                keep(devices, (int) result);
                break;
            case "deleteStream":
                forget(streams, (int) args[0]);  // a device handle here deletes nothing
                break;
            case "deleteDevice":
                forget(devices, (int) args[0]);
                break;
            default:
                break;
        }
    }

    /** Into a free place of the pool; a full pool deletes the newcomer at once instead. */
    private void keep(AtomicIntegerArray pool, int handle) {
        if (handle == 0)
            return;
        int at = ThreadLocalRandom.current().nextInt(pool.length());
        for (int i = 0; i < pool.length(); ++i)
            if (pool.compareAndSet((at + i) % pool.length(), 0, handle))
                return;
        if (pool == devices)
            QuillNativeLib.deleteDevice(handle);
        else
            QuillNativeLib.deleteStream(handle);
        deleted.set(Math.floorMod(deletedCursor.getAndIncrement(), deleted.length()), handle);
    }

    /** A deleted handle leaves its live pool for the deleted one. */
    private void forget(AtomicIntegerArray pool, int handle) {
        if (handle == 0)
            return;
        boolean wasLive = false;
        for (int i = 0; i < pool.length(); ++i)
            wasLive |= pool.compareAndSet(i, handle, 0);
        if (wasLive)
            deleted.set(Math.floorMod(deletedCursor.getAndIncrement(), deleted.length()), handle);
    }

    private void deleteAll(AtomicIntegerArray pool) {
        for (int i = 0; i < pool.length(); ++i) {
            int h = pool.getAndSet(i, 0);
            if (h == 0)
                continue;
            int r = pool == devices ? QuillNativeLib.deleteDevice(h)
                                    : QuillNativeLib.deleteStream(h);
            if (r != 0)
                failures.add("cleanup delete of " + h + " -> " + r);
        }
    }

    private static String describe(Method m, Object[] args) {
        StringBuilder b = new StringBuilder(m.getName()).append('(');
        for (int i = 0; i < args.length; ++i) {
            Object a = args[i];
            if (i > 0)
                b.append(", ");
            if (a instanceof short[] s)
                b.append("short[").append(s.length).append(']');
            else if (a instanceof byte[] s)
                b.append("byte[").append(s.length).append(']');
            else if (a instanceof int[] s)
                b.append("int[").append(s.length).append(']');
            else
                b.append(a);
        }
        return b.append(')').toString();
    }

    private static String stackDump() {
        StringBuilder b = new StringBuilder();
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            b.append('"').append(e.getKey().getName()).append("\" ").append(e.getKey().getState())
                .append('\n');
            for (StackTraceElement frame : e.getValue())
                b.append("    at ").append(frame).append('\n');
        }
        return b.toString();
    }
}
