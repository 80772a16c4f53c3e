package com.quarnell.tonequill.quill;

import java.util.Arrays;

/** Tones to play and the measures of what comes back. */
public final class Signals {
    /**
     * The mixer's full-scale factor, as OutputVoice documents it: a centred 16-bit sample of
     * value v at 0 dB plays at v * 0.55, which the loopback tests measure.
     */
    static final double MIX_SCALE = OutputVoice.FULL_SCALE_LEVEL;

    private Signals() {}

    /** A sine of `hz` at `rate`, `frames` long, the same on every channel. */
    static short[] tone(double hz, float rate, int channels, int frames, int level) {
        short[] s = new short[frames * channels];
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                s[i * channels + c] = (short) Math.round(level * Math.sin(2 * Math.PI * hz * i / rate));
        return s;
    }

    /** One channel of interleaved samples, as doubles. */
    public static double[] channel(short[] samples, int channels, int which) {
        double[] x = new double[samples.length / channels];
        for (int i = 0; i < x.length; ++i)
            x[i] = samples[i * channels + which];
        return x;
    }

    /**
     * Least-squares fit of amplitude * sin(w i + phase) + c to x[from, from + n), w = 2 pi hz /
     * rate: {amplitude, phase in radians}. Shared with the binding class's recording tests.
     */
    public static double[] fitTone(double[] x, int from, int n, double hz, double rate) {
        double w = 2 * Math.PI * hz / rate;
        double[][] m = new double[3][4];
        for (int i = 0; i < n; ++i) {
            double[] b = {Math.sin(w * i), Math.cos(w * i), 1.0};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    m[r][c] += b[r] * b[c];
                m[r][3] += b[r] * x[from + i];
            }
        }
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < 3; ++r)
                if (r != p) {
                    double f = m[r][p] / m[p][p];
                    for (int c = p; c < 4; ++c)
                        m[r][c] -= f * m[p][c];
                }
        double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1];
        return new double[] {Math.hypot(a, b), Math.atan2(b, a)};
    }

    /** Least-squares amplitude of a tone at hz (with a constant) in x[from, from + n). */
    static double toneAmplitude(double[] x, int from, int n, double hz, double rate) {
        return fitTone(x, from, n, hz, rate)[0];
    }

    /**
     * The frequency in x[from, from + n) from its rising zero crossings, interpolated. Shared with
     * the binding class's recording tests.
     */
    public static double crossingFrequency(double[] x, int from, int n, double rate) {
        double first = -1, last = -1;
        int crossings = 0;
        for (int i = from + 1; i < from + n; ++i)
            if (x[i - 1] < 0 && x[i] >= 0) {
                double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
                if (crossings++ == 0)
                    first = t;
                else
                    last = t;
            }
        return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
    }

    static double median(double[] v) {
        double[] sorted = v.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    /** Medians of frequency and level over 4 ms windows, which keep the loopback's joins out. */
    static double[] measure(double[] x, double hz, double rate) {
        int window = (int) (rate * 0.004);
        int windows = x.length / window;
        double[] levels = new double[windows], frequencies = new double[windows];
        for (int w = 0; w < windows; ++w) {
            levels[w] = toneAmplitude(x, w * window, window, hz, rate);
            frequencies[w] = crossingFrequency(x, w * window, window, rate);
        }
        return new double[] {median(frequencies), median(levels)};
    }
}
