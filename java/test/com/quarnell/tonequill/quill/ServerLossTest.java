package com.quarnell.tonequill.quill;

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
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Voices whose sound server is killed under them, in a JVM of its own on a server of the test's
 * own: the stop that fails leaves the voice stopped, as the library has it, so that a start
 * after it asks the library again and reports the loss rather than doing nothing.
 */
@Tag("ownServer")
class ServerLossTest {
    @Test
    void aStopThatFailsLeavesTheVoiceStoppedAndTheNextStartReportsTheLoss() throws Exception {
        List<String> lines = new ArrayList<>();
        try (PrivateSoundServer server = PrivateSoundServer.start()) {
            ProcessBuilder pb = ChildJvm.builder(List.of(), List.of(QuillDevice.class),
                    ServerLossProbe.class).redirectErrorStream(true);
            pb.environment().putAll(server.environment());
            Process probe = pb.start();
            try (BufferedReader out = new BufferedReader(
                         new InputStreamReader(probe.getInputStream()));
                 OutputStream commands = probe.getOutputStream()) {
                String line;
                while ((line = out.readLine()) != null && !line.equals("ready"))
                    lines.add(line);
                assertEquals("ready", line, "the probe started: " + lines);
                server.kill();
                commands.write('\n');
                commands.flush();
                lines.clear();
                while ((line = out.readLine()) != null)
                    if (line.matches("(output|input) .*|end"))
                        lines.add(line);
            } finally {
                if (!probe.waitFor(30, TimeUnit.SECONDS))
                    probe.destroyForcibly();
            }
        }
        String loss = Integer.toString(QuillException.DEVICE_UNAVAILABLE);
        List<String> expected = new ArrayList<>();
        for (String voice : new String[] {"output", "input"})
            expected.addAll(List.of(voice + " stop " + loss, voice + " started false",
                    voice + " start " + loss, voice + " started false"));
        expected.add("end");
        assertEquals(expected, lines);
    }
}
