/*
 * Checks the routines that read and write the SSE and x87 control registers, the conversion
 * between x87 bits and a portable bit format, the NaN and finite tests, and the processor queries.
 * Tests that change a register use a fixture that saves both registers first and loads them back
 * afterwards, because the registers belong to the thread and outlive a test. Within such a test an
 * expected hex word often depends on what the call before it left, so the order of the calls
 * matters.
 */
#include "primitives/floating_point_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "primitives/primitive_status.h"
#include "primitives/processor_identification.h"
#include "primitives/processor_level.h"

namespace {

// Restores the calling thread's SSE and x87 control registers.
class FloatingPointControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sse_ = vl::ReadSseControl();
    x87_ = vl::ReadX87Control();
  }
  // gtest also calls TearDown after a failed ASSERT or a GTEST_SKIP, so leaving a body early does
  // not leak a changed register into the next test.
  void TearDown() override {
    vl::LoadSseControl(sse_);
    vl::LoadX87Control(x87_);
  }

 private:
  uint32_t sse_ = 0;
  uint32_t x87_ = 0;
};

TEST_F(FloatingPointControlTest, DenormalsAreZeroSetsAndClearsOnlyBit6) {
  if (!vl::DenormalsAreZeroSupported()) {
    EXPECT_EQ(vl::SetDenormalsAreZero(1), vl::kStatusNoDenormalsAreZero);
    GTEST_SKIP() << "processor lacks denormals-are-zero";
  }
  // Masks, flush-to-zero, rounding and sticky flags must all survive.
  for (uint32_t start : {0x1F80u, 0x9F80u, 0x9FC0u, 0xFF80u, 0x1F83u, 0x7FBFu, 0x1FBFu}) {
    // Reloading gives each pass a known word. 0x9FC0 starts with bit 6 set, so setting must leave
    // it alone and clearing must give 0x9F80.
    vl::LoadSseControl(start);
    EXPECT_EQ(vl::SetDenormalsAreZero(1), vl::kStatusOk);
    EXPECT_EQ(vl::ReadSseControl(), start | 0x40u) << std::hex << start;
    EXPECT_EQ(vl::SetDenormalsAreZero(0), vl::kStatusOk);
    EXPECT_EQ(vl::ReadSseControl(), start & ~0x40u) << std::hex << start;
  }
}

TEST_F(FloatingPointControlTest, DenormalsAreZeroTakesDenormalInputsAsZero) {
  if (!vl::DenormalsAreZeroSupported()) GTEST_SKIP() << "processor lacks denormals-are-zero";
  // Eight times the smallest denormal is still denormal. Volatile keeps the multiplications at run
  // time, under the register contents of that moment.
  volatile float denormal = std::numeric_limits<float>::denorm_min() * 8.0f;
  volatile float one = 1.0f;
  // Flush-to-zero is off in 0x1F80; with it on, the denormal product at the end would become zero
  // whatever bit 6 says.
  vl::LoadSseControl(0x1F80);
  ASSERT_EQ(vl::SetDenormalsAreZero(1), vl::kStatusOk);
  EXPECT_EQ(denormal * one, 0.0f);
  ASSERT_EQ(vl::SetDenormalsAreZero(0), vl::kStatusOk);
  EXPECT_NE(denormal * one, 0.0f);
}

// Support is decided once per process, but the register is the calling
// thread's: every call writes it, on whichever thread makes the call.
TEST_F(FloatingPointControlTest, DenormalsAreZeroDecidedOnceWrittenOnEveryCall) {
  // The expected status comes from this processor's own CPUID data and MXCSR mask, so the test
  // holds with or without the feature.
  const int32_t expected = vl::SetDenormalsAreZeroFrom(vl::ReadCpuidSnapshot(), vl::ReadMxcsrMask(), 0);
  for (int call = 0; call < 3; ++call) {
    // Clearing bit 6 before each call exposes a setter that writes the register only the first
    // time.
    vl::LoadSseControl(0x1F80);
    EXPECT_EQ(vl::SetDenormalsAreZero(1), expected) << call;
    EXPECT_EQ(vl::ReadSseControl(), expected == vl::kStatusOk ? 0x1FC0u : 0x1F80u) << call;
  }
  // This thread holds a different word from the one the worker loads, so a write reaching the
  // wrong register would show.
  vl::LoadSseControl(0x9F80);
  uint32_t other = 0;
  int32_t otherStatus = 0;
  std::thread thread([&] {
    vl::LoadSseControl(0x1F80);
    otherStatus = vl::SetDenormalsAreZero(1);
    other = vl::ReadSseControl();
  });
  // The worker writes both locals by reference; they may be read only after the join.
  thread.join();
  EXPECT_EQ(otherStatus, expected);
  EXPECT_EQ(other, expected == vl::kStatusOk ? 0x1FC0u : 0x1F80u);
  EXPECT_EQ(vl::ReadSseControl(), 0x9F80u) << "another thread's call leaves this thread's register alone";
  EXPECT_EQ(vl::SetDenormalsAreZero(0), expected);
  EXPECT_EQ(vl::ReadSseControl(), 0x9F80u);
}

TEST_F(FloatingPointControlTest, SseControlRoutines) {
  vl::LoadSseControl(0x9F80);
  // The update returns the old word: 0x9F80 with both rounding bits set becomes 0xFF80, and bit 6
  // of the value is dropped by the mask.
  EXPECT_EQ(vl::UpdateSseControl(0x6040, 0x6000), 0x9F80u);  // only the masked bits of value count
  EXPECT_EQ(vl::ReadSseControl(), 0xFF80u);
  vl::SetSseRounding(0x2000);
  EXPECT_EQ(vl::ReadSseControl(), 0xBF80u);
  EXPECT_EQ(vl::ResetSseControl(), 0xBF80u);
  EXPECT_EQ(vl::ReadSseControl(), 0x1F80u);
}

// One x87 bit pattern and its portable equivalent. Combined patterns add up: 0x027F is six
// exception masks (0x8001F) plus 53-bit precision (0x10000), giving 0x9001F.
struct MaskCase {
  uint32_t x87;
  uint32_t portable;
};

// Precision bits 0x300 (64-bit, portable 0) unless the case is about precision.
constexpr MaskCase kControlCases[] = {
    {0x0301, 0x10},  {0x0302, 0x80000}, {0x0304, 0x8},     {0x0308, 0x4},     {0x0310, 0x2},     {0x0320, 0x1},
    {0x0700, 0x100}, {0x0B00, 0x200},   {0x0F00, 0x300},   {0x0000, 0x20000}, {0x0200, 0x10000}, {0x0100, 0x30000},
    {0x0300, 0x0},   {0x1300, 0x40000}, {0x037F, 0x8001F}, {0x027F, 0x9001F}, {0x1F7F, 0xC031F},
};

TEST(X87MaskTest, ControlWordConvertsBothWays) {
  for (const MaskCase& c : kControlCases) {
    EXPECT_EQ(vl::X87ControlToPortable(c.x87), c.portable) << std::hex << c.x87;
    EXPECT_EQ(vl::X87ControlToPortable(c.x87 | 0xE0C0), c.portable) << std::hex << c.x87;  // bits outside the format
    // Bits the portable format does not carry come from the old word.
    EXPECT_EQ(vl::PortableToX87Control(c.portable, 0x0040), c.x87 | 0x0040) << std::hex << c.portable;
    // The old word has all the carried fields set as well as bit 6. Only bit 6 may survive:
    // portable 0 must give 0x0340, not 0x1F7F.
    EXPECT_EQ(vl::PortableToX87Control(c.portable, 0x1F7F), c.x87 | 0x0040) << std::hex << c.portable;
  }
}

TEST(X87MaskTest, StatusFlagsConvert) {
  // The last row sets only bits above the six exception flags, which must convert to nothing.
  const MaskCase cases[] = {{0x01, 0x10}, {0x02, 0x80000}, {0x04, 0x8},     {0x08, 0x4},
                            {0x10, 0x2},  {0x20, 0x1},     {0x3F, 0x8001F}, {0xFFC0, 0x0}};
  for (const MaskCase& c : cases)
    EXPECT_EQ(vl::X87StatusToPortable(c.x87), c.portable) << std::hex << c.x87;
}

TEST_F(FloatingPointControlTest, X87ControlRoutinesOnThisThread) {
  vl::LoadX87Control(0x037F);
  EXPECT_EQ(vl::ReadX87Control(), 0x037Fu);
  // The exchange returns the new setting in portable form, 0x9001F for 0x027F, whereas
  // UpdateX87Control further down returns the previous x87 word.
  EXPECT_EQ(vl::ExchangeX87ControlMask(vl::kPortablePrecision53, vl::kPortablePrecisionMask), 0x9001Fu);
  EXPECT_EQ(vl::ReadX87Control(), 0x027Fu);
  EXPECT_EQ(vl::ExchangeX87ControlMask(0x100 | vl::kPortableInvalid, vl::kPortableRoundingMask | vl::kPortableInvalid),
            0x9011Fu);
  EXPECT_EQ(vl::ReadX87Control(), 0x067Fu);
  EXPECT_EQ(vl::UpdateX87Control(0x0C00, 0x0C00), 0x067Fu);
  EXPECT_EQ(vl::ReadX87Control(), 0x0E7Fu);
  vl::SetX87ControlField(0x0000, 0x0C00);
  EXPECT_EQ(vl::ReadX87Control(), 0x027Fu);
}

TEST_F(FloatingPointControlTest, X87StatusFlagsReadAndCleared) {
  vl::LoadX87Control(0x037F);  // all exceptions masked
  // Flags are sticky, so earlier ones must go before the division; with the exceptions masked,
  // dividing by zero records a flag instead of trapping.
  vl::ReadAndClearX87Status();
  volatile long double one = 1.0L;
  volatile long double zero = 0.0L;
  volatile long double quotient = one / zero;  // long double arithmetic runs on the x87 unit
  (void)quotient;
  EXPECT_NE(vl::ReadX87Status() & 0x04u, 0u);
  // A plain read must leave the flag in place, since the read-and-clear below still has to find
  // it.
  EXPECT_NE(vl::ReadX87StatusMask() & vl::kPortableZeroDivide, 0u);
  EXPECT_NE(vl::ReadAndClearX87StatusMask() & vl::kPortableZeroDivide, 0u);
  EXPECT_EQ(vl::ReadX87Status() & 0x3Fu, 0u);
}

TEST(IeeeClassTest, NanAndFinite) {
  struct ClassCase {
    uint64_t bits;
    int32_t nan;
    int32_t finite;
  };
  // In order: both zeros, 1.0, the smallest denormal, the largest finite value, both infinities
  // and three NaNs. Infinities answer 0 to both questions, so neither function is the negation of
  // the other.
  const ClassCase cases[] = {
      {0x0000000000000000, 0, 1}, {0x8000000000000000, 0, 1}, {0x3FF0000000000000, 0, 1}, {0x0000000000000001, 0, 1},
      {0x7FEFFFFFFFFFFFFF, 0, 1}, {0x7FF0000000000000, 0, 0}, {0xFFF0000000000000, 0, 0}, {0x7FF8000000000000, 1, 0},
      {0x7FF0000000000001, 1, 0}, {0xFFFFFFFFFFFFFFFF, 1, 0},
  };
  for (const ClassCase& c : cases) {
    double x;
    std::memcpy(&x, &c.bits, sizeof x);
    EXPECT_EQ(vl::IsNan(x), c.nan) << std::hex << c.bits;
    EXPECT_EQ(vl::IsFinite(x), c.finite) << std::hex << c.bits;
  }
}

TEST(ProcessorRoutinesTest, AgreeWithEachOther) {
  EXPECT_EQ(vl::CpuidAvailable(), 1);
  EXPECT_GE(vl::CpuidMaxLeaf(), 1);
  EXPECT_EQ(vl::HasSse(), 1);  // x86-64 baseline
  EXPECT_EQ(vl::HasSse2(), 1);
  EXPECT_EQ(vl::HasLongMode(), 1);
  vl::ProcessorInfo info{};
  // The combined record must agree with the single-purpose queries on the same processor.
  vl::ReadProcessorInfo(&info);
  EXPECT_EQ(info.sse3, vl::HasSse3());
  EXPECT_EQ(info.ssse3, vl::HasSsse3());
  EXPECT_EQ(info.coresPerPackage, vl::CoresPerPackage());
  EXPECT_EQ(vl::CoreCountOrOne(), vl::CoresPerPackage());
  const int32_t code = vl::ProcessorTypeCodeOf();
  EXPECT_TRUE(code == 33 || code == 34 || (code >= 64 && code <= 67)) << code;
  if (vl::HasTimeStampCounter()) {
    const uint64_t a = vl::ReadTimeStampCounter();
    const uint64_t b = vl::ReadTimeStampCounter();
    // Fails only if both readings are zero; no order between them is required.
    EXPECT_NE(a | b, 0u);
  }
}

}  // namespace
