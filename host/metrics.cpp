// Output measurements of the host.
#include "host/metrics.h"

#include <cmath>
#include <cstring>

namespace vl::host {
namespace {

// Measures float signals, either held in vectors or read through a SignalSource: energy ratios
// over selected ticks, lag and gain alignment, per-channel levels and bit comparison. The vector
// forms of LevelReduction, ChannelLevels and EstimateLag wrap their input with SourceOf and run
// the source form, while AlignedSimilarity goes the other way and reads the compared stretch into
// vectors. EstimateLag first finds the loudest window of the test signal, then has
// AlignedSimilarity align it. No state is kept between calls, and a result must be checked for
// valid before its dB figure is used.
constexpr double kSilentEnergy = 1e-30;  // floor of a processed energy, so a silent output stays finite

}  // namespace

std::vector<bool> SelectTicks(const std::vector<SegmentKind>& kinds, SegmentKind kind, size_t firstTick,
                              size_t guardTicks) {
  std::vector<bool> selected(kinds.size(), false);
  size_t runStart = 0;
  for (size_t t = 0; t < kinds.size(); ++t) {
    // A run starts wherever the kind changes, even before firstTick, so the guard is counted from
    // the real start of the stretch. A run from tick 95 with firstTick 100 and guardTicks 10 is
    // first selected at tick 105.
    if (t == 0 || kinds[t] != kinds[t - 1]) runStart = t;
    selected[t] = kinds[t] == kind && t >= firstTick && t - runStart >= guardTicks;
  }
  return selected;
}

Measurement LevelReduction(const std::vector<float>& before, const std::vector<float>& after,
                           const std::vector<bool>& ticks, size_t tickFrames) {
  return LevelReduction(SourceOf(before, 1, 0), SourceOf(after, 1, 0), ticks, tickFrames);
}

Measurement LevelReduction(const SignalSource& before, const SignalSource& after, const std::vector<bool>& ticks,
                           size_t tickFrames) {
  Measurement m;
  if (tickFrames == 0) return m;
  double eBefore = 0.0, eAfter = 0.0;
  const size_t n = before.frames < after.frames ? before.frames : after.frames;
  for (size_t t = 0; t < ticks.size(); ++t) {
    const size_t begin = t * tickFrames;
    if (!ticks[t] || begin >= n) continue;
    // The last tick may be cut short by the shorter signal: with 480 frames per tick and n = 1000,
    // tick 2 begins at 960 and adds 40 frames.
    const size_t count = (begin + tickFrames < n ? begin + tickFrames : n) - begin;
    const std::vector<float> b = ReadChannel(before, 0, begin, count);
    const std::vector<float> a = ReadChannel(after, 0, begin, count);
    for (size_t i = 0; i < count; ++i) {
      eBefore += static_cast<double>(b[i]) * b[i];
      eAfter += static_cast<double>(a[i]) * a[i];
      ++m.frames;
    }
  }
  // A silent reference returns here with frames already counted but valid still false.
  if (m.frames == 0 || eBefore <= 0.0) return m;
  m.valid = true;
  // Positive means the processed signal is quieter: half the amplitude is a quarter of the energy,
  // a ratio of 4, about 6.02 dB.
  m.db = 10.0 * std::log10(eBefore / (eAfter > kSilentEnergy ? eAfter : kSilentEnergy));
  return m;
}

Alignment AlignedSimilarity(const std::vector<float>& reference, const std::vector<float>& test, size_t begin,
                            size_t end, size_t maxLag) {
  Alignment a;
  if (end > reference.size()) end = reference.size();
  // Every lag reads the test up to end - 1 + maxLag, so end is pulled back until the largest lag
  // fits: 1000 test samples and maxLag 100 allow end up to 900. The size check comes first because
  // the unsigned subtraction would wrap.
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
    // The strict comparison keeps the smallest lag among equal scores, and the start at -1 lets
    // lag 0 win even when a silent test scores 0. Since cross is squared, an inverted copy matches
    // as well as an upright one and gets a negative gain.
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

Alignment AlignedSimilarity(const SignalSource& reference, const SignalSource& test, size_t begin, size_t end,
                            size_t maxLag) {
  // The limits of the vector form are applied before anything is read, so both reads below stay
  // inside their signals.
  if (end > reference.frames) end = reference.frames;
  if (end + maxLag > test.frames) {
    if (test.frames < maxLag + 1) return Alignment{};
    if (end > test.frames - maxLag) end = test.frames - maxLag;
  }
  if (begin >= end) return Alignment{};
  // Only the stretch compared, and the test that far beyond it.
  const std::vector<float> r = ReadChannel(reference, 0, begin, end - begin);
  // Both stretches start at the same frame, so a lag found from index 0 here is also the lag
  // between the full signals.
  const std::vector<float> t = ReadChannel(test, 0, begin, end - begin + maxLag);
  return AlignedSimilarity(r, t, 0, end - begin, maxLag);
}

bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  // The empty case is decided first because data() of an empty vector may be null, which memcmp
  // does not accept even for zero bytes. Comparing bits tells 0.0 from -0.0 and lets identical
  // NaNs match.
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
  // The division drops an incomplete last frame: 7 samples in 2 channels give 3.
  out.resize(interleaved.size() / channels);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = interleaved[i * channels + channel];
  return out;
}

std::vector<ChannelLevel> ChannelLevels(const std::vector<float>& interleaved, unsigned channels, size_t frames) {
  if (channels == 0) return {};
  return ChannelLevels(SourceOf(interleaved, channels, 0), frames);
}

std::vector<ChannelLevel> ChannelLevels(const SignalSource& source, size_t frames) {
  std::vector<ChannelLevel> levels;
  const unsigned channels = source.channels;
  if (channels == 0) return levels;
  if (frames > source.frames) frames = source.frames;
  levels.resize(channels);
  std::vector<double> energy(channels, 0.0), peak(channels, 0.0);
  ForEachBlock(source, frames, [&](const float* block, size_t, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      for (unsigned c = 0; c < channels; ++c) {
        const double x = block[i * channels + c];
        // A single NaN in the sum would make the whole channel's energy NaN, so such samples are
        // only counted.
        if (!std::isfinite(x)) {
          ++levels[c].nonFinite;
          continue;
        }
        energy[c] += x * x;
        const double a = std::fabs(x);
        if (a > peak[c]) peak[c] = a;
        if (a >= kClipLevel) ++levels[c].clipped;
      }
    }
  });
  for (unsigned c = 0; c < channels; ++c) {
    // The mean runs over the finite samples alone; a channel without any gets an RMS of 0 and so
    // minus infinity. An RMS of 0.5 gives about -6.02 dBFS.
    const size_t finite = frames - levels[c].nonFinite;
    const double rms = finite > 0 ? std::sqrt(energy[c] / static_cast<double>(finite)) : 0.0;
    levels[c].rmsDbfs = rms > 0.0 ? 20.0 * std::log10(rms) : -HUGE_VAL;
    levels[c].peakDbfs = peak[c] > 0.0 ? 20.0 * std::log10(peak[c]) : -HUGE_VAL;
  }
  return levels;
}

Alignment EstimateLag(const std::vector<float>& reference, const std::vector<float>& test, size_t windowFrames,
                      size_t stepFrames, size_t maxLag) {
  return EstimateLag(SourceOf(reference, 1, 0), SourceOf(test, 1, 0), windowFrames, stepFrames, maxLag);
}

Alignment EstimateLag(const SignalSource& reference, const SignalSource& test, size_t windowFrames, size_t stepFrames,
                      size_t maxLag) {
  if (stepFrames == 0 || windowFrames == 0) return Alignment{};
  const size_t n = reference.frames < test.frames ? reference.frames : test.frames;
  // This keeps usable at 1 or more and the subtraction from wrapping.
  if (n <= maxLag) return Alignment{};
  const size_t usable = n - maxLag;
  if (windowFrames > usable) windowFrames = usable;
  // Energy per step, then the window of whole steps with the most, in one
  // pass that keeps only the window's own steps.
  const size_t steps = usable / stepFrames;
  const size_t windowSteps = windowFrames / stepFrames > 0 ? windowFrames / stepFrames : 1;
  std::vector<double> recent(windowSteps, 0.0);  // step s's energy at s % windowSteps
  size_t bestStart = 0, s = 0;
  double bestEnergy = -1.0, sum = 0.0, stepEnergy = 0.0;
  ForEachBlock(test, steps * stepFrames, [&](const float* block, size_t first, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const double x = block[i * test.channels];
      stepEnergy += x * x;
      // Steps end at multiples of stepFrames counted from the start of the signal, so block
      // boundaries do not move them.
      if ((first + i + 1) % stepFrames != 0) continue;
      sum += stepEnergy;
      // The slot about to be overwritten holds the step that leaves the window, so it is
      // subtracted first. With windowSteps 3 and s = 4, slot 1 gives up step 1 and the window
      // covers steps 2 to 4, so bestStart would be 2.
      if (s >= windowSteps) sum -= recent[s % windowSteps];
      recent[s % windowSteps] = stepEnergy;
      if (s + 1 >= windowSteps && sum > bestEnergy) {
        bestEnergy = sum;
        bestStart = s + 1 - windowSteps;
      }
      stepEnergy = 0.0;
      ++s;
    }
  });
  // A signal shorter than one step has no window to choose from, so its whole usable length is
  // compared.
  const size_t begin = steps > 0 ? bestStart * stepFrames : 0;
  const size_t end = steps > 0 ? begin + windowSteps * stepFrames : usable;
  return AlignedSimilarity(reference, test, begin, end < usable ? end : usable, maxLag);
}

bool SameBits(const SignalSource& a, unsigned ca, const SignalSource& b, unsigned cb, size_t frames) {
  if (a.frames != frames || b.frames < frames) return false;
  bool same = true;
  ForEachBlock(a, frames, [&](const float* block, size_t first, size_t count) {
    // The walk goes on after a mismatch, but the remaining blocks cost no further reads of b.
    if (!same) return;
    const std::vector<float> other = ReadChannel(b, cb, first, count);
    for (size_t i = 0; i < count && same; ++i)
      same = std::memcmp(&block[i * a.channels + ca], &other[i], sizeof(float)) == 0;
  });
  return same;
}

std::array<size_t, 3> TicksPerValue(const std::vector<std::pair<size_t, unsigned>>& changes, unsigned initial,
                                    size_t ticks) {
  std::array<size_t, 3> held{0, 0, 0};
  unsigned value = initial;
  size_t from = 0;
  for (const auto& [tick, next] : changes) {
    // Clamping to the range from `from` to ticks keeps at - from from wrapping. Starting at 1 with
    // changes (3, 0) and (5, 2) over 10 ticks, value 1 holds 3 ticks, value 0 holds 2 and value 2
    // holds 5.
    const size_t at = tick < ticks ? (tick > from ? tick : from) : ticks;
    if (value < held.size()) held[value] += at - from;
    from = at;
    value = next;
  }
  if (value < held.size()) held[value] += ticks - from;
  return held;
}

double RealTimeFactor(double processingSeconds, double audioSeconds) {
  // Below 1 is faster than real time: 1 s of work for 10 s of audio gives 0.1. Without audio the
  // result is 0.
  return audioSeconds > 0.0 ? processingSeconds / audioSeconds : 0.0;
}

}  // namespace vl::host
