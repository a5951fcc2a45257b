// Tick planning of the microphone and far-end recordings.
#include <gtest/gtest.h>

#include "host/stream_plan.h"

namespace {

using vl::host::PlanStreams;
using vl::host::StreamPlan;
using vl::host::StreamShape;

// A `StreamShape` is written as rate, channels, speaker mask and frames. The figures after
// `accepted` are compared for accepted rows only, so refused rows carry zeros there.
struct PlanCase {
  const char* name;
  StreamShape mic;
  StreamShape farEnd;
  bool eventDriven;
  bool accepted;
  uint32_t micTick, farTick, farMask;
  size_t ticks;
};

TEST(StreamPlan, AcceptsTheEngineRatesAndRenderLayouts) {
  // A tick is a hundredth of the rate, 480 frames at 48 kHz and 441 at 44.1 kHz, except that
  // event-driven 44.1 kHz takes 448. A started tick counts: 4801 frames make 11, and 4321 (nine
  // ticks and one frame) still make 10. A far-end mask of 0 is filled in from the channel count,
  // giving 4 for one channel, 3 for two and 15 for four.
  const PlanCase cases[] = {
      {"48k stereo both", {48000, 2, 0, 4800}, {48000, 2, 0, 4800}, false, true, 480, 480, 3, 10},
      {"partial last tick", {48000, 1, 0, 4801}, {48000, 1, 0, 4801}, false, true, 480, 480, 4, 11},
      {"far 44.1k", {48000, 2, 0, 48000}, {44100, 6, 63, 44100}, false, true, 480, 441, 63, 100},
      {"3.1", {96000, 2, 0, 960}, {96000, 4, 0, 960}, false, true, 960, 960, 15, 1},
      {"7.1 at 192k", {192000, 2, 0, 1920}, {192000, 8, 255, 1920}, false, true, 1920, 1920, 255, 1},
      {"event-driven 44.1k", {44100, 2, 0, 4480}, {44100, 2, 0, 4480}, true, true, 448, 448, 3, 10},
      {"event-driven, 48k unaffected", {48000, 2, 0, 480}, {48000, 2, 0, 480}, true, true, 480, 480, 3, 1},
      {"event-driven, mixed", {44100, 2, 0, 4410}, {48000, 2, 0, 4800}, true, false, 0, 0, 0, 0},
      {"32k microphone", {32000, 2, 0, 320}, {48000, 2, 0, 480}, false, false, 0, 0, 0, 0},
      {"8k far end", {48000, 2, 0, 480}, {8000, 1, 0, 80}, false, false, 0, 0, 0, 0},
      {"three microphones", {48000, 3, 0, 480}, {48000, 2, 0, 480}, false, false, 0, 0, 0, 0},
      {"quad far end mask", {48000, 2, 0, 480}, {48000, 4, 0x33, 480}, false, false, 0, 0, 0, 0},
      {"three far channels", {48000, 2, 0, 480}, {48000, 3, 0, 480}, false, false, 0, 0, 0, 0},
      {"far end longer", {48000, 2, 0, 4800}, {48000, 2, 0, 5280}, false, true, 480, 480, 3, 10},
      {"far shorter by a part tick", {48000, 2, 0, 4800}, {48000, 2, 0, 4321}, false, true, 480, 480, 3, 10},
      {"empty", {48000, 2, 0, 0}, {48000, 2, 0, 0}, false, false, 0, 0, 0, 0},
  };
  for (const PlanCase& c : cases) {
    StreamPlan plan;
    // A marker no row expects: a refused pair must leave the caller's plan as it was.
    plan.ticks = 12345;
    const std::string error = PlanStreams(c.mic, c.farEnd, c.eventDriven, &plan);
    EXPECT_EQ(error.empty(), c.accepted) << c.name << ": " << error;
    if (!c.accepted) {
      EXPECT_EQ(plan.ticks, 12345u) << c.name;
      continue;
    }
    EXPECT_EQ(plan.micTickFrames, c.micTick) << c.name;
    EXPECT_EQ(plan.farTickFrames, c.farTick) << c.name;
    EXPECT_EQ(plan.farMask, c.farMask) << c.name;
    EXPECT_EQ(plan.ticks, c.ticks) << c.name;
    EXPECT_EQ(plan.micMask, c.mic.channels == 1 ? 4u : 3u) << c.name;
    // The microphone's own length, not rounded up to whole ticks: 4801 stays 4801 although 11
    // ticks span 5280 frames. This holds here because no accepted row has a far end with fewer
    // ticks than the microphone.
    EXPECT_EQ(plan.micFrames, c.mic.frames) << c.name;
  }
}

TEST(StreamPlan, RecordingsOfDifferentLengthsAreProcessedToTheShorterOne) {
  struct LengthCase {
    const char* name;
    StreamShape mic, farEnd;
    size_t ticks, micFrames;
    const char* said;  // part of the note; "" for none
  };
  // The tick count is the smaller of the two, and `micFrames` is cut to it at the microphone's own
  // rate. In the mixed-rate row the far end lasts 48000 / 96000 = 0.5 s, so 50 ticks of 441 frames
  // leave 22050. In the last row the microphone would fill 101 ticks, but the far end has 10, so
  // 4800 frames remain. A difference inside one tick changes nothing and earns no note.
  const LengthCase cases[] = {
      {"far end twice as long", {48000, 2, 0, 48000}, {48000, 2, 0, 96000}, 100, 48000, "2.000 s"},
      {"microphone twice as long", {48000, 2, 0, 96000}, {48000, 2, 0, 48000}, 100, 48000, "the first 1.000 s"},
      {"microphone longer, other rate", {44100, 1, 0, 88200}, {96000, 2, 0, 48000}, 50, 22050, "0.500 s"},
      {"within one tick", {48000, 2, 0, 4800}, {48000, 2, 0, 4321}, 10, 4800, ""},
      {"microphone ends inside the last tick", {48000, 2, 0, 48100}, {48000, 2, 0, 4800}, 10, 4800, "0.100 s"},
  };
  for (const LengthCase& c : cases) {
    StreamPlan plan;
    ASSERT_EQ(PlanStreams(c.mic, c.farEnd, false, &plan), "") << c.name;
    EXPECT_EQ(plan.ticks, c.ticks) << c.name;
    EXPECT_EQ(plan.micFrames, c.micFrames) << c.name;
    // Searching for an empty text succeeds in any string, so the case without a note needs an
    // exact comparison of its own.
    if (c.said[0] == '\0') {
      EXPECT_EQ(plan.note, "") << c.name;
    } else {
      EXPECT_NE(plan.note.find(c.said), std::string::npos) << c.name << ": " << plan.note;
      EXPECT_NE(plan.note.find("shorter"), std::string::npos) << c.name << ": " << plan.note;
    }
  }
}

}  // namespace

namespace {

TEST(StreamPlan, ASideSpeakerFarEndIsRefusedWithTheLayoutsTakenAndHowToRelabel) {
  struct SideCase {
    const char* name;
    unsigned channels;
    uint32_t mask;
    const char* said[3];
  };
  // Each mask has as many bits set as there are channels, so the refusal is about which speakers
  // they name and not about a count that disagrees. The three texts are the mask refused, a layout
  // that is taken, and the label to give the file instead.
  const SideCase cases[] = {
      {"5.1 side", 6, 0x60F, {"speaker mask 0x60F has no downmix", "5.1 0x3F (back speakers)", "channel_layout=5.1 "}},
      {"7.1 side", 8, 0x63F, {"speaker mask 0x63F", "7.1 0xFF (front centre pair)", "channel_layout=7.1(wide)"}},
  };
  for (const SideCase& c : cases) {
    vl::host::StreamPlan plan;
    const std::string error = vl::host::PlanStreams({48000, 2, 0, 480}, {48000, c.channels, c.mask, 480}, false, &plan);
    for (const char* part : c.said)
      EXPECT_NE(error.find(part), std::string::npos) << c.name << ": " << error;
  }
  // The layouts the module downmixes are taken with their own masks.
  vl::host::StreamPlan plan;
  EXPECT_EQ(vl::host::PlanStreams({48000, 2, 0, 480}, {48000, 8, 0xFF, 480}, false, &plan), "");
  // A mask given by the caller comes back unchanged; only a mask of 0 is replaced by a default.
  EXPECT_EQ(plan.farMask, 0xFFu);
}

}  // namespace
