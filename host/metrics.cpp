// Output measurements of the host.
#include "host/metrics.h"

#include <cmath>
#include <cstring>

namespace vl::host {
namespace {

constexpr double kSilentEnergy = 1e-30;  // floor of a processed energy, so a silent output stays finite

}  // namespace

std::vector<bool> SelectTicks(const std::vector<SegmentKind>& kinds, SegmentKind kind, size_t firstTick,
                              size_t guardTicks) {
  std::vector<bool> selected(kinds.size(), false);
  size_t runStart = 0;
  for (size_t t = 0; t < kinds.size(); ++t) {
    if (t == 0 || kinds[t] != kinds[t - 1]) runStart = t;
    selected[t] = kinds[t] == kind && t >= firstTick && t - runStart >= guardTicks;
  }
  return selected;
}

Measurement LevelReduction(const std::vector<float>& before, const std::vector<float>& after,
                           const std::vector<bool>& ticks, size_t tickFrames) {
  Measurement m;
  if (tickFrames == 0) return m;
  double eBefore = 0.0, eAfter = 0.0;
  const size_t n = before.size() < after.size() ? before.size() : after.size();
  for (size_t t = 0; t < ticks.size(); ++t) {
    if (!ticks[t]) continue;
    const size_t begin = t * tickFrames;
    const size_t end = begin + tickFrames < n ? begin + tickFrames : n;
    for (size_t i = begin; i < end; ++i) {
      eBefore += static_cast<double>(before[i]) * before[i];
      eAfter += static_cast<double>(after[i]) * after[i];
      ++m.frames;
    }
  }
  if (m.frames == 0 || eBefore <= 0.0) return m;
  m.valid = true;
  m.db = 10.0 * std::log10(eBefore / (eAfter > kSilentEnergy ? eAfter : kSilentEnergy));
  return m;
}

Alignment AlignedSimilarity(const std::vector<float>& reference, const std::vector<float>& test, size_t begin,
                            size_t end, size_t maxLag) {
  Alignment a;
  if (end > reference.size()) end = reference.size();
  if (end + maxLag > test.size()) {
    if (test.size() < maxLag + 1) return a;
    if (end > test.size() - maxLag) end = test.size() - maxLag;
  }
  if (begin >= end) return a;
  double best = -1.0;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double cross = 0.0, power = 0.0;
    for (size_t i = begin; i < end; ++i) {
      cross += static_cast<double>(reference[i]) * test[i + lag];
      power += static_cast<double>(test[i + lag]) * test[i + lag];
    }
    // The residual after the least-squares gain falls as cross^2 / power rises.
    const double score = power > 0.0 ? cross * cross / power : 0.0;
    if (score > best) {
      best = score;
      a.lag = lag;
      a.gain = power > 0.0 ? cross / power : 0.0;
    }
  }
  double eRef = 0.0, eRes = 0.0;
  for (size_t i = begin; i < end; ++i) {
    const double r = reference[i];
    const double e = r - a.gain * test[i + a.lag];
    eRef += r * r;
    eRes += e * e;
  }
  if (eRef <= 0.0) return a;
  a.valid = true;
  a.db = 10.0 * std::log10(eRef / (eRes > kSilentEnergy ? eRes : kSilentEnergy));
  return a;
}

bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

size_t CountNonFinite(const std::vector<float>& samples) {
  size_t count = 0;
  for (float s : samples)
    count += std::isfinite(s) ? 0 : 1;
  return count;
}

std::vector<float> Deinterleave(const std::vector<float>& interleaved, unsigned channels, unsigned channel) {
  std::vector<float> out;
  if (channels == 0 || channel >= channels) return out;
  out.resize(interleaved.size() / channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = interleaved[i * channels + channel];
  return out;
}

std::vector<ChannelLevel> ChannelLevels(const std::vector<float>& interleaved, unsigned channels, size_t frames) {
  std::vector<ChannelLevel> levels;
  if (channels == 0) return levels;
  if (frames > interleaved.size() / channels) frames = interleaved.size() / channels;
  levels.resize(channels);
  for (unsigned c = 0; c < channels; ++c) {
    double energy = 0.0, peak = 0.0;
    size_t clipped = 0, nonFinite = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double x = interleaved[i * channels + c];
      if (!std::isfinite(x)) {
        ++nonFinite;
        continue;
      }
      energy += x * x;
      const double a = std::fabs(x);
      if (a > peak) peak = a;
      if (a >= kClipLevel) ++clipped;
    }
    const size_t finite = frames - nonFinite;
    const double rms = finite > 0 ? std::sqrt(energy / static_cast<double>(finite)) : 0.0;
    levels[c].rmsDbfs = rms > 0.0 ? 20.0 * std::log10(rms) : -HUGE_VAL;
    levels[c].peakDbfs = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    levels[c].clipped = clipped;
    levels[c].nonFinite = nonFinite;
  }
  return levels;
}

Alignment EstimateLag(const std::vector<float>& reference, const std::vector<float>& test, size_t windowFrames,
                      size_t stepFrames, size_t maxLag) {
  if (stepFrames == 0 || windowFrames == 0) return Alignment{};
  const size_t n = reference.size() < test.size() ? reference.size() : test.size();
  if (n <= maxLag) return Alignment{};
  const size_t usable = n - maxLag;
  if (windowFrames > usable) windowFrames = usable;
  // Energy per step, then the window of whole steps with the most.
  const size_t steps = usable / stepFrames;
  const size_t windowSteps = windowFrames / stepFrames > 0 ? windowFrames / stepFrames : 1;
  std::vector<double> stepEnergy(steps, 0.0);
  for (size_t s = 0; s < steps; ++s) {
    for (size_t i = s * stepFrames; i < (s + 1) * stepFrames; ++i) {
      stepEnergy[s] += static_cast<double>(test[i]) * test[i];
    }
  }
  size_t bestStart = 0;
  double bestEnergy = -1.0, sum = 0.0;
  for (size_t s = 0; s < steps; ++s) {
    sum += stepEnergy[s];
    if (s >= windowSteps) sum -= stepEnergy[s - windowSteps];
    if (s + 1 >= windowSteps && sum > bestEnergy) {
      bestEnergy = sum;
      bestStart = s + 1 - windowSteps;
    }
  }
  const size_t begin = steps > 0 ? bestStart * stepFrames : 0;
  const size_t end = steps > 0 ? begin + windowSteps * stepFrames : usable;
  return AlignedSimilarity(reference, test, begin, end < usable ? end : usable, maxLag);
}

std::array<size_t, 3> TicksPerValue(const std::vector<std::pair<size_t, unsigned>>& changes, unsigned initial,
                                    size_t ticks) {
  std::array<size_t, 3> held{0, 0, 0};
  unsigned value = initial;
  size_t from = 0;
  for (const auto& [tick, next] : changes) {
    const size_t at = tick < ticks ? (tick > from ? tick : from) : ticks;
    if (value < held.size()) held[value] += at - from;
    from = at;
    value = next;
  }
  if (value < held.size()) held[value] += ticks - from;
  return held;
}

double RealTimeFactor(double processingSeconds, double audioSeconds) {
  return audioSeconds > 0.0 ? processingSeconds / audioSeconds : 0.0;
}

}  // namespace vl::host
