import com.quarnell.tonequill.quill.InputVoice;
import com.quarnell.tonequill.quill.QuillDevice;
import java.io.File;
import javax.sound.sampled.AudioFileFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/** Records the default input device into a 16-bit stereo WAV file at 44100 Hz. */
public class RecordWav {
    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: java -cp quillnat.jar RecordWav.java FILE.wav SECONDS");
            System.exit(2);
        }
        File file = new File(args[0]);
        float rate = 44100;
        long frames = Math.round(Double.parseDouble(args[1]) * rate);
        try (QuillDevice device = QuillDevice.openDefault();
             InputVoice voice = device.openInput(rate, 2)) {
            voice.start();
            System.out.println("recording " + args[1] + " s to " + file);
            AudioSystem.write(voice.stream(frames), AudioFileFormat.Type.WAVE, file);
        }
        try (AudioInputStream back = AudioSystem.getAudioInputStream(file)) {
            byte[] bytes = back.readAllBytes();
            int peak = 0;
            for (int i = 0; i + 1 < bytes.length; i += 2)
                peak = Math.max(peak, Math.abs((short) ((bytes[i] & 0xff) | bytes[i + 1] << 8)));
            System.out.println("recorded " + back.getFrameLength() + " frames to " + file
                    + ", peak " + peak);
        }
    }
}
