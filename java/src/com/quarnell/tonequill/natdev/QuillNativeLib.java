package com.quarnell.tonequill.natdev;

/**
 * The Java binding of the Quillnat07 native library: real-time audio playback and recording,
 * and a small document fetcher.
 *
 * <p>Handles are plain ints that the library hands out; 0 never names anything. Methods with an
 * int result return 0 or a count on success and a negative code on failure; {@link
 * #errorCodeToText} turns a code into text. No method throws.
 *
 * <p>Threads: the caller serialises the lifecycle calls of a device and its streams (the creates,
 * the deletes, {@code open}, {@code openSized}, {@code start}, {@code stop}, {@code close}), and
 * keeps one writer (or reader) per stream. {@code write}, {@code read}, the queries and the
 * controls may run at any time beside the audio threads and beside calls on other streams, but a
 * stream's {@code write} or {@code read} must not overlap that stream's {@code open},
 * {@code openSized}, {@code flush}, {@code close} or {@code deleteStream}.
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
