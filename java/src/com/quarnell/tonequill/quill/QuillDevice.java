package com.quarnell.tonequill.quill;

import com.quarnell.tonequill.natdev.QuillNativeLib;
import java.io.IOException;
import java.lang.ref.Cleaner;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;

/**
 * An output and an input device, the machine's default ones ({@link #openDefault()}) or a pair
 * chosen from {@link #list()}: up to 32 output voices play at once, mixed to one stereo stream at
 * {@value #MIX_RATE} Hz, and one input voice records at a time.
 *
 * <pre>{@code
 * try (QuillDevice device = QuillDevice.openDefault();
 *      OutputVoice voice = device.openOutput(22050, 1)) {
 *     voice.start();
 *     voice.write(samples);
 *     voice.awaitDrained(Duration.ofSeconds(5));
 * }
 * }</pre>
 *
 * <p>Closing the device closes every voice still open on it. A device that is never closed is
 * released, with its voices, once it and its voices become unreachable; {@link #close} is the
 * way to release it on time.
 *
 * <p>Threads: all methods may be called from any thread. Opening and closing voices, starting and
 * stopping them and closing the device are serialised on the device, which keeps each voice's
 * state in step with the library's; the library takes turns on these calls of its own accord.
 */
public final class QuillDevice implements AutoCloseable {
    /** The rate in Hz at which the device mixes every output voice. */
    public static final float MIX_RATE = Native.DEVICE_RATE;

    private final Native.DeviceState state;
    private final Cleaner.Cleanable cleanable;

    private QuillDevice(Native.DeviceState state) {
        this.state = state;
        this.cleanable = Native.CLEANER.register(this, state);
    }

    /**
     * Opens the default devices. The first call loads the library; when it cannot be found, the
     * error lists every place tried.
     *
     * @return the device
     * @throws QuillException when the library creates no device, or the sound system lists
     *     neither a default output nor a default input device; its {@link QuillException#reason()
     *     reason} says which: no default device, an unusable sound configuration, the sound system
     *     not answering in time, or the audio library's own failure (in its words)
     * @throws UnsatisfiedLinkError when the library cannot be loaded
     */
    public static QuillDevice openDefault() throws QuillException {
        Native.ensureLoaded();
        return new QuillDevice(new Native.DeviceState(create(null, null), null, null));
    }

    /**
     * The sound system's devices, output and input, in the sound system's order. Each one's
     * {@link DeviceInfo#id} names it for {@link #open(DeviceInfo, DeviceInfo)} for as long as it
     * exists. The list is the one the sound system gave when the library last started it: while
     * a device is open it stays the same.
     *
     * <p>Blocks while another thread opens or closes a device or voice; when the sound system
     * does not answer, for up to about 29 s.
     *
     * @return the devices, perhaps none
     * @throws QuillException when the sound system cannot be asked
     * @throws UnsatisfiedLinkError when the library cannot be loaded
     */
    public static List<DeviceInfo> list() throws QuillException {
        Native.ensureLoaded();
        byte[] bytes = new byte[8192];
        int length;
        // A list that grew since the last look is read again into room for it.
        while ((length = DeviceNatives.listDevices(bytes)) > bytes.length)
            bytes = new byte[length];
        if (length < 0)
            throw new QuillException("listDevices", length);
        List<DeviceInfo> devices = new ArrayList<>();
        String[] fields = new String(bytes, 0, length, StandardCharsets.UTF_8).split("\0", -1);
        for (int i = 0; i + 7 <= fields.length; i += 7)
            devices.add(new DeviceInfo(fields[i], fields[i + 1], fields[i + 2],
                    Integer.parseInt(fields[i + 3]), Integer.parseInt(fields[i + 4]),
                    Double.parseDouble(fields[i + 5]), fields[i + 6].contains("o"),
                    fields[i + 6].contains("i")));
        return List.copyOf(devices);
    }

    /**
     * Opens a device that plays on {@code output} and records from {@code input}, devices from
     * {@link #list()}; null for either takes the default device of that direction, whatever it
     * is when a voice opens. Everything else is as with {@link #openDefault()}: formats are
     * asked of these devices, and {@link #reopen()} opens the same pair again.
     *
     * @param output the device to play on, or null
     * @param input the device to record from, or null
     * @return the device
     * @throws QuillException when the library creates no device; with code -9997
     *     (InvalidDeviceId) when no device of that identifier and direction is there now
     * @throws IllegalArgumentException when output has no output channels or input no input
     *     channels
     * @throws UnsatisfiedLinkError when the library cannot be loaded
     */
    public static QuillDevice open(DeviceInfo output, DeviceInfo input) throws QuillException {
        if (output != null && !output.isOutput())
            throw new IllegalArgumentException(output.id() + " has no output channels");
        if (input != null && !input.isInput())
            throw new IllegalArgumentException(input.id() + " has no input channels");
        Native.ensureLoaded();
        byte[] outputId = output == null ? null : output.id().getBytes(StandardCharsets.UTF_8);
        byte[] inputId = input == null ? null : input.id().getBytes(StandardCharsets.UTF_8);
        return new QuillDevice(new Native.DeviceState(create(outputId, inputId), outputId,
                inputId));
    }

    private static int create(byte[] outputId, byte[] inputId) throws QuillException {
        boolean byDefault = outputId == null && inputId == null;
        String operation = byDefault ? "createDefaultDevice" : "createDevice";
        int handle = byDefault ? QuillNativeLib.createDefaultDevice()
                               : DeviceNatives.createDevice(outputId, inputId);
        if (handle == 0)
            throw QuillException.ofFailedCreate(operation);
        if (handle < 0)
            throw new QuillException(operation, handle);
        // With no server the audio library starts all the same and lists no device; every voice
        // would fail later with an invalid device, so the open says so now. A library too busy
        // to answer (below 0) is not taken for one without devices.
        if (byDefault && LibraryNatives.defaultDevices(handle) == 0) {
            QuillNativeLib.deleteDevice(handle);
            throw QuillException.withReason(operation, QuillException.NO_HANDLE,
                    QuillException.Reason.NO_DEFAULT_DEVICE);
        }
        return handle;
    }

    /**
     * Whether the device is lost: its sound server went away, or the library gave up an engine
     * of it that stopped answering. Its voices then play and record nothing, their blocking
     * transfers end with {@link QuillException#DEVICE_UNAVAILABLE}, and the device stays lost;
     * {@link #reopen()} moves them to a device that works. Lock-free: a thread may poll it, also
     * while another is blocked in a call on the device.
     *
     * @return true once lost; false while it works and once closed
     */
    public boolean isLost() {
        return !state.isReleased() && DeviceNatives.state(state.handle) == DeviceNatives.LOST;
    }

    /**
     * Opens the device again, the default one (which may be another device by now) or the same
     * pair it was opened on, and moves every open voice over. The voices stay the same objects,
     * with their format, FIFO size, gain, pan and started state; what their FIFOs held is
     * dropped. Meant for a lost device, once its sound server runs again, but a working one may
     * be reopened too. The counts of {@link #outputUnderflows}, {@link #inputOverflows} and
     * {@link OutputVoice#framesPlayed} go on from where they were.
     *
     * <p>Blocks as {@link #openDefault()} does, and for the closing of each voice's old stream.
     *
     * @throws QuillException when no new device can be had (the old one stays, with its voices),
     *     or the first failure to move or start a voice; a voice that could not be moved is
     *     closed, one that could not be started is left stopped, and the others are moved all
     *     the same
     * @throws IllegalStateException when the device is closed
     */
    public void reopen() throws QuillException {
        synchronized (state) {
            checkOpen();
            QuillException failure = state.moveTo(create(state.outputId, state.inputId));
            if (failure != null)
                throw failure;
        }
    }

    /**
     * The blocks the output device ran dry before the mixer's block came, each heard as a gap:
     * counted by the audio thread since the device was opened, across {@link #reopen()}.
     *
     * @return the count
     * @throws IllegalStateException when the device is closed
     */
    public long outputUnderflows() {
        synchronized (state) {
            checkOpen();
            return state.underflowsBefore + Math.max(0, DeviceNatives.outputUnderflows(
                    state.handle));
        }
    }

    /**
     * The capture blocks whose input the input device had to drop before the audio thread took
     * it (what an input voice then misses is a gap in the recording, not what its full FIFO
     * drops): since the device was opened, across {@link #reopen()}.
     *
     * @return the count
     * @throws IllegalStateException when the device is closed
     */
    public long inputOverflows() {
        synchronized (state) {
            checkOpen();
            return state.overflowsBefore + Math.max(0, DeviceNatives.inputOverflows(state.handle));
        }
    }

    /**
     * Whether the library reports an output voice of this format as playable: the library's
     * {@code isOutputSupported}, true for rates from 2000 to 96000 Hz and one or two channels when
     * the device's output device (the default one, or the one chosen) has that many. It is a
     * recommendation, not the limit of {@link #openOutput(float, int)}, which takes any rate
     * above 0 up to 96000 Hz (a voice at 1000 Hz plays), since the mixer converts every rate to
     * {@value #MIX_RATE} Hz.
     *
     * @param rate the voice's rate in Hz
     * @param channels 1 or 2
     * @return true when the library plays that format on the device's output device
     */
    public boolean supportsOutput(float rate, int channels) {
        synchronized (state) {
            checkOpen();
            return QuillNativeLib.isOutputSupported(state.handle, rate, channels, 16) == 1;
        }
    }

    /**
     * Whether an input voice of this format can record from the device's input device, whose
     * own rates decide: nothing converts an input voice's rate.
     *
     * @param rate the voice's rate in Hz
     * @param channels 1 or 2
     * @return true when the device's input device records that format
     */
    public boolean supportsInput(float rate, int channels) {
        synchronized (state) {
            checkOpen();
            return QuillNativeLib.isInputSupported(state.handle, rate, channels, 16) == 1;
        }
    }

    /**
     * Opens an output voice with a FIFO of the library's default size: 18432 frames whatever the
     * voice's rate (418 ms at 44100 Hz), unless the environment variable
     * {@code PA_MIN_LATENCY_MSEC} asks for another latency than its 200 ms. See
     * {@link #openOutput(float, int, int)}.
     *
     * @param rate the voice's rate in Hz, above 0 and at most 96000
     * @param channels 1 or 2 (interleaved, left first)
     * @return the voice, open and stopped
     * @throws QuillException when the library cannot open it
     * @throws IllegalArgumentException for a rate or channel count the voice cannot play
     * @throws IllegalStateException when the device is closed
     */
    public OutputVoice openOutput(float rate, int channels) throws QuillException {
        return openOutput(rate, channels, -1);
    }

    /**
     * Opens an output voice whose FIFO holds {@code bufferFrames} frames. The voice plays once
     * {@link OutputVoice#start started}; up to 32 play at once. A voice's rate is converted to
     * the mix rate by linear interpolation.
     *
     * @param rate the voice's rate in Hz, above 0 and at most 96000
     * @param channels 1 or 2 (interleaved, left first)
     * @param bufferFrames the FIFO's size in frames, above 0; -1 for the default size
     * @return the voice, open and stopped
     * @throws QuillException when the library cannot open it
     * @throws IllegalArgumentException for a rate or channel count the voice cannot play, or a
     *     size of 0 or less other than -1
     * @throws IllegalStateException when the device is closed
     */
    public OutputVoice openOutput(float rate, int channels, int bufferFrames)
            throws QuillException {
        OutputVoice.checkRate(rate);
        checkFormat(channels, bufferFrames);
        synchronized (state) {
            checkOpen();
            int handle = QuillNativeLib.createOutputStream(state.handle, rate, channels, 16);
            if (handle == 0)
                throw QuillException.ofFailedCreate("createOutputStream");
            float taken = QuillNativeLib.getSampleRate(handle);
            if (taken != rate) {
                QuillNativeLib.deleteStream(handle);
                throw new IllegalArgumentException("rate " + rate + " Hz: this library plays"
                        + " output voices at up to " + taken + " Hz");
            }
            return new OutputVoice(this, openStream(handle, bufferFrames, true, channels), rate,
                    channels);
        }
    }

    /**
     * Opens an input voice with a FIFO of the library's default size, which
     * {@code PA_MIN_LATENCY_MSEC} sets at the voice's own rate (18432 frames at 44100 Hz). See
     * {@link #openInput(float, int, int)}.
     *
     * @param rate the voice's rate in Hz: one the device's input device records at
     * @param channels 1 or 2 (interleaved, left first)
     * @return the voice, open and stopped
     * @throws QuillException when the library cannot open it, for instance
     *     {@link QuillException#DEVICE_UNAVAILABLE} while another input voice is open
     * @throws IllegalArgumentException when the device's input device does not record that
     *     format (or there is none)
     * @throws IllegalStateException when the device is closed
     */
    public InputVoice openInput(float rate, int channels) throws QuillException {
        return openInput(rate, channels, -1);
    }

    /**
     * Opens an input voice whose FIFO holds {@code bufferFrames} frames. One input voice can be
     * open on a device at a time. It records once {@link InputVoice#start started}; what the
     * FIFO has no room for is lost.
     *
     * @param rate the voice's rate in Hz: one the device's input device records at
     * @param channels 1 or 2 (interleaved, left first)
     * @param bufferFrames the FIFO's size in frames, above 0; -1 for the default size
     * @return the voice, open and stopped
     * @throws QuillException when the library cannot open it, for instance
     *     {@link QuillException#DEVICE_UNAVAILABLE} while another input voice is open
     * @throws IllegalArgumentException when the device's input device does not record that
     *     format (or there is none), or for a size of 0 or less other than -1
     * @throws IllegalStateException when the device is closed
     */
    public InputVoice openInput(float rate, int channels, int bufferFrames)
            throws QuillException {
        checkFormat(channels, bufferFrames);
        synchronized (state) {
            checkOpen();
            if (QuillNativeLib.isInputSupported(state.handle, rate, channels, 16) != 1)
                throw new IllegalArgumentException(channels + " channel(s) at " + rate
                        + " Hz: the input device does not record that (or there is"
                        + " none)");
            int handle = QuillNativeLib.createInputStream(state.handle, rate, channels, 16);
            if (handle == 0)
                throw QuillException.ofFailedCreate("createInputStream");
            return new InputVoice(this, openStream(handle, bufferFrames, false, channels), rate,
                    channels);
        }
    }

    /**
     * Plays a whole audio stream on a voice of its own and returns once it has been mixed.
     * Formats other than 16-bit signed PCM are converted through {@link AudioSystem}; the
     * stream's rate becomes the voice's rate.
     *
     * <p>It ends early when the device is closed by another thread or the thread is interrupted
     * (its interrupt status stays set), and then too returns the frames the mixer has taken, not
     * those only queued: what the voice still held is dropped. The count leaves out up to a mix
     * block that the voice's close may take with it.
     *
     * @param in the stream, of one or two channels; it is read to its end, not closed
     * @return the number of frames played: those the mixer took from the voice
     * @throws IOException when reading the stream fails, or the library fails
     * @throws IllegalArgumentException when the stream's format cannot be played or converted
     * @throws IllegalStateException when the device is closed at the call
     */
    public long play(AudioInputStream in) throws IOException {
        AudioFormat format = in.getFormat();
        try (OutputVoice voice = openOutput(format.getSampleRate(), format.getChannels())) {
            long written = 0;
            try {
                voice.start();
                written = voice.play(in);
                double seconds = voice.bufferFrames() / (double) voice.sampleRate() + 1;
                voice.awaitDrained(Duration.ofMillis((long) (seconds * 1000)));
            } catch (IllegalStateException e) {
                if (!voice.isClosed())
                    throw e;
                // The device was closed under the play: it ends with what was played.
            }
            return voice.framesTaken(written);
        }
    }

    /**
     * Closes every voice still open on the device, then the device. A second call does nothing.
     */
    @Override
    public void close() {
        cleanable.clean();
    }

    /**
     * Whether {@link #close} has run.
     *
     * @return true once closed
     */
    public boolean isClosed() {
        return state.isReleased();
    }

    Native.DeviceState state() {
        return state;
    }

    private Native.StreamState openStream(int handle, int bufferFrames, boolean output,
            int channels) throws QuillException {
        int err = bufferFrames < 0 ? QuillNativeLib.open(handle)
                                   : QuillNativeLib.openSized(handle, bufferFrames);
        if (err < 0) {
            QuillException e = QuillException.ofStream(bufferFrames < 0 ? "open" : "openSized",
                    err, handle);
            QuillNativeLib.deleteStream(handle);
            throw e;
        }
        Native.StreamState stream = new Native.StreamState(state, handle, output, channels);
        state.add(stream);
        return stream;
    }

    private static void checkFormat(int channels, int bufferFrames) {
        if (channels != 1 && channels != 2)
            throw new IllegalArgumentException("channels must be 1 or 2: " + channels);
        if (bufferFrames == 0 || bufferFrames < -1)
            throw new IllegalArgumentException("bufferFrames must be above 0, or -1: "
                    + bufferFrames);
    }

    private void checkOpen() {
        if (state.isReleased())
            throw new IllegalStateException("the device is closed");
    }
}
