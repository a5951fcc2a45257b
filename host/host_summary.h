// What the host prints after a run: what the run observed, turned into the
// portable figures of run_summary.h and printed as the summary for a reader
// or, with --report, as key=value lines.
#pragma once

#include <windows.h>
#include <audioclient.h>

#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/host_settings.h"
#include "host/run_summary.h"

namespace vl::host {

// What the run observed besides the output.
struct Results {
  double processingSeconds = 0.0;
  std::string priority;
  unsigned long changes = 0, changeFailures = 0, negotiations = 0, negotiationFailures = 0, captureProbes = 0;
  std::vector<SettingChange> changeLog;
  HNSTIME captureLatency = -1, renderLatency = -1;  // as the locked effects report them, -1 when they fail
  HRESULT canUnload = S_OK;
  unsigned micsReadBack = 0;  // microphones the capture effect set up for, 0 when it read no microphone count
};

void PrintResults(const HostOptions& options, const Inputs& in, const SignalSource& out, const Results& r,
                  const std::string& modulePath);

}  // namespace vl::host
