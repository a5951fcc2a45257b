// Streaming stores follow the processor's vendor: the choice from a snapshot,
// the process-wide choice a test can replace, and the kernels that stream
// giving the same bits with streaming allowed and refused, at both tuned
// levels and against the portable build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/primitives_l0.h"
#include "primitives/primitives_library.h"
#include "primitives/primitives_tuned.h"
#include "primitives/processor_identification.h"
#include "primitives/processor_level.h"
#include "tests/primitives/test_values.h"
#include "tests/primitives/tuned_layout.h"

namespace {

using namespace vl_test;

vl::CpuidSnapshot WithVendor(const char* vendor, bool available = true) {
  vl::CpuidSnapshot s{};
  s.available = available;
  s.leaf0.eax = 11;
  std::memcpy(&s.leaf0.ebx, vendor, 4);
  std::memcpy(&s.leaf0.edx, vendor + 4, 4);
  std::memcpy(&s.leaf0.ecx, vendor + 8, 4);
  s.leaf1.ecx = 1u | (1u << 9);  // SSE3 and SSSE3: the tuned levels run
  return s;
}

TEST(StreamingStoresTest, OnlyTheIntelVendorStringAllowsThem) {
  struct VendorCase {
    const char* vendor;
    bool available;
    bool allowed;
  };
  const VendorCase cases[] = {
      {"GenuineIntel", true, true},   {"AuthenticAMD", true, false}, {"HygonGenuine", true, false},
      {"CentaurHauls", true, false},  {"GenuineIotel", true, false}, {"genuineintel", true, false},
      {"GenuineIntel", false, false},  // no identification: nothing is known
  };
  for (const VendorCase& c : cases) {
    EXPECT_EQ(vl::StreamingStoresAllowedFrom(WithVendor(c.vendor, c.available)), c.allowed)
        << c.vendor << " available " << c.available;
  }
}

// Restores the process's choice from this processor after each test.
class StreamingChoiceTest : public ::testing::Test {
 protected:
  void TearDown() override { vl::ChooseStreamingStoresFrom(vl::ReadCpuidSnapshot()); }
};

TEST_F(StreamingChoiceTest, TheProcessChoiceFollowsTheSnapshot) {
  EXPECT_EQ(vl::StreamingStoresAllowed(), vl::IsGenuineIntel() != 0) << "this processor";
  vl::ChooseStreamingStoresFrom(WithVendor("GenuineIntel"));
  EXPECT_TRUE(vl::StreamingStoresAllowed());
  vl::ChooseStreamingStoresFrom(WithVendor("AuthenticAMD"));
  EXPECT_FALSE(vl::StreamingStoresAllowed());
  // Selecting the level makes the choice for this processor again.
  const int32_t saved = vl::CurrentProcessorLevel();
  vl::SelectProcessorLevel();
  EXPECT_EQ(vl::StreamingStoresAllowed(), vl::IsGenuineIntel() != 0);
  vl::ProcessorLevel.store(saved);
}

// The kernels that stream, each by its level-0 build and its two tuned tops.
struct StreamingKernel {
  const char* name;
  vl::PrimitiveStatus (*l0)(const float* a, const float* b, float* dst, int32_t len);
  vl::PrimitiveStatus (*l1)(const float* a, const float* b, float* dst, int32_t len);
  vl::PrimitiveStatus (*l2)(const float* a, const float* b, float* dst, int32_t len);
  float (*one)(float a, float b);  // the single rounded operation of one element
};

vl::PrimitiveStatus L0Scale(const float* a, const float*, float* d, int32_t n) {
  return vl::l0::MultiplyByConstant(a, 0.3f, d, n);
}
vl::PrimitiveStatus L1Scale(const float* a, const float*, float* d, int32_t n) {
  return vl::l1::MultiplyByConstant(a, 0.3f, d, n);
}
vl::PrimitiveStatus L2Scale(const float* a, const float*, float* d, int32_t n) {
  return vl::l2::MultiplyByConstant(a, 0.3f, d, n);
}

const StreamingKernel kKernels[] = {
    {"MultiplyByConstant", &L0Scale, &L1Scale, &L2Scale, [](float a, float) { return a * 0.3f; }},
    {"AddVectors", &vl::l0::AddVectors, &vl::l1::AddVectors, &vl::l2::AddVectors,
     [](float a, float b) { return a + b; }},
    {"SubtractVectors", &vl::l0::SubtractVectors, &vl::l1::SubtractVectors, &vl::l2::SubtractVectors,
     [](float a, float b) { return b - a; }},
};

struct RunCase {
  int32_t n;
  int offA, offB, offD;  // bytes past a 16-byte boundary
};

// Around each kernel's streaming rules: a misaligned source of a product
// streams at any length, long runs of every kernel stream, a destination not
// 4-byte aligned never does.
constexpr int32_t kLongRun = 8 * 0x4000 + 8 * 3 + 5;  // past both long-run limits
const RunCase kRuns[] = {
    {16, 4, 0, 0},       {128, 12, 8, 0},           {160, 8, 4, 12},
    {1000, 0, 0, 0},     {8 * 0x2AAA + 8, 0, 0, 0}, {8 * 0x2AAA + 8 + 19, 4, 12, 8},
    {kLongRun, 0, 0, 0}, {kLongRun, 8, 4, 0},       {kLongRun, 0, 0, 2},
};

class StreamingKernelTest : public TunedLevel {
 protected:
  void TearDown() override { vl::ChooseStreamingStoresFrom(vl::ReadCpuidSnapshot()); }
};

TEST_P(StreamingKernelTest, SameBitsWithStreamingAllowedOrRefused) {
  for (const StreamingKernel& k : kKernels) {
    const auto tuned = GetParam() == 1 ? k.l1 : k.l2;
    for (const RunCase& r : kRuns) {
      const std::vector<float> a = RandomValues(static_cast<size_t>(r.n), 21, -3.0f, 3.0f);
      const std::vector<float> b = RandomValues(static_cast<size_t>(r.n), 22, -3.0f, 3.0f);
      std::vector<uint32_t> want(a.size());
      for (size_t i = 0; i < a.size(); ++i)
        want[i] = Bits(k.one(a[i], b[i]));
      PlacedFloats pa(a, r.offA), pb(b, r.offB);
      PlacedFloats portable(std::vector<float>(a.size(), -1.0f), r.offD);
      ASSERT_EQ(k.l0(pa.data(), pb.data(), portable.data(), r.n), vl::kStatusOk);
      ASSERT_EQ(portable.Bits(), want) << k.name << " level 0 n " << r.n;
      for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
        vl::ChooseStreamingStoresFrom(WithVendor(vendor));
        PlacedFloats out(std::vector<float>(a.size(), -1.0f), r.offD);
        ASSERT_EQ(tuned(pa.data(), pb.data(), out.data(), r.n), vl::kStatusOk);
        ASSERT_EQ(out.Bits(), want) << k.name << " " << vendor << " n " << r.n << " offsets " << r.offA << " " << r.offB
                                    << " " << r.offD;
      }
    }
  }
}

TEST_P(StreamingKernelTest, ComplexProductsWithStreamingAllowedOrRefused) {
  const auto streaming = GetParam() == 1 ? &vl::l1::ComplexMultiplyStreaming : &vl::l2::ComplexMultiplyStreaming;
  for (const int32_t n : {4 * 0x2AAA + 4, 4 * 0x2AAA + 11}) {
    const std::vector<float> a = RandomValues(static_cast<size_t>(2 * n), 23, -3.0f, 3.0f);
    const std::vector<float> b = RandomValues(static_cast<size_t>(2 * n), 24, -3.0f, 3.0f);
    std::vector<uint32_t> want(a.size());
    for (int32_t i = 0; i < n; ++i) {
      const float re = a[2 * i] * b[2 * i] - a[2 * i + 1] * b[2 * i + 1];
      const float im = a[2 * i + 1] * b[2 * i] + a[2 * i] * b[2 * i + 1];
      want[2 * i] = Bits(re);
      want[2 * i + 1] = Bits(im);
    }
    for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
      vl::ChooseStreamingStoresFrom(WithVendor(vendor));
      PlacedFloats pa(a, 0), pb(b, 0), out(std::vector<float>(a.size(), -1.0f), 0);
      streaming(pa.data(), pb.data(), out.data(), n);
      ASSERT_EQ(out.Bits(), want) << vendor << " n " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tuned, StreamingKernelTest, ::testing::Values(1, 2), LevelName);

}  // namespace
