// The host's run: the audio engine's sequence for one capture and one render
// stream, on real recordings or the built-in scene.
#include "host/host_run.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/apo_module.h"
#include "host/effect_stream.h"
#include "host/host_settings.h"
#include "host/metrics.h"
#include "host/realtime_thread.h"
#include "host/scene.h"
#include "host/stream_plan.h"
#include "host/wav_file.h"
#include "platform/standin/standin_control.h"

namespace vl::host {
namespace {

// CVorlaneAPOLFX and CVorlaneAPOGFX.
constexpr CLSID kCaptureClsid = {0x2a56eb1e, 0x09ce, 0x4366, {0x88, 0xa0, 0xe5, 0x11, 0x22, 0x21, 0xa0, 0x91}};
// Both identifiers are fallbacks: ParseClsid hands them out when the options leave a class
// identifier empty.
constexpr CLSID kRenderClsid = {0xd4521013, 0x4f8f, 0x4efd, {0xbc, 0xfe, 0x38, 0x99, 0x37, 0xeb, 0xe5, 0x8f}};
constexpr wchar_t kModuleName[] = L"VRAPO.dll";
// A tick is 10 ms, the same length PrintResults assumes when it multiplies convergeSeconds by 100.
constexpr size_t kProgressMinTicks = 1000;     // inputs above 10 s show a progress line
// Also the pace at which DriveEffects polls for the end of the run. The measured time is taken on
// the real-time thread, so this delay does not enter it.
constexpr DWORD kProgressPeriodMs = 100;
constexpr size_t kEchoGuardTicks = 10;         // the start of a far-end stretch still carries the previous one
constexpr size_t kNoiseGuardTicks = 30;        // echo tail and suppressor hangover after speech
constexpr size_t kNoiseFirstTick = 100;        // the noise estimate settles in the first second
constexpr size_t kSimilaritySkipTicks = 50;    // into the first near-end stretch
constexpr size_t kSimilarityTicks = 200;       // two seconds of near-end speech compared
// At 48000 Hz this allows lags up to 25 * 48000 / 1000 = 1200 samples.
constexpr double kSimilarityMaxLagMs = 25.0;   // rate conversion and suppressor delay stay well below

// Asks for the length first, then converts. The length -1 makes the count include the terminator,
// so "abc" gives n = 4 and a result of 3 characters; a failed conversion gives an empty string.
std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return L"";
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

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

void Fail(const std::string& message) { std::fprintf(stderr, "vorlane_host: %s\n", message.c_str()); }

// LoadInputs fills this once; afterwards the real-time thread and PrintResults only read it.
struct Inputs {
  StreamPlan plan;
  std::vector<float> mic;  // interleaved microphone frames
  std::vector<float> farEnd;  // interleaved far-end frames
  bool scene = false;
  // One label per tick for a scene and empty for recordings, which is why PrintResults measures
  // levels only when scene is set.
  std::vector<SegmentKind> tickKinds;
};

// Returns kExitDone only once the samples are loaded and the plan is made. On any other code the
// message is already printed, so the caller just passes the code on.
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
    // The optional copies are written before the vectors are moved into the inputs below, since
    // the samples can no longer be relied on in a moved-from vector.
    if (!options.sceneMicPath.empty()) {
      const std::string e = WriteFloatWavFile(Wide(options.sceneMicPath), 2, scene.sampleRate, scene.mic);
      if (!e.empty()) {
        Fail(e);
        return kExitOutputFailure;
      }
    }
    if (!options.sceneFarPath.empty()) {
      const std::string e = WriteFloatWavFile(Wide(options.sceneFarPath), static_cast<uint16_t>(scene.farChannels),
                                              scene.sampleRate, scene.farEnd);
      if (!e.empty()) {
        Fail(e);
        return kExitOutputFailure;
      }
    }
    in->mic = std::move(scene.mic);
    in->farEnd = std::move(scene.farEnd);
    in->tickKinds = std::move(scene.tickKinds);
    in->scene = true;
  } else {
    WavData mic, farEnd;
    std::string e = ReadWavFile(Wide(options.micPath), &mic);
    // The far end is read only after the microphone file was read without error, so the first
    // error is the one reported.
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
  // Counts whole frames, so samples of an incomplete last frame are ignored. channels must not be
  // 0.
  const size_t total = source.size() / channels;
  // With 1000 frames in the source, first = 960 and frames = 480, 40 frames are copied and the
  // remaining 440 are zeroed.
  const size_t available = first < total ? (total - first < frames ? total - first : frames) : 0;
  std::memcpy(block, source.data() + first * channels, available * channels * sizeof(float));
  std::memset(block + available * channels, 0, (frames - available) * channels * sizeof(float));
}

// DriveEffects fills everything except canUnload, which RunHost sets once the module has been
// asked.
struct Results {
  double processingSeconds = 0.0;
  std::string priority;
  unsigned long changes = 0, changeFailures = 0, negotiations = 0, negotiationFailures = 0;
  HRESULT canUnload = S_OK;
};

// The streams' life from creation to release; the module stays open for the caller.
int DriveEffects(const HostOptions& options, const Inputs& in, ApoModule& module, std::vector<float>* out,
                 Results* results) {
  const StreamPlan& plan = in.plan;
  CLSID captureClsid, renderClsid;
  // Both identifiers are parsed before anything is created, so this early return has nothing to
  // release.
  if (!ParseClsid(options.captureClsid, kCaptureClsid, &captureClsid) ||
      !ParseClsid(options.renderClsid, kRenderClsid, &renderClsid)) {
    Fail("a class identifier is not of the form {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}");
    return kExitUsage;
  }
  EffectStream render("render"), capture("capture");
  // Null until created, so the cleanup at the end can run after a failure at any step.
  MemoryPropertyStore *renderEndpoint = nullptr, *renderEffects = nullptr;
  MemoryPropertyStore *captureEndpoint = nullptr, *captureEffects = nullptr;
  // Carries the first error through the whole set-up: later steps run only while it is empty, so
  // nothing is initialised, negotiated or locked after a failure.
  std::string e;
  IAudioProcessingObject* apo = nullptr;
  e = module.Create(renderClsid, &apo);
  if (e.empty()) e = render.Attach(apo);
  apo = nullptr;
  if (e.empty()) e = module.Create(captureClsid, &apo);
  if (e.empty()) e = capture.Attach(apo);
  if (e.empty() && (FAILED(MemoryPropertyStore::Create(&renderEndpoint)) ||
                    FAILED(MemoryPropertyStore::Create(&renderEffects)))) {
    e = "cannot create the property stores";
  }
  // Only the capture stores are filled with settings; nothing is put into the two render stores
  // here.
  if (e.empty()) e = BuildCaptureStores(options, plan.micChannels, &captureEndpoint, &captureEffects);
  if (e.empty()) e = render.Initialize(renderClsid, renderEndpoint, renderEffects);
  if (e.empty()) e = capture.Initialize(captureClsid, captureEndpoint, captureEffects);
  if (e.empty()) {
    e = render.Configure(static_cast<WORD>(plan.farChannels), plan.farMask, plan.farRate, plan.farTickFrames, false);
  }
  if (e.empty()) {
    e = capture.Configure(static_cast<WORD>(plan.micChannels), plan.micMask, plan.micRate, plan.micTickFrames,
                          options.inPlace);
  }
  // The render side first, so the ring knows the reference's format when the capture side sets up.
  if (e.empty()) e = render.Negotiate();
  if (e.empty()) e = capture.Negotiate();
  if (e.empty()) e = render.Lock();
  if (e.empty()) e = capture.Lock();

  int code = kExitDone;
  if (!e.empty()) {
    Fail(e);
    code = kExitEffectFailure;
  } else {
    // The output is stereo whatever the microphone count, two floats per microphone frame. It gets
    // its full size here, so the real-time loop need not allocate.
    out->assign(plan.micFrames * 2, 0.0f);
    // Works on captureEffects, the same store the capture effect was initialised with, so a change
    // reaches the place that effect was given for its settings.
    SettingsChanger changer(captureEffects, &capture, &render, options.settingsChanges, options.renegotiate,
                            options.settingsIntervalMs);
    // Feeds the progress line only, so relaxed ordering is enough.
    std::atomic<size_t> ticksDone{0};
    std::atomic<bool> finished{false};
    // start and stop are written on the real-time thread and read only after Join.
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    RealtimeThread rt;
    changer.Start();
    // The lambda captures by reference, so everything it uses has to stay alive until rt.Join.
    rt.Start([&] {
      QueryPerformanceCounter(&start);
      for (size_t t = 0; t < plan.ticks; ++t) {
        // The far end goes first within a tick, so the reference for this stretch of time has been
        // processed before the capture effect handles the microphone.
        FillBlock(in.farEnd, plan.farChannels, t * plan.farTickFrames, plan.farTickFrames, render.Input());
        render.Process(plan.farTickFrames);
        // Each side steps by its own frame count because the rates can differ: with the far end at
        // 44100 Hz and the microphone at 48000 Hz, tick 10 starts at frames 4410 and 4800.
        const size_t first = t * plan.micTickFrames;
        FillBlock(in.mic, plan.micChannels, first, plan.micTickFrames, capture.Input());
        capture.Process(plan.micTickFrames);
        // The last tick may hold only some real audio. With 1000 frames and 480 per tick, tick 2
        // starts at 960 and 40 frames are kept; copying all 480 would run past the end of the
        // output.
        const size_t frames = plan.micFrames - first < plan.micTickFrames ? plan.micFrames - first
                                                                          : plan.micTickFrames;
        const float* o = capture.Output();
        // When the output is flagged silent, the buffer's contents do not count and zeros are
        // stored instead.
        const bool silent = capture.OutputSilent();
        float* dst = out->data() + first * 2;
        for (size_t i = 0; i < frames; ++i) {
          // Two microphones give two processed channels. Otherwise the right output channel
          // carries the unprocessed microphone beside the processed left one.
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
    const bool progress = !options.quiet && plan.ticks > kProgressMinTicks;
    int shown = -1;
    while (!finished) {
      Sleep(kProgressPeriodMs);
      // Integer arithmetic, multiplied before dividing: 1500 of 2000 ticks gives 75. The line is
      // rewritten only when the number changes.
      const int percent = static_cast<int>(100 * ticksDone.load(std::memory_order_relaxed) / plan.ticks);
      if (progress && percent != shown) {
        std::fprintf(stderr, "\rprocessing: %3d%%", percent);
        std::fflush(stderr);
        shown = percent;
      }
    }
    rt.Join();
    // The last poll may have missed the final ticks, so the line is completed to 100% unless that
    // is already on screen.
    if (progress) std::fprintf(stderr, "%s", shown == 100 ? "\n" : "\rprocessing: 100%\n");
    // Stopped after the last tick, so changes can fall anywhere in the run, and before Unlock and
    // Release, because its thread still uses both streams and captureEffects.
    changer.Stop();
    results->processingSeconds =
        static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    results->changes = changer.Changes();
    results->changeFailures = changer.ChangeFailures();
    results->negotiations = changer.Negotiations();
    results->negotiationFailures = changer.NegotiationFailures();
  }
  // Runs after a failed set-up too. An unlock error is reported only if nothing failed before, so
  // the first failure decides the message and the exit code.
  for (EffectStream* s : {&capture, &render}) {
    const std::string u = s->Unlock();
    if (!u.empty() && code == kExitDone) {
      Fail(u);
      code = kExitEffectFailure;
    }
  }
  // Both effects are released before the property stores, and all of this happens before RunHost
  // asks whether the module can unload.
  capture.Release();
  render.Release();
  for (MemoryPropertyStore* s : {renderEndpoint, renderEffects, captureEndpoint, captureEffects}) {
    if (s != nullptr) s->Release();
  }
  return code;
}

void PrintResults(const HostOptions& options, const Inputs& in, const std::vector<float>& out,
                  const Results& r, const std::string& modulePath) {
  const StreamPlan& p = in.plan;
  const std::vector<float> mic0 = Deinterleave(in.mic, p.micChannels, 0);
  const std::vector<float> out0 = Deinterleave(out, 2, 0);
  const std::vector<float> out1 = Deinterleave(out, 2, 1);
  const double audioSeconds = static_cast<double>(p.micFrames) / p.micRate;
  // The output has two channels, so with two microphones the whole buffers can be compared;
  // otherwise only the processed left channel is held against the single microphone.
  const bool outputEqualsInput = p.micChannels == 2 ? BitEqual(out, in.mic) : BitEqual(out0, mic0);
  const bool ch1EqualsMic0 = BitEqual(out1, mic0);
  const size_t nonFinite = CountNonFinite(out);
  const double rtf = RealTimeFactor(r.processingSeconds, audioSeconds);

  Measurement echo, noise, nearEnd;
  Alignment similarity;
  if (in.scene) {
    const size_t tick = p.micTickFrames;
    // Converts seconds to 10 ms ticks: 2.5 s gives 250. Far-end ticks before that are left out, so
    // the time the canceller needs to adapt does not count.
    const size_t converge = static_cast<size_t>(options.convergeSeconds * 100.0);
    echo = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kFarEnd, converge, kEchoGuardTicks),
                          tick);
    noise = LevelReduction(mic0, out0,
                           SelectTicks(in.tickKinds, SegmentKind::kPause, kNoiseFirstTick, kNoiseGuardTicks), tick);
    nearEnd = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kNearEnd, 0, kEchoGuardTicks), tick);
    size_t firstNear = 0;
    while (firstNear < in.tickKinds.size() && in.tickKinds[firstNear] != SegmentKind::kNearEnd) ++firstNear;
    // With the first near-end tick at 300 and 480 frames per tick, the comparison covers frames
    // 168000 to 264000. If the scene has no near-end tick, the start lies beyond the labelled
    // ticks.
    const size_t begin = (firstNear + kSimilaritySkipTicks) * tick;
    const size_t maxLag = static_cast<size_t>(kSimilarityMaxLagMs * p.micRate / 1000.0);
    similarity = AlignedSimilarity(mic0, out0, begin, begin + kSimilarityTicks * tick, maxLag);
  }

  if (options.report) {
    std::printf("mode=%s\n", in.scene ? "scene" : "files");
    std::printf("module=%s\n", modulePath.c_str());
    std::printf("creation=%s\n", options.registered ? "registered" : "class-object");
    std::printf("capture_rate=%u\ncapture_channels=%u\ncapture_frames_per_tick=%u\n", p.micRate, p.micChannels,
                p.micTickFrames);
    std::printf("render_rate=%u\nrender_channels=%u\nrender_mask=%u\nrender_frames_per_tick=%u\n", p.farRate,
                p.farChannels, p.farMask, p.farTickFrames);
    std::printf("ticks=%zu\nframes=%zu\n", p.ticks, p.micFrames);
    std::printf("rt_priority=%s\n", r.priority.c_str());
    std::printf("audio_seconds=%.3f\nprocessing_seconds=%.3f\nrtf=%.4f\n", audioSeconds, r.processingSeconds, rtf);
    std::printf("output_equals_input=%d\nch1_equals_mic0=%d\nnonfinite_samples=%zu\n", outputEqualsInput ? 1 : 0,
                ch1EqualsMic0 ? 1 : 0, nonFinite);
    if (echo.valid) std::printf("echo_reduction_db=%.2f\n", echo.db);
    if (noise.valid) std::printf("noise_reduction_db=%.2f\n", noise.db);
    // LevelReduction is positive when the output is quieter. The sign is turned here, so -1.5
    // means the near-end speech lost 1.5 dB.
    if (nearEnd.valid) std::printf("near_end_change_db=%.2f\n", -nearEnd.db);
    if (similarity.valid) {
      std::printf("ch0_similarity_db=%.2f\nch0_lag_samples=%zu\nch0_gain=%.4f\n", similarity.db, similarity.lag,
                  similarity.gain);
    }
    std::printf("settings_changes=%lu\nsettings_change_failures=%lu\n", r.changes, r.changeFailures);
    std::printf("negotiations=%lu\nnegotiation_failures=%lu\n", r.negotiations, r.negotiationFailures);
    std::printf("can_unload=%d\n", r.canUnload == S_OK ? 1 : 0);
    // Reads the registry at the moment of printing, so this has to run before
    // RegistryBypass::Restore.
    std::printf("registry_bypass=%ld\n", RegistryBypass::Current());
    std::printf("output=%s\n", options.outPath.c_str());
    return;
  }
  std::printf("Vorlane host: %s, %.1f s; microphones %u ch at %u Hz, far end %u ch (mask %u) at %u Hz\n",
              in.scene ? "built-in scene" : "recordings", audioSeconds, p.micChannels, p.micRate, p.farChannels,
              p.farMask, p.farRate);
  std::printf("module %s (%s), real-time thread priority: %s\n", modulePath.c_str(),
              options.registered ? "registered, CoCreateInstance" : "DllGetClassObject", r.priority.c_str());
  if (echo.valid) {
    std::printf("echo reduction (far end only, after %.1f s): %.1f dB\n", options.convergeSeconds, echo.db);
  }
  if (noise.valid) std::printf("noise reduction (pauses): %.1f dB\n", noise.db);
  if (nearEnd.valid) std::printf("near-end speech level change: %+.1f dB\n", -nearEnd.db);
  if (options.settingsChanges || options.renegotiate) {
    std::printf("settings changes: %lu (%lu failed), negotiations: %lu (%lu refused)\n", r.changes,
                r.changeFailures, r.negotiations, r.negotiationFailures);
  }
  if (nonFinite != 0) std::printf("WARNING: %zu output samples are not finite\n", nonFinite);
  std::printf("real-time factor: %.4f (%.2f s for %.1f s of audio)\n", rtf, r.processingSeconds, audioSeconds);
  std::printf("output: %s\n", options.outPath.c_str());
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

int RunHost(const HostOptions& options) {
  Inputs in;
  // Loaded before COM is initialised, so a failure here can return without CoUninitialize.
  int code = LoadInputs(options, &in);
  if (code != kExitDone) return code;

  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    Fail("CoInitializeEx failed: " + HresultText(com));
    return kExitEffectFailure;
  }
  // Declared outside the block below because the output file is written after the module has been
  // closed.
  std::vector<float> out;
  Results results;
  const std::wstring modulePath = options.modulePath.empty() ? ProgramDirectory() + kModuleName
                                                             : Wide(options.modulePath);
  {
    // Declared before the module, so on leaving the block it is destroyed after it.
    RegistryBypass bypass;
    std::string e;
    if (options.registerStandin) {
      HMODULE standin = nullptr;
      const HRESULT hr = standin::RegisterStandinEffects(&standin);
      if (standin != nullptr) FreeLibrary(standin);
      if (FAILED(hr)) e = "cannot register the stand-in inner effects: " + HresultText(hr);
    }
    // Written before the module is opened, so the effects meet the requested value from their
    // creation on.
    if (e.empty()) e = bypass.Apply(options.bypass);
    ApoModule module;
    if (e.empty()) e = module.Open(modulePath, options.registered);
    if (!e.empty()) {
      Fail(e);
      code = kExitEffectFailure;
    } else {
      code = DriveEffects(options, in, module, &out, &results);
      // Asked only after DriveEffects has released both effects; an object still held would make
      // the module refuse.
      results.canUnload = module.ReleaseAndAskUnload();
      if (results.canUnload != S_OK && code == kExitDone) {
        Fail("DllCanUnloadNow answers " + HresultText(results.canUnload) + " after every object was released");
        code = kExitStillInUse;
      }
      // Close runs whatever happened before, but its error is reported only when the run had
      // succeeded so far.
      const std::string c = module.Close(options.keepRegistration);
      if (!c.empty() && code == kExitDone) {
        Fail(c);
        code = kExitEffectFailure;
      }
    }
    // A refused unload comes after all audio was processed, so the results are still reported and
    // the output is still written.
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
  // The readable summary waits until the output file is written. The key=value report has already
  // been printed at this point, so there the exit code tells whether writing succeeded.
  if (!options.report) PrintResults(options, in, out, results, Narrow(modulePath));
  return code;
}

}  // namespace vl::host
