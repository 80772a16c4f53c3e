package com.quarnell.tonequill.natdev;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * A device for each test on the headless sound server (the test command starts it; without it
 * these tests fail), and every stream a test makes deleted after it, before the device.
 */
abstract class DeviceFixture {
    static final int NO_ERROR = 0;
    static final int MISSING_STREAM = -1;
    static final int BUFFER_TOO_SMALL = -9991;
    static final int BAD_STREAM_PTR = -9989;
    static final int TIMED_OUT = -9988;
    static final int INVALID_CHANNEL_COUNT = -9999;
    static final int SAMPLE_FORMAT_NOT_SUPPORTED = -9995;
    static final int DEVICE_UNAVAILABLE = -9986;

    int device;
    final List<Integer> streams = new ArrayList<>();

    @BeforeEach
    void createDevice() {
        device = QuillNativeLib.createDefaultDevice();
        assertNotEquals(0, device, "createDefaultDevice failed");
    }

    @AfterEach
    void deleteEverything() {
        for (int s : streams)
            QuillNativeLib.deleteStream(s);
        streams.clear();
        assertEquals(0, QuillNativeLib.deleteDevice(device));
    }

    /** A 16-bit output stream on the device, deleted after the test. */
    int output(float rate, int channels) {
        int s = QuillNativeLib.createOutputStream(device, rate, channels, 16);
        assertNotEquals(0, s, "createOutputStream failed");
        streams.add(s);
        return s;
    }

    /** A 16-bit input stream on the device, deleted after the test. */
    int input(float rate, int channels) {
        int s = QuillNativeLib.createInputStream(device, rate, channels, 16);
        assertNotEquals(0, s, "createInputStream failed");
        streams.add(s);
        return s;
    }

    static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
