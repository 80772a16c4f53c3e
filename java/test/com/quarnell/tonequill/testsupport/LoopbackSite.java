package com.quarnell.tonequill.testsupport;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * The loopback test site of the fetch tests: nginx on 127.0.0.1 and 127.0.0.2 at the port of the
 * library's site prefix (system property quill.sitePrefix), started from the script that the
 * property quill.nginxServe names (tests/net/nginx/serve), in a temporary folder of its own, and
 * stopped by its process id. The loopback run (tests/net/run-loopback-java) sets both properties.
 */
public final class LoopbackSite implements AutoCloseable {
    private final Process nginx;
    private final Path folder;

    private LoopbackSite(Process nginx, Path folder) {
        this.nginx = nginx;
        this.folder = folder;
    }

    /** Starts nginx and returns once both addresses accept connections. */
    public static LoopbackSite start() throws Exception {
        int port = URI.create(System.getProperty("quill.sitePrefix")).getPort();
        Path folder = Files.createTempDirectory("quill-java-nginx");
        Path log = folder.resolve("serve.log");
        Process nginx = new ProcessBuilder(System.getProperty("quill.nginxServe"),
                folder.toString(), Integer.toString(port))
                .redirectErrorStream(true)
                .redirectOutput(log.toFile())
                .start();
        LoopbackSite site = new LoopbackSite(nginx, folder);
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        try {
            while (!(accepts("127.0.0.1", port) && accepts("127.0.0.2", port))) {
                assertTrue(nginx.isAlive(), "nginx exited: " + Files.readString(log));
                assertTrue(System.nanoTime() < deadline, "nginx did not start listening");
                Thread.sleep(20);
            }
        } catch (Throwable e) {
            site.close();
            throw e;
        }
        return site;
    }

    /** The bytes of a document the site serves, by its path under the site's root. */
    public byte[] document(String name) throws IOException {
        return Files.readAllBytes(folder.resolve("docs").resolve(name));
    }

    /** Stops nginx and removes its folder. */
    @Override
    public void close() throws Exception {
        ProcessHandle.of(nginx.pid()).ifPresent(ProcessHandle::destroy);
        nginx.waitFor(10, TimeUnit.SECONDS);
        try (Stream<Path> paths = Files.walk(folder)) {
            paths.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
        }
    }

    private static boolean accepts(String host, int port) {
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress(host, port), 200);
            return true;
        } catch (IOException e) {
            return false;
        }
    }
}
