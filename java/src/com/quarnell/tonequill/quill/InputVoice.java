package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.io.IOException;
import java.io.InputStream;
import java.time.Duration;
import java.util.Objects;
import java.util.concurrent.locks.ReentrantLock;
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
     * @throws QuillException when the library refuses the read, or with
     *     {@link QuillException#DEVICE_UNAVAILABLE} when the device is lost while the read waits
     *     ({@link Voice#isDeviceLost})
     * @throws NullPointerException when {@code data} is null
     * @throws IllegalStateException when the voice is closed
     * @throws IllegalArgumentException when the array is not a whole number of frames
     */
    public int read(short[] data) throws QuillException {
        Objects.requireNonNull(data, "data");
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
     * @param offset the index of the first sample to fill, a whole number of frames
     * @param count the number of samples to read, a whole number of frames
     * @param timeout the longest time to block, any length (one too long for a long count of
     *     nanoseconds counts as that); null blocks until all are read
     * @return the number of samples read, from 0 to count, a whole number of frames
     * @throws QuillException when the library refuses the read, or with
     *     {@link QuillException#DEVICE_UNAVAILABLE} when the device is lost while the read waits
     *     ({@link Voice#isDeviceLost})
     * @throws NullPointerException when {@code data} is null
     * @throws IllegalStateException when the voice is closed at the call
     * @throws IndexOutOfBoundsException when the range lies outside {@code data}
     * @throws IllegalArgumentException for a negative timeout, or an offset or count that is
     *     not a whole number of frames
     */
    public int read(short[] data, int offset, int count, Duration timeout)
            throws QuillException {
        Objects.requireNonNull(data, "data");
        Objects.checkFromIndexSize(offset, count, data.length);
        checkWholeFrames(offset, count);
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
     * <p>Threads: the stream may be read from several threads. Each read takes its frames as one
     * run, whole, while a read on another thread waits for it to end: readers take turns, in the
     * order they came, by whole reads, and no frame reaches two of them.
     *
     * @param frames the stream's length in frames, or {@link AudioSystem#NOT_SPECIFIED}
     * @return the stream; the voice must be started for it to deliver
     * @throws IllegalArgumentException for a length below 0 other than NOT_SPECIFIED
     */
    public AudioInputStream stream(long frames) {
        if (frames < 0 && frames != AudioSystem.NOT_SPECIFIED)
            throw new IllegalArgumentException("frames must be 0 or more: " + frames);
        return new Recording(new Bytes(), frames);
    }

    /**
     * The stream of {@link #stream}: AudioInputStream keeps its position and a partial frame in
     * fields of its own, so each call that reads holds the byte source's turn lock, as the
     * source itself does.
     */
    private final class Recording extends AudioInputStream {
        private final ReentrantLock turn;

        Recording(Bytes bytes, long frames) {
            super(bytes, format(), frames);
            this.turn = bytes.turn;
        }

        @Override
        public int read() throws IOException {
            turn.lock();
            try {
                return super.read();
            } finally {
                turn.unlock();
            }
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            turn.lock();
            try {
                return super.read(b, off, len);
            } finally {
                turn.unlock();
            }
        }

        @Override
        public long skip(long n) throws IOException {
            turn.lock();
            try {
                return super.skip(n);
            } finally {
                turn.unlock();
            }
        }

        @Override
        public int available() throws IOException {
            turn.lock();
            try {
                return super.available();
            } finally {
                turn.unlock();
            }
        }

        @Override
        public void mark(int limit) {
            turn.lock();
            try {
                super.mark(limit);
            } finally {
                turn.unlock();
            }
        }

        @Override
        public void reset() throws IOException {
            turn.lock();
            try {
                super.reset();
            } finally {
                turn.unlock();
            }
        }
    }

    /**
     * The voice's samples as little-endian bytes, read in whole frames; what of a frame a caller
     * asking for less than a frame leaves is kept for the next read.
     */
    private final class Bytes extends InputStream {
        /** Held for each whole read; fair, so that readers take turns. */
        final ReentrantLock turn = new ReentrantLock(true);
        private final short[] samples = new short[4096];
        private final byte[] rest = new byte[2 * channels];
        private int restFrom;
        private int restTo;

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
            turn.lock();
            try {
                return readWhole(b, off, len);
            } finally {
                turn.unlock();
            }
        }

        /** Holding turn: a read of whole frames, after what the last left of one. */
        private int readWhole(byte[] b, int off, int len) throws IOException {
            int n = 0;
            while (restFrom < restTo && n < len)
                b[off + n++] = rest[restFrom++];
            if (n > 0)
                return n;
            int frames = Math.min(samples.length / channels, Math.max(1, len / rest.length));
            int got;
            try {
                got = InputVoice.this.read(samples, 0, frames * channels, null);
            } catch (IllegalStateException closed) {
                got = 0;
            }
            restFrom = restTo = 0;
            for (int i = 0; i < 2 * got; ++i) {
                byte x = (byte) (i % 2 == 0 ? samples[i / 2] : samples[i / 2] >> 8);
                if (n < len)
                    b[off + n++] = x;
                else
                    rest[restTo++] = x;
            }
            return n == 0 ? -1 : n;
        }
    }
}
