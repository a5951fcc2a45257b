// Buffer overlap: spans, the overlap rule on a table of span pairs, and the
// search order over connections with skipped and unreadable entries.
#include "apo/portable/buffer_overlap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl {
namespace {

// Checks the overlap search from the bottom up: how a buffer's address and size become a span,
// when two spans overlap, and in which order FindBufferOverlap reads the connections. The search
// does not see the connections directly; it asks a callback for one at a time. ReadFake plays that
// callback and logs each read, so the last test can check the order and the stopping point along
// with the result.
TEST(MakeBufferSpan, SizeAndSaturation) {
  // The size is frames times channels times bytes per sample, and the end lies one past the last
  // byte: 480 * 2 * 4 = 3,840 bytes, which puts the end at 0x10F00.
  const BufferSpan s = MakeBufferSpan(0x10000, 480, 2, 4);
  EXPECT_EQ(s.start, 0x10000u);
  EXPECT_EQ(s.end, 0x10000u + 480u * 2u * 4u);

  // 2^32 - 1 cubed does not fit 64 bits: the span reaches the top of memory.
  EXPECT_EQ(MakeBufferSpan(0x1000, UINT32_MAX, UINT32_MAX, UINT32_MAX).end, UINTPTR_MAX);
  // A size that fits but runs past the top of memory saturates as well.
  EXPECT_EQ(MakeBufferSpan(UINTPTR_MAX - 100, 1920, 2, 4).end, UINTPTR_MAX);
  // No frames: an empty span at the buffer.
  const BufferSpan empty = MakeBufferSpan(0x2000, 0, 2, 4);
  EXPECT_EQ(empty.start, empty.end);
}

// Non-empty spans overlap when each starts before the other ends, so buffers that merely touch do
// not. Empty spans make the rule depend on the argument order: an empty input at either edge of
// the output counts as overlapping, while an empty output at the start of the input does not.
// Input and output must therefore not be swapped in a call.
TEST(SpansOverlap, Table) {
  const struct {
    const char* name;
    BufferSpan a;  // input
    BufferSpan b;  // output
    bool overlap;
  } cases[] = {
      {"identical", {100, 200}, {100, 200}, true},
      {"input before output", {0, 100}, {200, 300}, false},
      {"input after output", {300, 400}, {100, 200}, false},
      {"input ends where output starts", {0, 100}, {100, 200}, false},
      {"input starts where output ends", {200, 300}, {100, 200}, false},
      {"input runs into output", {50, 150}, {100, 200}, true},
      {"input starts inside output", {150, 250}, {100, 200}, true},
      {"input inside output", {120, 180}, {100, 200}, true},
      {"output inside input", {100, 300}, {150, 200}, true},
      {"output shares the input's start", {100, 300}, {100, 150}, true},
      {"output shares the input's end", {100, 300}, {250, 300}, true},
      {"one shared byte", {0, 101}, {100, 200}, true},
      {"empty input at output start", {100, 100}, {100, 200}, true},
      {"empty input at output end", {200, 200}, {100, 200}, true},
      {"empty output inside input", {100, 300}, {200, 200}, true},
      {"empty output at input start", {100, 300}, {100, 100}, false},
      {"both empty at one address", {100, 100}, {100, 100}, false},
      {"saturated spans", {UINTPTR_MAX - 10, UINTPTR_MAX}, {UINTPTR_MAX - 5, UINTPTR_MAX}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpansOverlap(c.a, c.b), c.overlap) << c.name;
  }
}

struct FakeConnections {
  std::vector<ConnectionSpan> inputs;
  std::vector<ConnectionSpan> outputs;
  // Mutable because the callback receives its context as a const pointer and the table rows are
  // const too.
  mutable std::string log;  // reads in order: i0 o0 o1 i1 ...
};

ConnectionSpan ReadFake(const void* context, bool isOutput, uint32_t index) {
  const FakeConnections& f = *static_cast<const FakeConnections*>(context);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) inside
  // libstdc++ on a literal + std::string.
  f.log += isOutput ? 'o' : 'i';
  f.log += std::to_string(index);
  f.log += ' ';
  return isOutput ? f.outputs.at(index) : f.inputs.at(index);
}

constexpr ConnectionSpan Span(uintptr_t start, uintptr_t end) { return {SpanState::kSpan, {start, end}}; }
// The state decides here, not the zero addresses: an input without a buffer is passed over before
// any output is read.
constexpr ConnectionSpan kNone = {SpanState::kNoBuffer, {0, 0}};
constexpr ConnectionSpan kUnreadable = {SpanState::kUnreadable, {0, 0}};

TEST(FindBufferOverlap, SearchOrderAndStops) {
  const struct {
    const char* name;
    FakeConnections c;
    bool overlap;
    const char* reads;
  } cases[] = {
      {"no connections", {{}, {}, {}}, false, ""},
      {"separate buffers", {{Span(0, 100)}, {Span(100, 200)}, {}}, false, "i0 o0 "},
      {"same buffer", {{Span(0, 100)}, {Span(0, 100)}, {}}, true, "i0 o0 "},
      {"stops at the first overlap", {{Span(0, 100), Span(500, 600)}, {Span(50, 60), Span(0, 1)}, {}}, true, "i0 o0 "},
      {"second input against second output",
       {{Span(0, 100), Span(500, 600)}, {Span(200, 300), Span(550, 560)}, {}},
       true,
       "i0 o0 o1 i1 o0 o1 "},
      {"inputs without buffers are skipped", {{kNone, Span(0, 100)}, {Span(0, 100)}, {}}, true, "i0 i1 o0 "},
      {"outputs without buffers are skipped", {{Span(0, 100)}, {kNone, Span(0, 100)}, {}}, true, "i0 o0 o1 "},
      {"unreadable output ends the search", {{Span(0, 100)}, {kUnreadable, Span(0, 100)}, {}}, false, "i0 o0 "},
      {"overlap found before an unreadable output", {{Span(0, 100)}, {Span(0, 100), kUnreadable}, {}}, true, "i0 o0 "},
      {"unreadable input ends the search", {{kUnreadable, Span(0, 100)}, {Span(0, 100)}, {}}, false, "i0 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindBufferOverlap(static_cast<uint32_t>(c.c.inputs.size()), static_cast<uint32_t>(c.c.outputs.size()),
                                ReadFake, &c.c),
              c.overlap)
        << c.name;
    EXPECT_EQ(c.c.log, c.reads) << c.name;
  }
}

}  // namespace
}  // namespace vl
