import com.quarnell.tonequill.quill.DeviceInfo;
import com.quarnell.tonequill.quill.OutputVoice;
import com.quarnell.tonequill.quill.QuillDevice;
import java.time.Duration;
import java.util.List;

/**
 * Lists the sound system's devices, then plays a 440 Hz tone on the chosen output device (its
 * identifier or its name; the default one without an argument) with a meter line of the voice's
 * peak, its frames played and the device's underflows. Ends early, saying so, when the device is
 * lost.
 */
public class DeviceMeter {
    public static void main(String[] args) throws Exception {
        List<DeviceInfo> devices = QuillDevice.list();
        for (DeviceInfo d : devices)
            System.out.printf("%-40s out %3d  in %3d  %6.0f Hz%s%n", d.id(), d.maxOutputChannels(),
                    d.maxInputChannels(), d.defaultSampleRate(),
                    d.isDefaultOutput() ? "  (default output)" : "");
        DeviceInfo chosen = null;
        if (args.length > 0) {
            for (DeviceInfo d : devices)
                if (d.isOutput() && (d.id().equals(args[0]) || d.name().equals(args[0])))
                    chosen = d;
            if (chosen == null)
                throw new IllegalArgumentException("no output device " + args[0]);
        }
        double seconds = args.length > 1 ? Double.parseDouble(args[1]) : 3;
        float rate = 44100;
        try (QuillDevice device = QuillDevice.open(chosen, null);
             OutputVoice voice = device.openOutput(rate, 1)) {
            System.out.println("playing on " + (chosen == null ? "the default device" : chosen.id()));
            voice.setLatencyTarget(Duration.ofMillis(50));
            voice.start();
            short[] block = new short[2205];  // 50 ms
            long frames = (long) (seconds * rate);
            float loudest = 0;
            for (long done = 0; done < frames && !device.isLost(); done += block.length) {
                // A tone that swells and fades once a second, so that the meter moves.
                double swell = 0.5 - 0.5 * Math.cos(2 * Math.PI * done / rate);
                for (int i = 0; i < block.length; ++i)
                    block[i] = (short) (20000 * swell * Math.sin(2 * Math.PI * 440 * (done + i) / rate));
                voice.write(block, 0, block.length, Duration.ofSeconds(2));
                float peak = voice.peakLevel();
                loudest = Math.max(loudest, peak);
                String bar = "#".repeat(Math.round(peak * 40));
                System.out.printf("\r[%-40s] %.2f  %d frames  %d underflows", bar, peak,
                        voice.framesPlayed(), device.outputUnderflows());
            }
            voice.awaitDrained(Duration.ofSeconds(2));
            System.out.println();
            if (device.isLost())
                System.out.println("the device was lost");
            System.out.printf("played %d frames, loudest block %.2f%n", voice.framesPlayed(),
                    loudest);
        }
    }
}
