// The mixer's vector code on x86 (32 and 64 bits): the sample conversion in SSE2, and the bulk
// resampler built twice, for the base target and for AVX, chosen per call by what the CPU has.
// Included through audio/mix_vector.h only. Callback thread; real-time.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <utility>

#include "audio/mix_by_frame.h"
#include "audio/mix_vector.h"

namespace quill::mix {

QUILL_MIX_INLINE void convertSamples(const uint8_t* from, int32_t count, float* to) noexcept {
    int32_t i = 0;
    // The compiler's own conversion of vector types goes lane by lane here.
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
        _mm_storeu_ps(to + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)));
        _mm_storeu_ps(to + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)));
    }
    for (; i < count; ++i)
        to[i] = sampleAt(from + 2 * i);
}

// For CPUs with AVX: blends for the selects and three-operand instructions, which make the bulk
// loop a third shorter. Plain AVX, so still no fused multiply-add.
template <typename Routine, typename... Args>
[[gnu::target("avx")]] void runBulkAvx(Args&&... args) noexcept {
    Routine::run(std::forward<Args>(args)...);
}

template <typename Routine, typename... Args>
void runBulkBase(Args&&... args) noexcept {
    Routine::run(std::forward<Args>(args)...);
}

template <typename Routine, typename... Args>
inline void runBulk(Args&&... args) noexcept {
    if (__builtin_cpu_supports("avx")) {  // one load of what libgcc found at start-up
        runBulkAvx<Routine>(std::forward<Args>(args)...);
        return;
    }
    runBulkBase<Routine>(std::forward<Args>(args)...);
}

}  // namespace quill::mix
