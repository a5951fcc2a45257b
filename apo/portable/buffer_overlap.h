// Whether an effect's input and output buffers share memory: an effect that
// does not process in place must be given separate buffers. Portable: the
// Windows shell reads each connection into a span.
#pragma once

#include <cstdint>

namespace vl {

// Bytes [start, end) of one connection buffer.
struct BufferSpan {
  uintptr_t start;
  uintptr_t end;
};

// The span of a buffer of maxFrames frames of samplesPerFrame containers of
// containerBytes each; a size past the end of the address space saturates
// there rather than wrapping.
BufferSpan MakeBufferSpan(uintptr_t buffer, uint32_t maxFrames, uint32_t samplesPerFrame, uint32_t containerBytes);

// True when input span a starts or ends within output span b, or encloses
// it; so spans sharing a byte overlap, and so does an empty input span at the
// start or end of the output span.
bool SpansOverlap(const BufferSpan& a, const BufferSpan& b);

enum class SpanState {
  kNoBuffer,    // a connection without a buffer is skipped
  kUnreadable,  // no format or no description: the search stops
  kSpan,
};

struct ConnectionSpan {
  SpanState state;
  BufferSpan span;
};

// Reads connection `index` of the inputs (isOutput false) or the outputs.
using ConnectionSpanReader = ConnectionSpan (*)(const void* context, bool isOutput, uint32_t index);

// Searches every input against every output, in that order, for the first
// overlap. An unreadable connection ends the search with no overlap found.
bool FindBufferOverlap(uint32_t inputCount, uint32_t outputCount, ConnectionSpanReader read, const void* context);

}  // namespace vl
