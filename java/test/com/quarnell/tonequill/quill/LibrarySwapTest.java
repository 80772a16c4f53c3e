package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A second local user tries to put a library of their own in the place of the copy that a JVM
 * extracts from the jar, while it starts: the JVM either refuses its temporary folder, naming it,
 * or loads its own copy, never the other user's. The test makes that user, so it runs as root
 * only; it is skipped otherwise.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
class LibrarySwapTest {
    private static final int STARTS = 10;

    /**
     * What the other user runs: every new quillnat folder is renamed aside and a folder of the
     * other user's, ready with the planted library (the build's stand-in of version 6) under the
     * copy's name, is renamed into its place. Ends once the stop file exists.
     */
    private static final String ATTACK = """
            stop=$1 tmp=$2 stub=$3
            stage() { mkdir "$tmp/.stage" && cp "$stub" "$tmp/.stage/libQuillnat07.so"; }
            stage
            while [ ! -e "$stop" ]; do
                for d in "$tmp"/quillnat*; do
                    case $d in *.aside) continue ;; esac
                    [ -d "$d" ] && [ ! -e "$d.aside" ] || continue
                    mv "$d" "$d.aside" 2>/dev/null || continue
                    mv "$tmp/.stage" "$d" && echo "swapped $d" && stage
                done
            done
            """;

    private String attacker;
    private Path base;

    @BeforeAll
    void makeTheOtherUser() throws Exception {
        boolean root = "root".equals(System.getProperty("user.name"));
        if (!root)
            System.out.println("LibrarySwapTest skipped: it makes a second user, which needs root");
        Assumptions.assumeTrue(root, "needs root to make a second user");
        attacker = "quillswap" + ThreadLocalRandom.current().nextInt(100000, 1000000);
        assertEquals(0, run("useradd", "--system", "--no-create-home", "--shell",
                "/usr/sbin/nologin", attacker), "useradd");
        base = Files.createTempDirectory("quill-swap");
        Files.setPosixFilePermissions(base, PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    @AfterAll
    void removeTheOtherUser() throws Exception {
        if (attacker != null)
            assertEquals(0, run("userdel", attacker), "userdel");
        if (base != null)
            run("rm", "-rf", base.toString());
    }

    // The system's tools, without the sanitizer runtime a test run may preload into this JVM.
    private static ProcessBuilder tool(String... command) {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        return builder;
    }

    private static int run(String... command) throws Exception {
        Process p = tool(command).inheritIO().start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS), String.join(" ", command));
        return p.exitValue();
    }

    @ParameterizedTest(name = "a temporary folder of mode {0}")
    @CsvSource({"777", "1777"})
    void theOtherUserCannotSwapTheLibrary(String mode) throws Exception {
        Path dir = Files.createDirectory(base.resolve("case-" + mode));
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path tmp = Files.createDirectory(dir.resolve("tmp"));
        assertEquals(0, run("chmod", mode, tmp.toString()));
        Path stub = Files.copy(LoadingTest.oldVersionStub(), dir.resolve("planted.so"));
        Files.setPosixFilePermissions(stub, PosixFilePermissions.fromString("rw-r--r--"));
        Path stop = dir.resolve("stop");
        Process attack = tool("runuser", "-u", attacker, "--", "bash", "-c", ATTACK,
                "attack", stop.toString(), tmp.toString(), stub.toString())
                .redirectErrorStream(true).start();
        List<List<String>> starts = new ArrayList<>();
        String swaps;
        try {
            Thread.sleep(200);  // the other user is watching
            for (int i = 0; i < STARTS; ++i)
                starts.add(LoadingTest.probeLines(tmp, "quillnat.jar",
                        Files.createDirectories(dir.resolve("no-library-here"))));
        } finally {
            Files.createFile(stop);
            assertTrue(attack.waitFor(10, TimeUnit.SECONDS), "the other user's loop ends");
            swaps = new String(attack.getInputStream().readAllBytes());
        }
        System.out.printf("mode %s: the other user swapped %d time(s)%n", mode,
                swaps.lines().filter(l -> l.startsWith("swapped")).count());
        String real = tmp.toRealPath().toString();
        for (List<String> lines : starts) {
            if (mode.equals("777")) {
                assertEquals(2, lines.size(), lines.toString());
                for (String line : lines)
                    assertTrue(line.startsWith("error java.lang.UnsatisfiedLinkError: ")
                            && line.contains("the temporary folder " + real
                                    + " (java.io.tmpdir) is not safe"), line);
            } else {
                // Its own copy: version 7, owner-only, in a folder of its own in the parent.
                assertEquals(3, lines.size(), lines.toString());
                assertEquals(List.of("loaded version 7", "loaded version 7"),
                        List.of(lines.get(0), lines.get(2)));
                assertTrue(lines.get(1).startsWith("mapped rw------- " + real + "/quillnat"),
                        lines.get(1));
            }
        }
    }

    /** A temporary folder of the other user's, who could rename what is in it, is refused. */
    @org.junit.jupiter.api.Test
    void aTemporaryFolderOfAnotherUserIsRefused() throws Exception {
        Path tmp = Files.createDirectory(base.resolve("theirs"));
        assertEquals(0, run("chown", attacker, tmp.toString()));
        List<String> lines = LoadingTest.probeIn(tmp, "quillnat.jar",
                Files.createDirectories(base.resolve("no-library-here")));
        assertEquals(2, lines.size(), lines.toString());
        for (String line : lines)
            assertTrue(line.startsWith("error java.lang.UnsatisfiedLinkError: ")
                    && line.contains("the temporary folder " + tmp.toRealPath()
                            + " (java.io.tmpdir) is not safe")
                    && line.contains("it belongs to another user (uid "), line);
    }
}
