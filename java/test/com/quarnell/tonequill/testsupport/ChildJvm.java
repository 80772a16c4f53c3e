package com.quarnell.tonequill.testsupport;

import java.io.File;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Another JVM for a test, started through java.home's own launcher with this JVM's library path.
 * Not the command this process reports for itself: under an emulator that is the emulated
 * binary, which the system cannot start without the emulator in front of it, while java.home's
 * launcher is whatever the run put there (on an arm64 run under qemu, a wrapper that starts the
 * arm64 JVM through qemu).
 */
public final class ChildJvm {
    private ChildJvm() {}

    /**
     * The command that runs main with arguments, the JVM options first, and the folders or jars
     * that hold the classes of classPath (main's own included) as its class path.
     */
    public static List<String> command(List<String> options, List<Class<?>> classPath,
            Class<?> main, String... arguments) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(launcher().toString());
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        command.addAll(options);
        List<String> path = new ArrayList<>();
        for (Class<?> c : classPath)
            path.add(origin(c).toString());
        String mainOrigin = origin(main).toString();
        if (!path.contains(mainOrigin))
            path.add(mainOrigin);
        command.add("-cp");
        command.add(String.join(File.pathSeparator, path));
        command.add(main.getName());
        command.addAll(List.of(arguments));
        return command;
    }

    /** A ProcessBuilder of command(...). */
    public static ProcessBuilder builder(List<String> options, List<Class<?>> classPath,
            Class<?> main, String... arguments) throws Exception {
        return new ProcessBuilder(command(options, classPath, main, arguments));
    }

    /** java.home/bin/java (java.exe on Windows). */
    public static Path launcher() {
        String name = System.getProperty("os.name").startsWith("Windows") ? "java.exe" : "java";
        return Path.of(System.getProperty("java.home"), "bin", name);
    }

    /** The jar or folder a class was loaded from. */
    public static Path origin(Class<?> c) throws Exception {
        return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI());
    }
}
