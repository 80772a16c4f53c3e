package com.quarnell.tonequill.quill;

import java.io.BufferedReader;
import java.io.InputStreamReader;

/**
 * The program that ServerLossTest runs in a JVM of its own on a server of the test's own: starts
 * an output and an input voice, prints "ready", and once told that the server has gone, stops
 * and starts each again and prints what each call answered.
 */
public final class ServerLossProbe {
    private ServerLossProbe() {}

    interface Call {
        void run() throws Exception;
    }

    private static String outcome(Call call) {
        try {
            call.run();
            return "ok";
        } catch (QuillException e) {
            return Integer.toString(e.code());
        } catch (Exception e) {
            return e.getClass().getSimpleName();
        }
    }

    private static void report(String name, Voice v) {
        System.out.println(name + " stop " + outcome(v::stop));
        System.out.println(name + " started " + v.isStarted());
        System.out.println(name + " start " + outcome(v::start));
        System.out.println(name + " started " + v.isStarted());
    }

    public static void main(String[] args) throws Exception {
        BufferedReader commands = new BufferedReader(new InputStreamReader(System.in));
        try (QuillDevice device = QuillDevice.openDefault();
             OutputVoice out = device.openOutput(44100, 2);
             InputVoice in = device.openInput(44100, 2)) {
            out.start();
            in.start();
            out.write(new short[8192]);
            System.out.println("ready");
            System.out.flush();
            commands.readLine();  // the server has gone
            Thread.sleep(300);
            report("output", out);
            report("input", in);
        }
        System.out.println("end");
    }
}
