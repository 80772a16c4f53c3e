/*
 * Feeds a table of PortAudio codes through fromPaError and checks the result of each row. Codes
 * with a counterpart keep their meaning, defined codes without one become InternalError, and
 * undefined numbers become HostError.
 */
#include "audio/pa_errors.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(PaErrors, MapsPortAudioCodesByMeaning) {
    struct Case {
        // PaError is a plain int, so the table can also hold numbers that are no PortAudio code.
        PaError pa;
        int32_t ours;
    };
    // The mapping is many to one, so a result does not identify its source. The last rows probe
    // outside the defined codes: -10001 is just below paNotInitialized (-10000), and 1 is above
    // paNoError (0).
    const Case cases[] = {
        {paNoError, NoError},
        {paUnanticipatedHostError, HostError},
        {paInvalidChannelCount, InvalidChannelCount},
        {paInvalidSampleRate, InvalidSampleRate},
        {paInvalidDevice, InvalidDeviceId},
        {paInvalidFlag, InvalidFlag},
        {paSampleFormatNotSupported, SampleFormatNotSupported},
        {paBadIODeviceCombination, BadIODeviceCombination},
        {paInsufficientMemory, InsufficientMemory},
        {paBufferTooBig, BufferTooBig},
        {paBufferTooSmall, BufferTooSmall},
        {paNullCallback, NullCallback},
        {paBadStreamPtr, BadStreamPtr},
        {paTimedOut, TimedOut},
        {paInternalError, InternalError},
        {paDeviceUnavailable, DeviceUnavailable},
        // No counterpart in our table: the library misused PortAudio.
        {paNotInitialized, InternalError},
        {paIncompatibleHostApiSpecificStreamInfo, InternalError},
        {paStreamIsStopped, InternalError},
        {paStreamIsNotStopped, InternalError},
        {paInputOverflowed, InternalError},
        {paOutputUnderflowed, InternalError},
        {paHostApiNotFound, InternalError},
        {paInvalidHostApi, InternalError},
        {paCanNotReadFromACallbackStream, InternalError},
        {paCanNotWriteToACallbackStream, InternalError},
        {paCanNotReadFromAnOutputOnlyStream, InternalError},
        {paCanNotWriteToAnInputOnlyStream, InternalError},
        {paIncompatibleStreamHostApi, InternalError},
        {paBadBufferPtr, InternalError},
        // Values this PortAudio does not define.
        {paBadBufferPtr + 1, HostError},
        {-10001, HostError},
        {1, HostError},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch and prints only the two results, so the
        // trace tells which input failed.
        SCOPED_TRACE(c.pa);
        EXPECT_EQ(fromPaError(c.pa), c.ours);
    }
}

}  // namespace
}  // namespace quill
