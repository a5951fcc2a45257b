// vorlane_host: loads the effect module and drives its render-side and
// capture-side effects the way the Windows audio engine does.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/host_run.h"
#include "host/win_text.h"

int main() {
  vl::host::InstallStopHandler();
  // The wide command line, so file names outside the code page survive.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; argv != nullptr && i < argc; ++i)
    args.push_back(vl::host::Narrow(argv[i]));
  if (argv != nullptr) LocalFree(argv);

  vl::host::HostOptions options;
  const std::string error = vl::host::ParseHostOptions(args, &options);
  if (!error.empty()) {
    std::fprintf(stderr, "vorlane_host: %s\ntry --help for the options and their ranges\n", error.c_str());
    return vl::host::kExitUsage;
  }
  if (options.help) {
    std::fputs(vl::host::HostUsage().c_str(), stdout);
    return vl::host::kExitDone;
  }
  return vl::host::RunHost(options);
}
