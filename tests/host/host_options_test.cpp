// The host's command line.
#include <gtest/gtest.h>

#include "host/host_options.h"

namespace {

using vl::host::BypassRequest;
using vl::host::HostOptions;
using vl::host::ParseHostOptions;

// ParseHostOptions returns an error text, so the empty string means success. The expected fields
// are those of a command line without arguments.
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

// The values differ from the defaults checked above, for example beam width 0 against 2 and
// spacing 35 against 50, so an option that is parsed but not stored shows up.
TEST(HostOptions, ValuesLandInTheirFields) {
  HostOptions o;
  ASSERT_EQ(ParseHostOptions({"--mic", "m.wav", "--far", "f.wav", "--out", "o.wav", "--disable", "--beam-width", "0",
                              "--suppression-level", "1", "--noise-suppression", "off", "--mic-spacing", "35",
                              "--mic-count", "1", "--event-driven", "--bypass", "--in-place", "--settings-changes",
                              "--renegotiate", "--settings-interval-ms", "0", "--report", "--quiet", "--registered",
                              "--keep-registration", "--register-standin", "--module", "x.dll"},
                             &o),
            "");
  EXPECT_EQ(o.micPath, "m.wav");
  EXPECT_EQ(o.farPath, "f.wav");
  EXPECT_EQ(o.outPath, "o.wav");
  EXPECT_EQ(o.enableMode, 0u);
  EXPECT_EQ(o.beamWidth, 0u);
  EXPECT_EQ(o.suppressionLevel, 1u);
  EXPECT_FALSE(o.noiseSuppression);
  EXPECT_EQ(o.micSpacingMm, 35u);
  EXPECT_EQ(o.micCount, 1u);
  // The flags are joined into one condition, so a failure here does not tell which of them was
  // lost.
  EXPECT_TRUE(o.eventDriven && o.inPlace && o.settingsChanges && o.renegotiate && o.report && o.quiet);
  EXPECT_TRUE(o.registered && o.keepRegistration && o.registerStandin);
  EXPECT_EQ(o.bypass, BypassRequest::kOn);
  EXPECT_EQ(o.settingsIntervalMs, 0u);
  EXPECT_EQ(o.modulePath, "x.dll");
}

TEST(HostOptions, RefusesBadCommandLinesAndKeepsTheOptions) {
  // Some entries are wrong only in combination: --mic and --far need each other,
  // --keep-registration is accepted above next to --registered, and --write-scene-mic is refused
  // once recordings are given.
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
    // A marker set before parsing: it must still be 9 after the error, even for the entry that
    // passes --scene-cycles 0.
    o.sceneCycles = 9;
    // The label is just the first argument, and several entries share one, such as --mic.
    EXPECT_NE(ParseHostOptions(args, &o), "") << args[0];
    EXPECT_EQ(o.sceneCycles, 9u) << args[0];
  }
}

}  // namespace
