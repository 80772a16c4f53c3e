package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Files through javax.sound.sampled and the real library on the headless sound server, whose
 * input is the loopback of its output: a generated file is played, recorded back into a WAV file
 * with AudioSystem.write, and the recording holds the file's tone at its frequency and at the
 * level the mixer gives it.
 */
class RoundTripTest {
    @TempDir
    Path dir;

    @ParameterizedTest(name = "{0}: {1} Hz, {2} bits, {3} ch, big-endian {4}")
    @CsvSource({
        "WAVE, 22050, 16, 1, false",   // 16-bit little-endian: played as it is
        "AIFF, 44100, 16, 2, true",    // 16-bit big-endian: read in its own byte order
        "WAVE, 8000, 8, 1, false",     // 8-bit unsigned: converted through AudioSystem
        "AU, 48000, 16, 1, true",
    })
    void aPlayedFileComesBackInTheRecording(String type, float rate, int bits, int channels,
            boolean bigEndian) throws Exception {
        final double hz = 700;
        final int level = 12000;
        AudioFileFormat.Type fileType = new AudioFileFormat.Type(type, "");
        for (AudioFileFormat.Type t : AudioSystem.getAudioFileTypes())
            if (t.toString().equals(type))
                fileType = t;
        File played = dir.resolve("played." + fileType.getExtension()).toFile();
        writeTone(played, fileType, hz, level, rate, bits, channels, bigEndian);

        final float recordRate = 44100;
        File recorded = dir.resolve("recorded.wav").toFile();
        try (QuillDevice device = QuillDevice.openDefault();
             InputVoice in = device.openInput(recordRate, 2, 44100)) {
            in.start();
            CompletableFuture<Integer> writing = CompletableFuture.supplyAsync(() -> {
                try {
                    return AudioSystem.write(in.stream((long) (recordRate * 1.6)),
                            AudioFileFormat.Type.WAVE, recorded);
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            });
            try (AudioInputStream file = AudioSystem.getAudioInputStream(played)) {
                long frames = device.play(file);
                assertEquals((long) rate, frames, "the whole file");
            }
            writing.get(10, TimeUnit.SECONDS);
        }

        try (AudioInputStream back = AudioSystem.getAudioInputStream(recorded)) {
            AudioFormat f = back.getFormat();
            assertEquals(recordRate, f.getSampleRate());
            assertEquals(2, f.getChannels());
            assertEquals((long) (recordRate * 1.6), back.getFrameLength());
            byte[] bytes = back.readAllBytes();
            short[] samples = new short[bytes.length / 2];
            for (int i = 0; i < samples.length; ++i)
                samples[i] = (short) ((bytes[2 * i] & 0xff) | bytes[2 * i + 1] << 8);
            for (int ch = 0; ch < 2; ++ch) {
                double[] x = Signals.channel(samples, 2, ch);
                int onset = 0;
                while (onset < x.length && Math.abs(x[onset]) < level * Signals.MIX_SCALE / 4)
                    ++onset;
                assertTrue(onset < recordRate * 0.6, "channel " + ch + ": the tone begins at "
                        + onset);
                // 0.6 s of the file's second, clear of its start and its end.
                double[] middle = java.util.Arrays.copyOfRange(x, onset + (int) (recordRate * 0.1),
                        onset + (int) (recordRate * 0.7));
                double[] m = Signals.measure(middle, hz, recordRate);
                assertEquals(hz, m[0], hz * 0.01, "channel " + ch + ": frequency");
                // 8 bits keep only the top byte of the level; the 8-bit file's own error is 1 %.
                double expected = level * Signals.MIX_SCALE;
                assertEquals(expected, m[1], expected * 0.15, "channel " + ch + ": level");
            }
        }
    }

    /** A one-second tone file, written through AudioSystem from 16-bit samples. */
    private static void writeTone(File file, AudioFileFormat.Type type, double hz, int level,
            float rate, int bits, int channels, boolean bigEndian) throws Exception {
        short[] tone = Signals.tone(hz, rate, channels, (int) rate, level);
        byte[] bytes = new byte[tone.length * 2];
        for (int i = 0; i < tone.length; ++i) {
            bytes[2 * i] = (byte) tone[i];
            bytes[2 * i + 1] = (byte) (tone[i] >> 8);
        }
        AudioFormat pcm = new AudioFormat(rate, 16, channels, true, false);
        AudioInputStream source =
                new AudioInputStream(new ByteArrayInputStream(bytes), pcm, (long) rate);
        AudioFormat target = bits == 8
                ? new AudioFormat(AudioFormat.Encoding.PCM_UNSIGNED, rate, 8, channels, channels,
                        rate, false)
                : new AudioFormat(rate, 16, channels, true, bigEndian);
        AudioInputStream converted = target.matches(pcm) ? source
                : AudioSystem.getAudioInputStream(target, source);
        AudioSystem.write(converted, type, file);
        try (AudioInputStream check = AudioSystem.getAudioInputStream(file)) {
            AudioFormat f = check.getFormat();
            assertEquals(bits, f.getSampleSizeInBits(), "the file is of the format under test");
            if (bits == 16)
                assertEquals(bigEndian, f.isBigEndian(), "the file's byte order");
            assertTrue(Files.size(file.toPath()) > rate, "written");
        }
    }
}
