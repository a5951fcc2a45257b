// What the host says after a run, in two steps: the figures measured from the
// inputs, the output and what the run observed (SummariseRun), then either
// the summary for a reader or the key=value report (two printers over those
// figures). No platform headers: every figure and both texts are tested natively.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/echo_path.h"
#include "host/host_options.h"
#include "host/metrics.h"
#include "host/scene.h"
#include "host/signal_source.h"
#include "host/stream_plan.h"

namespace vl::host {

// The two recordings (read or synthesised), how they are cut into ticks and
// how the far end is placed against the microphone.
struct Inputs {
  StreamPlan plan;
  SignalSource mic;     // the microphone frames handed on (the first channel alone of two with --mic-count 1)
  SignalSource farEnd;  // the far-end frames
  bool scene = false;
  bool firstOfTwoMicrophones = false;  // a two-channel recording of which only the first is handed on
  std::vector<SegmentKind> tickKinds;
  EchoPath echoPath;               // as measured between the two recordings
  double renderBufferMs = 0.0;     // one render buffer: how far each capture buffer's reference trails it
  double renderLeadMs = 0.0;       // how far ahead of the capture stream the render effect gets the far end
  long long renderLeadFrames = 0;  // the same in far-end frames
};

// The effect properties the settings thread changes, in the order of their ids 1 to 4.
enum ChangedSetting : unsigned { kEnableModeSetting, kBeamWidthSetting, kSuppressionSetting, kNoiseSetting };

// What the run observed besides the signals.
struct RunFacts {
  std::string modulePath;
  std::string priority;  // the real-time thread's
  double processingSeconds = 0.0;
  unsigned long changes = 0, changeFailures = 0, negotiations = 0, negotiationFailures = 0, captureProbes = 0;
  std::array<std::vector<std::pair<size_t, unsigned>>, 4> settingChanges;  // (tick, value) per ChangedSetting
  double declaredLatencyMs = -1.0;  // the capture effect's GetLatency, negative when it failed
  bool canUnload = true;
  long registryBypass = -1;    // IsBypass in the registry after the run, -1 when absent
  long bypassDuringRun = -1;   // IsBypass as the run saw it
  unsigned micsReadBack = 0;   // microphones the capture effect set up for, 0 when it read no microphone count
  double peakMemoryMb = -1.0;  // the process's peak working set so far, negative when unknown
};

// The settings in force, as the module applies them.
struct SettingsInForce {
  unsigned enableMode = 0, beamWidth = 0, suppressionLevel = 0;
  bool noiseSuppression = false;
  unsigned micSpacingMm = 0, micsUsed = 0;
  bool micsFromModule = false;  // micsUsed read back from the effect rather than taken from the command line
};

struct RunSummary {
  const HostOptions* options = nullptr;
  const Inputs* in = nullptr;
  const RunFacts* facts = nullptr;
  SettingsInForce settings;
  double audioSeconds = 0.0, rtf = 0.0;
  bool outputEqualsInput = false, ch1EqualsMic0 = false;
  size_t outputNonFinite = 0;
  std::vector<ChannelLevel> micLevels, farLevels, outLevels;
  Alignment latency;
  bool latencyValid = false;
  double latencyMs = 0.0;
  double echoAfterReferenceMs = 0.0;
  Measurement echo, noise, nearEnd, doubleTalk;  // the scene's figures
  bool farEndAfterConvergence = false;           // the scene has far-end stretches after --converge-seconds
  Alignment similarity;
  bool settingsChanged = false;
};

// Every figure is measured through the readers, block by block or over the
// one stretch it looks at, so memory stays bounded whatever the length; `out`
// holds the run's two output channels, plan.micFrames frames.
RunSummary SummariseRun(const HostOptions& options, const Inputs& in, const SignalSource& out, const RunFacts& facts);

// The summary for a reader, and the key=value report.
std::string SummaryText(const RunSummary& s);
std::string ReportText(const RunSummary& s);

// A level in dB to one decimal, "-inf" for silence and never "-0.0".
std::string DbText(double db, bool sign = false);

}  // namespace vl::host
