// How the host cuts the two recordings into the audio engine's ticks: the
// rates and layouts it accepts, the frames of one tick per stream and the
// number of ticks, with a clear message for every input it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vl::host {

constexpr uint32_t kEventDrivenRate = 44100;  // the only rate with 448-frame buffers
constexpr uint32_t kEventDrivenFrames = 448;  // frames per buffer in event-driven mode
constexpr uint32_t kTicksPerSecond = 100;     // the audio engine's 10 ms period

// One recording as read: rate, channels, speaker mask (0 when none given), frames.
struct StreamShape {
  uint32_t sampleRate = 0;
  unsigned channels = 0;
  uint32_t channelMask = 0;
  size_t frames = 0;
};

struct StreamPlan {
  uint32_t micRate = 0;        // capture frames per second
  unsigned micChannels = 0;    // 1 or 2
  uint32_t micMask = 0;        // 4 (front centre) or 3 (front left and right)
  uint32_t micTickFrames = 0;  // capture frames per tick
  uint32_t farRate = 0;        // render frames per second
  unsigned farChannels = 0;    // 1, 2, 4, 6 or 8
  uint32_t farMask = 0;        // 4, 3, 15, 63 or 255
  uint32_t farTickFrames = 0;  // render frames per tick
  size_t ticks = 0;            // ticks processed (the last one zero-padded)
  size_t micFrames = 0;        // microphone frames processed (the output's length)
  std::string note;            // when the recordings differ in length: what was processed
};

// Rates the capture effect converts: 44,100, 48,000, 96,000 and 192,000.
bool IsSupportedRate(uint32_t rate);

// The speaker mask of a render layout with `channels` channels (0 when none).
uint32_t RenderLayoutMask(unsigned channels);

// Frames of one buffer at `rate`: 448 at 44,100 Hz in event-driven mode, else rate / 100.
uint32_t TickFrames(uint32_t rate, bool eventDriven);

// Checks the two recordings against each other and plans the ticks. Returns ""
// on success (then `plan` is written), else the reason the input is refused.
// Recordings of different lengths are processed up to the end of the shorter
// one (to within one tick, the longer one's last tick is zero-padded), and
// `plan.note` says so.
std::string PlanStreams(const StreamShape& mic, const StreamShape& farEnd, bool eventDriven, StreamPlan* plan);

}  // namespace vl::host
