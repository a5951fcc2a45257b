// ProcessEngineBuffer per 10 ms buffer, two channels with a far-end
// reference, at the common device rates, with the stages built so far.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

void BM_ProcessEngineBuffer(benchmark::State& state) {
  vl::test::EngineSettings s;
  s.captureRate = static_cast<int32_t>(state.range(0));
  s.isBypass = static_cast<uint8_t>(state.range(1));
  vl::test::EngineFixture f;
  f.SetUp(s);
  f.SetRenderFormat(s.captureRate, f.Frames());
  const int n = f.Frames();
  std::vector<float> ch0(n), ch1(n), ref(n), out0(n), out1(n);
  for (int i = 0; i < n; ++i) {
    ch0[i] = 0.3f * std::sin(0.05f * i);
    ch1[i] = 0.3f * std::sin(0.05f * i + 0.2f);
    ref[i] = 0.2f * std::sin(0.031f * i);
  }
  for (auto _ : state) {
    f.RunBuffer(ch0.data(), ch1.data(), ref.data(), out0.data(), out1.data());
    benchmark::DoNotOptimize(out0.data());
  }
  state.SetLabel(s.isBypass ? "bypass" : "stages");
}

BENCHMARK(BM_ProcessEngineBuffer)->Args({48000, 0})->Args({44100, 0})->Args({48000, 1})->Args({44100, 1});

}  // namespace

BENCHMARK_MAIN();
