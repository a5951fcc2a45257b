// Command-line parsing of the host program.
#include "host/host_options.h"

#include <cerrno>
#include <cstdlib>

#include "host/echo_path.h"

namespace vl::host {
namespace {

// Turns the command line into a HostOptions. ParseHostOptions walks the arguments, uses TakesValue
// and IsSwitch to tell names from values, and passes numbers through parsers that return "" or a
// message. Results gather in a local copy that reaches the caller only on success, so an error
// leaves the caller's options as they were. Checks that involve several options run after the
// loop, since options may come in any order. A new option needs its name in one of the two lists,
// a branch in the chain and a line in HostUsage.
constexpr unsigned kMaxSceneCycles = 100;  // 45 minutes of scene: ample for long runs
constexpr unsigned kMaxSettingsIntervalMs = 10000;
constexpr unsigned kMaxSceneEchoDelayMs = 500;  // beyond the canceller's span even unplaced
// ParseSeconds spells this limit out as 1000000 in its message, so the two change together.
constexpr double kMaxConvergeSeconds = 1e6;

// An unsigned option's value checked against [low, high]: "" when it is taken,
// else why not, with the range.
std::string ParseUnsigned(const std::string& option, const std::string& text, unsigned low, unsigned high,
                          const char* meaning, unsigned* out) {
  // Gives for example "0..10000 (milliseconds)", or just "1..2" when `meaning` is empty. `meaning`
  // is read at index 0, so it must not be null.
  const std::string range =
      std::to_string(low) + ".." + std::to_string(high) + (meaning[0] ? " (" : "") + meaning + (meaning[0] ? ")" : "");
  // At most nine digits keep the value at 999999999 or below, which fits a 32-bit unsigned long,
  // so strtoul cannot overflow. Longer text is refused even when it only has leading zeros.
  bool digits = !text.empty() && text.size() <= 9;
  // Checked by hand because strtoul would also take leading spaces, a sign, or "5x" as 5.
  for (char c : text)
    digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    // A value such as -5 is a number, merely outside the range, and the message says so. A lone
    // "-" gets the other message.
    if (!text.empty() && text[0] == '-' && text.size() > 1) {
      return "option " + option + ": " + text + " is out of range " + range;
    }
    return "option " + option + ": '" + text + "' is not a whole number in " + range;
  }
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  // Both ends are inclusive. On refusal `*out` is not written.
  if (v < low || v > high) return "option " + option + ": " + text + " is out of range " + range;
  *out = static_cast<unsigned>(v);
  return "";
}

// Takes fractions and exponents, such as 2.5 or 1e3, with both limits included, and writes `*out`
// only on success.
std::string ParseSeconds(const std::string& option, const std::string& text, double* out) {
  // strtod sets errno on overflow but does not clear it, so a value left by an earlier call would
  // refuse good input.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Empty text needs its own test: strtod then returns 0 with `end` at the terminator, which the
  // other tests accept. `*end` catches trailing text as in "5s". The lower bound is written as !(v
  // >= 0.0) because every ordered comparison with a NaN is false, so v < 0.0 would let it through.
  if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || !(v >= 0.0) || v > kMaxConvergeSeconds) {
    return "option " + option + ": '" + text + "' is not a number of seconds from 0 to 1000000";
  }
  *out = v;
  return "";
}

// Works like ParseSeconds but takes a sign: -100 and 12.5 both pass. The message spells out 1000
// while the check uses kMaxRenderLeadMs, so a new limit has to go in both.
std::string ParseLead(const std::string& option, const std::string& text, double* out) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Both bounds are negated comparisons, so a NaN is refused, and an infinity fails one of the
  // two.
  if (text.empty() || errno != 0 || end == nullptr || *end != '\0' || !(v >= -kMaxRenderLeadMs) ||
      !(v <= kMaxRenderLeadMs)) {
    return "option " + option + ": '" + text + "' is not a number of milliseconds from -1000 to 1000";
  }
  *out = v;
  return "";
}

// The options that take a value.
bool TakesValue(const std::string& name) {
  // Decides whether the parser consumes the next argument. An option missing here would get an
  // empty value, and the text after it would be read as an option of its own. Names match whole;
  // abbreviations are not known.
  static const char* const kValued[] = {"--mic",
                                        "--far",
                                        "--out",
                                        "--write-scene-mic",
                                        "--write-scene-far",
                                        "--scene-cycles",
                                        "--scene-far-channels",
                                        "--scene-echo-delay",
                                        "--converge-seconds",
                                        "--render-lead",
                                        "--module",
                                        "--capture-clsid",
                                        "--render-clsid",
                                        "--enable-mode",
                                        "--beam-width",
                                        "--suppression-level",
                                        "--noise-suppression",
                                        "--mic-spacing",
                                        "--mic-count",
                                        "--settings-interval-ms",
                                        "--progress"};
  for (const char* v : kValued) {
    if (name == v) return true;
  }
  return false;
}

// The options without a value.
bool IsSwitch(const std::string& name) {
  // Serves to refuse "--quiet=1" and to notice a switch standing where a value was due. -h is not
  // listed, so "--mic -h" takes "-h" as the file name.
  static const char* const kSwitches[] = {"--registered",       "--keep-registration",
                                          "--register-standin", "--disable",
                                          "--event-driven",     "--bypass",
                                          "--no-bypass",        "--in-place",
                                          "--settings-changes", "--renegotiate",
                                          "--report",           "--quiet",
                                          "--no-wait",          "--help"};
  for (const char* v : kSwitches) {
    if (name == v) return true;
  }
  return false;
}

}  // namespace

// Returns "" or the message for the first problem met. `args` must not hold the program's name,
// since the first element is already parsed as an option. When an option is repeated the last one
// wins, also between options that share a field: "--enable-mode 2 --disable" ends with 0.
std::string ParseHostOptions(const std::vector<std::string>& args, HostOptions* options) {
  if (options == nullptr) return "no options";
  HostOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--name value" and "--name=value" alike.
    std::string name = args[i];
    std::string v;
    // The first '=' splits, so "--mic=a=b.wav" gives the name "--mic" and the value "a=b.wav".
    const size_t eq = name.find('=');
    // Only arguments that start with "--" are split; "-h=1" stays whole and ends as an unknown
    // option.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      v = name.substr(eq + 1);
      name = name.substr(0, eq);
      // The chain below ignores the value of a switch, so without this "--quiet=no" would turn
      // quiet on.
      if (IsSwitch(name)) return "option " + name + " takes no value";
      if (!TakesValue(name)) return "unknown option '" + name + "'";
    } else if (TakesValue(name)) {
      if (i + 1 >= args.size()) return "option " + name + " needs a value";
      // A forgotten value must not swallow the option after it.
      const std::string& next = args[i + 1];
      // Cut at '=', so "--far=b.wav" is recognised as --far. A value such as -100 after
      // --render-lead passes, because it is no option's name.
      const std::string nextName = next.substr(0, next.find('='));
      if (TakesValue(nextName) || IsSwitch(nextName)) {
        // The suggested form works because a value joined by '=' is not compared with option
        // names: "--out=--mic" names a file "--mic".
        return "option " + name + " needs a value, but " + next +
               " is an option (a value that is an option's name goes as " + name + "=" + next + ")";
      }
      // Moves the index too, so the loop does not read the value as the next option.
      v = args[++i];
    }
    // The message for this one option: branches set it, and the single check after the chain
    // returns it.
    std::string e;
    // Captures by reference, so it parses the current `name` and `v` and leaves its message in
    // `e`. A refused value leaves the target field unchanged.
    auto number = [&](unsigned low, unsigned high, const char* meaning, unsigned* out) {
      e = ParseUnsigned(name, v, low, high, meaning, out);
    };
    // Paths are stored as given, without a look at the disk. "--mic=" stores an empty path, which
    // the checks after the loop treat as not given.
    if (name == "--mic")
      o.micPath = v;
    else if (name == "--far")
      o.farPath = v;
    else if (name == "--out")
      o.outPath = v;
    else if (name == "--write-scene-mic")
      o.sceneMicPath = v;
    else if (name == "--write-scene-far")
      o.sceneFarPath = v;
    else if (name == "--scene-cycles")
      number(1, kMaxSceneCycles, "", &o.sceneCycles);
    else if (name == "--scene-far-channels") {
      // Parsed into a local because the range alone is not enough: 9 fails in number(), 7 passes
      // it but fails the test below, and 6 is stored.
      unsigned c = 0;
      number(1, 8, "1, 2, 4, 6 or 8", &c);
      if (e.empty() && (c == 3 || c == 5 || c == 7)) {
        e = "option " + name + ": " + v + " is not a far-end layout the effects take (1, 2, 4, 6 or 8)";
      }
      if (e.empty()) o.sceneFarChannels = c;
    } else if (name == "--scene-echo-delay")
      number(0, kMaxSceneEchoDelayMs, "milliseconds", &o.sceneEchoDelayMs);
    else if (name == "--converge-seconds")
      e = ParseSeconds(name, v, &o.convergeSeconds);
    else if (name == "--render-lead") {
      e = ParseLead(name, v, &o.renderLeadMs);
      // Tells an explicit 0, the recordings' own timing, from no option at all, for which
      // HostUsage promises a lead chosen from the measured echo path.
      o.renderLeadGiven = true;
    } else if (name == "--module")
      o.modulePath = v;
    else if (name == "--capture-clsid")
      o.captureClsid = v;
    else if (name == "--render-clsid")
      o.renderClsid = v;
    else if (name == "--registered")
      o.registered = true;
    else if (name == "--no-wait")
      o.noWait = true;
    else if (name == "--keep-registration")
      o.keepRegistration = true;
    else if (name == "--register-standin")
      o.registerStandin = true;
    else if (name == "--enable-mode")
      number(0, 2, "0 off, 1 on, 2 on without echo canceller", &o.enableMode);
    else if (name == "--disable")
      o.enableMode = 0;
    else if (name == "--beam-width")
      number(0, 2, "0 narrow, 1 wide, 2 omnidirectional", &o.beamWidth);
    else if (name == "--suppression-level")
      number(1, 2, "", &o.suppressionLevel);
    else if (name == "--noise-suppression") {
      // Only these exact lower-case words count; "On" or "1" is refused.
      if (v != "on" && v != "off")
        e = "option " + name + ": '" + v + "' is neither on nor off";
      else
        o.noiseSuppression = v == "on";
    } else if (name == "--mic-spacing")
      number(kMinMicSpacingMm, kMaxMicSpacingMm, "millimetres", &o.micSpacingMm);
    else if (name == "--mic-count")
      number(1, 2, "", &o.micCount);
    else if (name == "--event-driven")
      o.eventDriven = true;
    else if (name == "--bypass")
      o.bypass = BypassRequest::kOn;
    else if (name == "--no-bypass")
      o.bypass = BypassRequest::kOff;
    else if (name == "--in-place")
      o.inPlace = true;
    else if (name == "--settings-changes")
      o.settingsChanges = true;
    else if (name == "--renegotiate")
      o.renegotiate = true;
    else if (name == "--settings-interval-ms") {
      number(0, kMaxSettingsIntervalMs, "milliseconds", &o.settingsIntervalMs);
    } else if (name == "--report")
      o.report = true;
    else if (name == "--quiet")
      o.progress = Progress::kOff;
    else if (name == "--progress") {
      // Shares its field with --quiet, so "--quiet --progress live" ends as live.
      if (v == "auto")
        o.progress = Progress::kAuto;
      else if (v == "live")
        o.progress = Progress::kLive;
      else if (v == "off")
        o.progress = Progress::kOff;
      else
        e = "option " + name + ": '" + v + "' is not auto, live or off";
    } else if (name == "--help" || name == "-h")
      o.help = true;
    else
      return "unknown option '" + name + "'";
    // Stops at the first bad value, so later arguments are not looked at.
    if (!e.empty()) return e;
  }
  // Help skips the checks between options, so "--mic a.wav --help" succeeds without --far. A bad
  // option before or after --help still fails, as the loop has to finish first.
  if (o.help) {
    *options = o;
    // The other fields are copied too but have not been checked against each other, so a caller
    // should look at `help` before using them.
    return "";
  }
  // Compares two emptiness flags, so it fires when exactly one of the paths is given.
  if (o.micPath.empty() != o.farPath.empty()) return "--mic and --far go together";
  // Testing micPath alone is enough, since the check above leaves both paths set or both empty.
  if (!o.micPath.empty() && (!o.sceneMicPath.empty() || !o.sceneFarPath.empty())) {
    return "--write-scene-mic and --write-scene-far need the built-in scene (no --mic/--far)";
  }
  // Refused rather than ignored, because a module loaded by path has no registration to keep.
  if (o.keepRegistration && !o.registered) return "--keep-registration needs --registered";
  // Reached by "--out=" or an empty argument after --out. Whether the file can be written is not
  // tested here.
  if (o.outPath.empty()) return "--out needs a file name";
  *options = o;
  return "";
}

// Returns the text without printing it. Adjacent literals join into one string, so each line
// carries its own \n. The ranges are typed in by hand: 1..100, 0..500 and 0..10000 repeat
// constants at the top of this file, and -1000..1000 repeats kMaxRenderLeadMs, so they have to be
// edited along with them.
std::string HostUsage() {
  return "usage: vorlane_host [options]   (through the repository: tools/run-host [options])\n"
         "Drives the module's render-side and capture-side effects the way the audio engine does.\n"
         "Without --mic/--far it runs the built-in 48 kHz scene (27 s: far-end talk, near-end talk,\n"
         "double talk, pauses, background noise) and also prints what it can measure there.\n"
         "Values are given as --name value or --name=value; file names are taken from the current folder.\n"
         "\n"
         "input and output:\n"
         "  --mic FILE              microphone recording: 1 or 2 channels\n"
         "  --far FILE              far-end recording: mono, stereo, 3.1, 5.1 or 7.1 (4, 6, 8 channels)\n"
         "                          Both WAV, 16-bit PCM or 32-bit float (plain or extensible), at 44100,\n"
         "                          48000, 96000 or 192000 Hz; the two rates may differ. Convert other\n"
         "                          recordings first, e.g. 24-bit: sox in.wav -b 16 out.wav (or -e float\n"
         "                          -b 32). Recordings of different lengths are processed to the end of\n"
         "                          the shorter one, and the host says so.\n"
         "  --out FILE              output (default vorlane-out.wav): 2 channels of 32-bit float at the\n"
         "                          microphone's rate: the enhanced speech, then the first microphone\n"
         "                          unprocessed (as the module writes it, with one microphone or two).\n"
         "                          The engine works at 16 kHz: the enhanced speech holds nothing above 8 kHz.\n"
         "                          It may not name an input file; a run that fails leaves no output behind\n"
         "  --write-scene-mic FILE  also write the scene's microphone recording\n"
         "  --write-scene-far FILE  also write the scene's far-end recording\n"
         "  --scene-cycles N        repeat the 27 s scene timeline N times, 1..100 (default 1)\n"
         "  --scene-far-channels N  far-end layout of the scene: 1, 2, 4, 6 or 8 (default 2)\n"
         "  --scene-echo-delay MS   the scene's echo path: playback latency plus direct acoustic path,\n"
         "                          0..500 ms (default 20)\n"
         "  --converge-seconds S    measure echo and double talk from S seconds on (default 5)\n"
         "  --render-lead MS        hand the far end to the render effect MS ms ahead of the capture\n"
         "                          stream (negative: behind), -1000..1000; 0 is the recordings' own timing.\n"
         "                          Default: chosen from the measured echo path so that the echo reaches\n"
         "                          the echo canceller 20 ms after its reference, as an audio engine's\n"
         "                          render path runs ahead of what is played\n"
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
         "  --beam-width N          0 narrow, 1 wide, 2 omnidirectional (default 2); with one\n"
         "                          microphone in use the module always takes 2\n"
         "  --suppression-level N   1 or 2 (default 2): the strength of the noise suppressor, and the\n"
         "                          floor of the residual-echo and beam-noise terms\n"
         "  --noise-suppression on|off  the noise suppressor's own noise estimate and gain (default on);\n"
         "                          off leaves the echo canceller, the beam and the suppression level's\n"
         "                          floor of the residual-echo and beam-noise terms at work\n"
         "  --mic-spacing MM        microphone spacing, 1..340 mm (default 50); read with two microphones\n"
         "  --mic-count N           microphones the module uses, 1 or 2 (default: the recording's channels);\n"
         "                          2 with a one-channel recording feeds it to both microphone inputs,\n"
         "                          1 with a two-channel recording leaves the second microphone unused\n"
         "  --event-driven          publish event-driven mode on the capture endpoint (448-frame\n"
         "                          buffers at 44100 Hz)\n"
         "  --bypass, --no-bypass   write IsBypass 1 or 0 under HKLM\\Software\\Vorlane\\APO for the\n"
         "                          run (the previous value is put back afterwards)\n"
         "driving:\n"
         "  --in-place              one buffer for the capture effect's input and output\n"
         "  --settings-changes      change effect properties on another thread while processing (cycling\n"
         "                          enable mode, beam width, suppression level, noise suppressor)\n"
         "  --renegotiate           re-negotiate formats on another thread while processing; the locked\n"
         "                          streams answer its probes and keep their formats\n"
         "  --settings-interval-ms N  pause between two changes, 0..10000 (default 5)\n"
         "printing:\n"
         "  --report                machine-readable key=value lines instead of the summary\n"
         "  --progress auto|live|off  progress line: live on a terminal only (auto, the default),\n"
         "                          always, or never; nothing is printed for it otherwise\n"
         "  --quiet                 the same as --progress off\n"
         "\n"
         "what is printed (every run):\n"
         "  levels        per channel of the microphone, far-end and output signals: RMS and peak in\n"
         "                dBFS (decibels relative to full scale 1.0; -inf for silence), and the count\n"
         "                of clipped samples (at or beyond 32767/32768 of full scale)\n"
         "  latency       how far the enhanced output lags the first microphone, in ms: the best\n"
         "                cross-correlation lag (0 to 30 ms) over the loudest half second of the\n"
         "                output, with how well the two match there (dB); not given below 1 dB.\n"
         "                The declared latency is the capture effect's own GetLatency figure (that of\n"
         "                the inner effect it wraps); the measured one also holds rate conversion\n"
         "                and framing\n"
         "  echo path     the far end's delay to the first microphone (the strongest tap of the\n"
         "                response estimated over the far end's loudest 4 s), the render lead used,\n"
         "                and where the echo lands after the canceller's reference (it follows 0 to\n"
         "                160 ms); a warning when no echo path shows or it lands outside that span\n"
         "  settings      the settings in force as the module applies them: enable mode, beam width,\n"
         "                suppression level, noise suppressor, spacing, bypass, and the microphones\n"
         "                used as read back from the capture effect\n"
         "  real-time factor  processing time over audio time (below 1: faster than real time)\n"
         "on the built-in scene also, each 10 log10 of microphone over output energy of channel 0 (dB):\n"
         "  echo reduction    over far-end-only stretches after --converge-seconds, each without its\n"
         "                    first 100 ms (the previous stretch's echo tail and the engine's delay)\n"
         "  noise reduction   over pauses (background noise only) after the first second, each\n"
         "                    without its first 300 ms (echo tail and suppressor hangover)\n"
         "  near-end change   output level over microphone level in near-end-only stretches (dB;\n"
         "                    0 keeps the talker's level)\n"
         "  double-talk change  the same over stretches where both talk, after --converge-seconds\n"
         "runs side by side in one Wine prefix (or Windows session) take turns: a run that finds another\n"
         "holding the module's reference ring says so in one line and waits for it to end\n"
         "  --no-wait               refuse at once instead (exit code 6)\n"
         "exit codes: 0 done, 1 effect or module failure, 2 bad command line, 3 bad input file,\n"
         "            4 output not written, 5 module still in use after release,\n"
         "            6 another run holds the module's reference ring (with --no-wait),\n"
         "            130 stopped by Ctrl-C: nothing written, no output left under the output's name\n";
}

}  // namespace vl::host
