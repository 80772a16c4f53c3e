package com.quarnell.tonequill.quill;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.List;

/**
 * The program that FailureReasonTest runs in a JVM of its own, one scenario per run: it prepares
 * what the scenario needs, prints "ready", waits for a line on standard input (the test has done
 * to the server what the scenario asks meanwhile), makes the call that fails, and prints
 * "failed CODE REASON MESSAGE", or "no failure".
 */
public final class FailureProbe {
    private FailureProbe() {}

    interface Call {
        void run() throws QuillException;
    }

    private static void pause(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    public static void main(String[] args) throws Exception {
        BufferedReader commands = new BufferedReader(new InputStreamReader(System.in));
        List<AutoCloseable> held = new ArrayList<>();
        Call call;
        try {
            switch (args[0]) {
                case "openDefault" -> call = () -> held.add(QuillDevice.openDefault());
                case "33rdStart" -> {
                    QuillDevice device = QuillDevice.openDefault();
                    held.add(device);
                    List<OutputVoice> voices = new ArrayList<>();
                    for (int i = 0; i < 33; ++i) {
                        OutputVoice v = device.openOutput(22050, 1, 1024);
                        held.add(0, v);
                        voices.add(v);
                    }
                    for (int i = 0; i < 32; ++i)
                        voices.get(i).start();
                    call = voices.get(32)::start;
                }
                case "secondInput" -> {
                    QuillDevice device = QuillDevice.openDefault();
                    held.add(device);
                    held.add(0, device.openInput(44100, 1));
                    call = () -> held.add(0, device.openInput(44100, 1));
                }
                case "openOnStoppedServer" -> {
                    QuillDevice device = QuillDevice.openDefault();
                    held.add(device);
                    call = () -> held.add(0, device.openOutput(44100, 2));
                }
                case "stopOnKilledServer" -> {
                    QuillDevice device = QuillDevice.openDefault();
                    held.add(device);
                    OutputVoice v = device.openOutput(44100, 2);
                    held.add(0, v);
                    v.start();
                    v.write(new short[4096]);
                    call = () -> {
                        pause(300);  // as a program would notice the loss: a moment later
                        v.stop();
                    };
                }
                default -> throw new IllegalArgumentException(args[0]);
            }
            System.out.println("ready");
            System.out.flush();
            commands.readLine();
            try {
                call.run();
                System.out.println("no failure");
            } catch (QuillException e) {
                System.out.println("failed " + e.code() + " " + e.reason() + " " + e.getMessage());
            }
            System.out.flush();
        } finally {
            for (AutoCloseable c : held)
                c.close();
        }
    }
}
