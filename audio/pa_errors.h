// Brings PortAudio's own error numbering onto the library's table of codes. Any thread.
#pragma once

#include <portaudio.h>

#include "base/error_codes.h"

namespace quill {

// The library's code with the same meaning as err. An unanticipated host error, and any value
// this PortAudio does not define, becomes HostError; a PortAudio code the table has no entry for
// (library state such as "stream is stopped", missing host APIs, blocking-I/O misuse) becomes
// InternalError, since each of those means the library drove PortAudio wrongly.
[[nodiscard]] int32_t fromPaError(PaError err) noexcept;

}  // namespace quill
