package com.quarnell.tonequill.demo;

import com.quarnell.tonequill.natdev.QuillNativeLib;

/**
 * One voice of the demo piece: an output stream of its own rate and channel count that plays a
 * held note (a few harmonics, soft attack and release), with gain and pan moved while it plays.
 * The main thread alone feeds and steers it.
 */
final class Voice {
    /** How the voice's gain (dB) and pan move over the piece; t runs from 0 to 1. */
    interface Motion {
        float gainDb(double t);

        float pan(double t);
    }

    private static final double[] HARMONICS = {1.0, 0.2, 0.08};
    private static final double ATTACK_SECONDS = 0.03;
    private static final double RELEASE_SECONDS = 0.08;

    final String name;
    final float rate;
    final int channels;
    final double hz;
    final Motion motion;
    private final double level;   // peak of the generated samples, as a fraction of full scale
    private final long totalFrames;
    private final long onsetFrame;  // silent before it
    private long framesWritten;
    private int handle;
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

    /** Creates and opens the stream, sets its first gain and pan; 0 or the library's code. */
    int open(int device) {
        if (QuillNativeLib.isOutputSupported(device, rate, channels, 16) != 1)
            return -9995;  // SampleFormatNotSupported
        handle = QuillNativeLib.createOutputStream(device, rate, channels, 16);
        if (handle == 0)
            return -9993;  // InsufficientMemory
        steer(0.0);
        return QuillNativeLib.open(handle);
    }

    int handle() {
        return handle;
    }

    long framesWritten() {
        return framesWritten;
    }

    boolean finished() {
        return framesWritten >= totalFrames;
    }

    /** Sets the gain and pan for the point t (0 to 1) of the piece; the mixer glides to them. */
    void steer(double t) {
        QuillNativeLib.setGain(handle, motion.gainDb(t));
        QuillNativeLib.setPan(handle, motion.pan(t));
    }

    /** Writes as many of the voice's next samples as the stream takes now; 0 or a negative code. */
    int feed() {
        long frames = Math.min(QuillNativeLib.availableSamples(handle) / channels, totalFrames - framesWritten);
        if (frames <= 0)
            return 0;
        int samples = (int) frames * channels;
        if (chunk.length < samples)
            chunk = new short[samples];
        for (int i = 0; i < frames; ++i) {
            short s = sampleAt(framesWritten + i);
            for (int c = 0; c < channels; ++c)
                chunk[i * channels + c] = s;
        }
        int taken = QuillNativeLib.write(handle, chunk, 0, samples);
        if (taken < 0)
            return taken;
        framesWritten += taken / channels;
        return 0;
    }

    /** The sample of frame n: the note with its harmonics under a soft attack and release. */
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
        double envelope = Math.min(1.0, Math.min(sinceOnset / ATTACK_SECONDS, left / RELEASE_SECONDS));
        return (short) Math.round(32767 * level * envelope * v / norm);
    }
}
