package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.time.Duration;
import java.util.Arrays;
import java.util.Objects;

/**
 * Fetches documents from the one site the library was built for (its site prefix, see
 * {@link #sitePrefix()}), with the library's small HTTP/1.0 client: redirections followed, the
 * body bounded in size and time.
 *
 * <p>The site prefix is fixed when the library is built, by the CMake setting
 * {@code QUILL_SITE_PREFIX} ({@code http://127.0.0.1/} unless set): a program served elsewhere,
 * on another port of this machine for instance, is fetched by a library built with that prefix
 * ({@code cmake -DQUILL_SITE_PREFIX=http://127.0.0.1:8000/}).
 *
 * <p>The library traces every fetch on standard output, whatever its outcome, in this order:
 * <ol>
 *   <li>the line {@code Entering Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL};
 *   <li>the line {@code loadURL: url = } followed by the URL;
 *   <li>the line {@code loadURL: ------------};
 *   <li>the body as received, byte for byte and unconverted, up to its first NUL byte (all of
 *       it when it holds none); that is at most {@code maxBytes + 1} bytes, and nothing for a
 *       fetch that brought no body, such as one with a status of 400 or more;
 *   <li>a line break, then the line {@code ------------------}.
 * </ol>
 * A connection that is refused adds one line on standard error, the system's words for it after
 * {@code TPSK_ConnectToServer: }. The body is printed whole, so a large document makes a large
 * trace; a program whose standard output is read by another should not fetch.
 *
 * <p>Threads: any thread may fetch; each fetch blocks its thread until it ends.
 */
public final class UrlFetch {
    /**
     * The largest size a fetch takes: the body is read into an array one byte longer than the
     * size, and the VM allocates no array longer than about {@code Integer.MAX_VALUE - 8}.
     */
    public static final int MAX_BYTES = Integer.MAX_VALUE - 9;

    private UrlFetch() {}

    /**
     * The site prefix of the library loaded, read from the library: the only URLs fetched begin
     * with it, byte for byte.
     *
     * @return the prefix, an {@code http://} URL ending in {@code /}
     * @throws UnsatisfiedLinkError when the library cannot be loaded
     */
    public static String sitePrefix() {
        return LibraryNatives.sitePrefixText();
    }

    /**
     * What a fetch brought back.
     *
     * @param status the final HTTP status, such as 200 or 404
     * @param body the body's bytes, at most the size asked for; empty for a status of 400 or more
     * @param truncated true when the body was longer than the size asked for, so that only its
     *     beginning is here
     */
    public record Result(int status, byte[] body, boolean truncated) {
        /**
         * A result; the body is kept as given.
         *
         * @param status the final HTTP status
         * @param body the body's bytes
         * @param truncated whether the body was cut short
         */
        public Result {
            Objects.requireNonNull(body, "body");
        }

        /**
         * Whether the status is one of success.
         *
         * @return true for a status from 200 to 299
         */
        public boolean ok() {
            return status >= 200 && status <= 299;
        }
    }

    /**
     * Fetches a document.
     *
     * <p>An answer with a status of 400 or more is a result with an empty body; the library does
     * not deliver such a body. The time limit covers the answer's header and body, not name
     * resolution and connecting; the library reports no byte count for a fetch past its limit,
     * so that fails.
     *
     * @param url the URL, which must begin with the library's {@link #sitePrefix() site prefix}
     * @param maxBytes the most body bytes to keep, from 0 to {@link #MAX_BYTES}; the fetch
     *     allocates that many bytes and one more, whatever the body's length
     * @param timeout the time limit, any length; a longer one than about 24 days counts as that
     * @return the status, the body and whether it was cut short
     * @throws QuillException when the fetch fails: the code {@link QuillException#LOAD_TIME_LIMIT}
     *     for the time limit, {@link QuillException#LOAD_URL_NOT_ALLOWED} for a URL outside the
     *     prefix (its message names the prefix), and the others of {@code loadURL}
     * @throws IllegalArgumentException for a negative size or timeout, or a size above
     *     {@link #MAX_BYTES}
     * @throws UnsatisfiedLinkError when the library cannot be loaded
     */
    public static Result fetch(String url, int maxBytes, Duration timeout) throws QuillException {
        Objects.requireNonNull(url, "url");
        Objects.requireNonNull(timeout, "timeout");
        if (maxBytes < 0 || maxBytes > MAX_BYTES)
            throw new IllegalArgumentException("maxBytes must be from 0 to " + MAX_BYTES
                    + " (UrlFetch.MAX_BYTES): " + maxBytes);
        if (timeout.isNegative())
            throw new IllegalArgumentException("negative timeout: " + timeout);
        Duration longest = Duration.ofMillis(Integer.MAX_VALUE);
        int ms = (int) (timeout.compareTo(longest) > 0 ? longest : timeout).toMillis();
        Native.ensureLoaded();
        // One byte more than asked for tells a body that was cut short from one that fitted.
        byte[] data = new byte[maxBytes + 1];
        int[] status = {0};
        int n = QuillNativeLib.loadURL(url, data, data.length, ms, status);
        if (n == QuillException.LOAD_FAILED && status[0] >= 400)
            return new Result(status[0], new byte[0], false);
        if (n < 0)
            throw new QuillException("loadURL", n);
        boolean truncated = n > maxBytes;
        return new Result(status[0], Arrays.copyOf(data, Math.min(n, maxBytes)), truncated);
    }
}
