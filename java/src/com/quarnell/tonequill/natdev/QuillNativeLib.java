package com.quarnell.tonequill.natdev;

/**
 * The Java binding of the Quillnat07 native library: real-time audio playback and recording,
 * and a small document fetcher.
 *
 * <p>Handles are plain ints that the library hands out; 0 never names anything. Methods with an
 * int result return 0 or a count on success and a negative code on failure; {@link
 * #errorCodeToText} turns a code into text. No method throws.
 *
 * <p>Threads: one rule is left to callers, one writer and one reader per stream, for the order of
 * the data: one thread at a time calls a stream's {@code write}, and one its {@code read}, so that
 * its samples keep their order. A {@code write} (or {@code read}) that overlaps another on the
 * same stream moves nothing and returns 0; nothing else breaks. Every other method may be called
 * from any thread at any time, on any handle and in any order, also while other threads use or
 * delete the same device or stream; a call that arrives after a delete gets its method's answer
 * for a dead handle. The lifecycle calls take turns inside the library; {@code write},
 * {@code read}, {@code drain}, the queries and the controls never wait for them, and a
 * {@code drain} ends when another thread stops, closes or deletes its stream.
 */
public final class QuillNativeLib {
    static {
        System.loadLibrary("Quillnat07");
    }

    private QuillNativeLib() {}

    // Device
    public static native int createDefaultDevice();
    public static native int deleteDevice(int device);
    public static native int isOutputSupported(int device, float rate, int channels, int bits);
    public static native int isInputSupported(int device, float rate, int channels, int bits);

    // Streams
    public static native int createOutputStream(int device, float rate, int channels, int bits);
    public static native int createInputStream(int device, float rate, int channels, int bits);
    public static native int deleteStream(int stream);
    public static native int open(int stream);
    public static native int openSized(int stream, int frames);
    public static native int start(int stream);
    public static native int stop(int stream);
    public static native int drain(int stream);
    public static native int flush(int stream);
    public static native int close(int stream);
    public static native int availableSamples(int stream);
    public static native int getSamplesRemaining(int stream);
    public static native int getBufferSizeInFrames(int stream);
    public static native int getFramePosition(int stream);
    public static native int write(int stream, short[] data, int offset, int count);
    public static native int read(int stream, short[] data, int offset, int count);

    // Controls
    public static native int setGain(int stream, float gain);
    public static native float getGain(int stream);
    public static native int setPan(int stream, float pan);
    public static native float getPan(int stream);
    public static native int setSampleRate(int stream, float rate);
    public static native float getSampleRate(int stream);

    // Library
    public static native int getVersion();
    public static native int errorCodeToText(int code, byte[] text, int length);

    // Documents
    public static native int loadURL(String url, byte[] data, int dataLength, int timeoutMs, int[] status);

    /** The text of an error code, for messages. */
    public static String errorText(int code) {
        byte[] text = new byte[128];
        int n = errorCodeToText(code, text, text.length);
        return new String(text, 0, Math.max(n, 0), java.nio.charset.StandardCharsets.US_ASCII);
    }
}
