package com.quarnell.tonequill.quill;

/**
 * The program that the loading tests run in a JVM of their own: opens a device twice through the
 * API and prints "loaded" or each error's class and message.
 */
public final class LoadProbe {
    private LoadProbe() {}

    /** Where the library's mapping comes from, and that file's permissions. */
    private static void printMapping() throws java.io.IOException {
        for (String line : java.nio.file.Files.readAllLines(java.nio.file.Path.of("/proc/self/maps"))) {
            int at = line.indexOf('/');
            if (at < 0 || !line.contains(System.mapLibraryName("Quillnat07")))
                continue;
            String range = line.substring(0, line.indexOf(' '));
            String mode = java.nio.file.attribute.PosixFilePermissions.toString(
                    java.nio.file.Files.getPosixFilePermissions(
                            java.nio.file.Path.of("/proc/self/map_files", range)));
            System.out.println("mapped " + mode + " " + line.substring(at));
            return;
        }
        System.out.println("mapped nothing");
    }

    public static void main(String[] args) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try (QuillDevice device = QuillDevice.openDefault()) {
                System.out.println("loaded version "
                        + com.quarnell.tonequill.natdev.QuillNativeLib.getVersion());
                if (attempt == 0)
                    printMapping();
            } catch (Throwable e) {
                System.out.println("error " + e.getClass().getName() + ": "
                        + String.valueOf(e.getMessage()).replace('\n', ' '));
            }
        }
    }
}
