// Multidelay block frequency-domain echo canceller. The far end is held as the
// spectra of its last M + 1 frame pairs; the echo estimate is the sum of their
// products with the M filter partitions, taken back to the time domain by
// overlap-save. The background filter adapts with a per-bin step derived from
// the leak estimate; the foreground filter follows it only when its error
// energy is reliably lower, and gives it back when the background goes wrong.
#include "engine/echo/echo_canceller.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/lanes.h"

namespace vl {
namespace {

using lanes::Add;
using lanes::Complex4;
using lanes::Lanes;
using lanes::Load;
using lanes::LoadComplex;
using lanes::Mul;
using lanes::Splat;
using lanes::Store;
using lanes::StoreComplex;
using lanes::Sub;

constexpr int32_t kF = kEchoFrameSize;
constexpr int32_t kN = kEchoWindowSize;
constexpr int32_t kB = kEchoBins;
constexpr int32_t kFactorSlots = 2 + kEchoFftMaxFactors;  // N, count, factors
constexpr int32_t kDivergenceLimit = 50;                  // score at which the canceller resets
constexpr int16_t kSaturationLevel = 32000;               // near-end peak that suspends adaptation
constexpr double kHannTwoPi = 6.283185307179586;          // 2 pi of the hand-over window
constexpr float kFirstWeight = 0.7f;                      // weight of the newest partition before scaling
constexpr float kWeightDecay = 2.4f;                      // total decay of the weights over all partitions
constexpr float kWeightTotal = 0.8f;                      // the weights sum to this
constexpr float kStartStep = 1.0f;                        // step size before the first frame computes one

// Partition re-weighting.
constexpr float kPartitionEnergyFloor = 1.0f;  // added to each partition's energy, and the least maximum
constexpr float kWeightSpread = 0.1f;          // share of the largest weight added to every weight
constexpr float kWeightSumFloor = 1.0f;        // the re-weighting sum starts here
constexpr float kReweightTotal = 0.99f;        // the re-weighted weights sum to just below this
// Filter choice from the foreground-minus-background error energy D.
constexpr float kDifferenceFloor = 10.0f;   // Dbf starts here: never a zero scale
constexpr float kFastMeanKeep = 0.6f;       // fast mean: share kept per frame
constexpr float kFastMeanTake = 0.4f;       //   and share of the new difference
constexpr float kFastVarianceKeep = 0.36f;  //   its variance keeps the square of the share
constexpr float kSlowMeanKeep = 0.85f;      // slow mean, likewise
constexpr float kSlowMeanTake = 0.15f;
constexpr float kSlowVarianceKeep = 0.7225f;
constexpr float kFastSwapMargin = 0.5f;   // fast mean beyond this share of its variance swaps
constexpr float kSlowSwapMargin = 0.25f;  // slow mean, likewise
constexpr float kResetMargin = 4.0f;      // margin of the opposite test, which resets the background
// Divergence.
constexpr double kRunawayEnergy = kN * 1e9;                           // any frame energy at or above this is broken
constexpr float kExcessErrorEnergy = static_cast<float>(kN * 10000);  // error beyond near-end energy plus this scores 1
// Leak estimate.
constexpr double kFarPowerSmoothing = 0.35;                      // spread over the partitions: 0.35 / M per frame
constexpr float kFarPowerOffset = 1.0f;                          // added to the smoothed far-end power every frame
constexpr float kMinErrorEnergy = static_cast<float>(kN * 100);  // See below this counts as this
constexpr float kCorrelationStart = 1.0f;                        // Pey and Pyy start here
constexpr float kMinEchoCorrelation = 1.0f;                      // corrEchoEcho at least this
constexpr float kMinLeak = 0.005f;                               // the leak estimate at least this
// Step sizes.
constexpr double kLeakedEchoWeight = 3.0;    // residual ratio: weight of the leaked echo energy
constexpr double kFarLeakWeight = 0.0001;    //   and of the far-end energy
constexpr double kMaxResidualRatio = 0.5;    // the ratio at most this
constexpr double kCoherenceOffset = 1.0;     // keeps the coherence Sey^2 / (Syy See) finite when silent
constexpr float kAdaptedLeak = 0.03f;        // adapted once the leak estimate passes this
constexpr float kErrorPowerOffset = 1.0f;    // added to each bin's error power
constexpr float kMaxEchoShare = 0.5f;        // the leaked echo counts at most this share of the error
constexpr double kLeakStepWeight = 0.7;      // adapted step: weight of the leaked echo
constexpr double kResidualStepWeight = 0.3;  //   and of the residual ratio
constexpr float kStepRegularizer = 10.0f;    // added to the smoothed far-end power of each bin
constexpr float kMinFarEnergyToAdapt = static_cast<float>(kN * 1000);  // initial phase: quieter far end gives rate 0
constexpr float kInitialStepShare = 0.25f;  // initial rate: this share of the lesser of Sxx and See

// Every float array of the record, for the completeness check and for freeing.
std::array<float*, 20> ArraysOf(const EchoCancellerState* st) {
  return {st->errorTime,      st->farTime,       st->farSpectra,   st->nearTime,         st->echoTime,
          st->echoSpec,       st->errorSpec,     st->gradient,     st->backgroundFilter, st->foregroundFilter,
          st->farPowerSmooth, st->stepSize,      st->workTime,     st->errorPower,       st->echoPower,
          st->farPower,       st->errorPowerAvg, st->echoPowerAvg, st->hannWindow,       st->partitionWeights};
}

float* AllocateFloats(size_t count) { return static_cast<float*>(std::calloc(count, sizeof(float))); }

void ZeroFloats(float* p, size_t count) { std::memset(p, 0, count * sizeof(float)); }

float SumOfSquares(const float* x, int32_t n) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i)
    sum += x[i] * x[i];
  return sum;
}

// Rounds to nearest with halves up and saturates to the int16 range.
int16_t RoundSample(float v) {
  // The limits come before the cast because converting an out-of-range float to an integer is
  // undefined. NaN fails both comparisons and needs its own test. Halves go up: 2.5 becomes 3 and
  // -2.5 becomes -2.
  if (v < -32767.5f) return -32768;
  if (v > 32766.5f) return 32767;
  if (std::isnan(v)) return 0;  // only reached on a frame the divergence test mutes
  return static_cast<int16_t>(std::floor(static_cast<double>(v) + 0.5));
}

// The partition weights follow the energy of each background partition.
void ReweightPartitions(EchoCancellerState* st) {
  const int32_t m = st->partitionCount;
  float* w = st->partitionWeights;
  PartitionEnergies(st->backgroundFilter, m, kN, kPartitionEnergyFloor, w);
  float mx = kPartitionEnergyFloor;
  for (int32_t j = 0; j < m; ++j) {
    w[j] = static_cast<float>(std::sqrt(static_cast<double>(w[j])));
    if (w[j] > mx) mx = w[j];
  }
  float sum = kWeightSumFloor;
  for (int32_t j = 0; j < m; ++j) {
    w[j] += kWeightSpread * mx;
    sum += w[j];
  }
  for (int32_t j = 0; j < m; ++j)
    w[j] = kReweightTotal * w[j] / sum;
}

// Adds to each background partition the conjugate product of the far spectrum
// one block older with the last error, weighted per partition and per bin.
// The error is split into real and imaginary lanes once for all partitions.
void AdaptBackground(EchoCancellerState* st) {
  constexpr int32_t kPairs = kB - 2;              // complex bins 1..159
  constexpr int32_t kLanePairs = kPairs / 4 * 4;  // bins taken four at a time
  const float* e = st->errorSpec;
  const float* step = st->stepSize;
  float* g = st->gradient;
  float errorRe[kPairs], errorIm[kPairs];
  for (int32_t k = 0; k < kLanePairs; k += 4) {
    const Complex4 z = LoadComplex(e + 2 * k + 1);
    Store(errorRe + k, z.re);
    Store(errorIm + k, z.im);
  }
  for (int32_t k = kLanePairs; k < kPairs; ++k) {
    errorRe[k] = e[2 * k + 1];
    errorIm[k] = e[2 * k + 2];
  }
  for (int32_t j = st->partitionCount - 1; j >= 0; --j) {
    const float* x = st->farSpectra + static_cast<size_t>(j + 1) * kN;
    float* filter = st->backgroundFilter + static_cast<size_t>(j) * kN;
    const float pw = st->partitionWeights[j];
    g[0] = x[0] * e[0] * (pw * step[0]);
    filter[0] += g[0];
    const Lanes weight = Splat(pw);
    for (int32_t k = 0; k < kLanePairs; k += 4) {
      const Lanes w = Mul(weight, Load(step + k + 1));
      const Complex4 xz = LoadComplex(x + 2 * k + 1);
      const Lanes er = Load(errorRe + k), ei = Load(errorIm + k);
      const Complex4 gz{Mul(Add(Mul(xz.re, er), Mul(xz.im, ei)), w), Mul(Sub(Mul(xz.re, ei), Mul(xz.im, er)), w)};
      StoreComplex(g + 2 * k + 1, gz);
      const Complex4 fz = LoadComplex(filter + 2 * k + 1);
      StoreComplex(filter + 2 * k + 1, {Add(fz.re, gz.re), Add(fz.im, gz.im)});
    }
    for (int32_t k = kLanePairs; k < kPairs; ++k) {
      const float w = pw * step[k + 1];
      const float xr = x[2 * k + 1], xi = x[2 * k + 2];
      g[2 * k + 1] = (xr * errorRe[k] + xi * errorIm[k]) * w;
      g[2 * k + 2] = (xr * errorIm[k] - xi * errorRe[k]) * w;
      filter[2 * k + 1] += g[2 * k + 1];
      filter[2 * k + 2] += g[2 * k + 2];
    }
    g[kN - 1] = x[kN - 1] * e[kN - 1] * (pw * step[kB - 1]);
    filter[kN - 1] += g[kN - 1];
  }
}

// Keeps a partition a 160-tap filter: zero the second half of its impulse response.
void ConstrainPartition(EchoCancellerState* st, int32_t j) {
  float* block = st->backgroundFilter + static_cast<size_t>(j) * kN;
  // The frequency-domain gradient is a circular correlation, so an update leaves energy in the
  // second half of the response. Left there, it would wrap into the half of the block that
  // overlap-save keeps. The work buffer is overwritten.
  EchoFftInverse(st->fftTable, block, st->workTime);
  ZeroFloats(st->workTime + kF, kF);
  EchoFftForward(st->fftTable, st->workTime, block);
}

// Called when the two filters have just been made equal or reset: the gathered differences then
// describe a pair of filters that no longer exists and would trigger another switch.
void ClearDifferenceStatistics(EchoCancellerState* st) {
  st->diffMeanFast = 0.0f;
  st->diffMeanSlow = 0.0f;
  st->diffVarFast = 0.0f;
  st->diffVarSlow = 0.0f;
}

// Per-bin adaptation steps for the next frame.
void UpdateStepSizes(EchoCancellerState* st, float sxx, float see, double residualRatio) {
  if (st->isAdapted) {
    for (int32_t k = 0; k < kB; ++k) {
      float r = st->leakEstimate * st->echoPower[k];
      const float e = st->errorPower[k] + kErrorPowerOffset;
      if (static_cast<double>(r) > static_cast<double>(kMaxEchoShare) * static_cast<double>(e)) r = kMaxEchoShare * e;
      const double num =
          kLeakStepWeight * static_cast<double>(r) + kResidualStepWeight * residualRatio * static_cast<double>(e);
      const float den = (st->farPowerSmooth[k] + kStepRegularizer) * e;
      st->stepSize[k] = static_cast<float>(num / static_cast<double>(den));
    }
    return;
  }
  float rate = 0.0f;
  if (sxx > kMinFarEnergyToAdapt) {
    float t = kInitialStepShare * sxx;
    if (t > kInitialStepShare * see) t = kInitialStepShare * see;
    rate = t / see;
  }
  for (int32_t k = 0; k < kB; ++k)
    st->stepSize[k] = rate / (st->farPowerSmooth[k] + kStepRegularizer);
  st->adaptationSum += rate;
}

// The energies of one frame that the steps hand on.
struct FrameEnergies {
  float sxx = 0.0f;  // far end, this frame
  float sff = 0.0f;  // foreground error
  float see = 0.0f;  // background error (the foreground's after a background reset)
  float dbf = 0.0f;  // difference of the two echo estimates, from kDifferenceFloor
  float syy = 0.0f;  // echo estimate
  float sey = 0.0f;  // error times echo estimate
  float sdd = 0.0f;  // near end
};

// Both ends with pre-emphasis; the far end keeps the previous frame before the current one.
void PreEmphasizeFrame(EchoCancellerState* st, const int16_t* nearFrame, const int16_t* farFrame) {
  const float pre = st->preEmphasis;
  for (int32_t i = 0; i < kF; ++i) {
    st->nearTime[i] = static_cast<float>(nearFrame[i]) - pre * st->nearPreMem;
    st->nearPreMem = static_cast<float>(nearFrame[i]);
  }
  for (int32_t i = 0; i < kF; ++i) {
    st->farTime[i] = st->farTime[kF + i];
    st->farTime[kF + i] = static_cast<float>(farFrame[i]) - pre * st->farPreMem;
    st->farPreMem = static_cast<float>(farFrame[i]);
  }
}

// The newest far spectrum in front of the older ones, its power, and Sxx.
void TransformFarEnd(EchoCancellerState* st, FrameEnergies* en) {
  std::memmove(st->farSpectra + kN, st->farSpectra, static_cast<size_t>(st->partitionCount) * kN * sizeof(float));
  EchoFftForward(st->fftTable, st->farTime, st->farSpectra);
  ZeroFloats(st->errorPower, kB);
  ZeroFloats(st->echoPower, kB);
  ZeroFloats(st->farPower, kB);
  en->sxx = SumOfSquares(st->farTime + kF, kF);
  AccumulatePowerSpectrum(st->farSpectra, st->farPower, kN);
}

// Foreground echo (kept in errorTime[F..]) and error (errorTime[0..F-1]); Sff.
void ForegroundError(EchoCancellerState* st, FrameEnergies* en) {
  AccumulateSpectralProducts(st->farSpectra, st->foregroundFilter, st->echoSpec, kN, st->partitionCount);
  EchoFftInverse(st->fftTable, st->echoSpec, st->errorTime);
  for (int32_t i = 0; i < kF; ++i)
    st->errorTime[i] = st->nearTime[i] - st->errorTime[kF + i];
  en->sff = SumOfSquares(st->errorTime, kF);
}

// Re-weighting, the weight update (unless a near-end peak holds it) and the
// constraint of partition 0 and of one other partition in turn.
void AdaptBackgroundFilter(EchoCancellerState* st) {
  const int32_t m = st->partitionCount;
  if (st->isAdapted) ReweightPartitions(st);
  if (st->saturationHold != 0) {
    st->saturationHold -= 1;
  } else {
    AdaptBackground(st);
  }
  ConstrainPartition(st, 0);
  ConstrainPartition(st,
                     static_cast<int32_t>(static_cast<uint32_t>(st->frameCounter) % static_cast<uint32_t>(m - 1)) + 1);
}

// Background echo (echoTime[F..]) and error (errorTime[0..F-1]); Dbf and See.
void BackgroundError(EchoCancellerState* st, FrameEnergies* en) {
  AccumulateSpectralProducts(st->farSpectra, st->backgroundFilter, st->echoSpec, kN, st->partitionCount);
  EchoFftInverse(st->fftTable, st->echoSpec, st->echoTime);
  // Dbf and See are independent sums, taken in one loop so their latencies overlap.
  float dbf = kDifferenceFloor;
  float see = 0.0f;
  for (int32_t i = 0; i < kF; ++i) {
    const float d = st->errorTime[kF + i] - st->echoTime[kF + i];
    dbf += d * d;
    st->errorTime[i] = st->nearTime[i] - st->echoTime[kF + i];
    see += st->errorTime[i] * st->errorTime[i];
  }
  en->dbf = dbf;
  en->see = see;
}

// From the error energy difference and its statistics: the foreground takes
// the background filter (handing over smoothly within the frame), or the
// background falls back to the foreground, or neither changes.
void ChooseFilter(EchoCancellerState* st, FrameEnergies* en) {
  const float sff = en->sff, dbf = en->dbf;
  const float diff = sff - en->see;
  st->diffMeanFast = kFastMeanKeep * st->diffMeanFast + kFastMeanTake * diff;
  st->diffMeanSlow = kSlowMeanKeep * st->diffMeanSlow + kSlowMeanTake * diff;
  st->diffVarFast = kFastVarianceKeep * st->diffVarFast + (kFastMeanTake * sff) * (kFastMeanTake * dbf);
  st->diffVarSlow = kSlowVarianceKeep * st->diffVarSlow + (kSlowMeanTake * sff) * (kSlowMeanTake * dbf);
  const bool backgroundBetter = diff * std::fabs(diff) > sff * dbf ||
                                st->diffMeanFast * std::fabs(st->diffMeanFast) > kFastSwapMargin * st->diffVarFast ||
                                st->diffMeanSlow * std::fabs(st->diffMeanSlow) > kSlowSwapMargin * st->diffVarSlow;
  const bool backgroundWorse = -diff * std::fabs(diff) > kResetMargin * sff * dbf ||
                               -st->diffMeanFast * std::fabs(st->diffMeanFast) > kResetMargin * st->diffVarFast ||
                               -st->diffMeanSlow * std::fabs(st->diffMeanSlow) > kResetMargin * st->diffVarSlow;
  const size_t filterBytes = static_cast<size_t>(st->partitionCount) * kN * sizeof(float);
  if (backgroundBetter) {
    ClearDifferenceStatistics(st);
    std::memcpy(st->foregroundFilter, st->backgroundFilter, filterBytes);
    for (int32_t i = 0; i < kF; ++i) {
      st->errorTime[kF + i] = st->hannWindow[kF + i] * st->errorTime[kF + i] + st->hannWindow[i] * st->echoTime[kF + i];
    }
  } else if (backgroundWorse) {
    std::memcpy(st->backgroundFilter, st->foregroundFilter, filterBytes);
    for (int32_t i = 0; i < kF; ++i) {
      st->echoTime[kF + i] = st->errorTime[kF + i];
      st->errorTime[i] = st->nearTime[i] - st->echoTime[kF + i];
    }
    en->see = sff;
    ClearDifferenceStatistics(st);
  }
}

// Near end minus the foreground echo, de-emphasised and rounded; a near-end
// peak suspends the next weight update.
void WriteOutput(EchoCancellerState* st, const int16_t* nearFrame, int16_t* out) {
  const float pre = st->preEmphasis;
  for (int32_t i = 0; i < kF; ++i) {
    const float v = st->nearTime[i] - st->errorTime[kF + i] + pre * st->outDeMem;
    if ((nearFrame[i] <= -kSaturationLevel || nearFrame[i] >= kSaturationLevel) && st->saturationHold == 0) {
      st->saturationHold = 1;
    }
    out[i] = RoundSample(v);
    st->outDeMem = v;
  }
}

// Spectra and powers of the background error and echo, for the next update
// and the leak estimate; Syy, Sey and Sdd.
void ErrorAndEchoSpectra(EchoCancellerState* st, FrameEnergies* en) {
  for (int32_t i = 0; i < kF; ++i) {
    st->errorTime[kF + i] = st->errorTime[i];
    st->errorTime[i] = 0.0f;
    st->echoTime[i] = 0.0f;
  }
  // Three independent sums in one loop, each in entry order.
  float syy = 0.0f, sey = 0.0f, sdd = 0.0f;
  for (int32_t i = 0; i < kF; ++i) {
    const float y = st->echoTime[kF + i];
    syy += y * y;
    sey += st->errorTime[kF + i] * y;
    sdd += st->nearTime[i] * st->nearTime[i];
  }
  en->syy = syy;
  en->sey = sey;
  en->sdd = sdd;
  EchoFftForward(st->fftTable, st->errorTime, st->errorSpec);
  EchoFftForward(st->fftTable, st->echoTime, st->echoSpec);
  AccumulatePowerSpectrum(st->errorSpec, st->errorPower, kN);
  AccumulatePowerSpectrum(st->echoSpec, st->echoPower, kN);
}

// Scores a broken frame (muting it) or a run of frames whose error exceeds
// the near end; true when the score reached the limit and the canceller reset.
bool CheckDivergence(EchoCancellerState* st, const FrameEnergies& en, int16_t* out) {
  if (!(en.syy >= 0.0f) || !(en.sxx >= 0.0f) || !(en.see >= 0.0f) || !(en.sff < kRunawayEnergy) ||
      !(en.syy < kRunawayEnergy) || !(en.sxx < kRunawayEnergy)) {
    st->divergenceCount += kDivergenceLimit;
    std::memset(out, 0, kF * sizeof(int16_t));
  } else if (en.sff > kExcessErrorEnergy + en.sdd) {
    st->divergenceCount += 1;
  } else {
    st->divergenceCount = 0;
  }
  if (st->divergenceCount < kDivergenceLimit) return false;
  ResetEchoCanceller(st);
  return true;
}

// Smoothed far-end power, then the correlation of the error and echo power
// deviations, which gives the leak estimate.
void EstimateLeak(EchoCancellerState* st, FrameEnergies* en) {
  if (en->see < kMinErrorEnergy) en->see = kMinErrorEnergy;
  const float ss = static_cast<float>(kFarPowerSmoothing / st->partitionCount);
  for (int32_t k = 0; k < kB; ++k) {
    st->farPowerSmooth[k] = (1.0f - ss) * st->farPowerSmooth[k] + kFarPowerOffset + ss * st->farPower[k];
  }
  float pey = kCorrelationStart, pyy = kCorrelationStart;
  const float smooth = st->spectrumSmoothing;
  for (int32_t k = kB - 1; k >= 0; --k) {
    const float e = st->errorPower[k] - st->errorPowerAvg[k];
    const float y = st->echoPower[k] - st->echoPowerAvg[k];
    pey += e * y;
    pyy += y * y;
    st->errorPowerAvg[k] = (1.0f - smooth) * st->errorPowerAvg[k] + smooth * st->errorPower[k];
    st->echoPowerAvg[k] = (1.0f - smooth) * st->echoPowerAvg[k] + smooth * st->echoPower[k];
  }
  pyy = static_cast<float>(std::sqrt(static_cast<double>(pyy)));
  pey = pey / pyy;

  const float see = en->see;
  float a = st->corrRateBase * en->syy;
  if (a > st->corrRateMax * see) a = st->corrRateMax * see;
  a = a / see;
  st->corrErrorEcho = (1.0f - a) * st->corrErrorEcho + a * pey;
  st->corrEchoEcho = (1.0f - a) * st->corrEchoEcho + a * pyy;
  if (st->corrEchoEcho < kMinEchoCorrelation) st->corrEchoEcho = kMinEchoCorrelation;
  if (st->corrErrorEcho < kMinLeak * st->corrEchoEcho) st->corrErrorEcho = kMinLeak * st->corrEchoEcho;
  if (st->corrErrorEcho > st->corrEchoEcho) st->corrErrorEcho = st->corrEchoEcho;
  st->leakEstimate = st->corrErrorEcho / st->corrEchoEcho;
}

// Residual-to-error ratio of the adapted step rule.
double ResidualRatio(const EchoCancellerState* st, const FrameEnergies& en) {
  const double syy = en.syy, see = en.see;
  double ratio = (kLeakedEchoWeight * static_cast<double>(st->leakEstimate) * en.syy +
                  kFarLeakWeight * static_cast<double>(en.sxx)) /
                 see;
  const double coherence = static_cast<double>(en.sey) * en.sey / (syy * see + kCoherenceOffset);
  if (ratio < coherence) ratio = coherence;
  if (ratio > kMaxResidualRatio) ratio = kMaxResidualRatio;
  return ratio;
}

}  // namespace

EchoCancellerState* CreateEchoCanceller(int32_t frameSize, int32_t filterLength, int32_t micCount,
                                        int32_t speakerCount) {
  (void)frameSize;
  (void)micCount;
  (void)speakerCount;
  if (filterLength < kEchoMinFilterLength) return nullptr;
  const int32_t m = static_cast<int32_t>((static_cast<int64_t>(filterLength) + kF - 1) / kF);

  auto* st = static_cast<EchoCancellerState*>(std::calloc(1, sizeof(EchoCancellerState)));
  if (st == nullptr) return nullptr;
  const size_t filterFloats = static_cast<size_t>(m) * kN;
  st->errorTime = AllocateFloats(kN);
  st->farTime = AllocateFloats(kN);
  st->farSpectra = AllocateFloats(filterFloats + kN);
  st->nearTime = AllocateFloats(kF);
  st->echoTime = AllocateFloats(kN);
  st->echoSpec = AllocateFloats(kN);
  st->errorSpec = AllocateFloats(kN);
  st->gradient = AllocateFloats(kN);
  st->backgroundFilter = AllocateFloats(filterFloats);
  st->foregroundFilter = AllocateFloats(filterFloats);
  st->farPowerSmooth = AllocateFloats(kB);
  st->stepSize = AllocateFloats(kB);
  st->workTime = AllocateFloats(kN);
  st->errorPower = AllocateFloats(kB);
  st->echoPower = AllocateFloats(kB);
  st->farPower = AllocateFloats(kB);
  st->errorPowerAvg = AllocateFloats(kB);
  st->echoPowerAvg = AllocateFloats(kB);
  st->hannWindow = AllocateFloats(kN);
  st->partitionWeights = AllocateFloats(static_cast<size_t>(m));
  st->fftTable = static_cast<EcFftTable*>(std::calloc(1, sizeof(EcFftTable)));
  if (st->fftTable != nullptr) {
    st->fftTable->fftWork = AllocateFloats(3 * kN);
    st->fftTable->fftFactors = static_cast<int32_t*>(std::calloc(kFactorSlots, sizeof(int32_t)));
  }
  bool complete = st->fftTable != nullptr && st->fftTable->fftWork != nullptr && st->fftTable->fftFactors != nullptr;
  for (const float* a : ArraysOf(st))
    complete = complete && a != nullptr;
  if (!complete) {
    DestroyEchoCanceller(st);
    return nullptr;
  }

  st->frameSize = kF;
  st->windowSize = kN;
  st->partitionCount = m;
  st->micChannels = 1;
  st->speakerChannels = 1;
  SetEchoCancellerRate(st, 8000);

  st->fftTable->fftLength = kN;
  InitEchoFft(kN, st->fftTable->fftWork + kN, st->fftTable->fftFactors);

  for (int32_t k = 0; k < kB; ++k)
    st->stepSize[k] = kStartStep;
  for (int32_t i = 0; i < kN; ++i) {
    st->hannWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(kHannTwoPi * i / kN));
  }

  float* w = st->partitionWeights;
  w[0] = kFirstWeight;
  const float decay = static_cast<float>(std::exp(-static_cast<double>(kWeightDecay / static_cast<float>(m))));
  for (int32_t i = 1; i < m; ++i)
    w[i] = decay * w[i - 1];
  float sum = 0.0f;
  for (int32_t i = 0; i < m; ++i)
    sum += w[i];
  for (int32_t i = m - 1; i >= 0; --i)
    w[i] = w[i] * kWeightTotal / sum;

  st->preEmphasis = kEchoPreEmphasis;
  st->isAdapted = 0;
  st->corrErrorEcho = 1.0f;
  st->corrEchoEcho = 1.0f;
  ClearDifferenceStatistics(st);
  return st;
}

// A null record or a rate of zero or less returns false and changes nothing.
bool SetEchoCancellerRate(EchoCancellerState* st, int32_t rate) {
  if (st == nullptr || rate <= 0) return false;
  const float f = static_cast<float>(kF);
  const float r = static_cast<float>(rate);
  st->ecRate = rate;
  // The smoothing factors scale with frame duration, so time constants in seconds hold across
  // rates. At 8000 Hz they are 0.02, 0.04 and 0.01; at 16000 Hz they halve.
  st->spectrumSmoothing = f / r;
  st->corrRateBase = (2.0f * f) / r;
  st->corrRateMax = (0.5f * f) / r;
  return true;
}

// Returns filters, far-end history, statistics and filter memories to their start values without
// reallocating. The rate, the partition weights and the last leak estimate are kept.
void ResetEchoCanceller(EchoCancellerState* st) {
  if (st == nullptr) return;
  const size_t filterFloats = static_cast<size_t>(st->partitionCount) * kN;
  st->frameCounter = 0;
  st->divergenceCount = 0;
  ZeroFloats(st->backgroundFilter, filterFloats);
  ZeroFloats(st->foregroundFilter, filterFloats);
  ZeroFloats(st->farSpectra, filterFloats + kN);
  for (int32_t k = 0; k < kB; ++k) {
    st->farPowerSmooth[k] = 0.0f;
    st->stepSize[k] = kStartStep;
    st->errorPowerAvg[k] = 0.0f;
    st->echoPowerAvg[k] = 0.0f;
  }
  ZeroFloats(st->errorSpec, kN);
  ZeroFloats(st->farTime, kN);
  st->farPreMem = 0.0f;
  st->nearPreMem = 0.0f;
  st->outDeMem = 0.0f;
  st->saturationHold = 0;
  st->isAdapted = 0;
  st->adaptationSum = 0.0f;
  ClearDifferenceStatistics(st);
  st->corrErrorEcho = 1.0f;
  st->corrEchoEcho = 1.0f;
}

void CancelEcho(EchoCancellerState* st, const int16_t* nearFrame, const int16_t* farFrame, int16_t* out, float* leak) {
  if (st == nullptr || nearFrame == nullptr || farFrame == nullptr || out == nullptr || leak == nullptr) return;
  // Modular count: a run longer than 2^31 frames must not turn the constraint index negative.
  st->frameCounter = static_cast<int32_t>(static_cast<uint32_t>(st->frameCounter) + 1u);
  FrameEnergies en;
  PreEmphasizeFrame(st, nearFrame, farFrame);
  TransformFarEnd(st, &en);
  ForegroundError(st, &en);
  AdaptBackgroundFilter(st);
  BackgroundError(st, &en);
  ChooseFilter(st, &en);
  WriteOutput(st, nearFrame, out);
  ErrorAndEchoSpectra(st, &en);
  if (CheckDivergence(st, en, out)) {
    *leak = st->leakEstimate;
    return;
  }
  EstimateLeak(st, &en);
  const double ratio = ResidualRatio(st, en);
  *leak = st->leakEstimate;
  if (!st->isAdapted && st->adaptationSum > static_cast<float>(st->partitionCount) &&
      st->leakEstimate * en.syy > kAdaptedLeak * en.syy) {
    st->isAdapted = 1;
  }
  UpdateStepSizes(st, en.sxx, en.see, ratio);
}

void DestroyEchoCanceller(EchoCancellerState* st) {
  if (st == nullptr) return;
  if (st->fftTable != nullptr) {
    std::free(st->fftTable->fftWork);
    std::free(st->fftTable->fftFactors);
    std::free(st->fftTable);
  }
  for (float* a : ArraysOf(st))
    std::free(a);
  std::free(st);
}

}  // namespace vl
