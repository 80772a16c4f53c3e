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
 * recording's length, the chord's four notes in the recording, the pad's pan sweep and the
 * bell's entry, the picture, and the summary. Prints every failed check; exit status 1 if any.
 *
 * <pre>DemoOutputCheck DIR SECONDS SUMMARY_FILE</pre>
 */
public final class DemoOutputCheck {
    private static final double BLOCK_HZ = 44100.0 / 512;
    private static final double BASS = 2 * BLOCK_HZ, PAD = 3 * BLOCK_HZ, LEAD = 5 * BLOCK_HZ, BELL = 6 * BLOCK_HZ;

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
