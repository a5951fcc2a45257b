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

#include "engine/echo/echo_lanes.h"

namespace vl {
namespace {

using echo_lanes::Add;
using echo_lanes::Complex4;
using echo_lanes::Lanes;
using echo_lanes::Load;
using echo_lanes::LoadComplex;
using echo_lanes::Mul;
using echo_lanes::Splat;
using echo_lanes::Store;
using echo_lanes::StoreComplex;
using echo_lanes::Sub;

constexpr int32_t kF = kEchoFrameSize;
constexpr int32_t kN = kEchoWindowSize;
constexpr int32_t kB = kEchoBins;
constexpr int32_t kFactorSlots = 2 + kEchoFftMaxFactors;     // N, count, factors
constexpr int32_t kDivergenceLimit = 50;                     // score at which the canceller resets
constexpr int16_t kSaturationLevel = 32000;                  // near-end peak that suspends adaptation
constexpr double kHannTwoPi = 6.283185307179586;             // 2 pi of the hand-over window
constexpr float kFirstWeight = 0.7f;                         // weight of the newest partition before scaling
constexpr float kWeightDecay = 2.4f;                         // total decay of the weights over all partitions
constexpr float kWeightTotal = 0.8f;                         // the weights sum to this
constexpr float kStartStep = 1.0f;                           // step size before the first frame computes one

// Every float array of the record, for the completeness check and for freeing.
std::array<float*, 20> ArraysOf(const EchoCancellerState* st) {
  return {st->errorTime,        st->farTime,          st->farSpectra,     st->nearTime,   st->echoTime,
          st->echoSpec,         st->errorSpec,        st->gradient,       st->backgroundFilter,
          st->foregroundFilter, st->farPowerSmooth,   st->stepSize,       st->workTime,   st->errorPower,
          st->echoPower,        st->farPower,         st->errorPowerAvg,  st->echoPowerAvg,
          st->hannWindow,       st->partitionWeights};
}

float* AllocateFloats(size_t count) { return static_cast<float*>(std::calloc(count, sizeof(float))); }

void ZeroFloats(float* p, size_t count) { std::memset(p, 0, count * sizeof(float)); }

float SumOfSquares(const float* x, int32_t n) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

// Rounds to nearest with halves up and saturates to the int16 range.
int16_t RoundSample(float v) {
  if (v < -32767.5f) return -32768;
  if (v > 32766.5f) return 32767;
  if (std::isnan(v)) return 0;  // only reached on a frame the divergence test mutes
  return static_cast<int16_t>(std::floor(static_cast<double>(v) + 0.5));
}

// The partition weights follow the energy of each background partition.
void ReweightPartitions(EchoCancellerState* st) {
  const int32_t m = st->partitionCount;
  float* w = st->partitionWeights;
  float mx = 1.0f;
  for (int32_t j = 0; j < m; ++j) {
    const float* block = st->backgroundFilter + static_cast<size_t>(j) * kN;
    float energy = 1.0f;
    for (int32_t i = 0; i < kN; ++i) energy += block[i] * block[i];
    w[j] = static_cast<float>(std::sqrt(static_cast<double>(energy)));
    if (w[j] > mx) mx = w[j];
  }
  float sum = 1.0f;
  for (int32_t j = 0; j < m; ++j) {
    w[j] += 0.1f * mx;
    sum += w[j];
  }
  for (int32_t j = 0; j < m; ++j) w[j] = 0.99f * w[j] / sum;
}

// Adds to each background partition the conjugate product of the far spectrum
// one block older with the last error, weighted per partition and per bin.
// The error is split into real and imaginary lanes once for all partitions.
void AdaptBackground(EchoCancellerState* st) {
  constexpr int32_t kPairs = kB - 2;                 // complex bins 1..159
  constexpr int32_t kLanePairs = kPairs / 4 * 4;     // bins taken four at a time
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
  EchoFftInverse(st->fftTable, block, st->workTime);
  ZeroFloats(st->workTime + kF, kF);
  EchoFftForward(st->fftTable, st->workTime, block);
}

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
      const float e = st->errorPower[k] + 1.0f;
      if (static_cast<double>(r) > 0.5 * static_cast<double>(e)) r = 0.5f * e;
      const double num = 0.7 * static_cast<double>(r) + 0.3 * residualRatio * static_cast<double>(e);
      const float den = (st->farPowerSmooth[k] + 10.0f) * e;
      st->stepSize[k] = static_cast<float>(num / static_cast<double>(den));
    }
    return;
  }
  float rate = 0.0f;
  if (sxx > static_cast<float>(kN * 1000)) {
    float t = 0.25f * sxx;
    if (t > 0.25f * see) t = 0.25f * see;
    rate = t / see;
  }
  for (int32_t k = 0; k < kB; ++k) st->stepSize[k] = rate / (st->farPowerSmooth[k] + 10.0f);
  st->adaptationSum += rate;
}

}  // namespace

void AccumulatePowerSpectrum(const float* x, float* bins, int32_t n) {
  const int32_t half = n / 2;
  bins[0] += x[0] * x[0];
  int32_t k = 1;
  for (; k + 4 <= half; k += 4) {
    const Complex4 z = LoadComplex(x + 2 * k - 1);
    Store(bins + k, Add(Load(bins + k), Add(Mul(z.re, z.re), Mul(z.im, z.im))));
  }
  for (; k < half; ++k) bins[k] += x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
  bins[half] += x[n - 1] * x[n - 1];
}

void AccumulateSpectralProducts(const float* farSpec, const float* filter, float* result, int32_t n,
                                int32_t blocks) {
  ZeroFloats(result, static_cast<size_t>(n));
  const size_t stride = static_cast<size_t>(n);
  if (n % 2 != 0) {
    // Odd lengths: the last pair and the last entry overlap, so keep block order.
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = farSpec + b * stride;
      const float* w = filter + b * stride;
      result[0] += x[0] * w[0];
      for (int32_t i = 1; i < n - 1; i += 2) {
        result[i] += x[i] * w[i] - x[i + 1] * w[i + 1];
        result[i + 1] += x[i + 1] * w[i] + x[i] * w[i + 1];
      }
      result[n - 1] += x[n - 1] * w[n - 1];
    }
    return;
  }
  // Even lengths: every entry has its own sum, so each is taken through all
  // blocks in turn, four complex bins at a time; each sum keeps block order.
  for (int32_t b = 0; b < blocks; ++b) result[0] += farSpec[b * stride] * filter[b * stride];
  int32_t i = 1;
  for (; i + 8 <= n - 1; i += 8) {
    Complex4 sum{Splat(0.0f), Splat(0.0f)};
    for (int32_t b = 0; b < blocks; ++b) {
      const Complex4 x = LoadComplex(farSpec + b * stride + i);
      const Complex4 w = LoadComplex(filter + b * stride + i);
      sum.re = Add(sum.re, Sub(Mul(x.re, w.re), Mul(x.im, w.im)));
      sum.im = Add(sum.im, Add(Mul(x.im, w.re), Mul(x.re, w.im)));
    }
    StoreComplex(result + i, sum);
  }
  for (; i < n - 1; i += 2) {
    for (int32_t b = 0; b < blocks; ++b) {
      const float* x = farSpec + b * stride;
      const float* w = filter + b * stride;
      result[i] += x[i] * w[i] - x[i + 1] * w[i + 1];
      result[i + 1] += x[i + 1] * w[i] + x[i] * w[i + 1];
    }
  }
  for (int32_t b = 0; b < blocks; ++b) result[n - 1] += farSpec[b * stride + n - 1] * filter[b * stride + n - 1];
}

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
  bool complete = st->fftTable != nullptr && st->fftTable->fftWork != nullptr &&
                  st->fftTable->fftFactors != nullptr;
  for (const float* a : ArraysOf(st)) complete = complete && a != nullptr;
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

  for (int32_t k = 0; k < kB; ++k) st->stepSize[k] = kStartStep;
  for (int32_t i = 0; i < kN; ++i) {
    st->hannWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(kHannTwoPi * i / kN));
  }

  float* w = st->partitionWeights;
  w[0] = kFirstWeight;
  const float decay = static_cast<float>(std::exp(-static_cast<double>(kWeightDecay / static_cast<float>(m))));
  for (int32_t i = 1; i < m; ++i) w[i] = decay * w[i - 1];
  float sum = 0.0f;
  for (int32_t i = 0; i < m; ++i) sum += w[i];
  for (int32_t i = m - 1; i >= 0; --i) w[i] = w[i] * kWeightTotal / sum;

  st->preEmphasis = kEchoPreEmphasis;
  st->isAdapted = 0;
  st->corrErrorEcho = 1.0f;
  st->corrEchoEcho = 1.0f;
  ClearDifferenceStatistics(st);
  return st;
}

bool SetEchoCancellerRate(EchoCancellerState* st, int32_t rate) {
  if (st == nullptr || rate <= 0) return false;
  const float f = static_cast<float>(kF);
  const float r = static_cast<float>(rate);
  st->ecRate = rate;
  st->spectrumSmoothing = f / r;
  st->corrRateBase = (2.0f * f) / r;
  st->corrRateMax = (0.5f * f) / r;
  return true;
}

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

void CancelEcho(EchoCancellerState* st, const int16_t* nearFrame, const int16_t* farFrame, int16_t* out,
                float* leak) {
  if (st == nullptr || nearFrame == nullptr || farFrame == nullptr || out == nullptr || leak == nullptr) return;
  const int32_t m = st->partitionCount;
  const float pre = st->preEmphasis;
  // Modular count: a run longer than 2^31 frames must not turn the constraint index negative.
  st->frameCounter = static_cast<int32_t>(static_cast<uint32_t>(st->frameCounter) + 1u);
  const float ss = static_cast<float>(0.35 / m);

  // Pre-emphasis of both ends; the far end keeps the previous frame before the current one.
  for (int32_t i = 0; i < kF; ++i) {
    st->nearTime[i] = static_cast<float>(nearFrame[i]) - pre * st->nearPreMem;
    st->nearPreMem = static_cast<float>(nearFrame[i]);
  }
  for (int32_t i = 0; i < kF; ++i) {
    st->farTime[i] = st->farTime[kF + i];
    st->farTime[kF + i] = static_cast<float>(farFrame[i]) - pre * st->farPreMem;
    st->farPreMem = static_cast<float>(farFrame[i]);
  }

  std::memmove(st->farSpectra + kN, st->farSpectra, static_cast<size_t>(m) * kN * sizeof(float));
  EchoFftForward(st->fftTable, st->farTime, st->farSpectra);

  ZeroFloats(st->errorPower, kB);
  ZeroFloats(st->echoPower, kB);
  ZeroFloats(st->farPower, kB);
  const float sxx = SumOfSquares(st->farTime + kF, kF);
  AccumulatePowerSpectrum(st->farSpectra, st->farPower, kN);

  // Foreground echo (kept in errorTime[F..]) and error.
  AccumulateSpectralProducts(st->farSpectra, st->foregroundFilter, st->echoSpec, kN, m);
  EchoFftInverse(st->fftTable, st->echoSpec, st->errorTime);
  for (int32_t i = 0; i < kF; ++i) st->errorTime[i] = st->nearTime[i] - st->errorTime[kF + i];
  const float sff = SumOfSquares(st->errorTime, kF);

  if (st->isAdapted) ReweightPartitions(st);
  if (st->saturationHold != 0) {
    st->saturationHold -= 1;
  } else {
    AdaptBackground(st);
  }
  ConstrainPartition(st, 0);
  ConstrainPartition(st, static_cast<int32_t>(static_cast<uint32_t>(st->frameCounter) % static_cast<uint32_t>(m - 1)) + 1);

  // Background echo and error.
  AccumulateSpectralProducts(st->farSpectra, st->backgroundFilter, st->echoSpec, kN, m);
  EchoFftInverse(st->fftTable, st->echoSpec, st->echoTime);
  float dbf = 10.0f;
  for (int32_t i = 0; i < kF; ++i) {
    const float d = st->errorTime[kF + i] - st->echoTime[kF + i];
    dbf += d * d;
  }
  for (int32_t i = 0; i < kF; ++i) st->errorTime[i] = st->nearTime[i] - st->echoTime[kF + i];
  float see = SumOfSquares(st->errorTime, kF);

  // Decide between the two filters from the energy difference and its statistics.
  const float diff = sff - see;
  st->diffMeanFast = 0.6f * st->diffMeanFast + 0.4f * diff;
  st->diffMeanSlow = 0.85f * st->diffMeanSlow + 0.15f * diff;
  st->diffVarFast = 0.36f * st->diffVarFast + (0.4f * sff) * (0.4f * dbf);
  st->diffVarSlow = 0.7225f * st->diffVarSlow + (0.15f * sff) * (0.15f * dbf);
  const bool backgroundBetter = diff * std::fabs(diff) > sff * dbf ||
                                st->diffMeanFast * std::fabs(st->diffMeanFast) > 0.5f * st->diffVarFast ||
                                st->diffMeanSlow * std::fabs(st->diffMeanSlow) > 0.25f * st->diffVarSlow;
  const bool backgroundWorse = -diff * std::fabs(diff) > 4.0f * sff * dbf ||
                               -st->diffMeanFast * std::fabs(st->diffMeanFast) > 4.0f * st->diffVarFast ||
                               -st->diffMeanSlow * std::fabs(st->diffMeanSlow) > 4.0f * st->diffVarSlow;
  const size_t filterFloats = static_cast<size_t>(m) * kN;
  if (backgroundBetter) {
    ClearDifferenceStatistics(st);
    std::memcpy(st->foregroundFilter, st->backgroundFilter, filterFloats * sizeof(float));
    for (int32_t i = 0; i < kF; ++i) {
      st->errorTime[kF + i] = st->hannWindow[kF + i] * st->errorTime[kF + i] + st->hannWindow[i] * st->echoTime[kF + i];
    }
  } else if (backgroundWorse) {
    std::memcpy(st->backgroundFilter, st->foregroundFilter, filterFloats * sizeof(float));
    for (int32_t i = 0; i < kF; ++i) {
      st->echoTime[kF + i] = st->errorTime[kF + i];
      st->errorTime[i] = st->nearTime[i] - st->echoTime[kF + i];
    }
    see = sff;
    ClearDifferenceStatistics(st);
  }

  // Output with de-emphasis; a near-end peak suspends the next weight update.
  for (int32_t i = 0; i < kF; ++i) {
    const float v = st->nearTime[i] - st->errorTime[kF + i] + pre * st->outDeMem;
    if ((nearFrame[i] <= -kSaturationLevel || nearFrame[i] >= kSaturationLevel) && st->saturationHold == 0) {
      st->saturationHold = 1;
    }
    out[i] = RoundSample(v);
    st->outDeMem = v;
  }

  // Spectra of the background error and echo, for the next update and the leak estimate.
  for (int32_t i = 0; i < kF; ++i) {
    st->errorTime[kF + i] = st->errorTime[i];
    st->errorTime[i] = 0.0f;
    st->echoTime[i] = 0.0f;
  }
  const float syy = SumOfSquares(st->echoTime + kF, kF);
  float sey = 0.0f;
  for (int32_t i = 0; i < kF; ++i) sey += st->errorTime[kF + i] * st->echoTime[kF + i];
  const float sdd = SumOfSquares(st->nearTime, kF);
  EchoFftForward(st->fftTable, st->errorTime, st->errorSpec);
  EchoFftForward(st->fftTable, st->echoTime, st->echoSpec);
  AccumulatePowerSpectrum(st->errorSpec, st->errorPower, kN);
  AccumulatePowerSpectrum(st->echoSpec, st->echoPower, kN);

  const double runaway = kN * 1e9;
  if (!(syy >= 0.0f) || !(sxx >= 0.0f) || !(see >= 0.0f) || !(sff < runaway) || !(syy < runaway) ||
      !(sxx < runaway)) {
    st->divergenceCount += kDivergenceLimit;
    std::memset(out, 0, kF * sizeof(int16_t));
  } else if (sff > static_cast<float>(kN * 10000) + sdd) {
    st->divergenceCount += 1;
  } else {
    st->divergenceCount = 0;
  }
  if (st->divergenceCount >= kDivergenceLimit) {
    ResetEchoCanceller(st);
    *leak = st->leakEstimate;
    return;
  }

  if (see < static_cast<float>(kN * 100)) see = static_cast<float>(kN * 100);
  for (int32_t k = 0; k < kB; ++k) {
    st->farPowerSmooth[k] = (1.0f - ss) * st->farPowerSmooth[k] + 1.0f + ss * st->farPower[k];
  }

  // Correlation of the error and echo power deviations gives the leak estimate.
  float pey = 1.0f, pyy = 1.0f;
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

  float a = st->corrRateBase * syy;
  if (a > st->corrRateMax * see) a = st->corrRateMax * see;
  a = a / see;
  st->corrErrorEcho = (1.0f - a) * st->corrErrorEcho + a * pey;
  st->corrEchoEcho = (1.0f - a) * st->corrEchoEcho + a * pyy;
  if (st->corrEchoEcho < 1.0f) st->corrEchoEcho = 1.0f;
  if (st->corrErrorEcho < 0.005f * st->corrEchoEcho) st->corrErrorEcho = 0.005f * st->corrEchoEcho;
  if (st->corrErrorEcho > st->corrEchoEcho) st->corrErrorEcho = st->corrEchoEcho;
  st->leakEstimate = st->corrErrorEcho / st->corrEchoEcho;

  // Residual-to-error ratio of the adapted step rule.
  double ratio = (3.0 * static_cast<double>(st->leakEstimate) * syy + 0.0001 * static_cast<double>(sxx)) / see;
  const double coherence = static_cast<double>(sey) * sey / (static_cast<double>(syy) * see + 1.0);
  if (ratio < coherence) ratio = coherence;
  if (ratio > 0.5) ratio = 0.5;

  *leak = st->leakEstimate;

  if (!st->isAdapted && st->adaptationSum > static_cast<float>(m) && st->leakEstimate * syy > 0.03f * syy) {
    st->isAdapted = 1;
  }
  UpdateStepSizes(st, sxx, see, ratio);
}

void DestroyEchoCanceller(EchoCancellerState* st) {
  if (st == nullptr) return;
  if (st->fftTable != nullptr) {
    std::free(st->fftTable->fftWork);
    std::free(st->fftTable->fftFactors);
    std::free(st->fftTable);
  }
  for (float* a : ArraysOf(st)) std::free(a);
  std::free(st);
}

}  // namespace vl
