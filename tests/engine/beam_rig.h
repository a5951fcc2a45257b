// Two synthetic microphones in front of the beamformer: each talker is
// band-limited noise in bursts, a plane wave whose inter-microphone delay
// follows its direction exactly; each microphone adds its own quiet noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/beamformer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/stage_signals.h"

namespace vl::test {

constexpr size_t kBurstOn = 6400;   // 400 ms of talk
constexpr size_t kBurstOff = 4800;  // 300 ms of pause
constexpr size_t kBeamDelay = 79;   // blocking stage 16 + noise canceller 63 samples

struct Talker {
  double angle;  // degrees from broadside; positive: channel 0 lags
  size_t start;  // samples
  size_t end;
  double sigma;  // level before the band-pass
};

// Delay of channel 0 behind channel 1 in samples at 16 kHz.
inline double InterMicDelay(double angleDeg, double spacingMm) {
  return std::sin(angleDeg * kPiD / 180.0) * spacingMm / 340000.0 * 16000.0;
}

struct TwoMicScene {
  std::vector<double> ch0;
  std::vector<double> ch1;
  std::vector<double> clean0;  // talkers only, at channel 0
  std::vector<int> owner;      // talker speaking at each sample, -1 in pauses
};

inline TwoMicScene MakeScene(const std::vector<Talker>& talkers, double spacingMm, size_t n, double micNoise,
                             uint64_t seed) {
  TwoMicScene s{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                std::vector<int>(n, -1)};
  Gaussian g(seed);
  for (size_t t = 0; t < talkers.size(); ++t) {
    const std::vector<double> src = g.Block(n, talkers[t].sigma);
    const double d = InterMicDelay(talkers[t].angle, spacingMm);
    const std::vector<double> a = Filter(src, DelayedBandPass(200.0, 3800.0, 16000.0, d / 2));
    const std::vector<double> b = Filter(src, DelayedBandPass(200.0, 3800.0, 16000.0, -d / 2));
    for (size_t i = talkers[t].start; i < talkers[t].end && i < n; ++i) {
      const double e = BurstEnvelope(i, kBurstOn, kBurstOff, 16000.0);
      s.clean0[i] += e * a[i];
      s.ch1[i] += e * b[i];
      if (InBurst(i, kBurstOn, kBurstOff)) s.owner[i] = static_cast<int>(t);
    }
  }
  const std::vector<double> n0 = g.Block(n, micNoise);
  const std::vector<double> n1 = g.Block(n, micNoise);
  for (size_t i = 0; i < n; ++i) {
    s.ch0[i] = s.clean0[i] + n0[i];
    s.ch1[i] += n1[i];
  }
  return s;
}

// The engine set up for the spacing and beam angle; frames go straight to
// RunBeamformer.
class BeamRig : public EngineFixture {
 public:
  BeamRig(int16_t spacing, int16_t angle) {
    EngineSettings s;
    s.micSpacing = spacing;
    s.angleNeg = angle;
    s.anglePos = angle;
    SetUp(s);
  }
  // Runs every whole frame; a callback sees the state after each.
  template <typename Each>
  std::vector<float> Run(const TwoMicScene& scene, Each each, float gain1 = 1.0f) {
    const size_t n = scene.ch0.size();
    std::vector<float> out(n, 0.0f);
    EngineFrameState& fr = Frame();
    for (size_t at = 0; at + kFrameLength <= n; at += kFrameLength) {
      for (int32_t i = 0; i < kFrameLength; ++i) {
        fr.ch0Buffer[i] = static_cast<float>(scene.ch0[at + i]);
        fr.ch1Buffer[i] = static_cast<float>(gain1 * scene.ch1[at + i]);
      }
      RunBeamformer(fr, Bf(), Control());
      for (int32_t i = 0; i < kFrameLength; ++i)
        out[at + i] = fr.ch0Buffer[i];
      each(at / kFrameLength, Bf());
    }
    return out;
  }
  std::vector<float> Run(const TwoMicScene& scene) {
    return Run(scene, [](size_t, const BeamformerState&) {});
  }
};

// Output over channel-0 talker power (dB) while talker t speaks in [from, end).
inline double TalkerGainDb(const TwoMicScene& s, const std::vector<float>& out, int t, size_t from, size_t end) {
  double pin = 0.0;
  double pout = 0.0;
  for (size_t i = from; i < end && i + kBeamDelay < out.size(); ++i) {
    if (s.owner[i] != t) continue;
    pin += s.clean0[i] * s.clean0[i];
    pout += static_cast<double>(out[i + kBeamDelay]) * out[i + kBeamDelay];
  }
  return Db(pout / pin);
}

}  // namespace vl::test
