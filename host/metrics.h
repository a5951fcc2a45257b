// What the host measures on the engine's output: level reductions over chosen
// stretches of the scene (echo during far-end-only speech, noise during
// pauses), the similarity of two signals after the best alignment, bit-exact
// channel comparison and the real-time factor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/scene.h"
#include "host/signal_source.h"

namespace vl::host {

// Energy ratio of one stretch selection, in dB.
struct Measurement {
  bool valid = false;  // false when nothing was selected or the reference is silent
  double db = 0.0;     // 10 log10(reference energy / processed energy)
  size_t frames = 0;   // frames that entered the sums
};

// Ticks of `kind` at or after `firstTick`, leaving out the first `guardTicks`
// of every stretch of that kind (the echo tail and the engine's own delay
// still carry the previous condition there).
std::vector<bool> SelectTicks(const std::vector<SegmentKind>& kinds, SegmentKind kind, size_t firstTick,
                              size_t guardTicks);

// 10 log10(sum before^2 / sum after^2) over the selected ticks of `tickFrames` frames.
Measurement LevelReduction(const std::vector<float>& before, const std::vector<float>& after,
                           const std::vector<bool>& ticks, size_t tickFrames);

// The best integer lag of `test` behind `reference` in [0, maxLag] by cross-
// correlation over [begin, end) of the reference, and the match there:
// 10 log10(|r|^2 / |r - g t|^2) with the least-squares gain g.
struct Alignment {
  bool valid = false;
  size_t lag = 0;     // samples the test lags the reference
  double gain = 0.0;  // least-squares gain of the lagged test
  double db = 0.0;    // reference energy over residual energy
};
Alignment AlignedSimilarity(const std::vector<float>& reference, const std::vector<float>& test, size_t begin,
                            size_t end, size_t maxLag);

// True when both have the same length and every sample has the same bits.
bool BitEqual(const std::vector<float>& a, const std::vector<float>& b);

// Samples that are not finite.
size_t CountNonFinite(const std::vector<float>& samples);

// Channel `channel` of `channels` interleaved.
std::vector<float> Deinterleave(const std::vector<float>& interleaved, unsigned channels, unsigned channel);

// Processing time over audio time.
double RealTimeFactor(double processingSeconds, double audioSeconds);

// Ticks each value 0, 1 and 2 of one setting held over `ticks` ticks: it
// starts at `initial` and takes each change's value from the change's tick on
// (changes in tick order as (tick, value); a tick past the end counts as the
// end; values above 2 are counted nowhere).
std::array<size_t, 3> TicksPerValue(const std::vector<std::pair<size_t, unsigned>>& changes, unsigned initial,
                                    size_t ticks);

// A sample counts as clipped at or beyond the largest 16-bit value, 32767/32768 of full scale.
constexpr double kClipLevel = 32767.0 / 32768.0;

// Level of one channel relative to full scale (1.0): RMS and peak in dBFS
// (minus infinity for silence) over its finite samples, the count of clipped
// samples and the count of samples that are not finite.
struct ChannelLevel {
  double rmsDbfs = 0.0;
  double peakDbfs = 0.0;
  size_t clipped = 0;
  size_t nonFinite = 0;  // NaN or infinite samples, left out of the RMS and the peak
};

// The level of every channel over the first `frames` frames (fewer when the
// signal is shorter).
std::vector<ChannelLevel> ChannelLevels(const std::vector<float>& interleaved, unsigned channels, size_t frames);

// How far `test` lags `reference`: the alignment of AlignedSimilarity over the
// loudest `windowFrames` of the test signal (chosen in steps of `stepFrames`;
// an enhanced output is loudest where the talker is), with lags up to
// `maxLag` samples.
Alignment EstimateLag(const std::vector<float>& reference, const std::vector<float>& test, size_t windowFrames,
                      size_t stepFrames, size_t maxLag);

// The same measurements over sources, of the first channel where one signal is
// meant, walked block by block or read back stretch by stretch, so a signal of
// any length is measured in bounded memory; each figure is that of the
// whole-signal form above, to the bit.
Measurement LevelReduction(const SignalSource& before, const SignalSource& after, const std::vector<bool>& ticks,
                           size_t tickFrames);
Alignment AlignedSimilarity(const SignalSource& reference, const SignalSource& test, size_t begin, size_t end,
                            size_t maxLag);
std::vector<ChannelLevel> ChannelLevels(const SignalSource& source, size_t frames);
Alignment EstimateLag(const SignalSource& reference, const SignalSource& test, size_t windowFrames, size_t stepFrames,
                      size_t maxLag);

// Whether channel `ca` of `a` and channel `cb` of `b` hold the same bits over
// `frames` frames; `a` must hold exactly that many, `b` at least as many.
bool SameBits(const SignalSource& a, unsigned ca, const SignalSource& b, unsigned cb, size_t frames);

}  // namespace vl::host
