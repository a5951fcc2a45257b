// The host's figures after a run and the two texts printed from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/run_summary.h"

namespace {

using vl::host::DbText;
using vl::host::HostOptions;
using vl::host::Inputs;
using vl::host::OwnedSource;
using vl::host::RunFacts;
using vl::host::RunSummary;
using vl::host::SegmentKind;
using vl::host::SignalSource;
using vl::host::SummariseRun;

// The interleaved frames of a source.
std::vector<float> Samples(const SignalSource& source) {
  // `read` counts in frames but the vector counts floats, so the buffer holds frames times
  // channels: 48000 two-channel frames need 96000 floats.
  std::vector<float> samples(source.frames * source.channels);
  source.read(0, source.frames, samples.data());
  return samples;
}

// One second of a two-microphone recording at 48 kHz and a stereo far end, in
// 10 ms ticks; `edit` may change the samples before they are handed on.
Inputs TwoMicrophones(bool scene, const std::function<void(std::vector<float>&, std::vector<float>&)>& edit = {}) {
  Inputs in;
  // The plan is filled in by hand, so its figures must agree with each other and with the sources
  // below: 100 ticks of 480 frames are the 48000 frames in `micFrames`, and 480 frames at 48 kHz
  // are 10 ms.
  in.plan.micRate = in.plan.farRate = 48000;
  in.plan.micChannels = in.plan.farChannels = 2;
  in.plan.micMask = in.plan.farMask = 3;
  in.plan.micTickFrames = in.plan.farTickFrames = 480;
  in.plan.ticks = 100;
  in.plan.micFrames = 48000;
  std::vector<float> mic(2 * 48000), farEnd(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    // The two microphones differ in level and frequency, so a mix-up of channels shows in the
    // figures. An amplitude of 0.1 puts the first one at a -20.0 dBFS peak and, divided by the
    // square root of two, at -23.0 dBFS RMS; the test of non-finite samples expects those texts.
    mic[2 * i] = static_cast<float>(0.1 * std::sin(0.01 * i));
    mic[2 * i + 1] = static_cast<float>(0.2 * std::sin(0.013 * i));
    farEnd[2 * i] = farEnd[2 * i + 1] = static_cast<float>(0.3 * std::sin(0.007 * i));
  }
  // Calling an empty `std::function` throws, hence the check. The edit has to come before the
  // vectors are moved into their sources.
  if (edit) edit(mic, farEnd);
  in.mic = OwnedSource(std::move(mic), 2, 48000);
  in.farEnd = OwnedSource(std::move(farEnd), 2, 48000);
  in.scene = scene;
  // One kind per planned tick, so the count has to follow `plan.ticks`.
  if (scene) in.tickKinds.assign(100, SegmentKind::kFarEnd);
  return in;
}

// The module's output as the host writes it: the effect's channel, then the first microphone.
SignalSource Output(const Inputs& in, float effectGain) {
  // Works on two-channel input only: the loop takes half the sample count as frames and reads the
  // even positions, which are the first microphone. A gain of 1.0 makes both output channels equal
  // to it, 0.5 halves the first, and 0.1 lowers it by 20 dB.
  const std::vector<float> mic = Samples(in.mic);
  std::vector<float> out(mic.size());
  for (size_t i = 0; i < mic.size() / 2; ++i) {
    out[2 * i] = effectGain * mic[2 * i];
    out[2 * i + 1] = mic[2 * i];
  }
  return OwnedSource(std::move(out), 2, 48000);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Rounding to one decimal would turn -0.04 into "-0.0", so the sign has to go when nothing but
// zeros is left, while -0.06 rounds to -0.1 and keeps it. The second argument asks for a plus
// sign. 2.25 is exact in binary and so a true tie, which is expected to go to the even digit, 2.2.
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
  // Neither output channel repeats the input in its place: the first is halved, and the second
  // holds microphone 0 where the input has microphone 1.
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
  // A non-zero read-back wins and is labelled "module"; otherwise the option counts, and with
  // neither given the recording's two channels do, both labelled "options". The {1, 0} row thus
  // yields 1 from "options", and {0, 1} yields 1 from "module".
  const Case cases[] = {
      {1, 1, 1, "module", 2},                            // --mic-count 1 with two channels, honoured
      {0, 1, 1, "module", 2},                            // the effect took one of two on its own (a registry override)
      {0, 2, 2, "module", 0},  {1, 0, 1, "options", 2},  // an effect that reads no settings: what was asked
      {0, 0, 2, "options", 0},
  };
  for (const Case& c : cases) {
    HostOptions options;
    options.micCount = c.micCount;
    // Set to 0 so that the 2 expected wherever a single microphone is used can't have come from
    // the options.
    options.beamWidth = 0;
    const Inputs in = TwoMicrophones(false);
    RunFacts facts;
    facts.micsReadBack = c.micsReadBack;
    const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
    EXPECT_EQ(s.settings.micsUsed, c.used) << c.micCount << "/" << c.micsReadBack;
    EXPECT_EQ(s.settings.beamWidth, c.beamWidth) << c.micCount << "/" << c.micsReadBack;
    const std::string report = vl::host::ReportText(s);
    // Both keys are searched for as one string, so the test also fixes that they are neighbours in
    // this order in the report.
    EXPECT_TRUE(Has(report, "mics_used=" + std::to_string(c.used) + "\nmics_used_from=" + c.from + "\n")) << report;
  }
}

TEST(RunSummary, InputSamplesThatAreNotFiniteAreReported) {
  HostOptions options;
  const Inputs in = TwoMicrophones(false, [](std::vector<float>& mic, std::vector<float>& farEnd) {
    // Positions are interleaved: 10 and 12 are frames 5 and 6 of microphone channel 0, while 3 is
    // frame 1 of far-end channel 1. That is why the counts below are looked up under different
    // channels.
    mic[10] = std::numeric_limits<float>::quiet_NaN();
    mic[12] = std::numeric_limits<float>::infinity();
    farEnd[3] = -std::numeric_limits<float>::infinity();
  });
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
  EXPECT_EQ(s.micLevels[0].nonFinite, 2u);
  EXPECT_EQ(s.farLevels[1].nonFinite, 1u);
  const std::string summary = vl::host::SummaryText(s);
  // The level stays at -23.0 dBFS although a NaN and an infinity are in the channel. Had either
  // entered the sum, the RMS would not be a finite number.
  EXPECT_TRUE(Has(summary, "ch0: -23.0 dBFS RMS, peak -20.0 dBFS, 0 clipped, 2 NOT FINITE")) << summary;
  EXPECT_TRUE(Has(vl::host::ReportText(s), "mic_nonfinite_ch0=2\nmic_rms_dbfs_ch1"));
}

TEST(RunSummary, EchoFiguresPastTheLastFarEndStretchSayWhyTheyAreMissing) {
  HostOptions options;
  const Inputs in = TwoMicrophones(true);  // one second of far end only
  const RunFacts facts;
  // Half of the one-second recording is left to measure. The gain of 0.1 cuts the energy to a
  // hundredth, and 10 * log10(100) is 20 dB; the tolerance covers the rounding of 0.1f and of the
  // float products.
  options.convergeSeconds = 0.5;
  const RunSummary within = SummariseRun(options, in, Output(in, 0.1f), facts);
  ASSERT_TRUE(within.echo.valid);
  EXPECT_NEAR(within.echo.db, 20.0, 1e-6);
  EXPECT_TRUE(Has(vl::host::SummaryText(within), "echo reduction (far end only, after 0.5 s): 20.0 dB"));
  // Convergence now ends after the recording does, so no tick qualifies. The figure must be marked
  // invalid, and the text must give the reason in place of a number.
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
  // The last two values are the path's delay in milliseconds and its peak in dB, as the report
  // lines at the end of this test show.
  in.echoPath = {true, 3.0, 30.0};
  in.renderBufferMs = 10.0;
  in.renderLeadMs = 27.0;
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Output(in, 1.0f), facts);
  // The expected value fits the path plus the lead less the render buffer: 3.0 + 27.0 - 10.0 =
  // 20.0 ms.
  EXPECT_DOUBLE_EQ(s.echoAfterReferenceMs, 20.0);
  const std::string summary = vl::host::SummaryText(s);
  EXPECT_TRUE(Has(summary, "echo path: 3.0 ms from the far end to the microphone")) << summary;
  EXPECT_TRUE(Has(summary, "render lead: 27.0 ms (chosen to place the echo): the echo reaches the canceller 20.0 ms"))
      << summary;
  EXPECT_TRUE(Has(vl::host::ReportText(s),
                  "echo_path_ms=3.00\necho_path_peak_db=30.0\necho_after_reference_ms=20.00\n"
                  "render_lead_ms=27.00\nrender_lead=auto\n"));
}

// A source that notes the most frames it was asked for in one read.
SignalSource Counted(SignalSource source, size_t* largestRead) {
  // The copy keeps the source's other fields and replaces just `read`. The lambda holds the
  // original by value, so the wrapped reader lives as long as the wrapper, but `largestRead` is a
  // bare pointer and must outlive both.
  SignalSource s = source;
  s.read = [source, largestRead](size_t first, size_t frames, float* out) {
    if (frames > *largestRead) *largestRead = frames;
    source.read(first, frames, out);
  };
  return s;
}

// Whole-signal figures, computed here over vectors held whole.
vl::host::ChannelLevel WholeLevel(const std::vector<float>& interleaved, unsigned channels, unsigned c) {
  // Samples are added in frame order in double precision, because the streamed figures are
  // compared with these for exact equality; another order of summation could change the last bits.
  double energy = 0.0, peak = 0.0;
  vl::host::ChannelLevel l;
  const size_t frames = interleaved.size() / channels;
  for (size_t i = 0; i < frames; ++i) {
    const double x = interleaved[i * channels + c];
    // A non-finite sample is counted and then left out of the energy, the peak and the clip count.
    // The divisor of the mean below is reduced to match.
    if (!std::isfinite(x)) {
      ++l.nonFinite;
      continue;
    }
    energy += x * x;
    peak = std::max(peak, std::fabs(x));
    l.clipped += std::fabs(x) >= vl::host::kClipLevel ? 1 : 0;
  }
  l.rmsDbfs = 20.0 * std::log10(std::sqrt(energy / static_cast<double>(frames - l.nonFinite)));
  l.peakDbfs = 20.0 * std::log10(peak);
  return l;
}

double WholeReduction(const std::vector<float>& before, const std::vector<float>& after, const std::vector<bool>& ticks,
                      size_t tick) {
  // Energy before over energy after, so a positive result means the output is quieter: a gain of
  // 0.5 gives 10 * log10(4), about 6.0 dB. With no tick selected this would be 0/0, so callers
  // check that the streamed figure is valid first.
  double b = 0.0, a = 0.0;
  for (size_t t = 0; t < ticks.size(); ++t) {
    // The tick's flag is part of the loop condition, so an unselected tick ends its inner loop
    // before a sample is read.
    for (size_t i = t * tick; ticks[t] && i < (t + 1) * tick; ++i) {
      b += static_cast<double>(before[i]) * before[i];
      a += static_cast<double>(after[i]) * after[i];
    }
  }
  return 10.0 * std::log10(b / a);
}

// The loudest window of `windowTicks` whole ticks of `x`, searched over the first `usable` samples.
size_t LoudestWindowStart(const std::vector<float>& x, size_t usable, size_t tick, size_t windowTicks) {
  size_t best = 0;
  // Below any possible energy, so the first window is taken even when it is silent.
  double bestEnergy = -1.0;
  for (size_t start = 0; (start + windowTicks) * tick <= usable; ++start) {
    double e = 0.0;
    // Each window is summed afresh instead of being updated from the one before, which keeps
    // rounding errors from building up along the signal.
    for (size_t i = start * tick; i < (start + windowTicks) * tick; ++i)
      e += static_cast<double>(x[i]) * x[i];
    // A later window has to be louder by more than one part in 10^12, so a tie or mere rounding
    // noise leaves the earliest window in place.
    if (e > bestEnergy * (1.0 + 1e-12)) {
      bestEnergy = e;
      best = start;
    }
  }
  // The search runs in ticks but the result is a sample index, ready for `AlignedSimilarity`.
  return best * tick;
}

TEST(RunSummary, ReadBlockByBlockEveryFigureIsThatOfTheWholeSignals) {
  constexpr size_t kTick = 480, kTicks = 500, kFrames = kTick * kTicks;  // 5 s at 48 kHz, many read blocks
  constexpr size_t kDelay = 130;                                         // the output's lag, in samples
  Inputs in;
  in.plan.micRate = in.plan.farRate = 48000;
  in.plan.micChannels = 2;
  in.plan.farChannels = 1;
  in.plan.micMask = 3;
  in.plan.farMask = 4;
  in.plan.micTickFrames = in.plan.farTickFrames = kTick;
  in.plan.ticks = kTicks;
  in.plan.micFrames = kFrames;
  in.scene = true;
  // Far end, near end, double talk and pauses, the talker loudest in the middle.
  const SegmentKind order[] = {SegmentKind::kFarEnd, SegmentKind::kNearEnd, SegmentKind::kDoubleTalk,
                               SegmentKind::kPause};
  // The kinds come out as pause for ticks 0-39, near end for 40-299, the rest of a pause for
  // 300-319 (300 / 40 = 7, and 7 % 4 = 3), then far end from 320, near end from 360, double talk
  // from 400, pause from 440 and far end again from 480. The figures checked below depend on this
  // layout.
  for (size_t t = 0; t < kTicks; ++t)
    in.tickKinds.push_back(t < 40 ? SegmentKind::kPause : t < 300 ? SegmentKind::kNearEnd : order[(t / 40) % 4]);
  std::vector<float> mic(2 * kFrames), farEnd(kFrames), out(2 * kFrames);
  vl::host::SceneRandom random(7);
  for (size_t i = 0; i < kFrames; ++i) {
    // Ticks 100 to 159 are six times louder, inside the long near-end stretch. They are longer
    // than the 50-tick latency window, which therefore has a clear place to settle.
    const double loud = i > 100 * kTick && i < 160 * kTick ? 0.6 : 0.1;
    mic[2 * i] = static_cast<float>(loud * random.Gaussian() * 0.3);
    mic[2 * i + 1] = static_cast<float>(0.2 * random.Gaussian());
    farEnd[i] = static_cast<float>(0.25 * random.Gaussian());
  }
  mic[2 * 5000 + 1] = 1.0f;                                    // clipped
  mic[2 * 777 + 1] = std::numeric_limits<float>::quiet_NaN();  // a channel no alignment looks at
  farEnd[999] = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < kFrames; ++i) {
    // Half of the first microphone, 130 samples late, plus faint noise. The condition also guards
    // the index: `i - kDelay` is unsigned and would wrap for the first 130 samples.
    out[2 * i] = static_cast<float>((i >= kDelay ? 0.5 * mic[2 * (i - kDelay)] : 0.0) + 0.01 * random.Gaussian());
    // Copied without the lag, since `ch1EqualsMic0` compares it with the microphone sample by
    // sample.
    out[2 * i + 1] = mic[2 * i];
  }
  // One counter serves all three sources, so the limit below applies to the largest read of any of
  // them.
  size_t largestRead = 0;
  in.mic = Counted(vl::host::SourceOf(mic, 2, 48000), &largestRead);
  in.farEnd = Counted(vl::host::SourceOf(farEnd, 1, 48000), &largestRead);
  HostOptions options;
  options.convergeSeconds = 0.5;
  const RunFacts facts;
  const RunSummary s = SummariseRun(options, in, Counted(vl::host::SourceOf(out, 2, 48000), &largestRead), facts);

  // Never more than a block at a time, or the one stretch a figure compares
  // (half a second for the latency, two seconds for the scene's similarity).
  EXPECT_LE(largestRead, std::max({vl::host::kSourceBlockFrames, 50 * kTick + 1440, 200 * kTick + 1200}));
  const std::pair<const std::vector<vl::host::ChannelLevel>*, std::vector<vl::host::ChannelLevel>> levels[] = {
      {&s.micLevels, {WholeLevel(mic, 2, 0), WholeLevel(mic, 2, 1)}},
      {&s.farLevels, {WholeLevel(farEnd, 1, 0)}},
      {&s.outLevels, {WholeLevel(out, 2, 0), WholeLevel(out, 2, 1)}}};
  for (const auto& [streamed, whole] : levels) {
    // Fatal on a mismatch, because the loop indexes both vectors by the same channel number.
    ASSERT_EQ(streamed->size(), whole.size());
    for (size_t c = 0; c < whole.size(); ++c) {
      EXPECT_EQ((*streamed)[c].rmsDbfs, whole[c].rmsDbfs) << c;
      EXPECT_EQ((*streamed)[c].peakDbfs, whole[c].peakDbfs) << c;
      EXPECT_EQ((*streamed)[c].clipped, whole[c].clipped) << c;
      EXPECT_EQ((*streamed)[c].nonFinite, whole[c].nonFinite) << c;
    }
  }
  EXPECT_EQ(s.micLevels[1].clipped, 1u);
  EXPECT_EQ(s.micLevels[1].nonFinite, 1u);
  EXPECT_EQ(s.farLevels[0].nonFinite, 1u);
  EXPECT_TRUE(s.ch1EqualsMic0);
  EXPECT_FALSE(s.outputEqualsInput);

  std::vector<float> mic0(kFrames), out0(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    mic0[i] = mic[2 * i];
    out0[i] = out[2 * i];
  }
  const size_t maxLag = 1440;  // 30 ms
  const size_t begin = LoudestWindowStart(out0, kFrames - maxLag, kTick, 50);
  const vl::host::Alignment lag = vl::host::AlignedSimilarity(mic0, out0, begin, begin + 50 * kTick, maxLag);
  ASSERT_TRUE(s.latency.valid);
  // First against the lag built into the output, then against the whole-signal search, so an error
  // shared by both computations would still show.
  EXPECT_EQ(s.latency.lag, kDelay);
  EXPECT_EQ(s.latency.lag, lag.lag);
  EXPECT_EQ(s.latency.gain, lag.gain);
  EXPECT_EQ(s.latency.db, lag.db);

  using vl::host::SelectTicks;
  // `first` and `guard` are tick counts passed to `SelectTicks`. The 50 of the echo and
  // double-talk rows is the 0.5 s of `convergeSeconds` in 10 ms ticks.
  const struct {
    const vl::host::Measurement* streamed;
    SegmentKind kind;
    size_t first, guard;
  } figures[] = {{&s.echo, SegmentKind::kFarEnd, 50, 10},
                 {&s.noise, SegmentKind::kPause, 100, 30},
                 {&s.nearEnd, SegmentKind::kNearEnd, 0, 10},
                 {&s.doubleTalk, SegmentKind::kDoubleTalk, 50, 10}};
  for (const auto& f : figures) {
    ASSERT_TRUE(f.streamed->valid) << static_cast<int>(f.kind);
    EXPECT_EQ(f.streamed->db, WholeReduction(mic0, out0, SelectTicks(in.tickKinds, f.kind, f.first, f.guard), kTick))
        << static_cast<int>(f.kind);
  }
  // The near-end stretch starts at tick 40; 50 ticks of convergence later, 200 ticks (2 s) are
  // compared. That ends at tick 290, still before the stretch does at 300. The lag limit of 1200
  // samples is 25 ms.
  const vl::host::Alignment similar =
      vl::host::AlignedSimilarity(mic0, out0, (40 + 50) * kTick, (40 + 50 + 200) * kTick, 1200);
  ASSERT_TRUE(s.similarity.valid);
  EXPECT_EQ(s.similarity.lag, similar.lag);
  EXPECT_EQ(s.similarity.gain, similar.gain);
  EXPECT_EQ(s.similarity.db, similar.db);
}

}  // namespace
