// Built-in scene synthesis: speech-like voiced syllables with moving pitch and
// formants, a sparse decaying room response for the echo, low-passed noise.
#include "host/scene.h"

#include <cmath>
#include <numbers>

namespace vl::host {
namespace {

constexpr double kSpeedOfSoundMmPerS = 340000.0;  // matches the engine's steering geometry
constexpr double kTalkerRms = 0.05;               // about -26 dBFS while the talker speaks
constexpr double kFarEndRms = 0.1;                // about -20 dBFS while the far end speaks
constexpr double kNoiseRms = 0.001;               // -60 dBFS: well below the echo, so echo reduction is measurable
constexpr double kNoiseCommonShare = 0.8;         // share of noise common to both microphones (diffuse, close pair)
constexpr double kSideChannelRms = 0.01;          // LFE and surround channels, which the downmix ignores
constexpr double kHarmonicCeilingHz = 3800.0;     // voiced energy stays well inside the 16 kHz engine band
constexpr double kEchoDirectGain = 0.4;           // loudspeaker-to-microphone direct path
constexpr int kEchoReflections = 40;              // sparse random reflections after the direct path
constexpr double kEchoSpreadMs = 90.0;            // reflections arrive within this time after the direct path
constexpr double kEchoDecayMs = 25.0;             // time constant of the reflections' decay
constexpr int kSpeakerMicOffset = 5;              // extra samples from the loudspeaker to the second microphone
constexpr int kSincHalfTaps = 16;                 // half length of the fractional-delay filter
constexpr double kNoiseCutoffHz = 2000.0;         // corner of the four one-pole noise low-passes

struct Segment {
  SegmentKind kind;
  double seconds;
};

// One timeline cycle: convergence on far-end speech, then every condition.
constexpr Segment kTimeline[] = {
    {SegmentKind::kFarEnd, 5.0}, {SegmentKind::kPause, 2.0}, {SegmentKind::kNearEnd, 4.0},
    {SegmentKind::kFarEnd, 4.0}, {SegmentKind::kPause, 2.0}, {SegmentKind::kDoubleTalk, 4.0},
    {SegmentKind::kFarEnd, 4.0}, {SegmentKind::kPause, 2.0},
};

bool TalkerActive(SegmentKind k) { return k == SegmentKind::kNearEnd || k == SegmentKind::kDoubleTalk; }
bool FarEndActive(SegmentKind k) { return k == SegmentKind::kFarEnd || k == SegmentKind::kDoubleTalk; }

// Voiced speech over the samples where `active` is set: syllables of moving
// pitch separated by short gaps, harmonics shaped by two formants, scaled to
// `rms` over the active samples.
std::vector<double> SpeechLike(const std::vector<bool>& active, double rate, double basePitch, double rms,
                               SceneRandom& random) {
  const size_t n = active.size();
  std::vector<double> out(n, 0.0);
  const double pi = std::numbers::pi;
  size_t i = 0;
  double phase = 0.0;
  while (i < n) {
    if (!active[i]) {
      ++i;
      continue;
    }
    const size_t length = static_cast<size_t>(random.Uniform(0.12, 0.32) * rate);
    const size_t gap = static_cast<size_t>(random.Uniform(0.04, 0.16) * rate);
    const double pitch = basePitch * random.Uniform(0.85, 1.2);
    const double glide = random.Uniform(-0.25, 0.25);  // relative pitch change over the syllable
    const double f1 = random.Uniform(300.0, 800.0);
    const double f2 = random.Uniform(900.0, 2200.0);
    const int harmonics = static_cast<int>(kHarmonicCeilingHz / (pitch * 1.3));
    std::vector<double> gains(static_cast<size_t>(harmonics) + 1, 0.0);
    for (int k = 1; k <= harmonics; ++k) {
      const double f = k * pitch;
      const double d1 = (f - f1) / 150.0, d2 = (f - f2) / 250.0;
      gains[static_cast<size_t>(k)] = (1.0 + 3.0 * std::exp(-d1 * d1) + 2.0 * std::exp(-d2 * d2)) / k;
    }
    for (size_t j = 0; j < length && i + j < n && active[i + j]; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(length);
      const double f0 = pitch * (1.0 + glide * t + 0.05 * std::sin(2.0 * pi * 5.0 * t));
      phase += 2.0 * pi * f0 / rate;
      if (phase > 2.0 * pi) phase -= 2.0 * pi;
      const double envelope = std::sin(pi * t);  // smooth onset and release
      // sin(k phase) by the Chebyshev recurrence.
      const double c = std::cos(phase);
      double previous = 0.0, current = std::sin(phase), sum = 0.0;
      for (int k = 1; k <= harmonics; ++k) {
        sum += gains[static_cast<size_t>(k)] * current;
        const double next = 2.0 * c * current - previous;
        previous = current;
        current = next;
      }
      out[i + j] = envelope * sum;
    }
    i += length + gap;
  }
  double energy = 0.0;
  size_t count = 0;
  for (size_t j = 0; j < n; ++j) {
    if (active[j]) {
      energy += out[j] * out[j];
      ++count;
    }
  }
  const double scale = (count == 0 || energy == 0.0) ? 0.0 : rms / std::sqrt(energy / count);
  for (double& s : out)
    s *= scale;
  return out;
}

std::vector<double> LowPassNoise(size_t n, double rate, double rms, SceneRandom& random) {
  std::vector<double> out(n);
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * kNoiseCutoffHz / rate);
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    s1 += a * (random.Gaussian() - s1);
    s2 += a * (s1 - s2);
    s3 += a * (s2 - s3);
    s4 += a * (s3 - s4);
    out[i] = s4;
    energy += s4 * s4;
  }
  const double scale = energy == 0.0 ? 0.0 : rms / std::sqrt(energy / static_cast<double>(n));
  for (double& s : out)
    s *= scale;
  return out;
}

struct Tap {
  size_t delay;
  double gain;
};

// Direct path after the playback latency, then sparse reflections decaying exponentially.
std::vector<Tap> RoomResponse(double rate, double delayMs, SceneRandom& random) {
  std::vector<Tap> taps;
  const size_t direct = static_cast<size_t>(std::lround(delayMs * rate / 1000.0));
  taps.push_back({direct, kEchoDirectGain});
  for (int r = 0; r < kEchoReflections; ++r) {
    const double afterMs = random.Uniform(1.0, kEchoSpreadMs);
    const double gain = kEchoDirectGain * 0.5 * random.Gaussian() * std::exp(-afterMs / kEchoDecayMs);
    taps.push_back({direct + static_cast<size_t>(afterMs * rate / 1000.0), gain});
  }
  return taps;
}

std::vector<double> Convolve(const std::vector<double>& x, const std::vector<Tap>& taps, size_t offset) {
  std::vector<double> out(x.size(), 0.0);
  for (const Tap& tap : taps) {
    const size_t d = tap.delay + offset;
    for (size_t i = d; i < x.size(); ++i)
      out[i] += tap.gain * x[i - d];
  }
  return out;
}

// sum[i] += part[i], for the mix summed part by part.
void AddInto(std::vector<double>& sum, const std::vector<double>& part) {
  for (size_t i = 0; i < sum.size(); ++i)
    sum[i] += part[i];
}

}  // namespace

uint64_t SceneRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double SceneRandom::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

double SceneRandom::Uniform(double low, double high) { return low + (high - low) * Uniform(); }

double SceneRandom::Gaussian() {
  const double u1 = 1.0 - Uniform();  // (0, 1]: the logarithm stays finite
  const double u2 = Uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::vector<double> FractionalDelay(const std::vector<double>& signal, double delaySamples) {
  const long whole = static_cast<long>(std::floor(delaySamples));
  const double fraction = delaySamples - static_cast<double>(whole);
  std::vector<double> taps(2 * kSincHalfTaps + 1);
  for (int k = -kSincHalfTaps; k <= kSincHalfTaps; ++k) {
    const double x = k - fraction;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (kSincHalfTaps + 1));
    taps[static_cast<size_t>(k + kSincHalfTaps)] = sinc * window;
  }
  const long n = static_cast<long>(signal.size());
  std::vector<double> out(signal.size(), 0.0);
  for (long i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int k = -kSincHalfTaps; k <= kSincHalfTaps; ++k) {
      const long j = i - whole - k;
      if (j >= 0 && j < n) sum += taps[static_cast<size_t>(k + kSincHalfTaps)] * signal[static_cast<size_t>(j)];
    }
    out[static_cast<size_t>(i)] = sum;
  }
  return out;
}

double SceneCycleSeconds() {
  double total = 0.0;
  for (const Segment& s : kTimeline)
    total += s.seconds;
  return total;
}

Scene SynthesiseScene(const SceneConfig& config) {
  Scene scene;
  const unsigned fc = config.farChannels;
  if ((fc != 1 && fc != 2 && fc != 4 && fc != 6 && fc != 8) || config.sampleRate < 100 || config.cycles == 0) {
    return scene;
  }
  const double rate = config.sampleRate;
  scene.sampleRate = config.sampleRate;
  scene.farChannels = fc;
  scene.tickFrames = config.sampleRate / 100;
  for (unsigned c = 0; c < config.cycles; ++c) {
    for (const Segment& s : kTimeline) {
      const size_t ticks = static_cast<size_t>(std::lround(s.seconds * 100.0));
      scene.tickKinds.insert(scene.tickKinds.end(), ticks, s.kind);
    }
  }
  const size_t n = scene.tickKinds.size() * scene.tickFrames;
  scene.frames = n;
  std::vector<bool> talking(n), farTalking(n);
  for (size_t i = 0; i < n; ++i) {
    const SegmentKind kind = scene.tickKinds[i / scene.tickFrames];
    talking[i] = TalkerActive(kind);
    farTalking[i] = FarEndActive(kind);
  }
  SceneRandom random(config.seed);
  std::vector<double> talker = SpeechLike(talking, rate, 120.0, kTalkerRms, random);
  const std::vector<double> farEnd = SpeechLike(farTalking, rate, 200.0, kFarEndRms, random);

  // Each microphone is summed in place, talker + echo + common noise + own
  // noise, every part let go once it is added: a long scene holds a few
  // signals at a time rather than all of them.
  // Plane wave: the second microphone hears the talker later by d sin(angle) / c.
  const double pi = std::numbers::pi;
  const double tau = config.micSpacingMm * std::sin(config.talkerAngleDeg * pi / 180.0) / kSpeedOfSoundMmPerS * rate;
  const double base = kSincHalfTaps + 1.0 + (tau < 0.0 ? -tau : 0.0);
  std::vector<double> mic0 = FractionalDelay(talker, base);
  std::vector<double> mic1 = FractionalDelay(talker, base + tau);
  std::vector<double>().swap(talker);

  const std::vector<Tap> room = RoomResponse(rate, config.echoDelayMs, random);
  AddInto(mic0, Convolve(farEnd, room, 0));
  AddInto(mic1, Convolve(farEnd, room, kSpeakerMicOffset));
  {
    const std::vector<double> common = LowPassNoise(n, rate, kNoiseRms * kNoiseCommonShare, random);
    AddInto(mic0, common);
    AddInto(mic1, common);
  }
  const double ownRms = kNoiseRms * std::sqrt(1.0 - kNoiseCommonShare * kNoiseCommonShare);
  AddInto(mic0, LowPassNoise(n, rate, ownRms, random));
  AddInto(mic1, LowPassNoise(n, rate, ownRms, random));

  scene.mic.resize(2 * n);
  for (size_t i = 0; i < n; ++i) {
    scene.mic[2 * i] = static_cast<float>(mic0[i]);
    scene.mic[2 * i + 1] = static_cast<float>(mic1[i]);
  }
  std::vector<double>().swap(mic0);
  std::vector<double>().swap(mic1);

  // Playback: the far-end speech in the front channels (so every downmix gives
  // it back), low-level noise in LFE and surround channels.
  scene.farEnd.resize(static_cast<size_t>(fc) * n);
  std::vector<std::vector<double>> side;
  for (unsigned c = 3; c < fc; ++c)
    side.push_back(LowPassNoise(n, rate, kSideChannelRms, random));
  for (size_t i = 0; i < n; ++i) {
    float* frame = &scene.farEnd[i * fc];
    const float x = static_cast<float>(farEnd[i]);
    for (unsigned c = 0; c < fc && c < 3; ++c)
      frame[c] = x;
    for (unsigned c = 3; c < fc; ++c)
      frame[c] = static_cast<float>(side[c - 3][i]);
  }
  return scene;
}

}  // namespace vl::host
