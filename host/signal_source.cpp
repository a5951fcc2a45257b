// Readers over samples in memory, and the walks every measurement shares.
#include "host/signal_source.h"

#include <cstring>
#include <memory>

namespace vl::host {
namespace {

// Builds SignalSource readers over float vectors and offers the walks that pull stretches through
// them. Both in-memory readers end in CopyFrames, which zero-fills whatever lies past the last
// frame, so a request may overrun the recording. ReadFrom adds the same for frames before the
// start, and ForEachBlock cuts a long signal into bounded reads. These walks touch samples only
// through source.read, so they serve any reader that keeps that contract.
void CopyFrames(const float* samples, size_t total, unsigned channels, size_t first, size_t frames, float* out) {
  const size_t have = first < total ? (total - first < frames ? total - first : frames) : 0;
  if (have > 0) std::memcpy(out, samples + first * channels, have * channels * sizeof(float));
  if (have < frames) std::memset(out + have * channels, 0, (frames - have) * channels * sizeof(float));
}

}  // namespace

SignalSource SourceOf(const std::vector<float>& samples, unsigned channels, uint32_t rate) {
  SignalSource s;
  s.rate = rate;
  s.channels = channels;
  s.frames = channels != 0 ? samples.size() / channels : 0;
  const size_t total = s.frames;
  // The vector is held by reference and total is fixed now, so it must outlive every copy of this
  // reader and not shrink.
  s.read = [&samples, channels, total](size_t first, size_t frames, float* out) {
    CopyFrames(samples.data(), total, channels, first, frames, out);
  };
  return s;
}

SignalSource OwnedSource(std::vector<float> samples, unsigned channels, uint32_t rate) {
  auto held = std::make_shared<const std::vector<float>>(std::move(samples));
  SignalSource s = SourceOf(*held, channels, rate);
  const size_t total = s.frames;
  // Replaces SourceOf's reader, which only refers to the vector, with one that shares ownership,
  // so copies of the source keep one buffer alive.
  s.read = [held, channels, total](size_t first, size_t frames, float* out) {
    CopyFrames(held->data(), total, channels, first, frames, out);
  };
  return s;
}

SignalSource FirstChannelOf(SignalSource source) {
  if (source.channels <= 1) return source;
  SignalSource s;
  s.rate = source.rate;
  s.channels = 1;
  s.frames = source.frames;
  s.error = source.error;
  // Shared by all copies of this reader, so they must not read at the same time.
  auto scratch = std::make_shared<std::vector<float>>();
  s.read = [source = std::move(source), scratch](size_t first, size_t frames, float* out) {
    if (scratch->size() < frames * source.channels) scratch->resize(frames * source.channels);
    source.read(first, frames, scratch->data());
    for (size_t i = 0; i < frames; ++i)
      out[i] = (*scratch)[i * source.channels];
  };
  return s;
}

void ReadFrom(const SignalSource& source, long long first, size_t frames, float* out) {
  size_t skip = 0;
  if (first < 0) {
    // With first -30 and frames 100, 30 frames are zeroed and 70 read from frame 0; with first
    // -200 all 100 are zeros.
    skip = static_cast<unsigned long long>(-first) < frames ? static_cast<size_t>(-first) : frames;
    std::memset(out, 0, skip * source.channels * sizeof(float));
  }
  if (skip < frames) {
    source.read(static_cast<size_t>(first + static_cast<long long>(skip)), frames - skip, out + skip * source.channels);
  }
}

std::vector<float> ReadChannel(const SignalSource& source, unsigned channel, size_t first, size_t frames) {
  std::vector<float> interleaved(frames * source.channels);
  if (frames > 0) source.read(first, frames, interleaved.data());
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i)
    out[i] = interleaved[i * source.channels + channel];
  return out;
}

void ForEachBlock(const SignalSource& source, size_t frames,
                  const std::function<void(const float* block, size_t first, size_t count)>& each) {
  // One buffer is reused, so each block is valid only during its call; 40000 frames arrive as
  // 16384, 16384 and 7232.
  std::vector<float> block((frames < kSourceBlockFrames ? frames : kSourceBlockFrames) * source.channels);
  for (size_t at = 0; at < frames;) {
    const size_t n = frames - at < kSourceBlockFrames ? frames - at : kSourceBlockFrames;
    source.read(at, n, block.data());
    each(block.data(), at, n);
    at += n;
  }
}

}  // namespace vl::host
