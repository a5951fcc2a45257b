// What the host prints after a run: the summary for a reader, or key=value
// lines with --report, from the inputs, the output and what the run observed.
#pragma once

#include <windows.h>
#include <audioclient.h>

#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/host_settings.h"
#include "host/scene.h"
#include "host/stream_plan.h"

namespace vl::host {

// The two recordings (read or synthesised) and how they are cut into ticks.
struct Inputs {
  StreamPlan plan;
  std::vector<float> mic;     // interleaved microphone frames
  std::vector<float> farEnd;  // interleaved far-end frames
  bool scene = false;
  std::vector<SegmentKind> tickKinds;
};

// What the run observed besides the output.
struct Results {
  double processingSeconds = 0.0;
  std::string priority;
  unsigned long changes = 0, changeFailures = 0, negotiations = 0, negotiationFailures = 0, captureProbes = 0;
  std::vector<SettingChange> changeLog;
  HNSTIME captureLatency = -1, renderLatency = -1;  // as the locked effects report them, -1 when they fail
  HRESULT canUnload = S_OK;
};

void PrintResults(const HostOptions& options, const Inputs& in, const std::vector<float>& out, const Results& r,
                  const std::string& modulePath);

}  // namespace vl::host
