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

    /** The library's {@code DeviceUnavailable}: for instance a second input voice on a device. */
    public static final int DEVICE_UNAVAILABLE = -9986;

    /** The native method that failed. */
    private final String operation;

    /** The code it returned. */
    private final int code;

    /** The code's text. */
    private final String text;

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
        super(operation + " failed: " + text + " (code " + code + ")");
        this.operation = operation;
        this.code = code;
        this.text = text;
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
                case -4: return "the URL does not begin with the site prefix";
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
            return "the library returned no handle (out of memory, or of handles)";
        if (code >= -10000 && code <= 0) {
            Native.ensureLoaded();
            String t = QuillNativeLib.errorText(code);
            if (!t.isEmpty() && !t.equals("Illegal error number."))
                return t;
        }
        return "unknown code";
    }
}
