// The tuned multiplies and adds give the portable build's bits for every
// length around the plain-loop limit, every alignment of every operand (also
// destinations that are not 4-byte aligned), in place, and on the long runs
// that prefetch or stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_tuned.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

// Neither 0 nor 1, the two factors that FactorsOneAndZeroTakeTheCopyAndTheZero covers separately.
constexpr float kFactor = -0.7f;

// One primitive at one level on (a, b, dst); dst holds its input on entry.
using Run = vl::PrimitiveStatus (*)(int32_t level, const float* a, const float* b, float* d, int32_t n);

// Each lambda has its own type, hence three template parameters. Only the chosen one is called, so
// the other builds do not touch the destination.
template <typename L0, typename L1, typename L2>
vl::PrimitiveStatus ByLevel(int32_t level, L0 l0, L1 l1, L2 l2) {
  return level == 0 ? l0() : level == 1 ? l1() : l2();
}

// The expansion reads a variable named level from the place of use, so one must be in scope there.
// The call is pasted after each namespace name and its arguments are captured by reference, which
// is fine because the lambda runs before the expression ends.
#define VL_LEVELS(call) \
  ByLevel(              \
      level, [&] { return vl::l0::call; }, [&] { return vl::l1::call; }, [&] { return vl::l2::call; })

// The lambdas in the table capture nothing, which is what lets them convert to the plain function
// pointer Run. Operands an operation does not use are simply ignored.
struct Op {
  const char* name;
  Run run;
};

// The order matters: OutputMayBeAnInput picks entries 2, 4 and 5 by index, so a new operation
// belongs at the end.
const Op kOps[] = {
    {"MultiplyByConstantInPlace", [](int32_t level, const float*, const float*, float* d,
                                     int32_t n) { return VL_LEVELS(MultiplyByConstantInPlace(kFactor, d, n)); }},
    {"MultiplyByConstant", [](int32_t level, const float* a, const float*, float* d,
                              int32_t n) { return VL_LEVELS(MultiplyByConstant(a, kFactor, d, n)); }},
    {"MultiplyInPlace", [](int32_t level, const float* a, const float*, float* d,
                           int32_t n) { return VL_LEVELS(MultiplyInPlace(a, d, n)); }},
    {"AddInPlace",
     [](int32_t level, const float* a, const float*, float* d, int32_t n) { return VL_LEVELS(AddInPlace(a, d, n)); }},
    {"AddVectors", [](int32_t level, const float* a, const float* b, float* d,
                      int32_t n) { return VL_LEVELS(AddVectors(a, b, d, n)); }},
    {"AddProduct", [](int32_t level, const float* a, const float* b, float* d,
                      int32_t n) { return VL_LEVELS(AddProduct(a, b, d, n)); }},
};

// Random operands with a few specials in the first (never NaN in both).
std::vector<float> Operand(size_t n, uint32_t seed, bool specials) {
  std::vector<float> v = RandomValues(n, seed, -3.0f, 3.0f);
  // Only one operand gets the NaN because x86 passes on the payload of the first operand when both
  // are NaN, and the result would then depend on operand order. With n = 6 the specials land on 1,
  // 3 and 4.
  if (specials && n > 5) {
    v[1] = FromBits(kNegativeZero);
    v[n / 2] = FromBits(kPositiveInfinity);
    v[n - 2] = FromBits(kQuietNanPayload);
  }
  return v;
}

// Runs op at `level` and at level 0 on the same layout and compares bits.
void ExpectSameAsPortable(const Op& op, int32_t level, int32_t n, int aOff, int bOff, int dOff) {
  // Seeds depend on n and differ by operand, so the three arrays hold different values and a
  // mix-up of operands changes the bits.
  const std::vector<float> a = Operand(n, 1 + n, true), b = Operand(n, 2 + n, false), d = Operand(n, 3 + n, false);
  // Both destinations start from the same values and the same offset, since several operations
  // read d before writing it.
  PlacedFloats pa(a, aOff), pb(b, bOff), want(d, dOff), got(d, dOff);
  ASSERT_EQ(op.run(0, pa.data(), pb.data(), want.data(), n), vl::kStatusOk);
  ASSERT_EQ(op.run(level, pa.data(), pb.data(), got.data(), n), vl::kStatusOk);
  // Bits are compared rather than floats, because -0 equals +0 and a NaN equals nothing, itself
  // included.
  ASSERT_EQ(got.Bits(), want.Bits()) << op.name << " n " << n << " offsets " << aOff << " " << bOff << " " << dOff;
}

class MultiplyAddTunedTest : public TunedLevel {};

TEST_P(MultiplyAddTunedTest, BitExactAtEveryLengthAndAlignment) {
  for (const Op& op : kOps) {
    for (int32_t n = 1; n <= 70; ++n) {
      for (int aOff = 0; aOff < 16; aOff += 4) {
        for (int bOff : {0, 4}) {
          for (int dOff = 0; dOff < 16; dOff += 4)
            ExpectSameAsPortable(op, GetParam(), n, aOff, bOff, dOff);
        }
      }
      // Here neither the first source nor the destination starts on a float boundary.
      for (int dOff : {1, 2, 7})
        ExpectSameAsPortable(op, GetParam(), n, 3, 0, dOff);
    }
  }
}

// Lengths past the prefetch and streaming limits (0x40000 elements, 0x4000
// and 0x2AAA blocks of 8), aligned and misaligned.
TEST_P(MultiplyAddTunedTest, BitExactOnLongRuns) {
  for (const Op& op : kOps) {
    // The added 13, 11 and 21 elements leave 5, 3 and 5 over after blocks of 8, so the long paths
    // also have to finish a tail.
    for (int32_t n : {0x4000 * 8 + 13, 0x2AAA * 8 + 11, 0x40000 + 21}) {
      // The pairs are both aligned, the source 4 bytes off, and a destination 2 bytes off that no
      // aligned store can reach.
      for (auto [aOff, dOff] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 2}}) {
        ExpectSameAsPortable(op, GetParam(), n, aOff, 0, dOff);
      }
    }
  }
}

TEST_P(MultiplyAddTunedTest, OutputMayBeAnInput) {
  const int32_t level = GetParam();
  for (int32_t n : {5, 11, 12, 37, 64}) {
    for (int off : {0, 4, 8, 12}) {
      const std::vector<float> a = Operand(n, 40 + n, true), b = Operand(n, 50 + n, false);
      // want and got carry their values through the four steps below, each taking the previous
      // result as input. An assertion after each step stops at the first operation that differs.
      PlacedFloats want(a, off), got(a, off), pb(b, 0);
      // dst == src for the in-place multiply and for both adds of two arrays.
      ASSERT_EQ(vl::l0::MultiplyInPlace(want.data(), want.data(), n), vl::kStatusOk);
      // Source and destination are the same array, so this squares the values. The second operand
      // may be null because entry 2 ignores it.
      ASSERT_EQ(kOps[2].run(level, got.data(), nullptr, got.data(), n), vl::kStatusOk);
      ASSERT_EQ(got.Bits(), want.Bits()) << n << " " << off;
      ASSERT_EQ(vl::l0::AddVectors(pb.data(), want.data(), want.data(), n), vl::kStatusOk);
      ASSERT_EQ(kOps[4].run(level, pb.data(), got.data(), got.data(), n), vl::kStatusOk);
      ASSERT_EQ(got.Bits(), want.Bits()) << n << " " << off;
      ASSERT_EQ(vl::l0::AddProduct(want.data(), pb.data(), want.data(), n), vl::kStatusOk);
      // The destination is also the first factor, so each element becomes d + d * b and must be
      // read for both uses before it is stored.
      ASSERT_EQ(kOps[5].run(level, got.data(), pb.data(), got.data(), n), vl::kStatusOk);
      ASSERT_EQ(got.Bits(), want.Bits()) << n << " " << off;
      ASSERT_EQ(vl::l0::MultiplyByConstant(want.data(), 3.0f, want.data(), n), vl::kStatusOk);
      // The table entry always multiplies by kFactor, so the factor 3 needs a direct call.
      ASSERT_EQ(level == 1 ? vl::l1::MultiplyByConstant(got.data(), 3.0f, got.data(), n)
                           : vl::l2::MultiplyByConstant(got.data(), 3.0f, got.data(), n),
                vl::kStatusOk);
      ASSERT_EQ(got.Bits(), want.Bits()) << n << " " << off;
    }
  }
}

TEST_P(MultiplyAddTunedTest, FactorsOneAndZeroTakeTheCopyAndTheZero) {
  const int32_t level = GetParam();
  // The specials make the shortcuts visible: -0 times infinity would give a NaN, whereas the zero
  // case must store plain zeros.
  const std::vector<float> a = Operand(40, 60, true);
  for (int off : {0, 2, 4}) {
    // The 9s in copy show any element the copy leaves out, and zero starts from real data for the
    // same reason.
    PlacedFloats src(a, 4), same(a, off), copy(std::vector<float>(40, 9.0f), off), zero(a, off);
    ASSERT_EQ(VL_LEVELS(MultiplyByConstantInPlace(1.0f, same.data(), 40)), vl::kStatusOk);
    EXPECT_EQ(same.Bits(), BitsOf(a.data(), a.size()));
    ASSERT_EQ(VL_LEVELS(MultiplyByConstant(src.data(), 1.0f, copy.data(), 40)), vl::kStatusOk);
    EXPECT_EQ(copy.Bits(), BitsOf(a.data(), a.size()));
    // -0 compares equal to 0 and so has to take the zero path, yet the expected bits are those of
    // +0, without the factor's sign.
    ASSERT_EQ(VL_LEVELS(MultiplyByConstantInPlace(-0.0f, zero.data(), 40)), vl::kStatusOk);
    EXPECT_EQ(zero.Bits(), std::vector<uint32_t>(40, 0u));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MultiplyAddTunedTest, ::testing::Values(1, 2), LevelName);

}  // namespace
