// Frame stages per 10 ms frame: RunBeamformer, RunClosePairStage and
// RunNoiseSuppressor, and the whole ProcessEngineBuffer with every stage on.
// Beside them the speexdsp preprocessor (denoise on, 160-sample frames at
// 16 kHz) on the same frames; both report the noise reduction they reach on
// stationary noise as the counter noiseReductionDb.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/beamformer.h"
#include "engine/close_pair.h"
#include "engine/noise_suppressor.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/stage_signals.h"

#if VL_HAVE_SPEEXDSP
#include <speex/speex_preprocess.h>
#endif

namespace {

using vl::test::EngineFixture;
using vl::test::EngineSettings;

constexpr size_t kHop = 160;
constexpr size_t kSeconds = 8;
constexpr size_t kJudgeFrom = 3 * 16000;  // after the noise estimates have settled
constexpr size_t kNsDelay = 96;

// Stationary noise at 16 kHz (white through 1 + z^-1), 16-bit scale.
const std::vector<double>& Noise() {
  static const std::vector<double> noise = [] {
    vl::test::Gaussian g(77);
    const std::vector<double> w = g.Block(kSeconds * 16000 + 1, 600.0);
    std::vector<double> y(kSeconds * 16000);
    for (size_t i = 0; i < y.size(); ++i) y[i] = w[i] + w[i + 1];
    return y;
  }();
  return noise;
}

double ReductionDb(const std::vector<double>& in, const std::vector<float>& out, size_t delay) {
  double pin = 0.0;
  double pout = 0.0;
  for (size_t n = kJudgeFrom; n + delay < out.size(); ++n) {
    pin += in[n] * in[n];
    pout += static_cast<double>(out[n + delay]) * out[n + delay];
  }
  return -vl::test::Db(pout / pin);
}

EngineFixture& Engine(int16_t spacing, int16_t mode) {
  static EngineFixture* engines[2][3] = {};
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

void FillFrame(float* dst, size_t at, double scale) {
  const std::vector<double>& noise = Noise();
  for (size_t i = 0; i < kHop; ++i) dst[i] = static_cast<float>(scale * noise[(at + i) % noise.size()]);
}

void BM_RunBeamformer(benchmark::State& state) {
  EngineFixture& f = Engine(50, 1);
  vl::EngineFrameState& fr = f.Frame();
  size_t at = 0;
  for (auto _ : state) {
    FillFrame(fr.ch0Buffer, at, 1.0);
    FillFrame(fr.ch1Buffer, at + 3, 1.0);
    vl::RunBeamformer(fr, f.Storage().beamformer, f.Control());
    benchmark::DoNotOptimize(fr.ch0Buffer[0]);
    at += kHop;
  }
}
BENCHMARK(BM_RunBeamformer);

void BM_RunClosePairStage(benchmark::State& state) {
  EngineFixture& f = Engine(30, 1);
  vl::EngineFrameState& fr = f.Frame();
  size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      FillFrame(fr.wideBuffer[0] + k * kHop, at + k * kHop, 1.0);
      FillFrame(fr.wideBuffer[1] + k * kHop, at + k * kHop + 1, 1.0);
    }
    vl::RunClosePairStage(fr, f.Control());
    benchmark::DoNotOptimize(fr.ch0Buffer[0]);
    at += 3 * kHop;
  }
}
BENCHMARK(BM_RunClosePairStage);

// The suppressor alone (front end off, no echo) over the noise, mode 1 or 2.
void BM_RunNoiseSuppressor(benchmark::State& state) {
  const int16_t mode = static_cast<int16_t>(state.range(0));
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
  for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
    FillFrame(fr.ch0Buffer, at, 1.0);
    vl::RunNoiseSuppressor(fr, ns, f.Control());
    for (size_t i = 0; i < kHop; ++i) out[at + i] = fr.ch0Buffer[i];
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
BENCHMARK(BM_RunNoiseSuppressor)->Arg(1)->Arg(2);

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
      ch0[i] = static_cast<float>(noise[(at + i) % noise.size()] / 32768.0);
      ch1[i] = static_cast<float>(noise[(at + i + 2) % noise.size()] / 32768.0);
      ref[i] = static_cast<float>(noise[(at + i + 5000) % noise.size()] / 65536.0);
    }
    f.RunBuffer(ch0.data(), ch1.data(), ref.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(f.Block().channel0[0]);
    at += 480;
  }
}
BENCHMARK(BM_ProcessEngineBuffer)->Arg(50)->Arg(30);

#if VL_HAVE_SPEEXDSP
// speexdsp's preprocessor with only its denoiser on, same frames.
void BM_SpeexPreprocess(benchmark::State& state) {
  SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(kHop), 16000);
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
      frame[i] = static_cast<spx_int16_t>(x > 32767.0 ? 32767.0 : (x < -32768.0 ? -32768.0 : x));
    }
  };
  std::vector<float> out(noise.size());
  for (size_t at = 0; at + kHop <= noise.size(); at += kHop) {
    fill(at);
    speex_preprocess_run(st, frame.data());
    for (size_t i = 0; i < kHop; ++i) out[at + i] = frame[i];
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
#endif

}  // namespace

BENCHMARK_MAIN();
