package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.LoopbackSite;
import java.time.Duration;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The fetch helper through the real library: refusals here, and, in the run whose library was
 * built with a loopback prefix, documents from nginx, whole, cut short and missing.
 */
class UrlFetchTest {
    static final String PREFIX = System.getProperty("quill.sitePrefix");

    @Test
    void aUrlOutsideThePrefixFailsWithItsCodeAndText() {
        QuillException e = assertThrows(QuillException.class,
                () -> UrlFetch.fetch("http://127.0.0.2/elsewhere", 16, Duration.ofSeconds(1)));
        assertEquals("loadURL", e.operation());
        assertEquals(QuillException.LOAD_URL_NOT_ALLOWED, e.code());
        assertEquals("the URL does not begin with the site prefix " + PREFIX, e.text());
        assertTrue(e.getMessage().contains(PREFIX), e.getMessage());
    }

    /** Run against two builds of the library, each with its own prefix: it is the library's. */
    @Test
    void theSitePrefixIsTheOneTheLibraryWasBuiltWith() {
        assertTrue(PREFIX != null && PREFIX.startsWith("http://"), "quill.sitePrefix: " + PREFIX);
        assertEquals(PREFIX, UrlFetch.sitePrefix());
    }

    @Test
    void argumentsAreChecked() {
        assertThrows(IllegalArgumentException.class,
                () -> UrlFetch.fetch(PREFIX + "x", -1, Duration.ofSeconds(1)));
        // Sizes whose array (one byte longer) the VM cannot allocate, whatever the heap.
        for (int size : new int[] {Integer.MAX_VALUE - 1, Integer.MAX_VALUE - 2, Integer.MAX_VALUE,
                                   UrlFetch.MAX_BYTES + 1}) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
                    () -> UrlFetch.fetch(PREFIX + "x", size, Duration.ofSeconds(1)));
            assertTrue(e.getMessage().contains(String.valueOf(UrlFetch.MAX_BYTES)), e.getMessage());
        }
        assertThrows(IllegalArgumentException.class,
                () -> UrlFetch.fetch(PREFIX + "x", 16, Duration.ofSeconds(-1)));
        assertThrows(NullPointerException.class,
                () -> UrlFetch.fetch(PREFIX + "x", 16, null));
    }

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

        /** maxBytes is the document's length plus `extra` (negative: fewer bytes than it has). */
        @ParameterizedTest(name = "{0} with {1} bytes to spare")
        @CsvSource({"bin.dat, 0", "bin.dat, 100", "bin.dat, -1", "bin.dat, -1000", "doc.txt, -1",
                    "empty.txt, 0", "moved, 0"})
        void returnsTheBodyAndWhetherItWasCutShort(String path, int extra) throws Exception {
            String file = path.equals("moved") ? "doc.txt" : path;  // a redirection to doc.txt
            byte[] whole = site.document(file);
            int max = whole.length + extra;
            UrlFetch.Result r = UrlFetch.fetch(PREFIX + path, max, Duration.ofSeconds(5));
            assertEquals(200, r.status());
            assertTrue(r.ok());
            assertEquals(extra < 0, r.truncated(), "cut short");
            assertArrayEquals(Arrays.copyOf(whole, Math.min(max, whole.length)), r.body());
        }

        @ParameterizedTest(name = "{0}")
        @CsvSource({"missing.txt, 404", "broken, 500"})
        void anErrorStatusIsAResultWithNoBody(String path, int status) throws Exception {
            UrlFetch.Result r = UrlFetch.fetch(PREFIX + path, 64, Duration.ofSeconds(5));
            assertEquals(status, r.status());
            assertEquals(0, r.body().length);
            assertTrue(!r.ok() && !r.truncated());
        }
    }
}
