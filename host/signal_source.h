// A recording seen through a reader, so that the host can walk a file of any
// length block by block (or look again at one stretch of it) without holding
// it whole; the same reader over samples in memory serves the scene and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vl::host {

// `read(first, frames, out)` writes `frames` interleaved frames from frame
// `first` (zeros past the end); `error`, when set, says why a read failed
// ("" while none has).
struct SignalSource {
  uint32_t rate = 0;
  unsigned channels = 0;
  size_t frames = 0;
  std::function<void(size_t first, size_t frames, float* out)> read;
  std::function<std::string()> error;
};

constexpr size_t kSourceBlockFrames = 16384;  // frames per read when a whole signal is walked

// A source over interleaved samples the caller keeps alive.
SignalSource SourceOf(const std::vector<float>& samples, unsigned channels, uint32_t rate);

// A source that holds its samples.
SignalSource OwnedSource(std::vector<float> samples, unsigned channels, uint32_t rate);

// The first channel of a source, as a one-channel source.
SignalSource FirstChannelOf(SignalSource source);

// `frames` frames from frame `first`, which may lie before the start (zeros there).
void ReadFrom(const SignalSource& source, long long first, size_t frames, float* out);

// Channel `channel` over frames [first, first + frames), zeros past the end.
std::vector<float> ReadChannel(const SignalSource& source, unsigned channel, size_t first, size_t frames);

// Calls `each(block, first, count)` over frames [0, frames) in order, in
// blocks of at most kSourceBlockFrames interleaved frames.
void ForEachBlock(const SignalSource& source, size_t frames,
                  const std::function<void(const float* block, size_t first, size_t count)>& each);

}  // namespace vl::host
