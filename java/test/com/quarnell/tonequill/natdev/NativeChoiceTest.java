package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.SortedSet;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Which entry of a jar the loader takes for a JVM of a given os.name and os.arch, against the
 * listing of a jar laid out as the all-platforms quillnat.jar is, and what it says when the jar
 * has none for it. No foreign library is loaded: the choice alone is under test.
 */
class NativeChoiceTest {
    static final List<String> ALL_PLATFORMS = List.of("natives/linux-aarch64/libQuillnat07.so",
            "natives/linux-x86-64/libQuillnat07.so", "natives/windows-x86-64/Quillnat07.dll");

    @TempDir
    Path dir;

    /** A jar with the given entries (each a few bytes), and the folders and files beside them. */
    private Path jarWith(List<String> entries) throws Exception {
        Path jar = dir.resolve("natives.jar");
        try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(jar))) {
            for (String name : List.of("com/quarnell/tonequill/natdev/QuillNativeLib.class",
                     "natives/", "natives/README", "natives/linux-x86-64/"))
                put(out, name);
            for (String name : entries)
                put(out, name);
        }
        return jar;
    }

    private static void put(JarOutputStream out, String name) throws Exception {
        out.putNextEntry(new JarEntry(name));
        if (!name.endsWith("/"))
            out.write(new byte[] {0x7f, 'E', 'L', 'F'});
        out.closeEntry();
    }

    @ParameterizedTest(name = "{0} / {1}")
    @CsvSource(delimiter = '|', value = {
        "Linux               | amd64   | natives/linux-x86-64/libQuillnat07.so",
        "Linux               | x86_64  | natives/linux-x86-64/libQuillnat07.so",
        "Linux               | aarch64 | natives/linux-aarch64/libQuillnat07.so",
        "Linux               | arm64   | natives/linux-aarch64/libQuillnat07.so",
        "Windows 10          | amd64   | natives/windows-x86-64/Quillnat07.dll",
        "Windows Server 2022 | AMD64   | natives/windows-x86-64/Quillnat07.dll",
        "Windows 11          | x86_64  | natives/windows-x86-64/Quillnat07.dll",
    })
    void eachPlatformOfTheJarGetsItsOwnEntry(String osName, String osArch, String expected)
            throws Exception {
        SortedSet<String> listing = LibraryLoader.nativesIn(jarWith(ALL_PLATFORMS));
        assertEquals(ALL_PLATFORMS, List.copyOf(listing), "the jar's library entries");
        String entry = LibraryLoader.entryFor(osName, osArch);
        assertEquals(expected, entry);
        assertTrue(listing.contains(entry));
    }

    /**
     * A platform the jar lacks: the entry it would take, and an error naming the platform, the
     * JVM's own words for it, and every platform the jar has.
     */
    @ParameterizedTest(name = "{0} / {1}")
    @CsvSource(delimiter = '|', value = {
        "Mac OS X   | aarch64 | natives/macos-aarch64/libQuillnat07.dylib | macos-aarch64",
        "Mac OS X   | x86_64  | natives/macos-x86-64/libQuillnat07.dylib  | macos-x86-64",
        "Windows 11 | aarch64 | natives/windows-aarch64/Quillnat07.dll    | windows-aarch64",
        "Linux      | riscv64 | natives/linux-riscv64/libQuillnat07.so    | linux-riscv64",
        "Linux      | i386    | natives/linux-x86/libQuillnat07.so        | linux-x86",
        "FreeBSD    | amd64   | natives/freebsd-x86-64/libQuillnat07.so   | freebsd-x86-64",
    })
    void aPlatformTheJarLacksIsNamedWithTheOnesItHas(String osName, String osArch,
            String expected, String platform) throws Exception {
        SortedSet<String> listing = LibraryLoader.nativesIn(jarWith(ALL_PLATFORMS));
        String entry = LibraryLoader.entryFor(osName, osArch);
        assertEquals(expected, entry);
        assertFalse(listing.contains(entry), entry);
        assertEquals("it has no native library for this platform, " + platform + " (os.name \""
                        + osName + "\", os.arch \"" + osArch + "\"); it has natives for"
                        + " linux-aarch64, linux-x86-64, windows-x86-64",
                LibraryLoader.noNativeMessage(osName, osArch, listing));
    }

    @Test
    void aJarOfTheClassesAloneSaysSo() throws Exception {
        SortedSet<String> listing = LibraryLoader.nativesIn(jarWith(List.of()));
        assertEquals(List.of(), List.copyOf(listing));
        assertTrue(LibraryLoader.noNativeMessage("Linux", "amd64", listing)
                           .endsWith("; it has no natives at all (a jar of the classes alone)"));
    }

    /** A folder of classes on the class path is listed as a jar is. */
    @Test
    void aFolderIsListedAsAJarIs() throws Exception {
        for (String entry : ALL_PLATFORMS) {
            Path file = dir.resolve("classes").resolve(entry);
            Files.createDirectories(file.getParent());
            try (OutputStream out = Files.newOutputStream(file)) {
                out.write(1);
            }
        }
        Files.createDirectories(dir.resolve("classes/natives/macos-aarch64"));
        Files.writeString(dir.resolve("classes/natives/README"), "not a library");
        assertEquals(ALL_PLATFORMS, List.copyOf(LibraryLoader.nativesIn(dir.resolve("classes"))));
    }

    /** quillnat.jar of the build, beside the classes. */
    private static Path buildsJar() throws Exception {
        Path jar = Path.of(QuillNativeLib.class.getProtectionDomain().getCodeSource()
                                   .getLocation().toURI());
        return jar.getFileName().toString().equals("quillnat.jar") ? jar
                                                                   : jar.resolveSibling("quillnat.jar");
    }

    /** The jar the build makes has the entry this JVM takes. */
    @Test
    void theBuildsJarHasThisPlatformsEntry() throws Exception {
        String entry = LibraryLoader.entryFor(System.getProperty("os.name"),
                System.getProperty("os.arch"));
        assertTrue(LibraryLoader.nativesIn(buildsJar()).contains(entry),
                buildsJar() + " lacks " + entry + ": " + LibraryLoader.nativesIn(buildsJar()));
    }

    /**
     * The jar of every platform (scripts/jar-all runs this with -Dquillnat.allPlatformsJar=true):
     * the JVM of each platform finds its own library in it. A jar of this machine's alone
     * leaves the case out.
     */
    @ParameterizedTest(name = "{0} / {1}")
    @CsvSource(delimiter = '|', value = {
        "Linux      | amd64   | natives/linux-x86-64/libQuillnat07.so",
        "Linux      | aarch64 | natives/linux-aarch64/libQuillnat07.so",
        "Windows 10 | amd64   | natives/windows-x86-64/Quillnat07.dll",
    })
    void theAllPlatformsJarServesEachOfItsPlatforms(String osName, String osArch, String expected)
            throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(Boolean.getBoolean("quillnat.allPlatformsJar"),
                "not the jar of every platform");
        String entry = LibraryLoader.entryFor(osName, osArch);
        assertEquals(expected, entry);
        assertEquals(ALL_PLATFORMS, List.copyOf(LibraryLoader.nativesIn(buildsJar())));
        assertTrue(LibraryLoader.nativesIn(buildsJar()).contains(entry));
    }
}
