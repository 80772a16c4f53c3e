package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import org.junit.jupiter.api.Test;

/**
 * Two threads that read one recording stream through the loopback of the headless sound server:
 * each read is a whole run of frames, and no recorded window reaches both readers or one twice.
 */
class StreamReadersTest {
    private static final float RATE = 44100;
    private static final int WINDOW_FRAMES = 6;

    /**
     * Frame i of a stereo signal no window of which repeats within 65536 * 60 frames: a ramp on
     * the left, and on the right a level that steps with each turn of the ramp.
     */
    private static void signal(short[] block, long first) {
        for (int f = 0; f < block.length / 2; ++f) {
            long i = first + f;
            block[2 * f] = (short) ((i & 0xffff) - 32768);
            block[2 * f + 1] = (short) ((i >>> 16) % 60 * 997 - 30000);
        }
    }

    @Test
    void twoReadersTakeTurnsByWholeWindowsAndNeverShareOne() throws Exception {
        try (QuillDevice device = QuillDevice.openDefault();
             OutputVoice out = device.openOutput(RATE, 2);
             InputVoice in = device.openInput(RATE, 2, 44100)) {
            AtomicBoolean playing = new AtomicBoolean(true);
            Thread player = new Thread(() -> {
                short[] block = new short[2 * 1024];
                long frame = 0;
                try {
                    while (playing.get()) {
                        signal(block, frame);
                        frame += out.write(block) / 2;
                    }
                } catch (QuillException | IllegalStateException e) {
                    // closed under the writer: the recording is over
                }
            });
            out.start();
            in.start();
            player.start();
            AudioInputStream stream = in.stream(AudioSystem.NOT_SPECIFIED);
            int windowBytes = WINDOW_FRAMES * 4;
            List<List<ByteBuffer>> got = List.of(new ArrayList<>(), new ArrayList<>());
            List<Integer> shortReads = new ArrayList<>();
            Thread[] readers = new Thread[2];
            for (int r = 0; r < 2; ++r) {
                List<ByteBuffer> mine = got.get(r);
                readers[r] = new Thread(() -> {
                    try {
                        while (true) {
                            byte[] w = new byte[windowBytes];
                            int n = stream.read(w, 0, w.length);
                            if (n < 0)
                                return;
                            if (n != w.length && playing.get())
                                synchronized (shortReads) {
                                    shortReads.add(n);
                                }
                            mine.add(ByteBuffer.wrap(w, 0, n));
                        }
                    } catch (Exception e) {
                        throw new RuntimeException(e);
                    }
                });
                readers[r].start();
            }
            Thread.sleep(3000);
            playing.set(false);  // from here a read may end short, cut by the close
            in.close();
            for (Thread t : readers)
                t.join(5000);
            out.close();
            player.join(5000);

            Map<ByteBuffer, Integer> seen = new HashMap<>();
            int windows = 0, loud = 0;
            for (List<ByteBuffer> mine : got) {
                windows += mine.size();
                for (ByteBuffer w : mine)
                    if (isLoud(w)) {
                        ++loud;
                        seen.merge(w, 1, Integer::sum);
                    }
            }
            long twice = seen.values().stream().filter(c -> c > 1).count();
            System.out.printf("two readers: %d and %d windows, %d with the signal, %d twice%n",
                    got.get(0).size(), got.get(1).size(), loud, twice);
            assertTrue(got.get(0).size() > 1000 && got.get(1).size() > 1000,
                    "both readers read: " + got.get(0).size() + " and " + got.get(1).size());
            assertTrue(loud > windows / 2, "the signal came back: " + loud + " of " + windows);
            assertEquals(0, twice, "windows that reached the readers twice");
            assertEquals(List.of(), shortReads, "every read a whole window");
        }
    }

    /** Whether a window holds the signal rather than the silence before it. */
    private static boolean isLoud(ByteBuffer w) {
        for (int i = w.position(); i + 1 < w.limit(); i += 2)
            if (Math.abs((short) ((w.get(i) & 0xff) | w.get(i + 1) << 8)) > 200)
                return true;
        return false;
    }
}
