/*
 * Turns a PortAudio result into the library's own code through a single stateless switch, matching
 * by name so neither numbering depends on the other's values.
 */
#include "audio/pa_errors.h"

namespace quill {

int32_t fromPaError(PaError err) noexcept {
    switch (err) {
        case paNoError: return NoError;
        case paUnanticipatedHostError: return HostError;
        case paInvalidChannelCount: return InvalidChannelCount;
        case paInvalidSampleRate: return InvalidSampleRate;
        case paInvalidDevice: return InvalidDeviceId;
        case paInvalidFlag: return InvalidFlag;
        case paSampleFormatNotSupported: return SampleFormatNotSupported;
        case paBadIODeviceCombination: return BadIODeviceCombination;
        case paInsufficientMemory: return InsufficientMemory;
        case paBufferTooBig: return BufferTooBig;
        case paBufferTooSmall: return BufferTooSmall;
        case paNullCallback: return NullCallback;
        case paBadStreamPtr: return BadStreamPtr;
        case paTimedOut: return TimedOut;
        case paInternalError: return InternalError;
        // Also what the engine layer answers for a silent or gone server; lastRefusal keeps the
        // reason, which this code alone cannot carry.
        case paDeviceUnavailable: return DeviceUnavailable;
        // These labels fall through to the one return at paBadBufferPtr, so a case with its own
        // answer must not go between them.
        case paNotInitialized:
        case paIncompatibleHostApiSpecificStreamInfo:
        case paStreamIsStopped:
        case paStreamIsNotStopped:
        case paInputOverflowed:
        case paOutputUnderflowed:
        case paHostApiNotFound:
        case paInvalidHostApi:
        case paCanNotReadFromACallbackStream:
        case paCanNotWriteToACallbackStream:
        case paCanNotReadFromAnOutputOnlyStream:
        case paCanNotWriteToAnInputOnlyStream:
        case paIncompatibleStreamHostApi:
        case paBadBufferPtr: return InternalError;
        // PaError is a plain int, so a code missing above lands here without a compiler warning,
        // as does a positive query answer such as 1.
        default: return HostError;
    }
}

}  // namespace quill
