// Tick planning of the two recordings.
#include "host/stream_plan.h"

#include <cstdio>

namespace vl::host {
namespace {

// Checks the shapes of two recordings and turns them into a common number of ticks. PlanStreams
// refuses bad input with a message before it computes anything, using the rate and layout helpers
// both to judge the input and to fill the plan. The mask constants serve the layout lookup, the
// microphone's mask and the refusal text alike, so a changed layout shows up in all of them.
constexpr uint32_t kMaskCentre = 4;      // one channel: front centre
constexpr uint32_t kMaskStereo = 3;      // front left and right
constexpr uint32_t kMaskThreeOne = 15;   // FL, FR, FC, LFE
constexpr uint32_t kMaskFiveOne = 63;    // FL, FR, FC, LFE, BL, BR
constexpr uint32_t kMaskSevenOne = 255;  // 5.1 plus FLC, FRC

// Rounds up, so a partial tick counts: 1000 frames at 480 per tick give 3.
size_t TicksOf(size_t frames, uint32_t tickFrames) { return (frames + tickFrames - 1) / tickFrames; }

std::string Seconds(size_t frames, uint32_t rate) {
  const double seconds = static_cast<double>(frames) / rate;
  std::string text = std::to_string(seconds);
  // Keeps the point and three decimals, cut rather than rounded: 1.2345 becomes "1.234 s".
  return text.substr(0, text.find('.') + 4) + " s";
}

std::string Hex(uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", mask);
  return text;
}

}  // namespace

bool IsSupportedRate(uint32_t rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }

// The 0 for other counts is what PlanStreams tests to refuse a far-end layout.
uint32_t RenderLayoutMask(unsigned channels) {
  switch (channels) {
    case 1:
      return kMaskCentre;
    case 2:
      return kMaskStereo;
    case 4:
      return kMaskThreeOne;
    case 6:
      return kMaskFiveOne;
    case 8:
      return kMaskSevenOne;
    default:
      return 0;
  }
}

uint32_t TickFrames(uint32_t rate, bool eventDriven) {
  // Without event-driven mode 44100 Hz gets 441 frames like any other 10 ms tick.
  if (eventDriven && rate == kEventDrivenRate) return kEventDrivenFrames;
  return rate / kTicksPerSecond;
}

std::string PlanStreams(const StreamShape& mic, const StreamShape& farEnd, bool eventDriven, StreamPlan* plan) {
  if (plan == nullptr) return "no plan";
  if (mic.channels != 1 && mic.channels != 2) {
    return "microphone recording has " + std::to_string(mic.channels) + " channels; one or two are taken";
  }
  if (!IsSupportedRate(mic.sampleRate)) {
    return "microphone sample rate " + std::to_string(mic.sampleRate) +
           " Hz is not supported (44100, 48000, 96000 or 192000)";
  }
  if (!IsSupportedRate(farEnd.sampleRate)) {
    return "far-end sample rate " + std::to_string(farEnd.sampleRate) +
           " Hz is not supported (44100, 48000, 96000 or 192000)";
  }
  const uint32_t layoutMask = RenderLayoutMask(farEnd.channels);
  if (layoutMask == 0) {
    return "far-end recording has " + std::to_string(farEnd.channels) +
           " channels; mono, stereo, 3.1, 5.1 or 7.1 is taken";
  }
  // A mask of 0 means none was given, and the channel count alone then decides; a given mask must
  // match exactly, since the same count can stand for different speakers.
  if (farEnd.channelMask != 0 && farEnd.channelMask != layoutMask) {
    return "far-end speaker mask " + Hex(farEnd.channelMask) + " has no downmix in the module, which takes mono " +
           Hex(kMaskCentre) + ", stereo " + Hex(kMaskStereo) + ", 3.1 " + Hex(kMaskThreeOne) + ", 5.1 " +
           Hex(kMaskFiveOne) + " (back speakers) and 7.1 " + Hex(kMaskSevenOne) +
           " (front centre pair); relabel it, the channels keeping their order, for example with ffmpeg -i in.wav "
           "-af channelmap=channel_layout=" +
           (farEnd.channels == 8   ? "7.1(wide)"
            : farEnd.channels == 6 ? "5.1"
            : farEnd.channels == 4 ? "4.0"
                                   : "stereo") +
           " -c:a pcm_f32le out.wav; a plain (not extensible) WAV of " + std::to_string(farEnd.channels) +
           " channels is taken as " + Hex(layoutMask) + ")";
  }
  // 448 frames at 44100 Hz last about 10.16 ms against 10 ms for the other rates, so a mixed pair
  // would drift apart tick by tick. 48000 with 96000 Hz passes.
  if (eventDriven && (mic.sampleRate == kEventDrivenRate) != (farEnd.sampleRate == kEventDrivenRate)) {
    return "event-driven mode needs both recordings at 44100 Hz or neither";
  }
  if (mic.frames == 0) return "microphone recording is empty";
  if (farEnd.frames == 0) return "far-end recording is empty";
  // Filled locally and copied out at the end, so a refusal leaves the caller's plan untouched.
  StreamPlan p;
  p.micRate = mic.sampleRate;
  p.micChannels = mic.channels;
  p.micMask = mic.channels == 1 ? kMaskCentre : kMaskStereo;
  p.micTickFrames = TickFrames(mic.sampleRate, eventDriven);
  p.farRate = farEnd.sampleRate;
  p.farChannels = farEnd.channels;
  p.farMask = layoutMask;
  p.farTickFrames = TickFrames(farEnd.sampleRate, eventDriven);
  const size_t micTicks = TicksOf(mic.frames, p.micTickFrames);
  const size_t farTicks = TicksOf(farEnd.frames, p.farTickFrames);
  p.ticks = micTicks < farTicks ? micTicks : farTicks;
  const size_t tickedFrames = p.ticks * p.micTickFrames;
  // At 48000 Hz, 1000 microphone frames against 900 far-end frames give 3 and 2 ticks, so 960
  // frames are kept; swapped, all 900 are kept and the last tick is padded.
  p.micFrames = mic.frames < tickedFrames ? mic.frames : tickedFrames;
  // Compares ticks, not frames: lengths of 900 and 950 frames at 48000 Hz both take 2 ticks and
  // leave no note.
  if (micTicks != farTicks) {
    p.note = "the microphone recording is " + Seconds(mic.frames, mic.sampleRate) + " long and the far end " +
             Seconds(farEnd.frames, farEnd.sampleRate) + ": the first " + Seconds(p.micFrames, mic.sampleRate) +
             " (the shorter one) are processed";
  }
  *plan = p;
  return "";
}

}  // namespace vl::host
