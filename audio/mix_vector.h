// The mixer's seam to the target processor: how its bulk resampler converts 16-bit samples to
// float and for which instruction sets it is compiled. One implementation per target, chosen by
// CMake (QUILL_MIX_VECTOR): mix_vector_sse2.h on x86, mix_vector_generic.h on any other. They give
// the same bits: IEEE single-precision operations in the same order, no fused multiply-add
// (-ffp-contract=off) and the floating-point environment left as the thread has it (the library
// sets no flush-to-zero anywhere). Callback thread; real-time.
#pragma once

#include <cstdint>
#include <utility>

// Everything the bulk routine calls is inlined into it, so that it is compiled for the target
// of the routine it lands in.
#define QUILL_MIX_INLINE [[gnu::always_inline]] inline

// Each implementation defines, in namespace quill::mix:
//
//   QUILL_MIX_INLINE void convertSamples(const uint8_t* from, int32_t count, float* to) noexcept;
//       The count 16-bit samples at from (any alignment), as floats at to; exact.
//
//   template <typename Routine, typename... Args> void runBulk(Args&&... args) noexcept;
//       Calls Routine::run(args...), an always-inline function, compiled for the best
//       instruction set this CPU offers of those the implementation builds for.
//
// The name of the chosen file comes from the build (quill_audio only): mixer code alone
// includes this header.
#include QUILL_MIX_VECTOR_HEADER
