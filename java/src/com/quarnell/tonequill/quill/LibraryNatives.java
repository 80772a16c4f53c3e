package com.quarnell.tonequill.quill;

import java.nio.charset.StandardCharsets;

/**
 * What the library says of itself beyond the binding class: the site prefix it was built with,
 * and why a call failed. Its natives live in the same library, which the binding class loads
 * ({@link Native#ensureLoaded} first).
 *
 * <p>Threads: any thread. The create failure is the calling thread's own.
 */
final class LibraryNatives {
    /** Bits of {@link #defaultDevices}: a default output device is listed. */
    static final int DEFAULT_OUTPUT = 1;

    /** Bits of {@link #defaultDevices}: a default input device is listed. */
    static final int DEFAULT_INPUT = 2;

    private LibraryNatives() {}

    /**
     * Copies the site prefix, ASCII, into the array as far as it fits.
     *
     * @return the prefix's whole length in bytes, or -9991 for a null array
     */
    static native int sitePrefix(byte[] text);

    /**
     * Why the stream last answered DeviceUnavailable: a reason's number (see
     * {@link QuillException.Reason}), 0 when none is known or the handle names no live stream.
     * Lock-free.
     */
    static native int unavailableReason(int stream);

    /**
     * Why the last create of a device or stream on this thread answered no handle: a reason's
     * number, 0 when it answered one.
     */
    static native int createFailure();

    /**
     * Copies the audio library's words for this thread's last failed create, as far as they fit;
     * empty unless the audio library itself failed.
     *
     * @return their whole length in bytes, or -9991 for a null array
     */
    static native int createFailureText(byte[] text);

    /**
     * Which default devices the audio library lists: {@link #DEFAULT_OUTPUT} and
     * {@link #DEFAULT_INPUT}; 0 for a dead handle, a negative code when the library was too busy
     * to ask. Bounded as a lifecycle call.
     */
    static native int defaultDevices(int device);

    /** The site prefix, read from the library. */
    static String sitePrefixText() {
        Native.ensureLoaded();
        return text(LibraryNatives::sitePrefix);
    }

    /** This thread's last failed create, in the audio library's words; may be empty. */
    static String createFailureWords() {
        return text(LibraryNatives::createFailureText);
    }

    private interface Copier {
        int copy(byte[] into);
    }

    /** A text of any length through a copier that answers the whole length. */
    private static String text(Copier copier) {
        byte[] bytes = new byte[256];
        int n = copier.copy(bytes);
        if (n > bytes.length) {
            bytes = new byte[n];
            n = copier.copy(bytes);
        }
        return new String(bytes, 0, Math.max(0, Math.min(n, bytes.length)),
                StandardCharsets.ISO_8859_1);
    }
}
