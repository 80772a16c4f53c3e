package com.quarnell.tonequill.natdev;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.CodeSource;
import java.util.Collection;
import java.util.Enumeration;
import java.util.Locale;
import java.util.SortedSet;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.stream.Stream;

/**
 * Finds and loads the native library for {@link QuillNativeLib}, whose static initialiser calls
 * {@link #load} once, and checks that the library found is the one the class was written for.
 */
final class LibraryLoader {
    /** The library's base name. */
    static final String NAME = "Quillnat07";

    /** What {@link QuillNativeLib#getVersion} answers in the library this class goes with. */
    static final int INTERFACE_VERSION = 7;

    /** The system property that names the library's file when java.library.path lacks it. */
    static final String PATH_PROPERTY = "quillnat.library.path";

    private LibraryLoader() {}

    /**
     * Loads the library from java.library.path, then from the file that {@value #PATH_PROPERTY}
     * names, then from the copy inside the jar. When all three fail, one error tells every place
     * tried, why each failed and how to fix it, so the cause never hides behind a later
     * NoClassDefFoundError. The first library that loads must report {@link #INTERFACE_VERSION};
     * one of another version fails the load, and no later place is tried, since the JVM cannot
     * unload it.
     */
    static void load() {
        String file = System.mapLibraryName(NAME);
        StringBuilder tried = new StringBuilder();
        String found = null;
        try {
            System.loadLibrary(NAME);
            found = foundOnLibraryPath(file);
        } catch (UnsatisfiedLinkError e) {
            tried.append("\n  1. System.loadLibrary: ").append(e.getMessage());
        }
        String path = System.getProperty(PATH_PROPERTY);
        if (found == null) {
            tried.append("\n  2. the file named by -D").append(PATH_PROPERTY).append(": ");
            if (path == null || path.isEmpty()) {
                tried.append("the property is not set");
            } else {
                try {
                    String absolute = Path.of(path).toAbsolutePath().toString();
                    System.load(absolute);
                    found = absolute + " (named by -D" + PATH_PROPERTY + ")";
                } catch (UnsatisfiedLinkError | InvalidPathException e) {
                    tried.append(path).append(": ").append(e.getMessage());
                }
            }
        }
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        String resource = "/" + entryFor(osName, osArch);
        if (found == null) {
            tried.append("\n  3. ").append(resource).append(" inside the jar: ");
            String failure = loadFromJar(resource, osName, osArch);
            if (failure == null)
                found = QuillNativeLib.class.getResource(resource) + " (the copy inside the jar)";
            else
                tried.append(failure);
        }
        if (found == null)
            throw new UnsatisfiedLinkError("Cannot load the native library " + file
                    + " of " + QuillNativeLib.class.getName() + ". Tried:" + tried
                    + "\nTo fix it, do one of these: run java with -Djava.library.path=DIR, DIR"
                    + " being the folder that holds " + file + " (the build folder, or"
                    + " /usr/lib/jni once installed); run it with -D" + PATH_PROPERTY
                    + "=/path/to/" + file + "; or put the jar the build makes, which carries the"
                    + " library, on the class path. The library needs PortAudio"
                    + " (libportaudio.so.2) to be installed.");
        checkVersion(found);
    }

    /** Fails unless the library just loaded from {@code found} reports the expected version. */
    private static void checkVersion(String found) {
        int version;
        try {
            version = QuillNativeLib.getVersion();
        } catch (UnsatisfiedLinkError e) {
            throw new UnsatisfiedLinkError(mismatchMessage(found, null));
        }
        if (version != INTERFACE_VERSION)
            throw new UnsatisfiedLinkError(mismatchMessage(found, version));
    }

    /**
     * The error's text for a library at {@code found} whose getVersion answered {@code version},
     * or that has no getVersion (null).
     */
    static String mismatchMessage(String found, Integer version) {
        String answer = version == null ? "has no getVersion()"
                                        : "reports getVersion() = " + version;
        return "The native library " + found + " " + answer + ", but "
                + QuillNativeLib.class.getName() + " needs version " + INTERFACE_VERSION
                + ": it is another build or release of " + NAME + ". Remove it, or put the"
                + " matching library ahead of it (-Djava.library.path=DIR, or -D" + PATH_PROPERTY
                + "=/path/to/" + System.mapLibraryName(NAME) + ").";
    }

    /**
     * Which file System.loadLibrary took: the first folder of java.library.path that holds it, as
     * the JVM searches them.
     */
    private static String foundOnLibraryPath(String file) {
        String path = System.getProperty("java.library.path", "");
        for (String folder : path.split(File.pathSeparator)) {
            if (folder.isEmpty())
                continue;
            File candidate = new File(folder, file);
            if (candidate.isFile())
                return candidate.getAbsolutePath() + " (found on java.library.path)";
        }
        return file + " (found by System.loadLibrary)";
    }

    /**
     * The name of a platform among the jar's natives, os-arch, from the JVM's os.name and
     * os.arch as the usual Java native-library layouts spell them: "Windows ..." is windows,
     * "Linux" linux, "Mac OS X" or "Darwin" macos; amd64 and x86_64 are x86-64, aarch64 and
     * arm64 aarch64, i386 to i686 x86. Anything else is kept, lower case, spaces as '-'.
     */
    static String platform(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT).trim();
        if (os.startsWith("windows"))
            os = "windows";
        else if (os.startsWith("linux"))
            os = "linux";
        else if (os.startsWith("mac os x") || os.startsWith("darwin"))
            os = "macos";
        String arch = osArch.toLowerCase(Locale.ROOT).trim();
        switch (arch) {
            case "amd64", "x86_64", "x86-64", "x64" -> arch = "x86-64";
            case "aarch64", "arm64" -> arch = "aarch64";
            case "x86", "i386", "i486", "i586", "i686" -> arch = "x86";
            default -> { }
        }
        return os.replace(' ', '-') + "-" + arch.replace(' ', '-');
    }

    /**
     * The jar entry of the library for a JVM of that os.name and os.arch, natives/PLATFORM/FILE,
     * FILE being the library's name on that system (Quillnat07.dll, libQuillnat07.dylib,
     * libQuillnat07.so), not this JVM's: the choice can be asked for any platform.
     */
    static String entryFor(String osName, String osArch) {
        String platform = platform(osName, osArch);
        String file;
        if (platform.startsWith("windows-"))
            file = NAME + ".dll";
        else if (platform.startsWith("macos-"))
            file = "lib" + NAME + ".dylib";
        else
            file = "lib" + NAME + ".so";
        return "natives/" + platform + "/" + file;
    }

    /**
     * The library entries of a jar, or of a folder of classes: every natives/PLATFORM/FILE that
     * is a file.
     */
    static SortedSet<String> nativesIn(Path jarOrFolder) throws IOException {
        SortedSet<String> entries = new TreeSet<>();
        if (Files.isDirectory(jarOrFolder)) {
            Path natives = jarOrFolder.resolve("natives");
            if (!Files.isDirectory(natives))
                return entries;
            try (Stream<Path> files = Files.walk(natives, 2)) {
                files.filter(f -> Files.isRegularFile(f) && natives.relativize(f).getNameCount() == 2)
                        .forEach(f -> entries.add(
                                "natives/" + natives.relativize(f).toString().replace(File.separatorChar, '/')));
            }
            return entries;
        }
        try (JarFile jar = new JarFile(jarOrFolder.toFile())) {
            for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
                JarEntry entry = e.nextElement();
                String[] parts = entry.getName().split("/", -1);
                if (!entry.isDirectory() && parts.length == 3 && parts[0].equals("natives")
                        && !parts[1].isEmpty() && !parts[2].isEmpty())
                    entries.add(entry.getName());
            }
        }
        return entries;
    }

    /** The platforms that the library entries are for, in order. */
    static SortedSet<String> platformsOf(Collection<String> entries) {
        SortedSet<String> platforms = new TreeSet<>();
        for (String entry : entries)
            platforms.add(entry.split("/")[1]);
        return platforms;
    }

    /**
     * Why a jar with these library entries has none for a JVM of that os.name and os.arch: the
     * platform and the ones the jar has.
     */
    static String noNativeMessage(String osName, String osArch, Collection<String> entries) {
        SortedSet<String> platforms = platformsOf(entries);
        return "it has no native library for this platform, " + platform(osName, osArch)
                + " (os.name \"" + osName + "\", os.arch \"" + osArch + "\"); it has "
                + (platforms.isEmpty() ? "no natives at all (a jar of the classes alone)"
                                       : "natives for " + String.join(", ", platforms));
    }

    /**
     * Copies the jar's library into a new folder of the user's own, under java.io.tmpdir, and
     * loads it from there. Returns null once loaded, otherwise why it failed. The copy is deleted
     * as soon as it is loaded (the mapping outlives the file), and on exit should the deletion
     * fail.
     *
     * <p>Between the copy and its load, nobody else may be able to put another file in its
     * place. So the folder is made owner-only, with a random name, and checked to be so; every
     * folder above it must belong to the user or to root and be writable by nobody else, unless
     * it has the sticky bit (as /tmp has), which keeps others from renaming what is not theirs.
     * A temporary folder that fails this is refused, not replaced by another place: the JVM's
     * java.io.tmpdir stays the one choice, and the error says how to make it a safe one. Where
     * the file system has no POSIX rights (Windows), the new folder takes the rights of
     * java.io.tmpdir, which must belong to the user, as each user's own temporary folder does.
     */
    private static String loadFromJar(String resource, String osName, String osArch) {
        URL url = QuillNativeLib.class.getResource(resource);
        if (url == null) {
            CodeSource source = QuillNativeLib.class.getProtectionDomain().getCodeSource();
            String listing = "";
            try {
                if (source != null)
                    listing = ": " + noNativeMessage(osName, osArch,
                            nativesIn(Path.of(source.getLocation().toURI())));
            } catch (IOException | java.net.URISyntaxException | IllegalArgumentException
                    | java.nio.file.FileSystemNotFoundException e) {
                listing = " (its natives could not be listed: " + e + ")";
            }
            return "not there (the class came from "
                    + (source == null ? "an unknown place" : source.getLocation()) + ")" + listing;
        }
        Path dir = null;
        Path copy = null;
        try (InputStream in = url.openStream()) {
            Path parent = Path.of(System.getProperty("java.io.tmpdir")).toRealPath();
            boolean posix = Files.getFileStore(parent).supportsFileAttributeView("unix");
            String name = resource.substring(resource.lastIndexOf('/') + 1);
            if (posix) {
                // The folders above are checked before anything is made in them, where the
                // process's user can be read (Linux); elsewhere the user is the owner of the
                // folder just made, which the check then removes should it fail.
                Integer known = effectiveUid();
                if (known != null)
                    checkParents(parent, known);
                // A random name (of a secure generator), created owner-only and never reused.
                dir = Files.createTempDirectory(parent, "quillnat",
                        PosixFilePermissions.asFileAttribute(
                                PosixFilePermissions.fromString("rwx------")));
                int user = known != null ? known : attribute(dir, "uid");
                if (known == null)
                    checkParents(parent, user);
                checkPrivate(dir, user, true);
                copy = dir.resolve(name);
                Files.createFile(copy, PosixFilePermissions.asFileAttribute(
                                               PosixFilePermissions.fromString("rw-------")));
            } else {
                // Windows: java.io.tmpdir is the user's own folder, whose rights a new folder
                // inherits; one that belongs to someone else is refused as above.
                dir = Files.createTempDirectory(parent, "quillnat");
                checkOwnedParent(parent, Files.getOwner(dir, LinkOption.NOFOLLOW_LINKS));
                copy = dir.resolve(name);
                Files.createFile(copy);
            }
            // Into the file as created: a copy that replaced it would take the umask's mode.
            try (OutputStream out = Files.newOutputStream(copy)) {
                in.transferTo(out);
            }
            if (posix)
                checkPrivate(copy, attribute(dir, "uid"), false);  // the folder's checked owner
            System.load(copy.toString());
            return null;
        } catch (UnsafeFolderException e) {
            return "found at " + url + ", but " + e.getMessage();
        } catch (IOException | UnsupportedOperationException | SecurityException
                | IllegalArgumentException | UnsatisfiedLinkError e) {
            return "found at " + url + ", but " + (copy != null ? copy : "its copy") + ": " + e
                    + " (if the temporary folder is mounted noexec, -Djava.io.tmpdir=DIR picks"
                    + " another)";
        } finally {
            // deleteOnExit runs in reverse order: the folder is registered before its file.
            if (!deleted(copy)) {
                dir.toFile().deleteOnExit();
                copy.toFile().deleteOnExit();
            } else if (dir != null && !deleted(dir)) {
                dir.toFile().deleteOnExit();
            }
        }
    }

    /** A folder that cannot hold the copy safely. */
    static final class UnsafeFolderException extends IOException {
        private static final long serialVersionUID = 1L;

        UnsafeFolderException(String message) {
            super(message);
        }
    }

    /**
     * Fails unless java.io.tmpdir (its links resolved) and every folder above it belong to the
     * user or to root and nobody else can write to them, or they have the sticky bit.
     */
    private static void checkParents(Path parent, int user) throws IOException {
        for (Path p = parent; p != null; p = p.getParent()) {
            int owner = attribute(p, "uid");
            int mode = attribute(p, "mode");
            String problem = null;
            if (owner != user && owner != 0)
                problem = "it belongs to another user (uid " + owner + ")";
            else if ((mode & 0022) != 0 && (mode & 01000) == 0)
                problem = "others can write to it and it has no sticky bit (mode "
                        + Integer.toOctalString(mode & 07777) + ")";
            if (problem != null)
                throw unsafe(parent, p, problem);
        }
    }

    /** Where no POSIX rights can be read: java.io.tmpdir must belong to the user. */
    private static void checkOwnedParent(Path parent, UserPrincipal user) throws IOException {
        UserPrincipal owner = Files.getOwner(parent);
        if (!owner.equals(user))
            throw unsafe(parent, parent, "it belongs to " + owner.getName() + ", not to "
                    + user.getName());
    }

    private static UnsafeFolderException unsafe(Path parent, Path p, String problem) {
        return new UnsafeFolderException("the temporary folder " + parent
                + " (java.io.tmpdir) is not safe for its copy: "
                + (p.equals(parent) ? "" : "the folder above it " + p + ": ") + problem
                + ", so another user could put a library of their own in the copy's"
                + " place. Run java with -Djava.io.tmpdir=DIR, DIR being a folder only"
                + " you can write to or one with the sticky bit, as /tmp is");
    }

    /** Fails unless what the loader just made is the user's alone, not a link, of its kind. */
    private static void checkPrivate(Path path, int user, boolean folder) throws IOException {
        boolean kind = folder ? Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)
                              : Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS);
        int owner = attribute(path, "uid");
        int mode = attribute(path, "mode");
        if (!kind || owner != user || (mode & 0077) != 0)
            throw new UnsafeFolderException((folder ? "the folder " : "the copy ") + path
                    + " could not be made the user's alone: it is "
                    + (kind ? "" : "not a plain " + (folder ? "folder" : "file") + ", ")
                    + "of uid " + owner + " with mode " + Integer.toOctalString(mode & 07777));
    }

    private static int attribute(Path path, String name) throws IOException {
        return (Integer) Files.getAttribute(path, "unix:" + name, LinkOption.NOFOLLOW_LINKS);
    }

    /** The process's effective user id from /proc, or null where there is none. */
    private static Integer effectiveUid() throws IOException {
        Path status = Path.of("/proc/self/status");
        if (!Files.isReadable(status))
            return null;
        for (String line : Files.readAllLines(status)) {
            if (line.startsWith("Uid:"))
                return Integer.parseInt(line.substring(4).trim().split("\\s+")[1]);
        }
        throw new IOException("/proc/self/status has no Uid line");
    }

    private static boolean deleted(Path path) {
        try {
            if (path != null)
                Files.deleteIfExists(path);
            return true;
        } catch (IOException | SecurityException e) {
            return false;
        }
    }
}
