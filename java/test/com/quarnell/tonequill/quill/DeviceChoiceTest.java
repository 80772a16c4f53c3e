package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.ChildJvm;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * A voice on a chosen device is heard on that device only: in a JVM of its own, whose ALSA
 * configuration (the test command's, and two devices of the test's own) puts "quillfirst" on the
 * left channel of the server's loop and "quillsecond" on the right one.
 */
class DeviceChoiceTest {
    static final String DEVICES = """
            pcm.quillfirst {
                type plug
                slave.pcm { type jack playback_ports { 0 "loop:input_1" }
                            capture_ports { 0 "loop:output_1" } }
            }
            pcm.quillsecond {
                type plug
                slave.pcm { type jack playback_ports { 0 "loop:input_2" }
                            capture_ports { 0 "loop:output_2" } }
            }
            """;

    @Test
    void aVoiceOnTheSecondDeviceIsHeardThereAndNotOnTheFirst() throws Exception {
        Path folder = Files.createTempDirectory("quill-devices");
        Path config = folder.resolve("asound.conf");
        Files.writeString(config, Files.readString(Path.of(System.getenv("ALSA_CONFIG_PATH")))
                + DEVICES);
        List<String> lines;
        try {
            ProcessBuilder pb = ChildJvm.builder(List.of("-Xcheck:jni"),
                    List.of(QuillDevice.class), DeviceChoiceProbe.class, "quillsecond",
                    "quillfirst").redirectErrorStream(true);
            pb.environment().put("ALSA_CONFIG_PATH", config.toString());
            Process probe = pb.start();
            lines = new String(probe.getInputStream().readAllBytes()).lines().toList();
            assertTrue(probe.waitFor(60, TimeUnit.SECONDS));
        } finally {
            Files.delete(config);
            Files.delete(folder);
        }
        assertTrue(lines.contains("device ALSA/quillfirst#0 128 128"), lines.toString());
        assertTrue(lines.contains("device ALSA/quillsecond#0 128 128"), lines.toString());
        assertTrue(lines.contains("device ALSA/default#0 128 128"), lines.toString());
        assertEquals(List.of("played on quillsecond: left silent right tone",
                "played on quillfirst: left tone right silent", "end"),
                lines.stream().filter(l -> l.startsWith("played") || l.equals("end")).toList(),
                lines.toString());
    }
}
