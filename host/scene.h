// The built-in test scene: a near-end talker reaching two microphones as a
// plane wave, far-end speech played back through a synthetic room echo that
// reaches both microphones, and background noise, in a fixed timeline of
// far-end-only, near-end-only, double-talk and pause stretches. Deterministic
// for a given seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::host {

// What is active in one 10 ms tick of the scene.
enum class SegmentKind : uint8_t { kPause, kFarEnd, kNearEnd, kDoubleTalk };

struct SceneConfig {
  uint32_t sampleRate = 48000;   // frames per second of both recordings
  unsigned cycles = 1;           // repetitions of the timeline (27 s each)
  double micSpacingMm = 50.0;    // distance between the two microphones
  double talkerAngleDeg = 10.0;  // arrival angle of the talker, 0 is broadside
  double echoDelayMs = 20.0;     // playback latency plus direct acoustic path
  unsigned farChannels = 2;      // far-end layout: 1, 2, 4, 6 or 8 channels
  uint64_t seed = 1;             // random generator seed
};

struct Scene {
  uint32_t sampleRate = 0;
  size_t frames = 0;          // frames of each recording
  std::vector<float> mic;     // two microphones, interleaved
  std::vector<float> farEnd;  // far-end playback, farChannels interleaved
  unsigned farChannels = 0;
  size_t tickFrames = 0;               // frames of one 10 ms tick
  std::vector<SegmentKind> tickKinds;  // what is active in each tick
};

// Builds the scene. Unsupported far-end channel counts give an empty scene.
Scene SynthesiseScene(const SceneConfig& config);

// Length of one timeline cycle in seconds.
double SceneCycleSeconds();

// A small deterministic generator (splitmix64), the same on every platform.
class SceneRandom {
 public:
  explicit SceneRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  double Uniform();  // [0, 1)
  double Uniform(double low, double high);
  double Gaussian();  // zero mean, unit variance

 private:
  uint64_t state_;
};

// Windowed-sinc fractional delay of `signal` by `delaySamples` (>= 0): output
// sample n approximates signal(n - delaySamples).
std::vector<double> FractionalDelay(const std::vector<double>& signal, double delaySamples);

}  // namespace vl::host
