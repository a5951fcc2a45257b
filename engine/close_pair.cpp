// Close-pair front end. At 48 kHz it forms the sum beam and an integrated
// (equalised) difference beam, compares their energies below 3 kHz and from
// 5 to 16 kHz to tell a talker in front of the pair from sound behind it, and
// decimates both beams into the 16 kHz frames: channel 0 the sum, channel 1
// the difference, the noise suppressor's noise reference.
#include "engine/close_pair.h"

#include <cfloat>
#include <cmath>

#include "engine/rate_converter.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kWideRateD = 48000.0;
constexpr double kLowPassEdge = 3000.0;           // Hz, -6 dB point of the low band
constexpr double kBandPassLow = 5000.0;           // Hz, lower -6 dB point of the high band
constexpr double kBandPassHigh = 16000.0;         // Hz, upper -6 dB point of the high band
constexpr double kBandPassCentre = 10500.0;       // Hz, unit gain of the high band
constexpr double kFilterCentre = 63.5;            // centre of the 128 symmetric taps
constexpr float kDifferenceScale = 0.519480526f;  // nearest float to 1/1.925
constexpr double kIntegratorPole = 0.925;         // undoes the difference beam's first-order high-pass
constexpr double kEnergyKeep = 0.2;               // band energy smoothing
constexpr double kRatioKeep = 0.4;                // front ratio smoothing
constexpr float kFrontThreshold = 6.5f;           // front ratio of a talker in front

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// A ratio of silent bands is no evidence either way, and one of a silent
// difference beam is very strong evidence: keep the smoothed ratio finite so
// neither case can lock the decision.
float FiniteRatio(double q) {
  if (q != q) return 0.0f;
  if (q > FLT_MAX) return FLT_MAX;
  return static_cast<float>(q);
}

}  // namespace

void BuildClosePairFilters(ClosePairState& state) {
  const double lowCut = 2.0 * kLowPassEdge / kWideRateD;
  const double highCut = 2.0 * kBandPassHigh / kWideRateD;
  const double bandCut = 2.0 * kBandPassLow / kWideRateD;
  double low[kBandFilterTaps];
  double band[kBandFilterTaps];
  double lowSum = 0.0;
  for (int32_t k = 0; k < kBandFilterTaps; ++k) {
    const double t = k - kFilterCentre;
    const double hamming = 0.54 - 0.46 * std::cos(2.0 * kPi * k / 127.0);
    const double blackman = 0.42 - 0.5 * std::cos(2.0 * kPi * k / 127.0) + 0.08 * std::cos(4.0 * kPi * k / 127.0);
    low[k] = hamming * lowCut * Sinc(lowCut * t);
    band[k] = blackman * (highCut * Sinc(highCut * t) - bandCut * Sinc(bandCut * t));
    lowSum += low[k];
  }
  double re = 0.0;
  double im = 0.0;
  const double w = 2.0 * kPi * kBandPassCentre / kWideRateD;
  for (int32_t k = 0; k < kBandFilterTaps; ++k) {
    re += band[k] * std::cos(w * k);
    im -= band[k] * std::sin(w * k);
  }
  const double bandGain = std::sqrt(re * re + im * im);
  for (int32_t k = 0; k < kBandFilterTaps; ++k) {
    state.lowPassTaps[k] = static_cast<float>(low[k] / lowSum);
    state.bandPassTaps[k] = static_cast<float>(band[k] / bandGain);
  }
}

void InitClosePairStage(ClosePairState& state) {
  state.warmUpCount = 0;
  state.inWarmUp = 1;
  state.isActive = 1;
  state.inBeam = 0;
  BuildClosePairFilters(state);
  ZeroFloatVector(&state.bandHistory[0][0], kBandCount * kBandHistory);
  ZeroFloatVector(state.bandEnergy, kBandCount);
  state.frontRatio = 0.0f;
  state.integratorState = 0.0f;
}

void RunClosePairStage(EngineFrameState& frame, ClosePairState& state, EngineControl& control) {
  RateConverterState& conv = *control.rateConverter;
  const float* in0 = frame.wideBuffer[0];
  const float* in1 = frame.wideBuffer[1];
  frame.frontEndRate = kWideRate;
  frame.frontEndSamples = kWideFrameLength;

  state.isActive = (control.isTwoMic & control.isEnabled) != 0 ? 1 : 0;
  if (!state.isActive) {
    ZeroFloatVector(frame.ch1Frame, control.frameHop);
    DecimateByThree(in0, kWideFrameLength, frame.ch0Frame, conv.decimatorHistory[0], 3, Decimate69Taps.data(),
                    kDecimateTaps);
    frame.frontEndSamples = kFrameLength;
    frame.frontEndRate = kProcessRate;
    return;
  }

  if (state.warmUpCount < 1) {
    state.warmUpCount = static_cast<int16_t>(state.warmUpCount + 1);
    state.inWarmUp = 1;
  } else {
    state.warmUpCount = 1;
    state.inWarmUp = 0;
  }
  const bool first = state.inWarmUp != 0;

  AddVectors(in0, in1, state.sumBeam, kWideFrameLength);
  MultiplyByConstantInPlace(0.5f, state.sumBeam, kWideFrameLength);
  SubtractVectors(in1, in0, state.diffBeam, kWideFrameLength);
  MultiplyByConstantInPlace(kDifferenceScale, state.diffBeam, kWideFrameLength);

  float last = state.integratorState;
  for (int32_t n = 0; n < kWideFrameLength; ++n) {
    last = static_cast<float>(state.diffBeam[n] + kIntegratorPole * last);
    state.diffBeam[n] = last;
  }
  state.integratorState = last;

  for (int32_t i = 0; i < kBandCount; ++i) {
    const float* signal = i < 2 ? state.sumBeam : state.diffBeam;
    const float* taps = (i % 2 == 0) ? state.lowPassTaps : state.bandPassTaps;
    CopyFloatVector(state.bandHistory[i], state.bandLine, kBandHistory);
    CopyFloatVector(signal, state.bandLine + kBandHistory, kWideFrameLength);
    DotProductFilter(taps, kBandFilterTaps, state.bandLine, state.bandWork, kWideFrameLength);
    CopyFloatVector(state.bandLine + kWideFrameLength, state.bandHistory[i], kBandHistory);
    float e = 0.0f;
    DotProduct(state.bandWork, state.bandWork, kWideFrameLength, &e);
    state.bandEnergy[i] = first ? e : static_cast<float>((1.0 - kEnergyKeep) * e + kEnergyKeep * state.bandEnergy[i]);
  }

  state.lowBandRatio = state.bandEnergy[0] / state.bandEnergy[2];
  state.highBandRatio = state.bandEnergy[3] / state.bandEnergy[1];
  double q = state.lowBandRatio / state.highBandRatio;
  if (!first) q = (1.0 - kRatioKeep) * q + kRatioKeep * state.frontRatio;
  state.frontRatio = FiniteRatio(q);
  state.inBeam = state.frontRatio > kFrontThreshold ? 1 : 0;

  DecimateByThree(state.sumBeam, kWideFrameLength, frame.ch0Frame, conv.decimatorHistory[0], 3, Decimate69Taps.data(),
                  kDecimateTaps);
  DecimateByThree(state.diffBeam, kWideFrameLength, frame.ch1Frame, conv.decimatorHistory[1], 3, Decimate69Taps.data(),
                  kDecimateTaps);
  frame.frontEndSamples = kFrameLength;
  frame.frontEndRate = kProcessRate;
}

}  // namespace vl
