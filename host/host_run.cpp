// The host's run: the audio engine's sequence for one capture and one render
// stream, on real recordings or the built-in scene.
#include "host/host_run.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "apo/reference_ring.h"
#include "host/apo_module.h"
#include "host/echo_path.h"
#include "host/effect_stream.h"
#include "host/host_settings.h"
#include "host/host_summary.h"
#include "host/metrics.h"
#include "host/realtime_thread.h"
#include "host/scene.h"
#include "host/stream_plan.h"
#include "host/wav_file.h"
#include "host/win_text.h"
#include "platform/standin/standin_control.h"

namespace vl::host {
namespace {

// CVorlaneAPOLFX and CVorlaneAPOGFX.
constexpr CLSID kCaptureClsid = {0x2a56eb1e, 0x09ce, 0x4366, {0x88, 0xa0, 0xe5, 0x11, 0x22, 0x21, 0xa0, 0x91}};
constexpr CLSID kRenderClsid = {0xd4521013, 0x4f8f, 0x4efd, {0xbc, 0xfe, 0x38, 0x99, 0x37, 0xeb, 0xe5, 0x8f}};
constexpr wchar_t kModuleName[] = L"VRAPO.dll";
constexpr wchar_t kRunMutexName[] = L"VorlaneHostRun";  // held by the one host run of a session
constexpr size_t kProgressMinTicks = 1000;              // inputs above 10 s show a progress line
constexpr DWORD kProgressPeriodMs = 100;
constexpr DWORD kRingPollMs = 100;  // how often a waiting run looks whether the ring is free

std::atomic<bool> stopAsked{false};  // set by the console control handler

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  stopAsked.store(true);
  return TRUE;
}

bool StopAsked() { return stopAsked.load(std::memory_order_relaxed); }

// Keeps the trailing separator so that a file name can be appended directly.
std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A return value equal to the buffer size means the path was cut off; such a path is dropped
  // whole and the directory comes out empty.
  std::wstring p(path, n < MAX_PATH ? n : 0);
  const size_t slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : p.substr(0, slash + 1);
}

// Empty text selects the fallback and counts as success. On false, *out must not be used.
bool ParseClsid(const std::string& text, const CLSID& fallback, CLSID* out) {
  if (text.empty()) {
    *out = fallback;
    return true;
  }
  std::wstring w = Wide(text);
  return SUCCEEDED(CLSIDFromString(w.data(), out));
}

// "capture effect CVorlaneAPOLFX {2A56EB1E-...}" for messages.
std::string EffectLabel(const char* side, const CLSID& clsid) {
  wchar_t text[40] = L"";
  StringFromGUID2(clsid, text, 40);
  std::string label = std::string(side) + " effect ";
  if (IsEqualCLSID(clsid, kCaptureClsid)) label += "CVorlaneAPOLFX ";
  if (IsEqualCLSID(clsid, kRenderClsid)) label += "CVorlaneAPOGFX ";
  return label + Narrow(text);
}

void Fail(const std::string& message) { std::fprintf(stderr, "vorlane_host: %s\n", message.c_str()); }
void Note(const std::string& message) { std::fprintf(stderr, "vorlane_host: note: %s\n", message.c_str()); }

std::string WriteSceneFile(const std::string& path, unsigned channels, uint32_t rate, const std::vector<float>& s) {
  if (path.empty()) return "";
  return WriteFloatWavFile(Wide(path), static_cast<uint16_t>(channels), rate, s);
}

int LoadInputs(const HostOptions& options, Inputs* in) {
  StreamShape micShape, farShape;
  if (options.micPath.empty()) {
    SceneConfig config;
    config.cycles = options.sceneCycles;
    config.farChannels = options.sceneFarChannels;
    config.micSpacingMm = options.micSpacingMm;
    config.echoDelayMs = options.sceneEchoDelayMs;
    Scene scene = SynthesiseScene(config);
    if (scene.frames == 0) {
      Fail("cannot synthesise the scene");
      return kExitUsage;
    }
    micShape = {scene.sampleRate, 2, 0, scene.frames};
    farShape = {scene.sampleRate, scene.farChannels, 0, scene.frames};
    std::string e = WriteSceneFile(options.sceneMicPath, 2, scene.sampleRate, scene.mic);
    if (e.empty()) e = WriteSceneFile(options.sceneFarPath, scene.farChannels, scene.sampleRate, scene.farEnd);
    if (!e.empty()) {
      Fail(e);
      return kExitOutputFailure;
    }
    in->mic = OwnedSource(std::move(scene.mic), 2, scene.sampleRate);
    in->farEnd = OwnedSource(std::move(scene.farEnd), scene.farChannels, scene.sampleRate);
    in->tickKinds = std::move(scene.tickKinds);
    in->scene = true;
  } else {
    // Kept open and read a block at a time as the run goes.
    WavFormat mic, farEnd;
    std::string e = OpenWavSource(Wide(options.micPath), &mic, &in->mic);
    if (e.empty()) e = OpenWavSource(Wide(options.farPath), &farEnd, &in->farEnd);
    if (!e.empty()) {
      Fail(e);
      return kExitBadInput;
    }
    micShape = {mic.sampleRate, mic.channels, mic.channelMask, in->mic.frames};
    farShape = {farEnd.sampleRate, farEnd.channels, farEnd.channelMask, in->farEnd.frames};
  }
  // One microphone asked for: the capture effect gets the first one alone,
  // as a one-channel stream (given both, its stages would still hear the second).
  if (options.micCount == 1 && micShape.channels == 2) {
    in->mic = FirstChannelOf(std::move(in->mic));
    micShape.channels = 1;
    in->firstOfTwoMicrophones = true;
  }
  const std::string e = PlanStreams(micShape, farShape, options.eventDriven, &in->plan);
  if (!e.empty()) {
    Fail(e);
    return kExitBadInput;
  }
  return kExitDone;
}

void Warn(const std::string& message) { std::fprintf(stderr, "vorlane_host: warning: %s\n", message.c_str()); }

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms == 0.0 ? 0.0 : ms);
  return text;
}

// The echo path measured, the render lead chosen (or taken from the command
// line), and a warning when the echo cannot be cancelled where it lands.
void PlaceEcho(const HostOptions& options, Inputs* in) {
  const StreamPlan& p = in->plan;
  in->echoPath = MeasureEchoPath(in->farEnd, in->mic);
  in->renderBufferMs = 1000.0 * p.farTickFrames / p.farRate;
  if (options.renderLeadGiven) {
    in->renderLeadMs = options.renderLeadMs;
  } else if (in->echoPath.measured) {
    in->renderLeadMs = RenderLeadFor(in->echoPath.delayMs, in->renderBufferMs);
  }
  in->renderLeadFrames = std::llround(in->renderLeadMs * p.farRate / 1000.0);
  if (!in->echoPath.measured) {
    Warn(
        "no echo path could be measured between the far end and the microphone (no tap of the estimated "
        "response stands out of it): is the far end what the microphone picked up? Render lead " +
        Ms(in->renderLeadMs) + (options.renderLeadGiven ? " as given" : ", the recordings' own timing"));
    return;
  }
  const double after = EchoAfterReferenceMs(in->echoPath.delayMs, in->renderLeadMs, in->renderBufferMs);
  if (after < 0.0 || after >= kCancellerSpanMs) {
    Warn("with the render lead of " + Ms(in->renderLeadMs) + " the echo path of " + Ms(in->echoPath.delayMs) +
         " reaches the echo canceller " + Ms(after) + " after its reference, outside the 0 to " + Ms(kCancellerSpanMs) +
         " it follows: expect little echo reduction" +
         (options.renderLeadGiven ? " (without --render-lead the host places the echo itself)" : ""));
  }
}

// Both effects and their property stores for one run.
struct Streams {
  CLSID captureClsid{}, renderClsid{};
  std::string captureLabel, renderLabel;
  EffectStream render{"render"}, capture{"capture"};
  MemoryPropertyStore *renderEndpoint = nullptr, *renderEffects = nullptr;
  MemoryPropertyStore *captureEndpoint = nullptr, *captureEffects = nullptr;
  unsigned micsReadBack = 0;  // microphones the capture effect set up for, 0 when it read no microphone count
};

// The microphones the capture effect took, read back from its settings read:
// it reads the spacing only when it uses two microphones.
unsigned MicrophonesReadBack(MemoryPropertyStore* effects) {
  if (effects->GetValueCalls(EffectKey(kFxMicCount)) == 0) return 0;
  return effects->GetValueCalls(EffectKey(kFxMicSpacing)) > 0 ? 2 : 1;
}

// Creation, initialisation, negotiation and lock of both effects, render side
// first so the ring knows the reference's format when the capture side sets up.
// Returns "" when both are locked.
std::string SetUpStreams(const HostOptions& options, const StreamPlan& plan, ApoModule& module, Streams* s) {
  if (!ParseClsid(options.captureClsid, kCaptureClsid, &s->captureClsid)) {
    return "--capture-clsid: '" + options.captureClsid + "' is not of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  }
  if (!ParseClsid(options.renderClsid, kRenderClsid, &s->renderClsid)) {
    return "--render-clsid: '" + options.renderClsid + "' is not of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  }
  s->captureLabel = EffectLabel("capture", s->captureClsid);
  s->renderLabel = EffectLabel("render", s->renderClsid);
  s->render.SetName(s->renderLabel);
  s->capture.SetName(s->captureLabel);
  IAudioProcessingObject* apo = nullptr;
  std::string e = module.Create(s->renderClsid, &apo);
  if (!e.empty()) return s->renderLabel + ": " + e;
  e = s->render.Attach(apo);
  if (!e.empty()) return e;
  apo = nullptr;
  e = module.Create(s->captureClsid, &apo);
  if (!e.empty()) return s->captureLabel + ": " + e;
  e = s->capture.Attach(apo);
  if (!e.empty()) return e;
  if (FAILED(MemoryPropertyStore::Create(&s->renderEndpoint)) ||
      FAILED(MemoryPropertyStore::Create(&s->renderEffects))) {
    return "cannot create the property stores";
  }
  e = BuildCaptureStores(options, plan.micChannels, &s->captureEndpoint, &s->captureEffects);
  if (e.empty()) e = s->render.Initialize(s->renderClsid, s->renderEndpoint, s->renderEffects);
  if (e.empty()) e = s->capture.Initialize(s->captureClsid, s->captureEndpoint, s->captureEffects);
  if (e.empty()) {
    e = s->render.Configure(static_cast<WORD>(plan.farChannels), plan.farMask, plan.farRate, plan.farTickFrames, false);
  }
  if (e.empty()) {
    e = s->capture.Configure(static_cast<WORD>(plan.micChannels), plan.micMask, plan.micRate, plan.micTickFrames,
                             options.inPlace);
  }
  if (e.empty()) e = s->render.Negotiate();
  if (e.empty()) e = s->capture.Negotiate();
  if (e.empty()) e = s->render.Lock();
  if (e.empty()) e = s->capture.Lock();
  if (e.empty()) s->micsReadBack = MicrophonesReadBack(s->captureEffects);
  return e;
}

bool LiveProgress(const HostOptions& options, size_t ticks) {
  if (options.progress == Progress::kOff || ticks <= kProgressMinTicks) return false;
  if (options.progress == Progress::kLive) return true;
  return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

// Every tick on the real-time thread, with the settings thread running
// alongside when asked: both recordings read a tick at a time, and `out` gets
// the output and the first microphone as they are produced.
void RunStreams(const HostOptions& options, const Inputs& in, Streams& s, FloatWavWriter* out, Results* results) {
  const StreamPlan& plan = in.plan;
  EffectStream& render = s.render;
  EffectStream& capture = s.capture;
  std::vector<float> micBlock(static_cast<size_t>(plan.micTickFrames) * plan.micChannels);
  std::vector<float> outBlock(static_cast<size_t>(plan.micTickFrames) * 2);
  std::atomic<size_t> ticksDone{0};
  std::atomic<bool> finished{false};
  SettingsChanger changer(s.captureEffects, &capture, &render, options.settingsChanges, options.renegotiate,
                          options.settingsIntervalMs, &ticksDone);
  for (auto [stream, latency] : {std::pair{&capture, &results->captureLatency}, {&render, &results->renderLatency}}) {
    if (FAILED(stream->Apo()->GetLatency(latency))) *latency = -1;
  }
  // The processing time is the two effects' own: reading the recordings and
  // writing the output are the host's work, not the audio engine's.
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  long long processing = 0;  // performance-counter ticks inside the effects' Process calls
  const auto timed = [&processing](EffectStream& stream, uint32_t frames) {
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    stream.Process(frames);
    QueryPerformanceCounter(&after);
    processing += after.QuadPart - before.QuadPart;
  };
  RealtimeThread rt;
  changer.Start();
  rt.Start([&] {
    for (size_t t = 0; t < plan.ticks && !StopAsked(); ++t) {
      ReadFrom(in.farEnd, static_cast<long long>(t * plan.farTickFrames) + in.renderLeadFrames, plan.farTickFrames,
               render.Input());
      timed(render, plan.farTickFrames);
      const size_t first = t * plan.micTickFrames;
      // Kept aside: an in-place capture effect overwrites its input.
      in.mic.read(first, plan.micTickFrames, micBlock.data());
      std::memcpy(capture.Input(), micBlock.data(), micBlock.size() * sizeof(float));
      timed(capture, plan.micTickFrames);
      const size_t frames = plan.micFrames - first < plan.micTickFrames ? plan.micFrames - first : plan.micTickFrames;
      const float* o = capture.Output();
      const bool silent = capture.OutputSilent();
      for (size_t i = 0; i < frames; ++i) {
        if (plan.micChannels == 2) {
          outBlock[2 * i] = silent ? 0.0f : o[2 * i];
          outBlock[2 * i + 1] = silent ? 0.0f : o[2 * i + 1];
        } else {
          outBlock[2 * i] = silent ? 0.0f : o[i];
          outBlock[2 * i + 1] = micBlock[i];
        }
      }
      out->Append(outBlock.data(), frames * 2);
      ticksDone.store(t + 1, std::memory_order_relaxed);
    }
    finished = true;
  });
  results->priority = rt.Priority();
  const bool progress = LiveProgress(options, plan.ticks);
  int shown = -1;
  while (!finished) {
    Sleep(kProgressPeriodMs);
    const int percent = static_cast<int>(100 * ticksDone.load(std::memory_order_relaxed) / plan.ticks);
    if (progress && percent != shown) {
      std::fprintf(stderr, "\rprocessing: %3d%%", percent);
      std::fflush(stderr);
      shown = percent;
    }
  }
  rt.Join();
  if (progress) {
    std::fprintf(stderr, "%s", shown == 100 ? "\n" : "\rprocessing: 100%\n");
    std::fflush(stderr);  // the line ends before the summary starts
  }
  changer.Stop();
  results->processingSeconds = static_cast<double>(processing) / static_cast<double>(frequency.QuadPart);
  results->changes = changer.Changes();
  results->changeFailures = changer.ChangeFailures();
  results->negotiations = changer.Negotiations();
  results->negotiationFailures = changer.NegotiationFailures();
  results->captureProbes = changer.CaptureProbes();
  results->changeLog = changer.Log();
}

// Unlock and release; returns `code`, or the first unlock failure when `code` is kExitDone.
int TearDownStreams(Streams& s, int code) {
  for (EffectStream* stream : {&s.capture, &s.render}) {
    const std::string u = stream->Unlock();
    if (!u.empty() && code == kExitDone) {
      Fail(u);
      code = kExitEffectFailure;
    }
  }
  s.capture.Release();
  s.render.Release();
  for (MemoryPropertyStore* store : {s.renderEndpoint, s.renderEffects, s.captureEndpoint, s.captureEffects}) {
    if (store != nullptr) store->Release();
  }
  return code;
}

// The streams' life from creation to release; the module stays open for the caller.
int DriveEffects(const HostOptions& options, const Inputs& in, ApoModule& module, FloatWavWriter* out,
                 Results* results) {
  Streams streams;
  const std::string e = SetUpStreams(options, in.plan, module, &streams);
  int code = kExitDone;
  if (!e.empty()) {
    Fail(e);
    code = e.rfind("--", 0) == 0 ? kExitUsage : kExitEffectFailure;
  } else {
    results->micsReadBack = streams.micsReadBack;
    RunStreams(options, in, streams, out, results);
  }
  return TearDownStreams(streams, code);
}

// Why a recording could not be read to its end, "" when it could.
std::string ReadFailure(const Inputs& in) {
  for (const SignalSource* source : {&in.mic, &in.farEnd}) {
    const std::string e = source->error ? source->error() : "";
    if (!e.empty()) return e;
  }
  return "";
}

// The summary (or the report), over the output read back from `file`: "" or
// why it could not be read.
std::string PrintOver(const std::wstring& file, const HostOptions& options, const Inputs& in, const Results& results,
                      const std::wstring& modulePath) {
  WavFormat format;
  SignalSource out;
  std::string e = OpenWavSource(file, &format, &out);
  if (e.empty()) PrintResults(options, in, out, results, Narrow(modulePath));
  if (e.empty() && out.error) e = out.error();
  return e;
}

// Everything after the inputs: the output file, COM, the module, both effects and the summary.
int RunLoaded(const HostOptions& options, const Inputs& in) {
  // Written as the run goes, and put in place only when the run succeeds.
  FloatWavWriter writer;
  std::string written = writer.Open(Wide(options.outPath), 2, in.plan.micRate, in.plan.micFrames);
  if (!written.empty()) {
    Fail(written);
    return kExitOutputFailure;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    Fail("CoInitializeEx failed: " + HresultText(com));
    return kExitEffectFailure;
  }
  int code = kExitDone;
  Results results;
  const std::wstring modulePath =
      options.modulePath.empty() ? ProgramDirectory() + kModuleName : Wide(options.modulePath);
  {
    RegistryBypass bypass;
    std::string e;
    if (options.registerStandin) {
      HMODULE standin = nullptr;
      const HRESULT hr = standin::RegisterStandinEffects(&standin);
      if (standin != nullptr) FreeLibrary(standin);
      if (FAILED(hr)) e = "cannot register the stand-in inner effects: " + HresultText(hr);
    }
    if (e.empty()) e = bypass.Apply(options.bypass);
    ApoModule module;
    if (e.empty()) e = module.Open(modulePath, options.registered);
    if (!e.empty()) {
      Fail(e);
      code = kExitEffectFailure;
    } else {
      code = DriveEffects(options, in, module, &writer, &results);
      results.canUnload = module.ReleaseAndAskUnload();
      if (results.canUnload != S_OK && code == kExitDone) {
        Fail("DllCanUnloadNow answers " + HresultText(results.canUnload) + " after every object was released");
        code = kExitStillInUse;
      }
      const std::string c = module.Close(options.keepRegistration);
      if (!c.empty() && code == kExitDone) {
        Fail(c);
        code = kExitEffectFailure;
      }
    }
    if (StopAsked()) code = kExitStopped;
    const std::string unread = ReadFailure(in);
    if (!unread.empty() && (code == kExitDone || code == kExitStillInUse)) {
      Fail(unread);
      code = kExitBadInput;
    }
    if (code == kExitDone || code == kExitStillInUse) {
      written = writer.Close();
      // The report shows the registry as the run saw it.
      if (written.empty() && options.report)
        written = PrintOver(writer.WrittenPath(), options, in, results, modulePath);
    }
    bypass.Restore();
  }
  CoUninitialize();
  if (code != kExitDone && code != kExitStillInUse) return code;
  if (written.empty()) written = writer.Commit();
  if (!written.empty()) {
    Fail(written);
    return kExitOutputFailure;
  }
  // Asked to stop while writing: the complete file goes too.
  if (StopAsked()) return kExitStopped;
  if (!options.report) {
    written = PrintOver(Wide(options.outPath), options, in, results, modulePath);
    if (!written.empty()) {
      Fail(written);
      return kExitOutputFailure;
    }
  }
  return code;
}

// Held for the run: a second host run in the same Wine prefix (or Windows
// session), or any program that has the module's reference ring open, would
// share the echo reference with this one. Null (and `why`) when that is so.
HANDLE ClaimReferenceRing(std::string* why) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kRunMutexName);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    *why =
        "another vorlane_host run is going on in this Wine prefix (or Windows session); two runs would share "
        "the module's reference ring and spoil each other's echo cancelling: run them one after another";
    return nullptr;
  }
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kReferenceRingSectionName);
  if (section != nullptr) {
    CloseHandle(section);
    if (mutex != nullptr) CloseHandle(mutex);
    *why =
        "another program in this Wine prefix (or Windows session) has the module's reference ring open; a run "
        "now would share its echo reference: wait until it ends";
    return nullptr;
  }
  return mutex != nullptr ? mutex : INVALID_HANDLE_VALUE;
}

void NoteMicrophoneCount(const HostOptions& options, const Inputs& in) {
  if (options.micCount == 2 && in.plan.micChannels == 1) {
    Note(
        "--mic-count 2 with a one-channel recording: the module feeds the one microphone to both inputs of its "
        "two-microphone stages");
  }
  if (in.firstOfTwoMicrophones) {
    Note(
        "--mic-count 1 with a two-channel recording: the capture effect gets the first microphone alone, as a "
        "one-channel stream (beam width omnidirectional, spacing unused); the second is not used");
  }
}

// The output must not overwrite an input: "" when it does not, else why.
std::string OutputOverwritesInput(const HostOptions& options) {
  const std::pair<const char*, const std::string*> inputs[] = {{"--mic", &options.micPath},
                                                               {"--far", &options.farPath},
                                                               {"--write-scene-mic", &options.sceneMicPath},
                                                               {"--write-scene-far", &options.sceneFarPath}};
  for (const auto& [option, path] : inputs) {
    if (!path->empty() && SameFile(Wide(options.outPath), Wide(*path))) {
      return "--out " + options.outPath + " is the file of " + option + ": the output would overwrite it";
    }
  }
  if (!options.sceneMicPath.empty() && SameFile(Wide(options.sceneMicPath), Wide(options.sceneFarPath))) {
    return "--write-scene-mic and --write-scene-far name the same file";
  }
  return "";
}

// Inputs that are not finite go to the module as they are, and the host says so.
void WarnNonFinite(const Inputs& in) {
  const std::pair<const char*, const SignalSource*> signals[] = {{"microphone", &in.mic}, {"far-end", &in.farEnd}};
  for (const auto& [name, source] : signals) {
    size_t n = 0;
    for (const ChannelLevel& level : ChannelLevels(*source, source->frames))
      n += level.nonFinite;
    if (n != 0) {
      Warn(std::string("the ") + name + " recording holds " + std::to_string(n) +
           " samples that are not finite (NaN or infinite); they go to the module as they are");
    }
  }
}

// A stopped run: no output under its name, and it says so.
int Stopped(const HostOptions& options);

// LoadInputs on a thread of its own (a long scene takes seconds to make):
// asked to stop meanwhile, the process ends at once, as nothing is written
// and nothing of the module is open yet.
int LoadInputsOrStop(const HostOptions& options, Inputs* in) {
  std::atomic<bool> loaded{false};
  int code = kExitDone;
  std::thread loader([&] {
    code = LoadInputs(options, in);
    loaded.store(true);
  });
  while (!loaded.load()) {
    if (StopAsked()) {
      const int stopped = Stopped(options);
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(stopped));
    }
    Sleep(kRingPollMs);
  }
  loader.join();
  return code;
}

// A stopped run: no output under its name, and it says so.
int Stopped(const HostOptions& options) {
  DeleteFileW(Wide(options.outPath).c_str());
  DeleteFileW((Wide(options.outPath) + L".partial").c_str());
  Fail("stopped (Ctrl-C): nothing written, and no output is left under " + options.outPath);
  return kExitStopped;
}

// The reference ring claimed for this run, waiting (and saying so once) while
// another run holds it; null with --no-wait when it is held.
HANDLE ClaimOrWait(const HostOptions& options) {
  bool said = false;
  for (;;) {
    std::string busy;
    HANDLE ring = ClaimReferenceRing(&busy);
    if (ring != nullptr) return ring;
    if (options.noWait) {
      Fail(busy + " (without --no-wait the run waits its turn)");
      return nullptr;
    }
    if (!said) {
      Note("waiting for the run ahead to end: " + busy.substr(0, busy.find(';')));
      said = true;
    }
    if (StopAsked()) return nullptr;
    Sleep(kRingPollMs);
  }
}

}  // namespace

void InstallStopHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

int RunHost(const HostOptions& options) {
  const std::string overwrite = OutputOverwritesInput(options);
  if (!overwrite.empty()) {
    Fail(overwrite);
    return kExitUsage;
  }
  HANDLE ring = ClaimOrWait(options);
  if (ring == nullptr) return StopAsked() ? Stopped(options) : kExitBusy;
  Inputs in;
  int code = LoadInputsOrStop(options, &in);
  if (code == kExitDone && StopAsked()) code = kExitStopped;
  if (code == kExitDone) {
    if (!in.plan.note.empty()) Note(in.plan.note);
    WarnNonFinite(in);
    PlaceEcho(options, &in);
    NoteMicrophoneCount(options, in);
    code = RunLoaded(options, in);
  }
  if (ring != INVALID_HANDLE_VALUE) CloseHandle(ring);
  if (code == kExitDone && StopAsked()) code = kExitStopped;
  if (code == kExitStopped) return Stopped(options);
  // A run that failed leaves no output, not even an older one under its name.
  if (code == kExitEffectFailure || code == kExitBadInput || code == kExitOutputFailure) {
    DeleteFileW(Wide(options.outPath).c_str());
  }
  return code;
}

}  // namespace vl::host
