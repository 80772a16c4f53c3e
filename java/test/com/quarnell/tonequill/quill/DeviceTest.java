package com.quarnell.tonequill.quill;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Devices through the real library on the headless sound server (the test command starts it):
 * the listing, opening a chosen pair, and what the audio thread counts, read from Java.
 */
class DeviceTest {
    QuillDevice device;

    @BeforeEach
    void open() throws QuillException {
        device = QuillDevice.openDefault();
    }

    @AfterEach
    void close() {
        device.close();
    }

    static DeviceInfo find(List<DeviceInfo> devices, String id) {
        return devices.stream().filter(d -> d.id().equals(id)).findFirst().orElseThrow(
                () -> new AssertionError(id + " is not in " + devices));
    }

    @Test
    void theListingShowsTheServersDevicesUnderStableIdentifiers() throws QuillException {
        List<DeviceInfo> devices = QuillDevice.list();
        DeviceInfo byDefault = find(devices, "ALSA/default#0");
        assertTrue(byDefault.isDefaultOutput() && byDefault.isDefaultInput(), byDefault.toString());
        assertEquals(44100.0, byDefault.defaultSampleRate());
        DeviceInfo loop = find(devices, "ALSA/jackloop#0");
        assertEquals(List.of(2, 2, false), List.of(loop.maxOutputChannels(),
                loop.maxInputChannels(), loop.isDefaultOutput()));
        assertEquals(1, devices.stream().filter(DeviceInfo::isDefaultOutput).count());
        assertEquals(devices.size(), devices.stream().map(DeviceInfo::id).distinct().count());
        // Listed again, with a device open on one of them, the same devices under the same names.
        try (QuillDevice chosen = QuillDevice.open(loop, loop);
             OutputVoice v = chosen.openOutput(44100, 2)) {
            assertEquals(devices, QuillDevice.list());
        }
    }

    @Test
    void openRefusesADeviceOfTheWrongDirectionOrOneThatIsNotThere() throws QuillException {
        DeviceInfo loop = find(QuillDevice.list(), "ALSA/jackloop#0");
        DeviceInfo outputOnly = new DeviceInfo(loop.id(), loop.name(), loop.hostApi(), 2, 0,
                44100, false, false);
        DeviceInfo gone = new DeviceInfo("ALSA/unplugged#0", "unplugged", "ALSA", 2, 2, 44100,
                false, false);
        assertThrows(IllegalArgumentException.class, () -> QuillDevice.open(null, outputOnly));
        for (DeviceInfo[] pair : new DeviceInfo[][] {{gone, null}, {null, gone}, {loop, gone}}) {
            QuillException e = assertThrows(QuillException.class,
                    () -> QuillDevice.open(pair[0], pair[1]).close());
            assertEquals(-9997, e.code(), Arrays.toString(pair));
        }
    }

    @Test
    void framesPlayedAndThePeakFollowWhatTheMixerTakes() throws Exception {
        try (OutputVoice v = device.openOutput(22050, 1)) {
            assertEquals(List.of(0L, 0f), List.of(v.framesPlayed(), v.peakLevel()));
            short[] samples = new short[11025];
            Arrays.fill(samples, (short) 8192);
            v.setGain(-20);  // the peak is the voice's own level, before gain
            v.start();
            v.write(samples);
            Set<Float> peaks = new HashSet<>();
            while (v.queuedFrames() > 2048)
                peaks.add(v.peakLevel());
            assertTrue(peaks.contains(0.25f), "peaks while playing: " + peaks);
            assertTrue(v.awaitDrained(Duration.ofSeconds(5)));
            Thread.sleep(100);  // blocks that find the FIFO empty
            assertEquals(List.of(11025L, 0f), List.of(v.framesPlayed(), v.peakLevel()));
        }
    }

    @Test
    void aMixerHeldUpPastTheDeviceBufferIsCountedAsAnUnderflow() throws Exception {
        try (OutputVoice v = device.openOutput(44100, 1)) {
            Set<String> before = threads();
            v.start();
            v.write(new short[4410]);
            Thread.sleep(200);
            // The engine's callback thread is the one its start made.
            Set<String> started = threads();
            started.removeAll(before);
            assertFalse(started.isEmpty(), "no thread started with the engine");
            long underflows = device.outputUnderflows();
            assertEquals(0, underflows, "underflows before the stall");
            // Starved on a processor of its own for 300 ms by a real-time busy loop, far longer
            // than the device's buffer: the device runs dry.
            String cpu = Integer.toString(Runtime.getRuntime().availableProcessors() - 1);
            for (String tid : started)
                run("taskset", "-p", "-c", cpu, tid);
            run("timeout", "-s", "KILL", "5", "chrt", "-f", "50", "taskset", "-c", cpu, "bash",
                    "-c", "e=$(( ${EPOCHREALTIME/./} + 300000 ));"
                            + " while (( ${EPOCHREALTIME/./} < e )); do :; done");
            v.write(new short[4410]);
            Thread.sleep(200);
            assertTrue(device.outputUnderflows() > underflows, "no underflow counted");
            assertEquals(0, device.inputOverflows());
        }
    }

    @Test
    void aWorkingDeviceIsNotLostAndAReopenKeepsItsVoicesPlaying() throws Exception {
        try (OutputVoice v = device.openOutput(44100, 2)) {
            v.setGain(-3);
            v.setPan(-0.25f);
            v.start();
            v.write(new short[8820]);
            assertTrue(v.awaitDrained(Duration.ofSeconds(5)));
            assertFalse(device.isLost() || v.isDeviceLost());
            device.reopen();
            assertEquals(List.of(-3f, -0.25f, true, false),
                    List.of(v.gain(), v.pan(), v.isStarted(), device.isLost()));
            v.write(new short[8820]);
            assertTrue(v.awaitDrained(Duration.ofSeconds(5)));
            assertEquals(8820, v.framesPlayed(), "counted over both devices");
        }
        device.close();
        assertFalse(device.isLost());
    }

    private static Set<String> threads() throws Exception {
        try (var tasks = Files.list(Path.of("/proc/self/task"))) {
            return tasks.map(p -> p.getFileName().toString()).collect(Collectors.toSet());
        }
    }

    private static void run(String... command) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        pb.environment().remove("LD_PRELOAD");
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes());
        assertTrue(p.waitFor(10, TimeUnit.SECONDS), String.join(" ", command));
        assertEquals(0, p.exitValue(), String.join(" ", command) + ": " + out);
    }
}
