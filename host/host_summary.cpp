// The host's summary and report.
#include "host/host_summary.h"

#include <cmath>
#include <cstdio>

#include "host/metrics.h"

namespace vl::host {
namespace {

constexpr size_t kEchoGuardTicks = 10;          // the start of a far-end stretch still carries the previous one
constexpr size_t kNoiseGuardTicks = 30;         // echo tail and suppressor hangover after speech
constexpr size_t kNoiseFirstTick = 100;         // the noise estimate settles in the first second
constexpr size_t kSimilaritySkipTicks = 50;     // into the first near-end stretch
constexpr size_t kSimilarityTicks = 200;        // two seconds of near-end speech compared
constexpr double kSimilarityMaxLagMs = 25.0;    // rate conversion and suppressor delay stay well below
constexpr size_t kLatencyWindowTicks = 50;      // the loudest half second of the output is aligned
constexpr double kLatencyMaxMs = 30.0;          // longest output delay looked for
constexpr double kLatencyMinMatchDb = 1.0;      // below this the output does not resemble the microphone
constexpr double kLatencyExactMatchDb = 150.0;  // beyond float rounding: the output is the microphone
constexpr double kHnsPerMs = 10000.0;           // HNSTIME is in 100 ns units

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

// IsBypass as the run saw it: what --bypass/--no-bypass wrote, else what the registry holds.
long BypassDuringRun(const HostOptions& options) {
  if (options.bypass == BypassRequest::kOn) return 1;
  if (options.bypass == BypassRequest::kOff) return 0;
  return RegistryBypass::Current();
}

const char* EnableModeName(unsigned mode) {
  return mode == 1 ? "on with echo canceller" : mode == 2 ? "on without echo canceller" : "off";
}
const char* BeamWidthName(unsigned width) { return width == 0 ? "narrow" : width == 1 ? "wide" : "omnidirectional"; }

// The share of the ticks each value of `pid` was in force, starting from `initial`.
std::string ShareText(const std::vector<SettingChange>& log, EffectProperty pid, unsigned initial, size_t ticks,
                      const char* (*name)(unsigned)) {
  std::vector<std::pair<size_t, unsigned>> changes;
  for (const SettingChange& c : log) {
    if (c.pid == pid) changes.emplace_back(c.tick, static_cast<unsigned>(c.value));
  }
  const std::array<size_t, 3> inForce = TicksPerValue(changes, initial, ticks);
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

}  // namespace

void PrintResults(const HostOptions& options, const Inputs& in, const std::vector<float>& out, const Results& r,
                  const std::string& modulePath) {
  const StreamPlan& p = in.plan;
  const std::vector<float> mic0 = Deinterleave(in.mic, p.micChannels, 0);
  const std::vector<float> out0 = Deinterleave(out, 2, 0);
  const std::vector<float> out1 = Deinterleave(out, 2, 1);
  const double audioSeconds = static_cast<double>(p.micFrames) / p.micRate;
  std::vector<float> micProcessed(in.mic.begin(), in.mic.begin() + static_cast<ptrdiff_t>(p.micFrames * p.micChannels));
  const bool outputEqualsInput =
      p.micChannels == 2 ? BitEqual(out, micProcessed) : BitEqual(out0, Deinterleave(micProcessed, 1, 0));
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
    echo = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kFarEnd, converge, kEchoGuardTicks), tick);
    noise = LevelReduction(mic0, out0,
                           SelectTicks(in.tickKinds, SegmentKind::kPause, kNoiseFirstTick, kNoiseGuardTicks), tick);
    nearEnd = LevelReduction(mic0, out0, SelectTicks(in.tickKinds, SegmentKind::kNearEnd, 0, kEchoGuardTicks), tick);
    doubleTalk = LevelReduction(mic0, out0,
                                SelectTicks(in.tickKinds, SegmentKind::kDoubleTalk, converge, kEchoGuardTicks), tick);
    size_t firstNear = 0;
    while (firstNear < in.tickKinds.size() && in.tickKinds[firstNear] != SegmentKind::kNearEnd)
      ++firstNear;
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
    std::printf(
        "enable_mode=%u\nbeam_width=%u\nsuppression_level=%u\nnoise_suppression=%d\nmic_spacing_mm=%u\n"
        "mics_used=%u\n",
        settings.enableMode, settings.beamWidth, settings.suppressionLevel, settings.noiseSuppression ? 1 : 0,
        settings.micSpacingMm, settings.micsUsed);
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
  std::printf(
      "settings%s: enable mode %u (%s), beam width %u (%s), suppression level %u, noise suppressor %s, "
      "spacing %u mm%s, microphones used %u, bypass %s\n",
      changes ? " at the start" : " in force", settings.enableMode, EnableModeName(settings.enableMode),
      settings.beamWidth, BeamWidthName(settings.beamWidth), settings.suppressionLevel,
      settings.noiseSuppression ? "on" : "off", settings.micSpacingMm,
      settings.micsUsed == 1 ? " (not used with one microphone)" : "", settings.micsUsed,
      BypassDuringRun(options) == 1 ? "on (IsBypass 1)" : "off");
  std::printf("levels:\n");
  static const char* const kOutNames[] = {"enhanced", "ch1"};
  PrintLevels("", "microphone", micLevels, false, nullptr);
  PrintLevels("", "far end", farLevels, false, nullptr);
  PrintLevels("", "output", outLevels, false, kOutNames);
  if (latencyValid) {
    if (latency.db >= kLatencyExactMatchDb) {
      std::printf("latency: output %.2f ms behind the microphone (the same samples)\n", latencyMs);
    } else {
      std::printf("latency: output %.2f ms behind the microphone (match %.1f dB)\n", latencyMs, latency.db);
    }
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
    std::printf(
        "settings changes: %lu (%lu failed), one every %u ms of wall-clock time while the audio ran %.0f "
        "times faster than real time; in force, as shares of the audio:\n",
        r.changes, r.changeFailures, options.settingsIntervalMs, rtf > 0.0 ? 1.0 / rtf : 0.0);
    std::printf("  enable mode %s; beam width %s; suppression level %s; noise suppressor %s\n",
                ShareText(r.changeLog, kFxEnableMode, settings.enableMode, p.ticks, digit).c_str(),
                ShareText(r.changeLog, kFxBeamWidth, options.beamWidth, p.ticks, beam).c_str(),
                ShareText(r.changeLog, kFxSuppressionLevel, settings.suppressionLevel, p.ticks, digit).c_str(),
                ShareText(r.changeLog, kFxNoiseSuppression, settings.noiseSuppression ? 1 : 0, p.ticks, onOff).c_str());
    std::printf("  the figures above are over this mix of settings, not one setting's\n");
  }
  if (options.renegotiate) {
    std::printf(
        "format negotiations: %lu (%lu refused), %lu of them probes of other formats on the capture "
        "effect;\n  the locked streams answer every probe and keep their formats, so the figures above "
        "are those of a run without --renegotiate\n",
        r.negotiations, r.negotiationFailures, r.captureProbes);
  }
  if (nonFinite != 0) std::printf("WARNING: %zu output samples are not finite\n", nonFinite);
  std::printf("real-time factor: %.4f (%.2f s for %.1f s of audio)\n", rtf, r.processingSeconds, audioSeconds);
  std::printf("output: %s (32-bit float, %u Hz: enhanced speech, %s)\n", options.outPath.c_str(), p.micRate,
              p.micChannels == 2 ? "second microphone" : "unprocessed microphone");
}

}  // namespace vl::host
