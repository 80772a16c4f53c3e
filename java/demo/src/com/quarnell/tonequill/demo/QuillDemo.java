package com.quarnell.tonequill.demo;

import com.quarnell.tonequill.quill.InputVoice;
import com.quarnell.tonequill.quill.QuillDevice;
import com.quarnell.tonequill.quill.QuillException;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * The library's main job, shown: four output voices at different rates and channel counts play
 * a short chord through the default output device, with a pan sweep and gain fades that the
 * mixer glides, while an input voice records the default input. The recording is written as a
 * WAV file and drawn as a PNG (waveform and spectrogram), and a summary is printed.
 *
 * <pre>java -Djava.awt.headless=true -Djava.library.path=DIR -cp quillnat.jar:quillnat-demo.jar \
 *     com.quarnell.tonequill.demo.QuillDemo [--seconds N] [--out DIR]</pre>
 */
public final class QuillDemo {
    static final double DEFAULT_SECONDS = 4.0;
    static final String DEFAULT_OUT = "demo-out";
    static final String WAV_NAME = "recording.wav";
    static final String PNG_NAME = "recording.png";

    // The device's own rate first, so the recording needs no conversion; 48000 Hz for inputs
    // that do not offer it.
    private static final float[] RECORD_RATES = {44100f, 48000f};
    private static final double TAIL_SECONDS = 0.3;  // keeps recording while the last samples loop back
    private static final int STEP_MS = 10;

    private QuillDemo() {}

    public static void main(String[] args) {
        System.exit(run(args, System.out, System.err));
    }

    private static final String USAGE = "usage: QuillDemo [--seconds N] [--out DIR]\n"
        + "  --seconds N  length of the piece, 1 to 60 seconds (default 4)\n"
        + "  --out DIR    folder for " + WAV_NAME + " and " + PNG_NAME + " (default ./" + DEFAULT_OUT + ")";

    /** Runs the demo; the exit status: 0 done, 1 audio or file failure, 2 bad options. */
    static int run(String[] args, PrintStream out, PrintStream err) {
        double seconds = DEFAULT_SECONDS;
        Path dir = Paths.get(DEFAULT_OUT);
        for (int i = 0; i < args.length; ++i) {
            String option = args[i];
            if (option.equals("--help") || option.equals("-h")) {
                out.println(USAGE);
                return 0;
            }
            if (i + 1 >= args.length || !(option.equals("--seconds") || option.equals("--out"))) {
                err.println(USAGE);
                return 2;
            }
            String value = args[++i];
            if (option.equals("--out")) {
                dir = Paths.get(value);
                continue;
            }
            try {
                seconds = Double.parseDouble(value);
            } catch (NumberFormatException e) {
                seconds = Double.NaN;
            }
            if (!(seconds >= 1 && seconds <= 60)) {
                err.println("--seconds takes a number from 1 to 60, not " + value);
                return 2;
            }
        }
        try {
            Files.createDirectories(dir);
        } catch (IOException e) {
            err.println("cannot create " + dir + ": " + e.getMessage());
            return 1;
        }
        return new QuillDemo.Session(seconds, dir, out, err).play();
    }

    /** An equal-tempered note: semitones from A4 = 440 Hz. */
    static double note(int semitonesFromA4) {
        return 440.0 * Math.pow(2, semitonesFromA4 / 12.0);
    }

    /** An F-major chord in equal temperament: F3, C4, A4 and C5. */
    static final double F3 = note(-16), C4 = note(-9), A4 = note(0), C5 = note(3);

    /** The four voices: a note each, on streams of four rates and both channel counts. */
    static Voice[] piece(double seconds) {
        return new Voice[] {
            new Voice("bass", 8000f, 1, F3, 0.30, seconds, 0.0, new Voice.Motion() {
                public float gainDb(double t) { return -4f; }
                public float pan(double t) { return -0.3f; }
            }),
            new Voice("pad", 22050f, 2, C4, 0.22, seconds, 0.0, new Voice.Motion() {
                public float gainDb(double t) { return -2f; }
                public float pan(double t) { return (float) (-1 + 2 * t); }  // sweeps left to right
            }),
            new Voice("lead", 44100f, 1, A4, 0.30, seconds, 0.0, new Voice.Motion() {
                public float gainDb(double t) { return (float) (t < 0.4 ? -24 + 21 * t / 0.4 : -3); }
                public float pan(double t) { return 0.2f; }
            }),
            new Voice("bell", 48000f, 2, C5, 0.25, seconds, 0.4 * seconds, new Voice.Motion() {
                public float gainDb(double t) {
                    return (float) (t < 0.4 ? -30 : t < 0.65 ? -30 + 26 * (t - 0.4) / 0.25 : -4);
                }
                public float pan(double t) { return (float) (0.5 * Math.cos(2 * Math.PI * t)); }
            }),
        };
    }

    /** One run: the device, the voices, the recording, then the files and the summary. */
    static final class Session {
        private final double seconds;
        private final Path dir;
        private final PrintStream out, err;
        private final Voice[] voices;
        private InputVoice input;
        private int inputChannels;
        private float recordRate;

        Session(double seconds, Path dir, PrintStream out, PrintStream err) {
            this.seconds = seconds;
            this.dir = dir;
            this.out = out;
            this.err = err;
            this.voices = piece(seconds);
        }

        int play() {
            // Closing the device closes every voice still open on it.
            try (QuillDevice device = QuillDevice.openDefault()) {
                Recorder recorder = null;
                try {
                    if (!openAll(device))
                        return 1;
                    recorder = input != null ? new Recorder(input) : null;
                    if (!perform(recorder))
                        return 1;
                    return report(recorder == null ? new short[0] : recorder.samples());
                } finally {
                    if (recorder != null)
                        recorder.finish();
                }
            } catch (QuillException e) {
                err.println(e.getMessage());
                return 1;
            } catch (UnsatisfiedLinkError e) {
                err.println(e.getMessage());
                return 1;
            }
        }

        private boolean openAll(QuillDevice device) throws QuillException {
            if (!device.supportsOutput(44100f, 2)) {
                err.println("there is no default output device to play on");
                return false;
            }
            for (Voice v : voices) {
                try {
                    v.open(device);
                } catch (QuillException | IllegalArgumentException e) {
                    err.println("cannot play " + v.name + " at " + hz(v.rate) + ", " + v.channels
                                + " ch: " + e.getMessage());
                    return false;
                }
            }
            for (float rate : RECORD_RATES)
                for (int channels = 2; channels >= 1 && input == null; --channels) {
                    if (!device.supportsInput(rate, channels))
                        continue;
                    // Two seconds of room: the recorder thread never falls that far behind.
                    input = device.openInput(rate, channels, (int) rate * 2);
                    inputChannels = channels;
                    recordRate = rate;
                }
            if (input == null)
                err.println("no default input device records 16-bit samples at 44100 or 48000 Hz: playing only");
            return true;
        }

        /** Plays the piece to its end while the recorder runs; false on a failure. */
        private boolean perform(Recorder recorder) throws QuillException {
            for (Voice v : voices)
                v.feed();  // a full FIFO first, so every voice starts with its samples
            if (input != null) {
                input.start();
                recorder.start();
            }
            for (Voice v : voices)
                v.output().start();
            // The piece's clock is the mixer's: the frames it has played of the first voice.
            Voice clock = voices[0];
            long wallLimit = System.nanoTime() + (long) ((seconds * 3 + 5) * 1e9);
            boolean more = true;
            while (more) {
                double t = clock.output().position() / (double) clock.rate / seconds;
                more = false;
                for (Voice v : voices) {
                    v.steer(Math.min(1.0, t));
                    v.feed();
                    more |= !v.finished();
                }
                if (System.nanoTime() > wallLimit) {
                    err.println("the output device does not take samples: is it running?");
                    return false;
                }
                sleep(STEP_MS);
            }
            for (Voice v : voices)
                if (!v.output().awaitDrained(Duration.ofSeconds(5))) {
                    err.println("cannot play " + v.name + " to its end");
                    return false;
                }
            if (recorder != null) {
                sleep((int) (TAIL_SECONDS * 1000));
                recorder.finish();
                input.stop();
                recorder.drainRest();
            }
            for (Voice v : voices)
                v.output().stop();
            return true;
        }

        private int report(short[] recorded) {
            out.println("Played " + voices.length + " output streams at once, mixed to 44100 Hz stereo:");
            for (Voice v : voices)
                out.printf(Locale.ROOT, "  %-5s %8s  %s  %8d frames  %7.2f Hz  %s%n", v.name, hz(v.rate),
                           v.channels == 1 ? "mono  " : "stereo", v.framesWritten(), v.hz,
                           Analysis.noteName(v.hz));
            out.println("  moving: the pad pans left to right, the lead fades in, the bell enters at 40 % and pans");
            if (input == null)
                return 0;
            int frames = recorded.length / inputChannels;
            double peak = Analysis.peakLevel(recorded);
            out.printf(Locale.ROOT, "Recorded %d frames (%.2f s) at %s, %s, from the default input%n", frames,
                       frames / (double) recordRate, hz(recordRate), inputChannels == 1 ? "mono" : "stereo");
            out.printf(Locale.ROOT, "  peak level %.3f of full scale (%.1f dBFS)%n", peak,
                       peak > 0 ? 20 * Math.log10(peak) : Double.NEGATIVE_INFINITY);
            List<Analysis.Peak> tones = dominantTones(recorded, inputChannels, recordRate);
            if (tones.isEmpty()) {
                out.println("  no tone stands out of the recording: is the output looped back to the input?");
            } else {
                out.println("  dominant frequencies (level relative to the strongest):");
                for (Analysis.Peak p : tones) {
                    String voice = "";
                    for (Voice v : voices)
                        if (Math.abs(p.hz() - v.hz) < v.hz * 0.01)
                            voice = "<- " + v.name;
                    out.printf(Locale.ROOT, "    %8.2f Hz  %6.1f dB  %-16s%s%n", p.hz(), p.db(),
                               Analysis.noteName(p.hz()), voice);
                }
            }
            Path wav = dir.resolve(WAV_NAME), png = dir.resolve(PNG_NAME);
            try {
                WavFile.write(wav, recorded, inputChannels, recordRate);
                String title = String.format(Locale.ROOT,
                    "Four streams at 8000, 22050, 44100 and 48000 Hz, mixed and recorded back at %s",
                    hz(recordRate));
                StringBuilder subtitle = new StringBuilder();
                for (Voice v : voices)
                    subtitle.append(subtitle.length() > 0 ? "  \u00b7  " : "").append(v.name).append(" ")
                            .append(hz(v.rate)).append(v.channels == 1 ? " mono" : " stereo");
                Picture.write(png, title, subtitle.toString(), recorded, inputChannels, (int) recordRate, tones);
            } catch (IOException e) {
                err.println("cannot write the files: " + e.getMessage());
                return 1;
            }
            out.println("Files:");
            out.println("  " + wav.toAbsolutePath().normalize());
            out.println("  " + png.toAbsolutePath().normalize());
            return 0;
        }
    }

    /** The strongest tones of the channels' mean: the mix as a listener hears it. */
    static List<Analysis.Peak> dominantTones(short[] recorded, int channels, float rate) {
        double[] x = Analysis.mono(recorded, channels);
        final int n = 1 << 14;
        double[] spectrum = Analysis.averageSpectrum(x, n);
        List<Analysis.Peak> peaks = Analysis.dominantTones(spectrum, rate, 60, 5000, 6, 40);
        // Between the bins: a bin is 2.7 Hz, some 25 cents at 175 Hz.
        return peaks.stream()
                .map(p -> new Analysis.Peak(Analysis.refine(x, rate, n, p.hz()), p.db()))
                .toList();
    }

    private static String hz(float rate) {
        return String.format(Locale.ROOT, "%.0f Hz", rate);
    }

    static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Reads a running input voice on a thread of its own, the voice's one reader. */
    static final class Recorder {
        private final InputVoice voice;
        private final Thread thread;
        private volatile boolean stopping;
        private volatile QuillException failure;
        private short[] buffer = new short[1 << 17];
        private int count;

        Recorder(InputVoice voice) {
            this.voice = voice;
            this.thread = new Thread(this::loop, "demo-recorder");
        }

        void start() {
            thread.start();
        }

        private void loop() {
            try {
                while (!stopping)
                    readFor(Duration.ofMillis(STEP_MS));
            } catch (QuillException e) {
                failure = e;
            }
        }

        /** Reads what arrives within the timeout, up to 4096 samples. */
        private int readFor(Duration timeout) throws QuillException {
            if (buffer.length - count < 4096)
                buffer = Arrays.copyOf(buffer, buffer.length * 2);
            int got = voice.read(buffer, count, 4096, timeout);
            count += got;
            return got;
        }

        /** Ends the reading thread; afterwards this thread is the reader. */
        void finish() {
            stopping = true;
            if (thread.isAlive()) {
                try {
                    thread.join();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }

        /** Takes what the stopped voice still holds. */
        void drainRest() throws QuillException {
            if (failure != null)
                throw failure;
            while (readFor(Duration.ZERO) > 0) {
                // until the FIFO is empty
            }
        }

        short[] samples() {
            return Arrays.copyOf(buffer, count);
        }
    }
}
