// Pre-emphasis and de-emphasis of the frame stages: impulse responses against
// y[n] = x[n] - 0.925 x[n-1] and y[n] = x[n] + 0.925 y[n-1] in double, the
// memories carried across calls, and the pair cancelling on the signal path.
#include "engine/emphasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine/stage_signals.h"

namespace vl {
namespace {

constexpr double kFactor = 0.925;
constexpr int32_t kLength = 64;

// Reference filters in double; `memory` as the stage keeps it.
std::vector<double> ReferencePre(const std::vector<double>& x, double memory) {
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n)
    y[n] = x[n] - kFactor * (n == 0 ? memory : x[n - 1]);
  return y;
}

std::vector<double> ReferenceDe(const std::vector<double>& x, double memory) {
  std::vector<double> y(x.size());
  double last = memory;
  for (size_t n = 0; n < x.size(); ++n)
    last = y[n] = x[n] + kFactor * last;
  return y;
}

struct ImpulseCase {
  const char* name;
  bool de;     // de-emphasis, else pre-emphasis
  int32_t at;  // impulse position, negative: no impulse
  float height;
  float memory;  // filter memory before the frame
};
void PrintTo(const ImpulseCase& c, std::ostream* os) { *os << c.name; }

class EmphasisImpulse : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P(EmphasisImpulse, ResponseAndMemoryMatchTheReference) {
  const ImpulseCase c = GetParam();
  std::vector<float> x(kLength, 0.0f);
  std::vector<double> xd(kLength, 0.0);
  if (c.at >= 0) {
    x[c.at] = c.height;
    xd[c.at] = c.height;
  }
  float memory = c.memory;
  if (c.de) {
    DeEmphasize(x.data(), kLength, memory);
  } else {
    PreEmphasize(x.data(), kLength, memory);
  }
  const std::vector<double> ref = c.de ? ReferenceDe(xd, c.memory) : ReferencePre(xd, c.memory);
  for (int32_t n = 0; n < kLength; ++n) {
    // Single-precision recursion: the error grows with the number of steps.
    EXPECT_NEAR(x[n], ref[n], 1e-6 * (n + 1) * std::fabs(ref[n]) + 1e-30) << c.name << " n " << n;
  }
  // The pre-emphasis keeps the last input, the de-emphasis the last output.
  EXPECT_EQ(memory, c.de ? x[kLength - 1] : static_cast<float>(xd[kLength - 1])) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Filters, EmphasisImpulse,
                         ::testing::Values(ImpulseCase{"preImpulseAtStart", false, 0, 1.0f, 0.0f},
                                           ImpulseCase{"preImpulseMidFrame", false, 20, -3000.0f, 0.0f},
                                           ImpulseCase{"preImpulseAtEnd", false, kLength - 1, 500.0f, 0.0f},
                                           ImpulseCase{"preMemoryOnly", false, -1, 0.0f, 1000.0f},
                                           ImpulseCase{"deImpulseAtStart", true, 0, 1.0f, 0.0f},
                                           ImpulseCase{"deImpulseMidFrame", true, 20, -3000.0f, 0.0f},
                                           ImpulseCase{"deMemoryOnly", true, -1, 0.0f, 1000.0f},
                                           ImpulseCase{"deImpulseOnMemory", true, 5, 200.0f, -400.0f}),
                         [](const ::testing::TestParamInfo<ImpulseCase>& i) { return std::string(i.param.name); });

// A frame cut anywhere gives the same samples as one call: the memory carries
// exactly what the next sample needs.
TEST(Emphasis, SplitCallsEqualOneCallBitForBit) {
  test::Gaussian g(3);
  const std::vector<double> src = g.Block(kLength, 1000.0);
  for (bool de : {false, true}) {
    std::vector<float> whole(src.begin(), src.end());
    float m = 7.0f;
    de ? DeEmphasize(whole.data(), kLength, m) : PreEmphasize(whole.data(), kLength, m);
    for (int32_t cut : {0, 1, 17, kLength - 1, kLength}) {
      std::vector<float> parts(src.begin(), src.end());
      float p = 7.0f;
      if (de) {
        DeEmphasize(parts.data(), cut, p);
        DeEmphasize(parts.data() + cut, kLength - cut, p);
      } else {
        PreEmphasize(parts.data(), cut, p);
        PreEmphasize(parts.data() + cut, kLength - cut, p);
      }
      EXPECT_EQ(parts, whole) << (de ? "de" : "pre") << " cut " << cut;
      EXPECT_EQ(p, m) << (de ? "de" : "pre") << " cut " << cut;
    }
  }
}

// The two filters are inverses: frame after frame, de-emphasis of the
// pre-emphasised signal gives the input back to rounding.
TEST(Emphasis, DeEmphasisUndoesPreEmphasisAcrossFrames) {
  test::Gaussian g(4);
  const std::vector<double> src = g.Block(20 * kLength, 8000.0);
  float pre = 0.0f;
  float de = 0.0f;
  double worst = 0.0;
  for (size_t at = 0; at < src.size(); at += kLength) {
    std::vector<float> frame(src.begin() + at, src.begin() + at + kLength);
    PreEmphasize(frame.data(), kLength, pre);
    DeEmphasize(frame.data(), kLength, de);
    for (int32_t n = 0; n < kLength; ++n)
      worst = std::fmax(worst, std::fabs(frame[n] - src[at + n]));
  }
  EXPECT_LT(worst, 0.05);  // 6e-6 of the level
}

}  // namespace
}  // namespace vl
