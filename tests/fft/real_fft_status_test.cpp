// Status codes, check order, size rules and buffer handling of the real FFT
// record: every failing call returns its code and writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fft/real_fft.h"
#include "fft/real_fft_dispatch.h"
#include "primitives/aligned_alloc.h"
#include "primitives/processor_identification.h"
#include "primitives/processor_level.h"
#include "tests/fft/failing_allocation.h"
#include "tests/fft/fft_reference.h"
#include "tests/fft/guarded_buffer.h"

namespace vl {
namespace {

using test::gAllocationsLeft;
using test::gLive;
using test::GuardedBuffer;
using test::kGuard;

// Outputs are preset to this value, so a call that leaves them alone can be told from one that
// writes a zero.
constexpr int32_t kSentinel = 0x5eed;
constexpr int32_t kLargestOrder = 27;  // the last order whose sizes fit in int32

TEST(RealFftSizes, ReportsTheStatedCountsAtLevelZero) {
  struct Case {
    int32_t order, spec, init, work;
  };
  // A spec of 0 marks a case whose record size is not compared; order 0 already needs 160 bytes,
  // so 0 cannot be a real size. The work sizes include 32 bytes on top of what the record itself
  // states: order 14 has workBytes 1024 and reports 1056.
  const Case cases[] = {{0, 160, 0, 0},  {3, 160, 0, 0},   {4, 352, 0, 0},
                        {8, 2400, 0, 0}, {14, 0, 0, 1056}, {27, 0, 0, 32800}};
  for (const Case& c : cases) {
    int32_t spec = kSentinel, init = kSentinel, work = kSentinel;
    ASSERT_EQ(l0::RealFftGetSize(c.order, kRealFftNoScaling, 0, &spec, &init, &work), kStatusOk);
    if (c.spec != 0) {
      EXPECT_EQ(spec, c.spec) << c.order;
    }
    // The initialisation size is pinned only as zero or not: orders up to 10 need no such buffer,
    // and order 11 is the first that does.
    EXPECT_EQ(init == 0, c.order < 11) << c.order;
    EXPECT_EQ(work, c.work) << c.order;
  }
}

TEST(RealFftSizes, TunedLevelsFollowTheirOwnRules) {
  int32_t spec, init, work;
  ASSERT_EQ(l1::RealFftGetSize(8, kRealFftBothBySqrtN, 0, &spec, &init, &work), kStatusOk);
  EXPECT_EQ(spec, 2400);
  EXPECT_EQ(init, 0);
  // Level 0 needs no work buffer at order 8, but these levels do: order 8 runs as 2^7 complex
  // points of 8 bytes, 1024 bytes, plus 32.
  EXPECT_EQ(work, 1056);
  ASSERT_EQ(l2::RealFftGetSize(8, kRealFftBothBySqrtN, 0, &spec, &init, &work), kStatusOk);
  EXPECT_EQ(work, 1056);
  // Complex order 25: level 2 transforms rows with 2^17-point leaves, level 1
  // nests a four-step level of order 17.
  ASSERT_EQ(l2::RealFftGetSize(26, kRealFftNoScaling, 0, &spec, &init, &work), kStatusOk);
  // 2^17 points of 8 bytes are 1048576 bytes, one whole leaf row.
  EXPECT_EQ(work, 1048576 + 32);
  ASSERT_EQ(l1::RealFftGetSize(26, kRealFftNoScaling, 0, &spec, &init, &work), kStatusOk);
  // 262144 bytes are 2^15 points of 8 bytes, a quarter of what level 2 needs for the same order,
  // because the rows are split once more.
  EXPECT_EQ(work, 262144 + 32);
  // Complex order 20 at level 1: rows of 2^16 points.
  ASSERT_EQ(l1::RealFftGetSize(21, kRealFftNoScaling, 0, &spec, &init, &work), kStatusOk);
  // 2^16 points of 8 bytes are 524288 bytes; with no nested level, the work area is larger here
  // than at order 26.
  EXPECT_EQ(work, 524288 + 32);
}

// From order 28 the record exceeds INT32_MAX bytes at every level: -9, nothing written.
TEST(RealFftSizes, OrdersWhoseSizesOverflowAreRefused) {
  using SizeQuery = PrimitiveStatus(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
  for (SizeQuery* query : {l0::RealFftGetSize, l1::RealFftGetSize, l2::RealFftGetSize}) {
    int32_t spec = kSentinel, init = kSentinel, work = kSentinel;
    EXPECT_EQ(query(kLargestOrder, kRealFftNoScaling, 0, &spec, &init, &work), kStatusOk);
    // The record of order 27 is already above 2^30 bytes and still fits in an int32. A size that
    // roughly doubles with each order therefore passes 2^31 - 1 at order 28.
    EXPECT_GT(spec, 1 << 30);
    for (int32_t order = kLargestOrder + 1; order <= 30; ++order) {
      // The sentinels are set again for each order, because the successful query for order 27 has
      // overwritten them.
      spec = init = work = kSentinel;
      EXPECT_EQ(query(order, kRealFftNoScaling, 0, &spec, &init, &work), kStatusAllocationFailed) << order;
      EXPECT_EQ(spec, kSentinel);
      EXPECT_EQ(init, kSentinel);
      EXPECT_EQ(work, kSentinel);
    }
  }
  // The output pointer starts as its own address: a value that is not null and that no creation
  // would return. It is only compared, never followed, so a failing call that stores null is
  // caught as well.
  RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
  RealFftSpec* const before = out;
  EXPECT_EQ(l0::RealFftCreateSpec(&out, 28, kRealFftNoScaling, 0), kStatusAllocationFailed);
  EXPECT_EQ(out, before);
  std::vector<uint8_t> buffer(256, kGuard);
  // The buffers hold 256 bytes, far less than a record of this order needs, so the refusal has to
  // come before the first write to either of them.
  EXPECT_EQ(l0::RealFftInitSpec(&out, 30, kRealFftNoScaling, 0, buffer.data(), buffer.data()), kStatusAllocationFailed);
  EXPECT_EQ(out, before);
  EXPECT_EQ(buffer, std::vector<uint8_t>(256, kGuard));
}

TEST(RealFftSizes, CheckOrderIsOrderThenOutputsThenFlag) {
  int32_t a = kSentinel, b = kSentinel, c = kSentinel;
  // This call is wrong in its order, its flag and its outputs at once. The code it returns shows
  // which check runs first, and the calls below peel off one fault at a time.
  EXPECT_EQ(l0::RealFftGetSize(31, 3, 0, nullptr, nullptr, nullptr), kStatusBadFftOrder);
  EXPECT_EQ(l0::RealFftGetSize(-1, kRealFftNoScaling, 0, &a, &b, &c), kStatusBadFftOrder);
  // With a valid order, the null output is reported ahead of the bad flag 3.
  EXPECT_EQ(l0::RealFftGetSize(5, 3, 0, &a, nullptr, &c), kStatusNullPointer);
  EXPECT_EQ(l0::RealFftGetSize(5, kRealFftNoScaling, 0, &a, &b, nullptr), kStatusNullPointer);
  // A flag has to be one of the defined values. Zero, two bits set together (3 and 5), 16 and -1
  // are refused.
  for (int32_t flag : {0, 3, 5, 16, -1})
    EXPECT_EQ(l0::RealFftGetSize(5, flag, 0, &a, &b, &c), kStatusBadFftFlag);
  // This covers the calls above where just one output was null: the valid pointers beside it must
  // not have been written either.
  EXPECT_EQ(a, kSentinel);
  EXPECT_EQ(b, kSentinel);
  EXPECT_EQ(c, kSentinel);
}

TEST(RealFftCreate, BadArgumentsLeaveTheOutputAlone) {
  RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
  RealFftSpec* const before = out;
  // Each call in this test has one bad argument, so it fixes the codes and not the order of the
  // checks.
  EXPECT_EQ(l0::RealFftCreateSpec(nullptr, 8, kRealFftNoScaling, 0), kStatusNullPointer);
  EXPECT_EQ(l0::RealFftCreateSpec(&out, -1, kRealFftNoScaling, 0), kStatusBadFftOrder);
  EXPECT_EQ(l0::RealFftCreateSpec(&out, 31, kRealFftNoScaling, 0), kStatusBadFftOrder);
  EXPECT_EQ(l0::RealFftCreateSpec(&out, 8, 3, 0), kStatusBadFftFlag);
  EXPECT_EQ(out, before);
}

// GoogleTest builds a new fixture for each test, so the hooks are in place exactly as long as one
// test body runs, including the release of its records.
class FailingAllocation : public ::testing::Test {
 protected:
  test::FailingAllocationHooks hooks_;
};

TEST_F(FailingAllocation, CreationFreesWhatItTookAndKeepsTheOutput) {
  for (int32_t order : {4, 11, 14}) {
    const int allocations = order >= 11 ? 2 : 1;  // the block, then the initialisation buffer
    for (int fail = 0; fail < allocations; ++fail) {
      // The counter is the number of allocations that may still succeed. With 0 the block itself
      // fails; with 1 the block is taken and the initialisation buffer fails, so the block has to
      // be given back before the call returns, which the live count of 0 shows.
      gAllocationsLeft = fail;
      RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
      RealFftSpec* const before = out;
      EXPECT_EQ(l0::RealFftCreateSpec(&out, order, kRealFftNoScaling, 0), kStatusAllocationFailed);
      EXPECT_EQ(out, before);
      EXPECT_EQ(gLive, 0);
    }
  }
}

TEST_F(FailingAllocation, TransformWithoutWorkBufferLeavesDataAlone) {
  gAllocationsLeft = 1000;
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(l0::RealFftCreateSpec(&spec, 14, kRealFftNoScaling, 0), kStatusOk);
  // The test depends on this: a record that needs no work memory would have nothing to allocate,
  // and the transforms below would succeed.
  ASSERT_GT(spec->workBytes, 0);
  // A real transform of N samples is stored as N/2 + 1 complex values, so in-place data needs N +
  // 2 floats.
  const std::vector<float> x = test::RandomFloats((1 << 14) + 2, 5);
  std::vector<float> data = x;
  gAllocationsLeft = 0;
  // A null work pointer makes the transform allocate its own buffer. That has to happen before the
  // data is touched, since an in-place transform that stopped halfway could not be undone.
  EXPECT_EQ(l0::RealFftForward(data.data(), spec, nullptr), kStatusAllocationFailed);
  EXPECT_EQ(l0::RealFftInverse(data.data(), spec, nullptr), kStatusAllocationFailed);
  EXPECT_EQ(data, x);
  gAllocationsLeft = 1000;
  // The failed calls must leave the record usable, so the same one runs again once memory is
  // available.
  EXPECT_EQ(l0::RealFftForward(data.data(), spec, nullptr), kStatusOk);
  EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
  // Zero here means that both the record and the temporary work buffer of the successful transform
  // were returned.
  EXPECT_EQ(gLive, 0);
}

// The parameter is the transform order.
class CallerBuffers : public ::testing::TestWithParam<int32_t> {};

TEST_P(CallerBuffers, ExactSizesStayInsideTheirBuffers) {
  const int32_t order = GetParam();
  const int64_t n = int64_t{1} << order;
  int32_t specBytes, initBytes, workBytes;
  ASSERT_EQ(l0::RealFftGetSize(order, kRealFftInverseByN, 0, &specBytes, &initBytes, &workBytes), kStatusOk);
  GuardedBuffer spec(specBytes), init(initBytes), work(workBytes);
  // Exact heap blocks as well, for the sanitizer.
  std::vector<uint8_t> exactSpec(specBytes), exactInit(initBytes > 0 ? initBytes : 1);

  RealFftSpec* record = nullptr;
  ASSERT_EQ(l0::RealFftInitSpec(&record, order, kRealFftInverseByN, 7, spec.data(), init.data()), kStatusOk);
  // The caller's buffer may start at any address, so the record begins at a 32-byte boundary
  // inside it. Use the returned pointer, not the start of the buffer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 32, 0u);
  EXPECT_EQ(record->isAllocated, 0);
  EXPECT_EQ(record->hint, 7);
  // A size query adds 32 bytes to a work size that is not zero, and nothing to zero: order 14
  // gives 1024 + 32 = 1056, while order 8 gives 0.
  EXPECT_EQ(record->workBytes + (workBytes > 0 ? 32 : 0), workBytes);
  RealFftSpec* exact = nullptr;
  // Below order 11 the initialisation size is 0 and a null buffer has to be accepted; from order
  // 11 on, null is an error.
  ASSERT_EQ(l0::RealFftInitSpec(&exact, order, kRealFftInverseByN, 0, exactSpec.data(),
                                initBytes > 0 ? exactInit.data() : nullptr),
            kStatusOk);

  const std::vector<float> x = test::RandomFloats(n + 2, 9 + order);
  std::vector<float> a = x, b = x;
  // One record runs with the caller's work buffer and the other with null. The results are
  // compared for exact equality, so where the work memory comes from must not affect a single bit.
  ASSERT_EQ(l0::RealFftForward(a.data(), record, work.data()), kStatusOk);
  ASSERT_EQ(l0::RealFftInverse(a.data(), record, work.data()), kStatusOk);
  ASSERT_EQ(l0::RealFftForward(b.data(), exact, nullptr), kStatusOk);
  ASSERT_EQ(l0::RealFftInverse(b.data(), exact, nullptr), kStatusOk);
  EXPECT_EQ(a, b);
  // InverseByN divides by N once, so forward and inverse together give back the input. Only the
  // first N floats are samples; the last two hold the end of the packed spectrum.
  for (int64_t i = 0; i < n; ++i)
    ASSERT_NEAR(a[i], x[i], 1e-5) << i;
  EXPECT_TRUE(spec.GuardsIntact());
  EXPECT_TRUE(init.GuardsIntact());
  EXPECT_TRUE(work.GuardsIntact());

  // Released caller-buffer records are refused, and a second release too.
  EXPECT_EQ(ReleaseRealFftSpec(record), kStatusOk);
  // Releasing a record in a caller's buffer clears its tag and frees no memory, so the record can
  // still be read here. The cleared tag is what makes the later calls fail.
  EXPECT_EQ(record->tag, 0);
  std::vector<float> c = x;
  EXPECT_EQ(l0::RealFftForward(c.data(), record, work.data()), kStatusBadFftSpec);
  EXPECT_EQ(l0::RealFftInverse(c.data(), record, work.data()), kStatusBadFftSpec);
  EXPECT_EQ(c, x);
  EXPECT_EQ(ReleaseRealFftSpec(record), kStatusBadFftSpec);
  EXPECT_EQ(ReleaseRealFftSpec(exact), kStatusOk);
}

// The orders sit on both sides of the points where the record changes: 3 and 4 for the first
// tables, 10 and 11 for the initialisation buffer, 13 and 14 for the first work memory, 21 and 22
// for the combine step on top of a four-step level.
INSTANTIATE_TEST_SUITE_P(Orders, CallerBuffers, ::testing::Values(0, 1, 3, 4, 5, 8, 10, 11, 12, 13, 14, 17, 21, 22));

TEST(RealFftInit, EveryArgumentIsCheckedBeforeTheHeadIsWritten) {
  std::vector<uint8_t> buffer(4096, kGuard), init(4096, kGuard);
  const std::vector<uint8_t> pristine(4096, kGuard);
  RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
  RealFftSpec* const before = out;
  struct Case {
    RealFftSpec** out;
    int32_t order, flag;
    uint8_t *spec, *init;
    PrimitiveStatus want;
  };
  // Cases with two faults fix the order of the checks. A null output beats order 31 with flag 3,
  // order -1 beats a null record buffer, and at order 11 flag 3 beats the missing initialisation
  // buffer. Order 29 has valid arguments and fails on its size alone.
  const Case cases[] = {
      {nullptr, 8, kRealFftNoScaling, buffer.data(), nullptr, kStatusNullPointer},
      {nullptr, 31, 3, nullptr, nullptr, kStatusNullPointer},
      {&out, 31, kRealFftNoScaling, buffer.data(), nullptr, kStatusBadFftOrder},
      {&out, -1, kRealFftNoScaling, nullptr, nullptr, kStatusBadFftOrder},
      {&out, 8, kRealFftNoScaling, nullptr, nullptr, kStatusNullPointer},
      {&out, 8, 3, buffer.data(), nullptr, kStatusBadFftFlag},
      {&out, 2, 0, buffer.data(), nullptr, kStatusBadFftFlag},
      {&out, 11, 3, buffer.data(), nullptr, kStatusBadFftFlag},
      {&out, 11, kRealFftNoScaling, buffer.data(), nullptr, kStatusNullPointer},
      {&out, 20, kRealFftBothBySqrtN, buffer.data(), nullptr, kStatusNullPointer},
      {&out, 29, kRealFftNoScaling, buffer.data(), init.data(), kStatusAllocationFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(l0::RealFftInitSpec(c.out, c.order, c.flag, 0, c.spec, c.init), c.want) << c.order << " " << c.flag;
    // The output and both buffers are shared by the whole table, so a stray write in one case also
    // shows in the cases after it.
    EXPECT_EQ(out, before);
    EXPECT_EQ(buffer, pristine);
    EXPECT_EQ(init, pristine);
  }
}

TEST(RealFftTransform, ChecksSpecThenTagThenData) {
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(l0::RealFftCreateSpec(&spec, 6, kRealFftNoScaling, 0), kStatusOk);
  // This is a copy of a valid head in which the tag alone is wrong, so a refusal can only come
  // from the tag check.
  RealFftSpec* bad = reinterpret_cast<RealFftSpec*>(AlignedMalloc(256));
  std::memcpy(static_cast<void*>(bad), spec, sizeof(RealFftSpec));
  bad->tag = 5;
  std::vector<float> x = test::RandomFloats(66, 1);
  const std::vector<float> before = x;
  using Transform = PrimitiveStatus(const float*, float*, const RealFftSpec*, uint8_t*);
  for (Transform* t : {l0::RealFftForwardCopy, l0::RealFftInverseCopy}) {
    EXPECT_EQ(t(x.data(), x.data(), nullptr, nullptr), kStatusNullPointer);
    // Both data pointers are null here, yet the code is the one for a bad record: the tag is
    // checked before the data.
    EXPECT_EQ(t(nullptr, nullptr, bad, nullptr), kStatusBadFftSpec);
    EXPECT_EQ(t(x.data(), x.data(), bad, nullptr), kStatusBadFftSpec);
    EXPECT_EQ(t(nullptr, x.data(), spec, nullptr), kStatusNullPointer);
    EXPECT_EQ(t(x.data(), nullptr, spec, nullptr), kStatusNullPointer);
  }
  EXPECT_EQ(l0::RealFftForward(nullptr, bad, nullptr), kStatusBadFftSpec);
  EXPECT_EQ(l0::RealFftInverse(nullptr, spec, nullptr), kStatusNullPointer);
  EXPECT_EQ(x, before);
  EXPECT_EQ(ReleaseRealFftSpec(nullptr), kStatusNullPointer);
  // Release refuses a record with a foreign tag and frees nothing, so the block still belongs to
  // this test and is freed by hand on the next line.
  EXPECT_EQ(ReleaseRealFftSpec(bad), kStatusBadFftSpec);
  AlignedFree(bad);
  EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
}

TEST(RealFftRecord, SmallOrdersHoldNoTables) {
  for (int32_t order = 0; order <= 3; ++order) {
    RealFftSpec* spec = nullptr;
    ASSERT_EQ(l0::RealFftCreateSpec(&spec, order, kRealFftForwardByN, 3), kStatusOk);
    EXPECT_EQ(spec->tag, kRealFftSpecTag);
    EXPECT_EQ(spec->order, order);
    // Created records own their block and carry 1 here; records placed in a caller's buffer carry
    // 0. Release handles both kinds.
    EXPECT_EQ(spec->isAllocated, 1);
    EXPECT_EQ(spec->workBytes, 0);
    EXPECT_EQ(spec->bitReverseTable, nullptr);
    EXPECT_EQ(spec->leafTwiddles, nullptr);
    EXPECT_EQ(spec->forwardSplitTwiddles, nullptr);
    EXPECT_EQ(spec->inverseSplitTwiddles, nullptr);
    EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
  }
}

// Which tables each large path sets, and the work it needs.
TEST(RealFftRecord, LargeOrderLayout) {
  struct Case {
    int32_t order;
    bool combine;
    int depths;
    int32_t workBytes;
  };
  // depths is the number of four-step levels. The work size follows the last split, so it can
  // shrink as the order grows: order 23 needs 32768 bytes with one level, order 24 only 8192 with
  // two.
  const Case cases[] = {{11, false, 0, 0},    {12, true, 0, 0},     {13, true, 0, 0},    {14, false, 1, 1024},
                        {22, true, 1, 32768}, {23, true, 1, 32768}, {24, false, 2, 8192}};
  for (const Case& c : cases) {
    RealFftSpec* spec = nullptr;
    ASSERT_EQ(l0::RealFftCreateSpec(&spec, c.order, kRealFftNoScaling, 0), kStatusOk);
    // The first table starts 128 bytes after the record, which is the room kept for the head.
    EXPECT_EQ(spec->bitReverseTable, reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(spec) + 128));
    EXPECT_EQ(spec->combineTwiddles != nullptr, c.combine) << c.order;
    EXPECT_EQ(spec->outerCombineTwiddles, nullptr);
    for (int d = 0; d < kFourStepMaxDepth; ++d) {
      // Levels fill both arrays from index 0 without gaps, and the remaining entries stay null.
      // Order 24 sets entries 0 and 1.
      EXPECT_EQ(spec->depthTwiddles[d] != nullptr, d < c.depths) << c.order << " depth " << d;
      EXPECT_EQ(spec->outerTwiddles[d] != nullptr, d < c.depths) << c.order << " depth " << d;
    }
    EXPECT_EQ(spec->workBytes, c.workBytes) << c.order;
    EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
  }
}

// No table of any record holds -0.0: every negation is 0 minus the value.
TEST(RealFftRecord, TwiddleTablesNeverHoldNegativeZero) {
  for (int32_t order = 4; order <= 22; ++order) {
    int32_t specBytes, initBytes, workBytes;
    ASSERT_EQ(l0::RealFftGetSize(order, kRealFftNoScaling, 0, &specBytes, &initBytes, &workBytes), kStatusOk);
    // The blocks are held as zeroed 32-bit words, so that padding between tables cannot count as a
    // hit.
    std::vector<uint32_t> block(specBytes / 4 + 1, 0), init(initBytes / 4 + 1, 0);
    RealFftSpec* spec = nullptr;
    ASSERT_EQ(l0::RealFftInitSpec(&spec, order, kRealFftNoScaling, 0, reinterpret_cast<uint8_t*>(block.data()),
                                  reinterpret_cast<uint8_t*>(init.data())),
              kStatusOk);
    int64_t negativeZeros = 0;
    // The scan compares bit patterns, since -0.0f == 0.0f is true and a float comparison would
    // miss the sign. It begins 128 bytes in to pass over the head.
    for (size_t i = 128 / 4; i < block.size(); ++i)
      negativeZeros += block[i] == 0x80000000u;
    EXPECT_EQ(negativeZeros, 0) << order;
  }
}

TEST(RealFftDispatch, EveryLevelNamesItsOwnBuild) {
  using Forward = decltype(l0::RealFftForward);
  using Inverse = decltype(l0::RealFftInverse);
  using Create = decltype(l0::RealFftCreateSpec);
  Forward* const forward[] = {l0::RealFftForward, l1::RealFftForward, l2::RealFftForward};
  Inverse* const inverse[] = {l0::RealFftInverse, l1::RealFftInverse, l2::RealFftInverse};
  Create* const create[] = {l0::RealFftCreateSpec, l1::RealFftCreateSpec, l2::RealFftCreateSpec};
  for (int level = 0; level < 3; ++level) {
    EXPECT_EQ(kRealFftForwardTable[level], forward[level]);
    EXPECT_EQ(kRealFftInverseTable[level], inverse[level]);
    EXPECT_EQ(kRealFftCreateSpecTable[level], create[level]);
    // The release function is the same at every level, as it works from the record alone.
    EXPECT_EQ(kRealFftFreeSpecTable[level], ReleaseRealFftSpec);
  }
  // A record created and used at level 2 (the level stays fixed while it lives).
  if (HasSsse3() == 0) GTEST_SKIP() << "processor lacks level 2";
  // The level is shared by the whole process and the dispatching calls below choose their build by
  // it, so the current value is kept and stored again at the end.
  const int32_t saved = ProcessorLevel.load();
  ProcessorLevel.store(2);
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(RealFftCreateSpec(&spec, 5, kRealFftInverseByN, 0), kStatusOk);
  const std::vector<float> x = test::RandomFloats(34, 3);
  std::vector<float> d = x;
  EXPECT_EQ(RealFftForward(d.data(), spec, nullptr), kStatusOk);
  EXPECT_EQ(RealFftInverse(d.data(), spec, nullptr), kStatusOk);
  for (int i = 0; i < 32; ++i)
    EXPECT_NEAR(d[i], x[i], 1e-6);
  EXPECT_EQ(RealFftFreeSpec(spec), kStatusOk);
  EXPECT_EQ(RealFftFreeSpec(nullptr), kStatusNullPointer);
  ProcessorLevel.store(saved);
}

}  // namespace
}  // namespace vl
