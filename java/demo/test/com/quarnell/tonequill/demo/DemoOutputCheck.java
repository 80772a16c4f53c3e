package com.quarnell.tonequill.demo;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import javax.imageio.ImageIO;

/**
 * Checks what a demo run left behind, read back from the files alone: the WAV header and the
 * recording's length, the chord's four notes in the recording and in tune, the fades at the
 * start and the stop, the pad's pan sweep and the bell's entry, the picture, and the summary. Prints every failed check; exit status 1 if any.
 *
 * <pre>DemoOutputCheck DIR SECONDS SUMMARY_FILE</pre>
 */
public final class DemoOutputCheck {
    /** The chord in equal temperament (A4 = 440 Hz): F3, C4, A4 and C5. */
    private static final double BASS = 440 * Math.pow(2, -16 / 12.0), PAD = 440 * Math.pow(2, -9 / 12.0),
                                LEAD = 440, BELL = 440 * Math.pow(2, 3 / 12.0);

    private final List<String> failures = new ArrayList<>();

    private void check(boolean ok, String what) {
        System.out.println((ok ? "ok    " : "FAIL  ") + what);
        if (!ok)
            failures.add(what);
    }

    public static void main(String[] args) throws IOException {
        DemoOutputCheck c = new DemoOutputCheck();
        c.run(Paths.get(args[0]), Double.parseDouble(args[1]), Paths.get(args[2]));
        System.out.println(c.failures.isEmpty() ? "demo: all checks passed" : "demo: " + c.failures.size() + " checks failed");
        System.exit(c.failures.isEmpty() ? 0 : 1);
    }

    private void run(Path dir, double seconds, Path summaryFile) throws IOException {
        Path wav = dir.resolve("recording.wav"), png = dir.resolve("recording.png");
        check(Files.isRegularFile(wav), "recording.wav exists");
        check(Files.isRegularFile(png), "recording.png exists");
        if (!failures.isEmpty())
            return;
        Recording r = readWav(Files.readAllBytes(wav));
        if (r == null)
            return;
        double length = r.frames() / (double) r.rate;
        check(length >= seconds && length <= seconds + 1.5,
              String.format("recording lasts %.2f s for a %.1f s piece", length, seconds));
        checkSound(r, seconds);
        checkPicture(ImageIO.read(png.toFile()));

        String summary = Files.readString(summaryFile);
        for (String text : new String[] {"8000 Hz", "22050 Hz", "44100 Hz", "48000 Hz", "Recorded",
                                         "peak level", "dominant frequencies", "recording.wav", "recording.png"})
            check(summary.contains(text), "summary mentions \"" + text + "\"");
        check(summary.contains("Recorded " + r.frames() + " frames"), "summary gives the frames recorded");
    }

    private record Recording(int channels, int rate, short[] samples) {
        int frames() {
            return samples.length / channels;
        }
    }

    /** Parses a canonical PCM WAV file, checking every header field. */
    private Recording readWav(byte[] file) {
        check(file.length >= 44, "WAV has a 44-byte header");
        if (file.length < 44)
            return null;
        ByteBuffer b = ByteBuffer.wrap(file).order(ByteOrder.LITTLE_ENDIAN);
        String riff = new String(file, 0, 4, StandardCharsets.US_ASCII);
        String wave = new String(file, 8, 8, StandardCharsets.US_ASCII);
        String data = new String(file, 36, 4, StandardCharsets.US_ASCII);
        int channels = b.getShort(22), rate = b.getInt(24), bits = b.getShort(34);
        check(riff.equals("RIFF") && b.getInt(4) == file.length - 8, "RIFF chunk covers the file");
        check(wave.equals("WAVEfmt ") && b.getInt(16) == 16 && b.getShort(20) == 1, "WAVE with a PCM fmt chunk");
        check(channels == 1 || channels == 2, "1 or 2 channels: " + channels);
        check(rate == 44100, "recorded at 44100 Hz: " + rate);
        check(bits == 16, "16 bits per sample: " + bits);
        check(b.getInt(28) == rate * channels * 2 && b.getShort(32) == channels * 2, "byte rate and block size");
        check(data.equals("data") && b.getInt(40) == file.length - 44, "data chunk holds the rest of the file");
        if (!failures.isEmpty())
            return null;
        short[] samples = new short[(file.length - 44) / 2];
        b.position(44);
        b.asShortBuffer().get(samples);
        return new Recording(channels, rate, samples);
    }

    /** Power at hz in channel ch (or the channels' mean for -1) over [from, to) seconds, in dB. */
    private static double db(Recording r, int ch, double hz, double from, double to) {
        int a = (int) (from * r.rate), n = Math.min((int) (to * r.rate), r.frames()) - a;
        double re = 0, im = 0, w = 2 * Math.PI * hz / r.rate;
        for (int i = 0; i < n; ++i) {
            int frame = a + i;
            double x = 0;
            if (ch >= 0)
                x = r.samples[frame * r.channels + ch];
            else
                for (int c = 0; c < r.channels; ++c)
                    x += r.samples[frame * r.channels + c] / (double) r.channels;
            double hann = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n);
            re += x * hann * Math.cos(w * i);
            im -= x * hann * Math.sin(w * i);
        }
        return 10 * Math.log10((re * re + im * im) / ((double) n * n) + 1e-12);
    }

    private void checkSound(Recording r, double seconds) {
        // While all four play: each note well above the spectrum beside it.
        double from = 0.7 * seconds, to = 0.95 * seconds;
        String[] names = {"bass", "pad", "lead", "bell"};
        double[] notes = {BASS, PAD, LEAD, BELL};
        for (int k = 0; k < notes.length; ++k) {
            double tone = db(r, -1, notes[k], from, to);
            double beside = Math.max(db(r, -1, notes[k] * 0.94, from, to), db(r, -1, notes[k] * 1.06, from, to));
            check(tone - beside >= 25, String.format("%s at %.2f Hz stands %.0f dB above its neighbourhood",
                                                    names[k], notes[k], tone - beside));
        }
        // In tune: each note's peak, found between the bins, within 2 cents of equal temperament.
        for (int k = 0; k < notes.length; ++k) {
            double found = peakHz(r, notes[k], 0.45 * seconds, 0.95 * seconds);
            double cents = 1200 * Math.log(found / notes[k]) / Math.log(2);
            check(Math.abs(cents) <= 2, String.format("%s sounds at %.2f Hz, %+.1f cents from %.2f Hz",
                                                      names[k], found, cents, notes[k]));
        }
        checkFades(r);
        // The bell is silent before 40 % of the piece; its second harmonic is no other voice's.
        double early = db(r, -1, 2 * BELL, 0.1 * seconds, 0.35 * seconds);
        double late = db(r, -1, 2 * BELL, 0.7 * seconds, 0.95 * seconds);
        check(late - early >= 20, String.format("the bell enters: its 2nd harmonic rises %.0f dB", late - early));
        if (r.channels == 2) {
            // The pad's pan sweeps from hard left (-1) to hard right (+1).
            double leftEarly = db(r, 0, PAD, 0.05 * seconds, 0.25 * seconds);
            double rightEarly = db(r, 1, PAD, 0.05 * seconds, 0.25 * seconds);
            double leftLate = db(r, 0, PAD, 0.75 * seconds, 0.95 * seconds);
            double rightLate = db(r, 1, PAD, 0.75 * seconds, 0.95 * seconds);
            check(leftEarly - rightEarly >= 6 && rightLate - leftLate >= 6,
                  String.format("the pad pans left to right: left %.0f dB louder early, right %.0f dB louder late",
                                leftEarly - rightEarly, rightLate - leftLate));
        }
    }

    /** The frequency within 1 % of hz where the power of the channels' mean peaks. */
    private static double peakHz(Recording r, double hz, double from, double to) {
        double lo = hz * 0.99, hi = hz * 1.01;
        final double g = (Math.sqrt(5) - 1) / 2;
        while (hi - lo > 1e-3) {
            double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
            if (db(r, -1, a, from, to) < db(r, -1, b, from, to))
                lo = a;
            else
                hi = b;
        }
        return (lo + hi) / 2;
    }

    /**
     * The piece fades in and out instead of starting and stopping with a click: the level of the
     * recording rises from 10 % to 90 % of what it reaches over at least 50 ms at the start, and
     * falls over at least 90 ms at the end (a step, or the old 30 and 80 ms linear ramps, take
     * one window or about 25 and 65 ms). Levels are 20 ms RMS windows, 5 ms apart, which the
     * loopback's occasional out-of-place period barely moves.
     */
    private void checkFades(Recording r) {
        int window = r.rate / 50, hop = r.rate / 200;
        int count = (r.frames() - window) / hop;
        double[] rms = new double[count];
        for (int w = 0; w < count; ++w) {
            double sum = 0;
            for (int i = 0; i < window; ++i)
                for (int c = 0; c < r.channels; ++c) {
                    double x = r.samples[(w * hop + i) * r.channels + c];
                    sum += x * x;
                }
            rms[w] = Math.sqrt(sum / window / r.channels);
        }
        double top = 0;
        for (double v : rms)
            top = Math.max(top, v);
        int first = 0, last = count - 1;
        while (first < count && rms[first] < top * 0.02)
            ++first;
        while (last > 0 && rms[last] < top * 0.02)
            --last;
        if (first >= last) {
            check(false, "the recording holds the piece");
            return;
        }
        int steady = 300 / 5;  // windows: 300 ms after the start and before the end
        double startLevel = median(rms, first + steady, first + 2 * steady);
        double endLevel = median(rms, last - 2 * steady, last - steady);
        double rise = (crossing(rms, first, 0.9 * startLevel, 1) - crossing(rms, first, 0.1 * startLevel, 1)) * 5e-3;
        double fall = (crossing(rms, last, 0.1 * endLevel, -1) - crossing(rms, last, 0.9 * endLevel, -1)) * 5e-3;
        check(rise >= 0.05, String.format("the piece fades in: 10 %% to 90 %% in %.0f ms", rise * 1e3));
        check(fall >= 0.09, String.format("the piece fades out: 90 %% to 10 %% in %.0f ms", fall * 1e3));
    }

    /** The first window from `from` on, going in `direction`, whose level reaches `level`. */
    private static int crossing(double[] rms, int from, double level, int direction) {
        int w = from;
        while (w >= 0 && w < rms.length && rms[w] < level)
            w += direction;
        return w;
    }

    private static double median(double[] v, int from, int to) {
        double[] part = java.util.Arrays.copyOfRange(v, Math.max(0, from), Math.min(v.length, to));
        java.util.Arrays.sort(part);
        return part.length == 0 ? 0 : part[part.length / 2];
    }

    private void checkPicture(BufferedImage image) {
        check(image != null, "recording.png is a PNG image");
        if (image == null)
            return;
        check(image.getWidth() == 1280 && image.getHeight() == 820,
              "picture is 1280 x 820: " + image.getWidth() + " x " + image.getHeight());
        Set<Integer> colours = new HashSet<>();
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4)
                colours.add(image.getRGB(x, y));
        check(colours.size() > 200, "picture has content: " + colours.size() + " colours");
    }
}
