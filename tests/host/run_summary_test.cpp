// The host's figures after a run and the two texts printed from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/run_summary.h"

namespace {

using vl::host::DbText;
using vl::host::HostOptions;
using vl::host::Inputs;
using vl::host::RunFacts;
using vl::host::RunSummary;
using vl::host::SegmentKind;
using vl::host::SummariseRun;

// One second of a two-microphone recording at 48 kHz and a stereo far end, in 10 ms ticks.
Inputs TwoMicrophones(bool scene) {
  Inputs in;
  in.plan.micRate = in.plan.farRate = 48000;
  in.plan.micChannels = in.plan.farChannels = 2;
  in.plan.micMask = in.plan.farMask = 3;
  in.plan.micTickFrames = in.plan.farTickFrames = 480;
  in.plan.ticks = 100;
  in.plan.micFrames = 48000;
  in.mic.resize(2 * 48000);
  in.farEnd.resize(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    in.mic[2 * i] = static_cast<float>(0.1 * std::sin(0.01 * i));
    in.mic[2 * i + 1] = static_cast<float>(0.2 * std::sin(0.013 * i));
    in.farEnd[2 * i] = in.farEnd[2 * i + 1] = static_cast<float>(0.3 * std::sin(0.007 * i));
  }
  in.scene = scene;
  if (scene) in.tickKinds.assign(100, SegmentKind::kFarEnd);
  return in;
}

// The module's output as the host writes it: the effect's channel, then the first microphone.
std::vector<float> Output(const Inputs& in, float effectGain) {
  std::vector<float> out(in.mic.size());
  for (size_t i = 0; i < in.mic.size() / 2; ++i) {
    out[2 * i] = effectGain * in.mic[2 * i];
    out[2 * i + 1] = in.mic[2 * i];
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RunSummary, FiguresNeverPrintANegativeZero) {
  EXPECT_EQ(DbText(-0.04), "0.0");
  EXPECT_EQ(DbText(-0.0), "0.0");
  EXPECT_EQ(DbText(-0.04, true), "+0.0");
  EXPECT_EQ(DbText(-0.06), "-0.1");
  EXPECT_EQ(DbText(2.25, true), "+2.2");
  EXPECT_EQ(DbText(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(RunSummary, TheOutputsSecondChannelIsTheFirstMicrophone) {
  HostOptions options;
  const Inputs in = TwoMicrophones(false);
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Output(in, 0.5f), facts);
  EXPECT_TRUE(s.ch1EqualsMic0);
  EXPECT_FALSE(s.outputEqualsInput);
  const std::string summary = vl::host::SummaryText(s);
  EXPECT_TRUE(Has(summary, "the enhanced speech, then the first microphone unprocessed")) << summary;
  EXPECT_TRUE(Has(summary, "ch1 (first microphone, unprocessed)")) << summary;
  EXPECT_FALSE(Has(summary, "second microphone")) << summary;
  EXPECT_TRUE(Has(vl::host::ReportText(s), "ch1_equals_mic0=1\n"));
}

TEST(RunSummary, MicrophonesUsedComeFromTheEffectWhenItReadThem) {
  struct Case {
    unsigned micCount;      // --mic-count, 0 when not given
    unsigned micsReadBack;  // what the capture effect set up for, 0 when it read nothing
    unsigned used;
    const char* from;
    unsigned beamWidth;
  };
  const Case cases[] = {
      {1, 1, 1, "module", 2},                            // --mic-count 1 with two channels, honoured
      {0, 1, 1, "module", 2},                            // the effect took one of two on its own (a registry override)
      {0, 2, 2, "module", 0},  {1, 0, 1, "options", 2},  // an effect that reads no settings: what was asked
      {0, 0, 2, "options", 0},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.micCount = c.micCount;
    options.beamWidth = 0;
    const Inputs in = TwoMicrophones(false);
    RunFacts facts;
    facts.micsReadBack = c.micsReadBack;
    const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
    EXPECT_EQ(s.settings.micsUsed, c.used) << c.micCount << "/" << c.micsReadBack;
    EXPECT_EQ(s.settings.beamWidth, c.beamWidth) << c.micCount << "/" << c.micsReadBack;
    const std::string report = vl::host::ReportText(s);
    EXPECT_TRUE(Has(report, "mics_used=" + std::to_string(c.used) + "\nmics_used_from=" + c.from + "\n")) << report;
  }
}

TEST(RunSummary, InputSamplesThatAreNotFiniteAreReported) {
  HostOptions options;
  Inputs in = TwoMicrophones(false);
  in.mic[10] = std::numeric_limits<float>::quiet_NaN();
  in.mic[12] = std::numeric_limits<float>::infinity();
  in.farEnd[3] = -std::numeric_limits<float>::infinity();
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
  EXPECT_EQ(s.micLevels[0].nonFinite, 2u);
  EXPECT_EQ(s.farLevels[1].nonFinite, 1u);
  const std::string summary = vl::host::SummaryText(s);
  EXPECT_TRUE(Has(summary, "ch0: -23.0 dBFS RMS, peak -20.0 dBFS, 0 clipped, 2 NOT FINITE")) << summary;
  EXPECT_TRUE(Has(vl::host::ReportText(s), "mic_nonfinite_ch0=2\nmic_rms_dbfs_ch1"));
}

TEST(RunSummary, EchoFiguresPastTheLastFarEndStretchSayWhyTheyAreMissing) {
  HostOptions options;
  const Inputs in = TwoMicrophones(true);  // one second of far end only
  const RunFacts facts;
  options.convergeSeconds = 0.5;
  const RunSummary within = SummariseRun(options, in, Output(in, 0.1f), facts);
  ASSERT_TRUE(within.echo.valid);
  EXPECT_NEAR(within.echo.db, 20.0, 1e-6);
  EXPECT_TRUE(Has(vl::host::SummaryText(within), "echo reduction (far end only, after 0.5 s): 20.0 dB"));
  options.convergeSeconds = 2.0;
  const RunSummary past = SummariseRun(options, in, Output(in, 0.1f), facts);
  EXPECT_FALSE(past.echo.valid);
  EXPECT_TRUE(Has(vl::host::SummaryText(past),
                  "not measured (the scene has no far-end-only stretch after "
                  "--converge-seconds 2.0)"));
}

TEST(RunSummary, TheEchoPathAndTheLeadArePrinted) {
  HostOptions options;
  Inputs in = TwoMicrophones(false);
  in.echoPath = {true, 3.0, 30.0};
  in.renderBufferMs = 10.0;
  in.renderLeadMs = 27.0;
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
  EXPECT_DOUBLE_EQ(s.echoAfterReferenceMs, 20.0);
  const std::string summary = vl::host::SummaryText(s);
  EXPECT_TRUE(Has(summary, "echo path: 3.0 ms from the far end to the microphone")) << summary;
  EXPECT_TRUE(Has(summary, "render lead: 27.0 ms (chosen to place the echo): the echo reaches the canceller 20.0 ms"))
      << summary;
  EXPECT_TRUE(Has(vl::host::ReportText(s),
                  "echo_path_ms=3.00\necho_path_peak_db=30.0\necho_after_reference_ms=20.00\n"
                  "render_lead_ms=27.00\nrender_lead=auto\n"));
}

}  // namespace
