// Command-line parsing of the host program.
#include "host/host_options.h"

#include <cerrno>
#include <cstdlib>

namespace vl::host {
namespace {

// Turns the argument list into a HostOptions record, or into a message that names the first
// problem. One pass over the arguments fills a local record that starts from the defaults, with
// two small lambdas fetching and checking option values. Combinations are checked after the pass,
// so the order of options on the command line does not matter to them. The caller's record is
// written only when everything has passed.
constexpr unsigned kMaxSceneCycles = 100;      // 45 minutes of scene: ample for long runs
constexpr unsigned kMaxSettingsIntervalMs = 10000;
constexpr unsigned kMaxMicSpacingMm = 65535;   // the property is read as 16 bits

bool ParseUnsigned(const std::string& text, unsigned low, unsigned high, unsigned* out) {
  // strtoul accepts a sign and wraps negative numbers, so "-1" would turn into a huge value
  // instead of an error.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // A remainder after the digits is refused, so "12ms" fails. Base 10 also stops "0x10" at the x,
  // while "010" is ten. Numbers too large for unsigned long set errno, and both limits are
  // inclusive.
  if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

bool ParseSeconds(const std::string& text, double* out) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Writing the test as !(v >= 0.0) also refuses NaN, for which each comparison is false, and the
  // upper limit refuses infinity. Empty text needs its own test, because strtod then stops at the
  // terminator just as it does after a complete number.
  if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || !(v >= 0.0) || v > 1e6) return false;
  *out = v;
  return true;
}

}  // namespace

std::string ParseHostOptions(const std::vector<std::string>& args, HostOptions* options) {
  if (options == nullptr) return "no options";
  // Work goes into a copy, so a failed parse leaves the caller's options as they were.
  HostOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options with a value take it from the next argument.
    auto value = [&](std::string* out) -> bool {
      // Advancing i here makes the loop skip the value. The value is taken as it is, even when it
      // looks like an option: "--out --quiet" names a file "--quiet".
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    auto number = [&](unsigned low, unsigned high, unsigned* out) -> bool {
      std::string text;
      // A missing value and a bad number both give false, and the target then keeps its default.
      return value(&text) && ParseUnsigned(text, low, high, out);
    };
    // Options without a value leave this true. A repeated option overwrites the earlier one, and
    // since --disable and --enable-mode set the same field, the later of the two wins.
    bool ok = true;
    if (a == "--mic") ok = value(&o.micPath);
    else if (a == "--far") ok = value(&o.farPath);
    else if (a == "--out") ok = value(&o.outPath);
    else if (a == "--write-scene-mic") ok = value(&o.sceneMicPath);
    else if (a == "--write-scene-far") ok = value(&o.sceneFarPath);
    else if (a == "--scene-cycles") ok = number(1, kMaxSceneCycles, &o.sceneCycles);
    else if (a == "--scene-far-channels") {
      // The range admits 1 to 8 and the three exclusions leave 1, 2, 4, 6 and 8, the layouts
      // listed in the usage text.
      ok = number(1, 8, &o.sceneFarChannels) && o.sceneFarChannels != 3 && o.sceneFarChannels != 5 &&
           o.sceneFarChannels != 7;
    } else if (a == "--converge-seconds") {
      std::string text;
      ok = value(&text) && ParseSeconds(text, &o.convergeSeconds);
    } else if (a == "--module") ok = value(&o.modulePath);
    else if (a == "--capture-clsid") ok = value(&o.captureClsid);
    else if (a == "--render-clsid") ok = value(&o.renderClsid);
    else if (a == "--registered") o.registered = true;
    else if (a == "--keep-registration") o.keepRegistration = true;
    else if (a == "--register-standin") o.registerStandin = true;
    else if (a == "--enable-mode") ok = number(0, 65535, &o.enableMode);
    else if (a == "--disable") o.enableMode = 0;
    else if (a == "--beam-width") ok = number(0, 65535, &o.beamWidth);
    else if (a == "--suppression-level") ok = number(0, 65535, &o.suppressionLevel);
    else if (a == "--noise-suppression") {
      std::string text;
      ok = value(&text) && (text == "on" || text == "off");
      // This also runs for a wrong word, but ok is false then and the whole record is dropped.
      o.noiseSuppression = text == "on";
    } else if (a == "--mic-spacing") ok = number(0, kMaxMicSpacingMm, &o.micSpacingMm);
    else if (a == "--mic-count") ok = number(1, 2, &o.micCount);
    else if (a == "--event-driven") o.eventDriven = true;
    else if (a == "--bypass") o.bypass = BypassRequest::kOn;
    else if (a == "--no-bypass") o.bypass = BypassRequest::kOff;
    else if (a == "--in-place") o.inPlace = true;
    else if (a == "--settings-changes") o.settingsChanges = true;
    else if (a == "--renegotiate") o.renegotiate = true;
    else if (a == "--settings-interval-ms") ok = number(0, kMaxSettingsIntervalMs, &o.settingsIntervalMs);
    else if (a == "--report") o.report = true;
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else return "unknown option '" + a + "'";
    // The name a still refers to the option although i may have moved on to its value, so the
    // message names the option.
    if (!ok) return "option " + a + ": missing or invalid value";
  }
  // The two tests differ exactly when one path is given without the other. An empty argument
  // counts as not given.
  if (o.micPath.empty() != o.farPath.empty()) return "--mic and --far go together";
  // The check above has made both paths set or both empty, so testing micPath covers farPath too.
  if (!o.micPath.empty() && (!o.sceneMicPath.empty() || !o.sceneFarPath.empty())) {
    return "--write-scene-mic and --write-scene-far need the built-in scene (no --mic/--far)";
  }
  if (o.keepRegistration && !o.registered) return "--keep-registration needs --registered";
  // The field has a default name, so it is empty only after an explicit empty argument to --out.
  if (o.outPath.empty()) return "--out needs a file name";
  *options = o;
  return "";
}

std::string HostUsage() {
  // Defaults and ranges are repeated here as plain text, so a change to HostOptions or to a limit
  // in the parser has to be made here as well. The figures fit together: 100 cycles of the 27 s
  // timeline are 2700 s, the 45 minutes noted at the cycle limit.
  return "usage: vorlane_host [options]\n"
         "Drives the module's render-side and capture-side effects the way the audio engine does.\n"
         "Without --mic/--far it runs the built-in 48 kHz scene and prints what the engine did.\n"
         "\n"
         "input and output:\n"
         "  --mic FILE              microphone recording (1 or 2 channels, 16-bit PCM or 32-bit float)\n"
         "  --far FILE              far-end recording (mono, stereo, 3.1, 5.1 or 7.1)\n"
         "  --out FILE              two-channel float output: enhanced speech, unprocessed first\n"
         "                          microphone (default vorlane-out.wav)\n"
         "  --write-scene-mic FILE  also write the scene's microphone recording\n"
         "  --write-scene-far FILE  also write the scene's far-end recording\n"
         "  --scene-cycles N        repeat the 27 s scene timeline N times (default 1)\n"
         "  --scene-far-channels N  far-end layout of the scene: 1, 2, 4, 6 or 8 (default 2)\n"
         "  --converge-seconds S    measure the echo reduction from S seconds on (default 5)\n"
         "module:\n"
         "  --module FILE           the effect module (default VRAPO.dll next to the program)\n"
         "  --capture-clsid GUID    capture-side class (default CVorlaneAPOLFX)\n"
         "  --render-clsid GUID     render-side class (default CVorlaneAPOGFX)\n"
         "  --registered            register with regsvr32, create through CoCreateInstance,\n"
         "                          unregister at the end\n"
         "  --keep-registration     with --registered: leave the module registered\n"
         "  --register-standin      register the stand-in inner effects (vl_standin_effects.dll\n"
         "                          next to the program) first\n"
         "settings (effect properties, endpoint property, registry):\n"
         "  --enable-mode N         0 off, 1 on with echo canceller, 2 on without (default 1)\n"
         "  --disable               the same as --enable-mode 0\n"
         "  --beam-width N          0 narrow, 1 wide, 2 omnidirectional (default 2)\n"
         "  --suppression-level N   noise-suppression strength 1 or 2 (default 2)\n"
         "  --noise-suppression on|off  noise suppressor (default on)\n"
         "  --mic-spacing MM        microphone spacing (default 50)\n"
         "  --mic-count N           microphone count 1 or 2 (default: the recording's channels)\n"
         "  --event-driven          publish event-driven mode on the capture endpoint\n"
         "  --bypass, --no-bypass   write IsBypass 1 or 0 under HKLM\\Software\\Vorlane\\APO for the\n"
         "                          run (the previous value is put back afterwards)\n"
         "driving:\n"
         "  --in-place              one buffer for the capture effect's input and output\n"
         "  --settings-changes      change effect properties on another thread while processing\n"
         "  --renegotiate           re-negotiate formats on another thread while processing\n"
         "  --settings-interval-ms N  pause between two changes (default 5)\n"
         "printing:\n"
         "  --report                machine-readable key=value lines instead of the summary\n"
         "  --quiet                 no progress line\n"
         "exit codes: 0 done, 1 effect or module failure, 2 bad command line, 3 bad input file,\n"
         "            4 output not written, 5 module still in use after release\n";
}

}  // namespace vl::host
