package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.lang.ref.Cleaner;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.concurrent.locks.ReentrantLock;

/** What the public classes share: the loading of the library, the cleaner and the handles. */
final class Native {
    /** The rate in Hz at which the device mixes every output voice. */
    static final float DEVICE_RATE = 44100f;

    /** Backstop for devices and voices that are never closed; one thread, so releases never race. */
    static final Cleaner CLEANER = Cleaner.create();

    private static final Object LOAD_LOCK = new Object();
    private static volatile boolean loaded;
    private static UnsatisfiedLinkError loadFailure;

    /** The shortest and the longest park of a blocked transfer, in nanoseconds. */
    private static final long MIN_PARK = TimeUnit.MICROSECONDS.toNanos(500);
    private static final long MAX_PARK = TimeUnit.MILLISECONDS.toNanos(50);

    private Native() {}

    /**
     * Initialises the binding class, which loads the library. A failure is reported again, whole,
     * on every later call, where the JVM itself would answer only NoClassDefFoundError.
     */
    static void ensureLoaded() {
        if (loaded)
            return;
        synchronized (LOAD_LOCK) {
            if (loaded)
                return;
            if (loadFailure == null) {
                try {
                    Class.forName(QuillNativeLib.class.getName(), true,
                            QuillNativeLib.class.getClassLoader());
                    loaded = true;
                    return;
                } catch (UnsatisfiedLinkError e) {
                    loadFailure = e;
                } catch (LinkageError | ClassNotFoundException e) {
                    loadFailure = new UnsatisfiedLinkError(e.toString());
                    loadFailure.initCause(e);
                }
            }
            UnsatisfiedLinkError again = new UnsatisfiedLinkError(loadFailure.getMessage());
            again.initCause(loadFailure);
            throw again;
        }
    }

    /** Nanoseconds from now to the end of a timeout; null waits without end. */
    static long deadline(java.time.Duration timeout) {
        if (timeout == null)
            return Long.MAX_VALUE;
        if (timeout.isNegative())
            throw new IllegalArgumentException("negative timeout: " + timeout);
        long now = System.nanoTime();
        long nanos = saturatedNanos(timeout);
        return nanos > Long.MAX_VALUE - now ? Long.MAX_VALUE : now + nanos;
    }

    /** A duration of 0 or more in nanoseconds; one too long for a long (292 years) saturates. */
    static long saturatedNanos(java.time.Duration duration) {
        try {
            return duration.toNanos();
        } catch (ArithmeticException e) {
            return Long.MAX_VALUE;
        }
    }

    /**
     * Parks the calling thread for about the time the audio thread takes to move `frames` frames
     * at `rate`, within bounds and never past the deadline. Returns false when the deadline has
     * passed or the thread was interrupted (its interrupt status stays set).
     */
    static boolean park(double frames, float rate, long deadline) {
        if (Thread.currentThread().isInterrupted())
            return false;
        long left = deadline - System.nanoTime();
        if (left <= 0)
            return false;
        long nanos = (long) (frames / rate * 1e9);
        nanos = Math.min(Math.max(nanos, MIN_PARK), MAX_PARK);
        LockSupport.parkNanos(Math.min(nanos, left));
        return !Thread.currentThread().isInterrupted();
    }

    /**
     * A device's handle and the streams still alive on it. Lifecycle calls of the device and its
     * streams hold this object's monitor. The library serialises those calls itself; the monitor
     * keeps this side's own state in step with them (the set of streams, a voice's started flag,
     * whether the device is released), so that no call reaches a handle once it is deleted and
     * the streams are released before the device, whichever is closed or cleaned first.
     */
    static final class DeviceState implements Runnable {
        final int handle;
        private boolean released;
        private final Set<StreamState> streams = new LinkedHashSet<>();

        DeviceState(int handle) {
            this.handle = handle;
        }

        synchronized boolean isReleased() {
            return released;
        }

        synchronized void add(StreamState stream) {
            streams.add(stream);
        }

        /** Deletes one stream once; a writer or reader in progress finishes its call first. */
        synchronized void release(StreamState stream) {
            stream.closed = true;
            Thread waiter = stream.waiter;
            if (waiter != null)
                LockSupport.unpark(waiter);
            stream.lock.lock();
            try {
                if (!streams.remove(stream))
                    return;
                stream.samplesLeft = QuillNativeLib.getSamplesRemaining(stream.handle);
                stream.deleted = true;
                QuillNativeLib.deleteStream(stream.handle);
            } finally {
                stream.lock.unlock();
            }
        }

        /** Deletes the remaining streams, then the device; once. */
        @Override
        public synchronized void run() {
            for (StreamState s : new ArrayList<>(streams))
                release(s);
            if (!released) {
                released = true;
                QuillNativeLib.deleteDevice(handle);
            }
        }
    }

    /**
     * A stream's handle. Every call that uses the handle holds `lock` and checks `closed` first,
     * so no call reaches a handle once it is deleted (a later create may reuse its value).
     */
    static final class StreamState implements Runnable {
        final DeviceState device;
        final int handle;
        final ReentrantLock lock = new ReentrantLock();
        volatile boolean closed;
        volatile Thread waiter;
        /** Under lock: whether the handle is deleted, and what its FIFO held just before. */
        boolean deleted;
        int samplesLeft;

        StreamState(DeviceState device, int handle) {
            this.device = device;
            this.handle = handle;
        }

        @Override
        public void run() {
            device.release(this);
        }
    }
}
