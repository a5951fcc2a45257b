// End to end through the module: the host drives VRAPO.dll's render-side and
// capture-side effects (with the stand-in inner effects registered in the
// prefix) on the built-in scene, and the output is checked from the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_process.h"

namespace {

using vl::host::test::HostRun;
using vl::host::test::ReadFileBytes;
using vl::host::test::ReadFloatData;
using vl::host::test::RunHostProgram;
using vl::host::test::ScratchDirectory;

constexpr double kMinEchoReductionDb = 20.0;           // after convergence, far-end-only stretches
constexpr double kBypassToleranceDb = 3.0;             // rate conversion alone changes the level by little
constexpr double kMinBypassMatchDb = 10.0;             // the converted-back microphone still matches the input
constexpr double kEchoPathToleranceMs = 0.5;           // the measured echo path against the scene's own
constexpr double kMinShortPathEchoReductionDb = 25.0;  // a 3 ms echo path, placed
constexpr double kLeadGainDb = 10.0;                   // what placing a 3 ms echo path gains at the least

// The list is taken by value, so the caller's arguments stay as they were and these flags go after
// them.
std::vector<std::string> Module(std::vector<std::string> args) {
  args.insert(args.end(), {"--register-standin", "--report", "--quiet"});
  return args;
}

// Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal, and
// a NaN matches a NaN with the same bits.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The tests share one directory, and every call of Run writes mic.wav there again. A test must
// therefore read its files before it starts the next run, and two runs must not overlap.
class HostEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new std::string(ScratchDirectory("end_to_end")); }
  static void TearDownTestSuite() { delete dir_; }

  // One run on the scene; its microphone recording lands in mic.wav.
  static HostRun Run(std::vector<std::string> args, const std::string& out) {
    // The directory name ends in a backslash, so a plain file name can be appended to it.
    args.insert(args.end(), {"--out", *dir_ + out, "--write-scene-mic", *dir_ + "mic.wav"});
    return RunHostProgram(Module(args));
  }
  static std::string* dir_;
};
std::string* HostEndToEnd::dir_ = nullptr;

TEST_F(HostEndToEnd, DisabledEffectGivesTheInputBitForBit) {
  for (const char* layout : {"separate", "in-place"}) {
    std::vector<std::string> args = {"--disable", "--no-bypass"};
    // Separate buffers need no flag: the run without --in-place is that case.
    if (std::string(layout) == "in-place") args.push_back("--in-place");
    const HostRun run = Run(args, "disabled.wav");
    // Stops here on failure, because the second layout writes to the same file names and the
    // comparison below could otherwise read what the first run left.
    ASSERT_EQ(run.exitCode, 0u) << layout << ": " << run.err;
    EXPECT_EQ(run.Text("output_equals_input"), "1") << layout;
    EXPECT_EQ(run.Text("can_unload"), "1") << layout;
    // Both files come from the same writer: equal samples make equal files.
    EXPECT_EQ(ReadFileBytes(*dir_ + "disabled.wav"), ReadFileBytes(*dir_ + "mic.wav")) << layout;
  }
}

TEST_F(HostEndToEnd, EverythingOnReducesTheEchoAndPassesTheFirstMicrophone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"stereo far end", {}},
      {"in place", {"--in-place"}},
      {"mono far end", {"--scene-far-channels", "1"}},
      {"3.1 far end", {"--scene-far-channels", "4"}},
      {"5.1 far end", {"--scene-far-channels", "6"}},
      {"7.1 far end", {"--scene-far-channels", "8"}},
      {"registered", {"--registered"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--no-bypass");
    const HostRun run = Run(args, "on.wav");
    ASSERT_EQ(run.exitCode, 0u) << c.name << ": " << run.err;
    EXPECT_GE(run.Number("echo_reduction_db"), kMinEchoReductionDb) << c.name;
    EXPECT_EQ(run.Text("ch1_equals_mic0"), "1") << c.name;
    EXPECT_EQ(run.Text("nonfinite_samples"), "0") << c.name;
    EXPECT_EQ(run.Text("can_unload"), "1") << c.name;
    // The files themselves: output channel 1 is microphone 0, bit for bit.
    std::vector<float> out, mic;
    ASSERT_TRUE(ReadFloatData(*dir_ + "on.wav", &out)) << c.name;
    ASSERT_TRUE(ReadFloatData(*dir_ + "mic.wav", &mic)) << c.name;
    ASSERT_EQ(out.size(), mic.size()) << c.name;
    size_t differing = 0;
    for (size_t i = 0; i < out.size() / 2; ++i)
      differing += SameBits(out[2 * i + 1], mic[2 * i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u) << c.name;
  }
}

TEST_F(HostEndToEnd, BypassLeavesOnlyTheRateConversion) {
  const HostRun run = Run({"--bypass"}, "bypass.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.Text("registry_bypass"), "1");
  EXPECT_NEAR(run.Number("echo_reduction_db"), 0.0, kBypassToleranceDb);
  EXPECT_NEAR(run.Number("noise_reduction_db"), 0.0, kBypassToleranceDb);
  EXPECT_GE(run.Number("ch0_similarity_db"), kMinBypassMatchDb);
  EXPECT_EQ(run.Text("ch1_equals_mic0"), "1");
  EXPECT_EQ(run.Text("output_equals_input"), "0");  // converted, so not the input's bits
}

TEST_F(HostEndToEnd, SettingsChangesAndRenegotiationWhileProcessing) {
  const HostRun run =
      Run({"--no-bypass", "--scene-cycles", "4", "--settings-changes", "--renegotiate", "--settings-interval-ms", "0"},
          "churn.wav");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_GT(run.Number("settings_changes"), 0.0);
  EXPECT_EQ(run.Text("settings_change_failures"), "0");
  EXPECT_GT(run.Number("negotiations"), 0.0);
  EXPECT_EQ(run.Text("negotiation_failures"), "0");
  EXPECT_EQ(run.Text("nonfinite_samples"), "0");
  EXPECT_EQ(run.Text("can_unload"), "1");
  EXPECT_EQ(run.Number("ticks"), 4 * 2700);
}

TEST_F(HostEndToEnd, AShortEchoPathIsMeasuredAndPlacedWhereTheCancellerFollowsIt) {
  // 3 ms from the far end to the microphone: without a lead the echo would
  // reach the capture effect before its reference.
  const std::vector<std::string> scene = {"--no-bypass",       "--scene-echo-delay", "3", "--scene-cycles", "2",
                                          "--write-scene-far", *dir_ + "far3.wav"};
  std::vector<std::string> args = scene;
  const HostRun placed = Run(args, "placed.wav");
  ASSERT_EQ(placed.exitCode, 0u) << placed.err;
  EXPECT_NEAR(placed.Number("echo_path_ms"), 3.0, kEchoPathToleranceMs);
  EXPECT_EQ(placed.Text("render_lead"), "auto");
  EXPECT_NEAR(placed.Number("echo_after_reference_ms"), 20.0, 0.1);
  EXPECT_GE(placed.Number("echo_reduction_db"), kMinShortPathEchoReductionDb);
  args.insert(args.end(), {"--render-lead", "0"});
  const HostRun unplaced = Run(args, "unplaced.wav");
  ASSERT_EQ(unplaced.exitCode, 0u) << unplaced.err;
  EXPECT_EQ(unplaced.Text("render_lead"), "given");
  EXPECT_LE(unplaced.Number("echo_reduction_db"), placed.Number("echo_reduction_db") - kLeadGainDb);
  // Said on the console: the echo lands before the canceller's reference.
  EXPECT_NE(unplaced.err.find("outside the 0 to 160.0 ms it follows"), std::string::npos) << unplaced.err;
  // The same recordings from files: measured and placed alike, the same output.
  const HostRun files = RunHostProgram(
      Module({"--no-bypass", "--mic", *dir_ + "mic.wav", "--far", *dir_ + "far3.wav", "--out", *dir_ + "files3.wav"}));
  ASSERT_EQ(files.exitCode, 0u) << files.err;
  EXPECT_EQ(files.Text("echo_path_ms"), placed.Text("echo_path_ms"));
  EXPECT_EQ(files.Text("render_lead_ms"), placed.Text("render_lead_ms"));
  EXPECT_EQ(ReadFileBytes(*dir_ + "files3.wav"), ReadFileBytes(*dir_ + "placed.wav"));
}

TEST_F(HostEndToEnd, OneMicrophoneOfATwoChannelRecordingIsWhatTheModuleUses) {
  const HostRun scene = Run({"--no-bypass", "--write-scene-far", *dir_ + "far.wav"}, "scene.wav");
  ASSERT_EQ(scene.exitCode, 0u) << scene.err;
  EXPECT_EQ(scene.Text("mics_used"), "2");
  EXPECT_EQ(scene.Text("mics_used_from"), "module");
  // The first microphone alone, and with its negation as the second: the
  // same peaks, so with one microphone in use the second changes nothing.
  std::vector<float> mic;
  ASSERT_TRUE(ReadFloatData(*dir_ + "mic.wav", &mic));
  std::vector<float> first(mic.size() / 2), negated(mic.size());
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = mic[2 * i];
    negated[2 * i] = mic[2 * i];
    negated[2 * i + 1] = -mic[2 * i];
  }
  ASSERT_TRUE(vl::host::test::WriteFileBytes(*dir_ + "mic0.wav", vl::host::test::FloatWavBytes(1, 48000, first)));
  ASSERT_TRUE(vl::host::test::WriteFileBytes(*dir_ + "negated.wav", vl::host::test::FloatWavBytes(2, 48000, negated)));
  auto files = [](const std::string& micFile, const std::string& out, std::vector<std::string> more) {
    more.insert(more.end(),
                {"--no-bypass", "--mic", *dir_ + micFile, "--far", *dir_ + "far.wav", "--out", *dir_ + out});
    return RunHostProgram(Module(more));
  };
  const HostRun one = files("negated.wav", "one_of_two.wav", {"--mic-count", "1"});
  ASSERT_EQ(one.exitCode, 0u) << one.err;
  EXPECT_EQ(one.Text("mics_used"), "1");
  EXPECT_EQ(one.Text("mics_used_from"), "module");
  EXPECT_EQ(one.Text("capture_channels"), "1");
  const HostRun alone = files("mic0.wav", "alone.wav", {});
  ASSERT_EQ(alone.exitCode, 0u) << alone.err;
  EXPECT_EQ(ReadFileBytes(*dir_ + "one_of_two.wav"), ReadFileBytes(*dir_ + "alone.wav"));
  // With both in use the negated second microphone does change the output.
  const HostRun both = files("negated.wav", "both.wav", {});
  ASSERT_EQ(both.exitCode, 0u) << both.err;
  EXPECT_EQ(both.Text("mics_used"), "2");
  EXPECT_NE(ReadFileBytes(*dir_ + "both.wav"), ReadFileBytes(*dir_ + "alone.wav"));
}

// Calls RunHostProgram directly because Run would add --write-scene-mic, which the option parser
// refuses together with --mic and --far.
TEST_F(HostEndToEnd, BadWavFilesGiveANonZeroExit) {
  std::vector<uint8_t> junk(100, 'j');
  ASSERT_TRUE(vl::host::test::WriteFileBytes(*dir_ + "junk.wav", junk));
  const HostRun run = RunHostProgram(
      Module({"--mic", *dir_ + "junk.wav", "--far", *dir_ + "junk.wav", "--out", *dir_ + "junk_out.wav"}));
  EXPECT_NE(run.exitCode, 0u);
  EXPECT_NE(run.err.find("not a RIFF WAVE file"), std::string::npos) << run.err;
}

}  // namespace
