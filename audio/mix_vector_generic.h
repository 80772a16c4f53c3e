// The mixer's vector code for processors without an implementation of their own (ARM among
// them): plain loops and the compiler's vector types for the base target, one build of the bulk
// resampler. The same bits as on x86: the operations are the same IEEE ones in the same order.
// Included through audio/mix_vector.h only. Callback thread; real-time.
#pragma once

#include <cstdint>
#include <utility>

#include "audio/mix_by_frame.h"
#include "audio/mix_vector.h"

namespace quill::mix {

QUILL_MIX_INLINE void convertSamples(const uint8_t* from, int32_t count, float* to) noexcept {
    for (int32_t i = 0; i < count; ++i)
        to[i] = sampleAt(from + 2 * i);
}

template <typename Routine, typename... Args>
void runBulk(Args&&... args) noexcept {
    Routine::run(std::forward<Args>(args)...);
}

}  // namespace quill::mix
