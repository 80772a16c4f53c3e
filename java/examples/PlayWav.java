import com.quarnell.tonequill.quill.QuillDevice;
import java.io.File;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/** Plays a sound file (WAV, AIFF or AU) on the default output device. */
public class PlayWav {
    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: java -cp quillnat.jar PlayWav.java FILE.wav");
            System.exit(2);
        }
        try (QuillDevice device = QuillDevice.openDefault();
             AudioInputStream in = AudioSystem.getAudioInputStream(new File(args[0]))) {
            long frames = device.play(in);  // returns once the mixer has taken the last frame
            System.out.println("played " + frames + " frames of " + in.getFormat());
        }
    }
}
