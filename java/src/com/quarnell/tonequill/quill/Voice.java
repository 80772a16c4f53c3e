package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.lang.ref.Cleaner;
import java.time.Duration;
import javax.sound.sampled.AudioFormat;

/**
 * What output and input voices share: a stream of 16-bit samples on a device, with a FIFO
 * between the Java threads and the audio thread, started and stopped, closed once.
 *
 * <p>Samples of two channels are interleaved, left first; counts of samples are of single
 * samples, counts of frames of one sample per channel. Transfers move whole frames only: on a
 * stereo voice an offset or a count of samples that is odd is refused, as
 * {@code javax.sound.sampled} refuses one that is not a whole number of frames, since half a frame
 * would put every later sample on the other channel.
 *
 * <p>Threads: any thread may call any method. One thread at a time should transfer samples
 * (write or read); a second one is kept safe but interleaves its samples with the first's.
 * {@link #close} may be called from any thread, also while another is blocked in a transfer,
 * which then returns what it moved so far.
 */
public abstract sealed class Voice implements AutoCloseable permits OutputVoice, InputVoice {
    final QuillDevice device;
    final Native.StreamState state;
    final int channels;
    volatile float rate;
    private final Cleaner.Cleanable cleanable;

    Voice(QuillDevice device, Native.StreamState state, float rate, int channels) {
        this.device = device;
        this.state = state;
        this.rate = rate;
        this.channels = channels;
        this.cleanable = Native.CLEANER.register(this, state);
    }

    /**
     * The voice's rate.
     *
     * @return its rate in Hz
     */
    public float sampleRate() {
        return rate;
    }

    /**
     * The voice's channel count.
     *
     * @return 1 or 2
     */
    public int channels() {
        return channels;
    }

    /**
     * The format of the voice's samples: 16-bit signed PCM, little-endian, at its rate.
     *
     * @return the format
     */
    public AudioFormat format() {
        return new AudioFormat(rate, 16, channels, true, false);
    }

    /**
     * The FIFO's size.
     *
     * @return its capacity in frames
     * @throws IllegalStateException when the voice is closed
     */
    public int bufferFrames() {
        state.lock.lock();
        try {
            checkOpen();
            return QuillNativeLib.getBufferSizeInFrames(state.handle);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The frames in the FIFO: written and not yet mixed (output), or recorded and not yet read
     * (input).
     *
     * @return the number of frames queued
     * @throws IllegalStateException when the voice is closed
     */
    public int queuedFrames() {
        state.lock.lock();
        try {
            checkOpen();
            return QuillNativeLib.getSamplesRemaining(state.handle) / channels;
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Starts the voice: an output voice begins to play what it is given, an input voice to
     * record. Starting a started voice does nothing.
     *
     * @throws QuillException when the library cannot start it; a
     *     {@link QuillException#DEVICE_UNAVAILABLE} says why in its
     *     {@link QuillException#reason() reason}: all 32 output slots started, the sound system
     *     not answering in time, or the device gone
     * @throws IllegalStateException when the voice is closed
     */
    public void start() throws QuillException {
        synchronized (state.device) {
            checkOpen();
            if (state.started)
                return;
            int err = QuillNativeLib.start(state.handle);
            if (err < 0)
                throw QuillException.ofStream("start", err, state.handle);
            state.started = true;
        }
    }

    /**
     * Stops the voice. An output voice keeps what its FIFO holds and plays it on from there once
     * started again. Stopping a stopped voice does nothing.
     *
     * @throws QuillException when the library reports an error in stopping it; the voice counts
     *     as stopped all the same, as it does in the library
     * @throws IllegalStateException when the voice is closed
     */
    public void stop() throws QuillException {
        synchronized (state.device) {
            checkOpen();
            if (!state.started)
                return;
            // The library stops the stream whatever the engine answers: so does this side, or a
            // later start would take the voice for started and do nothing.
            state.started = false;
            int err = QuillNativeLib.stop(state.handle);
            if (err < 0)
                throw QuillException.ofStream("stop", err, state.handle);
        }
    }

    /**
     * Whether the voice is started.
     *
     * @return true between {@link #start} and {@link #stop} or {@link #close}
     */
    public boolean isStarted() {
        synchronized (state.device) {
            return state.started && !state.closed;
        }
    }

    /**
     * Drops what the FIFO holds. The library empties only the FIFO of a stopped voice; on a
     * started one this does nothing.
     *
     * @throws IllegalStateException when the voice is closed
     */
    public void flush() {
        state.lock.lock();
        try {
            checkOpen();
            QuillNativeLib.flush(state.handle);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Stops the voice, drops what its FIFO holds and releases it. A second call does nothing.
     * To hear the end of an output voice, {@link OutputVoice#awaitDrained} first.
     */
    @Override
    public void close() {
        cleanable.clean();
    }

    /**
     * Whether the voice is closed, by {@link #close} or by closing its device.
     *
     * @return true once closed
     */
    public boolean isClosed() {
        return state.closed;
    }

    /** What one step of a blocking transfer moved, and what the audio thread must move next. */
    record Step(int moved, double waitFrames) {}

    /** One step of a blocking transfer, holding state.lock on a voice that is not closed. */
    @FunctionalInterface
    interface Mover {
        /**
         * Moves what it can now of the samples from {@code done} on, {@code left} of them.
         * Returns the samples moved (or the library's negative code), and the frames the audio
         * thread must move before a next step can move more: when some moved and that is 0 or
         * less, the next step comes at once, otherwise after a park for about that long.
         */
        Step step(int done, int left);
    }

    /**
     * The blocking loop of write and read: steps until {@code count} samples have moved, parking
     * between steps. Ends early, with the count so far, when the timeout passes, when another
     * thread closes the voice, or when the thread is interrupted (its interrupt status stays set).
     */
    final int transfer(String operation, int count, Duration timeout, Mover mover)
            throws QuillException {
        long deadline = Native.deadline(timeout);
        int done = 0;
        boolean first = true;
        while (done < count) {
            Step step;
            state.lock.lock();
            try {
                if (first)
                    checkOpen();
                else if (state.closed)
                    break;
                first = false;
                step = mover.step(done, count - done);
                // Nothing moves on a lost device again: the wait ends rather than parking on.
                if (step.moved() == 0 && lost())
                    step = new Step(QuillException.DEVICE_UNAVAILABLE, 0);
            } finally {
                state.lock.unlock();
            }
            if (step.moved() < 0)
                throw new QuillException(operation, step.moved());
            done += step.moved();
            if (done == count || step.moved() > 0 && step.waitFrames() <= 0)
                continue;
            state.waiter = Thread.currentThread();
            boolean more = Native.park(step.waitFrames(), rate, deadline);
            state.waiter = null;
            if (!more)
                break;
        }
        return done;
    }

    /**
     * Whether the device the voice plays or records on is lost: its sound server went away, or
     * the library gave its engine up. Nothing the voice is given is played (or recorded) again
     * until {@link QuillDevice#reopen} moves it to a device that works. Lock-free; any thread
     * may poll it, also while another is blocked in a transfer.
     *
     * @return true once lost; false on a working device, and once the voice is closed
     */
    public boolean isDeviceLost() {
        return !state.closed && DeviceNatives.state(state.handle) == DeviceNatives.LOST;
    }

    /** Holding state.lock on a voice that is not closed: whether its device is lost. */
    final boolean lost() {
        return DeviceNatives.state(state.handle) == DeviceNatives.LOST;
    }

    /** Refuses an offset or a count of samples that is not a whole number of frames. */
    final void checkWholeFrames(int offset, int count) {
        if (offset % channels != 0 || count % channels != 0)
            throw new IllegalArgumentException("offset " + offset + " and count " + count
                    + " must be whole frames of " + channels + " samples");
    }

    /** Holding state.lock: refuses a closed voice. */
    final void checkOpen() {
        if (state.closed)
            throw new IllegalStateException("the voice is closed");
    }
}
