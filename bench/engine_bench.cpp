// The whole capture buffer per 10 ms, at each processor level, beside WebRTC
// audio processing 0.3 on the same scene: its echo canceller and noise
// suppressor at 48 kHz mono, and the same with its beamformer on two
// channels at 16 kHz. The scene (a far-end talker echoed at both
// microphones, a near talker, noise) runs on buffer after buffer, so every
// adaptive filter keeps adapting; nothing is one buffer repeated.
//
// Without arguments the program runs every benchmark five times in random
// interleaved order and prints, after the table, the ratios of the medians.
// Pin it to one core for steady figures (taskset -c 2 engine_bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/engine_bench_report.h"
#include "engine/engine_storage.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/engine_scene.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace {

using vl::test::EngineFixture;
using vl::test::EngineSettings;

constexpr int32_t kSceneBuffers = 1500;  // 15 s, then the scene starts over
constexpr int32_t kWarmUpBuffers = 100;  // run before timing, filters converging

// The scene at one capture rate, all its buffers made once.
struct SceneBuffers {
  int32_t rate = 0;
  int32_t frames = 0;
  std::vector<float> mic0;
  std::vector<float> mic1;
  std::vector<float> far;  // at the same rate and frame count
  const float* Mic0(int32_t b) const { return mic0.data() + static_cast<size_t>(b % kSceneBuffers) * frames; }
  const float* Mic1(int32_t b) const { return mic1.data() + static_cast<size_t>(b % kSceneBuffers) * frames; }
  const float* Far(int32_t b) const { return far.data() + static_cast<size_t>(b % kSceneBuffers) * frames; }
};

const SceneBuffers& SceneAt(int32_t rate) {
  static std::map<int32_t, SceneBuffers> scenes;
  SceneBuffers& s = scenes[rate];
  if (s.frames == 0) {
    s.rate = rate;
    s.frames = rate / 100;
    vl::test::Scene scene(rate, s.frames, rate, s.frames, 0.02);
    for (int32_t b = 0; b < kSceneBuffers; ++b) {
      scene.Next();
      s.mic0.insert(s.mic0.end(), scene.Mic0(), scene.Mic0() + s.frames);
      s.mic1.insert(s.mic1.end(), scene.Mic1(), scene.Mic1() + s.frames);
      s.far.insert(s.far.end(), scene.Far(), scene.Far() + s.frames);
    }
  }
  return s;
}

// ProcessEngineBuffer at 48 kHz stereo, every stage on, at level
// state.range(0); state.range(1) is the microphone spacing (30 mm takes the
// close-pair stage).
void BM_Engine(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const SceneBuffers& scene = SceneAt(48000);
  EngineFixture f;
  EngineSettings s;
  s.micSpacing = static_cast<int16_t>(state.range(1));
  f.SetUp(s);
  if (!vl::RunEngineAtLevel(level)) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  vl::EngineParameterBlock& block = f.Block();
  int32_t b = 0;
  auto run = [&] {
    std::copy_n(scene.Mic0(b), 480, block.channel0);
    std::copy_n(scene.Mic1(b), 480, block.channel1);
    std::copy_n(scene.Far(b), 480, block.reference);
    block.referenceValid = 1;
    f.Process();
    ++b;
  };
  for (int32_t i = 0; i < kWarmUpBuffers; ++i)
    run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(block.channel0[0]);
  }
}
BENCHMARK(BM_Engine)
    ->ArgNames({"level", "spacing_mm"})
    ->ArgsProduct({{0, 1, 2}, {50, 30}})
    ->Unit(benchmark::kMicrosecond);

// WebRTC's echo canceller and noise suppressor (moderate) at 48 kHz mono;
// state.range(0) 1: its beamformer as well, on both microphones at 16 kHz.
void BM_WebRtc(benchmark::State& state) {
  const bool beam = state.range(0) == 1;
  const int32_t rate = beam ? 16000 : 48000;
  const SceneBuffers& scene = SceneAt(rate);
  webrtc::Config config;
  if (beam) {
    const std::vector<webrtc::Point> geometry = {webrtc::Point(-0.025f, 0.0f, 0.0f), webrtc::Point(0.025f, 0.0f, 0.0f)};
    config.Set<webrtc::Beamforming>(new webrtc::Beamforming(true, geometry));
  }
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  const int channels = beam ? 2 : 1;
  const webrtc::StreamConfig in(rate, static_cast<size_t>(channels));
  const webrtc::StreamConfig out(rate, 1);
  const webrtc::StreamConfig reverse(rate, 1);
  webrtc::ProcessingConfig processing = {{in, out, reverse, reverse}};
  apm->Initialize(processing);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  const size_t n = static_cast<size_t>(scene.frames);
  std::vector<float> ch0(n), ch1(n), farCopy(n), farOut(n);
  int32_t b = 0;
  auto run = [&] {
    std::copy_n(scene.Mic0(b), n, ch0.data());
    std::copy_n(scene.Mic1(b), n, ch1.data());
    std::copy_n(scene.Far(b), n, farCopy.data());
    const float* farIn[1] = {farCopy.data()};
    float* farDest[1] = {farOut.data()};
    apm->ProcessReverseStream(farIn, reverse, reverse, farDest);
    apm->set_stream_delay_ms(11);
    const float* src[2] = {ch0.data(), ch1.data()};
    float* dest[1] = {ch0.data()};
    apm->ProcessStream(src, in, out, dest);
    ++b;
  };
  for (int32_t i = 0; i < kWarmUpBuffers; ++i)
    run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(ch0[0]);
  }
  delete apm;
}
BENCHMARK(BM_WebRtc)->ArgName("beamformer")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::vector<vl::bench::RatioLine> Ratios() {
  std::vector<vl::bench::RatioLine> lines;
  for (int level = 0; level < 3; ++level) {
    const std::string engine = "BM_Engine/level:" + std::to_string(level) + "/spacing_mm:50";
    const std::string close = "BM_Engine/level:" + std::to_string(level) + "/spacing_mm:30";
    const std::string l = " level " + std::to_string(level);
    lines.push_back({"engine" + l + " / WebRTC AEC+NS+beamformer 16k", engine, "BM_WebRtc/beamformer:1"});
    lines.push_back({"engine" + l + " / WebRTC AEC+NS 48k mono", engine, "BM_WebRtc/beamformer:0"});
    lines.push_back({"close-pair" + l + " / WebRTC AEC+NS+beamformer 16k", close, "BM_WebRtc/beamformer:1"});
    if (level > 0) {
      lines.push_back({"engine" + l + " / engine level 0", engine, "BM_Engine/level:0/spacing_mm:50"});
      lines.push_back({"close-pair" + l + " / close-pair level 0", close, "BM_Engine/level:0/spacing_mm:30"});
    }
  }
  return lines;
}

}  // namespace

constexpr char kLegend[] =
    "Arguments in the benchmark names:\n"
    "  level:N       processor level forced: 0 portable, 1 SSE3, 2 SSSE3\n"
    "  spacing_mm:N  microphone spacing in mm: 50 the beamformer, 30 the close-pair stage\n"
    "  beamformer:N  WebRTC's beamformer: 0 off (48 kHz mono), 1 on (two microphones at 16 kHz)";

int main(int argc, char** argv) { return vl::bench::RunAndPrintRatios(argc, argv, Ratios(), kLegend); }
