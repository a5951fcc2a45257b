// The tuned bit-reversal members of 4-, 8- and 16-byte elements against a
// plain index reversal: every order each member takes (both sides of the
// copying order switches), in place and copying, aligned and at every
// offset the element type allows, with guard bytes around the arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fft/leaf/complex_fft_l0.h"
#include "fft/tuned_fft.h"
#include "primitives/aligned_alloc.h"
#include "primitives/processor_identification.h"

namespace vl {
namespace {

constexpr int64_t kGuardBytes = 64;  // checked on both sides of every array; keeps the 32-byte alignment
constexpr uint8_t kGuardByte = 0xA5;

int64_t ReverseIndex(int64_t v, int32_t bits) {
  int64_t r = 0;
  for (int32_t b = 0; b < bits; ++b)
    r |= ((v >> b) & 1) << (bits - 1 - b);
  return r;
}

enum class Table { kIndex, kPairs };

using InPlaceFn = void (*)(void*, int64_t, const int32_t*);
using CopyFn = void (*)(const void*, void*, int64_t, const int32_t*);

template <typename T, void (*F)(T*, int64_t, const int32_t*)>
void InPlaceAs(void* data, int64_t n, const int32_t* table) {
  F(static_cast<T*>(data), n, table);
}
template <typename T, void (*F)(const T*, T*, int64_t, const int32_t*)>
void CopyAs(const void* src, void* dst, int64_t n, const int32_t* table) {
  F(static_cast<const T*>(src), static_cast<T*>(dst), n, table);
}

struct Member {
  const char* name;
  int32_t width;       // bytes per element
  Table table;         // which table the member reads
  int32_t minOrder;    // smallest order it takes
  int32_t maxOrder;    // largest order tested: past its order switch where it has one
  int32_t offsetStep;  // byte offsets past a 16-byte boundary tested: multiples of this below 16
  InPlaceFn inPlace;   // one of inPlace and copy is set
  CopyFn copy;
};

// Block-table members take N >= 8 and swap-pair members every N >= 1. The
// copying order switches lie at 2^17 elements of 4 bytes and 2^16 of 8 or 16
// bytes; the in-place members run to the same orders.
#define VL_LIBRARY_MEMBERS(ns)                                                                                           \
  {                                                                                                                      \
    {"BlockInPlace4", 4, Table::kIndex, 3, 18, 4, InPlaceAs<float, ns::BitReverseBlockInPlace4>, nullptr},               \
        {"BlockCopy4", 4, Table::kIndex, 3, 18, 4, nullptr, CopyAs<float, ns::BitReverseBlockCopy4>},                    \
        {"BlockInPlace8Double",                                                                                          \
         8,                                                                                                              \
         Table::kIndex,                                                                                                  \
         3,                                                                                                              \
         17,                                                                                                             \
         8,                                                                                                              \
         InPlaceAs<double, ns::BitReverseBlockInPlace8Double>,                                                           \
         nullptr},                                                                                                       \
        {"BlockCopy8Double", 8, Table::kIndex, 3, 17, 8, nullptr, CopyAs<double, ns::BitReverseBlockCopy8Double>},       \
        {"BlockInPlace16", 16, Table::kIndex, 3, 17, 8, InPlaceAs<double, ns::BitReverseBlockInPlace16>, nullptr},       \
        {"BlockCopy16", 16, Table::kIndex, 3, 17, 8, nullptr, CopyAs<double, ns::BitReverseBlockCopy16>},                \
        {"PairInPlace4", 4, Table::kPairs, 0, 16, 4, InPlaceAs<float, ns::BitReversePairInPlace4>, nullptr},             \
        {"PairInPlace4Second", 4, Table::kPairs, 0, 16, 4, InPlaceAs<float, ns::BitReversePairInPlace4Second>, nullptr}, \
        {"PairInPlace8", 8, Table::kPairs, 0, 16, 4, InPlaceAs<float, ns::BitReversePairInPlace8>, nullptr},             \
        {"PairInPlace8Vector", 8, Table::kPairs, 0, 16, 4, InPlaceAs<float, ns::BitReversePairInPlace8Vector>, nullptr}, \
        {"PairInPlace16", 16, Table::kPairs, 0, 16, 8, InPlaceAs<double, ns::BitReversePairInPlace16>, nullptr},         \
        {"PairCopy4", 4, Table::kPairs, 0, 16, 4, nullptr, CopyAs<float, ns::BitReversePairCopy4>},                      \
        {"PairCopy8", 8, Table::kPairs, 0, 16, 4, nullptr, CopyAs<float, ns::BitReversePairCopy8>},                      \
  }

const Member kLevel1Members[] = VL_LIBRARY_MEMBERS(l1);
const Member kLevel2Members[] = VL_LIBRARY_MEMBERS(l2);
#undef VL_LIBRARY_MEMBERS
constexpr int kMemberCount = static_cast<int>(sizeof(kLevel1Members) / sizeof(kLevel1Members[0]));

// A 32-byte aligned byte block, guard bytes everywhere until written.
class Buffer {
 public:
  explicit Buffer(int64_t bytes)
      : bytes_(bytes + 2 * kGuardBytes + 16), p_(static_cast<uint8_t*>(AlignedMalloc(static_cast<int32_t>(bytes_)))) {
    std::memset(p_, kGuardByte, bytes_);
  }
  ~Buffer() { AlignedFree(p_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* at(int64_t offset) const { return p_ + kGuardBytes + offset; }
  bool SameAs(const Buffer& other) const { return std::memcmp(p_, other.p_, bytes_) == 0; }

 private:
  int64_t bytes_;
  uint8_t* p_;
};

// Element i holds the 32-bit words (i << 4) | w | 0x40000000, w = 0 .. width/4 - 1:
// every word differs, and as floats or doubles none is a not-a-number.
void FillElements(uint8_t* p, int64_t n, int32_t width) {
  for (int64_t i = 0; i < n; ++i) {
    for (int32_t w = 0; w < width / 4; ++w) {
      const uint32_t word = static_cast<uint32_t>(i << 4) | static_cast<uint32_t>(w) | 0x40000000u;
      std::memcpy(p + i * width + 4 * w, &word, 4);
    }
  }
}

// dst[rev_m(i)] = src[i], element by element.
void ReverseElements(const uint8_t* src, uint8_t* dst, int32_t m, int32_t width) {
  const int64_t n = int64_t{1} << m;
  for (int64_t i = 0; i < n; ++i)
    std::memcpy(dst + ReverseIndex(i, m) * width, src + i * width, width);
}

// The table a member reads for order m; null where the member reads none
// (swap-pair members in place below 4 elements, copying below 8).
std::vector<int32_t> TableFor(const Member& member, int32_t m) {
  const int64_t quarter = (int64_t{1} << m) / 4;
  std::vector<int32_t> t(quarter + 16, 0x7FFFFFFF);
  const int32_t smallest = member.table == Table::kIndex ? 3 : (member.copy ? 3 : 2);
  if (m < smallest) return {};
  if (member.table == Table::kIndex) {
    BuildBitReverseIndexTable(m, t.data());
  } else {
    l0::BuildBitReverseTable(m, t.data());
  }
  return t;
}

std::vector<int64_t> OffsetsFor(const Member& member) {
  std::vector<int64_t> offsets;
  for (int64_t o = 0; o < 16; o += member.offsetStep)
    offsets.push_back(o);
  return offsets;
}

using Param = std::tuple<int32_t, int>;  // level, member

class BitReverseLibrary : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    const int32_t level = std::get<0>(GetParam());
    if ((level == 1 && HasSse3() == 0) || (level == 2 && HasSsse3() == 0)) {
      GTEST_SKIP() << "processor lacks level " << level;
    }
  }
  const Member& member() const {
    const int index = std::get<1>(GetParam());
    return std::get<0>(GetParam()) == 1 ? kLevel1Members[index] : kLevel2Members[index];
  }
};

TEST_P(BitReverseLibrary, MatchesThePlainIndexReversal) {
  const Member& mb = member();
  const std::vector<int64_t> offsets = OffsetsFor(mb);
  for (int32_t m = mb.minOrder; m <= mb.maxOrder; ++m) {
    SCOPED_TRACE("order " + std::to_string(m));
    const int64_t n = int64_t{1} << m;
    const int64_t bytes = n * mb.width;
    const std::vector<int32_t> table = TableFor(mb, m);
    const int32_t* t = table.empty() ? nullptr : table.data();
    for (int64_t so : offsets) {
      if (mb.inPlace) {
        SCOPED_TRACE("offset " + std::to_string(so));
        Buffer data(bytes), want(bytes);
        FillElements(data.at(so), n, mb.width);
        {
          Buffer original(bytes);
          FillElements(original.at(so), n, mb.width);
          ReverseElements(original.at(so), want.at(so), m, mb.width);
        }
        mb.inPlace(data.at(so), n, t);
        EXPECT_TRUE(data.SameAs(want));
        continue;
      }
      for (int64_t dof : offsets) {
        SCOPED_TRACE("source offset " + std::to_string(so) + ", destination offset " + std::to_string(dof));
        Buffer src(bytes), srcCopy(bytes), dst(bytes), want(bytes);
        FillElements(src.at(so), n, mb.width);
        FillElements(srcCopy.at(so), n, mb.width);
        ReverseElements(src.at(so), want.at(dof), m, mb.width);
        mb.copy(src.at(so), dst.at(dof), n, t);
        EXPECT_TRUE(dst.SameAs(want));
        EXPECT_TRUE(src.SameAs(srcCopy));
      }
    }
    if (HasFailure()) return;
  }
}

// The stated arrangements of the smallest arrays, written out.
TEST_P(BitReverseLibrary, SmallArraysTakeTheStatedOrder) {
  const Member& mb = member();
  struct Case {
    int32_t m;
    std::vector<int64_t> order;  // element at position k comes from order[k]
  };
  const Case cases[] = {
      {0, {0}},
      {1, {0, 1}},
      {2, {0, 2, 1, 3}},
      {3, {0, 4, 2, 6, 1, 5, 3, 7}},
      {4, {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}},
  };
  for (const Case& c : cases) {
    if (c.m < mb.minOrder) continue;
    SCOPED_TRACE("order " + std::to_string(c.m));
    const int64_t n = int64_t{1} << c.m;
    const std::vector<int32_t> table = TableFor(mb, c.m);
    const int32_t* t = table.empty() ? nullptr : table.data();
    Buffer src(n * mb.width), got(n * mb.width);
    FillElements(src.at(0), n, mb.width);
    if (mb.inPlace) {
      FillElements(got.at(0), n, mb.width);
      mb.inPlace(got.at(0), n, t);
    } else {
      mb.copy(src.at(0), got.at(0), n, t);
    }
    for (int64_t k = 0; k < n; ++k) {
      EXPECT_EQ(std::memcmp(got.at(k * mb.width), src.at(c.order[k] * mb.width), mb.width), 0) << "position " << k;
    }
  }
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const int index = std::get<1>(info.param);
  return "Level" + std::to_string(std::get<0>(info.param)) + "_" + kLevel1Members[index].name;
}

INSTANTIATE_TEST_SUITE_P(Members, BitReverseLibrary,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Range(0, kMemberCount)), ParamName);

}  // namespace
}  // namespace vl
