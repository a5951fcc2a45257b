// Status codes, check order, caller buffers and record layout of the tuned
// real FFT builds: every call answers as the portable build does, and a
// failing call writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/real_fft.h"
#include "fft/real_fft_dispatch.h"
#include "fft/tuned_fft.h"
#include "primitives/aligned_alloc.h"
#include "tests/fft/failing_allocation.h"
#include "tests/fft/guarded_buffer.h"
#include "tests/fft/tuned_reference.h"
#include "tests/primitives/level_fixture.h"

namespace vl {
namespace {

using test::gAllocationsLeft;
using test::gLive;

using test::kRealFftBuilds;
using test::RealFftBuild;

using test::GuardedBuffer;
using test::kGuard;

// Marks outputs that a refused call has to leave as they were.
constexpr int32_t kSentinel = 0x5eed;

// The parameter is the level under test, 1 or 2. Expected answers come from the portable build
// wherever the two must agree, so a changed rule there shows up here as a difference.
class TunedStatus : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no instruction of a level the
    // processor lacks is executed.
    if (!test::LevelAvailable(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  // The build table is indexed by level, with the portable build at 0.
  const RealFftBuild& build() const { return kRealFftBuilds[GetParam()]; }
  const RealFftBuild& portable() const { return kRealFftBuilds[0]; }
};

TEST_P(TunedStatus, SizeQueryAndCreationAnswerAsThePortableBuild) {
  struct Case {
    int32_t order, flag;
    bool nullOutput;
  };
  const Case cases[] = {{31, 3, true},  {-1, kRealFftNoScaling, false}, {5, 3, true},   {5, 0, false},
                        {5, 16, false}, {28, kRealFftNoScaling, false}, {30, 2, false}, {8, 4, false}};
  for (const Case& c : cases) {
    int32_t a = kSentinel, b = kSentinel, w = kSentinel;
    // Only the middle output can be null, so the two beside it show whether a refused query wrote
    // anything.
    int32_t* second = c.nullOutput ? nullptr : &b;
    const PrimitiveStatus want = portable().getSize(c.order, c.flag, 0, &a, second, &w);
    // The portable query may have filled the outputs, so they are reset before the build under
    // test is called.
    a = b = w = kSentinel;
    const PrimitiveStatus got = build().getSize(c.order, c.flag, 0, &a, second, &w);
    EXPECT_EQ(got, want) << c.order << " " << c.flag;
    if (got != kStatusOk) {
      EXPECT_EQ(a, kSentinel);
      EXPECT_EQ(w, kSentinel);
    }
    RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
    RealFftSpec* const before = out;
    // Creation runs only for arguments that the size query refused, so there is normally no record
    // to release.
    if (want != kStatusOk) {
      // The two creations are compared with each other and not with the code of the query, because
      // creation has no size outputs. For order 5 with flag 3 and a null output the query reports
      // the null pointer, while creation can only object to the flag.
      EXPECT_EQ(build().create(&out, c.order, c.flag, 0), portable().create(&out, c.order, c.flag, 0));
      EXPECT_EQ(out, before);
    }
  }
  EXPECT_EQ(build().create(nullptr, 8, kRealFftNoScaling, 0), kStatusNullPointer);
  int32_t spec, init, work;
  ASSERT_EQ(build().getSize(8, kRealFftBothBySqrtN, 0, &spec, &init, &work), kStatusOk);
  EXPECT_EQ(spec, 2400);
  EXPECT_EQ(init, 0);
  // The record is as large as the portable one, but the work area is not empty: 2^7 points of 8
  // bytes plus 32 make 1056, where the portable build reports 0.
  EXPECT_EQ(work, 1056);
}

TEST_P(TunedStatus, InitialisationChecksEveryArgumentFirst) {
  std::vector<uint8_t> buffer(4096, kGuard), init(4096, kGuard);
  const std::vector<uint8_t> pristine(4096, kGuard);
  RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
  RealFftSpec* const before = out;
  struct Case {
    RealFftSpec** out;
    int32_t order, flag;
    uint8_t *spec, *init;
  };
  const Case cases[] = {
      {nullptr, 8, kRealFftNoScaling, buffer.data(), nullptr},
      {nullptr, 31, 3, nullptr, nullptr},
      {&out, 31, kRealFftNoScaling, buffer.data(), nullptr},
      {&out, -1, kRealFftNoScaling, nullptr, nullptr},
      {&out, 8, kRealFftNoScaling, nullptr, nullptr},
      {&out, 8, 3, buffer.data(), nullptr},
      {&out, 2, 0, buffer.data(), nullptr},
      {&out, 11, 3, buffer.data(), nullptr},
      {&out, 11, kRealFftNoScaling, buffer.data(), nullptr},
      {&out, 20, kRealFftBothBySqrtN, buffer.data(), nullptr},
      {&out, 29, kRealFftNoScaling, buffer.data(), init.data()},
  };
  for (const Case& c : cases) {
    const PrimitiveStatus want = portable().init(c.out, c.order, c.flag, 0, c.spec, c.init);
    // This keeps the table honest: a case that the portable build accepts would test no refusal at
    // all.
    EXPECT_NE(want, kStatusOk);
    EXPECT_EQ(build().init(c.out, c.order, c.flag, 0, c.spec, c.init), want) << c.order << " " << c.flag;
    EXPECT_EQ(out, before);
    // The buffers are compared after both builds have run, so a write by either one is found.
    EXPECT_EQ(buffer, pristine);
    EXPECT_EQ(init, pristine);
  }
}

TEST_P(TunedStatus, TransformsCheckSpecThenTagThenData) {
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(build().create(&spec, 6, kRealFftNoScaling, 0), kStatusOk);
  RealFftSpec* bad = reinterpret_cast<RealFftSpec*>(AlignedMalloc(256));
  std::memcpy(static_cast<void*>(bad), spec, sizeof(RealFftSpec));
  // Everything else in the copied head stays valid, so the tag is the sole reason for a refusal.
  bad->tag = 5;
  std::vector<float> x = test::RandomFloats(66, 1);
  const std::vector<float> before = x;
  // The copying transforms take source and destination separately, which lets each be null on its
  // own; the in-place ones are covered after the loop.
  for (auto t : {build().forwardCopy, build().inverseCopy}) {
    EXPECT_EQ(t(x.data(), x.data(), nullptr, nullptr), kStatusNullPointer);
    // Bad record and null data together: the record's code has to win.
    EXPECT_EQ(t(nullptr, nullptr, bad, nullptr), kStatusBadFftSpec);
    EXPECT_EQ(t(x.data(), x.data(), bad, nullptr), kStatusBadFftSpec);
    EXPECT_EQ(t(nullptr, x.data(), spec, nullptr), kStatusNullPointer);
    EXPECT_EQ(t(x.data(), nullptr, spec, nullptr), kStatusNullPointer);
  }
  EXPECT_EQ(build().forward(nullptr, bad, nullptr), kStatusBadFftSpec);
  EXPECT_EQ(build().inverse(nullptr, spec, nullptr), kStatusNullPointer);
  EXPECT_EQ(x, before);
  AlignedFree(bad);
  EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
}

TEST_P(TunedStatus, FailedAllocationsFreeEverythingAndWriteNothing) {
  // The hooks last until the end of this test, which is why they are a local here: the fixture
  // serves other tests that run with the normal allocator.
  const test::FailingAllocationHooks hooks;
  for (int32_t order : {4, 11, 19}) {
    // Below order 11 creation allocates the block alone; from order 11 on, a temporary
    // initialisation buffer follows. Failing the second allocation tests that the first is freed.
    for (int fail = 0; fail < (order >= 11 ? 2 : 1); ++fail) {
      gAllocationsLeft = fail;
      RealFftSpec* out = reinterpret_cast<RealFftSpec*>(&out);
      RealFftSpec* const before = out;
      EXPECT_EQ(build().create(&out, order, kRealFftNoScaling, 0), kStatusAllocationFailed);
      EXPECT_EQ(out, before);
      EXPECT_EQ(gLive, 0);
    }
    // A transform with no work buffer whose allocation fails leaves the data.
    gAllocationsLeft = 1000;
    RealFftSpec* spec = nullptr;
    ASSERT_EQ(build().create(&spec, order, kRealFftBothBySqrtN, 0), kStatusOk);
    // At these levels even order 4 needs work memory, 2^3 points of 8 bytes = 64 bytes, so a null
    // work pointer leads to an allocation at each order of this loop.
    ASSERT_GT(spec->workBytes, 0);
    const std::vector<float> x = test::RandomFloats((int64_t{1} << order) + 2, 5);
    std::vector<float> data = x, dst(x.size(), 3.0f);
    const std::vector<float> dstBefore = dst;
    gAllocationsLeft = 0;
    // The work buffer has to be obtained before any data is changed, because the in-place calls
    // have no second copy to restore from.
    EXPECT_EQ(build().forward(data.data(), spec, nullptr), kStatusAllocationFailed);
    EXPECT_EQ(build().inverse(data.data(), spec, nullptr), kStatusAllocationFailed);
    // For the copying calls the destination must stay as it was too, so it is prefilled and
    // compared afterwards.
    EXPECT_EQ(build().forwardCopy(x.data(), dst.data(), spec, nullptr), kStatusAllocationFailed);
    EXPECT_EQ(build().inverseCopy(x.data(), dst.data(), spec, nullptr), kStatusAllocationFailed);
    EXPECT_EQ(data, x);
    EXPECT_EQ(dst, dstBefore);
    gAllocationsLeft = 1000;
    // A failed call must not spoil the record: the same one works as soon as memory is back.
    EXPECT_EQ(build().forward(data.data(), spec, nullptr), kStatusOk);
    EXPECT_EQ(ReleaseRealFftSpec(spec), kStatusOk);
    EXPECT_EQ(gLive, 0);
  }
}

TEST_P(TunedStatus, ExactCallerBuffersAreEnough) {
  for (int32_t order : {0, 3, 4, 5, 8, 11, 14, 16, 17, 18, 19, 20, 21}) {
    SCOPED_TRACE(order);
    const int64_t n = int64_t{1} << order;
    int32_t specBytes, initBytes, workBytes;
    ASSERT_EQ(build().getSize(order, kRealFftInverseByN, 0, &specBytes, &initBytes, &workBytes), kStatusOk);
    // Each buffer has exactly the size the query reported, with guards around it, so a size that
    // is too small shows as a damaged guard.
    GuardedBuffer spec(specBytes), init(initBytes), work(workBytes);
    RealFftSpec* record = nullptr;
    ASSERT_EQ(build().init(&record, order, kRealFftInverseByN, 7, spec.data(), init.data()), kStatusOk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record) % 32, 0u);
    EXPECT_EQ(record->isAllocated, 0);
    // The record states the bytes it uses, the query 32 more when that is not zero. Orders 0 and 3
    // need none, and there both values are 0.
    EXPECT_EQ(record->workBytes + (workBytes > 0 ? 32 : 0), workBytes);
    const std::vector<float> x = test::RandomFloats(n + 2, 9 + order);
    std::vector<float> a = x;
    ASSERT_EQ(build().forward(a.data(), record, work.data()), kStatusOk);
    ASSERT_EQ(build().inverse(a.data(), record, work.data()), kStatusOk);
    // The flag scales the inverse by 1/N, so the first N floats have to return to the input.
    for (int64_t i = 0; i < n; ++i)
      ASSERT_NEAR(a[i], x[i], 1e-5) << i;
    EXPECT_TRUE(spec.GuardsIntact());
    EXPECT_TRUE(init.GuardsIntact());
    EXPECT_TRUE(work.GuardsIntact());
    EXPECT_EQ(ReleaseRealFftSpec(record), kStatusOk);
    std::vector<float> c = x;
    // The released record still lies in the caller's buffer, but it no longer passes the record
    // check, so the data must come back unchanged.
    EXPECT_EQ(build().forward(c.data(), record, work.data()), kStatusBadFftSpec);
    EXPECT_EQ(c, x);
    EXPECT_EQ(ReleaseRealFftSpec(record), kStatusBadFftSpec);
  }
}

// Tables, work sizes and four-step depths per order; no table holds -0.0.
TEST_P(TunedStatus, RecordLayoutAndTwiddleTables) {
  // The largest complex order that is transformed as a single leaf differs between the levels, and
  // the layout checks below turn on it.
  const int32_t leafMax = GetParam() == 1 ? l1::kLeafMax : l2::kLeafMax;
  for (int32_t order = 0; order <= 22; ++order) {
    SCOPED_TRACE(order);
    int32_t specBytes, initBytes, workBytes;
    ASSERT_EQ(build().getSize(order, kRealFftNoScaling, 0, &specBytes, &initBytes, &workBytes), kStatusOk);
    // The block starts as zeros. The checks on unused slot space and on -0.0 below rely on that.
    std::vector<uint32_t> block(specBytes / 4 + 1, 0), init(initBytes / 4 + 1, 0);
    RealFftSpec* spec = nullptr;
    ASSERT_EQ(build().init(&spec, order, kRealFftNoScaling, 0, reinterpret_cast<uint8_t*>(block.data()),
                           reinterpret_cast<uint8_t*>(init.data())),
              kStatusOk);
    // N real samples are transformed as N/2 complex points, so the complex order is one less than
    // the real one.
    const int32_t m = order - 1;
    if (order <= 3) {
      EXPECT_EQ(spec->bitReverseTable, nullptr);
      EXPECT_EQ(spec->workBytes, 0);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<uint8_t*>(spec->bitReverseTable), reinterpret_cast<uint8_t*>(spec) + 128);
    // Two four-step levels are enough for the orders up to 22, so the third entry stays null.
    EXPECT_EQ(spec->depthTwiddles[2], nullptr);
    if (m <= leafMax) {
      // A leaf works on the whole signal at once, 2^m points of 8 bytes. Order 8 has m = 7 and
      // needs 1024 bytes.
      EXPECT_EQ(spec->workBytes, 8 << m);
      EXPECT_EQ(spec->depthTwiddles[0], nullptr);
    } else {
      // inner is the order of the rows that remain after the first split has taken its share of m.
      const int32_t inner = m - FourStepSplitTuned(m);
      ASSERT_NE(spec->depthTwiddles[0], nullptr);
      EXPECT_EQ(spec->depthTwiddles[0][0], 1.0f);
      EXPECT_EQ(spec->depthTwiddles[0][4], 0.0f);
      // The depth table fills (2^m - 2^D) * 8 bytes of its 2^m * 8-byte slot.
      const float* slotTail = spec->depthTwiddles[0] + 2 * ((int64_t{1} << m) - (int64_t{1} << inner));
      // The last float of the table is set and the one after it is still the zero of the cleared
      // block, so the table ends exactly here.
      EXPECT_NE(slotTail[-1], 0.0f);
      EXPECT_EQ(slotTail[0], 0.0f);
      // A second level exists only if the rows are themselves too long for one leaf.
      EXPECT_EQ(spec->depthTwiddles[1] != nullptr, inner > leafMax);
      // The work area has to hold one row of the innermost split: the rows of the first level if
      // they fit a leaf, otherwise the shorter rows of the nested one.
      int32_t want = 8 << (inner > leafMax ? inner - FourStepSplitTuned(inner) : inner);
      // The same memory also serves a block of columns, so the larger of the two needs decides.
      want = std::max(want, 8 << ColumnBlockOrderTuned(m));
      // From the tiled threshold on, at least 65536 bytes are needed. A need of 8 << 12 = 32768 is
      // raised to that, while 8 << 16 = 524288 stays as it is.
      if (m >= (GetParam() == 1 ? l1::kTiledThreshold : l2::kTiledThreshold)) want = std::max(want, 65536);
      EXPECT_EQ(spec->workBytes, want);
    }
    int64_t negativeZeros = 0;
    // The comparison is on bits, because as floats -0.0 and 0.0 are equal.
    for (size_t i = 128 / 4; i < block.size(); ++i)
      negativeZeros += block[i] == 0x80000000u;
    EXPECT_EQ(negativeZeros, 0);
  }
}

// Level 0 is not in the list, since it is the build the others are measured against.
INSTANTIATE_TEST_SUITE_P(Levels, TunedStatus, ::testing::Values(1, 2), test::LevelParamName);

// The dispatch entries name each level's own build, and the noise
// suppressor's use (order 8, BothBySqrtN, in place, no work buffer) holds at
// every level.
class TunedDispatch : public vl_test::AtLevel<> {};

// The table entries are checked first; the transforms after them go through the dispatching
// functions and so run the build of the current level.
TEST_P(TunedDispatch, EntriesRunTheLevelsOwnBuild) {
  const int32_t level = Level();
  EXPECT_EQ(kRealFftForwardTable[level], kRealFftBuilds[level].forward);
  EXPECT_EQ(kRealFftInverseTable[level], kRealFftBuilds[level].inverse);
  EXPECT_EQ(kRealFftCreateSpecTable[level], kRealFftBuilds[level].create);
  EXPECT_EQ(kRealFftFreeSpecTable[level], ReleaseRealFftSpec);
  RealFftSpec* spec = nullptr;
  ASSERT_EQ(RealFftCreateSpec(&spec, 8, kRealFftBothBySqrtN, 0), kStatusOk);
  // The tuned levels want 2^7 points of 8 bytes here, so with the null work pointer used below
  // each of their transforms gets its own temporary buffer. At level 0 nothing is needed.
  EXPECT_EQ(spec->workBytes, level == 0 ? 0 : 1024);
  for (uint32_t seed = 0; seed < 20; ++seed) {
    // 256 samples plus the two extra floats of the packed spectrum.
    std::vector<float> x = test::RandomFloats(258, seed);
    for (float& v : x)
      v *= 32768.0f;
    std::vector<float> data = x;
    ASSERT_EQ(RealFftForward(data.data(), spec, nullptr), kStatusOk);
    ASSERT_EQ(RealFftInverse(data.data(), spec, nullptr), kStatusOk);
    double err = 0;
    for (int i = 0; i < 256; ++i)
      err += (static_cast<double>(data[i]) - x[i]) * (data[i] - x[i]);
    // The limit is relative to the norm of the input and is the same for each level.
    EXPECT_LT(std::sqrt(err) / test::Norm2(x.data(), 256), 1e-6);
  }
  EXPECT_EQ(RealFftFreeSpec(spec), kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Levels, TunedDispatch, ::testing::ValuesIn(vl_test::kLevels), vl_test::LevelName);

}  // namespace
}  // namespace vl
