// Every value other than a count that a native method can hand to Java, and what raises it.
// This is the one list: the Java class's documentation, the exports and the layers below refer
// to these names. The table of texts is constant; any thread may use it.
#pragma once

#include <cstdint>

namespace quill {

// The named codes: 0, and the failures from -10000 up without a gap. Unscoped so that a
// count-or-code flows into a jint unchanged. Each has one row in kErrorTable below, where its text
// is. Raised by:
//   BufferTooSmall       write, read: null array, negative offset or count, or a range past the
//                        array's end; errorCodeToText: length differs from the array's; loadURL:
//                        dataLength differs from data's length, or status is not one element
//   InsufficientMemory   open of either kind: the FIFO's storage cannot be allocated
//   DeviceUnavailable    open of an input stream while the device's input engine is held; open
//                        of a started output stream; start of an output stream while all 32 slots
//                        are taken; open and start on streams of a deleted device; an engine call
//                        that ran out of its bound, or whose server has gone; a lifecycle call
//                        that did not get the lifecycle lock in time. Each records its
//                        FailureReason (below) on the stream.
//   BadStreamPtr         the int stream methods, for a handle that names no live stream of the
//                        kind they serve; start of a stream that is not open
//   InvalidChannelCount, SampleFormatNotSupported
//                        open of a stream of a format the library cannot move (16-bit samples,
//                        1 or 2 channels only)
//   InvalidSampleRate    open of an input stream at a rate the default input cannot record at
//   TimedOut             drain of a started output stream whose FIFO has stopped emptying
//   every other code     open, start and stop, passed on from the audio library (pa_errors.h)
enum ErrorCode : int32_t {
    NoError = 0,
    HostError = -10000,
    InvalidChannelCount = -9999,
    InvalidSampleRate = -9998,
    InvalidDeviceId = -9997,
    InvalidFlag = -9996,
    SampleFormatNotSupported = -9995,
    BadIODeviceCombination = -9994,
    InsufficientMemory = -9993,
    BufferTooBig = -9992,
    BufferTooSmall = -9991,
    NullCallback = -9990,
    BadStreamPtr = -9989,
    TimedOut = -9988,
    InternalError = -9987,
    DeviceUnavailable = -9986,
};

struct ErrorRow {
    ErrorCode code;
    const char* name;  // the enumerator's name, as the Java class's table spells it
    const char* text;  // ASCII, never empty; what errorCodeToText copies
};

// The table of codes and texts, the one that errorText reads and the Java class documents (a test
// compares the two). NoError first, then the failures in rising order without a gap; adding a
// code is adding its enumerator and its row here.
inline constexpr ErrorRow kErrorTable[] = {
    {NoError, "NoError", "Success"},
    {HostError, "HostError", "Host error."},
    {InvalidChannelCount, "InvalidChannelCount", "Invalid number of channels."},
    {InvalidSampleRate, "InvalidSampleRate", "Invalid sample rate."},
    {InvalidDeviceId, "InvalidDeviceId", "Invalid device ID."},
    {InvalidFlag, "InvalidFlag", "Invalid flag."},
    {SampleFormatNotSupported, "SampleFormatNotSupported", "Sample format not supported"},
    {BadIODeviceCombination, "BadIODeviceCombination", "Illegal combination of I/O devices."},
    {InsufficientMemory, "InsufficientMemory", "Insufficient memory."},
    {BufferTooBig, "BufferTooBig", "Buffer too big."},
    {BufferTooSmall, "BufferTooSmall", "Buffer too small."},
    {NullCallback, "NullCallback", "No callback routine specified."},
    {BadStreamPtr, "BadStreamPtr", "Invalid stream pointer."},
    {TimedOut, "TimedOut", "Wait Timed Out."},
    {InternalError, "InternalError", "Internal PortAudio Error."},
    {DeviceUnavailable, "DeviceUnavailable", "Device Unavailable."},
};
inline constexpr int32_t kErrorRows = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

// The failures' bounds, as the table has them.
inline constexpr int32_t kLowestError = kErrorTable[1].code;
inline constexpr int32_t kHighestError = kErrorTable[kErrorRows - 1].code;

// The text for any value outside the table.
inline constexpr const char* kIllegalErrorText = "Illegal error number.";

namespace detail {
constexpr bool rowsAreDenseAndNamed() noexcept {
    for (int32_t i = 0; i < kErrorRows; ++i) {
        const ErrorRow& row = kErrorTable[i];
        if (i > 0 && row.code != kLowestError + (i - 1))
            return false;
        if (row.name == nullptr || row.name[0] == '\0' || row.text == nullptr ||
            row.text[0] == '\0')
            return false;
    }
    return true;
}
}  // namespace detail
static_assert(kErrorTable[0].code == NoError && kHighestError < 0);
static_assert(
    detail::rowsAreDenseAndNamed(),
    "after NoError the rows rise by one, so a code indexes them; no name or text is empty");

// The constant text of any 32-bit value: its row's, or kIllegalErrorText.
[[nodiscard]] constexpr const char* errorText(int32_t code) noexcept {
    if (code == NoError)
        return kErrorTable[0].text;
    if (code >= kLowestError && code <= kHighestError)
        return kErrorTable[1 + (code - kLowestError)].text;
    return kIllegalErrorText;
}

// Values outside the table, whose text is kIllegalErrorText.

// write and read: the stream handle is 0 or names no live stream of the right kind.
inline constexpr int32_t kMissingStream = -1;

// loadURL's own results besides a byte count of 0 or more (BufferTooSmall aside). -1 and -9 mean
// other things here than the HTTP client's codes of the same value, which they absorb.
enum LoadResult : int32_t {
    LoadNoUrl = -1,          // no URL text; also a 4xx/5xx status or a socket error
    LoadNoData = -2,         // no byte array
    LoadNoStatus = -3,       // no status array
    LoadUrlNotAllowed = -4,  // the URL does not begin with the site prefix
    LoadTimeLimit = -9,      // the time limit was exceeded
};

// The HTTP client's and the socket layer's codes, which loadURL passes through. In decimal with
// their hex beside them.
enum NetCode : int32_t {
    HttpErrorStatus = -1,               // final status in the 400s or 500s
    HttpTimeLimit = -9,                 // the header phase as a whole took longer than its limit
    HttpBadStatusLine = -2147483646,    // 0x80000002: first line with fewer than two blanks
    HttpConnectFailed = -2147483640,    // 0x80000008: unresolved, unconnected or request unsent
    HttpLocationTooLong = -2147483638,  // 0x8000000A: Location value of 2058 characters or more
    HttpNotHttpUrl = -2147483636,       // 0x8000000C: URL or redirect target not "http://..."
    HttpUrlTooLong = -2147483635,       // 0x8000000D: URL of more than 2057 characters
    HttpUrlBadCharacter = -2147483634,  // 0x8000000E: URL or target holding a control or space
};

// Why a call failed, beside its code: what a stream's last DeviceUnavailable came from, and why
// the last create on a thread answered no handle. Read through LibraryNatives; the Java side
// words them (QuillException). Counted from 1 so that 0 says nothing is known.
enum FailureReason : int32_t {
    ReasonUnknown = 0,          // none recorded, or the audio library's own DeviceUnavailable
    AllSlotsStarted = 1,        // start of an output stream: all 32 slots are taken
    InputEngineHeld = 2,        // open of an input stream: the device's one input engine is held
    SoundSystemSilent = 3,      // a bounded call ran out of time, or calls outstanding at the cap
    SoundSystemGone = 4,        // the engine's sound server went away, or the engine was lost
    StreamStarted = 5,          // open of a started output stream
    DeviceDeleted = 6,          // open or start of a stream whose device was deleted
    BadSoundConfiguration = 7,  // createDefaultDevice: no usable ALSA configuration
    AudioLibraryFailed = 8,     // createDefaultDevice: the audio library's initialisation failed
    OutOfMemory = 9,            // a create: the record could not be allocated
    OutOfHandles = 10,          // a create: every handle is in use
    DeadDevice = 11,            // a stream create on a handle that names no live device
};

// Copies code's text into text[0, room) without a terminating zero, at most room - 1 bytes.
// Returns the number of bytes copied; bytes from there on keep their values.
int32_t copyErrorText(int32_t code, char* text, int32_t room) noexcept;

}  // namespace quill
