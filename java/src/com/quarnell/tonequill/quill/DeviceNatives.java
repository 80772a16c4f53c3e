package com.quarnell.tonequill.quill;

/**
 * The library's natives for choosing devices and watching them, beside the binding class's 29:
 * exported from the same library, loaded with it ({@link Native#ensureLoaded}). Codes are the
 * library's (negative); a handle that names nothing live answers -9989 (BadStreamPtr), or -1
 * from {@link #peakLevel}.
 */
final class DeviceNatives {
    private DeviceNatives() {}

    /** State of a live device, or of a live stream's device: it plays or records. */
    static final int OK = 0;

    /** State of a device whose sound server went away, or whose engine was given up. */
    static final int LOST = 1;

    /**
     * Reads the sound system's device list. Per device seven NUL-terminated UTF-8 fields: the
     * identifier, name, host API, output channels, input channels, default rate, and the flags
     * ("o" default output, "i" default input). Takes the library's lifecycle lock; may block up to
     * about 29 s while the sound system does not answer.
     *
     * @param into where the list goes when it fits; may be null
     * @return the bytes the whole list needs (written only when it fits), or a negative code
     */
    static native int listDevices(byte[] into);

    /**
     * Creates a device on the devices named by identifiers from {@link #listDevices}, resolved to
     * the sound system's current devices; null takes that direction's default. Blocks as
     * {@code createDefaultDevice} does.
     *
     * @param outputId the output device's identifier in UTF-8, or null
     * @param inputId the input device's identifier in UTF-8, or null
     * @return the device's handle (above 0); 0 when no device could be made, as for
     *     {@code createDefaultDevice}, with why noted for this thread ({@link
     *     LibraryNatives#createFailure}); or a negative code: -9997 (InvalidDeviceId) when no
     *     device of that direction has the identifier now
     */
    static native int createDevice(byte[] outputId, byte[] inputId);

    /**
     * Whether a device, or a stream's device, is lost. Lock-free; any thread may poll it.
     *
     * @param handle a device or stream handle
     * @return {@link #OK}, {@link #LOST} or -9989 for a dead handle
     */
    static native int state(int handle);

    /**
     * @param device a device handle
     * @return blocks the output device ran dry before, since the device was created
     */
    static native long outputUnderflows(int device);

    /**
     * @param device a device handle
     * @return capture blocks whose input the input device had to drop, since the device was
     *     created
     */
    static native long inputOverflows(int device);

    /**
     * @param stream an output stream handle
     * @return the stream's frames (at its own rate) the mixer has taken from its FIFO
     */
    static native long framesPlayed(int stream);

    /**
     * @param stream an output stream handle
     * @return the largest sample magnitude of the last block the mixer took from the stream, 0 to
     *     1 of full scale, before gain and pan; -1 for a dead handle
     */
    static native float peakLevel(int stream);
}
