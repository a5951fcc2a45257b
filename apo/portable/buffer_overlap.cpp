// Overlap of connection buffer spans.
#include "apo/portable/buffer_overlap.h"

namespace vl {

// Turns buffer sizes into half-open address ranges and searches the input and output ranges for
// shared memory. Each multiplication and the final addition is checked, so an oversized buffer
// reaches to UINTPTR_MAX instead of wrapping to a small range that would hide an overlap.
BufferSpan MakeBufferSpan(uintptr_t buffer, uint32_t maxFrames, uint32_t samplesPerFrame, uint32_t containerBytes) {
  uintptr_t bytes = 0;
  uintptr_t end = 0;
  const bool fits = !__builtin_mul_overflow(static_cast<uintptr_t>(maxFrames), samplesPerFrame, &bytes) &&
                    !__builtin_mul_overflow(bytes, static_cast<uintptr_t>(containerBytes), &bytes) &&
                    !__builtin_add_overflow(buffer, bytes, &end);
  return BufferSpan{buffer, fits ? end : UINTPTR_MAX};
}

bool SpansOverlap(const BufferSpan& a, const BufferSpan& b) {
  // Neighbours do not overlap: for a = [100, 200) and b = [200, 300) all three tests are false.
  const bool startsInside = b.start <= a.start && a.start < b.end;
  const bool endsInside = b.start < a.end && a.end <= b.end;
  const bool encloses = a.start < b.start && a.end > b.end;
  return startsInside || endsInside || encloses;
}

bool FindBufferOverlap(uint32_t inputCount, uint32_t outputCount, ConnectionSpanReader read, const void* context) {
  for (uint32_t i = 0; i < inputCount; ++i) {
    const ConnectionSpan input = read(context, false, i);
    if (input.state == SpanState::kNoBuffer) {
      continue;
    }
    if (input.state == SpanState::kUnreadable) {
      return false;
    }
    // Outputs are read again for each input that has a buffer, so the reader callback must
    // tolerate repeated calls for one index.
    for (uint32_t j = 0; j < outputCount; ++j) {
      const ConnectionSpan output = read(context, true, j);
      if (output.state == SpanState::kNoBuffer) {
        continue;
      }
      if (output.state == SpanState::kUnreadable) {
        return false;
      }
      if (SpansOverlap(input.span, output.span)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vl
