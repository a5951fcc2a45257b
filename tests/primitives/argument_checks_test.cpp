// Argument checks of every vector-primitive entry at every level, from one
// table: each entry lists its checks in the order they must be made. Every
// failure must return its code and leave every buffer and out-parameter
// exactly as it was.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "primitives/vector_primitives.h"
#include "tests/primitives/level_fixture.h"

namespace {

using vl::PrimitiveStatus;

// Every length passed with valid pointers is 16 or less, so it fits these arrays with room to
// spare.
constexpr int32_t kCapacity = 64;  // elements in each array of the workspace
// This is also the default tap count, so the taps array is exactly as long as a valid call says it
// is.
constexpr int32_t kTaps = 3;

// Everything an entry may read or write; compared bytewise around a failing call.
struct Workspace {
  float a[kCapacity];
  float b[kCapacity];
  float dst[kCapacity];
  float taps[kTaps];
  // Twice the tap count, six floats here, so changing kTaps resizes it together with the taps
  // array.
  float delay[2 * kTaps];
  float out1;
  float out2;
  int32_t index;
  int32_t dstLen;
  int32_t phase;
};

// A default-constructed value describes a call that must succeed. Each test starts from one and
// spoils chosen fields, so a new default has to be valid for all table entries.
struct Args {
  // Positions skip the non-pointer arguments: in FirFilter the taps are pointer 2 although the
  // length stands before them. Five slots are enough because FirFilter, with the most pointers,
  // has five.
  std::array<bool, 5> null{};  // pointer arguments passed as null, by position among the pointers
  int32_t len = 16;
  int32_t tapCount = kTaps;
  int32_t factor = 3;
  int32_t phase = 0;  // stored into the workspace before the call; valid for every factor
};

// Deducing T keeps the pointer's own type on both branches, so a null argument still matches the
// parameter type of the entry being called.
template <typename T>
T* Ptr(const Args& g, int k, T* p) {
  // The array access is unchecked, so k must stay within 0 to 4.
  return g.null[k] ? nullptr : p;
}

using Call = PrimitiveStatus (*)(Workspace&, const Args&);
using Break = void (*)(Args&);

// One way to spoil a valid argument set, with the status the entry must then return.
struct Check {
  const char* what;
  // Changes a single field or null flag of Args, which lets FirstFailingCheckDecides stack several
  // of these on one argument set.
  Break apply;
  PrimitiveStatus expected;
};

// The call adapts one entry's own signature to the common (Workspace, Args) form. It is a plain
// function pointer, so the lambdas in the table cannot capture anything and must take all they
// need from those two parameters.
struct EntryCase {
  const char* name;
  Call call;
  // The order is itself under test: FirstFailingCheckDecides expects the status of the earliest
  // check in this list that fails.
  std::vector<Check> checks;  // in the order the entry must make them
};

// The position is a template argument because Break is a plain function pointer that takes only
// Args and has no room for an index.
template <int K>
void NullAt(Args& g) {
  g.null[K] = true;
}
void ZeroLength(Args& g) { g.len = 0; }
// A positive length that the Bartlett window must still reject, while the other entries have no
// such check in their lists.
void WindowOfTwo(Args& g) { g.len = 2; }
void NoTaps(Args& g) { g.tapCount = 0; }
void NegativeTaps(Args& g) { g.tapCount = -1; }
void ZeroFactor(Args& g) { g.factor = 0; }
void NegativeFactor(Args& g) { g.factor = -2; }
// Equal to the default factor of 3, the first value past the valid phases 0, 1 and 2. Changing the
// default factor means changing this too.
void PhaseAtFactor(Args& g) { g.phase = 3; }
void NegativePhase(Args& g) { g.phase = -1; }

// The digit in these names is a slot in Args::null, not a fixed argument: slot 1 is the
// destination for CopyFloatVector but the minimum or maximum output for FloatMinMax.
const Check kNull0{"first pointer null", NullAt<0>, vl::kStatusNullPointer};
const Check kNull1{"second pointer null", NullAt<1>, vl::kStatusNullPointer};
const Check kNull2{"third pointer null", NullAt<2>, vl::kStatusNullPointer};
const Check kNull3{"fourth pointer null", NullAt<3>, vl::kStatusNullPointer};
const Check kNull4{"fifth pointer null", NullAt<4>, vl::kStatusNullPointer};
const Check kLength{"length 0", ZeroLength, vl::kStatusBadLength};

// Built on the first call and then shared. Test parameters hold indexes into this vector, so it
// must not change after the suite is instantiated.
const std::vector<EntryCase>& Entries() {
  static const std::vector<EntryCase> entries = {
      {"ZeroFloatVector",
       [](Workspace& w, const Args& g) { return vl::ZeroFloatVector(Ptr(g, 0, w.dst), g.len); },
       {kNull0, kLength}},
      {"ThresholdBelowInPlace",
       [](Workspace& w, const Args& g) { return vl::ThresholdBelowInPlace(Ptr(g, 0, w.dst), g.len, 1.0f); },
       {kNull0, kLength}},
      {"MultiplyByConstantInPlace",
       [](Workspace& w, const Args& g) { return vl::MultiplyByConstantInPlace(2.0f, Ptr(g, 0, w.dst), g.len); },
       {kNull0, kLength}},
      {"MultiplyByConstantInPlaceByOne",
       [](Workspace& w, const Args& g) { return vl::MultiplyByConstantInPlace(1.0f, Ptr(g, 0, w.dst), g.len); },
       {kNull0, kLength}},
      {"MultiplyByConstantInPlaceByZero",
       [](Workspace& w, const Args& g) { return vl::MultiplyByConstantInPlace(0.0f, Ptr(g, 0, w.dst), g.len); },
       {kNull0, kLength}},
      {"FloatMinMax",
       [](Workspace& w, const Args& g) {
         // The length sits between the pointers in the signature, yet the table expects all three
         // pointers to be checked before it.
         return vl::FloatMinMax(Ptr(g, 0, w.a), g.len, Ptr(g, 1, &w.out1), Ptr(g, 2, &w.out2));
       },
       {kNull0, kNull1, kNull2, kLength}},
      {"ThresholdAboveInPlace",
       [](Workspace& w, const Args& g) { return vl::ThresholdAboveInPlace(Ptr(g, 0, w.dst), g.len, 1.0f); },
       {kNull0, kLength}},
      {"FirFilter",
       [](Workspace& w, const Args& g) {
         // The checks here are interleaved: two pointers, the length, the taps pointer, the tap
         // count, then the delay line and index. With length 0 and null taps together, the
         // expected status is the bad length.
         return vl::FirFilter(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len, Ptr(g, 2, w.taps), g.tapCount,
                              Ptr(g, 3, w.delay), Ptr(g, 4, &w.index));
       },
       {kNull0,
        kNull1,
        kLength,
        kNull2,
        {"tap count 0", NoTaps, vl::kStatusBadTapCount},
        {"tap count -1", NegativeTaps, vl::kStatusBadTapCount},
        kNull3,
        kNull4}},
      {"DotProduct",
       [](Workspace& w, const Args& g) {
         return vl::DotProduct(Ptr(g, 0, w.a), Ptr(g, 1, w.b), g.len, Ptr(g, 2, &w.out1));
       },
       {kNull0, kNull1, kNull2, kLength}},
      {"BartlettWindowInPlace",
       [](Workspace& w, const Args& g) { return vl::BartlettWindowInPlace(Ptr(g, 0, w.dst), g.len); },
       {kNull0, {"window of 2", WindowOfTwo, vl::kStatusBadLength}}},
      {"MoveElements32",
       [](Workspace& w, const Args& g) { return vl::MoveElements32(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len); },
       {kNull0, kNull1, kLength}},
      {"DownSample",
       [](Workspace& w, const Args& g) {
         // All four pointers come first, then length, factor and phase. Factor must precede phase,
         // since the phase limit depends on a valid factor.
         return vl::DownSample(Ptr(g, 0, w.a), g.len, Ptr(g, 1, w.dst), Ptr(g, 2, &w.dstLen), g.factor,
                               Ptr(g, 3, &w.phase));
       },
       {kNull0,
        kNull1,
        kNull2,
        kNull3,
        kLength,
        {"factor 0", ZeroFactor, vl::kStatusBadFactor},
        {"factor -2", NegativeFactor, vl::kStatusBadFactor},
        {"phase = factor", PhaseAtFactor, vl::kStatusBadPhase},
        {"phase -1", NegativePhase, vl::kStatusBadPhase}}},
      {"DownSampleByOne",
       [](Workspace& w, const Args& g) {
         // The factor is fixed at 1 and g.factor is ignored, so the only valid phase is 0 and the
         // factor checks are left out of the list.
         return vl::DownSample(Ptr(g, 0, w.a), g.len, Ptr(g, 1, w.dst), Ptr(g, 2, &w.dstLen), 1, Ptr(g, 3, &w.phase));
       },
       {kNull0, kNull1, kNull2, kNull3, kLength, {"phase 3 for factor 1", PhaseAtFactor, vl::kStatusBadPhase}}},
      {"CopyFloatVector",
       [](Workspace& w, const Args& g) { return vl::CopyFloatVector(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len); },
       {kNull0, kNull1, kLength}},
      {"SetFloatVector",
       [](Workspace& w, const Args& g) { return vl::SetFloatVector(3.0f, Ptr(g, 0, w.dst), g.len); },
       {kNull0, kLength}},
      {"AddVectors",
       [](Workspace& w, const Args& g) {
         return vl::AddVectors(Ptr(g, 0, w.a), Ptr(g, 1, w.b), Ptr(g, 2, w.dst), g.len);
       },
       {kNull0, kNull1, kNull2, kLength}},
      {"AddProduct",
       [](Workspace& w, const Args& g) {
         return vl::AddProduct(Ptr(g, 0, w.a), Ptr(g, 1, w.b), Ptr(g, 2, w.dst), g.len);
       },
       {kNull0, kNull1, kNull2, kLength}},
      {"SubtractVectors",
       [](Workspace& w, const Args& g) {
         return vl::SubtractVectors(Ptr(g, 0, w.a), Ptr(g, 1, w.b), Ptr(g, 2, w.dst), g.len);
       },
       {kNull0, kNull1, kNull2, kLength}},
      {"AbsoluteValue",
       [](Workspace& w, const Args& g) { return vl::AbsoluteValue(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len); },
       {kNull0, kNull1, kLength}},
      {"SumVector",
       [](Workspace& w, const Args& g) { return vl::SumVector(Ptr(g, 0, w.a), g.len, Ptr(g, 1, &w.out1), 0); },
       {kNull0, kNull1, kLength}},
      {"SumVectorFast",
       [](Workspace& w, const Args& g) { return vl::SumVector(Ptr(g, 0, w.a), g.len, Ptr(g, 1, &w.out1), 1); },
       {kNull0, kNull1, kLength}},
      {"MultiplyByConstant",
       [](Workspace& w, const Args& g) {
         return vl::MultiplyByConstant(Ptr(g, 0, w.a), 2.0f, Ptr(g, 1, w.dst), g.len);
       },
       {kNull0, kNull1, kLength}},
      {"MultiplyByConstantByOne",
       [](Workspace& w, const Args& g) {
         // Constants 1 and 0 have entries of their own so that the argument checks are also
         // required for these special values, where the multiplication has a trivial result.
         return vl::MultiplyByConstant(Ptr(g, 0, w.a), 1.0f, Ptr(g, 1, w.dst), g.len);
       },
       {kNull0, kNull1, kLength}},
      {"MultiplyByConstantByZero",
       [](Workspace& w, const Args& g) {
         return vl::MultiplyByConstant(Ptr(g, 0, w.a), 0.0f, Ptr(g, 1, w.dst), g.len);
       },
       {kNull0, kNull1, kLength}},
      {"AddInPlace",
       [](Workspace& w, const Args& g) { return vl::AddInPlace(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len); },
       {kNull0, kNull1, kLength}},
      {"MaxWithIndex",
       [](Workspace& w, const Args& g) {
         // The index pointer bypasses Ptr because null is a legal value for it; the next entry
         // passes null and must succeed with valid arguments.
         return vl::MaxWithIndex(Ptr(g, 0, w.a), g.len, Ptr(g, 1, &w.out1), &w.index);
       },
       {kNull0, kNull1, kLength}},
      {"MaxWithIndexValueOnly",
       [](Workspace& w, const Args& g) { return vl::MaxWithIndex(Ptr(g, 0, w.a), g.len, Ptr(g, 1, &w.out1), nullptr); },
       {kNull0, kNull1, kLength}},
      {"MultiplyInPlace",
       [](Workspace& w, const Args& g) { return vl::MultiplyInPlace(Ptr(g, 0, w.a), Ptr(g, 1, w.dst), g.len); },
       {kNull0, kNull1, kLength}},
      {"DotProductFilter",
       [](Workspace& w, const Args& g) {
         // A bad tap count is reported as a bad length here, unlike FirFilter, which has a
         // separate status for it.
         return vl::DotProductFilter(Ptr(g, 0, w.taps), g.tapCount, Ptr(g, 1, w.a), Ptr(g, 2, w.dst), g.len);
       },
       {kNull0,
        kNull1,
        kNull2,
        {"tap count 0", NoTaps, vl::kStatusBadLength},
        {"tap count -1", NegativeTaps, vl::kStatusBadLength},
        kLength}},
  };
  return entries;
}

constexpr unsigned char kSentinel = 0x5A;  // bytes of every buffer before a failing call

// The parameter pairs a level with an index into Entries(), in that order; Entry() and CaseName
// both rely on the positions.
class ArgumentChecksTest : public vl_test::AtLevel<std::tuple<int32_t, size_t>> {
 protected:
  const EntryCase& Entry() const { return Entries()[std::get<1>(GetParam())]; }

  // Runs the entry on a sentinel-filled workspace; returns its status and
  // whether the workspace is bytewise as before.
  std::pair<PrimitiveStatus, bool> Run(const Args& g) {
    // Workspace consists solely of 4-byte floats and integers, so it can be filled, copied and
    // compared as raw bytes.
    std::memset(&w_, kSentinel, sizeof w_);
    // Index and phase are read as inputs, and the sentinel would make them huge (0x5A5A5A5A), so
    // they get real values. This has to happen before the snapshot, or the comparison would report
    // a change the entry did not make.
    w_.index = 0;
    w_.phase = g.phase;
    std::memcpy(&before_, &w_, sizeof w_);
    const PrimitiveStatus status = Entry().call(w_, g);
    return {status, std::memcmp(&before_, &w_, sizeof w_) == 0};
  }

  Workspace w_{};
  Workspace before_{};
};

// The baseline for the other tests: it shows that the defaults pass, so a failure elsewhere comes
// from the spoiled field. The untouched flag is ignored because success is expected to write.
TEST_P(ArgumentChecksTest, ValidArgumentsSucceed) { EXPECT_EQ(Run(Args{}).first, vl::kStatusOk); }

TEST_P(ArgumentChecksTest, EachCheckFailsAloneAndWritesNothing) {
  for (const Check& c : Entry().checks) {
    // A fresh set per check keeps the previous spoiling from leaking into this one.
    Args g;
    c.apply(g);
    const auto [status, untouched] = Run(g);
    EXPECT_EQ(status, c.expected) << c.what;
    EXPECT_TRUE(untouched) << c.what;
  }
}

TEST_P(ArgumentChecksTest, FirstFailingCheckDecides) {
  const std::vector<Check>& checks = Entry().checks;
  for (size_t i = 0; i < checks.size(); ++i) {
    Args g;
    // Checks before i stay satisfied and the rest all fail. Where two of them set the same field
    // the last wins: for DownSample at "factor 0" the factor ends as -2 and the phase as -1, and
    // the bad factor is still expected.
    for (size_t j = i; j < checks.size(); ++j)
      checks[j].apply(g);
    const auto [status, untouched] = Run(g);
    EXPECT_EQ(status, checks[i].expected) << checks[i].what << " with every later check failing too";
    EXPECT_TRUE(untouched) << checks[i].what;
  }
}

TEST_P(ArgumentChecksTest, NonPositiveLengthsAreRejected) {
  // Covers entries whose list has no length 0, such as the Bartlett window. INT32_MIN is included
  // because negating it or subtracting from it overflows.
  for (int32_t len : {0, -1, INT32_MIN}) {
    Args g;
    g.len = len;
    const auto [status, untouched] = Run(g);
    EXPECT_EQ(status, vl::kStatusBadLength) << len;
    EXPECT_TRUE(untouched) << len;
  }
}

// Test names must be unique and made of letters, digits and underscores, so entry names in the
// table must be too. FirFilter at level 1 becomes FirFilter_Level1.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int32_t, size_t>>& info) {
  return std::string(Entries()[std::get<1>(info.param)].name) + "_Level" + std::to_string(std::get<0>(info.param));
}

// Combine forms the full product of levels and entries, and Range excludes its end, so a new table
// row is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(AllEntries, ArgumentChecksTest,
                         ::testing::Combine(::testing::ValuesIn(vl_test::kLevels),
                                            ::testing::Range<size_t>(0, Entries().size())),
                         CaseName);

}  // namespace
