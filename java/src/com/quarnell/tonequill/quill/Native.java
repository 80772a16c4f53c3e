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
        /** The library's device; replaced, under the monitor, by a reopen. */
        volatile int handle;
        /** The identifiers it was opened on in UTF-8, null for the default device. */
        final byte[] outputId;
        final byte[] inputId;
        /** Under the monitor: the counts of the devices a reopen replaced. */
        long underflowsBefore;
        long overflowsBefore;
        private boolean released;
        private final Set<StreamState> streams = new LinkedHashSet<>();

        DeviceState(int handle, byte[] outputId, byte[] inputId) {
            this.handle = handle;
            this.outputId = outputId;
            this.inputId = inputId;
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

        /**
         * Moves every stream onto the library's device {@code fresh} and deletes the old device.
         * Each stream keeps its format, FIFO size, gain, pan and started state; what its FIFO
         * held is dropped. A stream that cannot be had on the new device is closed. Returns the
         * first failure, or null.
         */
        synchronized QuillException moveTo(int fresh) {
            QuillException failure = null;
            for (StreamState s : new ArrayList<>(streams)) {
                s.lock.lock();
                try {
                    QuillException e = s.moveTo(fresh);
                    if (s.closed)
                        streams.remove(s);
                    if (failure == null)
                        failure = e;
                } finally {
                    s.lock.unlock();
                }
            }
            int old = handle;
            underflowsBefore += Math.max(0, DeviceNatives.outputUnderflows(old));
            overflowsBefore += Math.max(0, DeviceNatives.inputOverflows(old));
            handle = fresh;
            QuillNativeLib.deleteDevice(old);
            return failure;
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
        /** The library's stream; replaced by a reopen of the device, under lock and its monitor. */
        volatile int handle;
        final boolean output;
        final int channels;
        final ReentrantLock lock = new ReentrantLock();
        volatile boolean closed;
        volatile Thread waiter;
        /** Under lock: whether the handle is deleted, and what its FIFO held just before. */
        boolean deleted;
        int samplesLeft;
        /** Under the device's monitor: whether the voice is started. */
        boolean started;
        /**
         * Under lock: how often the stream moved to a new device, the old stream's last frame
         * position, and the frames the mixer took from the streams it moved from.
         */
        int moves;
        int positionAtMove;
        long playedBefore;

        StreamState(DeviceState device, int handle, boolean output, int channels) {
            this.device = device;
            this.handle = handle;
            this.output = output;
            this.channels = channels;
        }

        /** Holding lock and the device's monitor: see DeviceState.moveTo. */
        QuillException moveTo(int fresh) {
            int old = handle;
            float rate = QuillNativeLib.getSampleRate(old);
            int frames = QuillNativeLib.getBufferSizeInFrames(old);
            float gain = QuillNativeLib.getGain(old);
            float pan = QuillNativeLib.getPan(old);
            if (output) {
                positionAtMove = QuillNativeLib.getFramePosition(old);
                playedBefore += Math.max(0, DeviceNatives.framesPlayed(old));
            }
            // The old stream goes first: a device that is still there may allow one user only.
            QuillNativeLib.deleteStream(old);
            int h = output ? QuillNativeLib.createOutputStream(fresh, rate, channels, 16)
                           : QuillNativeLib.createInputStream(fresh, rate, channels, 16);
            int err = h == 0 ? QuillException.NO_HANDLE
                             : frames > 0 ? QuillNativeLib.openSized(h, frames)
                                          : QuillNativeLib.open(h);
            if (h == 0 || err < 0) {
                // Why it failed is read first: the reason lives in the stream, or on this thread.
                QuillException failure = h == 0
                        ? QuillException.ofFailedCreate(output ? "createOutputStream"
                                                               : "createInputStream")
                        : QuillException.ofStream(frames > 0 ? "openSized" : "open", err, h);
                if (h != 0)
                    QuillNativeLib.deleteStream(h);
                // No stream is left under the voice: it is closed, as by its device.
                closed = true;
                deleted = true;
                samplesLeft = 0;
                return failure;
            }
            if (output) {
                QuillNativeLib.setGain(h, gain);
                QuillNativeLib.setPan(h, pan);
            }
            handle = h;
            moves++;
            if (started) {
                err = QuillNativeLib.start(h);
                if (err < 0) {
                    started = false;
                    return QuillException.ofStream("start", err, h);
                }
            }
            return null;
        }

        @Override
        public void run() {
            device.release(this);
        }
    }
}
