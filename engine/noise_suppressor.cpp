// Spectral noise suppressor, the last stage of every frame. It tracks a
// stationary noise level in 19 bands of a 256-point spectrum and adds the
// residual echo and the front end's noise reference to it; band gains follow
// the decision-directed a-priori SNR and the log-spectral-amplitude rule above
// a floor set by the suppression mode. Overlap-add rebuilds the frame 96
// samples late.
#include "engine/noise_suppressor.h"

#include <cmath>

#include "engine/beamformer.h"
#include "engine/emphasis.h"
#include "engine/lanes.h"
#include "fft/real_fft.h"
#include "primitives/vector_primitives.h"

namespace vl {
namespace {

constexpr int16_t kNoiseBandEdgesHz[kNoiseBands + 1] = {0,    250,  500,  750,  1000, 1250, 1500, 1750, 2000, 2500,
                                                        3000, 3500, 4000, 4500, 5000, 5500, 6000, 6500, 7000, 8000};
// Bands 6-11 (1,500-4,000 Hz) carry most of the speech energy.
constexpr int16_t kSpeechBandWeights[kNoiseBands] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
constexpr int16_t kLastBandBin = 127;    // bins 127 and 128 belong to no band
constexpr float kInitialLevel = 0.005f;  // every band level at set-up
constexpr double kBandSmoothing = 0.65;
constexpr double kNoiseFall = 0.985;   // tracking toward a lower level
constexpr double kNoiseRise = 0.9975;  // tracking toward a higher level
constexpr float kNoiseRiseCap = 8.0f;  // a level above 8 x the estimate counts as 8 x
constexpr float kMinNoise = 4e-8f;
constexpr double kPrioriSmoothing = 0.99;  // decision-directed weight of the previous clean level
constexpr float kClosePairInBeam = 0.5f;   // over-subtraction of the close-pair reference
constexpr float kClosePairNoise = 2.5f;
constexpr float kClosePairFloor = 0.125f;
constexpr float kEchoDecay = 0.6f;   // residual echo per frame
constexpr int32_t kTaperedBins = 3;  // bins 0-2 are tapered toward DC
constexpr double kTaperStep = 0.25;  // bin j of those keeps j x this
// Over-subtraction of the beam noise reference by the front end's state.
constexpr float kBeamInBeam = 0.5f;
constexpr float kBeamOutOfBeam = 5.0f;
constexpr float kFineInBeam = 0.75f;  // with fine steering
constexpr float kFineOutOfBeam = 10.0f;
// Settings made at set-up.
constexpr int16_t kVoiceRunTrigger = 6;  // voice frames in a row that start the hangover
constexpr int16_t kHangoverLength = 12;  // frames the noise estimate stays frozen after speech
constexpr int16_t kWarmUpFrames = 20;    // frames of fast noise tracking after set-up
constexpr float kCrossWeight = 2.0f;     // weight of |re im| in a band level
constexpr float kXiMin = 0.0031622f;     // bounds of the a-priori ratio (-25 dB .. 18 dB)
constexpr float kXiMax = 63.0f;
constexpr float kGammaMax = 63.0f;         // bound of the a-posteriori ratio
constexpr float kNoiseRiseLimit = 1.002f;  // the noise estimate moves at most this factor per frame
constexpr float kNoiseFallLimit = 0.995f;
constexpr int32_t kWindowRamp = 96;  // ramp points at either end of the analysis window

float FloorForMode(int16_t mode) {
  if (mode == 0) return kNoFloor;
  if (mode == 1) return kMildFloor;
  return kStrongFloor;
}

// E1(v), the exponential integral, by its power series (v <= 2.5 here).
double ExponentialIntegral(double v) {
  constexpr double kEulerGamma = 0.57721566490153286;
  double sum = 0.0;
  double term = 1.0;
  // term holds (-v)^k / k!, built up from the previous term, and sum collects term / k. The
  // logarithm below needs v above zero.
  for (int32_t k = 1; k <= 80; ++k) {
    term *= -v / k;
    sum += term / k;
  }
  return -kEulerGamma - std::log(v) - sum;
}

// Tabulates exp(E1(v) / 2), the factor BandGain multiplies by xi / (1 + xi), so no exponential or
// logarithm is evaluated per frame.
void BuildLsaGainTable(float* table) {
  for (int32_t m = 0; m < kLsaGainEntries; ++m) {
    // The grid is finer up to v = 0.5, where the curve is steep: steps of 1/256 there, 1/64 above.
    // BandGain inverts this mapping, so both formulas must change together.
    const double v = m < 128 ? (m + 1) / 256.0 : (m - 95) / 64.0;
    table[m] = static_cast<float>(std::exp(ExponentialIntegral(v) / 2.0));
  }
}

// A sample that is not finite would stay in every filter memory and noise
// level for good; it enters as silence. Four at a time: v - v is 0 exactly
// when v is finite, so the mask keeps finite values bit for bit and makes the
// others +0.
void ClearNonFinite(float* x, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const lanes::Lanes v = lanes::Load(x + i);
    lanes::Store(x + i, lanes::And(v, lanes::Equal(lanes::Sub(v, v), lanes::Zero())));
  }
  for (; i < n; ++i)
    if (!std::isfinite(x[i])) x[i] = 0.0f;
}

void BandLevels(const float* spectrum, float* level, const NoiseSuppressorState& state) {
  for (int32_t i = 0; i < kNoiseBands; ++i)
    level[i] = SpectrumBandLevel(spectrum, state.bandEdges[i], state.bandEdges[i + 1], state.crossWeight);
}

void TrackResidualEcho(EngineFrameState& frame, NoiseSuppressorState& state, EngineControl& control, float* w) {
  const int16_t n = state.hopLength;
  PreEmphasize(frame.refFrame, n, state.preEmphEcho);
  AnalyzeFrameSpectrum(frame.refFrame, state.historyEcho, state.analysisWindow, w, state.overlapLength, state.fftSize,
                       state);
  MultiplyByConstantInPlace(control.echoLeakGain, w, kSpectrumLength);
  float* echo = control.residualEchoSpectrum;
  MultiplyByConstantInPlace(kEchoDecay, echo, kSpectrumLength);
  for (int32_t j = 0; j < kSpectrumLength; ++j)
    echo[j] = echo[j] > w[j] ? echo[j] : w[j];
  BandLevels(echo, state.bandLevelEcho, state);
}

// Over-subtraction factor of the beam noise reference; 0 when the front end
// is off (the close-pair stage sets it per band later).
float TrackBeamNoise(EngineFrameState& frame, NoiseSuppressorState& state, const BeamformerState* bf, float* w) {
  if (bf == nullptr || bf->isActive != 1) return 0.0f;
  PreEmphasize(frame.ch1Frame, state.hopLength, state.preEmphRef);
  AnalyzeFrameSpectrum(frame.ch1Frame, state.historyRef, state.analysisWindow, w, state.overlapLength, state.fftSize,
                       state);
  float level[kNoiseBands];
  BandLevels(w, level, state);
  if (bf->closePair) {
    for (int32_t i = 0; i < kNoiseBands; ++i)
      state.bandLevelBeamNoise[i] =
          static_cast<float>(kBandSmoothing * state.bandLevelBeamNoise[i] + (1.0 - kBandSmoothing) * level[i]);
    return 0.0f;
  }
  CopyFloatVector(level, state.bandLevelBeamNoise, kNoiseBands);
  if (bf->fineSteering) return bf->inBeam ? kFineInBeam : kFineOutOfBeam;
  return bf->inBeam ? kBeamInBeam : kBeamOutOfBeam;
}

// Decides whether this frame may teach the noise estimate. Six voiced frames in a row load a
// hangover of 12; the loading frame uses one, so 11 unvoiced frames after the last voiced one stay
// frozen. A shorter run freezes just its own frames.
void UpdateSpeechHangover(NoiseSuppressorState& state, uint8_t isVoice) {
  state.voiceFrame = isVoice;
  state.voiceRun = isVoice ? static_cast<int16_t>(state.voiceRun + 1) : int16_t{0};
  if (state.voiceRun >= state.voiceRunTrigger) {
    // Holding the run at the trigger reloads the hangover on each further voiced frame and keeps
    // the counter from overflowing.
    state.voiceRun = state.voiceRunTrigger;
    state.hangoverLeft = state.hangoverLength;
  }
  if (state.hangoverLeft > 0) {
    state.inHangover = 1;
    state.hangoverLeft = static_cast<int16_t>(state.hangoverLeft - 1);
  } else {
    state.inHangover = 0;
  }
  state.updateNoise = (state.voiceFrame == 0 && state.inHangover == 0 && state.clipped == 0) ? 1 : 0;
}

// Moves one band's estimate. It reads updateNoise and the band levels, so SmoothBandEnergies and
// UpdateSpeechHangover must have run for this frame.
void UpdateNoiseEstimate(NoiseSuppressorState& state, int32_t i) {
  float& ne = state.noiseEstimate[i];
  const float level = state.bandLevelMain[i];
  const float s = state.bandLevelSmooth[i];
  // The first frame replaces the set-up level outright; later warm-up frames average in the
  // unsmoothed level, voiced or not. Levels 4 then 2 give estimates 4 then 3.
  if (state.warmUpCount == 1) ne = level;
  if (state.inWarmUp) {
    ne = static_cast<float>(0.5 * ne + 0.5 * level);
    return;
  }
  if (state.updateNoise) {
    const float old = ne;
    float w = 0.0f;
    if (old > s) {
      w = static_cast<float>(kNoiseFall * old + (1.0 - kNoiseFall) * s);
    } else {
      const float capped = s < kNoiseRiseCap * old ? s : kNoiseRiseCap * old;
      w = static_cast<float>(kNoiseRise * old + (1.0 - kNoiseRise) * capped);
    }
    // Per frame the estimate may rise 0.2 % or fall 0.5 % at most. The rise limit takes effect
    // once s exceeds 1.8 x old, the fall limit once s is below two thirds of old.
    const float rise = state.noiseRiseLimit * old;
    const float fall = state.noiseFallLimit * old;
    if (w > rise) w = rise;
    if (w < fall) w = fall;
    ne = w;
  }
  if (ne < kMinNoise) ne = kMinNoise;
}

// Log-spectral-amplitude gain from the band's noise total n, signal level s
// (weighted on frames that freeze the noise) and floor t. A zero noise total
// takes the bounds of the ratios before anything is divided by it.
float BandGain(const NoiseSuppressorState& state, int32_t i, float n, float s, float t) {
  const float clean = state.cleanLevel[i];
  float gain = t;
  if (n == 0.0f && clean == 0.0f) {
    gain = t;
  } else {
    // With no noise but a previous clean level, both ratios stay at their upper bounds, which
    // gives a gain near 1.
    float gamma = state.gammaMax;
    float xi = state.xiMax;
    if (n != 0.0f) {
      gamma = s / n;
      if (gamma > state.gammaMax) gamma = state.gammaMax;
      const double excess = gamma - 1.0f > 0.0f ? gamma - 1.0f : 0.0f;
      // The previous clean level dominates, which steadies the gain between frames. For n = 1, s =
      // 2 and clean = 1, gamma is 2 and xi is 0.01 + 0.99 = 1.
      xi = static_cast<float>((1.0 - kPrioriSmoothing) * excess + kPrioriSmoothing * clean / n);
      if (xi < state.xiMin) xi = state.xiMin;
      if (xi > state.xiMax) xi = state.xiMax;
    }
    const float g0 = xi / (1.0f + xi);
    const float v = g0 * gamma;
    // Continuing that example, g0 = 0.5 and v = 1, so at = 160 and entry 159 was built for (159 -
    // 95) / 64 = 1. Its value of about 1.116 gives a gain of about 0.56.
    const float at = v <= 0.5f ? 256.0f * v : 64.0f * v + 96.0f;
    // Bounded in float first, so a stray value can never reach the table.
    int32_t index = 1;
    if (at >= static_cast<float>(kLsaGainEntries))
      index = kLsaGainEntries;
    else if (at >= 1.0f)
      index = static_cast<int32_t>(at);
    gain = g0 * state.lsaGainTable[index - 1];
    if (gain < t) gain = t;
    if (gain > 1.0f) gain = 1.0f;
  }
  // Needed because the close-pair branch can pass a floor of 0.125 even in mode 0, which must not
  // attenuate.
  if (state.gainFloor == 1.0f) gain = 1.0f;
  return gain;
}

// The mode, its gain floor and the on switch follow the control block every frame.
void FollowControls(NoiseSuppressorState& state, const EngineControl& control) {
  state.suppressionMode = control.suppressionMode;
  state.gainFloor = FloorForMode(state.suppressionMode);
  state.nsIsOn = (control.isNoiseSuppress & control.isEnabled) != 0 ? 1 : 0;
}

void CountWarmUp(NoiseSuppressorState& state) {
  if (state.warmUpCount <= state.warmUpFrames) {
    state.inWarmUp = 1;
    state.warmUpCount = static_cast<int16_t>(state.warmUpCount + 1);
  } else {
    state.inWarmUp = 0;
  }
}

// The residual echo while the canceller runs, else none; returns its weight
// in the noise total (1 or 0).
float TrackEchoOrClear(EngineFrameState& frame, NoiseSuppressorState& state, EngineControl& control, float* w) {
  if (control.isEchoCancel == 1) {
    TrackResidualEcho(frame, state, control, w);
    return 1.0f;
  }
  ZeroFloatVector(control.residualEchoSpectrum, kSpectrumLength);
  ZeroFloatVector(state.bandLevelEcho, kNoiseBands);
  return 0.0f;
}

// Channel 0's spectrum into w and its band levels.
void AnalyzeMainChannel(EngineFrameState& frame, NoiseSuppressorState& state, float* w) {
  PreEmphasize(frame.ch0Frame, state.hopLength, state.preEmphMain);
  AnalyzeFrameSpectrum(frame.ch0Frame, state.historyMain, state.analysisWindow, w, state.overlapLength, state.fftSize,
                       state);
  SmoothBandEnergies(w, state.bandLevelMain, state.bandLevelSmooth, state);
}

// Per band: the noise estimate, the noise total (residual echo, stationary
// noise, beam noise), the gain applied to the band's bins and the clean level
// the next frame's a-priori ratio starts from. The taper of bins 0-2 is part
// of every band's step, so it applies 19 times a frame (bin 1 ends at 0.25^19
// of its gained value, bin 2 at 0.5^19).
void ApplyBandGains(NoiseSuppressorState& state, const BeamformerState* bf, float echoFactor, float beamFactor,
                    float* w) {
  const bool closePair = bf != nullptr && bf->closePair;
  const bool inBeam = bf != nullptr && bf->inBeam;
  const float m = state.nsIsOn ? 1.0f : 0.0f;
  for (int32_t i = 0; i < kNoiseBands; ++i) {
    float b = beamFactor;
    float t = state.gainFloor;
    const float s = state.bandLevelSmooth[i];
    UpdateNoiseEstimate(state, i);
    if (closePair) {
      const float ref = state.bandLevelBeamNoise[i];
      if (inBeam) {
        b = kClosePairInBeam;
      } else if (state.updateNoise || ref == 0.0f) {
        b = kClosePairNoise;
      } else {
        b = s / ref;
        t = kClosePairFloor;
      }
    }
    const float total =
        echoFactor * state.bandLevelEcho[i] + m * state.noiseEstimate[i] + b * state.bandLevelBeamNoise[i];
    state.totalNoise[i] = total;
    const float signal = state.updateNoise ? s : static_cast<float>(kSpeechBandWeights[i]) * s;
    const float gain = BandGain(state, i, total, signal, t);
    state.bandGain[i] = gain;

    const int32_t first = state.bandEdges[i];
    const int32_t last = state.bandEdges[i + 1];
    if (last > first) MultiplyByConstantInPlace(gain, w + 2 * first, 2 * (last - first));
    state.cleanLevel[i] = SpectrumBandLevel(w, first, last, state.crossWeight);
    for (int32_t j = 0; j < kTaperedBins; ++j) {
      const float taper = static_cast<float>(kTaperStep * j);
      w[2 * j] *= taper;
      w[2 * j + 1] *= taper;
    }
  }
}

// Inverse transform and overlap-add with the previous frame's tail.
void SynthesizeFrame(EngineFrameState& frame, NoiseSuppressorState& state, float* w) {
  state.fftStatus = RealFftInverse(w, state.fftSpec, state.fftWork);
  const int16_t n = state.hopLength;
  const int16_t overlap = state.overlapLength;
  AddVectors(w, state.synthesisTail, frame.ch0Frame, overlap);
  CopyFloatVector(w + overlap, frame.ch0Frame + overlap, n - overlap);
  CopyFloatVector(w + n, state.synthesisTail, overlap);
}

}  // namespace

// The terms of four bins are formed side by side; the sum takes them in bin order.
float SpectrumBandLevel(const float* spectrum, int32_t first, int32_t last, float crossWeight) {
  const lanes::Lanes weight = lanes::Splat(crossWeight);
  float sum = 0.0f;
  int32_t k = first;
  for (; k + 4 <= last; k += 4) {
    const lanes::Complex4 z = lanes::LoadComplex(spectrum + 2 * k);
    const lanes::Lanes term = lanes::Add(lanes::Add(lanes::Abs(z.re), lanes::Abs(z.im)),
                                         lanes::Mul(weight, lanes::Abs(lanes::Mul(z.re, z.im))));
    float t[4];
    lanes::Store(t, term);
    sum += t[0];
    sum += t[1];
    sum += t[2];
    sum += t[3];
  }
  for (; k < last; ++k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    sum += std::fabs(re) + std::fabs(im) + crossWeight * std::fabs(re * im);
  }
  return sum;
}

// Joins the 96 samples kept from the previous frame to 160 new ones and transforms them in place.
// Each signal needs its own history, and spectrum needs room for kSpectrumLength floats.
int32_t AnalyzeFrameSpectrum(const float* src, float* history, const float* window, float* spectrum, int16_t overlap,
                             int16_t fftSize, NoiseSuppressorState& state) {
  const int32_t fresh = fftSize - overlap;
  CopyFloatVector(history, spectrum, overlap);
  CopyFloatVector(src, spectrum + overlap, fresh);
  // The tail is saved before windowing, since the next frame applies the rising ramp to these raw
  // samples.
  CopyFloatVector(spectrum + fresh, history, overlap);
  MultiplyInPlace(window, spectrum, fftSize);
  state.fftStatus = RealFftForward(spectrum, state.fftSpec, state.fftWork);
  return state.fftStatus;
}

// level receives this frame's raw values for warm-up, while smoothed carries over between frames
// and drives tracking and gains.
void SmoothBandEnergies(const float* spectrum, float* level, float* smoothed, const NoiseSuppressorState& state) {
  BandLevels(spectrum, level, state);
  for (int32_t i = 0; i < kNoiseBands; ++i)
    smoothed[i] = static_cast<float>(kBandSmoothing * smoothed[i] + (1.0 - kBandSmoothing) * level[i]);
}

void InitNoiseSuppressor(NoiseSuppressorState& state, EngineControl& control) {
  state.nsIsOn = 1;
  state.inWarmUp = 1;
  state.updateNoise = 1;
  state.voiceFrame = 0;
  state.inHangover = 0;
  state.clipped = 0;
  state.preEmphMain = state.preEmphRef = state.preEmphEcho = 0.0f;
  state.deEmphMain = state.deEmphRef = state.deEmphEcho = 0.0f;
  state.voiceRun = 0;
  state.hangoverLeft = 0;
  state.warmUpCount = 0;
  state.voiceRunTrigger = kVoiceRunTrigger;
  state.hangoverLength = kHangoverLength;
  state.warmUpFrames = kWarmUpFrames;
  state.crossWeight = kCrossWeight;
  state.xiMin = kXiMin;
  state.xiMax = kXiMax;
  state.gammaMax = kGammaMax;
  state.noiseRiseLimit = kNoiseRiseLimit;
  state.noiseFallLimit = kNoiseFallLimit;
  state.sampleRate = control.processRate;
  state.fftSize = static_cast<int16_t>(kNoiseFftSize);
  state.fftOrder = static_cast<int16_t>(kNoiseFftOrder);
  state.hopLength = control.frameHop;
  state.overlapLength = static_cast<int16_t>(state.fftSize - state.hopLength);
  state.suppressionMode = control.suppressionMode;
  state.gainFloor = FloorForMode(state.suppressionMode);

  const float binsPerHz = static_cast<float>(kNoiseFftSize) / static_cast<float>(state.sampleRate);
  for (int32_t j = 0; j <= kNoiseBands; ++j) {
    int16_t bin = static_cast<int16_t>(static_cast<float>(kNoiseBandEdgesHz[j]) * binsPerHz);
    if (bin >= kNoiseFftSize / 2) bin = kLastBandBin;
    state.bandEdges[j] = bin;
  }
  state.bandEdges[kNoiseBands] = kLastBandBin;
  for (int32_t i = 0; i < kNoiseFftSize; ++i)
    state.analysisWindow[i] = 1.0f;
  for (int32_t i = 0; i < kWindowRamp; ++i) {
    const float w = static_cast<float>(static_cast<double>(i) / (kWindowRamp - 1));
    state.analysisWindow[i] = w;
    state.analysisWindow[kNoiseFftSize - 1 - i] = w;
  }
  BuildLsaGainTable(state.lsaGainTable);

  state.fftSpec = nullptr;
  state.fftStatus = RealFftCreateSpec(&state.fftSpec, kNoiseFftOrder, kRealFftBothBySqrtN, 0);
  if (state.fftStatus != kStatusOk) {
    state.fftSpec = nullptr;
  } else if (state.fftSpec->workBytes + 31 > kNoiseFftWorkBytes) {
    // The transforms would have to allocate on the real-time thread.
    RealFftFreeSpec(state.fftSpec);
    state.fftSpec = nullptr;
    state.fftStatus = kStatusAllocationFailed;
  }
  ZeroFloatVector(state.historyMain, kNoiseHistory);
  ZeroFloatVector(state.historyRef, kNoiseHistory);
  ZeroFloatVector(state.historyEcho, kNoiseHistory);
  ZeroFloatVector(state.synthesisTail, kNoiseHistory);

  SetFloatVector(kInitialLevel, state.bandLevelMain, kNoiseBands);
  SetFloatVector(kInitialLevel, state.bandLevelSmooth, kNoiseBands);
  SetFloatVector(kInitialLevel, state.bandLevelEcho, kNoiseBands);
  SetFloatVector(kInitialLevel, state.bandLevelBeamNoise, kNoiseBands);
  SetFloatVector(kInitialLevel, state.noiseEstimate, kNoiseBands);
  SetFloatVector(kInitialLevel, state.totalNoise, kNoiseBands);
  SetFloatVector(kInitialLevel, state.cleanLevel, kNoiseBands);
  SetFloatVector(1.0f, state.bandGain, kNoiseBands);
}

void RunNoiseSuppressor(EngineFrameState& frame, NoiseSuppressorState& state, EngineControl& control) {
  FollowControls(state, control);
  if (control.isEnabled == 0) return;
  // Without its transform the stage passes the frame through unchanged.
  if (state.fftSpec == nullptr) return;
  const BeamformerState* bf = control.beamformer;
  ClearNonFinite(frame.ch0Frame, state.hopLength);
  ClearNonFinite(frame.ch1Frame, state.hopLength);
  ClearNonFinite(frame.refFrame, state.hopLength);
  CountWarmUp(state);
  state.clipped = control.clipFlag;

  float w[kSpectrumLength];
  const float echoFactor = TrackEchoOrClear(frame, state, control, w);
  const float beamFactor = TrackBeamNoise(frame, state, bf, w);
  AnalyzeMainChannel(frame, state, w);
  UpdateSpeechHangover(state, bf != nullptr ? bf->isVoice : 0);
  ApplyBandGains(state, bf, echoFactor, beamFactor, w);
  SynthesizeFrame(frame, state, w);
  DeEmphasize(frame.ch0Frame, state.hopLength, state.deEmphMain);
  DeEmphasize(frame.ch1Frame, state.hopLength, state.deEmphRef);
  DeEmphasize(frame.refFrame, state.hopLength, state.deEmphEcho);
}

}  // namespace vl
