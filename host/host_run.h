// One run of the host: inputs read or synthesised, both effects created,
// initialised, negotiated, locked and driven tick by tick on the real-time
// thread, released and the module unloaded, then the output written and
// what the engine did printed.
#pragma once

#include "host/host_options.h"

namespace vl::host {

// Exit codes of the program.
enum ExitCode : int {
  kExitDone = 0,
  kExitEffectFailure = 1,  // the module or an effect call failed
  kExitUsage = 2,          // bad command line
  kExitBadInput = 3,       // unreadable or unsupported input recording
  kExitOutputFailure = 4,  // output not written
  kExitStillInUse = 5,     // DllCanUnloadNow refused after every release
  kExitBusy = 6,           // another run holds the module's reference ring (with --no-wait)
  kExitStopped = 130,      // stopped by Ctrl-C (or a close or shutdown signal), nothing written
};

// Makes Ctrl-C, Ctrl-Break and a console close ask the run to stop; the run
// then ends at its next step, tears the effects down, writes nothing and
// returns kExitStopped.
void InstallStopHandler();

int RunHost(const HostOptions& options);

}  // namespace vl::host
