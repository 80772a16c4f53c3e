package com.quarnell.tonequill.demo;

import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;

/** What the demo measures in a recording: peak level, spectrum, dominant tones, spectrogram. */
final class Analysis {
    private Analysis() {}

    /** A spectral peak: its frequency (interpolated between bins) and level in dB. */
    record Peak(double hz, double db) {}

    /** The largest absolute sample value as a fraction of full scale. */
    static double peakLevel(short[] samples) {
        int peak = 0;
        for (short s : samples)
            peak = Math.max(peak, Math.abs(s));
        return peak / 32768.0;
    }

    /** The mean of the channels of interleaved samples, scaled to -1 ... 1. */
    static double[] mono(short[] samples, int channels) {
        double[] x = new double[samples.length / channels];
        for (int i = 0; i < x.length; ++i) {
            double sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += samples[i * channels + c];
            x[i] = sum / channels / 32768.0;
        }
        return x;
    }

    /** One channel of interleaved samples, scaled to -1 ... 1. */
    static double[] channel(short[] samples, int channels, int which) {
        double[] x = new double[samples.length / channels];
        for (int i = 0; i < x.length; ++i)
            x[i] = samples[i * channels + which] / 32768.0;
        return x;
    }

    static double[] hann(int n) {
        double[] w = new double[n];
        for (int i = 0; i < n; ++i)
            w[i] = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n);
        return w;
    }

    /** In-place radix-2 FFT of (re, im); n must be a power of two. */
    static void fft(double[] re, double[] im) {
        int n = re.length;
        for (int i = 1, j = 0; i < n; ++i) {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j) {
                double t = re[i]; re[i] = re[j]; re[j] = t;
                t = im[i]; im[i] = im[j]; im[j] = t;
            }
        }
        for (int len = 2; len <= n; len <<= 1) {
            double angle = -2 * Math.PI / len;
            double wr = Math.cos(angle), wi = Math.sin(angle);
            for (int i = 0; i < n; i += len) {
                double cr = 1, ci = 0;
                for (int k = 0; k < len / 2; ++k) {
                    int a = i + k, b = i + k + len / 2;
                    double br = re[b] * cr - im[b] * ci, bi = re[b] * ci + im[b] * cr;
                    re[b] = re[a] - br; im[b] = im[a] - bi;
                    re[a] += br; im[a] += bi;
                    double nr = cr * wr - ci * wi;
                    ci = cr * wi + ci * wr;
                    cr = nr;
                }
            }
        }
    }

    /** Power spectrum (n / 2 + 1 bins) of x[from, from + n) under the window w. */
    static double[] power(double[] x, int from, double[] w) {
        int n = w.length;
        double[] re = new double[n], im = new double[n];
        for (int i = 0; i < n; ++i)
            re[i] = from + i < x.length ? x[from + i] * w[i] : 0.0;
        fft(re, im);
        double[] p = new double[n / 2 + 1];
        for (int k = 0; k < p.length; ++k)
            p[k] = re[k] * re[k] + im[k] * im[k];
        return p;
    }

    /** Welch's average of Hann-windowed power spectra of size n, half overlapping. */
    static double[] averageSpectrum(double[] x, int n) {
        double[] w = hann(n);
        double[] sum = new double[n / 2 + 1];
        int frames = 0;
        for (int from = 0; from + n <= x.length || frames == 0; from += n / 2) {
            double[] p = power(x, from, w);
            for (int k = 0; k < sum.length; ++k)
                sum[k] += p[k];
            ++frames;
            if (from + n >= x.length)
                break;
        }
        for (int k = 0; k < sum.length; ++k)
            sum[k] /= frames;
        return sum;
    }

    /**
     * The strongest local maxima of a power spectrum between low and high Hz, at most `count`,
     * no weaker than `rangeDb` below the strongest, sorted by frequency. Levels are in dB
     * relative to the strongest peak.
     */
    static List<Peak> dominantTones(double[] spectrum, double rate, double low, double high,
                                    int count, double rangeDb) {
        int n = (spectrum.length - 1) * 2;
        double binHz = rate / n;
        List<Peak> peaks = new ArrayList<>();
        final int reach = 3;  // a peak beats its neighbours this many bins either side
        for (int k = Math.max(reach, (int) (low / binHz)); k < Math.min(spectrum.length - reach, high / binHz); ++k) {
            boolean top = spectrum[k] > 0;
            for (int d = 1; d <= reach && top; ++d)
                top = spectrum[k] >= spectrum[k - d] && spectrum[k] > spectrum[k + d];
            if (!top)
                continue;
            // Parabola through the log powers of the three bins around the top.
            double a = Math.log(spectrum[k - 1] + 1e-30), b = Math.log(spectrum[k] + 1e-30),
                   c = Math.log(spectrum[k + 1] + 1e-30);
            double shift = 0.5 * (a - c) / (a - 2 * b + c);
            double top3 = b - 0.25 * (a - c) * shift;
            peaks.add(new Peak((k + shift) * binHz, 10 * top3 / Math.log(10)));
        }
        if (peaks.isEmpty())
            return peaks;
        peaks.sort(Comparator.comparingDouble(Peak::db).reversed());
        double strongest = peaks.get(0).db();
        List<Peak> kept = new ArrayList<>();
        for (Peak p : peaks)
            if (kept.size() < count && p.db() >= strongest - rangeDb)
                kept.add(new Peak(p.hz(), p.db() - strongest));
        kept.sort(Comparator.comparingDouble(Peak::hz));
        return kept;
    }

    /**
     * The frequency within a bin of hz where the average power of Hann-windowed segments of size
     * n, half overlapping, is greatest: the tone's own frequency, between the bins of the FFT,
     * found by a golden-section search of the windowed transform itself.
     */
    static double refine(double[] x, double rate, int n, double hz) {
        double[] w = hann(n);
        double binHz = rate / n;
        double lo = hz - binHz, hi = hz + binHz;
        final double g = (Math.sqrt(5) - 1) / 2;
        double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        double pa = powerAt(x, w, a / rate), pb = powerAt(x, w, b / rate);
        while (hi - lo > 1e-4) {
            if (pa < pb) {
                lo = a; a = b; pa = pb;
                b = lo + g * (hi - lo);
                pb = powerAt(x, w, b / rate);
            } else {
                hi = b; b = a; pb = pa;
                a = hi - g * (hi - lo);
                pa = powerAt(x, w, a / rate);
            }
        }
        return (lo + hi) / 2;
    }

    /** The summed power at `cycles` per sample of the windowed, half-overlapping segments. */
    private static double powerAt(double[] x, double[] w, double cycles) {
        int n = w.length;
        double stepRe = Math.cos(2 * Math.PI * cycles), stepIm = -Math.sin(2 * Math.PI * cycles);
        double sum = 0;
        for (int from = 0; from + n <= x.length; from += n / 2) {
            double re = 0, im = 0, pr = 1, pi = 0;
            for (int i = 0; i < n; ++i) {
                double v = x[from + i] * w[i];
                re += v * pr;
                im += v * pi;
                double t = pr * stepRe - pi * stepIm;
                pi = pr * stepIm + pi * stepRe;
                pr = t;
            }
            sum += re * re + im * im;
        }
        return sum;
    }

    /** Short-time power spectra in dB: [frame][bin], frames `hop` samples apart. */
    static double[][] spectrogram(double[] x, int n, int hop) {
        double[] w = hann(n);
        int frames = Math.max(1, (x.length - n) / hop + 1);
        double[][] db = new double[frames][];
        for (int f = 0; f < frames; ++f) {
            double[] p = power(x, f * hop, w);
            for (int k = 0; k < p.length; ++k)
                p[k] = 10 * Math.log10(p[k] + 1e-20);
            db[f] = p;
        }
        return db;
    }

    private static final String[] NOTE_NAMES =
        {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

    /** The nearest equal-tempered note (A4 = 440 Hz) and how far off it is, e.g. "G4 +3 cents". */
    static String noteName(double hz) {
        double semitones = 12 * Math.log(hz / 440.0) / Math.log(2) + 57;  // from C0
        long nearest = Math.round(semitones);
        long cents = Math.round(100 * (semitones - nearest));
        String name = NOTE_NAMES[(int) Math.floorMod(nearest, 12L)] + Math.floorDiv(nearest, 12L);
        return cents == 0 ? name : String.format("%s %+d cents", name, cents);
    }
}
