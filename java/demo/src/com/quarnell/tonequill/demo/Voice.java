package com.quarnell.tonequill.demo;

import com.quarnell.tonequill.quill.OutputVoice;
import com.quarnell.tonequill.quill.QuillDevice;
import com.quarnell.tonequill.quill.QuillException;
import java.time.Duration;

/**
 * One voice of the demo piece: an output voice of its own rate and channel count that plays a
 * held note (a few harmonics, faded in and out), with gain and pan moved while it plays. The
 * main thread alone feeds and steers it.
 */
final class Voice {
    /** How the voice's gain (dB) and pan move over the piece; t runs from 0 to 1. */
    interface Motion {
        float gainDb(double t);

        float pan(double t);
    }

    private static final double[] HARMONICS = {1.0, 0.2, 0.08};
    // Raised-cosine fades this long keep every start and stop free of clicks: no step and no
    // corner in the envelope, so nothing spreads across the spectrum.
    static final double ATTACK_SECONDS = 0.15;
    static final double RELEASE_SECONDS = 0.25;

    final String name;
    final float rate;
    final int channels;
    final double hz;
    final Motion motion;
    private final double level;   // peak of the generated samples, as a fraction of full scale
    private final long totalFrames;
    private final long onsetFrame;  // silent before it
    private long framesWritten;
    private OutputVoice out;
    private short[] chunk = new short[0];

    Voice(String name, float rate, int channels, double hz, double level, double seconds,
          double onsetSeconds, Motion motion) {
        this.name = name;
        this.rate = rate;
        this.channels = channels;
        this.hz = hz;
        this.level = level;
        this.motion = motion;
        this.totalFrames = Math.round(seconds * rate);
        this.onsetFrame = Math.round(onsetSeconds * rate);
    }

    /** Opens the voice on the device and sets its first gain and pan. */
    void open(QuillDevice device) throws QuillException {
        out = device.openOutput(rate, channels);
        steer(0.0);
    }

    OutputVoice output() {
        return out;
    }

    long framesWritten() {
        return framesWritten;
    }

    boolean finished() {
        return framesWritten >= totalFrames;
    }

    /** Sets the gain and pan for the point t (0 to 1) of the piece; the mixer glides to them. */
    void steer(double t) {
        out.setGain(motion.gainDb(t));
        out.setPan(motion.pan(t));
    }

    /** Writes as many of the voice's next samples as its FIFO has room for, without waiting. */
    void feed() throws QuillException {
        long frames = Math.min(out.bufferFrames() - out.queuedFrames(), totalFrames - framesWritten);
        if (frames <= 0)
            return;
        int samples = (int) frames * channels;
        if (chunk.length < samples)
            chunk = new short[samples];
        for (int i = 0; i < frames; ++i) {
            short s = sampleAt(framesWritten + i);
            for (int c = 0; c < channels; ++c)
                chunk[i * channels + c] = s;
        }
        framesWritten += out.write(chunk, 0, samples, Duration.ZERO) / channels;
    }

    /** The sample of frame n: the note with its harmonics under the fades. */
    private short sampleAt(long n) {
        if (n < onsetFrame)
            return 0;
        double t = n / (double) rate, sinceOnset = (n - onsetFrame) / (double) rate;
        double v = 0, norm = 0;
        for (int k = 0; k < HARMONICS.length; ++k) {
            v += HARMONICS[k] * Math.sin(2 * Math.PI * hz * (k + 1) * t);
            norm += HARMONICS[k];
        }
        double left = (totalFrames - n) / (double) rate;
        double envelope = fade(sinceOnset / ATTACK_SECONDS) * fade(left / RELEASE_SECONDS);
        return (short) Math.round(32767 * level * envelope * v / norm);
    }

    /** 0 at x = 0 rising to 1 at x = 1 along half a cosine, flat with no corner at either end. */
    private static double fade(double x) {
        return x >= 1 ? 1 : x <= 0 ? 0 : 0.5 - 0.5 * Math.cos(Math.PI * x);
    }
}
