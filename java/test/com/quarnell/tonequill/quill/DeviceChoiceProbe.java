package com.quarnell.tonequill.quill;

import java.time.Duration;
import java.util.List;

/**
 * The program that DeviceChoiceTest runs in a JVM of its own, under an ALSA configuration of the
 * test's own that adds two devices, each on one channel of the server's loop: lists the devices,
 * then plays a tone on each named device while it records both loop channels, and prints the
 * tone's level on each.
 */
public final class DeviceChoiceProbe {
    private DeviceChoiceProbe() {}

    public static void main(String[] args) throws Exception {
        List<DeviceInfo> devices = QuillDevice.list();
        for (DeviceInfo d : devices)
            System.out.println("device " + d.id() + " " + d.maxOutputChannels() + " "
                    + d.maxInputChannels());
        DeviceInfo loop = DeviceTest.find(devices, "ALSA/jackloop#0");
        for (String name : args) {
            DeviceInfo output = DeviceTest.find(devices, "ALSA/" + name + "#0");
            try (QuillDevice device = QuillDevice.open(output, loop);
                 OutputVoice out = device.openOutput(44100, 1);
                 InputVoice in = device.openInput(44100, 2)) {
                in.start();
                out.start();
                out.write(Signals.tone(1000, 44100, 1, 17640, 16000));
                short[] got = new short[2 * 22050];
                in.read(got, 0, got.length, Duration.ofSeconds(5));
                double left = Signals.measure(Signals.channel(got, 2, 0), 1000, 44100)[1];
                double right = Signals.measure(Signals.channel(got, 2, 1), 1000, 44100)[1];
                System.out.printf("played on %s: left %s right %s%n", name, left > 1000 ? "tone"
                        : left < 100 ? "silent" : "" + left, right > 1000 ? "tone"
                        : right < 100 ? "silent" : "" + right);
            }
        }
        System.out.println("end");
    }
}
