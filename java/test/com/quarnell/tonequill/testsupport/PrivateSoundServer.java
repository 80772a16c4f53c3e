package com.quarnell.tonequill.testsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * A sound server of a test's own, for tests that kill it: started and stopped by the project's
 * scripts/sound-server (found beside the ALSA configuration that the test command's server env
 * names) in a temporary folder, and reached by child JVMs through its env file.
 */
public final class PrivateSoundServer implements AutoCloseable {
    private final Path script;
    private final Path folder;

    private PrivateSoundServer(Path script, Path folder) {
        this.script = script;
        this.folder = folder;
    }

    /** Starts one; the test command's own server env must be set (ALSA_CONFIG_PATH). */
    public static PrivateSoundServer start() throws Exception {
        String config = System.getenv("ALSA_CONFIG_PATH");
        assertTrue(config != null, "ALSA_CONFIG_PATH is not set: run under scripts/test");
        Path script = Path.of(config).getParent().getParent().resolve("sound-server");
        PrivateSoundServer server =
                new PrivateSoundServer(script, Files.createTempDirectory("quill-java-server"));
        server.command("start");
        return server;
    }

    /** The variables a process needs to play through it. */
    public Map<String, String> environment() throws Exception {
        Map<String, String> vars = new HashMap<>();
        for (String line : Files.readAllLines(folder.resolve("env"))) {
            int eq = line.indexOf('=');
            if (line.startsWith("export ") && eq > 0)
                vars.put(line.substring(7, eq), line.substring(eq + 1));
        }
        return vars;
    }

    /** Kills the server with SIGKILL, by its process id, and waits until it has gone. */
    public void kill() throws Exception {
        long pid = Long.parseLong(Files.readString(folder.resolve("jackd.pid")).trim());
        ProcessHandle server = ProcessHandle.of(pid).orElseThrow();
        server.destroyForcibly();
        server.onExit().get(5, TimeUnit.SECONDS);
    }

    /** Starts it again after a kill, under the same name, so that its clients find it. */
    public void startAgain() throws Exception {
        command("start");
    }

    /** Stops the server's process with SIGSTOP, by its id: it hangs without going away. */
    public void pause() throws Exception {
        signal("STOP");
    }

    /** Lets a paused server run on (SIGCONT). */
    public void resume() throws Exception {
        signal("CONT");
    }

    private void signal(String name) throws Exception {
        String pid = Files.readString(folder.resolve("jackd.pid")).trim();
        ProcessBuilder builder = new ProcessBuilder("kill", "-" + name, pid).inheritIO();
        builder.environment().remove("LD_PRELOAD");
        Process p = builder.start();
        assertTrue(p.waitFor(10, TimeUnit.SECONDS), "kill -" + name + " " + pid);
        assertEquals(0, p.exitValue(), "kill -" + name + " " + pid);
    }

    /**
     * Stops it. A killed server's entry in JACK's registry of servers stays until one of the
     * same name starts and ends again, so a killed one is started once more first.
     */
    @Override
    public void close() throws Exception {
        long pid = Long.parseLong(Files.readString(folder.resolve("jackd.pid")).trim());
        if (ProcessHandle.of(pid).map(ProcessHandle::isAlive).orElse(false) == false)
            command("start");
        command("stop");
        try (var files = Files.walk(folder)) {
            files.sorted(java.util.Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
        }
    }

    private void command(String what) throws Exception {
        Path log = folder.resolve(what + ".log");
        ProcessBuilder builder = new ProcessBuilder(script.toString(), what, folder.toString())
                .redirectErrorStream(true).redirectOutput(log.toFile());
        // The server and its tools are not under test: a sanitizer runtime preloaded into this
        // JVM must not reach them (ps deadlocks with it preloaded).
        builder.environment().remove("LD_PRELOAD");
        Process p = builder.start();
        boolean ended = p.waitFor(30, TimeUnit.SECONDS);
        if (!ended)
            p.destroyForcibly();
        String out = Files.readString(log);
        assertTrue(ended, "sound-server " + what + " did not end within 30 s: " + out);
        assertEquals(0, p.exitValue(), "sound-server " + what + ": " + out);
    }
}
