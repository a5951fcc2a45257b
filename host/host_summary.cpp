// The host's summary and report: the run's observations in portable terms, then one of the two printers.
#include "host/host_summary.h"

#include <psapi.h>

#include <cstdio>

namespace vl::host {
namespace {

constexpr double kHnsPerMs = 10000.0;  // HNSTIME is in 100 ns units

// IsBypass as the run saw it: what --bypass/--no-bypass wrote, else what the registry holds.
long BypassDuringRun(const HostOptions& options) {
  if (options.bypass == BypassRequest::kOn) return 1;
  if (options.bypass == BypassRequest::kOff) return 0;
  return RegistryBypass::Current();
}

RunFacts FactsOf(const HostOptions& options, const Results& r, const std::string& modulePath) {
  RunFacts f;
  f.modulePath = modulePath;
  f.priority = r.priority;
  f.processingSeconds = r.processingSeconds;
  f.changes = r.changes;
  f.changeFailures = r.changeFailures;
  f.negotiations = r.negotiations;
  f.negotiationFailures = r.negotiationFailures;
  f.captureProbes = r.captureProbes;
  for (const SettingChange& c : r.changeLog) {
    if (c.pid >= kFxEnableMode && c.pid <= kFxNoiseSuppression) {
      f.settingChanges[c.pid - kFxEnableMode].emplace_back(c.tick, static_cast<unsigned>(c.value));
    }
  }
  f.declaredLatencyMs = r.captureLatency >= 0 ? static_cast<double>(r.captureLatency) / kHnsPerMs : -1.0;
  f.canUnload = r.canUnload == S_OK;
  f.registryBypass = RegistryBypass::Current();
  f.bypassDuringRun = BypassDuringRun(options);
  f.micsReadBack = r.micsReadBack;
  return f;
}

}  // namespace

void PrintResults(const HostOptions& options, const Inputs& in, const SignalSource& out, const Results& r,
                  const std::string& modulePath) {
  RunFacts facts = FactsOf(options, r, modulePath);
  const RunSummary summary = SummariseRun(options, in, out, facts);
  // The peak so far, the summary's own measuring included.
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
    facts.peakMemoryMb = static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0);
  }
  std::fputs((options.report ? ReportText(summary) : SummaryText(summary)).c_str(), stdout);
}

}  // namespace vl::host
