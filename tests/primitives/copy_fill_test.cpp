// Zero, fill, copy and move, at every level, on unaligned ranges of every
// length around the word and block sizes, plus the byte routines under them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/memory_routines.h"
#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"
#include "tests/primitives/test_values.h"

namespace {

using namespace vl_test;

constexpr unsigned char kGuard = 0xC3;  // bytes around and under the written range
// Covers the furthest write of the tests: MoveBehavesAsThroughATemporary ends at most at 200 + 63
// + 400 = 663.
constexpr int kArena = 800;             // bytes of each test arena

// A byte arena whose range [offset, offset + bytes) is written by the call.
struct Arena {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kArena, kGuard);
  // The pointer may be misaligned for a float, which the entries must accept. The tests never read
  // through it and compare bytes instead.
  float* At(int offset) { return reinterpret_cast<float*>(bytes.data() + offset); }
};

// Byte offsets (all alignments) and element counts around 1, 4, 8 and 32-byte blocks.
constexpr int kOffsets[] = {0, 1, 2, 3, 4, 7, 16, 29};
// Elements of 4 bytes, so 7, 8 and 9 lie around one 32-byte block, and 100 makes 400 bytes.
constexpr int kCounts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100};

class CopyFillTest : public AtLevel<> {};

TEST_P(CopyFillTest, ZeroWritesPositiveZeroExactlyInRange) {
  for (int offset : kOffsets) {
    for (int n : kCounts) {
      Arena m;
      ASSERT_EQ(vl::ZeroFloatVector(m.At(offset), n), vl::kStatusOk);
      for (int i = 0; i < kArena; ++i) {
        const bool inside = i >= offset && i < offset + 4 * n;
        // Four zero bytes are positive zero; negative zero would show as 0x80 in the last byte.
        // The whole arena is compared, so a write anywhere outside the range is caught too.
        ASSERT_EQ(m.bytes[i], inside ? 0 : kGuard) << "offset " << offset << " n " << n << " byte " << i;
      }
    }
  }
}

TEST_P(CopyFillTest, SetStoresTheExactBitPattern) {
  // Arithmetic on a signalling NaN turns it into a quiet one, and a comparison of floats would
  // miss a lost zero sign, so only a store of the raw bits passes.
  for (uint32_t pattern : {kSignallingNan, kNegativeZero, Bits(-3.25f), kQuietNanPayload}) {
    for (int offset : kOffsets) {
      for (int n : kCounts) {
        Arena m;
        ASSERT_EQ(vl::SetFloatVector(FromBits(pattern), m.At(offset), n), vl::kStatusOk);
        for (int i = 0; i < kArena; ++i) {
          const bool inside = i >= offset && i < offset + 4 * n;
          // The low byte comes first in memory, and the byte within the pattern counts from the
          // start of the range, not of the arena, because elements begin at offset.
          const unsigned char want = inside ? static_cast<unsigned char>(pattern >> (8 * ((i - offset) % 4))) : kGuard;
          ASSERT_EQ(m.bytes[i], want) << std::hex << pattern << std::dec << " offset " << offset << " n " << n;
        }
      }
    }
  }
}

TEST_P(CopyFillTest, CopyIsBitForBitAtAnyAlignment) {
  std::vector<unsigned char> source(kArena);
  for (int i = 0; i < kArena; ++i)
    source[i] = static_cast<unsigned char>(i * 37 + 11);
  std::memcpy(source.data() + 3, &kSignallingNan, 4);
  for (int srcOffset : {0, 1, 3, 6}) {
    for (int offset : kOffsets) {
      for (int n : kCounts) {
        Arena m;
        const auto* src = reinterpret_cast<const float*>(source.data() + srcOffset);
        ASSERT_EQ(vl::CopyFloatVector(src, m.At(offset), n), vl::kStatusOk);
        for (int i = 0; i < kArena; ++i) {
          const bool inside = i >= offset && i < offset + 4 * n;
          ASSERT_EQ(m.bytes[i], inside ? source[srcOffset + i - offset] : kGuard)
              << "src " << srcOffset << " dst " << offset << " n " << n;
        }
      }
    }
  }
}

TEST_P(CopyFillTest, MoveBehavesAsThroughATemporary) {
  constexpr int kBase = 200;
  for (int shift : {-9, -4, -3, -1, 0, 1, 2, 4, 5, 63}) {
    for (int n : kCounts) {
      Arena m;
      for (int i = 0; i < kArena; ++i)
        m.bytes[i] = static_cast<unsigned char>(i * 13 + 5);
      std::vector<unsigned char> want = m.bytes;
      std::memmove(want.data() + kBase + shift, m.bytes.data() + kBase, 4 * static_cast<size_t>(n));
      ASSERT_EQ(vl::MoveElements32(m.bytes.data() + kBase, m.bytes.data() + kBase + shift, n), vl::kStatusOk);
      ASSERT_EQ(m.bytes, want) << "shift " << shift << " n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CopyFillTest, ::testing::ValuesIn(kLevels), LevelName);

TEST(MemoryRoutinesTest, ZeroBytesChecksThenZeroesExactlyLenBytes) {
  Arena m;
  const std::vector<unsigned char> untouched = m.bytes;
  EXPECT_EQ(vl::l0::ZeroBytes(nullptr, 10), vl::kStatusNullPointer);
  EXPECT_EQ(vl::l0::ZeroBytes(nullptr, 0), vl::kStatusNullPointer);
  EXPECT_EQ(vl::l0::ZeroBytes(m.bytes.data(), 0), vl::kStatusBadLength);
  EXPECT_EQ(vl::l0::ZeroBytes(m.bytes.data(), -1), vl::kStatusBadLength);
  EXPECT_EQ(m.bytes, untouched);
  for (int offset : kOffsets) {
    for (int len : {1, 2, 3, 4, 5, 31, 32, 33, 35, 67, 300}) {
      Arena z;
      ASSERT_EQ(vl::l0::ZeroBytes(z.bytes.data() + offset, len), vl::kStatusOk);
      for (int i = 0; i < kArena; ++i)
        ASSERT_EQ(z.bytes[i], (i >= offset && i < offset + len) ? 0 : kGuard);
    }
  }
}

TEST(MemoryRoutinesTest, UncheckedRoutinesReturnTheirTargetAndIgnoreEmptyCounts) {
  Arena m;
  std::vector<unsigned char> src(kArena, 0x11);
  const std::vector<unsigned char> untouched = m.bytes;
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(vl::CopyBytesUnchecked(src.data(), m.bytes.data(), count), m.bytes.data());
    EXPECT_EQ(vl::ZeroBytesUnchecked(m.bytes.data(), count), m.bytes.data());
    vl::FillWords32(0x01020304, m.bytes.data(), count);
  }
  EXPECT_EQ(m.bytes, untouched);
  EXPECT_EQ(vl::CopyBytesUnchecked(src.data(), m.bytes.data() + 5, 70), m.bytes.data() + 5);
  EXPECT_EQ(vl::ZeroBytesUnchecked(m.bytes.data() + 1, 40), m.bytes.data() + 1);
  for (int i = 0; i < kArena; ++i) {
    const unsigned char want = i >= 1 && i < 41 ? 0 : (i >= 5 && i < 75 ? 0x11 : kGuard);
    ASSERT_EQ(m.bytes[i], want) << i;
  }
  Arena f;
  vl::FillWords32(0xA1B2C3D4, f.bytes.data() + 2, 19);
  for (int i = 0; i < kArena; ++i) {
    const uint32_t pattern = 0xA1B2C3D4;
    const unsigned char want =
        i >= 2 && i < 2 + 76 ? static_cast<unsigned char>(pattern >> (8 * ((i - 2) % 4))) : kGuard;
    ASSERT_EQ(f.bytes[i], want) << i;
  }
}

}  // namespace
