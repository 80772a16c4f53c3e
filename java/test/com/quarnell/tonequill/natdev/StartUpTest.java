package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.ChildJvm;
import com.quarnell.tonequill.testsupport.PrivateSoundServer;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * A start-up that waits for a stopped server holds up no other lifecycle call: the delete of a
 * stream made meanwhile answers within a lifecycle call's bound, not once the start-up gives up
 * (20 s).
 */
@Tag("ownServer")
class StartUpTest {
    /** A lifecycle call's bound: the lock's wait (9 s), then its work (3 s). */
    private static final long LIFECYCLE_BOUND_MS = 12_000;

    @Test
    void aDeleteDoesNotWaitForAStartUpOnAStoppedServer() throws Exception {
        List<String> lines = new ArrayList<>();
        try (PrivateSoundServer server = PrivateSoundServer.start()) {
            ProcessBuilder pb = ChildJvm.builder(List.of("-Xcheck:jni"),
                    List.of(QuillNativeLib.class), StartUpProbe.class).redirectErrorStream(true);
            pb.environment().putAll(server.environment());
            Process probe = pb.start();
            try (BufferedReader out = new BufferedReader(
                         new InputStreamReader(probe.getInputStream()));
                 OutputStream commands = probe.getOutputStream()) {
                String line = expect(out, "ready", lines);
                server.pause();
                try {
                    commands.write('\n');
                    commands.flush();
                    line = expect(out, "deleteStream ", lines);
                } finally {
                    server.resume();
                }
                commands.write('\n');
                commands.flush();
                expect(out, "createDefaultDevice answered", lines);
                Matcher m = Pattern.compile("deleteStream (\\d+) ms -> (-?\\d+)").matcher(line);
                assertTrue(m.matches(), line);
                assertEquals(0, Integer.parseInt(m.group(2)), line);
                assertTrue(Long.parseLong(m.group(1)) <= LIFECYCLE_BOUND_MS, line);
            } finally {
                if (!probe.waitFor(60, TimeUnit.SECONDS))
                    probe.destroyForcibly();
            }
            assertEquals(0, probe.exitValue(), "the probe: " + lines);
        }
    }

    /** Reads until a line that starts with prefix, which it returns; fails at the end. */
    private static String expect(BufferedReader out, String prefix, List<String> lines)
            throws Exception {
        String line;
        while ((line = out.readLine()) != null) {
            lines.add(line);
            if (line.startsWith(prefix))
                return line;
        }
        throw new AssertionError("no \"" + prefix + "\" from the probe: " + lines);
    }
}
