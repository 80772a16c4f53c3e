package com.quarnell.tonequill.demo;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;

/** Writes interleaved 16-bit samples as a canonical PCM WAV file (44-byte header). */
final class WavFile {
    private WavFile() {}

    static void write(Path path, short[] samples, int channels, int rate) throws IOException {
        int dataBytes = samples.length * 2;
        ByteBuffer header = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
        header.put("RIFF".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
        header.putInt(36 + dataBytes);
        header.put("WAVEfmt ".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
        header.putInt(16);                    // size of the fmt chunk
        header.putShort((short) 1);           // PCM
        header.putShort((short) channels);
        header.putInt(rate);
        header.putInt(rate * channels * 2);   // bytes per second
        header.putShort((short) (channels * 2));
        header.putShort((short) 16);
        header.put("data".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
        header.putInt(dataBytes);
        ByteBuffer data = ByteBuffer.allocate(dataBytes).order(ByteOrder.LITTLE_ENDIAN);
        data.asShortBuffer().put(samples);
        try (OutputStream out = Files.newOutputStream(path)) {
            out.write(header.array());
            out.write(data.array());
        }
    }
}
