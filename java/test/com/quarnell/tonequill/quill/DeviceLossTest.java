package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.quarnell.tonequill.testsupport.ChildJvm;
import com.quarnell.tonequill.testsupport.PrivateSoundServer;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * A device whose sound server is killed under it, in a JVM of its own on a server of the test's
 * own: the loss is reported, blocking transfers without a timeout end instead of waiting for
 * ever, and once the server is started again a reopened device plays and records with the same
 * voices.
 */
@Tag("ownServer")
class DeviceLossTest {
    @Test
    void aKilledServerIsReportedAndAReopenedDevicePlaysAgain() throws Exception {
        List<String> lines = new ArrayList<>();
        try (PrivateSoundServer server = PrivateSoundServer.start()) {
            ProcessBuilder pb = ChildJvm.builder(List.of(), List.of(QuillDevice.class),
                    DeviceLossProbe.class).redirectErrorStream(true);
            pb.environment().putAll(server.environment());
            Process probe = pb.start();
            // A transfer that parks for ever would hang the probe: it is ended, and the lines
            // show where it stopped.
            CompletableFuture.delayedExecutor(120, TimeUnit.SECONDS).execute(
                    probe::destroyForcibly);
            try (BufferedReader out = new BufferedReader(
                         new InputStreamReader(probe.getInputStream()));
                 OutputStream commands = probe.getOutputStream()) {
                List<String> all = new ArrayList<>();
                String line;
                while ((line = out.readLine()) != null && !line.startsWith("ready"))
                    all.add(line);
                assertEquals("ready lost false", line, "the probe started: " + all);
                server.kill();
                commands.write('\n');
                commands.flush();
                while ((line = out.readLine()) != null && !line.equals("waiting"))
                    all.add(line);
                server.startAgain();
                commands.write('\n');
                commands.flush();
                while ((line = out.readLine()) != null)
                    all.add(line);
                for (String l : all)
                    if (l.matches("(lost|write|read|reopened|heard) .*|end"))
                        lines.add(l);
            } finally {
                if (!probe.waitFor(60, TimeUnit.SECONDS))
                    probe.destroyForcibly();
            }
        }
        String loss = Integer.toString(QuillException.DEVICE_UNAVAILABLE);
        assertEquals(List.of("lost true true true", "write " + loss, "read " + loss,
                "reopened lost false gain -6.0 pan 0.5 started true true", "heard the tone",
                "end"), lines);
    }
}
