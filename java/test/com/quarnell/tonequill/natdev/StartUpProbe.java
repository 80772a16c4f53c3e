package com.quarnell.tonequill.natdev;

import java.io.BufferedReader;
import java.io.InputStreamReader;

/**
 * The program that StartUpTest runs in a JVM of its own on a server of the test's own. Leaves a
 * stream whose device is gone, so that PortAudio is down, and prints "ready"; once told that the
 * server is stopped, starts a device on one thread (its start-up waits for the server), deletes
 * the stream on this one, and prints how long the delete took and what it answered; once told
 * that the server runs on, prints what the create answered.
 */
public final class StartUpProbe {
    private StartUpProbe() {}

    public static void main(String[] args) throws Exception {
        BufferedReader commands = new BufferedReader(new InputStreamReader(System.in));
        int device = QuillNativeLib.createDefaultDevice();
        if (device == 0)
            throw new IllegalStateException("createDefaultDevice answered 0");
        int stream = QuillNativeLib.createOutputStream(device, 44100f, 2, 16);
        check(QuillNativeLib.open(stream), "open");
        check(QuillNativeLib.close(stream), "close");
        check(QuillNativeLib.deleteDevice(device), "deleteDevice");  // the last initialisation
        System.out.println("ready");
        commands.readLine();

        int[] created = {-1};
        Thread create = new Thread(() -> created[0] = QuillNativeLib.createDefaultDevice());
        create.start();
        Thread.sleep(500);  // the create is waiting for the start-up by then
        long t0 = System.nanoTime();
        int deleted = QuillNativeLib.deleteStream(stream);
        System.out.println("deleteStream " + (System.nanoTime() - t0) / 1_000_000 + " ms -> "
                + deleted);
        commands.readLine();
        create.join(60_000);
        System.out.println("createDefaultDevice " + (create.isAlive() ? "hung" : "answered"));
        if (created[0] > 0)
            QuillNativeLib.deleteDevice(created[0]);
    }

    private static void check(int result, String what) {
        if (result != 0)
            throw new IllegalStateException(what + " -> " + result);
    }
}
