package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.ChildJvm;
import com.quarnell.tonequill.testsupport.LoopbackSite;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * loadURL through the real JVM: the array and string checks, the site prefix, the console trace
 * (read from a child JVM's standard output) and, in the run whose library was built with a
 * loopback prefix, fetches from nginx.
 */
class LoadUrlTest {
    static final String PREFIX = System.getProperty("quill.sitePrefix");
    static final int UNTOUCHED = 777;
    static final int BAD_CHARACTER = -2147483634;  // 0x8000000E
    static final int URL_TOO_LONG = -2147483635;   // 0x8000000D
    static final String ENTRY = "Entering Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL\n";

    static String trace(String url, String shown) {
        return ENTRY + "loadURL: url = " + url + "\nloadURL: ------------\n" + shown
                + "\n------------------\n";
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "dataLength one short    | 16 | 15 | 1 | false | false | false | -9991",
        "dataLength one over     | 16 | 17 | 1 | false | false | false | -9991",
        "empty status array      | 16 | 16 | 0 | false | false | false | -9991",
        "two-element status      | 16 | 16 | 2 | false | false | false | -9991",
        "null data               | 16 | 16 | 1 | true  | false | false | -2",
        "null status             | 16 | 16 | 1 | false | true  | false | -3",
        "null url                | 16 | 16 | 1 | false | false | true  | -1",
    })
    void argumentChecksComeBeforeAnyRequest(String name, int length, int dataLength, int statusLength,
            boolean nullData, boolean nullStatus, boolean nullUrl, int result) {
        byte[] data = nullData ? null : filled(length);
        int[] status = nullStatus ? null : new int[statusLength];
        if (status != null)
            Arrays.fill(status, UNTOUCHED);
        String url = nullUrl ? null : PREFIX + "doc.txt";
        assertEquals(result, QuillNativeLib.loadURL(url, data, dataLength, 1000, status));
        if (data != null)
            assertArrayEquals(filled(length), data);
        if (status != null)
            for (int s : status)
                assertEquals(UNTOUCHED, s);
    }

    @Test
    void urlsOutsideThePrefixAreRefused() {
        List<String> urls = new ArrayList<>();
        for (int i = 0; i < PREFIX.length(); i++) {
            char c = PREFIX.charAt(i);
            if (Character.isLetter(c)) {
                char swapped = Character.isUpperCase(c) ? Character.toLowerCase(c) : Character.toUpperCase(c);
                urls.add(PREFIX.substring(0, i) + swapped + PREFIX.substring(i + 1) + "doc.txt");
            }
        }
        urls.add(PREFIX.substring(0, PREFIX.length() - 1));
        urls.add(PREFIX.substring(0, PREFIX.length() - 1) + "0/doc.txt");
        urls.add(PREFIX.substring(0, PREFIX.length() - 1) + "@example.org/");
        urls.add("http://example.org/" + PREFIX);
        urls.add("");
        for (String url : urls) {
            byte[] data = filled(8);
            int[] status = {UNTOUCHED};
            assertEquals(-4, QuillNativeLib.loadURL(url, data, 8, 1000, status), url);
            assertEquals(UNTOUCHED, status[0], url);
            assertArrayEquals(filled(8), data, url);
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "CR LF     | a%0D%0AX-Injected: 1",
        "LF        | a%0Ab",
        "NUL       | a%00b",
        "tab       | a%09b",
        "DEL       | a%7Fb",
        "space     | a b",
    })
    void urlsThatWouldChangeTheRequestAreRefused(String name, String encodedTail) {
        String url = PREFIX + decode(encodedTail);
        byte[] data = filled(8);
        int[] status = {UNTOUCHED};
        assertEquals(BAD_CHARACTER, QuillNativeLib.loadURL(url, data, 8, 1000, status));
        assertEquals(0, status[0], "status is written, and no status line came back");
        assertArrayEquals(filled(8), data);
    }

    @Test
    void overLongUrlIsRefused() {
        String url = PREFIX + "a".repeat(2058 - PREFIX.length());
        int[] status = {UNTOUCHED};
        assertEquals(URL_TOO_LONG, QuillNativeLib.loadURL(url, new byte[8], 8, 1000, status));
        assertEquals(0, status[0]);
    }

    @Test
    void consoleTraceIsPrintedWordForWord() throws Exception {
        String refused = "HTTP" + PREFIX.substring(4) + "x";
        String expected = "#mismatch\n" + ENTRY + "=-9991\n"
                + "#null url\n" + ENTRY + "=-1\n"
                + "#refused\n" + trace(refused, "abc") + "=-4\n"
                + "#bad character\n" + trace(PREFIX + "a\nb", "") + "=" + BAD_CHARACTER + "\n";
        assertEquals(expected, runChild("checks"));
    }

    /**
     * Fetches from nginx on the port of the loopback build's prefix. Only the run of that build
     * (ctest java_load_url_tests) includes the tag; the main Java run leaves it out.
     */
    @Nested
    @Tag("loopbackSite")
    @TestInstance(TestInstance.Lifecycle.PER_CLASS)
    class FromNginx {
        LoopbackSite site;

        @BeforeAll
        void startNginx() throws Exception {
            site = LoopbackSite.start();
        }

        @AfterAll
        void stopNginx() throws Exception {
            if (site != null)
                site.close();
        }

        byte[] document(String name) throws IOException {
            return site.document(name);
        }

        @ParameterizedTest(name = "/{0}")
        @CsvSource(delimiter = '|', value = {
            "doc.txt    | 200 | doc.txt",
            "bin.dat    | 200 | bin.dat",
            "empty.txt  | 200 | empty.txt",
            "''         | 200 | index.html",
            "moved      | 200 | doc.txt",
            "found      | 200 | sub/a.txt",
            "elsewhere  | 200 | bin.dat",
            "hop6       | 200 | doc.txt",
        })
        void fetchesTheDocument(String path, int status, String file) throws IOException {
            byte[] expected = document(file);
            byte[] data = new byte[expected.length + 100];
            int[] st = {UNTOUCHED};
            assertEquals(expected.length, QuillNativeLib.loadURL(PREFIX + path, data, data.length, 5000, st));
            assertEquals(status, st[0]);
            assertArrayEquals(expected, Arrays.copyOf(data, expected.length));
            assertArrayEquals(new byte[100], Arrays.copyOfRange(data, expected.length, data.length));
        }

        @ParameterizedTest(name = "{0}")
        @CsvSource({"missing.txt, 404", "broken, 500"})
        void errorStatusLeavesTheArrayAlone(String path, int status) {
            byte[] data = filled(64);
            int[] st = {UNTOUCHED};
            assertEquals(-1, QuillNativeLib.loadURL(PREFIX + path, data, 64, 5000, st));
            assertEquals(status, st[0]);
            assertArrayEquals(filled(64), data);
        }

        @ParameterizedTest(name = "array of {0}")
        @CsvSource({"0", "1", "1024", "5000"})
        void fillsTheArrayAndStops(int length) throws IOException {
            byte[] data = new byte[length];
            int[] st = {UNTOUCHED};
            assertEquals(length, QuillNativeLib.loadURL(PREFIX + "bin.dat", data, length, 5000, st));
            assertEquals(200, st[0]);
            assertArrayEquals(Arrays.copyOf(document("bin.dat"), length), data);
        }

        /** The trace shows the array as text up to its first NUL, old bytes past the body too. */
        @Test
        void traceShowsTheBody() throws Exception {
            String old = "z".repeat(8500 - 13);
            assertEquals("#fetch\n" + trace(PREFIX + "sub/a.txt", "sub document\n") + "=13\n"
                    + "#fetch into old bytes\n" + trace(PREFIX + "sub/a.txt", "sub document\n" + old)
                    + "=13\n", runChild("fetch"));
        }
    }

    // ---- helpers ---------------------------------------------------------------------------------

    static byte[] filled(int n) {
        byte[] data = new byte[n];
        Arrays.fill(data, (byte) 0x5a);
        return data;
    }

    static String decode(String text) {
        return java.net.URLDecoder.decode(text.replace("+", "%2B"), StandardCharsets.UTF_8);
    }

    /** Runs main below in a child JVM with this library and returns its standard output. */
    static String runChild(String scenario) throws Exception {
        Process child = ChildJvm.builder(List.of("-Xcheck:jni", "-Dquill.sitePrefix=" + PREFIX),
                                  List.of(QuillNativeLib.class), LoadUrlTest.class, scenario)
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        String out = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(child.waitFor(60, TimeUnit.SECONDS));
        assertEquals(0, child.exitValue(), out);
        return out;
    }

    static void step(String name) {
        System.out.print("#" + name + "\n");
        System.out.flush();
    }

    static void result(int r) {
        System.out.print("=" + r + "\n");
        System.out.flush();
    }

    /** The child JVM's calls; the native trace lands between the markers. */
    public static void main(String[] args) {
        if (args[0].equals("checks")) {
            step("mismatch");
            result(QuillNativeLib.loadURL(PREFIX + "x", new byte[4], 3, 1000, new int[1]));
            step("null url");
            result(QuillNativeLib.loadURL(null, new byte[4], 4, 1000, new int[1]));
            step("refused");
            byte[] shown = "abc\0def".getBytes(StandardCharsets.US_ASCII);
            result(QuillNativeLib.loadURL("HTTP" + PREFIX.substring(4) + "x", shown, shown.length, 1000, new int[1]));
            step("bad character");
            result(QuillNativeLib.loadURL(PREFIX + "a\nb", new byte[4], 4, 1000, new int[1]));
        } else if (args[0].equals("fetch")) {
            step("fetch");
            byte[] data = new byte[13];
            result(QuillNativeLib.loadURL(PREFIX + "sub/a.txt", data, data.length, 5000, new int[1]));
            step("fetch into old bytes");
            byte[] old = new byte[9000];
            Arrays.fill(old, (byte) 'z');
            old[8500] = 0;
            result(QuillNativeLib.loadURL(PREFIX + "sub/a.txt", old, old.length, 5000, new int[1]));
        }
    }
}
