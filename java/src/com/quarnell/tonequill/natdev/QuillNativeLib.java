package com.quarnell.tonequill.natdev;

/**
 * The Java binding of the Quillnat07 native library: real-time audio playback and recording,
 * and a small document fetcher.
 *
 * <p>Loading this class loads the library, trying in turn {@code System.loadLibrary("Quillnat07")}
 * (found on {@code java.library.path}), the file that the system property
 * {@code quillnat.library.path} names, and the copy inside the jar
 * ({@code /natives/linux-x86-64/libQuillnat07.so}, extracted into a new owner-only folder of a
 * random name under {@code java.io.tmpdir}; refused when that folder, or one above it, belongs to
 * another user than the user or root, or others can write to it without its sticky bit). When
 * all fail it throws one {@link UnsatisfiedLinkError} that names every place tried and why each
 * failed. The first library that loads must answer {@link #getVersion} with 7: one that answers
 * otherwise, or lacks it (another build or release found first), fails with an
 * {@code UnsatisfiedLinkError} that names its file and the version it reports, and no later place
 * is tried. No native method throws, and none calls back into Java: a failure is a negative result.
 *
 * <h2 id="model">Devices, streams and units</h2>
 *
 * <p>A device ({@link #createDefaultDevice}) stands for the machine's default output and input
 * devices. Its output is one stereo stream of 32-bit floats at 44100 Hz, which a real-time mixer
 * fills in blocks of 512 frames (11.6 ms) with the sum of up to 32 started output streams, each
 * with its own gain, pan and sample rate. An input stream records from the default input device
 * at its own rate; one input stream of a device can be open at a time.
 *
 * <p>Every stream has a buffer (a lock-free FIFO) between Java and the audio thread, so
 * {@link #write} and {@link #read} never wait: they move what fits, or what is there, and say how
 * much. Streams move 16-bit signed samples in 1 or 2 channels; a stereo stream's samples are
 * interleaved, left then right. A frame is one sample per channel. Counts are in samples for
 * {@code write}, {@code read}, {@code availableSamples} and {@code getSamplesRemaining}, and in
 * frames for {@code openSized}, {@code getBufferSizeInFrames} and {@code getFramePosition}. Rates
 * are in Hz.
 *
 * <p>Playback: {@code createDefaultDevice}, {@code isOutputSupported}, {@code createOutputStream},
 * {@code open} or {@code openSized}, {@code start}, {@code write} repeatedly (with
 * {@code availableSamples} telling how much fits), {@code drain}, {@code stop}, {@code close},
 * {@code deleteStream}, {@code deleteDevice}. Recording: {@code isInputSupported},
 * {@code createInputStream}, {@code open}, {@code start}, {@code read} repeatedly, {@code stop},
 * {@code close}, {@code deleteStream}. Gain, pan and rate may be set at any time between create
 * and delete. Delete a device's streams before the device.
 *
 * <p>Handles are nonzero ints that the create methods hand out, valid until the matching delete;
 * 0 reports a failed create. Up to 2097151 devices and streams can be alive at once; a create
 * answers 0 beyond that, or when memory runs out, and {@link #createDefaultDevice} also when
 * PortAudio cannot be initialised: ALSA has no usable configuration (none readable, or no
 * {@code pcm.default}), the sound system does not finish starting within 20 s, or an
 * initialisation started earlier has been stuck for 30 s; a start-up still under way is waited
 * for, not refused.
 *
 * <h2 id="results">Results and codes</h2>
 *
 * <p>Methods with an int result return 0, or a count of 0 or more, on success and a negative value
 * on failure. The create methods return a handle or 0, the format queries 1 or 0 and
 * {@code getVersion} 7. Every negative value that can reach Java is in one of the two tables below.
 *
 * <p>The library's error codes, with the texts that {@link #errorCodeToText} gives them. Besides
 * the causes listed, {@code open}, {@code openSized}, {@code start} and {@code stop} pass on what
 * PortAudio reports when it refuses to open, start or stop its stream, mapped onto this table:
 * each PortAudio code to the entry of the same meaning, its codes for misuse of its interface to
 * {@code InternalError}, and any other to {@code HostError}.
 *
 * <table class="striped">
 * <caption>Error codes</caption>
 * <thead>
 * <tr><th scope="col">Value</th><th scope="col">Name</th><th scope="col">Text</th>
 *     <th scope="col">Raised by</th></tr>
 * </thead>
 * <tbody>
 * <tr><th scope="row">0</th><td>NoError</td><td>"Success"</td>
 *     <td>every method that returns a code, on success</td></tr>
 * <tr><th scope="row">-10000</th><td>HostError</td><td>"Host error."</td>
 *     <td>PortAudio only: an unanticipated host error, or a code with no entry here</td></tr>
 * <tr><th scope="row">-9999</th><td>InvalidChannelCount</td>
 *     <td>"Invalid number of channels."</td>
 *     <td>open of a stream whose channels is not 1 or 2</td></tr>
 * <tr><th scope="row">-9998</th><td>InvalidSampleRate</td><td>"Invalid sample rate."</td>
 *     <td>open of an input stream whose rate is not a positive finite number, or that the default
 *     input device refuses</td></tr>
 * <tr><th scope="row">-9997</th><td>InvalidDeviceId</td><td>"Invalid device ID."</td>
 *     <td>open when there is no default output (input) device</td></tr>
 * <tr><th scope="row">-9996</th><td>InvalidFlag</td><td>"Invalid flag."</td>
 *     <td>PortAudio only</td></tr>
 * <tr><th scope="row">-9995</th><td>SampleFormatNotSupported</td>
 *     <td>"Sample format not supported"</td>
 *     <td>open of a stream whose bits is not 16</td></tr>
 * <tr><th scope="row">-9994</th><td>BadIODeviceCombination</td>
 *     <td>"Illegal combination of I/O devices."</td><td>PortAudio only</td></tr>
 * <tr><th scope="row">-9993</th><td>InsufficientMemory</td><td>"Insufficient memory."</td>
 *     <td>open when the buffer cannot be had: frames negative (other than -1), more than
 *     715827882 bytes, or the allocation fails</td></tr>
 * <tr><th scope="row">-9992</th><td>BufferTooBig</td><td>"Buffer too big."</td>
 *     <td>PortAudio only</td></tr>
 * <tr><th scope="row">-9991</th><td>BufferTooSmall</td><td>"Buffer too small."</td>
 *     <td>{@code write}, {@code read}: null array, negative offset or count, or
 *     {@code offset + count} past the array's end; {@code errorCodeToText}: null array or
 *     {@code length} other than its length; {@code loadURL}: {@code dataLength} other than the
 *     length of {@code data}, or a {@code status} array whose length is not 1</td></tr>
 * <tr><th scope="row">-9990</th><td>NullCallback</td><td>"No callback routine specified."</td>
 *     <td>PortAudio only</td></tr>
 * <tr><th scope="row">-9989</th><td>BadStreamPtr</td><td>"Invalid stream pointer."</td>
 *     <td>a <a href="#dead-handles">dead handle</a>; start of a stream that is not open (of an
 *     input stream: that does not hold the device's input engine)</td></tr>
 * <tr><th scope="row">-9988</th><td>TimedOut</td><td>"Wait Timed Out."</td>
 *     <td>drain of a started output stream whose buffer stopped emptying</td></tr>
 * <tr><th scope="row">-9987</th><td>InternalError</td><td>"Internal PortAudio Error."</td>
 *     <td>PortAudio only: its codes for misuse of its interface</td></tr>
 * <tr><th scope="row">-9986</th><td>DeviceUnavailable</td><td>"Device Unavailable."</td>
 *     <td>open of a started output stream; open of an input stream while an input stream of the
 *     device (this one or another) is open; start of an output stream while 32 are started;
 *     open and start of a stream whose device was deleted; a lifecycle call when PortAudio
 *     does not answer within 3 s, when the library's lifecycle lock cannot be had within 9 s,
 *     or when 8 bounded PortAudio calls are already out</td></tr>
 * </tbody>
 * </table>
 *
 * <p>Values outside the error table. {@link #errorCodeToText} gives "Illegal error number." for
 * every one of them, as for any value that is neither 0 nor in -10000 to -9986 (positive counts
 * included).
 *
 * <table class="striped">
 * <caption>Values outside the error table</caption>
 * <thead>
 * <tr><th scope="col">Value</th><th scope="col">Name</th><th scope="col">Raised by</th></tr>
 * </thead>
 * <tbody>
 * <tr><th scope="row">-1</th><td>kMissingStream; LoadNoUrl, HttpErrorStatus</td>
 *     <td>{@code write}, {@code read}: a <a href="#dead-handles">dead handle</a>.
 *     {@code loadURL}: a null URL (or its text cannot be had), a final status in the 400s or
 *     500s, or a socket error while reading the headers or the body</td></tr>
 * <tr><th scope="row">-2</th><td>LoadNoData</td>
 *     <td>{@code loadURL}: {@code data} is null, or its elements cannot be had</td></tr>
 * <tr><th scope="row">-3</th><td>LoadNoStatus</td>
 *     <td>{@code loadURL}: {@code status} is null, or its elements cannot be had</td></tr>
 * <tr><th scope="row">-4</th><td>LoadUrlNotAllowed</td>
 *     <td>{@code loadURL}: the URL does not begin with the site prefix</td></tr>
 * <tr><th scope="row">-9</th><td>LoadTimeLimit, HttpTimeLimit</td>
 *     <td>{@code loadURL}: the time limit passed (see {@link #loadURL})</td></tr>
 * <tr><th scope="row">-2147483646 (0x80000002)</th><td>HttpBadStatusLine</td>
 *     <td>{@code loadURL}: a status line with fewer than two blanks</td></tr>
 * <tr><th scope="row">-2147483640 (0x80000008)</th><td>HttpConnectFailed</td>
 *     <td>{@code loadURL}: the host did not resolve, no address accepted the connection, or the
 *     request could not be sent</td></tr>
 * <tr><th scope="row">-2147483638 (0x8000000A)</th><td>HttpLocationTooLong</td>
 *     <td>{@code loadURL}: a redirection's Location value of 2058 bytes or more</td></tr>
 * <tr><th scope="row">-2147483636 (0x8000000C)</th><td>HttpNotHttpUrl</td>
 *     <td>{@code loadURL}: a redirection target that does not begin with "http://"</td></tr>
 * <tr><th scope="row">-2147483635 (0x8000000D)</th><td>HttpUrlTooLong</td>
 *     <td>{@code loadURL}: a URL of more than 2057 bytes (nothing is sent)</td></tr>
 * <tr><th scope="row">-2147483634 (0x8000000E)</th><td>HttpUrlBadCharacter</td>
 *     <td>{@code loadURL}: a URL or redirection target holding a control character, a space or
 *     U+0000 (nothing is sent to it)</td></tr>
 * </tbody>
 * </table>
 *
 * <h2 id="dead-handles">Dead handles</h2>
 *
 * <p>A dead handle is 0, a handle whose record was deleted, a value no create returned, or a
 * handle of the wrong kind: a device for a stream or the reverse, an input stream for
 * {@code write}, the gain and pan methods or {@code setSampleRate}, an output stream for
 * {@code read}.
 * No method crashes on one; each answers:
 *
 * <table class="striped">
 * <caption>Answers for a dead handle</caption>
 * <thead>
 * <tr><th scope="col">Methods</th><th scope="col">Answer</th></tr>
 * </thead>
 * <tbody>
 * <tr><th scope="row">{@code write}, {@code read}</th>
 *     <td>-1; the array is not looked at</td></tr>
 * <tr><th scope="row">{@code open}, {@code openSized}, {@code start}, {@code stop},
 *     {@code drain}, {@code flush}, {@code close}, {@code availableSamples},
 *     {@code getSamplesRemaining}, {@code getBufferSizeInFrames}, {@code getFramePosition},
 *     {@code setGain}, {@code setPan}, {@code setSampleRate}</th>
 *     <td>BadStreamPtr (-9989)</td></tr>
 * <tr><th scope="row">{@code createOutputStream}, {@code createInputStream} (dead device)</th>
 *     <td>0; no stream is created</td></tr>
 * <tr><th scope="row">{@code isOutputSupported}, {@code isInputSupported} (dead device)</th>
 *     <td>0</td></tr>
 * <tr><th scope="row">{@code deleteDevice}, {@code deleteStream}</th>
 *     <td>0; nothing happens</td></tr>
 * <tr><th scope="row">{@code getGain}, {@code getPan}, {@code getSampleRate}</th>
 *     <td>0.0f, which a live stream at 0 dB or centre pan also answers</td></tr>
 * </tbody>
 * </table>
 *
 * <p>A deleted handle stays dead: its value comes back only once its place (slot) in the
 * library's handle table has been reused 256 times. Freed slots are reused oldest first, and only
 * while more than 65536 others wait behind them (or once all 2097151 slots have been taken at some
 * time), so a slot is reused at most once per 65536 deletes, and a deleted handle stays dead for
 * at least 256 &times; 65536 = 16777216 creates.
 *
 * <h2 id="buffer-size">Default buffer size</h2>
 *
 * <p>{@link #open} (and {@link #openSized} with -1) sizes a stream's buffer from a minimum latency
 * in milliseconds: the leading decimal integer of the environment variable
 * {@code PA_MIN_LATENCY_MSEC} when it is set to 1 to 31 characters (white space, an optional
 * sign, then digits; no digits gives 0), and 200 otherwise. With b = 512 &times; 1000 / rate ms,
 * the time of one 512-frame block, count = latency / b + 1, truncated toward zero and at least 2,
 * and the buffer holds count &times; 1024 frames. Output streams take the device rate of 44100 Hz
 * (b = 11.61 ms) whatever their own rate; input streams take their own rate. So an output stream
 * gets 18432 frames at the default 200 ms, 9216 at 100 ms and 2048 at 0 or below; an input stream
 * at 200 ms gets 4096 frames at 8000 Hz, 9216 at 22050 Hz and 19456 at 48000 Hz. The variable is
 * read at every such open.
 *
 * <h2 id="threads">Threads</h2>
 *
 * <p>One rule is left to callers: one writer and one reader per stream, for the order of the
 * data. One thread at a time calls a stream's {@code write}, and one its {@code read}, so that its
 * samples keep their order; a {@code write} (or {@code read}) that overlaps another on the same
 * stream moves nothing and returns 0, and nothing else breaks. Every other method may be called
 * from any thread at any time, on any handle and in any order, also while other threads use or
 * delete the same device or stream; a call that arrives after a delete gets its method's
 * <a href="#dead-handles">answer for a dead handle</a>.
 * <ul>
 * <li>The lifecycle calls (the creates and deletes, {@code open}, {@code openSized},
 *     {@code start}, {@code stop}, {@code flush}, {@code close}, {@code isOutputSupported} and
 *     {@code isInputSupported}) take turns inside the library, under one lock of the process.
 * <li>{@code write}, {@code read}, {@code drain}, the queries and the controls never wait for
 *     that lock, and the mixer and the capture callback, which run on PortAudio's threads and
 *     never enter Java, never take it.
 * <li>While {@code open}, {@code openSized}, {@code flush} or {@code close} replaces or empties
 *     a stream's buffer, that stream's {@code write}, {@code read}, {@code availableSamples},
 *     {@code getSamplesRemaining} and {@code getBufferSizeInFrames} answer 0, as for a closed
 *     stream; a transfer under way finishes on the old buffer first.
 * <li>A {@code drain} ends when another thread stops, closes or deletes its stream.
 * </ul>
 *
 * <p>Calls that block the calling thread, and for how long:
 * <ul>
 * <li>{@code drain} of a started output stream, until the mixer has taken its samples (see
 *     {@link #drain}); {@code loadURL}, for the whole fetch (see {@link #loadURL}).
 * <li>{@code stop}, {@code close} and {@code deleteStream} of a started output stream that is
 *     not the device's last, until the mixer block under way (if any) has ended: one block lasts
 *     11.6 ms, longer only while the audio thread is kept from running.
 * <li>{@code createDefaultDevice}, {@code deleteDevice}, {@code isInputSupported},
 *     {@code open}, {@code openSized}, {@code start}, {@code stop}, {@code close} and
 *     {@code deleteStream}, for as long as PortAudio takes to initialise or shut down, describe
 *     the input device, or open, start, stop or close an engine: at most 9 s waiting for the
 *     library's lifecycle lock, then at most 3 s for each engine call (20 s for PortAudio's
 *     start-up), so at most 12 s in all (29 s for {@code createDefaultDevice}). A call that
 *     runs out of time (a sound system that is slow or hangs) answers DeviceUnavailable
 *     (-9986), 0 from {@code createDefaultDevice} and {@code isInputSupported}; the PortAudio
 *     call goes on by itself, and its engine stays usable unless the sound server is known to
 *     be gone or the call stays inside PortAudio for 30 s. The last started output stream's stop lets the output PortAudio
 *     has queued play out first. {@code open} and {@code openSized} also allocate and zero the
 *     buffer.
 * <li>Every other method returns at once.
 * </ul>
 */
public final class QuillNativeLib {
    static {
        LibraryLoader.load();
    }

    private QuillNativeLib() {}

    // Device

    /**
     * Creates a device for the machine's default output and input devices, with an output rate of
     * 44100 Hz and 32 mixer slots. Each device holds one PortAudio initialisation (PortAudio counts
     * them; the last {@link #deleteDevice} shuts it down, except after the sound server has gone
     * or an engine stopped answering, where shutting down could hang: the initialisation is then
     * kept for later devices). No engine is opened until a stream is.
     *
     * @return the device handle; 0 when PortAudio cannot be initialised (ALSA has no usable
     *     configuration, or the sound system does not start within 20 s), when memory is short
     *     or when 2097151 handles are alive
     */
    public static native int createDefaultDevice();

    /**
     * Deletes a device and gives back its PortAudio initialisation. Delete its streams first. A
     * device deleted while streams of it remain ends both its engines at once (queued output is
     * not played) and leaves those streams inert: their {@code open} and {@code start} answer
     * DeviceUnavailable (-9986), {@code drain} returns at once, {@code write} only fills the
     * stream's buffer, which nothing plays, {@code read} only empties what was captured before,
     * the other methods answer as before, and {@link #deleteStream} frees them.
     *
     * @param device the device handle
     * @return 0, always (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int deleteDevice(int device);

    /**
     * Whether the library supports an output stream of this format: channels is 1 or 2, bits is
     * 16, PortAudio names a default output device with at least that many output channels, and
     * the rate lies in [2000, 96000] Hz (both ends included; NaN fails). The rate is not checked
     * against the device: the mixer converts every stream to 44100 Hz. The rate range is this
     * query's alone: {@link #createOutputStream} and {@link #setSampleRate} clamp a rate to
     * [0, 96000] Hz, and a stream below 2000 Hz plays all the same.
     *
     * @param device the device handle
     * @param rate the stream's sample rate in Hz
     * @param channels samples per frame
     * @param bits bits per sample
     * @return 1 or 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int isOutputSupported(int device, float rate, int channels, int bits);

    /**
     * Whether an input stream of this format can be recorded: channels is 1 or 2, bits is 16,
     * PortAudio names a default input device with at least that many input channels, and that
     * device accepts 16-bit input of that many channels at the rate rounded to the nearest
     * 0.01 Hz (halves up). Input is recorded at the stream's own rate, never converted.
     *
     * @param device the device handle
     * @param rate the stream's sample rate in Hz
     * @param channels samples per frame
     * @param bits bits per sample
     * @return 1 or 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int isInputSupported(int device, float rate, int channels, int bits);

    // Streams

    /**
     * Creates an output stream on a device, closed and stopped, at 0 dB and centre pan, with the
     * rate clamped as {@link #setSampleRate} clamps it, to [0, 96000] Hz. Any channels and bits
     * are accepted here; {@link #openSized} refuses all but 16-bit samples in 1 or 2 channels.
     *
     * @param device the device handle
     * @param rate the sample rate of the samples to be written, in Hz
     * @param channels samples per frame: 1, or 2 (interleaved left, right)
     * @param bits bits per sample: 16
     * @return the stream handle; 0 for a <a href="#dead-handles">dead device handle</a>, or when
     *     memory is short or 2097151 handles are alive
     */
    public static native int createOutputStream(int device, float rate, int channels, int bits);

    /**
     * Creates an input stream on a device, closed and stopped. The rate is kept as given, not
     * clamped; {@link #openSized} checks it. Any channels and bits are accepted here; open refuses
     * all but 16-bit samples in 1 or 2 channels.
     *
     * @param device the device handle
     * @param rate the rate to record at, in Hz
     * @param channels samples per frame: 1, or 2 (interleaved left, right)
     * @param bits bits per sample: 16
     * @return the stream handle; 0 for a <a href="#dead-handles">dead device handle</a>, or when
     *     memory is short or 2097151 handles are alive
     */
    public static native int createInputStream(int device, float rate, int channels, int bits);

    /**
     * Closes the stream as {@link #close} does (stopping it first) and frees it; the handle is
     * dead afterwards.
     *
     * @param stream the stream handle
     * @return 0, always (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int deleteStream(int stream);

    /**
     * Opens the stream with a buffer of the default size, as {@code openSized(stream, -1)} does.
     * The size follows the <a href="#buffer-size">default size rule</a>.
     *
     * @param stream the stream handle
     * @return 0, or a negative code as {@link #openSized} gives it
     */
    public static native int open(int stream);

    /**
     * Opens the stream with a buffer of the given number of frames (2 bytes a frame for mono,
     * 4 for stereo). 0 frames gives a buffer through which nothing passes; -1 asks for the
     * <a href="#buffer-size">default size</a>.
     *
     * <p>Output streams: the first open output stream of a device opens the device's shared
     * output engine (stereo 32-bit float at 44100 Hz, 512-frame blocks). Opens are counted: an
     * open of an open, stopped stream gives it a new, empty buffer of the new size (queued samples
     * are dropped) and needs a close of its own; every close releases the buffer, and the engine
     * is closed with the device's last open output stream.
     *
     * <p>Input streams: opens the device's one input engine at the stream's own rate, channels and
     * 16-bit samples. The rate is checked before the buffer is sized.
     *
     * <p>A failed open leaves the stream and the device as they were.
     *
     * @param stream the stream handle
     * @param frames the buffer's capacity in frames, or -1 for the default size
     * @return 0, or: InvalidChannelCount (-9999) or SampleFormatNotSupported (-9995) for a format
     *     other than 16-bit samples in 1 or 2 channels; DeviceUnavailable (-9986) for a started
     *     output stream, for an input stream while an input stream of the device is open (this
     *     one or another), and on a deleted device; InvalidSampleRate (-9998) for an input stream
     *     whose rate is not a positive finite number or that the default input device refuses;
     *     InsufficientMemory (-9993) for frames below -1, a buffer of more than 715827882 bytes or
     *     a failed allocation; what PortAudio reports when it cannot open the engine
     *     (InvalidDeviceId (-9997) when there is no default device); see also
     *     <a href="#dead-handles">dead handles</a>
     */
    public static native int openSized(int stream, int frames);

    /**
     * Starts the stream. An output stream takes the lowest free of the device's 32 mixer slots,
     * and the first started output stream of a device starts the output engine; the mixer starts
     * taking the stream's samples within one block. An input stream starts the input engine;
     * captured frames that do not fit into the buffer are dropped (the oldest are kept). Starting
     * a started stream returns 0 and changes nothing.
     *
     * @param stream the stream handle
     * @return 0, or: BadStreamPtr (-9989) for a stream that is not open (an input stream: that
     *     does not hold the device's input engine); DeviceUnavailable (-9986) for an output
     *     stream while 32 are started (it takes no slot; once a slot is free a start succeeds),
     *     and on a deleted device; what PortAudio reports when it cannot start the engine (the
     *     stream stays unstarted); see also <a href="#dead-handles">dead handles</a>
     */
    public static native int start(int stream);

    /**
     * Stops the stream; its buffer keeps what it holds. An output stream gives its slot back; the
     * device's last started output stream stops the output engine, which first plays out what
     * PortAudio has queued, and any other waits until the mixer block under way (if any) has
     * ended, so that no block reads the stream once stop returns. An input stream stops the input
     * engine. Stopping a stream that is not started returns 0.
     *
     * @param stream the stream handle
     * @return 0, or what PortAudio reports when the engine fails to stop (the stream counts as
     *     stopped all the same); see also <a href="#dead-handles">dead handles</a>
     */
    public static native int stop(int stream);

    /**
     * Waits until the mixer has taken every sample of a started output stream, looking every
     * 10 ms; it returns within about 10 ms of the mixer taking the last one, which is then still
     * on its way to the device. Returns at once for a stream that is not started (its samples
     * stay queued), for an input stream and on a deleted device, and stops waiting when another
     * thread stops the stream. When the buffer stops emptying for longer than 200 ms plus two
     * frame times at the stream's rate, drain gives up with TimedOut; a started stream at rate 0
     * never empties. So drain blocks for about the playing time of the queued samples at the
     * stream's rate, or until the stall limit.
     *
     * @param stream the stream handle
     * @return 0, or TimedOut (-9988); see also <a href="#dead-handles">dead handles</a>
     */
    public static native int drain(int stream);

    /**
     * Empties the buffer of a stream that is not started (an input stream: not running), dropping
     * what it holds. A started stream is left as it is.
     *
     * @param stream the stream handle
     * @return 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int flush(int stream);

    /**
     * Stops the stream as {@link #stop} does, releases its buffer (samples still queued or unread
     * are dropped) and ends one open. An output stream's close that ends its last open, when it is
     * the device's last open output stream, closes the output engine; an input stream's close
     * gives the input engine back. Closing a stream that is not open only stops it. The frame
     * position keeps its value.
     *
     * @param stream the stream handle
     * @return 0, also when the stop reported an error (see
     *     <a href="#dead-handles">dead handles</a>)
     */
    public static native int close(int stream);

    /**
     * How many samples would move now: for an output stream, how many {@link #write} would take
     * (the buffer's free room); for an input stream, how many {@link #read} would deliver (as
     * {@link #getSamplesRemaining}). In samples, not frames; 0 for a stream that is not open.
     *
     * @param stream the stream handle
     * @return samples, 0 or more (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int availableSamples(int stream);

    /**
     * How many samples the buffer holds: for an output stream, written and not yet taken by the
     * mixer; for an input stream, captured and not yet read. In samples, not frames; 0 for a
     * stream that is not open.
     *
     * @param stream the stream handle
     * @return samples, 0 or more (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int getSamplesRemaining(int stream);

    /**
     * The buffer's capacity in frames, as the last successful open chose it; 0 before the first
     * open and after a close.
     *
     * @param stream the stream handle
     * @return frames, 0 or more (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int getBufferSizeInFrames(int stream);

    /**
     * The mixer's frame count of an output stream: frames at the device rate of 44100 Hz,
     * whatever the stream's own rate, raised by 512 with every mixer block while the stream is
     * started, whether or not it had samples to give. Nothing resets it: open, stop, flush and
     * close leave it as it is. It wraps modulo 2<sup>32</sup> as a signed int: it turns negative
     * after 2<sup>31</sup> frames (13.5 hours of playing) and comes back to 0 after
     * 2<sup>32</sup>, so compare two positions by their int difference. An input stream's
     * position is always 0.
     *
     * @param stream the stream handle
     * @return frames, modulo 2<sup>32</sup> (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int getFramePosition(int stream);

    /**
     * Copies up to {@code count} samples, starting at {@code data[offset]}, into an output
     * stream's buffer: as many as fit (see {@link #availableSamples}); it never waits. A stream
     * that is not open takes none.
     *
     * @param stream the output stream's handle
     * @param data 16-bit samples; a stereo stream's interleaved, left then right
     * @param offset index of the first sample in {@code data}
     * @param count samples (not frames) to offer
     * @return samples taken, 0 to count; BufferTooSmall (-9991), with nothing taken, when
     *     {@code data} is null, {@code offset} or {@code count} is negative, or
     *     {@code offset + count} exceeds {@code data.length}; -1 for a
     *     <a href="#dead-handles">dead handle</a>, before {@code data} is looked at
     */
    public static native int write(int stream, short[] data, int offset, int count);

    /**
     * Copies up to {@code count} samples out of an input stream's buffer into {@code data},
     * starting at {@code data[offset]}: as many as are there (see {@link #availableSamples}); it
     * never waits. Elements beyond those delivered keep their values. A stream that is not open
     * delivers none.
     *
     * @param stream the input stream's handle
     * @param data receives 16-bit samples; a stereo stream's interleaved, left then right
     * @param offset index in {@code data} of the first sample delivered
     * @param count samples (not frames) wanted
     * @return samples delivered, 0 to count; BufferTooSmall (-9991), with nothing delivered, when
     *     {@code data} is null, {@code offset} or {@code count} is negative, or
     *     {@code offset + count} exceeds {@code data.length}; -1 for a
     *     <a href="#dead-handles">dead handle</a>, before {@code data} is looked at
     */
    public static native int read(int stream, short[] data, int offset, int count);

    // Controls

    /**
     * Sets an output stream's gain in decibels, clamped to [-80, 13.9794] (the float nearest
     * 20 log<sub>10</sub> 5, an amplitude of exactly 5.0); NaN sets -80. -80 dB is quiet
     * (amplitude 0.0001), not silent. At 0 dB and centre pan a full-scale sample reaches 0.55 of
     * the output's full scale on each channel; the mixer does not clip the sum. The mixer takes a
     * change up in its next block and glides to it over 512 frames. Works in every state.
     *
     * @param stream the output stream's handle
     * @param gain gain in dB
     * @return 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int setGain(int stream, float gain);

    /**
     * An output stream's gain in decibels as last set, after clamping; 0 at creation.
     *
     * @param stream the output stream's handle
     * @return gain in dB (see <a href="#dead-handles">dead handles</a>)
     */
    public static native float getGain(int stream);

    /**
     * Sets an output stream's pan, clamped to [-1, 1]: -1 is left only, 1 right only; NaN sets -1.
     * The pan law is linear: the left channel gets (1 - pan) and the right (1 + pan) times the
     * gain's amplitude, so at centre each channel gets the stream at its gain, and at either end
     * one channel gets twice that and the other nothing. A stereo stream's left samples reach only
     * the left output and its right samples only the right; pan weights the two. Glides as
     * {@link #setGain} does.
     *
     * @param stream the output stream's handle
     * @param pan -1 to 1
     * @return 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int setPan(int stream, float pan);

    /**
     * An output stream's pan as last set, after clamping; 0 at creation.
     *
     * @param stream the output stream's handle
     * @return -1 to 1 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native float getPan(int stream);

    /**
     * Sets an output stream's sample rate in Hz, clamped to [0, 96000]; NaN sets 0. The mixer
     * converts the stream to the device rate of 44100 Hz by linear interpolation, advancing
     * rate / 44100 input frames per output frame; at exactly 44100 Hz it mixes the samples as they
     * are. A change applies from the next block, without a glide. At rate 0 the stream takes no
     * more samples and holds its last value. An input stream's rate is fixed at creation.
     *
     * @param stream the output stream's handle
     * @param rate rate in Hz
     * @return 0 (see <a href="#dead-handles">dead handles</a>)
     */
    public static native int setSampleRate(int stream, float rate);

    /**
     * The stream's sample rate in Hz: an output stream's as last set, after clamping; an input
     * stream's as given at creation.
     *
     * @param stream the stream handle
     * @return rate in Hz (see <a href="#dead-handles">dead handles</a>)
     */
    public static native float getSampleRate(int stream);

    // Library

    /**
     * The version of this native interface.
     *
     * @return 7
     */
    public static native int getVersion();

    /**
     * Copies the ASCII text of a code into {@code text}, without a terminating zero: at most
     * {@code length - 1} bytes, so a text arrives whole only when the array is at least one byte
     * longer than it (the longest text is 35 bytes). The bytes after those copied keep their
     * values. Every int has a text (see <a href="#results">results and codes</a>): "Illegal error
     * number." for any value that is neither 0 nor in -10000 to -9986.
     *
     * @param code any value
     * @param text receives the text's bytes
     * @param length must equal {@code text.length}
     * @return bytes copied, 0 or more; BufferTooSmall (-9991), with nothing copied, when
     *     {@code text} is null or its bytes cannot be had, or {@code length} differs from its
     *     length
     */
    public static native int errorCodeToText(int code, byte[] text, int length);

    // Documents

    /**
     * Fetches a document over HTTP/1.0 into {@code data} and stores the final HTTP status in
     * {@code status[0]}. Only URLs that begin with the site prefix fixed when the library was
     * built are fetched (compared byte for byte, case-sensitively; the build setting
     * {@code QUILL_SITE_PREFIX}, {@code http://127.0.0.1/} by default). Redirections (301, 302,
     * 305) are followed up to six times, to any host; a seventh is not followed, and its own body
     * is taken. The body of the final answer (any status outside the 400s and 500s) is copied
     * until {@code data} is full, the server closes the connection or the time limit passes; the
     * rest is not read.
     *
     * <p>{@code timeoutMs} is measured from just before the request: the header phase as a whole
     * (redirections included) must end within it, and the body loop stops once it has passed. A
     * negative limit counts as 0. Resolving the host and connecting are not bounded, and each
     * receive of the body waits up to 500 ms, so a call can end about 500 ms after the limit. The
     * result is -9 when the header phase outlasts the limit, when the limit has passed by the end
     * of the body (even if the document was complete or {@code data} full by then), and when the
     * body is unfinished at exactly the limit.
     *
     * <p>{@code status[0]} is written once the URL has passed the checks (0 when no status line
     * arrived), and keeps its value when the call ends at them (-1 for a null URL, -2, -3, -4,
     * BufferTooSmall). After a failure in the body phase (-1 or -9), {@code data} holds what had
     * arrived; the result does not say how much.
     *
     * <p>Console output, on standard output: every call prints
     * {@code "Entering Java_com_quarnell_tonequill_natdev_QuillNativeLib_loadURL\n"}; once the
     * array checks have passed and the URL's text is had, {@code "loadURL: url = "}, the URL and a
     * line end; and once the fetch (or its refusal) is over, the whole content of {@code data} as
     * text between {@code "loadURL: ------------\n"} and {@code "\n------------------\n"}: its
     * bytes up to the first zero byte or its end, so the body and, after it, what the array held
     * before. A host that does not resolve is reported on standard output, and each refused
     * connection on standard error. The call blocks
     * its thread for the whole fetch; calls on different threads share nothing.
     *
     * @param url the document's URL, under the site prefix
     * @param data receives the body
     * @param dataLength must equal {@code data.length}
     * @param timeoutMs time limit in milliseconds
     * @param status an array of one element, which receives the final HTTP status
     * @return bytes stored in {@code data}, 0 to dataLength, or a negative value listed under
     *     <a href="#results">results and codes</a>: -1, -2, -3, -4, -9, BufferTooSmall (-9991) or
     *     one of the HTTP client's codes
     */
    public static native int loadURL(String url, byte[] data, int dataLength, int timeoutMs,
                                     int[] status);

    /**
     * The text of a code, for messages: {@link #errorCodeToText} into a 128-byte array. Never
     * fails; any thread.
     *
     * @param code any value
     * @return the code's text, "Illegal error number." for a value outside the error table
     */
    public static String errorText(int code) {
        byte[] text = new byte[128];
        int n = errorCodeToText(code, text, text.length);
        return new String(text, 0, Math.max(n, 0), java.nio.charset.StandardCharsets.US_ASCII);
    }
}
