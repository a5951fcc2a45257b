// The host's run: the audio engine's sequence for one capture and one render
// stream, on real recordings or the built-in scene.
#include "host/host_run.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apo/reference_ring.h"
#include "host/apo_module.h"
#include "host/effect_stream.h"
#include "host/host_settings.h"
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
constexpr size_t kProgressMinTicks = 1000;     // inputs above 10 s show a progress line
constexpr DWORD kProgressPeriodMs = 100;
constexpr size_t kEchoGuardTicks = 10;         // the start of a far-end stretch still carries the previous one
constexpr size_t kNoiseGuardTicks = 30;        // echo tail and suppressor hangover after speech
constexpr size_t kNoiseFirstTick = 100;        // the noise estimate settles in the first second
constexpr size_t kSimilaritySkipTicks = 50;    // into the first near-end stretch
constexpr size_t kSimilarityTicks = 200;       // two seconds of near-end speech compared
constexpr double kSimilarityMaxLagMs = 25.0;   // rate conversion and suppressor delay stay well below
constexpr size_t kLatencyWindowTicks = 50;     // the loudest half second of the microphone is aligned
constexpr double kLatencyMaxMs = 30.0;         // longest output delay looked for
constexpr double kLatencyMinMatchDb = 1.0;     // below this the output does not resemble the microphone
constexpr double kHnsPerMs = 10000.0;          // HNSTIME is in 100 ns units

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n < MAX_PATH ? n : 0);
  const size_t slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : p.substr(0, slash + 1);
}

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

struct Inputs {
  StreamPlan plan;
  std::vector<float> mic;  // interleaved microphone frames
  std::vector<float> farEnd;  // interleaved far-end frames
  bool scene = false;
  std::vector<SegmentKind> tickKinds;
};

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
    in->mic = std::move(scene.mic);
    in->farEnd = std::move(scene.farEnd);
    in->tickKinds = std::move(scene.tickKinds);
    in->scene = true;
  } else {
    WavData mic, farEnd;
    std::string e = ReadWavFile(Wide(options.micPath), &mic);
    if (e.empty()) e = ReadWavFile(Wide(options.farPath), &farEnd);
    if (!e.empty()) {
      Fail(e);
      return kExitBadInput;
    }
    micShape = {mic.format.sampleRate, mic.format.channels, mic.format.channelMask, mic.frames};
    farShape = {farEnd.format.sampleRate, farEnd.format.channels, farEnd.format.channelMask, farEnd.frames};
    in->mic = std::move(mic.samples);
    in->farEnd = std::move(farEnd.samples);
  }
  const std::string e = PlanStreams(micShape, farShape, options.eventDriven, &in->plan);
  if (!e.empty()) {
    Fail(e);
    return kExitBadInput;
  }
  return kExitDone;
}

// Copies `frames` frames from `source` at frame `first` (zero past its end).
void FillBlock(const std::vector<float>& source, unsigned channels, size_t first, size_t frames, float* block) {
  const size_t total = source.size() / channels;
  const size_t available = first < total ? (total - first < frames ? total - first : frames) : 0;
  std::memcpy(block, source.data() + first * channels, available * channels * sizeof(float));
  std::memset(block + available * channels, 0, (frames - available) * channels * sizeof(float));
}

// What the module is told, as it applies it: a beam width other than
// omnidirectional needs two microphones, the spacing is read only with two.
struct SettingsInForce {
  unsigned enableMode, beamWidth, suppressionLevel;
  bool noiseSuppression;
  unsigned micSpacingMm, micsUsed;
};

SettingsInForce SettingsFor(const HostOptions& options, unsigned micChannels) {
  SettingsInForce s;
  s.micsUsed = options.micCount != 0 ? options.micCount : micChannels;
  s.enableMode = options.enableMode;
  s.beamWidth = s.micsUsed == 1 ? 2 : options.beamWidth;
  s.suppressionLevel = options.suppressionLevel;
  s.noiseSuppression = options.noiseSuppression;
  s.micSpacingMm = options.micSpacingMm;
  return s;
}

const char* EnableModeName(unsigned mode) {
  return mode == 1 ? "on with echo canceller" : mode == 2 ? "on without echo canceller" : "off";
}
const char* BeamWidthName(unsigned width) { return width == 0 ? "narrow" : width == 1 ? "wide" : "omnidirectional"; }

struct Results {
  double processingSeconds = 0.0;
  std::string priority;
  unsigned long changes = 0, changeFailures = 0, negotiations = 0, negotiationFailures = 0, captureProbes = 0;
  std::vector<SettingChange> changeLog;
  HNSTIME captureLatency = -1, renderLatency = -1;  // as the locked effects report them, -1 when they fail
  HRESULT canUnload = S_OK;
};

// Both effects and their property stores for one run.
struct Streams {
  CLSID captureClsid{}, renderClsid{};
  std::string captureLabel, renderLabel;
  EffectStream render{"render"}, capture{"capture"};
  MemoryPropertyStore *renderEndpoint = nullptr, *renderEffects = nullptr;
  MemoryPropertyStore *captureEndpoint = nullptr, *captureEffects = nullptr;
};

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
    e = s->render.Configure(static_cast<WORD>(plan.farChannels), plan.farMask, plan.farRate, plan.farTickFrames,
                            false);
  }
  if (e.empty()) {
    e = s->capture.Configure(static_cast<WORD>(plan.micChannels), plan.micMask, plan.micRate, plan.micTickFrames,
                             options.inPlace);
  }
  if (e.empty()) e = s->render.Negotiate();
  if (e.empty()) e = s->capture.Negotiate();
  if (e.empty()) e = s->render.Lock();
  if (e.empty()) e = s->capture.Lock();
  return e;
}

bool LiveProgress(const HostOptions& options, size_t ticks) {
  if (options.progress == Progress::kOff || ticks <= kProgressMinTicks) return false;
  if (options.progress == Progress::kLive) return true;
  return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

// Every tick on the real-time thread, with the settings thread running
// alongside when asked; `out` gets the output and the first microphone.
void RunStreams(const HostOptions& options, const Inputs& in, Streams& s, std::vector<float>* out,
                Results* results) {
  const StreamPlan& plan = in.plan;
  EffectStream& render = s.render;
  EffectStream& capture = s.capture;
  out->assign(plan.micFrames * 2, 0.0f);
  std::atomic<size_t> ticksDone{0};
  std::atomic<bool> finished{false};
  SettingsChanger changer(s.captureEffects, &capture, &render, options.settingsChanges, options.renegotiate,
                          options.settingsIntervalMs, &ticksDone);
  for (auto [stream, latency] : {std::pair{&capture, &results->captureLatency}, {&render, &results->renderLatency}}) {
    if (FAILED(stream->Apo()->GetLatency(latency))) *latency = -1;
  }
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  RealtimeThread rt;
  changer.Start();
  rt.Start([&] {
    QueryPerformanceCounter(&start);
    for (size_t t = 0; t < plan.ticks; ++t) {
      FillBlock(in.farEnd, plan.farChannels, t * plan.farTickFrames, plan.farTickFrames, render.Input());
      render.Process(plan.farTickFrames);
      const size_t first = t * plan.micTickFrames;
      FillBlock(in.mic, plan.micChannels, first, plan.micTickFrames, capture.Input());
      capture.Process(plan.micTickFrames);
      const size_t frames = plan.micFrames - first < plan.micTickFrames ? plan.micFrames - first
                                                                        : plan.micTickFrames;
      const float* o = capture.Output();
      const bool silent = capture.OutputSilent();
      float* dst = out->data() + first * 2;
      for (size_t i = 0; i < frames; ++i) {
        if (plan.micChannels == 2) {
          dst[2 * i] = silent ? 0.0f : o[2 * i];
          dst[2 * i + 1] = silent ? 0.0f : o[2 * i + 1];
        } else {
          dst[2 * i] = silent ? 0.0f : o[i];
          dst[2 * i + 1] = in.mic[first + i];
        }
      }
      ticksDone.store(t + 1, std::memory_order_relaxed);
    }
    QueryPerformanceCounter(&stop);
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
  if (progress) std::fprintf(stderr, "%s", shown == 100 ? "\n" : "\rprocessing: 100%\n");
  changer.Stop();
  results->processingSeconds =
      static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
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
int DriveEffects(const HostOptions& options, const Inputs& in, ApoModule& module, std::vector<float>* out,
                 Results* results) {
  Streams streams;
  const std::string e = SetUpStreams(options, in.plan, module, &streams);
  int code = kExitDone;
  if (!e.empty()) {
    Fail(e);
    code = e.rfind("--", 0) == 0 ? kExitUsage : kExitEffectFailure;
  } else {
    RunStreams(options, in, streams, out, results);
  }
  return TearDownStreams(streams, code);
}

// The share of the ticks each value of `pid` was in force, starting from `initial`.
std::string ShareText(const std::vector<SettingChange>& log, EffectProperty pid, unsigned initial, size_t ticks,
                      const char* (*name)(unsigned)) {
  size_t inForce[3] = {0, 0, 0};
  unsigned value = initial;
  size_t from = 0;
  for (const SettingChange& c : log) {
    if (c.pid != pid) continue;
    const size_t at = c.tick < ticks ? c.tick : ticks;
    if (value < 3) inForce[value] += at - from;
    from = at;
    value = static_cast<unsigned>(c.value);
  }
  if (value < 3) inForce[value] += ticks - from;
  std::string text;
  for (unsigned v = 0; v < 3; ++v) {
    if (inForce[v] == 0) continue;
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.0f%%", text.empty() ? "" : ", ", name(v),
                  100.0 * static_cast<double>(inForce[v]) / static_cast<double>(ticks));
    text += part;
  }
  return text;
}

const char* EnableModeDigit(unsigned v) { return v == 0 ? "0" : v == 1 ? "1" : "2"; }
const char* OnOff(unsigned v) { return v == 1 ? "on" : "off"; }

std::string Db(double v) {
  if (!(v > -HUGE_VAL)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

void PrintLevels(const char* key, const char* label, const std::vector<ChannelLevel>& levels, bool report,
                 const char* const* channelNames) {
  if (report) {
    for (size_t c = 0; c < levels.size(); ++c) {
      std::printf("%s_rms_dbfs_ch%zu=%s\n%s_peak_dbfs_ch%zu=%s\n%s_clipped_ch%zu=%zu\n", key, c,
                  Db(levels[c].rmsDbfs).c_str(), key, c, Db(levels[c].peakDbfs).c_str(), key, c, levels[c].clipped);
    }
    return;
  }
  std::printf("  %-12s", label);
  for (size_t c = 0; c < levels.size(); ++c) {
    const std::string name = channelNames != nullptr ? channelNames[c] : "ch" + std::to_string(c);
    std::printf("%s %s: %s dBFS RMS, peak %s dBFS, %zu clipped", c == 0 ? "" : ";", name.c_str(),
                Db(levels[c].rmsDbfs).c_str(), Db(levels[c].peakDbfs).c_str(), levels[c].clipped);
  }
  std::printf("\n");
}

void PrintResults(const HostOptions& options, const Inputs& in, const std::vector<float>& out,
                  const Results& r, const std::string& modulePath) {
  const StreamPlan& p = in.plan;
  const std::vector<float> mic0 = Deinterleave(in.mic, p.micChannels, 0);
  const std::vector<float> out0 = Deinterleave(out, 2, 0);
  const std::vector<float> out1 = Deinterleave(out, 2, 1);
  const double audioSeconds = static_cast<double>(p.micFrames) / p.micRate;
  std::vector<float> micProcessed(in.mic.begin(), in.mic.begin() + static_cast<ptrdiff_t>(p.micFrames * p.micChannels));
  const bool outputEqualsInput = p.micChannels == 2 ? BitEqual(out, micProcessed)
                                                    : BitEqual(out0, Deinterleave(micProcessed, 1, 0));
  const bool ch1EqualsMic0 = BitEqual(out1, Deinterleave(micProcessed, p.micChannels, 0));
  const size_t nonFinite = CountNonFinite(out);
  const double rtf = RealTimeFactor(r.processingSeconds, audioSeconds);
  const SettingsInForce settings = SettingsFor(options, p.micChannels);
  const std::vector<ChannelLevel> micLevels = ChannelLevels(in.mic, p.micChannels, p.micFrames);
  const std::vector<ChannelLevel> farLevels =
      ChannelLevels(in.farEnd, p.farChannels, p.ticks * static_cast<size_t>(p.farTickFrames));
  const std::vector<ChannelLevel> outLevels = ChannelLevels(out, 2, p.micFrames);
  const Alignment latency = EstimateLag(mic0, out0, kLatencyWindowTicks * p.micTickFrames, p.micTickFrames,
                                        static_cast<size_t>(kLatencyMaxMs * p.micRate / 1000.0));
  const bool latencyValid = latency.valid && latency.db >= kLatencyMinMatchDb;
  const double latencyMs = 1000.0 * static_cast<double>(latency.lag) / p.micRate;

  Measurement echo, noise, nearEnd, doubleTalk;
  Alignment similarity;
  if (in.scene) {
    const size_t tick = p.micTickFrames;
    const size_t converge = static_cast<size_t>(options.convergeSeconds * 100.0);
    echo = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kFarEnd, converge, kEchoGuardTicks),
                          tick);
    noise = LevelReduction(mic0, out0,
                           SelectTicks(in.tickKinds, SegmentKind::kPause, kNoiseFirstTick, kNoiseGuardTicks), tick);
    nearEnd = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kNearEnd, 0, kEchoGuardTicks), tick);
    doubleTalk = LevelReduction(
        mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kDoubleTalk, converge, kEchoGuardTicks), tick);
    size_t firstNear = 0;
    while (firstNear < in.tickKinds.size() && in.tickKinds[firstNear] != SegmentKind::kNearEnd) ++firstNear;
    const size_t begin = (firstNear + kSimilaritySkipTicks) * tick;
    const size_t maxLag = static_cast<size_t>(kSimilarityMaxLagMs * p.micRate / 1000.0);
    similarity = AlignedSimilarity(mic0, out0, begin, begin + kSimilarityTicks * tick, maxLag);
  }
  const bool changes = options.settingsChanges && r.changes > 0;
  const char* (*digit)(unsigned) = EnableModeDigit;
  const char* (*beam)(unsigned) = BeamWidthName;
  const char* (*onOff)(unsigned) = OnOff;

  if (options.report) {
    std::printf("mode=%s\n", in.scene ? "scene" : "files");
    std::printf("module=%s\n", modulePath.c_str());
    std::printf("creation=%s\n", options.registered ? "registered" : "class-object");
    std::printf("capture_rate=%u\ncapture_channels=%u\ncapture_frames_per_tick=%u\n", p.micRate, p.micChannels,
                p.micTickFrames);
    std::printf("render_rate=%u\nrender_channels=%u\nrender_mask=%u\nrender_frames_per_tick=%u\n", p.farRate,
                p.farChannels, p.farMask, p.farTickFrames);
    std::printf("ticks=%zu\nframes=%zu\n", p.ticks, p.micFrames);
    std::printf("enable_mode=%u\nbeam_width=%u\nsuppression_level=%u\nnoise_suppression=%d\nmic_spacing_mm=%u\n"
                "mics_used=%u\n",
                settings.enableMode, settings.beamWidth, settings.suppressionLevel,
                settings.noiseSuppression ? 1 : 0, settings.micSpacingMm, settings.micsUsed);
    std::printf("rt_priority=%s\n", r.priority.c_str());
    std::printf("audio_seconds=%.3f\nprocessing_seconds=%.3f\nrtf=%.4f\n", audioSeconds, r.processingSeconds, rtf);
    std::printf("output_equals_input=%d\nch1_equals_mic0=%d\nnonfinite_samples=%zu\n", outputEqualsInput ? 1 : 0,
                ch1EqualsMic0 ? 1 : 0, nonFinite);
    PrintLevels("mic", "", micLevels, true, nullptr);
    PrintLevels("far", "", farLevels, true, nullptr);
    PrintLevels("out", "", outLevels, true, nullptr);
    if (latencyValid) std::printf("latency_ms=%.2f\nlatency_match_db=%.2f\n", latencyMs, latency.db);
    if (r.captureLatency >= 0) std::printf("declared_latency_ms=%.2f\n", r.captureLatency / kHnsPerMs);
    if (echo.valid) std::printf("echo_reduction_db=%.2f\n", echo.db);
    if (noise.valid) std::printf("noise_reduction_db=%.2f\n", noise.db);
    if (nearEnd.valid) std::printf("near_end_change_db=%.2f\n", -nearEnd.db);
    if (doubleTalk.valid) std::printf("double_talk_change_db=%.2f\n", -doubleTalk.db);
    if (similarity.valid) {
      std::printf("ch0_similarity_db=%.2f\nch0_lag_samples=%zu\nch0_gain=%.4f\n", similarity.db, similarity.lag,
                  similarity.gain);
    }
    std::printf("settings_changes=%lu\nsettings_change_failures=%lu\n", r.changes, r.changeFailures);
    std::printf("negotiations=%lu\nnegotiation_failures=%lu\ncapture_probes=%lu\n", r.negotiations,
                r.negotiationFailures, r.captureProbes);
    if (changes) {
      std::printf("enable_mode_shares=%s\n",
                  ShareText(r.changeLog, kFxEnableMode, settings.enableMode, p.ticks, digit).c_str());
    }
    std::printf("can_unload=%d\n", r.canUnload == S_OK ? 1 : 0);
    std::printf("registry_bypass=%ld\n", RegistryBypass::Current());
    std::printf("output=%s\n", options.outPath.c_str());
    return;
  }
  std::printf("Vorlane host: %s, %.1f s processed; microphones %u ch at %u Hz, far end %u ch (mask %u) at %u Hz\n",
              in.scene ? "built-in scene" : "recordings", audioSeconds, p.micChannels, p.micRate, p.farChannels,
              p.farMask, p.farRate);
  std::printf("module %s (%s), real-time thread priority: %s\n", modulePath.c_str(),
              options.registered ? "registered, CoCreateInstance" : "DllGetClassObject", r.priority.c_str());
  std::printf("settings%s: enable mode %u (%s), beam width %u (%s), suppression level %u, noise suppressor %s, "
              "spacing %u mm%s, microphones used %u\n",
              changes ? " at the start" : " in force", settings.enableMode, EnableModeName(settings.enableMode),
              settings.beamWidth, BeamWidthName(settings.beamWidth), settings.suppressionLevel,
              settings.noiseSuppression ? "on" : "off", settings.micSpacingMm,
              settings.micsUsed == 1 ? " (not used with one microphone)" : "", settings.micsUsed);
  std::printf("levels:\n");
  static const char* const kOutNames[] = {"enhanced", "ch1"};
  PrintLevels("", "microphone", micLevels, false, nullptr);
  PrintLevels("", "far end", farLevels, false, nullptr);
  PrintLevels("", "output", outLevels, false, kOutNames);
  if (latencyValid) {
    std::printf("latency: output %.2f ms behind the microphone (match %.1f dB)\n", latencyMs, latency.db);
  } else {
    std::printf("latency: not measured (the output does not resemble the microphone)\n");
  }
  if (echo.valid) {
    std::printf("echo reduction (far end only, after %.1f s): %.1f dB\n", options.convergeSeconds, echo.db);
  }
  if (noise.valid) std::printf("noise reduction (pauses): %.1f dB\n", noise.db);
  if (nearEnd.valid) std::printf("near-end speech level change: %+.1f dB\n", -nearEnd.db);
  if (doubleTalk.valid) {
    std::printf("double-talk level change (after %.1f s): %+.1f dB\n", options.convergeSeconds, -doubleTalk.db);
  }
  if (changes) {
    std::printf("settings changes: %lu (%lu failed), one every %u ms of wall-clock time while the audio ran %.0f "
                "times faster than real time; in force, as shares of the audio:\n",
                r.changes, r.changeFailures, options.settingsIntervalMs, rtf > 0.0 ? 1.0 / rtf : 0.0);
    std::printf("  enable mode %s; beam width %s; suppression level %s; noise suppressor %s\n",
                ShareText(r.changeLog, kFxEnableMode, settings.enableMode, p.ticks, digit).c_str(),
                ShareText(r.changeLog, kFxBeamWidth, options.beamWidth, p.ticks, beam).c_str(),
                ShareText(r.changeLog, kFxSuppressionLevel, settings.suppressionLevel, p.ticks, digit).c_str(),
                ShareText(r.changeLog, kFxNoiseSuppression, settings.noiseSuppression ? 1 : 0, p.ticks, onOff)
                    .c_str());
    std::printf("  the figures above are over this mix of settings, not one setting's\n");
  }
  if (options.renegotiate) {
    std::printf("format negotiations: %lu (%lu refused), %lu of them probes of other formats on the capture "
                "effect;\n  each such probe makes the module take the probed format and restarts its echo "
                "canceller, so the echo figures above are lower than a run without --renegotiate gives\n",
                r.negotiations, r.negotiationFailures, r.captureProbes);
  }
  if (nonFinite != 0) std::printf("WARNING: %zu output samples are not finite\n", nonFinite);
  std::printf("real-time factor: %.4f (%.2f s for %.1f s of audio)\n", rtf, r.processingSeconds, audioSeconds);
  std::printf("output: %s (32-bit float, %u Hz: enhanced speech, %s)\n", options.outPath.c_str(), p.micRate,
              p.micChannels == 2 ? "second microphone" : "unprocessed microphone");
}

// Everything after the inputs: COM, the module, both effects, the output file and the summary.
int RunLoaded(const HostOptions& options, const Inputs& in) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    Fail("CoInitializeEx failed: " + HresultText(com));
    return kExitEffectFailure;
  }
  int code = kExitDone;
  std::vector<float> out;
  Results results;
  const std::wstring modulePath = options.modulePath.empty() ? ProgramDirectory() + kModuleName
                                                             : Wide(options.modulePath);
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
      code = DriveEffects(options, in, module, &out, &results);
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
    if (code == kExitDone || code == kExitStillInUse) {
      // The report shows the registry as the run saw it.
      if (options.report) PrintResults(options, in, out, results, Narrow(modulePath));
    }
    bypass.Restore();
  }
  CoUninitialize();
  if (code != kExitDone && code != kExitStillInUse) return code;
  const std::string e = WriteFloatWavFile(Wide(options.outPath), 2, in.plan.micRate, out);
  if (!e.empty()) {
    Fail(e);
    return kExitOutputFailure;
  }
  if (!options.report) PrintResults(options, in, out, results, Narrow(modulePath));
  return code;
}

// Held for the run: a second host run in the same Wine prefix (or Windows
// session), or any program that has the module's reference ring open, would
// share the echo reference with this one. Null (and `why`) when that is so.
HANDLE ClaimReferenceRing(std::string* why) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kRunMutexName);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    *why = "another vorlane_host run is going on in this Wine prefix (or Windows session); two runs would share "
           "the module's reference ring and spoil each other's echo cancelling: run them one after another";
    return nullptr;
  }
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kReferenceRingSectionName);
  if (section != nullptr) {
    CloseHandle(section);
    if (mutex != nullptr) CloseHandle(mutex);
    *why = "another program in this Wine prefix (or Windows session) has the module's reference ring open; a run "
           "now would share its echo reference: wait until it ends";
    return nullptr;
  }
  return mutex != nullptr ? mutex : INVALID_HANDLE_VALUE;
}

void NoteMicrophoneCount(const HostOptions& options, const StreamPlan& plan) {
  if (options.micCount == 2 && plan.micChannels == 1) {
    Note("--mic-count 2 with a one-channel recording: the module feeds the one microphone to both inputs of its "
         "two-microphone stages");
  }
  if (options.micCount == 1 && plan.micChannels == 2) {
    Note("--mic-count 1 with a two-channel recording: the module uses the first microphone only (beam width "
         "omnidirectional, spacing unused); the output's second channel is the second microphone");
  }
}

}  // namespace

int RunHost(const HostOptions& options) {
  std::string busy;
  HANDLE ring = ClaimReferenceRing(&busy);
  if (ring == nullptr) {
    Fail(busy);
    return kExitBusy;
  }
  Inputs in;
  int code = LoadInputs(options, &in);
  if (code == kExitDone) {
    if (!in.plan.note.empty()) Note(in.plan.note);
    NoteMicrophoneCount(options, in.plan);
    code = RunLoaded(options, in);
  }
  if (ring != INVALID_HANDLE_VALUE) CloseHandle(ring);
  return code;
}

}  // namespace vl::host
