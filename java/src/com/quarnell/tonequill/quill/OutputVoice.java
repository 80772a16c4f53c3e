package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.io.IOException;
import java.time.Duration;
import java.util.Objects;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * A voice that plays: samples written to it wait in its FIFO until the device's mixer takes
 * them, at the voice's rate, with its gain and pan.
 *
 * <p>Writes block while the FIFO is full, parking the thread for about as long as the mixer
 * takes to make room; the audio thread itself never waits. A writer that keeps the FIFO full is
 * heard as late as the FIFO is long (over 400 ms with the default size at 44100 Hz); a
 * {@linkplain #setLatencyTarget latency target} keeps only so much queued, so that what is
 * written now is heard within that time plus the device's own latency.
 *
 * <p>Gain and pan changes glide over 512 frames of the mix. Values outside their ranges are
 * refused, never clamped.
 *
 * <h2>Levels</h2>
 * The mix is stereo, 1.0 being full scale on each channel. A sample {@code s} (of 32768 full
 * scale) at gain {@code g} dB and pan {@code p} plays on each channel at
 * <pre>
 *   left  = s / 32768 * 10^(g / 20) * 0.55 * (1 - p)
 *   right = s / 32768 * 10^(g / 20) * 0.55 * (1 + p)
 * </pre>
 * a linear pan law whose two channels always add up to 1.1 times the gain. A mono voice's sample
 * goes to both channels so; a stereo voice's left sample to the left channel with the left
 * factor, its right sample to the right with the right factor. So 0 dB means this for a
 * full-scale sample:
 * <table class="striped">
 *   <caption>A full-scale sample at 0 dB, per channel</caption>
 *   <thead><tr><th scope="col">pan</th><th scope="col">left</th><th scope="col">right</th></tr>
 *   </thead>
 *   <tbody>
 *     <tr><th scope="row">-1 (left)</th><td>1.10</td><td>0</td></tr>
 *     <tr><th scope="row">-0.5</th><td>0.825</td><td>0.275</td></tr>
 *     <tr><th scope="row">0 (centre)</th><td>0.55 (-5.2 dBFS)</td><td>0.55 (-5.2 dBFS)</td></tr>
 *     <tr><th scope="row">0.5</th><td>0.275</td><td>0.825</td></tr>
 *     <tr><th scope="row">1 (right)</th><td>0</td><td>1.10</td></tr>
 *   </tbody>
 * </table>
 * The centre is 6 dB below a side: panned fully to one side a voice is twice as loud on that
 * side. A gain of -6.02 dB halves each figure, and the highest gain, {@link #MAX_GAIN_DB}
 * (13.98 dB), multiplies it by 5. Voices add up and nothing limits their sum: what passes full
 * scale (a full-scale sample panned fully to one side at 0 dB already does, by 0.8 dB) is
 * clipped, or not, where the sound system converts the mix to its own format.
 *
 * <p>Threads: as for every {@link Voice}. The controls and queries may be called from any
 * thread, also while another writes.
 */
public final class OutputVoice extends Voice {
    /** The lowest gain in dB. */
    public static final float MIN_GAIN_DB = -80f;

    /** The highest gain in dB: 20 log10(5), a linear factor of 5. */
    public static final float MAX_GAIN_DB = Float.intBitsToFloat(0x415FAB9F);

    /**
     * The level on each channel of a full-scale sample at 0 dB and centre pan, 1.0 being the
     * mix's full scale; see the levels above.
     */
    public static final float FULL_SCALE_LEVEL = 0.55f;

    /** The highest rate in Hz of an output voice. */
    public static final float MAX_RATE = 96000f;

    private long latencyNanos;
    private int lastPosition;
    private double position;
    private int movesSeen;

    OutputVoice(QuillDevice device, Native.StreamState state, float rate, int channels) {
        super(device, state, rate, channels);
    }

    static void checkRate(float rate) {
        if (!(rate > 0 && rate <= MAX_RATE))
            throw new IllegalArgumentException("an output voice's rate must be above 0 and at"
                    + " most " + MAX_RATE + " Hz: " + rate);
    }

    /**
     * Writes all of {@code data}, blocking while the FIFO is full. See
     * {@link #write(short[], int, int, Duration)}.
     *
     * @param data the samples
     * @return the number of samples written: all of them, unless the voice was closed or the
     *     thread interrupted meanwhile
     * @throws QuillException when the library refuses the write, or with
     *     {@link QuillException#DEVICE_UNAVAILABLE} when the device is lost while the write waits
     *     ({@link Voice#isDeviceLost})
     * @throws NullPointerException when {@code data} is null
     * @throws IllegalStateException when the voice is closed
     * @throws IllegalArgumentException when the array is not a whole number of frames
     */
    public int write(short[] data) throws QuillException {
        Objects.requireNonNull(data, "data");
        return write(data, 0, data.length, null);
    }

    /**
     * Writes {@code count} samples from {@code data[offset]} on, blocking while the FIFO is full
     * (or holds the latency target's worth) until all are written or the timeout passes.
     *
     * <p>A blocked write parks its thread. It returns early, with the number written so far,
     * when the timeout passes, when the voice is closed by another thread, or when the thread is
     * interrupted (its interrupt status stays set). A stopped voice takes samples only until its
     * FIFO is full.
     *
     * @param data the samples
     * @param offset the index of the first sample to write, a whole number of frames
     * @param count the number of samples to write, a whole number of frames
     * @param timeout the longest time to block, any length (one too long for a long count of
     *     nanoseconds counts as that); null blocks until all are written
     * @return the number of samples written, from 0 to count, a whole number of frames
     * @throws QuillException when the library refuses the write, or with
     *     {@link QuillException#DEVICE_UNAVAILABLE} when the device is lost while the write waits
     *     ({@link Voice#isDeviceLost})
     * @throws NullPointerException when {@code data} is null
     * @throws IllegalStateException when the voice is closed at the call
     * @throws IndexOutOfBoundsException when the range lies outside {@code data}
     * @throws IllegalArgumentException for a negative timeout, or an offset or count that is
     *     not a whole number of frames
     */
    public int write(short[] data, int offset, int count, Duration timeout)
            throws QuillException {
        Objects.requireNonNull(data, "data");
        Objects.checkFromIndexSize(offset, count, data.length);
        checkWholeFrames(offset, count);
        return transfer("write", count, timeout, (done, left) -> {
            int limit = limitSamples();
            int queued = QuillNativeLib.getSamplesRemaining(state.handle);
            int room = Math.min(QuillNativeLib.availableSamples(state.handle),
                                Math.max(limit - queued, 0));
            room -= room % channels;
            int took = room == 0 ? 0
                                 : QuillNativeLib.write(state.handle, data, offset + done,
                                                        Math.min(room, left));
            // Refill in pieces of a quarter of the limit, not a sample at a time.
            int want = Math.min(left - Math.max(took, 0), Math.max(limit / 4, channels));
            return new Step(took, (double) (queued + Math.max(took, 0) + want - limit) / channels);
        });
    }

    /** Holding state.lock: the samples the FIFO may hold, by the latency target or its size. */
    private int limitSamples() {
        int capacity = QuillNativeLib.getBufferSizeInFrames(state.handle) * channels;
        if (latencyNanos == 0)
            return capacity;
        long frames = Math.max(1, Math.round(latencyNanos * 1e-9 * rate));
        return (int) Math.min(capacity, frames * channels);
    }

    /**
     * Keeps at most {@code target} of samples queued in the FIFO, so that a writer that writes
     * as fast as it can is heard within that time (plus the device's own latency, a few blocks
     * of 512 frames at 44100 Hz). A target below about 25 ms lets the mixer run dry between
     * writes. The FIFO's size stays the upper bound.
     *
     * @param target the most audio to queue, any length (one too long for a long count of
     *     nanoseconds counts as that); null or zero for no target (fill the FIFO)
     * @throws IllegalArgumentException for a negative target
     * @throws IllegalStateException when the voice is closed
     */
    public void setLatencyTarget(Duration target) {
        if (target != null && target.isNegative())
            throw new IllegalArgumentException("negative latency target: " + target);
        state.lock.lock();
        try {
            checkOpen();
            latencyNanos = target == null ? 0 : Native.saturatedNanos(target);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The latency target.
     *
     * @return the most audio kept queued, or null when the FIFO is filled; a target set longer
     *     than a long count of nanoseconds (292 years) reads as that
     */
    public Duration latencyTarget() {
        state.lock.lock();
        try {
            return latencyNanos == 0 ? null : Duration.ofNanos(latencyNanos);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Waits until the mixer has taken every sample written, parking meanwhile. The last samples
     * are heard after the device's own latency. A stopped voice with samples queued waits for
     * the whole timeout.
     *
     * @param timeout the longest time to wait, any length (one too long for a long count of
     *     nanoseconds counts as that)
     * @return true when the FIFO is empty, false when the timeout passed first, the voice was
     *     closed, its device was lost ({@link #isDeviceLost}), or the thread was interrupted (its
     *     interrupt status stays set)
     * @throws IllegalStateException when the voice is closed at the call
     * @throws IllegalArgumentException for a negative timeout
     */
    public boolean awaitDrained(Duration timeout) {
        Objects.requireNonNull(timeout, "timeout");
        long deadline = Native.deadline(timeout);
        boolean first = true;
        while (true) {
            int queued;
            state.lock.lock();
            try {
                if (first)
                    checkOpen();
                else if (state.closed)
                    return false;
                first = false;
                queued = QuillNativeLib.getSamplesRemaining(state.handle);
                if (queued > 0 && lost())
                    return false;  // nothing is taken from it again
            } finally {
                state.lock.unlock();
            }
            if (queued == 0)
                return true;
            state.waiter = Thread.currentThread();
            boolean more = Native.park((double) queued / channels, rate, deadline);
            state.waiter = null;
            if (!more)
                return false;
        }
    }

    /**
     * The voice's played position: the frames the mixer has run for it while started, in the
     * voice's own frames (at the rate it had meanwhile), counting gaps when nothing was queued.
     * It never wraps; it grows in steps of one mix block, 512 frames at 44100 Hz.
     *
     * @return the frames played since the voice was opened
     * @throws IllegalStateException when the voice is closed
     */
    public long position() {
        state.lock.lock();
        try {
            checkOpen();
            return (long) advancePosition();
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Of {@code writtenFrames} frames written to the voice, those the mixer has taken: all but
     * what the FIFO holds now, or held when the voice was closed.
     */
    long framesTaken(long writtenFrames) {
        state.lock.lock();
        try {
            int queued = state.deleted ? state.samplesLeft
                                       : QuillNativeLib.getSamplesRemaining(state.handle);
            return Math.max(0, writtenFrames - Math.max(queued, 0) / channels);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The frames of this voice the mixer has taken from its FIFO, over the voice's whole life
     * (also across {@link QuillDevice#reopen}): unlike {@link #position}, gaps when nothing was
     * queued do not count. The mixer updates it once per mix block.
     *
     * @return the frames played, at the voice's rate
     * @throws IllegalStateException when the voice is closed
     */
    public long framesPlayed() {
        state.lock.lock();
        try {
            checkOpen();
            return state.playedBefore + Math.max(0, DeviceNatives.framesPlayed(state.handle));
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The level of the last mix block, for a meter: the largest sample magnitude the mixer took
     * from this voice in that block, as a fraction of full scale (a sample of -32768 is 1.0),
     * before the voice's gain and pan. 0 when the block found the FIFO empty; it keeps the last
     * block's value while the voice is stopped. The cost to the audio thread is one store per
     * block.
     *
     * @return 0 to 1
     * @throws IllegalStateException when the voice is closed
     */
    public float peakLevel() {
        state.lock.lock();
        try {
            checkOpen();
            return Math.max(0f, DeviceNatives.peakLevel(state.handle));
        } finally {
            state.lock.unlock();
        }
    }

    /** Holding state.lock: extends the library's 32-bit position of mix frames at this rate. */
    private double advancePosition() {
        if (movesSeen != state.moves) {
            // Moved by a reopen: the old stream's count ended there, the new one starts at 0.
            position += mixFramesBetween(lastPosition, state.positionAtMove) * (double) rate
                    / Native.DEVICE_RATE;
            lastPosition = 0;
            movesSeen = state.moves;
        }
        int now = QuillNativeLib.getFramePosition(state.handle);
        position += mixFramesBetween(lastPosition, now) * (double) rate / Native.DEVICE_RATE;
        lastPosition = now;
        return position;
    }

    /** The frames the mixer ran from one reading of its wrapping 32-bit count to a later one. */
    static long mixFramesBetween(int last, int now) {
        return Integer.toUnsignedLong(now - last);
    }

    /**
     * Sets the gain. The change glides over 512 frames of the mix.
     *
     * @param db the gain in dB, from {@link #MIN_GAIN_DB} to {@link #MAX_GAIN_DB}
     * @throws IllegalArgumentException for NaN or a gain outside that range
     * @throws IllegalStateException when the voice is closed
     */
    public void setGain(float db) {
        if (!(db >= MIN_GAIN_DB && db <= MAX_GAIN_DB))
            throw new IllegalArgumentException("gain must be from " + MIN_GAIN_DB + " to "
                    + MAX_GAIN_DB + " dB: " + db);
        state.lock.lock();
        try {
            checkOpen();
            QuillNativeLib.setGain(state.handle, db);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The gain.
     *
     * @return the gain in dB as last set, 0 at first
     * @throws IllegalStateException when the voice is closed
     */
    public float gain() {
        state.lock.lock();
        try {
            checkOpen();
            return QuillNativeLib.getGain(state.handle);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Sets the pan. The change glides over 512 frames of the mix.
     *
     * @param pan from -1 (left only) through 0 (centre) to 1 (right only)
     * @throws IllegalArgumentException for NaN or a pan outside that range
     * @throws IllegalStateException when the voice is closed
     */
    public void setPan(float pan) {
        if (!(pan >= -1f && pan <= 1f))
            throw new IllegalArgumentException("pan must be from -1 to 1: " + pan);
        state.lock.lock();
        try {
            checkOpen();
            QuillNativeLib.setPan(state.handle, pan);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The pan.
     *
     * @return the pan as last set, 0 at first
     * @throws IllegalStateException when the voice is closed
     */
    public float pan() {
        state.lock.lock();
        try {
            checkOpen();
            return QuillNativeLib.getPan(state.handle);
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Changes the voice's rate, at once: the same samples play faster or slower, and higher or
     * lower.
     *
     * @param rate the new rate in Hz, above 0 and at most {@link #MAX_RATE}
     * @throws IllegalArgumentException for a rate outside that range, or above what this
     *     library plays
     * @throws IllegalStateException when the voice is closed
     */
    public void setSampleRate(float rate) {
        checkRate(rate);
        state.lock.lock();
        try {
            checkOpen();
            advancePosition();
            float old = this.rate;
            QuillNativeLib.setSampleRate(state.handle, rate);
            float taken = QuillNativeLib.getSampleRate(state.handle);
            if (taken != rate) {
                QuillNativeLib.setSampleRate(state.handle, old);
                throw new IllegalArgumentException("rate " + rate + " Hz: this library plays"
                        + " output voices at up to " + taken + " Hz");
            }
            this.rate = rate;
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * Writes a whole audio stream to the voice, blocking as {@link #write(short[])} does, and
     * returns once the last sample is queued. A stream of another encoding or sample size is
     * converted through {@link AudioSystem}; 16-bit PCM is read in its own byte order. It ends
     * early, with the frames written so far, when the voice is closed by another thread or the
     * thread is interrupted (its interrupt status stays set). A part of a frame at the stream's
     * end is dropped.
     *
     * @param in the stream, of the voice's rate and channel count; read to its end, not closed
     * @return the number of frames written
     * @throws IOException when reading the stream fails, or the library fails
     * @throws IllegalArgumentException when the stream's rate or channels differ from the
     *     voice's, or its format cannot be converted
     * @throws IllegalStateException when the voice is closed at the call
     */
    public long play(AudioInputStream in) throws IOException {
        AudioFormat format = in.getFormat();
        if (format.getChannels() != channels
                || Math.abs(format.getSampleRate() - rate) > 0.005f)
            throw new IllegalArgumentException("the stream (" + format + ") differs from the"
                    + " voice (" + format() + ")");
        state.lock.lock();
        try {
            checkOpen();
        } finally {
            state.lock.unlock();
        }
        AudioInputStream pcm = pcm16(in);
        boolean bigEndian = pcm.getFormat().isBigEndian();
        int frameBytes = 2 * channels;
        byte[] bytes = new byte[4096 * frameBytes];
        short[] samples = new short[bytes.length / 2];
        int kept = 0;
        long written = 0;
        while (true) {
            int n = pcm.read(bytes, kept, bytes.length - kept);
            if (n < 0)
                break;
            n += kept;
            // Whole frames only; the part of one that a short read leaves waits for the rest.
            int whole = n - n % frameBytes;
            int count = whole / 2;
            for (int i = 0; i < count; ++i) {
                int a = bytes[2 * i] & 0xff, b = bytes[2 * i + 1] & 0xff;
                samples[i] = (short) (bigEndian ? a << 8 | b : b << 8 | a);
            }
            kept = n - whole;
            System.arraycopy(bytes, whole, bytes, 0, kept);
            int took;
            try {
                took = write(samples, 0, count, null);
            } catch (IllegalStateException closed) {
                break;  // closed by another thread since the last write
            }
            written += took;
            if (took < count)
                break;
        }
        return written / channels;
    }

    /** The stream as 16-bit signed PCM of the same rate and channels, converted if need be. */
    private static AudioInputStream pcm16(AudioInputStream in) {
        AudioFormat f = in.getFormat();
        if (AudioFormat.Encoding.PCM_SIGNED.equals(f.getEncoding()) && f.getSampleSizeInBits() == 16
                && f.getFrameSize() == 2 * f.getChannels())
            return in;
        AudioFormat target = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, f.getSampleRate(),
                16, f.getChannels(), 2 * f.getChannels(), f.getSampleRate(), false);
        if (!AudioSystem.isConversionSupported(target, f))
            throw new IllegalArgumentException("no conversion from " + f + " to " + target);
        return AudioSystem.getAudioInputStream(target, in);
    }
}
