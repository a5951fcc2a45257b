// The host's figures after a run and the two texts over them.
#include "host/run_summary.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vl::host {
namespace {

// Turns the signals and facts of a finished run into one RunSummary and prints it in two forms.
// SummariseRun does the measuring and has to run first; ReportText then writes key=value lines and
// SummaryText writes sentences, both from that summary without touching the signals again. Levels,
// latency and bit comparisons are taken for any run, while MeasureScene adds its figures only for
// a built-in scene, whose tick kinds say which condition holds when. Figures without a valid
// result are left out or reported as not measured.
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

// printf into a string.
void Add(std::string& text, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
void Add(std::string& text, const char* format, ...) {
  // One call adds at most 1023 characters; vsnprintf cuts off the rest and still terminates the
  // line. Longer text has to be split over several calls, as AddLevels does by channel.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// A beam width other than omnidirectional needs two microphones; the spacing is read only with two.
SettingsInForce SettingsFor(const HostOptions& options, unsigned micChannels, unsigned micsReadBack) {
  SettingsInForce s;
  s.micsFromModule = micsReadBack != 0;
  // The count read back from the module wins, then the count asked for, then the channels of the
  // stream: with 0 read back, 0 asked for and 2 channels, the result is 2.
  s.micsUsed = micsReadBack != 0 ? micsReadBack : options.micCount != 0 ? options.micCount : micChannels;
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
// Also used for the suppression level, as it only turns a value into its digit. ShareText passes 0
// to 2, so the fallback to "2" hides nothing there.
const char* EnableModeDigit(unsigned v) { return v == 0 ? "0" : v == 1 ? "1" : "2"; }
const char* OnOff(unsigned v) { return v == 1 ? "on" : "off"; }

// The share of the ticks each value of one setting was in force, starting from `initial`.
std::string ShareText(const std::vector<std::pair<size_t, unsigned>>& changes, unsigned initial, size_t ticks,
                      const char* (*name)(unsigned)) {
  const std::array<size_t, 3> inForce = TicksPerValue(changes, initial, ticks);
  std::string text;
  for (unsigned v = 0; v < 3; ++v) {
    // Skipping values that were never in force also keeps the division away from zero, since with
    // no ticks every count is 0. Value 1 for 300 of 400 ticks and value 2 for the other 100 read
    // "1 75%, 2 25%" with EnableModeDigit.
    if (inForce[v] == 0) continue;
    Add(text, "%s%s %.0f%%", text.empty() ? "" : ", ", name(v),
        100.0 * static_cast<double>(inForce[v]) / static_cast<double>(ticks));
  }
  return text;
}

void AddLevels(std::string& text, const char* key, const char* label, const std::vector<ChannelLevel>& levels,
               bool report, const char* const* channelNames) {
  // The report form uses only key, giving names such as mic_rms_dbfs_ch0; the text form uses only
  // label and channelNames. Callers leave the unused ones empty or null.
  if (report) {
    for (size_t c = 0; c < levels.size(); ++c) {
      Add(text, "%s_rms_dbfs_ch%zu=%s\n%s_peak_dbfs_ch%zu=%s\n%s_clipped_ch%zu=%zu\n%s_nonfinite_ch%zu=%zu\n", key, c,
          DbText(levels[c].rmsDbfs).c_str(), key, c, DbText(levels[c].peakDbfs).c_str(), key, c, levels[c].clipped, key,
          c, levels[c].nonFinite);
    }
    return;
  }
  Add(text, "  %-12s", label);
  for (size_t c = 0; c < levels.size(); ++c) {
    // When channelNames is given it needs an entry for each level, as nothing here checks its
    // length.
    const std::string name = channelNames != nullptr ? channelNames[c] : "ch" + std::to_string(c);
    Add(text, "%s %s: %s dBFS RMS, peak %s dBFS, %zu clipped", c == 0 ? "" : ";", name.c_str(),
        DbText(levels[c].rmsDbfs).c_str(), DbText(levels[c].peakDbfs).c_str(), levels[c].clipped);
    if (levels[c].nonFinite != 0) Add(text, ", %zu NOT FINITE (NaN or infinite)", levels[c].nonFinite);
  }
  text += "\n";
}

// The scene's figures, each over its own stretches.
void MeasureScene(const HostOptions& options, const Inputs& in, const SignalSource& mic, const SignalSource& out,
                  RunSummary* s) {
  const size_t tick = in.plan.micTickFrames;
  // A second has 100 ticks, so 2.5 s of convergence become tick 250; a fraction of a tick is
  // dropped.
  const size_t converge = static_cast<size_t>(options.convergeSeconds * 100.0);
  const std::vector<bool> farTicks = SelectTicks(in.tickKinds, SegmentKind::kFarEnd, converge, kEchoGuardTicks);
  s->echo = LevelReduction(mic, out, farTicks, tick);
  // This records whether any tick qualified, apart from whether the ratio was valid. SummaryText
  // needs the difference to say that the scene has no such stretch.
  for (bool selected : farTicks)
    s->farEndAfterConvergence = s->farEndAfterConvergence || selected;
  s->noise =
      LevelReduction(mic, out, SelectTicks(in.tickKinds, SegmentKind::kPause, kNoiseFirstTick, kNoiseGuardTicks), tick);
  // Near-end speech is measured from tick 0, without waiting for convergence as the far-end and
  // double-talk figures do; only the guard at the start of each stretch applies.
  s->nearEnd = LevelReduction(mic, out, SelectTicks(in.tickKinds, SegmentKind::kNearEnd, 0, kEchoGuardTicks), tick);
  s->doubleTalk =
      LevelReduction(mic, out, SelectTicks(in.tickKinds, SegmentKind::kDoubleTalk, converge, kEchoGuardTicks), tick);
  // Without a near-end stretch firstNear ends at tickKinds.size(), so the compared range starts
  // beyond the last tick. AlignedSimilarity then returns an invalid result if the signals end
  // there too.
  size_t firstNear = 0;
  while (firstNear < in.tickKinds.size() && in.tickKinds[firstNear] != SegmentKind::kNearEnd)
    ++firstNear;
  // A stretch from tick 100 with 480 frames per tick is compared from frame 72000 over 96000
  // frames. Only its start is looked up, so it has to last 250 ticks for the comparison to stay
  // inside it.
  const size_t begin = (firstNear + kSimilaritySkipTicks) * tick;
  // At 48000 Hz this allows lags of up to 1200 samples.
  const size_t maxLag = static_cast<size_t>(kSimilarityMaxLagMs * in.plan.micRate / 1000.0);
  s->similarity = AlignedSimilarity(mic, out, begin, begin + kSimilarityTicks * tick, maxLag);
}

}  // namespace

std::string DbText(double db, bool sign) {
  // The negated comparison also holds for NaN, so NaN is printed as "-inf" too.
  if (!(db > -HUGE_VAL)) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, sign ? "%+.1f" : "%.1f", db);
  std::string t = text;
  // A figure that rounds to zero is 0.0 whatever its sign.
  if (t == "-0.0" || t == "+0.0") t = sign ? "+0.0" : "0.0";
  return t;
}

RunSummary SummariseRun(const HostOptions& options, const Inputs& in, const SignalSource& out, const RunFacts& facts) {
  RunSummary s;
  // The summary borrows options, inputs and facts by pointer. All three must outlive it, since
  // both texts read through these pointers.
  s.options = &options;
  s.in = &in;
  s.facts = &facts;
  const StreamPlan& p = in.plan;
  s.audioSeconds = static_cast<double>(p.micFrames) / p.micRate;
  const size_t frames = p.micFrames;
  // SameBits wants the output to hold exactly this many frames, so any other output length makes
  // both flags false. With one microphone channel the second comparison is skipped, as the input
  // has no channel 1 to read.
  s.outputEqualsInput =
      SameBits(out, 0, in.mic, 0, frames) && (p.micChannels == 1 || SameBits(out, 1, in.mic, 1, frames));
  s.ch1EqualsMic0 = SameBits(out, 1, in.mic, 0, frames);
  s.rtf = RealTimeFactor(facts.processingSeconds, s.audioSeconds);
  s.settings = SettingsFor(options, p.micChannels, facts.micsReadBack);
  s.micLevels = ChannelLevels(in.mic, p.micFrames);
  // The far end has its own tick size, so its length comes from the ticks and not from micFrames.
  // The cast makes the product a size_t one.
  s.farLevels = ChannelLevels(in.farEnd, p.ticks * static_cast<size_t>(p.farTickFrames));
  s.outLevels = ChannelLevels(out, p.micFrames);
  for (const ChannelLevel& level : s.outLevels)
    s.outputNonFinite += level.nonFinite;
  // The microphone is the reference and the output the test, so the lag says how late the output
  // is. The window is 50 ticks long and moves one tick at a time; at 48000 Hz lags of up to 1440
  // samples are tried.
  s.latency = EstimateLag(in.mic, out, kLatencyWindowTicks * p.micTickFrames, p.micTickFrames,
                          static_cast<size_t>(kLatencyMaxMs * p.micRate / 1000.0));
  // A valid alignment only means that the reference had energy, so the match decides whether the
  // lag means anything. At 1 dB the residual still holds about 79% of the reference energy.
  s.latencyValid = s.latency.valid && s.latency.db >= kLatencyMinMatchDb;
  // A lag of 480 samples at 48000 Hz is 10 ms.
  s.latencyMs = 1000.0 * static_cast<double>(s.latency.lag) / p.micRate;
  s.echoAfterReferenceMs = EchoAfterReferenceMs(in.echoPath.delayMs, in.renderLeadMs, in.renderBufferMs);
  // Recordings skip this step, so their scene measurements stay invalid and both texts leave them
  // out.
  if (in.scene) MeasureScene(options, in, in.mic, out, &s);
  // Asking for changes is not enough: unless at least one is counted, the texts treat the starting
  // settings as in force for the whole run.
  s.settingsChanged = options.settingsChanges && facts.changes > 0;
  return s;
}

std::string ReportText(const RunSummary& s) {
  const HostOptions& o = *s.options;
  const Inputs& in = *s.in;
  const RunFacts& f = *s.facts;
  const StreamPlan& p = in.plan;
  std::string t;
  Add(t, "mode=%s\nmodule=%s\ncreation=%s\n", in.scene ? "scene" : "files", f.modulePath.c_str(),
      o.registered ? "registered" : "class-object");
  Add(t, "capture_rate=%u\ncapture_channels=%u\ncapture_frames_per_tick=%u\n", p.micRate, p.micChannels,
      p.micTickFrames);
  Add(t, "render_rate=%u\nrender_channels=%u\nrender_mask=%u\nrender_frames_per_tick=%u\n", p.farRate, p.farChannels,
      p.farMask, p.farTickFrames);
  Add(t, "ticks=%zu\nframes=%zu\n", p.ticks, p.micFrames);
  const SettingsInForce& st = s.settings;
  Add(t, "enable_mode=%u\nbeam_width=%u\nsuppression_level=%u\nnoise_suppression=%d\nmic_spacing_mm=%u\n",
      st.enableMode, st.beamWidth, st.suppressionLevel, st.noiseSuppression ? 1 : 0, st.micSpacingMm);
  Add(t, "mics_used=%u\nmics_used_from=%s\n", st.micsUsed, st.micsFromModule ? "module" : "options");
  Add(t, "rt_priority=%s\n", f.priority.c_str());
  Add(t, "audio_seconds=%.3f\nprocessing_seconds=%.3f\nrtf=%.4f\n", s.audioSeconds, f.processingSeconds, s.rtf);
  Add(t, "output_equals_input=%d\nch1_equals_mic0=%d\nnonfinite_samples=%zu\n", s.outputEqualsInput ? 1 : 0,
      s.ch1EqualsMic0 ? 1 : 0, s.outputNonFinite);
  AddLevels(t, "mic", "", s.micLevels, true, nullptr);
  AddLevels(t, "far", "", s.farLevels, true, nullptr);
  AddLevels(t, "out", "", s.outLevels, true, nullptr);
  // An optional key is missing when its figure was not obtained, so a reader of the report must
  // take absence as not measured and not as zero.
  if (s.latencyValid) Add(t, "latency_ms=%.2f\nlatency_match_db=%.2f\n", s.latencyMs, s.latency.db);
  // A negative value marks a latency that was not obtained; a declared latency of 0 is still
  // written.
  if (f.declaredLatencyMs >= 0.0) Add(t, "declared_latency_ms=%.2f\n", f.declaredLatencyMs);
  Add(t, "echo_path_measured=%d\n", in.echoPath.measured ? 1 : 0);
  if (in.echoPath.measured) {
    Add(t, "echo_path_ms=%.2f\necho_path_peak_db=%.1f\necho_after_reference_ms=%.2f\n", in.echoPath.delayMs,
        in.echoPath.peakDb, s.echoAfterReferenceMs);
  }
  Add(t, "render_lead_ms=%.2f\nrender_lead=%s\n", in.renderLeadMs, o.renderLeadGiven ? "given" : "auto");
  if (s.echo.valid) Add(t, "echo_reduction_db=%.2f\n", s.echo.db);
  if (s.noise.valid) Add(t, "noise_reduction_db=%.2f\n", s.noise.db);
  // LevelReduction is positive when the output is quieter, so the sign is turned to give a change
  // in level: a quarter of the energy is a reduction of 6.02 dB and is written as -6.02.
  if (s.nearEnd.valid) Add(t, "near_end_change_db=%.2f\n", -s.nearEnd.db);
  if (s.doubleTalk.valid) Add(t, "double_talk_change_db=%.2f\n", -s.doubleTalk.db);
  if (s.similarity.valid) {
    Add(t, "ch0_similarity_db=%.2f\nch0_lag_samples=%zu\nch0_gain=%.4f\n", s.similarity.db, s.similarity.lag,
        s.similarity.gain);
  }
  Add(t, "settings_changes=%lu\nsettings_change_failures=%lu\n", f.changes, f.changeFailures);
  Add(t, "negotiations=%lu\nnegotiation_failures=%lu\ncapture_probes=%lu\n", f.negotiations, f.negotiationFailures,
      f.captureProbes);
  if (s.settingsChanged) {
    Add(t, "enable_mode_shares=%s\n",
        ShareText(f.settingChanges[kEnableModeSetting], st.enableMode, p.ticks, EnableModeDigit).c_str());
  }
  if (f.peakMemoryMb >= 0.0) Add(t, "peak_memory_mb=%.1f\n", f.peakMemoryMb);
  Add(t, "can_unload=%d\nregistry_bypass=%ld\noutput=%s\n", f.canUnload ? 1 : 0, f.registryBypass, o.outPath.c_str());
  return t;
}

std::string SummaryText(const RunSummary& s) {
  const HostOptions& o = *s.options;
  const Inputs& in = *s.in;
  const RunFacts& f = *s.facts;
  const StreamPlan& p = in.plan;
  const SettingsInForce& st = s.settings;
  std::string t;
  Add(t, "Vorlane host: %s, %.1f s processed; microphones %u ch%s at %u Hz, far end %u ch (mask 0x%X) at %u Hz\n",
      in.scene ? "built-in scene" : "recordings", s.audioSeconds, p.micChannels,
      in.firstOfTwoMicrophones ? " (the first of two)" : "", p.micRate, p.farChannels, p.farMask, p.farRate);
  Add(t, "module %s (%s), real-time thread priority: %s\n", f.modulePath.c_str(),
      o.registered ? "registered, CoCreateInstance" : "DllGetClassObject", f.priority.c_str());
  // When settings changed during the run these are only the starting values, and the heading says
  // so; the shares further down tell how long each value held.
  Add(t,
      "settings%s: enable mode %u (%s), beam width %u (%s), suppression level %u, noise suppressor %s, "
      "spacing %u mm%s, microphones used %u%s, bypass %s\n",
      s.settingsChanged ? " at the start" : " in force", st.enableMode, EnableModeName(st.enableMode), st.beamWidth,
      BeamWidthName(st.beamWidth), st.suppressionLevel, st.noiseSuppression ? "on" : "off", st.micSpacingMm,
      st.micsUsed == 1 ? " (not used with one microphone)" : "", st.micsUsed,
      st.micsFromModule ? "" : " (as asked: the capture effect read no microphone count)",
      f.bypassDuringRun == 1 ? "on (IsBypass 1)" : "off");
  t += "levels:\n";
  static const char* const kOutNames[] = {"enhanced", "ch1 (first microphone, unprocessed)"};
  AddLevels(t, "", "microphone", s.micLevels, false, nullptr);
  AddLevels(t, "", "far end", s.farLevels, false, nullptr);
  AddLevels(t, "", "output", s.outLevels, false, kOutNames);
  // The order of the cases matters: without a valid latency neither the lag nor the match means
  // anything. An output with the same samples leaves no residual, so the energy floor puts its
  // match far above the 150 dB limit, at 300 dB for a reference energy of 1.
  if (!s.latencyValid) {
    t += "latency: not measured (the output does not resemble the microphone)\n";
  } else if (s.latency.db >= kLatencyExactMatchDb) {
    Add(t, "latency: output %.2f ms behind the microphone (the same samples)\n", s.latencyMs);
  } else {
    Add(t, "latency: output %.2f ms behind the microphone (match %.1f dB)\n", s.latencyMs, s.latency.db);
  }
  if (f.declaredLatencyMs >= 0.0) {
    Add(t,
        "declared latency: %.2f ms (the capture effect's GetLatency; the measured figure above includes rate "
        "conversion and framing)\n",
        f.declaredLatencyMs);
  }
  if (in.echoPath.measured) {
    Add(t, "echo path: %.1f ms from the far end to the microphone (strongest tap %.1f dB over the estimate)\n",
        in.echoPath.delayMs, in.echoPath.peakDb);
  } else {
    t += "echo path: not measured (no tap of the estimated response stands out)\n";
  }
  // This line is left open so that the echo's arrival can follow it; the newline comes after that
  // condition. A lead given by the user is named first, even when the echo path was measured too.
  Add(t, "render lead: %s ms (%s)", DbText(in.renderLeadMs).c_str(),
      o.renderLeadGiven      ? "--render-lead"
      : in.echoPath.measured ? "chosen to place the echo"
                             : "none: nothing to place");
  if (in.echoPath.measured) {
    Add(t, ": the echo reaches the canceller %s ms after its reference", DbText(s.echoAfterReferenceMs).c_str());
  }
  t += "\n";
  // The far-end figure has three outcomes: a value, a note that the scene has no such stretch
  // after convergence, or nothing at all when ticks were selected but gave no valid ratio.
  if (s.echo.valid) {
    Add(t, "echo reduction (far end only, after %.1f s): %s dB\n", o.convergeSeconds, DbText(s.echo.db).c_str());
  } else if (in.scene && !s.farEndAfterConvergence) {
    Add(t,
        "echo reduction and double-talk change: not measured (the scene has no far-end-only stretch after "
        "--converge-seconds %.1f)\n",
        o.convergeSeconds);
  }
  if (s.noise.valid) Add(t, "noise reduction (pauses): %s dB\n", DbText(s.noise.db).c_str());
  if (s.nearEnd.valid) Add(t, "near-end speech level change: %s dB\n", DbText(-s.nearEnd.db, true).c_str());
  if (s.doubleTalk.valid) {
    Add(t, "double-talk level change (after %.1f s): %s dB\n", o.convergeSeconds,
        DbText(-s.doubleTalk.db, true).c_str());
  }
  if (s.settingsChanged) {
    // Changes are timed by the wall clock, so in the audio they lie further apart the faster the
    // run goes. With a real-time factor of 0.05 the audio runs 20 times faster, and an interval of
    // 100 ms spans about 2 s of audio.
    Add(t,
        "settings changes: %lu (%lu failed), one every %u ms of wall-clock time while the audio ran %.0f "
        "times faster than real time; in force, as shares of the audio:\n",
        f.changes, f.changeFailures, o.settingsIntervalMs, s.rtf > 0.0 ? 1.0 / s.rtf : 0.0);
    // Each share starts from the setting's initial value and follows its own list of changes, so
    // the shares of one setting add up to the whole run, apart from rounding, as long as its
    // values stay within 0 to 2.
    Add(t, "  enable mode %s; beam width %s; suppression level %s; noise suppressor %s\n",
        ShareText(f.settingChanges[kEnableModeSetting], st.enableMode, p.ticks, EnableModeDigit).c_str(),
        ShareText(f.settingChanges[kBeamWidthSetting], o.beamWidth, p.ticks, BeamWidthName).c_str(),
        ShareText(f.settingChanges[kSuppressionSetting], st.suppressionLevel, p.ticks, EnableModeDigit).c_str(),
        ShareText(f.settingChanges[kNoiseSetting], st.noiseSuppression ? 1 : 0, p.ticks, OnOff).c_str());
    t += "  the figures above are over this mix of settings, not one setting's\n";
  }
  if (o.renegotiate) {
    Add(t,
        "format negotiations: %lu (%lu refused), %lu of them probes of other formats on the capture "
        "effect;\n  the locked streams answer every probe and keep their formats, so the figures above "
        "are those of a run without --renegotiate\n",
        f.negotiations, f.negotiationFailures, f.captureProbes);
  }
  if (s.outputNonFinite != 0) Add(t, "WARNING: %zu output samples are not finite\n", s.outputNonFinite);
  Add(t, "real-time factor: %.4f (%.2f s for %.1f s of audio)\n", s.rtf, f.processingSeconds, s.audioSeconds);
  // As with the declared latency, a negative value means there is no figure to print.
  if (f.peakMemoryMb >= 0.0) Add(t, "peak memory: %.0f MB (the process's peak working set)\n", f.peakMemoryMb);
  Add(t, "output: %s (32-bit float, %u Hz: the enhanced speech, then the first microphone unprocessed)\n",
      o.outPath.c_str(), p.micRate);
  return t;
}

}  // namespace vl::host
