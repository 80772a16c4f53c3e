import com.quarnell.tonequill.quill.OutputVoice;
import com.quarnell.tonequill.quill.QuillDevice;
import java.time.Duration;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

/**
 * A low-latency tone player: a timer picks a new note every quarter of a second, and the writer,
 * which writes as fast as the voice takes samples, keeps only 30 ms queued, so each note is heard
 * within about 30 ms of its tick plus the device's own latency.
 */
public class TonePlayer {
    private static final double[] SCALE = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88};

    private static volatile double frequency = SCALE[0];

    public static void main(String[] args) throws Exception {
        double seconds = args.length > 0 ? Double.parseDouble(args[0]) : 3;
        float rate = 44100;
        ScheduledExecutorService timer = Executors.newSingleThreadScheduledExecutor();
        int[] notes = {0};
        timer.scheduleAtFixedRate(() -> frequency = SCALE[++notes[0] % SCALE.length],
                250, 250, TimeUnit.MILLISECONDS);
        try (QuillDevice device = QuillDevice.openDefault();
             OutputVoice voice = device.openOutput(rate, 1)) {
            voice.setLatencyTarget(Duration.ofMillis(30));
            voice.setGain(-6);
            voice.start();
            short[] block = new short[64];
            double phase = 0;
            long end = System.nanoTime() + (long) (seconds * 1e9);
            while (System.nanoTime() < end) {
                double step = 2 * Math.PI * frequency / rate;
                for (int i = 0; i < block.length; ++i) {
                    block[i] = (short) (12000 * Math.sin(phase));
                    phase = (phase + step) % (2 * Math.PI);
                }
                voice.write(block);  // parks while 30 ms are queued
            }
            voice.awaitDrained(Duration.ofSeconds(1));
        } finally {
            timer.shutdownNow();
        }
        System.out.println("played " + (notes[0] + 1) + " notes");
    }
}
