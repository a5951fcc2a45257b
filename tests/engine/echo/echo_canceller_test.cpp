/*
 * Tests the echo canceller from its parts up to whole signals: creation and rate setting, the
 * spectral kernels, what single frames do to its state, and how much echo it removes from
 * synthetic scenes. MakeScene supplies near and far signals, and RunScene feeds them to CancelEcho
 * in 160-sample frames, reporting a reset when the frame counter does not advance by one. Several
 * tests read or preset fields of EchoCancellerState, so they rely on its layout: a filter holds
 * 320 floats per partition, and a packed spectrum is bin 0, then (real, imaginary) pairs, then bin
 * 160.
 */
#include "engine/echo/echo_canceller.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/engine/echo/echo_rig.h"
#include "tests/engine/echo/echo_scene.h"

namespace {

using vl::EchoCancellerState;
namespace scene = vl::echo_scene;
using namespace vl::echo_scene;  // the canceller rig and the scene

// The tail is divided into 160-sample partitions and rounded up: 2560 / 160 = 16, while 2561 needs
// a 17th. A tail of one frame or less is refused with null, so 161, giving 2 partitions, is the
// shortest length accepted here.
TEST(EchoCancellerCreate, PartitionCountFromTheFilterLengthAndShortTailsRefused) {
  struct Case {
    int32_t tail, partitions;
  };
  for (const Case c : {Case{2560, 16}, Case{2561, 17}, Case{161, 2}, Case{320, 2}, Case{321, 3}}) {
    Canceller st(vl::CreateEchoCanceller(kF, c.tail, 1, 1));
    ASSERT_NE(st, nullptr) << c.tail;
    EXPECT_EQ(st->partitionCount, c.partitions) << c.tail;
  }
  for (int32_t tail : {160, 100, 1, 0, -2560})
    EXPECT_EQ(vl::CreateEchoCanceller(kF, tail, 1, 1), nullptr) << tail;
  vl::DestroyEchoCanceller(nullptr);
}

// Pins the state before any rate is set. At 8000 the smoothing constants follow from frame length
// over rate: 160 / 8000 = 0.02, with corrRateBase twice that and corrRateMax half. They therefore
// halve at 16000.
TEST(EchoCancellerCreate, StartStateWindowWeightsAndRateOf8000) {
  Canceller st(vl::CreateEchoCanceller(kF, kTail, 1, 1));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->frameSize, 160);
  EXPECT_EQ(st->windowSize, 320);
  EXPECT_EQ(st->micChannels, 1);
  EXPECT_EQ(st->speakerChannels, 1);
  EXPECT_EQ(st->ecRate, 8000);
  EXPECT_FLOAT_EQ(st->spectrumSmoothing, 0.02f);
  EXPECT_FLOAT_EQ(st->corrRateBase, 0.04f);
  EXPECT_FLOAT_EQ(st->corrRateMax, 0.01f);
  EXPECT_FLOAT_EQ(st->preEmphasis, 0.9f);
  EXPECT_EQ(st->corrErrorEcho, 1.0f);
  EXPECT_EQ(st->corrEchoEcho, 1.0f);
  EXPECT_EQ(st->isAdapted, 0);
  for (int32_t k = 0; k <= kF; ++k)
    EXPECT_EQ(st->stepSize[k], 1.0f) << k;
  // The window divides by 320, not 319: entry 0 is 0, entry 160 is 1, and two copies half a window
  // apart sum to 1.
  for (int32_t i = 0; i < kN; ++i) {
    EXPECT_NEAR(st->hannWindow[i], 0.5 - 0.5 * std::cos(2.0 * kPi * i / kN), 1e-7) << i;
  }
  // Geometric weights summing to 0.8: w_i = 0.8 d^i (1 - d) / (1 - d^16), d = exp(-2.4 / 16).
  const double d = std::exp(-2.4 / 16.0);
  double sum = 0.0;
  for (int32_t i = 0; i < 16; ++i) {
    EXPECT_NEAR(st->partitionWeights[i], 0.8 * std::pow(d, i) * (1.0 - d) / (1.0 - std::pow(d, 16)), 1e-6) << i;
    sum += st->partitionWeights[i];
  }
  EXPECT_NEAR(sum, 0.8, 1e-6);
  EXPECT_NEAR(st->partitionWeights[0], 0.122551, 1e-6);
  EXPECT_NEAR(st->partitionWeights[15], 0.0129168, 1e-7);
  ASSERT_NE(st->fftTable, nullptr);
  EXPECT_EQ(st->fftTable->fftLength, 320);
  EXPECT_EQ(st->fftTable->fftFactors[1], 4);
}

TEST(EchoCancellerRate, SixteenKilohertzAndInvalidRatesChangeNothing) {
  Canceller st(vl::CreateEchoCanceller(kF, kTail, 1, 1));
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(vl::SetEchoCancellerRate(st.get(), 16000));
  EXPECT_EQ(st->ecRate, 16000);
  EXPECT_FLOAT_EQ(st->spectrumSmoothing, 0.01f);
  EXPECT_FLOAT_EQ(st->corrRateBase, 0.02f);
  EXPECT_FLOAT_EQ(st->corrRateMax, 0.005f);
  // The refused rates come after a valid one, so the values expected to survive differ from the
  // starting ones, and a fall back to the 8000 settings would be noticed.
  for (int32_t rate : {0, -16000}) {
    EXPECT_FALSE(vl::SetEchoCancellerRate(st.get(), rate));
    EXPECT_EQ(st->ecRate, 16000);
    EXPECT_FLOAT_EQ(st->spectrumSmoothing, 0.01f);
  }
  EXPECT_FALSE(vl::SetEchoCancellerRate(nullptr, 16000));
}

TEST(EchoCancellerSpectra, PowerSpectrumAccumulatesSquaredMagnitudes) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  std::vector<float> x(kN);
  for (float& v : x)
    v = dist(gen);
  // Starting from 1.5 shows that the call adds to the bins. Bin k takes entries 2k - 1 and 2k,
  // while bins 0 and 160 have a real part only, so 320 values fill 161 bins.
  std::vector<float> bins(kF + 1, 1.5f);
  vl::AccumulatePowerSpectrum(x.data(), bins.data(), kN);
  EXPECT_NEAR(bins[0], 1.5 + double(x[0]) * x[0], 1e-5);
  for (int32_t k = 1; k < kF; ++k) {
    const double re = x[2 * k - 1], im = x[2 * k];
    EXPECT_NEAR(bins[k], 1.5 + re * re + im * im, 1e-5) << k;
  }
  EXPECT_NEAR(bins[kF], 1.5 + double(x[kN - 1]) * x[kN - 1], 1e-5);
}

TEST(EchoCancellerSpectra, SpectralProductsSumComplexProductsOverBlocks) {
  constexpr int32_t kBlocks = 3;
  std::mt19937 gen(6);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  // The sum accumulates over the blocks, not over calls: the 99 already in result must be
  // overwritten.
  std::vector<float> a(kBlocks * kN), b(kBlocks * kN), result(kN, 99.0f);
  for (float& v : a)
    v = dist(gen);
  for (float& v : b)
    v = dist(gen);
  vl::AccumulateSpectralProducts(a.data(), b.data(), result.data(), kN, kBlocks);
  for (int32_t k = 0; k <= kF; ++k) {
    double re = 0.0, im = 0.0;
    for (int32_t blk = 0; blk < kBlocks; ++blk) {
      const float* x = a.data() + blk * kN;
      const float* y = b.data() + blk * kN;
      if (k == 0 || k == kF) {
        const int32_t e = (k == 0) ? 0 : kN - 1;
        re += double(x[e]) * y[e];
      } else {
        const std::complex<double> p =
            std::complex<double>(x[2 * k - 1], x[2 * k]) * std::complex<double>(y[2 * k - 1], y[2 * k]);
        re += p.real();
        im += p.imag();
      }
    }
    if (k == 0) {
      EXPECT_NEAR(result[0], re, 1e-5);
    } else if (k == kF) {
      EXPECT_NEAR(result[kN - 1], re, 1e-5);
    } else {
      EXPECT_NEAR(result[2 * k - 1], re, 1e-5) << k;
      EXPECT_NEAR(result[2 * k], im, 1e-5) << k;
    }
  }
}

// Values spread over six decades, so that any change in the order of a sum
// changes its bits.
std::vector<float> SpreadValues(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> decade(-3, 3);
  std::vector<float> v(n);
  for (float& x : v)
    x = mantissa(gen) * std::pow(10.0f, static_cast<float>(decade(gen)));
  return v;
}

// Comparing bytes tells +0 from -0, which == does not.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The kernels fix each element's single-precision operations and their order
// (the canceller's output depends on every bit): checked against the plain
// per-element formula, bit for bit, at lengths that take every lane path and
// every tail.
TEST(EchoCancellerSpectra, KernelsGiveThePlainFormulaBitForBit) {
  struct Case {
    int32_t n, blocks;
  };
  // Length 7 is odd: its pairs are 1-2, 3-4 and 5-6, and entry 6 then also receives the closing
  // real product. Length 2 has no pairs, just the two real entries.
  for (const Case c : {Case{320, 16}, Case{320, 1}, Case{18, 5}, Case{12, 3}, Case{2, 4}, Case{4, 2}, Case{7, 3}}) {
    const size_t total = static_cast<size_t>(c.n) * c.blocks;
    const std::vector<float> x = SpreadValues(total, 11 + c.n), w = SpreadValues(total, 12 + c.n);
    std::vector<float> result(c.n, 5.0f), expect(c.n, 0.0f);
    vl::AccumulateSpectralProducts(x.data(), w.data(), result.data(), c.n, c.blocks);
    for (int32_t b = 0; b < c.blocks; ++b) {
      const float* xb = x.data() + b * c.n;
      const float* wb = w.data() + b * c.n;
      expect[0] = expect[0] + xb[0] * wb[0];
      for (int32_t i = 1; i < c.n - 1; i += 2) {
        // The two products are combined before they join the running sum. Adding them one at a
        // time, or fusing a multiply with an add, rounds differently and can change the last bit.
        expect[i] = expect[i] + (xb[i] * wb[i] - xb[i + 1] * wb[i + 1]);
        expect[i + 1] = expect[i + 1] + (xb[i + 1] * wb[i] + xb[i] * wb[i + 1]);
      }
      expect[c.n - 1] = expect[c.n - 1] + xb[c.n - 1] * wb[c.n - 1];
    }
    for (int32_t i = 0; i < c.n; ++i)
      EXPECT_TRUE(SameBits(result[i], expect[i])) << c.n << " " << c.blocks << " " << i;

    const int32_t half = c.n / 2;
    std::vector<float> bins = SpreadValues(half + 1, 13 + c.n), plain = bins;
    vl::AccumulatePowerSpectrum(x.data(), bins.data(), c.n);
    plain[0] = plain[0] + x[0] * x[0];
    for (int32_t k = 1; k < half; ++k)
      plain[k] = plain[k] + (x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k]);
    plain[half] = plain[half] + x[c.n - 1] * x[c.n - 1];
    for (int32_t k = 0; k <= half; ++k)
      EXPECT_TRUE(SameBits(bins[k], plain[k])) << c.n << " bin " << k;
  }
}

// Each energy starts from the 1.0 passed in and adds squares from the first entry to the last; the
// -1 fill shows that old contents are replaced. Counts 16 and 8 are multiples of four, 17 and 21
// leave one block over, and 3 and 1 stay below four.
TEST(EchoCancellerSpectra, PartitionEnergiesSumEachBlockInEntryOrder) {
  struct Case {
    int32_t count, n;
  };
  for (const Case c : {Case{16, 320}, Case{17, 320}, Case{21, 8}, Case{3, 320}, Case{8, 6}, Case{1, 4}}) {
    const std::vector<float> blocks = SpreadValues(static_cast<size_t>(c.count) * c.n, 21 + c.count);
    std::vector<float> energy(c.count, -1.0f);
    vl::PartitionEnergies(blocks.data(), c.count, c.n, 1.0f, energy.data());
    for (int32_t j = 0; j < c.count; ++j) {
      float e = 1.0f;
      for (int32_t i = 0; i < c.n; ++i)
        e = e + blocks[j * c.n + i] * blocks[j * c.n + i];
      EXPECT_TRUE(SameBits(energy[j], e)) << c.count << " " << c.n << " block " << j;
    }
  }
}

// A silent reference means there is no echo to subtract, so 300 frames must come back unchanged
// despite the float processing between input and output. Both filters must also still be exactly
// zero at the end.
TEST(EchoCancellerFrame, SilentFarEndPassesTheNearEndBitExact) {
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  constexpr size_t kSamples = 300 * kF;
  std::vector<int16_t> nearEnd(kSamples), farEnd(kSamples, 0);
  scene::Gaussian g(11);
  for (size_t i = 0; i < kSamples; ++i)
    nearEnd[i] = scene::ToInt16(9000.0 * g());
  // Since 97 is odd, the marked samples alternate between 32767 and -32768, the two ends of the
  // int16 range, where any rounding error or missing clamp would show.
  for (size_t i = 0; i < kSamples; i += 97)
    nearEnd[i] = (i % 2 == 0) ? 32767 : -32768;
  const RunResult r = RunScene(st.get(), nearEnd, farEnd);
  EXPECT_EQ(r.out, nearEnd);
  EXPECT_FALSE(r.reset);
  EXPECT_EQ(st->isAdapted, 0);
  EXPECT_TRUE(AllZero(st->backgroundFilter, 16 * kN));
  EXPECT_TRUE(AllZero(st->foregroundFilter, 16 * kN));
}

// 0.9 x m == target exactly in single precision, for a float m near target / 0.9.
float MemoryGiving(float target) {
  float m = target / 0.9f;
  // Rounding in the division can leave the product slightly off, so m moves one representable
  // float at a time towards the target. The cap ends the search if no float fits, which is why the
  // caller asserts the product.
  for (int32_t step = 0; step < 200 && 0.9f * m != target; ++step) {
    m = std::nextafter(m, (0.9f * m < target) ? INFINITY : -INFINITY);
  }
  return m;
}

TEST(EchoCancellerFrame, OutputRoundsHalvesUpAndSaturates) {
  struct Case {
    int16_t nearSample;
    float carry;
    int16_t expected;
  };
  // The first output value is near sample + carry (carry from the de-emphasis memory).
  const Case cases[] = {
      {0, 12.5f, 13},         {0, -12.5f, -12},          {20, 0.25f, 20},          {20, -0.75f, 19},
      {32754, 12.5f, 32767},  {32754, 12.75f, 32767},    {-32755, -12.5f, -32767}, {-32755, -12.75f, -32768},
      {32767, 200.0f, 32767}, {-32768, -200.0f, -32768},
  };
  for (const Case& c : cases) {
    Canceller st = MakeEngineCanceller();
    ASSERT_NE(st, nullptr);
    // Integer input cannot place a chosen fraction on the output, but the memory can, as 0.9 times
    // it is added to the first sample. The product must be exact: a carry just below 12.5 would
    // give 12, not 13.
    st->outDeMem = MemoryGiving(c.carry);
    ASSERT_EQ(0.9f * st->outDeMem, c.carry);
    std::vector<int16_t> nearEnd(kF, 0), farEnd(kF, 0), out(kF, 7);
    nearEnd[0] = c.nearSample;
    float leak = 0.0f;
    vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
    EXPECT_EQ(out[0], c.expected) << c.nearSample << " + " << c.carry;
  }
}

// A sample of magnitude 32000 or more sets saturationHold; the next frame clears it and leaves the
// background weights as they were. The 31999 cases are the control: there the weights must change,
// so a filter that had stopped adapting for another reason would fail.
TEST(EchoCancellerFrame, NearEndPeakSuspendsTheNextWeightUpdate) {
  struct Case {
    int16_t peak;
    bool holds;
  };
  const scene::Scene s = scene::MakeScene({.seconds = 1.0, .seed = 3});
  for (const Case c : {Case{32000, true}, Case{-32000, true}, Case{31999, false}, Case{-31999, false}}) {
    Canceller st = MakeEngineCanceller();
    ASSERT_NE(st, nullptr);
    std::vector<int16_t> out(kF);
    float leak;
    for (int32_t f = 0; f < 40; ++f) {
      vl::CancelEcho(st.get(), s.near.data() + f * kF, s.far.data() + f * kF, out.data(), &leak);
    }
    std::vector<int16_t> peakFrame(s.near.begin() + 40 * kF, s.near.begin() + 41 * kF);
    peakFrame[77] = c.peak;
    vl::CancelEcho(st.get(), peakFrame.data(), s.far.data() + 40 * kF, out.data(), &leak);
    EXPECT_EQ(st->saturationHold, c.holds ? 1 : 0) << c.peak;

    // The next frame constrains partitions 0 and (counter mod 15) + 1 only; partition 8 is left
    // alone and changes only through the weight update.
    ASSERT_NE((st->frameCounter + 1) % 15 + 1, 8);
    // Partition 8 occupies floats 2560 to 2879 of the filter. At a counter of 41, for example, the
    // next frame constrains partitions 0 and 42 mod 15 + 1 = 13, which leaves 8 out as required.
    const std::vector<float> before(st->backgroundFilter + 8 * kN, st->backgroundFilter + 9 * kN);
    vl::CancelEcho(st.get(), s.near.data() + 41 * kF, s.far.data() + 41 * kF, out.data(), &leak);
    const std::vector<float> after(st->backgroundFilter + 8 * kN, st->backgroundFilter + 9 * kN);
    EXPECT_EQ(before == after, c.holds) << c.peak;
    EXPECT_EQ(st->saturationHold, 0) << c.peak;
  }
}

// The 0.05 s scene is 5 frames, taking the counter from INT32_MAX - 1 across the wrap to INT32_MIN
// + 3. The partition to constrain is derived from the counter, and a signed remainder goes
// negative there: INT32_MIN % 15 is -8, which would select partition -7.
TEST(EchoCancellerFrame, FrameCounterWrapsWithoutLeavingThePartitions) {
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  const scene::Scene s = scene::MakeScene({.seconds = 0.05, .seed = 5});
  st->frameCounter = INT32_MAX - 1;
  const RunResult r = RunScene(st.get(), s.near, s.far);
  EXPECT_EQ(st->frameCounter, INT32_MIN + 3);
  EXPECT_EQ(r.out.size(), s.near.size());
}

TEST(EchoCancellerFrame, BrokenFrameIsMutedAndResetsTheCanceller) {
  Canceller st = MakeEngineCanceller();
  ASSERT_NE(st, nullptr);
  const scene::Scene s = scene::MakeScene({.seconds = 2.0, .seed = 4});
  RunResult r = RunScene(st.get(), s.near, s.far);
  ASSERT_FALSE(r.reset);
  ASSERT_FALSE(AllZero(st->foregroundFilter, 16 * kN));
  const float storedLeak = st->leakEstimate;

  std::vector<int16_t> nearEnd(kF), farEnd(kF, 0), out(kF, 5);
  // The level stays under the 32000 peak limit, so this is not the saturation case. With the sign
  // flipping every sample, a pre-emphasis of 0.9 raises it to 25000 + 0.9 x 25000 = 47500, and the
  // far end is silent.
  for (int32_t i = 0; i < kF; ++i)
    nearEnd[i] = (i % 2 == 0) ? 25000 : -25000;
  float leak = -1.0f;
  vl::CancelEcho(st.get(), nearEnd.data(), farEnd.data(), out.data(), &leak);
  EXPECT_EQ(out, std::vector<int16_t>(kF, 0));
  // The caller receives the estimate held before the broken frame, neither its own -1 nor a value
  // cleared by the reset.
  EXPECT_EQ(leak, storedLeak);
  // Zero, instead of the old count plus one, is what lets RunScene recognise a reset.
  EXPECT_EQ(st->frameCounter, 0);
  EXPECT_EQ(st->divergenceCount, 0);
  EXPECT_EQ(st->isAdapted, 0);
  EXPECT_EQ(st->adaptationSum, 0.0f);
  EXPECT_EQ(st->outDeMem, 0.0f);
  EXPECT_TRUE(AllZero(st->backgroundFilter, 16 * kN));
  EXPECT_TRUE(AllZero(st->foregroundFilter, 16 * kN));
  EXPECT_TRUE(AllZero(st->farSpectra, 17 * kN));
  for (int32_t k = 0; k <= kF; ++k)
    EXPECT_EQ(st->stepSize[k], 1.0f) << k;
}

TEST(EchoCancellerFrame, ResetInstanceBehavesLikeAFreshOne) {
  // A short first run (not yet adapted, so the partition weights are untouched), a reset, then
  // the same scene on the reset and on a fresh instance.
  const scene::Scene first = scene::MakeScene({.seconds = 0.3, .seed = 8});
  const scene::Scene second = scene::MakeScene({.seconds = 3.0, .seed = 9});
  Canceller used = MakeEngineCanceller();
  Canceller fresh = MakeEngineCanceller();
  ASSERT_NE(used, nullptr);
  ASSERT_NE(fresh, nullptr);
  RunScene(used.get(), first.near, first.far);
  ASSERT_EQ(used->isAdapted, 0);
  vl::ResetEchoCanceller(used.get());
  vl::SetEchoCancellerRate(used.get(), 16000);
  const RunResult a = RunScene(used.get(), second.near, second.far);
  const RunResult b = RunScene(fresh.get(), second.near, second.far);
  EXPECT_EQ(a.out, b.out);
}

// GoogleTest builds a new fixture for each test, so no adaptation carries over between scenes.
// Creation sits in SetUp because ASSERT macros cannot be used in a constructor, and a failure
// there skips the test body.
class EchoCancellerScene : public ::testing::Test {
 protected:
  void SetUp() override {
    st_ = MakeEngineCanceller();
    ASSERT_NE(st_, nullptr);
  }
  Canceller st_;
};

// The echo path spans 64 + 1200 = 1264 samples, well inside the 2560-sample tail. The echo is
// about 1500 rms against noise of 1, so perfect cancellation would give roughly 63 dB, and the 35
// dB limit leaves room below that.
TEST_F(EchoCancellerScene, ConvergesOnTheSyntheticEchoPath) {
  const scene::Scene s = scene::MakeScene({.seconds = 5.0, .seed = 1});
  const RunResult r = RunScene(st_.get(), s.near, s.far);
  const double early = scene::Erle(s, r.out, 1.5, 2.0);
  const double late = scene::Erle(s, r.out, 4.5, 5.0);
  std::printf("ERLE 1.5-2.0 s: %.1f dB, 4.5-5.0 s: %.1f dB, leak %.9g..%.9g\n", early, late, r.minLeak, r.maxLeak);
  EXPECT_GE(early, 20.0);
  EXPECT_GE(late, 35.0);
  EXPECT_FALSE(r.reset);
  EXPECT_GE(r.minLeak, 0.005f * (1.0f - 1e-6f));  // the floor of the correlation ratio, to rounding
  EXPECT_LE(r.maxLeak, 1.0f);
}

TEST_F(EchoCancellerScene, RecoversAfterAnEchoPathChange) {
  constexpr double kChange = 5.0;
  const scene::Scene s = scene::MakeScene({.seconds = kChange + 4.0, .pathChangeAt = kChange, .seed = 2});
  const RunResult r = RunScene(st_.get(), s.near, s.far);
  // Negative means that no window has reached 15 dB yet. The time is taken at the window's end, so
  // success in the first window gives 0.5.
  double recoveredAt = -1.0;
  for (double t = kChange; t + 0.5 <= kChange + 4.0 + 1e-9; t += 0.5) {
    const double erle = scene::Erle(s, r.out, t, t + 0.5);
    std::printf("ERLE %.1f-%.1f s after the change: %.1f dB\n", t - kChange, t - kChange + 0.5, erle);
    if (recoveredAt < 0.0 && erle >= 15.0) recoveredAt = t + 0.5 - kChange;
  }
  EXPECT_GE(recoveredAt, 0.0) << "no 0.5 s window within 4 s of the change reached 15 dB";
  // The last half second is checked separately, so reaching 15 dB and losing it again fails.
  EXPECT_GE(scene::Erle(s, r.out, kChange + 3.5, kChange + 4.0), 15.0);
}

TEST_F(EchoCancellerScene, DoubleTalkKeepsTheSecondTalkerAndDoesNotReset) {
  constexpr double kStart = 5.0, kEnd = 7.0;
  const scene::Scene s = scene::MakeScene({.seconds = kEnd, .talkerStart = kStart, .talkerEnd = kEnd, .seed = 3});
  const RunResult r = RunScene(st_.get(), s.near, s.far);
  EXPECT_FALSE(r.reset);
  const size_t a = static_cast<size_t>(kStart * scene::kRate), b = static_cast<size_t>(kEnd * scene::kRate);
  double talkerPower = 0.0, outPower = 0.0, cross = 0.0, residualPower = 0.0;
  for (size_t i = a; i < b; ++i) {
    talkerPower += double(s.talker[i]) * s.talker[i];
    residualPower += (r.out[i] - double(s.talker[i])) * (r.out[i] - double(s.talker[i]));
    outPower += double(r.out[i]) * r.out[i];
    cross += double(s.talker[i]) * r.out[i];
  }
  const double levelChange = 10.0 * std::log10(outPower / talkerPower);
  // cross / talkerPower is the least-squares gain of the talker within the output, an amplitude
  // ratio, hence 20 log10. The level alone is not enough, since leaked echo could make up for a
  // weakened talker. The 0.5 dB limit allows gains from about 0.944 to 1.059.
  const double talkerGain = 20.0 * std::log10(cross / talkerPower);
  std::printf("double talk: output %.3f dB from the talker, talker component %.3f dB, residual %.1f dB below it\n",
              levelChange, talkerGain, 10.0 * std::log10(talkerPower / residualPower));
  EXPECT_NEAR(levelChange, 0.0, 0.5);
  EXPECT_NEAR(talkerGain, 0.0, 0.5);
}

}  // namespace
