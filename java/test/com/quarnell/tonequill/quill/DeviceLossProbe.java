package com.quarnell.tonequill.quill;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.time.Duration;

/**
 * The program that DeviceLossTest runs in a JVM of its own on a server of the test's own: starts
 * an output and an input voice and prints "ready"; once told that the server has gone, reports
 * the loss and what blocking transfers without a timeout do; once told that a server runs again,
 * reopens the device and reports whether its voices play and record again.
 */
public final class DeviceLossProbe {
    private DeviceLossProbe() {}

    public static void main(String[] args) throws Exception {
        BufferedReader commands = new BufferedReader(new InputStreamReader(System.in));
        try (QuillDevice device = QuillDevice.openDefault();
             OutputVoice out = device.openOutput(44100, 1);
             InputVoice in = device.openInput(44100, 1)) {
            out.setGain(-6);
            out.setPan(0.5f);
            out.start();
            in.start();
            System.out.println("ready lost " + device.isLost());
            System.out.flush();
            commands.readLine();  // the server has gone
            long until = System.nanoTime() + 10_000_000_000L;
            while (!device.isLost() && System.nanoTime() < until)
                Thread.sleep(10);
            System.out.println("lost " + device.isLost() + " " + out.isDeviceLost() + " "
                    + in.isDeviceLost());
            System.out.println("write " + outcome(() -> out.write(new short[4 * 44100])));
            System.out.println("read " + outcome(() -> in.read(new short[4 * 44100])));
            System.out.println("waiting");
            System.out.flush();
            commands.readLine();  // a server runs again
            device.reopen();
            System.out.println("reopened lost " + device.isLost() + " gain " + out.gain()
                    + " pan " + out.pan() + " started " + out.isStarted() + " " + in.isStarted());
            in.flush();
            out.write(Signals.tone(1000, 44100, 1, 17640, 16000));
            short[] got = new short[22050];
            in.read(got, 0, got.length, Duration.ofSeconds(5));
            double level = Signals.measure(Signals.channel(got, 1, 0), 1000, 44100)[1];
            System.out.println("heard " + (level > 1000 ? "the tone" : "" + level));
        }
        System.out.println("end");
    }

    interface Call {
        int run() throws Exception;
    }

    private static String outcome(Call call) {
        try {
            return "returned " + call.run();
        } catch (QuillException e) {
            return Integer.toString(e.code());
        } catch (Exception e) {
            return e.getClass().getSimpleName();
        }
    }
}
