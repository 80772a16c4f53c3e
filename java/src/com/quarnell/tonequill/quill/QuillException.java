package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.io.IOException;

/**
 * A call into the library failed: the exception names the native operation, the code it
 * returned and that code's text.
 *
 * <p>Codes are the library's own: 0 or more never fail; the table of -10000 to -9986 has the
 * library's texts; -1 of {@code write} and {@code read}, and the codes of {@code loadURL}, which
 * the library calls "Illegal error number.", get texts of their own here. A create call that
 * returns no handle fails with code {@link #NO_HANDLE}.
 *
 * <p>A {@link #DEVICE_UNAVAILABLE} and a failed create say why, as the library recorded it where
 * the failure came from: {@link #reason()} names the case, and the message words it.
 *
 * <p>Threads: instances are immutable.
 */
public class QuillException extends IOException {
    private static final long serialVersionUID = 1L;

    /** The code of a failed create call, which returns no handle rather than a code. */
    public static final int NO_HANDLE = 0;

    /** -1 from {@code write} or {@code read}: no live stream of that kind has the handle. */
    public static final int MISSING_STREAM = -1;

    /** -1 from {@code loadURL}: a status from 400 to 599, or a socket error. */
    public static final int LOAD_FAILED = -1;

    /** -4 from {@code loadURL}: the URL does not begin with the site prefix. */
    public static final int LOAD_URL_NOT_ALLOWED = -4;

    /** -9 from {@code loadURL}: the time limit passed. */
    public static final int LOAD_TIME_LIMIT = -9;

    /** The library's {@code BufferTooSmall}. */
    public static final int BUFFER_TOO_SMALL = -9991;

    /**
     * The library's {@code DeviceUnavailable}: all 32 output slots started, an input voice
     * already open on the device, the sound system not answering in time, or the device gone;
     * {@link #reason()} says which.
     */
    public static final int DEVICE_UNAVAILABLE = -9986;

    /** Why a call failed, beyond its code: for a {@link #DEVICE_UNAVAILABLE} or a failed create. */
    public enum Reason {
        /** The library recorded no reason, or the audio library answered so itself. */
        UNKNOWN(0, "the audio library gave no reason"),
        /** A start while all 32 output voices of the device are started. */
        ALL_SLOTS_STARTED(1, "all 32 output slots of the device are started; stop or close one"
                + " first"),
        /** An open while another input voice of the device is open. */
        INPUT_ALREADY_OPEN(2, "an input voice is already open on this device, which records"
                + " one at a time"),
        /** A bounded call into the sound system ran out of time, or too many were still out. */
        NOT_ANSWERING(3, "the sound system did not answer in time"),
        /** The device's sound server went away, or its engine was lost with it. */
        DEVICE_GONE(4, "the device or its sound server is gone"),
        /** An open of a started stream. */
        STREAM_STARTED(5, "the stream is started; stop it before opening it again"),
        /** A call on a stream whose device was closed. */
        DEVICE_CLOSED(6, "its device was closed"),
        /** The sound system's configuration is unusable (ALSA: none readable, or no default). */
        BAD_CONFIGURATION(7, "the sound system's configuration is unusable (ALSA: no readable"
                + " configuration, or none names pcm.default; see ALSA_CONFIG_PATH)"),
        /** The audio library's initialisation failed; the message gives its words. */
        AUDIO_LIBRARY_FAILED(8, "the audio library failed"),
        /** The library could not allocate the record. */
        OUT_OF_MEMORY(9, "the library is out of memory"),
        /** Every handle of the library is in use. */
        OUT_OF_HANDLES(10, "every handle of the library is in use"),
        /** A create on a device handle that is no longer live. */
        NO_DEVICE(11, "the device is no longer live"),
        /** The sound system lists neither a default output nor a default input device. */
        NO_DEFAULT_DEVICE(-1, "the sound system lists no default output or input device (is its"
                + " server running?)");

        private final int number;
        private final String words;

        Reason(int number, String words) {
            this.number = number;
            this.words = words;
        }

        /**
         * The reason in words, as the exception's message gives it.
         *
         * @return the words, never empty
         */
        public String words() {
            return words;
        }

        /** The reason the library's number names; UNKNOWN for a number it does not know. */
        static Reason of(int number) {
            for (Reason r : values())
                if (r.number == number && number >= 0)
                    return r;
            return UNKNOWN;
        }
    }

    /** The native method that failed. */
    private final String operation;

    /** The code it returned. */
    private final int code;

    /** The code's text. */
    private final String text;

    /** Why, for a DeviceUnavailable or a failed create; null otherwise. */
    private final Reason reason;

    /**
     * An exception for a code that a native operation returned, with the code's text.
     *
     * @param operation the name of the native method, such as {@code "open"}
     * @param code the negative code it returned, or {@link #NO_HANDLE}
     */
    public QuillException(String operation, int code) {
        this(operation, code, textOf(operation, code));
    }

    /**
     * An exception with a text of the caller's choosing.
     *
     * @param operation the name of the native method, such as {@code "open"}
     * @param code the negative code it returned, or {@link #NO_HANDLE}
     * @param text what went wrong, in words
     */
    public QuillException(String operation, int code, String text) {
        this(operation, code, text, null);
    }

    private QuillException(String operation, int code, String text, Reason reason) {
        super(operation + " failed: " + text + " (code " + code + ")");
        this.operation = operation;
        this.code = code;
        this.text = text;
        this.reason = reason;
    }

    /**
     * An exception for a code a stream's call returned: a {@link #DEVICE_UNAVAILABLE} reads why
     * from the stream, whose handle must still be live.
     */
    static QuillException ofStream(String operation, int code, int stream) {
        if (code != DEVICE_UNAVAILABLE)
            return new QuillException(operation, code);
        return withReason(operation, code, Reason.of(LibraryNatives.unavailableReason(stream)));
    }

    /**
     * The exception for a create that returned no handle on this thread, with the reason the
     * library recorded for it; read before any other create on the thread.
     */
    static QuillException ofFailedCreate(String operation) {
        Reason why = Reason.of(LibraryNatives.createFailure());
        if (why == Reason.AUDIO_LIBRARY_FAILED) {
            String words = LibraryNatives.createFailureWords();
            if (!words.isEmpty())
                return new QuillException(operation, NO_HANDLE,
                        "the library returned no handle: " + why.words + ": " + words, why);
        }
        return withReason(operation, NO_HANDLE, why);
    }

    /** An exception whose text is the code's, then why. */
    static QuillException withReason(String operation, int code, Reason why) {
        String base = textOf(operation, code);
        if (base.endsWith("."))
            base = base.substring(0, base.length() - 1);
        return new QuillException(operation, code, base + ": " + why.words, why);
    }

    /**
     * The native method that failed.
     *
     * @return its name, such as {@code "open"}
     */
    public String operation() {
        return operation;
    }

    /**
     * The code the native method returned.
     *
     * @return a negative code, or {@link #NO_HANDLE} for a failed create
     */
    public int code() {
        return code;
    }

    /**
     * The text of the code, without the operation.
     *
     * @return the text
     */
    public String text() {
        return text;
    }

    /**
     * Why the call failed, as the library recorded it where the failure came from.
     *
     * @return the reason of a {@link #DEVICE_UNAVAILABLE} or a failed create ({@link #NO_HANDLE});
     *     {@link Reason#UNKNOWN} when the library recorded none; null for other codes
     */
    public Reason reason() {
        return reason;
    }

    /**
     * The text of a code that an operation returned. Codes of the library's table get the
     * library's text; -1 and the codes of {@code loadURL}, which the table does not hold, get
     * texts of their own.
     *
     * @param operation the native method's name; {@code "loadURL"} reads its own codes
     * @param code the code
     * @return the text, never empty
     */
    public static String textOf(String operation, int code) {
        if ("loadURL".equals(operation)) {
            switch (code) {
                case -1: return "an error status (400 to 599) or a socket error";
                case -2: return "the byte array's elements are not available";
                case -3: return "the status array's elements are not available";
                case -4: return "the URL does not begin with the site prefix "
                        + LibraryNatives.sitePrefixText();
                case -9: return "the time limit passed";
                case 0x80000002: return "the first line of the answer is not an HTTP status line";
                case 0x80000008: return "the host could not be resolved or connected to,"
                        + " or the request could not be sent";
                case 0x80000009: return "a send on the socket failed";
                case 0x8000000A: return "a Location header of 2058 characters or more";
                case 0x8000000C: return "the URL or a redirection is not an http:// URL";
                case 0x8000000D: return "the URL is longer than 2057 characters";
                case 0x8000000E: return "the URL or a redirection holds a control character"
                        + " or a space";
                default: break;
            }
        }
        if (code == MISSING_STREAM && ("write".equals(operation) || "read".equals(operation)))
            return "no live stream of this kind has the handle";
        if (code == NO_HANDLE && operation != null && operation.startsWith("create"))
            return "the library returned no handle";
        if (code >= -10000 && code <= 0) {
            Native.ensureLoaded();
            String t = QuillNativeLib.errorText(code);
            if (!t.isEmpty() && !t.equals("Illegal error number."))
                return t;
        }
        return "unknown code";
    }
}
