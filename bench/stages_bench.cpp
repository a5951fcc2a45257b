// Frame stages per 10 ms frame: RunBeamformer, RunClosePairStage and
// RunNoiseSuppressor, and the whole ProcessEngineBuffer with every stage on.
// Beside them the speexdsp preprocessor (denoise on, 160-sample frames at
// 16 kHz) on the same frames; both report the noise reduction they reach on
// stationary noise as the counter noiseReductionDb. Rate conversion per
// 10 ms, 48 to 16 and back to 48 kHz on one channel, beside speexdsp's
// resampler at quality 4 and soxr at its high quality; the ratios of the
// medians close the output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/engine_bench_report.h"
#include "engine/beamformer.h"
#include "engine/close_pair.h"
#include "engine/engine_storage.h"
#include "engine/noise_suppressor.h"
#include "engine/rate_converter.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/engine_scene.h"
#include "tests/engine/stage_signals.h"

#include <soxr.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

namespace {

using vl::test::EngineFixture;
using vl::test::EngineSettings;

// 160 samples are 10 ms at 16 kHz; three hops fill one 480-sample frame at 48 kHz.
constexpr size_t kHop = 160;
constexpr size_t kSeconds = 8;
// The first 48000 of the 128000 samples are left out of the power ratio, so five of the eight
// seconds are judged.
constexpr size_t kJudgeFrom = 3 * 16000;  // after the noise estimates have settled
constexpr size_t kNsDelay = 96;

// Stationary noise at 16 kHz (white through 1 + z^-1), 16-bit scale.
const std::vector<double>& Noise() {
  // Built on the first call and shared by the benchmarks from then on, so they read the same
  // samples.
  static const std::vector<double> noise = [] {
    vl::test::Gaussian g(77);
    // One sample more than the output needs, because the last y[i] reads w[i + 1].
    const std::vector<double> w = g.Block(kSeconds * 16000 + 1, 600.0);
    std::vector<double> y(kSeconds * 16000);
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = w[i] + w[i + 1];
    return y;
  }();
  return noise;
}

// Compares the power of in[n] with that of out[n + delay], so both sums cover the same stretch of
// signal. With 128000 samples and a delay of 96, n runs from 48000 to 127903. The minus sign makes
// a loss of power a positive figure.
double ReductionDb(const std::vector<double>& in, const std::vector<float>& out, size_t delay) {
  double pin = 0.0;
  double pout = 0.0;
  for (size_t n = kJudgeFrom; n + delay < out.size(); ++n) {
    pin += in[n] * in[n];
    pout += static_cast<double>(out[n + delay]) * out[n + delay];
  }
  return -vl::test::Db(pout / pin);
}

// Hands out one lazily made fixture per spacing class and mode, kept until the process ends. The
// benchmark library may call a benchmark function several times, and later calls go on with the
// adapted state of earlier ones instead of setting up again. The mode must be 0 to 2, as it
// indexes the table.
EngineFixture& Engine(int16_t spacing, int16_t mode) {
  static EngineFixture* engines[2][3] = {};
  // Spacings on the same side of 45 mm share a slot, which keeps the spacing of the call that
  // filled it: 50 goes to slot 0, 30 to slot 1.
  const int s = spacing < 45 ? 1 : 0;
  if (engines[s][mode] == nullptr) {
    engines[s][mode] = new EngineFixture();
    EngineSettings set;
    set.micSpacing = spacing;
    set.suppressionMode = mode;
    engines[s][mode]->SetUp(set);
  }
  return *engines[s][mode];
}

// The start position may grow without bound, since each index is wrapped on its own. A frame may
// therefore straddle the end of the noise: from at = 127843, sample 157 is noise[0] again.
void FillFrame(float* dst, size_t at, double scale) {
  const std::vector<double>& noise = Noise();
  for (size_t i = 0; i < kHop; ++i)
    dst[i] = static_cast<float>(scale * noise[(at + i) % noise.size()]);
}

void BM_RunBeamformer(benchmark::State& state) {
  EngineFixture& f = Engine(50, 1);
  vl::EngineFrameState& fr = f.Frame();
  size_t at = 0;
  for (auto _ : state) {
    // The buffers are refilled before each call so that the stage gets fresh input. The fill lies
    // inside the timed loop, so its cost is part of the figure.
    FillFrame(fr.ch0Buffer, at, 1.0);
    // The second channel reads three samples further on, so the two carry the same noise with a
    // fixed shift.
    FillFrame(fr.ch1Buffer, at + 3, 1.0);
    vl::RunBeamformer(fr, f.Storage().beamformer, f.Control());
    benchmark::DoNotOptimize(fr.ch0Buffer[0]);
    at += kHop;
  }
}
BENCHMARK(BM_RunBeamformer);

// The close-pair stage on fresh 48 kHz frames, at the level in force.
void TimeClosePairStage(benchmark::State& state) {
  EngineFixture& f = Engine(30, 1);
  vl::EngineFrameState& fr = f.Frame();
  size_t at = 0;
  for (auto _ : state) {
    // Three hops of 160 make up the 480-sample wide frame. The 16 kHz noise is taken sample for
    // sample as 48 kHz input, with channel 1 one sample ahead.
    for (int k = 0; k < 3; ++k) {
      FillFrame(fr.wideBuffer[0] + k * kHop, at + k * kHop, 1.0);
      FillFrame(fr.wideBuffer[1] + k * kHop, at + k * kHop + 1, 1.0);
    }
    vl::RunClosePairStage(fr, f.Storage().closePairStage, f.Control());
    benchmark::DoNotOptimize(fr.ch0Buffer[0]);
    at += 3 * kHop;
  }
}

void BM_RunClosePairStage(benchmark::State& state) { TimeClosePairStage(state); }
BENCHMARK(BM_RunClosePairStage);

// The close-pair stage at processor level state.range(0).
void BM_ClosePairStageAtLevel(benchmark::State& state) {
  Engine(30, 1);  // set up at the machine's level first
  // The level is process-wide state, so the value in force is kept and put back after the timing.
  // Otherwise benchmarks that run later, in an order that may be random, would be timed at the
  // forced level.
  const int32_t saved = vl::CurrentProcessorLevel();
  if (!vl::RunEngineAtLevel(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  TimeClosePairStage(state);
  vl::ProcessorLevel.store(saved, std::memory_order_relaxed);
}
BENCHMARK(BM_ClosePairStageAtLevel)->ArgName("level")->DenseRange(0, 2);

// One band filter of the close-pair stage (128 taps, 480 outputs) at
// processor level state.range(0), with the taps and the line where the
// stage's record puts them against 16-byte boundaries.
void BM_DotProductFilter(benchmark::State& state) {
  const int32_t saved = vl::CurrentProcessorLevel();
  if (!vl::RunEngineAtLevel(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  constexpr int32_t kOutputs = vl::kWideFrameLength;
  // Two spare floats let the taps start at taps + 2, 8 bytes past a 16-byte boundary, while the
  // line and the output start on one.
  alignas(16) static float taps[vl::kBandFilterTaps + 2];
  alignas(16) static float line[vl::kBandHistory + kOutputs];
  alignas(16) static float out[kOutputs];
  const std::vector<double>& noise = Noise();
  for (int32_t i = 0; i < vl::kBandFilterTaps; ++i)
    taps[i + 2] = static_cast<float>(noise[i] / 32768.0);
  // Converted once before the timing, so that an iteration only copies floats.
  const std::vector<float> signal(noise.begin(), noise.end());
  constexpr size_t kLine = vl::kBandHistory + kOutputs;
  size_t at = 0;
  for (auto _ : state) {
    // The line holds the filter's history followed by the new samples, and is loaded whole for
    // each call.
    std::copy_n(signal.data() + at, kLine, line);
    vl::DotProductFilter(taps + 2, vl::kBandFilterTaps, line, out, kOutputs);
    benchmark::DoNotOptimize(out[0]);
    // Moves on by one frame only if the whole next window still fits, otherwise starts again at 0,
    // so the copy never reads past the signal.
    at = at + kOutputs + kLine <= signal.size() ? at + kOutputs : 0;
  }
  vl::ProcessorLevel.store(saved, std::memory_order_relaxed);
}
BENCHMARK(BM_DotProductFilter)->ArgName("level")->DenseRange(0, 2);

// The suppressor alone (front end off, no echo) over the noise, mode 1 or 2.
void BM_RunNoiseSuppressor(benchmark::State& state) {
  const int16_t mode = static_cast<int16_t>(state.range(0));
  // A fixture of its own rather than one from Engine(): the settings differ, and a fresh state
  // keeps the measured reduction independent of earlier runs.
  EngineFixture f;
  EngineSettings set;
  set.suppressionMode = mode;
  set.isEchoCancel = 0;
  f.SetUp(set);
  f.Storage().beamformer.isActive = 0;
  vl::EngineFrameState& fr = f.Frame();
  vl::NoiseSuppressorState& ns = f.Storage().noiseSuppressor;
  const std::vector<double>& noise = Noise();

  std::vector<float> out(noise.size());
  // An untimed pass over the whole noise, 800 frames, yields the reduction. It also leaves the
  // suppressor adapted, so the timed loop below measures its settled state.
  for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
    FillFrame(fr.ch0Buffer, at, 1.0);
    vl::RunNoiseSuppressor(fr, ns, f.Control());
    // The result is read from the buffer that held the input, so it must be saved before the next
    // fill overwrites it.
    for (size_t i = 0; i < kHop; ++i)
      out[at + i] = fr.ch0Buffer[i];
  }
  state.counters["noiseReductionDb"] = ReductionDb(noise, out, kNsDelay);

  size_t at = 0;
  for (auto _ : state) {
    FillFrame(fr.ch0Buffer, at, 1.0);
    vl::RunNoiseSuppressor(fr, ns, f.Control());
    benchmark::DoNotOptimize(fr.ch0Buffer[0]);
    at += kHop;
  }
}
BENCHMARK(BM_RunNoiseSuppressor)->ArgName("suppression")->Arg(1)->Arg(2);

// One 10 ms buffer at 48 kHz with every stage on and a far-end reference.
void BM_ProcessEngineBuffer(benchmark::State& state) {
  const int16_t spacing = static_cast<int16_t>(state.range(0));
  EngineFixture f;
  EngineSettings set;
  set.micSpacing = spacing;
  f.SetUp(set);
  std::vector<float> ch0(480), ch1(480), ref(480);
  const std::vector<double>& noise = Noise();
  size_t at = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 480; ++i) {
      // The engine's entry takes samples scaled down by 32768, unlike the stages timed above,
      // which are fed at 16-bit scale.
      ch0[i] = static_cast<float>(noise[(at + i) % noise.size()] / 32768.0);
      ch1[i] = static_cast<float>(noise[(at + i + 2) % noise.size()] / 32768.0);
      // The reference reads 5000 samples ahead of channel 0, so that microphone repeats it 5000 /
      // 48000 s, about 104 ms, later and at twice its amplitude.
      ref[i] = static_cast<float>(noise[(at + i + 5000) % noise.size()] / 65536.0);
    }
    f.RunBuffer(ch0.data(), ch1.data(), ref.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(f.Block().channel0[0]);
    at += 480;
  }
}
BENCHMARK(BM_ProcessEngineBuffer)->ArgName("spacing_mm")->Arg(50)->Arg(30);

// speexdsp's preprocessor with only its denoiser on, same frames.
void BM_SpeexPreprocess(benchmark::State& state) {
  SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(kHop), 16000);
  // The control call takes its values by pointer, hence the two variables.
  int on = 1;
  int off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  const std::vector<double>& noise = Noise();
  std::vector<spx_int16_t> frame(kHop);
  auto fill = [&](size_t at) {
    for (size_t i = 0; i < kHop; ++i) {
      const double x = std::round(noise[(at + i) % noise.size()]);
      // Clamped before the cast, because converting a double outside the 16-bit range is
      // undefined: 40000.0 becomes 32767.
      frame[i] = static_cast<spx_int16_t>(x > 32767.0 ? 32767.0 : (x < -32768.0 ? -32768.0 : x));
    }
  };
  std::vector<float> out(noise.size());
  // The same untimed pass as for our suppressor, so both reductions come from the same noise and
  // both timings start from an adapted state.
  for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
    fill(at);
    speex_preprocess_run(st, frame.data());
    for (size_t i = 0; i < kHop; ++i)
      out[at + i] = frame[i];
  }
  // A power ratio over seconds of stationary noise: latency does not matter.
  state.counters["noiseReductionDb"] = ReductionDb(noise, out, 0);

  size_t at = 0;
  for (auto _ : state) {
    fill(at);
    speex_preprocess_run(st, frame.data());
    benchmark::DoNotOptimize(frame[0]);
    at += kHop;
  }
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocess);

// 15 s of the scene's first microphone at 48 kHz, in 10 ms blocks.
constexpr int32_t kRateBlocks = 1500;
// Holds 1500 * 480 = 720000 samples, made on the first call and unchanged afterwards, so pointers
// into it stay valid.
const std::vector<float>& Wide() {
  static const std::vector<float> wide = [] {
    vl::test::Scene scene(48000, 480, 48000, 480, 0.02);
    std::vector<float> v;
    for (int32_t b = 0; b < kRateBlocks; ++b) {
      scene.Next();
      for (int32_t i = 0; i < 480; ++i)
        v.push_back(32768.0f * scene.Mic0()[i]);
    }
    return v;
  }();
  return wide;
}
// Block numbers wrap, so block 1500 is block 0 again; b must not be negative.
const float* WideBlock(int32_t b) { return Wide().data() + static_cast<size_t>(b % kRateBlocks) * 480; }

// The engine's own path at 48 kHz: DecimateByThree, then the three-row
// polyphase interpolation back.
void BM_RateRoundTrip(benchmark::State& state) {
  // Both histories live outside the loop, so successive blocks are filtered as one continuous
  // stream.
  std::vector<float> decimatorHistory(vl::kDecimateHistory, 0.0f);
  std::vector<float> upHistory(vl::kUpHistory16k, 0.0f);
  float frame[vl::kFrameLength];
  float wide[vl::kWideFrameLength];
  int32_t b = 0;
  Wide();  // made before the timing
  for (auto _ : state) {
    vl::DecimateByThree(WideBlock(b), vl::kWideFrameLength, frame, decimatorHistory.data(), 3,
                        vl::Decimate69Taps.data(), vl::kDecimateTaps);
    vl::InterpolatePolyphase(frame, vl::kFrameLength, wide, upHistory.data(), 3, vl::kDecimate69Rows,
                             vl::kInterp16kRowTaps);
    benchmark::DoNotOptimize(wide[0]);
    ++b;
  }
}
BENCHMARK(BM_RateRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SpeexResamplerRoundTrip(benchmark::State& state) {
  int err = 0;
  SpeexResamplerState* down = speex_resampler_init(1, 48000, 16000, 4, &err);
  SpeexResamplerState* up = speex_resampler_init(1, 16000, 48000, 4, &err);
  float frame[vl::kFrameLength];
  float wide[vl::kWideFrameLength];
  int32_t b = 0;
  Wide();
  for (auto _ : state) {
    // The lengths are both input and output: capacities going in, samples consumed and produced
    // coming out. They must be set anew for each call.
    spx_uint32_t inLen = vl::kWideFrameLength;
    spx_uint32_t outLen = vl::kFrameLength;
    speex_resampler_process_float(down, 0, WideBlock(b), &inLen, frame, &outLen);
    // Only the samples the first resampler really produced are passed on.
    spx_uint32_t upIn = outLen;
    spx_uint32_t upOut = vl::kWideFrameLength;
    speex_resampler_process_float(up, 0, frame, &upIn, wide, &upOut);
    benchmark::DoNotOptimize(wide[0]);
    ++b;
  }
  speex_resampler_destroy(down);
  speex_resampler_destroy(up);
}
BENCHMARK(BM_SpeexResamplerRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SoxrRoundTrip(benchmark::State& state) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = nullptr;
  // The null specifications select soxr's defaults, among them interleaved float samples, which
  // fit the buffers here.
  soxr_t down = soxr_create(48000, 16000, 1, &err, nullptr, &quality, nullptr);
  soxr_t up = soxr_create(16000, 48000, 1, &err, nullptr, &quality, nullptr);
  float frame[vl::kFrameLength];
  float wide[vl::kWideFrameLength];
  int32_t b = 0;
  Wide();
  for (auto _ : state) {
    size_t done = 0;
    size_t made = 0;
    soxr_process(down, WideBlock(b), vl::kWideFrameLength, &done, frame, vl::kFrameLength, &made);
    size_t upMade = 0;
    // The first conversion may give fewer than a full frame, or nothing while its filter fills, so
    // the second is given the count in made.
    soxr_process(up, frame, made, &done, wide, vl::kWideFrameLength, &upMade);
    benchmark::DoNotOptimize(wide[0]);
    ++b;
  }
  soxr_delete(down);
  soxr_delete(up);
}
// The three round trips must share one time unit: the reporter stores medians in each benchmark's
// own unit and divides them as they are.
BENCHMARK(BM_SoxrRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

constexpr char kLegend[] =
    "Arguments in the benchmark names:\n"
    "  level:N        processor level forced: 0 portable, 1 SSE3, 2 SSSE3\n"
    "  suppression:N  suppression level of the noise suppressor: 1 mild, 2 strong\n"
    "  spacing_mm:N   microphone spacing in mm: 50 the beamformer, 30 the close-pair stage";

// The names must match the run names exactly, argument part included, because a pair with a name
// that is not found is left out of the output without a message. A ratio below 1 means the first
// of the pair is faster.
int main(int argc, char** argv) {
  return vl::bench::RunAndPrintRatios(
      argc, argv,
      {{"close-pair stage level 1 / level 0", "BM_ClosePairStageAtLevel/level:1", "BM_ClosePairStageAtLevel/level:0"},
       {"close-pair stage level 2 / level 0", "BM_ClosePairStageAtLevel/level:2", "BM_ClosePairStageAtLevel/level:0"},
       {"band filter level 1 / level 0", "BM_DotProductFilter/level:1", "BM_DotProductFilter/level:0"},
       {"band filter level 2 / level 0", "BM_DotProductFilter/level:2", "BM_DotProductFilter/level:0"},
       {"rate round trip / speexdsp resampler quality 4", "BM_RateRoundTrip", "BM_SpeexResamplerRoundTrip"},
       {"rate round trip / soxr HQ", "BM_RateRoundTrip", "BM_SoxrRoundTrip"}},
      kLegend);
}
