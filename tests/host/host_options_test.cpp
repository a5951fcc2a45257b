// The host's command line.
#include <gtest/gtest.h>

#include "host/host_options.h"

namespace {

using vl::host::BypassRequest;
using vl::host::HostOptions;
using vl::host::ParseHostOptions;

// Feeds command lines to the parser as string lists, without starting the host, and compares the
// returned message and the filled fields. An empty message means the line was taken; other text
// says why it was refused. The options object is an output parameter, so each command line gets a
// fresh one and no value carries over from the case before. The later tests run from tables or
// loops and label their failures with the arguments.
TEST(HostOptions, DefaultsRunTheSceneWithEverythingOn) {
  HostOptions o;
  ASSERT_EQ(ParseHostOptions({}, &o), "");
  EXPECT_TRUE(o.micPath.empty());
  EXPECT_EQ(o.enableMode, 1u);
  EXPECT_EQ(o.beamWidth, 2u);
  EXPECT_EQ(o.suppressionLevel, 2u);
  EXPECT_TRUE(o.noiseSuppression);
  EXPECT_EQ(o.micSpacingMm, 50u);
  EXPECT_EQ(o.bypass, BypassRequest::kUntouched);
  EXPECT_EQ(o.outPath, "vorlane-out.wav");
}

// The values asked for differ from the defaults checked above, for instance 0 against 2 for the
// beam width and 35 against 50 for the spacing, so an option that is accepted but never stored
// fails here.
TEST(HostOptions, ValuesLandInTheirFields) {
  HostOptions o;
  // Switches without a value stand directly before other options, so a switch that wrongly
  // consumed its neighbour would lose that option's effect.
  ASSERT_EQ(ParseHostOptions({"--mic",
                              "m.wav",
                              "--far",
                              "f.wav",
                              "--out",
                              "o.wav",
                              "--disable",
                              "--beam-width",
                              "0",
                              "--suppression-level",
                              "1",
                              "--noise-suppression",
                              "off",
                              "--mic-spacing",
                              "35",
                              "--mic-count",
                              "1",
                              "--event-driven",
                              "--bypass",
                              "--in-place",
                              "--settings-changes",
                              "--renegotiate",
                              "--settings-interval-ms",
                              "0",
                              "--report",
                              "--quiet",
                              "--registered",
                              "--keep-registration",
                              "--register-standin",
                              "--module",
                              "x.dll"},
                             &o),
            "");
  EXPECT_EQ(o.micPath, "m.wav");
  EXPECT_EQ(o.farPath, "f.wav");
  EXPECT_EQ(o.outPath, "o.wav");
  // The --disable switch shows up as enable mode 0; without it the mode is 1.
  EXPECT_EQ(o.enableMode, 0u);
  EXPECT_EQ(o.beamWidth, 0u);
  EXPECT_EQ(o.suppressionLevel, 1u);
  EXPECT_FALSE(o.noiseSuppression);
  EXPECT_EQ(o.micSpacingMm, 35u);
  EXPECT_EQ(o.micCount, 1u);
  EXPECT_TRUE(o.eventDriven && o.inPlace && o.settingsChanges && o.renegotiate && o.report);
  // The --quiet switch is observed through the progress setting, the same field that --progress
  // fills.
  EXPECT_EQ(o.progress, vl::host::Progress::kOff);
  EXPECT_TRUE(o.registered && o.keepRegistration && o.registerStandin);
  EXPECT_EQ(o.bypass, BypassRequest::kOn);
  EXPECT_EQ(o.settingsIntervalMs, 0u);
  EXPECT_EQ(o.modulePath, "x.dll");
  // The long line leaves --render-lead out. The flag is needed because a lead of 0 is itself a
  // valid request and must stay distinct from no request.
  EXPECT_FALSE(o.renderLeadGiven);
  HostOptions lead;
  ASSERT_EQ(ParseHostOptions({"--render-lead", "-12.5", "--scene-echo-delay", "3"}, &lead), "");
  EXPECT_TRUE(lead.renderLeadGiven);
  // Exact comparison works because -12.5 has an exact binary representation.
  EXPECT_EQ(lead.renderLeadMs, -12.5);
  EXPECT_EQ(lead.sceneEchoDelayMs, 3u);
}

// Besides bad values, the table holds options that are refused for what accompanies them: a
// microphone file needs a far-end file and the reverse, --keep-registration cannot stand alone
// though it passes with --registered above, and writing the scene's microphone is refused when
// recordings are given.
TEST(HostOptions, RefusesBadCommandLinesAndKeepsTheOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--unknown"},
      {"--mic"},
      {"--mic", "m.wav"},
      {"--far", "f.wav"},
      {"--beam-width", "-1"},
      {"--beam-width", "x"},
      {"--mic-count", "3"},
      {"--scene-cycles", "0"},
      {"--scene-far-channels", "3"},
      {"--noise-suppression", "maybe"},
      {"--converge-seconds", "-1"},
      {"--keep-registration"},
      {"--out", ""},
      {"--mic", "m.wav", "--far", "f.wav", "--write-scene-mic", "s.wav"},
  };
  for (const auto& args : bad) {
    HostOptions o;
    // A marker set before parsing. The row giving 0 cycles would leave 0 here if the parser stored
    // a value before checking it.
    o.sceneCycles = 9;
    EXPECT_NE(ParseHostOptions(args, &o), "") << args[0];
    EXPECT_EQ(o.sceneCycles, 9u) << args[0];
  }
}

}  // namespace

namespace {

// The command-line rules: every range-checked option at and beyond its
// bounds, both ways of giving a value, and what the message says.
struct Rule {
  // Must hold at least one string, since the loop reads the first one for its failure label.
  std::vector<std::string> args;
  // Matched anywhere in the message, so a row may stop early: the row for width 5 includes the
  // note in brackets, the one for -1 ends at the range.
  const char* error;  // a part of the message; "" when the line is taken
};

TEST(HostOptions, CommandLineRules) {
  // Some rows guard against specific conversion slips. 4294967298 is 2^32 + 2, which cut to 32
  // bits would become a valid 2. A nan compares false with every bound, so a plain "below the
  // minimum" test would let it through, and 5ms starts with a number but has text left over. A
  // value that names an option is refused after a space, yet --out=--quiet is taken because the
  // equals sign leaves no doubt. With --help, a microphone without a far end is no longer an
  // error.
  const Rule rules[] = {
      {{"--enable-mode", "0"}, ""},
      {{"--enable-mode", "2"}, ""},
      {{"--enable-mode", "3"}, "--enable-mode: 3 is out of range 0..2"},
      {{"--enable-mode=3"}, "--enable-mode: 3 is out of range 0..2"},
      {{"--beam-width", "5"}, "--beam-width: 5 is out of range 0..2 (0 narrow, 1 wide, 2 omnidirectional)"},
      {{"--beam-width=-1"}, "--beam-width: -1 is out of range 0..2"},
      {{"--beam-width", "x"}, "--beam-width: 'x' is not a whole number in 0..2"},
      {{"--beam-width", "4294967298"}, "not a whole number in 0..2"},
      {{"--suppression-level", "0"}, "--suppression-level: 0 is out of range 1..2"},
      {{"--suppression-level", "7"}, "--suppression-level: 7 is out of range 1..2"},
      {{"--suppression-level=1"}, ""},
      {{"--mic-spacing", "0"}, "--mic-spacing: 0 is out of range 1..340 (millimetres)"},
      {{"--mic-spacing", "340"}, ""},
      {{"--mic-spacing", "341"}, "--mic-spacing: 341 is out of range 1..340"},
      {{"--mic-count", "3"}, "--mic-count: 3 is out of range 1..2"},
      {{"--mic-count", "0"}, "--mic-count: 0 is out of range 1..2"},
      {{"--scene-cycles", "101"}, "--scene-cycles: 101 is out of range 1..100"},
      {{"--scene-far-channels", "5"}, "--scene-far-channels: 5 is not a far-end layout"},
      {{"--settings-interval-ms", "10001"}, "--settings-interval-ms: 10001 is out of range 0..10000"},
      {{"--noise-suppression=maybe"}, "--noise-suppression: 'maybe' is neither on nor off"},
      {{"--progress", "sometimes"}, "--progress: 'sometimes' is not auto, live or off"},
      {{"--converge-seconds", "-1"}, "--converge-seconds: '-1' is not a number of seconds"},
      {{"--beam-width"}, "option --beam-width needs a value"},
      {{"--mic", "--far", "f.wav"}, "option --mic needs a value, but --far is an option"},
      {{"--out", "--quiet"}, "option --out needs a value, but --quiet is an option"},
      {{"--out", "--mic=m.wav"}, "option --out needs a value, but --mic=m.wav is an option"},
      {{"--out=--quiet"}, ""},
      {{"--converge-seconds", "nan"}, "--converge-seconds: 'nan' is not a number of seconds"},
      {{"--converge-seconds", "inf"}, "--converge-seconds: 'inf' is not a number of seconds"},
      {{"--converge-seconds", "1000000"}, ""},
      {{"--render-lead", "-1000"}, ""},
      {{"--render-lead", "27.5"}, ""},
      {{"--render-lead", "1000.5"}, "--render-lead: '1000.5' is not a number of milliseconds from -1000 to 1000"},
      {{"--render-lead", "nan"}, "--render-lead: 'nan' is not a number of milliseconds"},
      {{"--render-lead", "5ms"}, "--render-lead: '5ms' is not a number of milliseconds"},
      {{"--scene-echo-delay", "500"}, ""},
      {{"--scene-echo-delay", "501"}, "--scene-echo-delay: 501 is out of range 0..500 (milliseconds)"},
      {{"--report=1"}, "option --report takes no value"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--mic=m.wav", "--far=f.wav", "--out=o.wav"}, ""},
      {{"--help", "--beam-width", "1", "--mic", "m.wav"}, ""},
  };
  for (const Rule& r : rules) {
    HostOptions o;
    const std::string error = ParseHostOptions(r.args, &o);
    // The label shows at most the first two arguments, enough to tell a spaced value from a joined
    // one.
    const std::string line = r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : "");
    // Accepted lines need their own exact comparison: searching for an empty string succeeds in
    // any message, so the search below would pass even when the line was refused.
    if (r.error[0] == '\0') {
      EXPECT_EQ(error, "") << line;
    } else {
      EXPECT_NE(error.find(r.error), std::string::npos) << line << ": " << error;
    }
  }
}

// The parser receives arguments already divided, so the space in "a b.wav" must survive in both
// forms. Both results go through the same expectations, which ties the two forms to each other.
TEST(HostOptions, BothValueFormsGiveTheSameOptions) {
  HostOptions spaced, joined;
  ASSERT_EQ(
      ParseHostOptions({"--mic", "a b.wav", "--far", "f=1.wav", "--beam-width", "1", "--progress", "live"}, &spaced),
      "");
  ASSERT_EQ(ParseHostOptions({"--mic=a b.wav", "--far=f=1.wav", "--beam-width=1", "--progress=live"}, &joined), "");
  for (const HostOptions* o : {&spaced, &joined}) {
    EXPECT_EQ(o->micPath, "a b.wav");
    EXPECT_EQ(o->farPath, "f=1.wav");  // only the first '=' divides
    EXPECT_EQ(o->beamWidth, 1u);
    EXPECT_EQ(o->progress, vl::host::Progress::kLive);
  }
  // A value that itself starts with "--" is taken after a space.
  HostOptions dashed;
  // Leading dashes alone do not make a value an option: --odd.wav matches no option name and is
  // taken, while --quiet and --mic=m.wav in the same place are refused by the rules above.
  ASSERT_EQ(ParseHostOptions({"--out", "--odd.wav"}, &dashed), "");
  EXPECT_EQ(dashed.outPath, "--odd.wav");
}

}  // namespace
