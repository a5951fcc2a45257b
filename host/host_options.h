// The host program's command line, parsed without platform headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl::host {

enum class BypassRequest { kUntouched, kOn, kOff };

// The progress line: live on a terminal (auto), always live, or none.
enum class Progress { kAuto, kLive, kOff };

// The microphone spacings taken, in millimetres (the engine's geometry ends at 340).
constexpr unsigned kMinMicSpacingMm = 1;
constexpr unsigned kMaxMicSpacingMm = 340;

struct HostOptions {
  // Input and output.
  std::string micPath;  // microphone recording; empty: the built-in scene
  std::string farPath;  // far-end recording (with micPath)
  std::string outPath = "vorlane-out.wav";
  std::string sceneMicPath;        // where to write the scene's microphone recording, empty: not written
  std::string sceneFarPath;        // where to write the scene's far-end recording
  unsigned sceneCycles = 1;        // timeline repetitions of the built-in scene
  unsigned sceneFarChannels = 2;   // far-end layout of the built-in scene
  unsigned sceneEchoDelayMs = 20;  // the scene's playback latency plus direct acoustic path
  double convergeSeconds = 5.0;    // echo reduction is measured from here on
  bool renderLeadGiven = false;    // false: the lead is chosen from the measured echo path
  double renderLeadMs = 0.0;       // the far end handed to the render effect this far ahead of the capture stream

  // The module and how its classes are reached.
  std::string modulePath;         // empty: VRAPO.dll next to the program
  std::string captureClsid;       // empty: CVorlaneAPOLFX
  std::string renderClsid;        // empty: CVorlaneAPOGFX
  bool registered = false;        // register with regsvr32 and create through CoCreateInstance
  bool keepRegistration = false;  // leave the module registered afterwards
  bool noWait = false;            // refuse at once, rather than wait, while another run holds the reference ring
  bool registerStandin = false;   // register the stand-in inner effects first

  // Settings handed to the effects.
  unsigned enableMode = 1;                           // FxEnableMode
  unsigned beamWidth = 2;                            // FxBeamWidth
  unsigned suppressionLevel = 2;                     // FxSuppressionLevel
  bool noiseSuppression = true;                      // FxNoiseSuppression
  unsigned micSpacingMm = 50;                        // FxMicSpacing
  unsigned micCount = 0;                             // FxMicCount; 0: the microphone recording's channel count
  bool eventDriven = false;                          // PKEY_AudioEndpoint_Supports_EventDriven_Mode = 1
  BypassRequest bypass = BypassRequest::kUntouched;  // IsBypass in the registry key

  // How the effects are driven.
  bool inPlace = false;             // one buffer for the capture input and output
  bool settingsChanges = false;     // property changes on a separate thread while processing
  bool renegotiate = false;         // format re-negotiation on a separate thread while processing
  unsigned settingsIntervalMs = 5;  // pause between two changes

  // What is printed.
  bool report = false;  // key=value lines instead of the summary
  Progress progress = Progress::kAuto;
  bool help = false;
};

// Parses argv[1..] ("--name value" or "--name=value"). Returns "" on success,
// else the message for the user (what was wrong and, for a number, its range);
// `options` is then untouched. With --help the other rules are not checked.
std::string ParseHostOptions(const std::vector<std::string>& args, HostOptions* options);

// The usage text.
std::string HostUsage();

}  // namespace vl::host
