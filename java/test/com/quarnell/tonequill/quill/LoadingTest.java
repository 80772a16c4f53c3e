package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quarnell.tonequill.testsupport.ChildJvm;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * How the binding class finds the library, each way in a JVM of its own with a java.library.path
 * that lacks it: the copy inside quillnat.jar, the file the property names, and the error that
 * lists every place tried when none has it; and how it refuses a library of another version.
 */
class LoadingTest {
    /** The jar's folder of natives for the Linux machines the tests run on. */
    static final String THIS_PLATFORM = "linux-"
            + Map.of("amd64", "x86-64", "aarch64", "aarch64").get(System.getProperty("os.arch"));

    @TempDir
    Path dir;

    private static Path library() {
        String folder = System.getProperty("java.library.path").split(File.pathSeparator)[0];
        return Path.of(folder, System.mapLibraryName("Quillnat07"));
    }

    /** The build's stand-in for another release, whose getVersion answers 6 (java/CMakeLists.txt). */
    static Path oldVersionStub() throws Exception {
        return ChildJvm.origin(LoadProbe.class).resolveSibling("old-version-stub")
                .resolve(System.mapLibraryName("Quillnat07"));
    }

    /** Runs LoadProbe with the jar and the options; its output, and its temporary folder empty. */
    private List<String> probe(String jar, String... options) throws Exception {
        return probeWithLibraryPath(jar, Files.createDirectory(dir.resolve("no-library-here")),
                options);
    }

    private List<String> probeWithLibraryPath(String jar, Path libraryPath, String... options)
            throws Exception {
        return probeIn(Files.createDirectory(dir.resolve("tmp")), jar, libraryPath, options);
    }

    /** As probeWithLibraryPath, with `tmp` as the JVM's temporary folder. */
    static List<String> probeIn(Path tmp, String jar, Path libraryPath, String... options)
            throws Exception {
        List<String> lines = probeLines(tmp, jar, libraryPath, options);
        try (Stream<Path> left = Files.list(tmp)) {
            assertEquals(List.of(), left.toList(), "the extracted copy is deleted");
        }
        return lines;
    }

    /** Runs LoadProbe with `tmp` as its temporary folder; the lines it reports. */
    static List<String> probeLines(Path tmp, String jar, Path libraryPath, String... options)
            throws Exception {
        List<String> command = new ArrayList<>(List.of(ChildJvm.launcher().toString(),
                "-Djava.library.path=" + libraryPath, "-Djava.io.tmpdir=" + tmp));
        command.addAll(List.of(options));
        Path jarPath = ChildJvm.origin(com.quarnell.tonequill.natdev.QuillNativeLib.class).resolveSibling(jar);
        Path tests = ChildJvm.origin(LoadProbe.class);
        command.addAll(List.of("-cp", jarPath + File.pathSeparator + tests,
                LoadProbe.class.getName()));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes());
        assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        assertEquals(0, p.exitValue(), out);
        return out.lines().filter(l -> l.startsWith("loaded") || l.startsWith("error")
                || l.startsWith("mapped")).toList();
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "from the copy inside the jar, quillnat.jar, false",
        "from the file the property names, quillnat-classes.jar, true",
    })
    void loadsWithoutTheLibraryPath(String name, String jar, boolean property) throws Exception {
        String option = property ? "-Dquillnat.library.path=" + library() : "-Dunused=1";
        List<String> lines = probe(jar, option);
        assertEquals(3, lines.size(), lines.toString());
        assertEquals(List.of("loaded version 7", "loaded version 7"), List.of(lines.get(0), lines.get(2)));
        String mapped = lines.get(1);
        if (property) {
            assertTrue(mapped.endsWith(" " + library().toRealPath()), mapped);
        } else {
            // An owner-only copy in the JVM's temporary folder, deleted once loaded.
            String copy = dir.resolve("tmp").toRealPath() + "/quillnat";
            assertTrue(mapped.startsWith("mapped rw------- " + copy), mapped);
            assertTrue(mapped.endsWith("/" + System.mapLibraryName("Quillnat07") + " (deleted)"), mapped);
        }
    }

    /**
     * The copy inside the jar goes only where nobody else can put another file in its place:
     * a temporary folder (or one above it) that others can write to without the sticky bit is
     * refused, by name; a sticky one, as /tmp is, is used.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "writable by all, no sticky bit   | rwxrwxrwx | rwxr-xr-x | false | false",
        "writable by its group            | rwxrwx--- | rwxr-xr-x | false | false",
        "below a folder writable by all   | rwx------ | rwxrwxrwx | true  | false",
        "writable by all, sticky          | sticky    | rwxr-xr-x | false | true",
        "the user's alone                 | rwx------ | rwxr-xr-x | false | true",
    })
    void aTemporaryFolderOthersCouldChangeIsRefused(String name, String mode, String aboveMode,
            boolean aboveIsTheProblem, boolean used) throws Exception {
        Path above = Files.createDirectory(dir.resolve("above"));
        Path tmp = Files.createDirectory(above.resolve("tmp"));
        setMode(above, aboveMode);
        setMode(tmp, mode);
        List<String> lines = probeIn(tmp, "quillnat.jar",
                Files.createDirectory(dir.resolve("no-library-here")));
        if (used) {
            assertEquals(List.of("loaded version 7", "loaded version 7"),
                    List.of(lines.get(0), lines.get(2)), lines.toString());
            assertTrue(lines.get(1).startsWith(
                    "mapped rw------- " + tmp.toRealPath() + "/quillnat"),
                    lines.get(1));
            return;
        }
        assertEquals(2, lines.size(), lines.toString());
        Path problem = aboveIsTheProblem ? above : tmp;
        for (String line : lines) {
            assertTrue(line.startsWith("error java.lang.UnsatisfiedLinkError: "), line);
            for (String part : new String[] {
                     "the temporary folder " + tmp.toRealPath() + " (java.io.tmpdir) is not safe",
                     aboveIsTheProblem ? "the folder above it " + problem.toRealPath() : "",
                     mode.equals("rwxrwx---") ? "others can write to it and it has no sticky bit"
                                              : "(mode 777)",
                     "-Djava.io.tmpdir=DIR"})
                assertTrue(line.contains(part), "lacks \"" + part + "\": " + line);
        }
    }

    /** Sets a folder's mode: rwx letters, or "sticky" for rwxrwxrwt. */
    static void setMode(Path folder, String mode) throws Exception {
        if (mode.equals("sticky")) {
            Process p = new ProcessBuilder("chmod", "1777", folder.toString()).inheritIO().start();
            assertEquals(0, p.waitFor());
        } else {
            Files.setPosixFilePermissions(folder,
                    java.nio.file.attribute.PosixFilePermissions.fromString(mode));
        }
    }

    @Test
    void whenNothingHasItOneErrorNamesEveryPlaceTriedEveryTime() throws Exception {
        Path missing = dir.resolve("nowhere").resolve(System.mapLibraryName("Quillnat07"));
        List<String> lines = probe("quillnat-classes.jar", "-Dquillnat.library.path=" + missing);
        assertEquals(2, lines.size(), lines.toString());
        for (String line : lines) {
            assertTrue(line.startsWith("error java.lang.UnsatisfiedLinkError: "), line);
            for (String part : new String[] {
                     "System.loadLibrary: no Quillnat07 in java.library.path",
                     "-Dquillnat.library.path: " + missing,
                     "/natives/" + THIS_PLATFORM + "/libQuillnat07.so inside the jar: not there",
                     "quillnat-classes.jar",
                     "no native library for this platform, " + THIS_PLATFORM,
                     "it has no natives at all",
                     "To fix it", "-Djava.library.path=DIR"})
                assertTrue(line.contains(part), "lacks \"" + part + "\": " + line);
        }
        assertEquals(lines.get(0), lines.get(1), "the second attempt tells the same");
    }

    /**
     * The first library found is another release: the load fails naming that file and the
     * version it reports, and the copy inside quillnat.jar is not tried after it.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"on java.library.path, false", "named by the property, true"})
    void aLibraryOfAnotherVersionIsRefusedByNameAndVersion(String name, boolean property)
            throws Exception {
        Path stub = oldVersionStub();
        assertTrue(Files.isRegularFile(stub), stub + " is built with the tests");
        List<String> lines = property
                ? probe("quillnat.jar", "-Dquillnat.library.path=" + stub)
                : probeWithLibraryPath("quillnat.jar", stub.getParent());
        String found = stub + (property ? " (named by -Dquillnat.library.path)"
                                        : " (found on java.library.path)");
        assertEquals(2, lines.size(), lines.toString());
        for (String line : lines) {
            assertTrue(line.startsWith("error java.lang.UnsatisfiedLinkError: The native library "
                    + found + " reports getVersion() = 6, but"
                    + " com.quarnell.tonequill.natdev.QuillNativeLib needs version 7"), line);
        }
        assertEquals(lines.get(0), lines.get(1), "the second attempt tells the same");
    }
}
