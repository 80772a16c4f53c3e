package com.quarnell.tonequill.demo;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * Draws a recording as a PNG: the waveform of each channel above a spectrogram on a logarithmic
 * frequency axis, with the dominant tones marked. Needs no display (java.awt.headless).
 */
final class Picture {
    static final int WIDTH = 1280;
    static final int HEIGHT = 820;

    private static final Color BACKGROUND = new Color(0x12, 0x14, 0x1c);
    private static final Color PANEL = new Color(0x1b, 0x1e, 0x29);
    private static final Color GRID = new Color(0x33, 0x37, 0x46);
    private static final Color TEXT = new Color(0xe4, 0xe6, 0xee);
    private static final Color DIM = new Color(0x9a, 0x9f, 0xb2);
    private static final Color[] CHANNEL_COLOURS = {new Color(0x4f, 0xc3, 0xf7), new Color(0xff, 0x8a, 0x65)};
    private static final double LOW_HZ = 60, HIGH_HZ = 3000;
    private static final double DB_RANGE = 70;

    private static final int LEFT = 80, RIGHT = WIDTH - 150;
    private static final int WAVE_TOP = 92, WAVE_BOTTOM = 312;
    private static final int GRAM_TOP = 350, GRAM_BOTTOM = HEIGHT - 60;

    private Picture() {}

    static void write(Path path, String title, String subtitle, short[] samples, int channels,
                      int rate, List<Analysis.Peak> tones) throws IOException {
        BufferedImage image = new BufferedImage(WIDTH, HEIGHT, BufferedImage.TYPE_INT_RGB);
        Graphics2D g = image.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setColor(BACKGROUND);
        g.fillRect(0, 0, WIDTH, HEIGHT);

        g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 20));
        g.setColor(TEXT);
        g.drawString(title, LEFT, 34);
        label(g, subtitle, LEFT, 58, DIM, 14);

        double seconds = samples.length / (double) channels / rate;
        drawWaveforms(g, samples, channels, seconds);
        drawSpectrogram(g, Analysis.mono(samples, channels), rate, tones);
        drawTimeAxis(g, seconds);
        g.dispose();
        ImageIO.write(image, "png", path.toFile());
    }

    private static void label(Graphics2D g, String text, int x, int y, Color colour, int size) {
        g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, size));
        g.setColor(colour);
        g.drawString(text, x, y);
    }

    private static void drawWaveforms(Graphics2D g, short[] samples, int channels, double seconds) {
        g.setColor(PANEL);
        g.fillRect(LEFT, WAVE_TOP, RIGHT - LEFT, WAVE_BOTTOM - WAVE_TOP);
        int lanes = channels;
        int laneHeight = (WAVE_BOTTOM - WAVE_TOP) / lanes;
        int frames = samples.length / channels;
        for (int c = 0; c < channels; ++c) {
            int top = WAVE_TOP + c * laneHeight, mid = top + laneHeight / 2;
            double half = laneHeight / 2.0 - 6;
            g.setColor(GRID);
            g.drawLine(LEFT, mid, RIGHT, mid);
            for (double level : new double[] {-0.5, 0.5})
                g.drawLine(LEFT, (int) (mid - level * half), RIGHT, (int) (mid - level * half));
            Color colour = CHANNEL_COLOURS[c % CHANNEL_COLOURS.length];
            int width = RIGHT - LEFT;
            for (int px = 0; px < width && frames > 0; ++px) {
                int from = (int) ((long) px * frames / width), to = (int) ((long) (px + 1) * frames / width);
                int lo = 0, hi = 0;
                double energy = 0;
                for (int i = from; i < Math.max(to, from + 1) && i < frames; ++i) {
                    int s = samples[i * channels + c];
                    lo = Math.min(lo, s);
                    hi = Math.max(hi, s);
                    energy += (double) s * s;
                }
                double rms = Math.sqrt(energy / Math.max(1, to - from)) / 32768.0;
                int x = LEFT + px;
                g.setColor(colour.darker());
                g.drawLine(x, (int) (mid - hi / 32768.0 * half), x, (int) (mid - lo / 32768.0 * half));
                g.setColor(colour);
                g.drawLine(x, (int) (mid - rms * half), x, (int) (mid + rms * half));
            }
            String name = channels == 1 ? "mono" : c == 0 ? "left" : c == 1 ? "right" : "ch " + c;
            label(g, name, RIGHT + 12, mid + 5, colour, 14);
        }
        label(g, "waveform (peak and RMS)", LEFT, WAVE_TOP - 10, DIM, 13);
    }

    private static double yOfHz(double hz) {
        double t = Math.log(hz / LOW_HZ) / Math.log(HIGH_HZ / LOW_HZ);
        return GRAM_BOTTOM - t * (GRAM_BOTTOM - GRAM_TOP);
    }

    private static void drawSpectrogram(Graphics2D g, double[] x, int rate, List<Analysis.Peak> tones) {
        final int n = 4096, hop = 256;
        double[][] db = Analysis.spectrogram(x, n, hop);
        double max = -1e9;
        for (double[] frame : db)
            for (double v : frame)
                max = Math.max(max, v);
        int width = RIGHT - LEFT, height = GRAM_BOTTOM - GRAM_TOP;
        BufferedImage gram = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
        double binHz = rate / (double) n;
        for (int px = 0; px < width; ++px) {
            double[] frame = db[Math.min(db.length - 1, (int) ((long) px * db.length / width))];
            for (int py = 0; py < height; ++py) {
                // The frequency span of this pixel row, so low rows show one bin and high rows the
                // strongest of several.
                double hiHz = LOW_HZ * Math.pow(HIGH_HZ / LOW_HZ, (height - py) / (double) height);
                double loHz = LOW_HZ * Math.pow(HIGH_HZ / LOW_HZ, (height - py - 1) / (double) height);
                int k0 = (int) Math.floor(loHz / binHz), k1 = Math.max(k0, (int) Math.floor(hiHz / binHz));
                double v = -1e9;
                for (int k = k0; k <= k1 && k < frame.length; ++k)
                    v = Math.max(v, frame[k]);
                gram.setRGB(px, py, colourOf((v - (max - DB_RANGE)) / DB_RANGE).getRGB());
            }
        }
        g.drawImage(gram, LEFT, GRAM_TOP, null);

        g.setStroke(new BasicStroke(1f));
        for (double hz : new double[] {100, 200, 500, 1000, 2000}) {
            int y = (int) Math.round(yOfHz(hz));
            g.setColor(new Color(255, 255, 255, 50));
            g.drawLine(LEFT, y, RIGHT, y);
            String text = hz >= 1000 ? (int) (hz / 1000) + " kHz" : (int) hz + " Hz";
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 12));
            FontMetrics m = g.getFontMetrics();
            label(g, text, LEFT - 8 - m.stringWidth(text), y + 4, DIM, 12);
        }
        for (Analysis.Peak p : tones) {
            if (p.hz() < LOW_HZ || p.hz() > HIGH_HZ)
                continue;
            int y = (int) Math.round(yOfHz(p.hz()));
            g.setColor(TEXT);
            g.fillPolygon(new int[] {RIGHT + 2, RIGHT + 10, RIGHT + 10}, new int[] {y, y - 5, y + 5}, 3);
            label(g, String.format(java.util.Locale.ROOT, "%.1f Hz %s", p.hz(), Analysis.noteName(p.hz()).split(" ")[0]),
                  RIGHT + 14, y + 5, TEXT, 13);
        }
        label(g, "spectrogram, " + (int) DB_RANGE + " dB range; dominant tones marked", LEFT, GRAM_TOP - 10, DIM, 13);
    }

    private static void drawTimeAxis(Graphics2D g, double seconds) {
        double step = seconds > 20 ? 5 : seconds > 8 ? 2 : seconds > 3 ? 0.5 : 0.25;
        for (double t = 0; t <= seconds + 1e-9; t += step) {
            int x = LEFT + (int) Math.round(t / seconds * (RIGHT - LEFT));
            g.setColor(GRID);
            g.drawLine(x, GRAM_BOTTOM, x, GRAM_BOTTOM + 6);
            g.drawLine(x, WAVE_BOTTOM, x, WAVE_BOTTOM + 6);
            String text = step < 1 ? String.format("%.2f", t) : String.format("%.0f", t);
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 12));
            int w = g.getFontMetrics().stringWidth(text);
            label(g, text, x - w / 2, GRAM_BOTTOM + 22, DIM, 12);
        }
        label(g, "time (s)", RIGHT - 50, GRAM_BOTTOM + 44, DIM, 13);
    }

    /** A dark-to-bright colour ramp (black, indigo, magenta, orange, pale yellow) for 0 ... 1. */
    static Color colourOf(double t) {
        final double[][] stops = {
            {0.00, 0x00, 0x00, 0x04}, {0.25, 0x3b, 0x0f, 0x70}, {0.50, 0x8c, 0x29, 0x81},
            {0.75, 0xde, 0x49, 0x68}, {0.90, 0xfe, 0x9f, 0x6d}, {1.00, 0xfc, 0xfd, 0xbf},
        };
        t = Math.max(0, Math.min(1, t));
        for (int i = 1; i < stops.length; ++i)
            if (t <= stops[i][0]) {
                double f = (t - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]);
                int r = (int) Math.round(stops[i - 1][1] + f * (stops[i][1] - stops[i - 1][1]));
                int gr = (int) Math.round(stops[i - 1][2] + f * (stops[i][2] - stops[i - 1][2]));
                int b = (int) Math.round(stops[i - 1][3] + f * (stops[i][3] - stops[i - 1][3]));
                return new Color(r, gr, b);
            }
        return new Color(0xfc, 0xfd, 0xbf);
    }
}
