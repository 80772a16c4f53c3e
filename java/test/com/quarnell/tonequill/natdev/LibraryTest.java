package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** getVersion and errorCodeToText through the real JVM. */
class LibraryTest {
    @Test
    void versionIsSeven() {
        assertEquals(7, QuillNativeLib.getVersion());
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource(delimiter = '|', value = {
        "0      | Success",
        "-10000 | Host error.",
        "-9995  | Sample format not supported",
        "-9991  | Buffer too small.",
        "-9989  | Invalid stream pointer.",
        "-9986  | Device Unavailable.",
        "1      | Illegal error number.",
        "-1     | Illegal error number.",
        "-9985  | Illegal error number.",
        "-10001 | Illegal error number.",
        "-2147483646 | Illegal error number.",
    })
    void everyCodeHasItsText(int code, String text) {
        byte[] buffer = new byte[64];
        int n = QuillNativeLib.errorCodeToText(code, buffer, buffer.length);
        assertEquals(text.length(), n);
        assertEquals(text, new String(buffer, 0, n, StandardCharsets.US_ASCII));
    }

    @ParameterizedTest(name = "room {0} copies {1}")
    @CsvSource({"64, 7", "8, 7", "7, 6", "1, 0", "0, 0"})
    void copyLeavesTheRestOfTheArrayAlone(int room, int copied) {
        byte[] buffer = new byte[room];
        Arrays.fill(buffer, (byte) 0xFF);
        assertEquals(copied, QuillNativeLib.errorCodeToText(0, buffer, room));
        byte[] expected = new byte[room];
        Arrays.fill(expected, (byte) 0xFF);
        System.arraycopy("Success".getBytes(StandardCharsets.US_ASCII), 0, expected, 0, copied);
        assertArrayEquals(expected, buffer);
    }

    @Test
    void lengthThatDiffersFromTheArrayCopiesNothing() {
        byte[] buffer = new byte[64];
        Arrays.fill(buffer, (byte) 0xFF);
        byte[] before = buffer.clone();
        assertEquals(-9991, QuillNativeLib.errorCodeToText(-9991, buffer, 63));
        assertEquals(-9991, QuillNativeLib.errorCodeToText(-9991, buffer, 65));
        assertEquals(-9991, QuillNativeLib.errorCodeToText(-9991, buffer, -1));
        assertArrayEquals(before, buffer);
        assertEquals(-9991, QuillNativeLib.errorCodeToText(0, null, 0));
    }
}
