// write's and read's own transfers, driven with C++ buffers: the samples pass through a Java
// short[] of the embedded JVM exactly as they do from Java. Writer or reader thread of the stream.
#pragma once

#include <cstdint>

#include "audio/audio_stream.h"

namespace quill::test {

// As the write export after its handle lookup: range check, then the copy into the FIFO.
// Returns the samples taken or a negative code.
int32_t writeThroughJava(OutputStream& stream, const int16_t* samples, int32_t count);
// As the read export: up to count samples into destination, whose other elements keep their
// values. Returns the samples delivered or a negative code.
int32_t readThroughJava(InputStream& stream, int16_t* destination, int32_t count);

}  // namespace quill::test
