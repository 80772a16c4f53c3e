package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.io.IOException;
import java.io.InputStream;
import java.time.Duration;
import java.util.Objects;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * A voice that records from the default input device at its own rate: the audio thread puts
 * what it captures into the voice's FIFO, and reads take it out. What the FIFO has no room for
 * is lost, so a reader keeps up.
 *
 * <p>Reads block while the FIFO is empty, parking the thread for about as long as the device
 * takes to capture what is missing. {@link #stream} turns the voice into an
 * {@link AudioInputStream}, so that a recording becomes a WAV file with
 * {@link AudioSystem#write(AudioInputStream, javax.sound.sampled.AudioFileFormat.Type,
 * java.io.File)}.
 *
 * <p>Threads: as for every {@link Voice}.
 */
public final class InputVoice extends Voice {
    private long samplesRead;

    InputVoice(QuillDevice device, Native.StreamState state, float rate, int channels) {
        super(device, state, rate, channels);
    }

    /**
     * Fills all of {@code data}, blocking until it is full. See
     * {@link #read(short[], int, int, Duration)}.
     *
     * @param data receives the samples
     * @return the number of samples read: all of them, unless the voice was closed or the
     *     thread interrupted meanwhile
     * @throws QuillException when the library refuses the read
     * @throws IllegalStateException when the voice is closed
     */
    public int read(short[] data) throws QuillException {
        return read(data, 0, data.length, null);
    }

    /**
     * Reads {@code count} samples into {@code data[offset]} on, blocking while the FIFO is empty
     * until all are read or the timeout passes.
     *
     * <p>A blocked read parks its thread. It returns early, with the number read so far, when
     * the timeout passes, when the voice is closed by another thread, or when the thread is
     * interrupted (its interrupt status stays set). A stopped voice records nothing, so a read
     * on it waits for the whole timeout once the FIFO is empty.
     *
     * @param data receives the samples
     * @param offset the index of the first sample to fill
     * @param count the number of samples to read
     * @param timeout the longest time to block; null blocks until all are read
     * @return the number of samples read, from 0 to count
     * @throws QuillException when the library refuses the read
     * @throws IllegalStateException when the voice is closed at the call
     * @throws IndexOutOfBoundsException when the range lies outside {@code data}
     * @throws IllegalArgumentException for a negative timeout
     */
    public int read(short[] data, int offset, int count, Duration timeout)
            throws QuillException {
        Objects.checkFromIndexSize(offset, count, data.length);
        return transfer("read", count, timeout, (done, left) -> {
            int got = QuillNativeLib.read(state.handle, data, offset + done, left);
            if (got > 0)
                samplesRead += got;
            // Nothing there: park for about the time it takes to capture what is missing.
            return new Step(got, got > 0 ? 0 : (double) left / channels);
        });
    }

    /**
     * The frames read so far.
     *
     * @return the number of whole frames that reads have delivered
     */
    public long framesRead() {
        state.lock.lock();
        try {
            return samplesRead / channels;
        } finally {
            state.lock.unlock();
        }
    }

    /**
     * The voice as an audio stream of {@link #format()}: reading it reads the voice, blocking
     * until the samples are recorded. It ends after {@code frames} frames, or, without a
     * length, once the voice is closed. Closing the stream leaves the voice open.
     *
     * @param frames the stream's length in frames, or {@link AudioSystem#NOT_SPECIFIED}
     * @return the stream; the voice must be started for it to deliver
     * @throws IllegalArgumentException for a length below 0 other than NOT_SPECIFIED
     */
    public AudioInputStream stream(long frames) {
        if (frames < 0 && frames != AudioSystem.NOT_SPECIFIED)
            throw new IllegalArgumentException("frames must be 0 or more: " + frames);
        return new AudioInputStream(new Bytes(), format(), frames);
    }

    /** The voice's samples as little-endian bytes. */
    private final class Bytes extends InputStream {
        private final short[] samples = new short[4096];
        private int pending = -1;

        @Override
        public int read() throws IOException {
            byte[] one = new byte[1];
            return read(one, 0, 1) < 0 ? -1 : one[0] & 0xff;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            Objects.checkFromIndexSize(off, len, b.length);
            if (len == 0)
                return 0;
            int n = 0;
            if (pending >= 0) {
                b[off + n++] = (byte) pending;
                pending = -1;
            }
            if (n == len)
                return n;
            int want = Math.min(samples.length, (len - n + 1) / 2);
            int got;
            try {
                got = InputVoice.this.read(samples, 0, want, null);
            } catch (IllegalStateException closed) {
                got = 0;
            }
            for (int i = 0; i < got; ++i) {
                short s = samples[i];
                b[off + n++] = (byte) s;
                if (n < len)
                    b[off + n++] = (byte) (s >> 8);
                else
                    pending = (s >> 8) & 0xff;
            }
            return n == 0 ? -1 : n;
        }
    }
}
