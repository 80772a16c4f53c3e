package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.ChildJvm;
import com.quarnell.tonequill.testsupport.PrivateSoundServer;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Each way a call fails for want of a device, driven for real in a JVM of its own
 * (FailureProbe): the exception's reason is the case's, and its message words it. The cases
 * that stop or kill a server do it to a server of the test's own.
 */
class FailureReasonTest {
    /** What is done to the sound system before, or between the probe's "ready" and its call. */
    enum Setting {
        SHARED,      // the test command's own server, left alone
        PAUSED,      // a private server, stopped with SIGSTOP once the probe is ready
        KILLED,      // a private server, killed once the probe is ready
        NO_SERVER,   // the test's ALSA configuration, and a server name nothing runs under
        BAD_CONFIG,  // an ALSA configuration that names no pcm.default
    }

    @ParameterizedTest(name = "{0} on {1}")
    @CsvSource(delimiter = '|', value = {
        "33rdStart           | SHARED     | start               | -9986 | ALL_SLOTS_STARTED"
                + "    | all 32 output slots of the device are started",
        "secondInput         | SHARED     | open                | -9986 | INPUT_ALREADY_OPEN"
                + "   | an input voice is already open on this device",
        "openOnStoppedServer | PAUSED     | open                | -9986 | NOT_ANSWERING"
                + "        | the sound system did not answer in time",
        "stopOnKilledServer  | KILLED     | stop                | -9986 | DEVICE_GONE"
                + "          | the device or its sound server is gone",
        "openDefault         | NO_SERVER  | createDefaultDevice | 0     | NO_DEFAULT_DEVICE"
                + "    | no default output or input device",
        "openDefault         | BAD_CONFIG | createDefaultDevice | 0     | BAD_CONFIGURATION"
                + "    | pcm.default",
    })
    void eachCaseSaysWhy(String scenario, Setting setting, String operation, int code,
                         QuillException.Reason reason, String words) throws Exception {
        String line = runProbe(scenario, setting);
        String prefix = "failed " + code + " " + reason + " " + operation + " failed: ";
        assertTrue(line.startsWith(prefix), "expected " + prefix + "..., got " + line);
        assertTrue(line.contains(words), line);
        assertTrue(line.endsWith("(code " + code + ")"), line);
        if (code == QuillException.NO_HANDLE)
            assertTrue(!line.contains("out of memory"), line);
    }

    private static String runProbe(String scenario, Setting setting) throws Exception {
        PrivateSoundServer server = setting == Setting.PAUSED || setting == Setting.KILLED
                ? PrivateSoundServer.start() : null;
        Path folder = Files.createTempDirectory("quill-failure");
        try {
            ProcessBuilder pb = ChildJvm.builder(List.of("-Xcheck:jni"),
                    List.of(QuillDevice.class), FailureProbe.class, scenario)
                    .redirectErrorStream(true);
            Map<String, String> env = pb.environment();
            if (server != null)
                env.putAll(server.environment());
            if (setting == Setting.NO_SERVER)
                env.put("JACK_DEFAULT_SERVER", "quill-none-" + ProcessHandle.current().pid());
            if (setting == Setting.BAD_CONFIG) {
                Path config = folder.resolve("asound.conf");
                Files.writeString(config, "pcm.elsewhere { type null }\n");
                env.put("ALSA_CONFIG_PATH", config.toString());
            }
            return converse(pb.start(), server, setting);
        } finally {
            if (server != null)
                server.close();
            try (var files = Files.walk(folder)) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    /** Waits for "ready", does the setting's deed, lets the probe call, and returns its answer. */
    private static String converse(Process probe, PrivateSoundServer server, Setting setting)
            throws Exception {
        List<String> seen = new ArrayList<>();
        boolean paused = false;
        try (BufferedReader out = new BufferedReader(
                     new InputStreamReader(probe.getInputStream()));
             OutputStream commands = probe.getOutputStream()) {
            String line;
            while ((line = out.readLine()) != null && !line.equals("ready"))
                seen.add(line);
            assertEquals("ready", line, "the probe started: " + seen);
            if (setting == Setting.PAUSED) {
                server.pause();
                paused = true;
            }
            if (setting == Setting.KILLED)
                server.kill();
            commands.write('\n');
            commands.flush();
            while ((line = out.readLine()) != null) {
                if (line.startsWith("failed ") || line.equals("no failure"))
                    break;
                seen.add(line);
            }
            assertTrue(line != null, "the probe gave no answer: " + seen);
            if (paused) {
                server.resume();
                paused = false;
            }
            // The rest of its output (the audio library's words on a missing server) drains here.
            while (out.readLine() != null) {}
            assertTrue(probe.waitFor(60, TimeUnit.SECONDS), "the probe did not end");
            return line;
        } finally {
            if (paused)
                server.resume();
            if (probe.isAlive())
                probe.destroyForcibly();
        }
    }
}
