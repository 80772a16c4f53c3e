package com.quarnell.tonequill.demo;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.file.Path;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/** Writes interleaved 16-bit samples as a PCM WAV file, through AudioSystem. */
final class WavFile {
    private WavFile() {}

    static void write(Path path, short[] samples, int channels, float rate) throws IOException {
        byte[] bytes = new byte[samples.length * 2];
        for (int i = 0; i < samples.length; ++i) {
            bytes[2 * i] = (byte) samples[i];
            bytes[2 * i + 1] = (byte) (samples[i] >> 8);
        }
        AudioFormat format = new AudioFormat(rate, 16, channels, true, false);
        AudioInputStream in = new AudioInputStream(new ByteArrayInputStream(bytes), format,
                                                   samples.length / channels);
        AudioSystem.write(in, AudioFileFormat.Type.WAVE, path.toFile());
    }
}
