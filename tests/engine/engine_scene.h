// A fixed, reproducible scene for whole-engine runs: a far-end talker played
// into the room and echoed at both microphones, a near talker reaching the
// second microphone a little late, and uncorrelated noise. Every signal is a
// function of time built from additions and multiplications alone (its own
// sine series, an integer generator for the noise), so the same samples come
// out on every toolchain. Header only, free of the test framework, so
// benchmarks use it as well.
#pragma once

#include <cstdint>
#include <vector>

namespace vl::test {

// sin(x) from an exact range reduction and a Taylor series to x^23: within a
// few units of the last place of double for any argument used here.
inline double SceneSine(double x) {
  constexpr double kTwoPi = 6.283185307179586;
  constexpr double kPi = 3.141592653589793;
  const double turns = static_cast<double>(static_cast<int64_t>(x / kTwoPi + (x >= 0.0 ? 0.5 : -0.5)));
  double r = x - turns * kTwoPi;  // -pi .. pi
  if (r > kPi / 2) r = kPi - r;
  if (r < -kPi / 2) r = -kPi - r;
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (int32_t k = 1; k <= 11; ++k) {
    term = -term * r2 / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

// A voiced talker: five harmonics of a gliding pitch under a syllable-rate
// envelope, silent in the gaps between phrases.
inline double Talker(double t, double pitch, double glide, double syllables, double phraseSeconds) {
  constexpr double kTwoPi = 6.283185307179586;
  const double inPhrase = t - phraseSeconds * static_cast<double>(static_cast<int64_t>(t / phraseSeconds));
  if (inPhrase > 0.8 * phraseSeconds) return 0.0;
  const double env = 0.5 + 0.5 * SceneSine(kTwoPi * syllables * t);
  const double glideRate = 0.7;
  const double phase = kTwoPi * pitch * t - glide / glideRate * SceneSine(kTwoPi * glideRate * t + 1.5707963267948966);
  double v = 0.0;
  for (int32_t h = 1; h <= 5; ++h)
    v += SceneSine(phase * h + 0.4 * h) / h;
  return env * env * v;
}

inline double FarTalker(double t) { return t < 0.0 ? 0.0 : 0.3 * Talker(t, 140.0, 30.0, 3.1, 1.3); }
inline double NearTalker(double t) { return t < 0.0 ? 0.0 : 0.2 * Talker(t + 0.37, 215.0, 40.0, 4.3, 1.7); }

// The room: two echo paths per microphone, in seconds and gains.
inline double Echo(double t, double d0, double d1) { return 0.5 * FarTalker(t - d0) - 0.25 * FarTalker(t - d1); }

// Uniform noise in -1 .. 1 from a 64-bit linear congruential generator.
class SceneNoise {
 public:
  explicit SceneNoise(uint64_t seed) : state_(seed) {}
  double Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(static_cast<int64_t>(state_ >> 11) - (int64_t{1} << 52)) /
           static_cast<double>(int64_t{1} << 52);
  }

 private:
  uint64_t state_;
};

// Buffers of the scene: both microphones at the capture rate, the far end
// (the reference) at the render rate, buffer after buffer.
class Scene {
 public:
  Scene(int32_t captureRate, int32_t captureFrames, int32_t renderRate, int32_t renderFrames, double noiseLevel = 0.01)
      : captureRate_(captureRate),
        captureFrames_(captureFrames),
        renderRate_(renderRate),
        renderFrames_(renderFrames),
        noiseLevel_(noiseLevel),
        noise0_(11),
        noise1_(23),
        mic0_(static_cast<size_t>(captureFrames)),
        mic1_(static_cast<size_t>(captureFrames)),
        far_(static_cast<size_t>(renderFrames)) {}

  void Next() {
    for (int32_t i = 0; i < captureFrames_; ++i) {
      const double t = static_cast<double>(captureAt_ + i) / captureRate_;
      const double near0 = NearTalker(t);
      const double near1 = NearTalker(t - 0.00008);  // about 27 mm further from the talker
      mic0_[i] = static_cast<float>(near0 + Echo(t, 0.011, 0.027) + noiseLevel_ * noise0_.Next());
      mic1_[i] = static_cast<float>(near1 + Echo(t, 0.0112, 0.0265) + noiseLevel_ * noise1_.Next());
    }
    for (int32_t i = 0; i < renderFrames_; ++i)
      far_[i] = static_cast<float>(FarTalker(static_cast<double>(renderAt_ + i) / renderRate_));
    captureAt_ += captureFrames_;
    renderAt_ += renderFrames_;
  }

  const float* Mic0() const { return mic0_.data(); }
  const float* Mic1() const { return mic1_.data(); }
  const float* Far() const { return far_.data(); }

 private:
  int32_t captureRate_;
  int32_t captureFrames_;
  int32_t renderRate_;
  int32_t renderFrames_;
  double noiseLevel_;
  SceneNoise noise0_;
  SceneNoise noise1_;
  int64_t captureAt_ = 0;
  int64_t renderAt_ = 0;
  std::vector<float> mic0_;
  std::vector<float> mic1_;
  std::vector<float> far_;
};

}  // namespace vl::test
