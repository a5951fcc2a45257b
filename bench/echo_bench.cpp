// CancelEcho per 160-sample frame with the engine's 2,560-sample tail, next to
// speexdsp's echo canceller (frame 160, filter 2,560) on the same synthetic
// scene. Before the Google Benchmark runs it prints the ERLE each reaches on
// that scene, then times the two in alternating rounds of one second of audio
// each (the order flips every round, so drift in the machine's speed falls on
// both alike) and prints the medians and their ratio.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_main.h"
#include "engine/echo/echo_canceller.h"
#include "tests/engine/echo/echo_scene.h"

namespace {

namespace scene = vl::echo_scene;

// Feeds one synthetic scene to two echo cancellers set to the same frame, tail and rate, so that
// their results can be compared directly. main first prints the echo reduction of both from
// complete passes, then runs the timed loops. Each pass and each timed loop creates its own
// canceller state, while the scene is built once and shared.
constexpr int32_t kFrame = 160;
// 16 frames of 160 samples, which is 160 ms at 16 kHz.
constexpr int32_t kTail = 2560;
constexpr int32_t kRate = 16000;

const scene::Scene& BenchScene() {
  // Built on the first call and kept, so references to it stay valid; the fixed seed gives both
  // cancellers the same input.
  static const scene::Scene s = scene::MakeScene({.seconds = 5.0, .seed = 1});
  return s;
}

std::vector<int16_t> RunVorlane(const scene::Scene& s) {
  vl::EchoCancellerState* st = vl::CreateEchoCanceller(kFrame, kTail, 1, 1);
  vl::SetEchoCancellerRate(st, kRate);
  std::vector<int16_t> out(s.near.size());
  float leak;
  // Takes whole frames only; a shorter remainder keeps the zeros `out` was created with. With 400
  // samples, frames start at 0 and 160, and the last 80 outputs stay zero.
  for (size_t f = 0; f + kFrame <= s.near.size(); f += kFrame) {
    vl::CancelEcho(st, s.near.data() + f, s.far.data() + f, out.data() + f, &leak);
  }
  vl::DestroyEchoCanceller(st);
  return out;
}

SpeexEchoState* MakeSpeex() {
  SpeexEchoState* st = speex_echo_state_init(kFrame, kTail);
  // The control call wants a pointer to a modifiable int, which the constant cannot supply.
  int rate = kRate;
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  return st;
}

std::vector<int16_t> RunSpeex(const scene::Scene& s) {
  SpeexEchoState* st = MakeSpeex();
  std::vector<int16_t> out(s.near.size());
  for (size_t f = 0; f + kFrame <= s.near.size(); f += kFrame) {
    speex_echo_cancellation(st, s.near.data() + f, s.far.data() + f, out.data() + f);
  }
  speex_echo_state_destroy(st);
  return out;
}

void PrintErle() {
  const scene::Scene& s = BenchScene();
  const std::vector<int16_t> ours = RunVorlane(s);
  const std::vector<int16_t> speex = RunSpeex(s);
  std::printf("ERLE on the synthetic scene (white far end rms 3000, 64 + 1200-tap path, ERL 6 dB):\n");
  std::printf("  window      CancelEcho   speexdsp\n");
  // Nine windows, from 0.5-1.0 s to 4.5-5.0 s; the first half second is left out. Steps of 0.5 are
  // exact in binary, so the loop ends where expected.
  for (double t = 0.5; t < 5.0; t += 0.5) {
    std::printf("  %.1f-%.1f s  %7.1f dB  %7.1f dB\n", t, t + 0.5, scene::Erle(s, ours, t, t + 0.5),
                scene::Erle(s, speex, t, t + 0.5));
  }
  std::fflush(stdout);
}

// One canceller running through the scene frame by frame, wrapping at its end.
class Stream {
 public:
  explicit Stream(const scene::Scene& s) : s_(s) {}
  template <typename Frame>
  void Run(int32_t frames, Frame&& frame) {
    for (int32_t i = 0; i < frames; ++i) {
      frame(s_.near.data() + f_, s_.far.data() + f_, out_);
      benchmark::DoNotOptimize(out_);
      f_ = (f_ + 2 * kFrame <= s_.near.size()) ? f_ + kFrame : 0;
    }
  }

 private:
  const scene::Scene& s_;
  size_t f_ = 0;
  int16_t out_[kFrame] = {};
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void PrintInterleavedRatio() {
  constexpr int32_t kRounds = 41;
  constexpr int32_t kFramesPerRound = kRate / kFrame;  // one second of audio
  const scene::Scene& s = BenchScene();
  vl::EchoCancellerState* ours = vl::CreateEchoCanceller(kFrame, kTail, 1, 1);
  vl::SetEchoCancellerRate(ours, kRate);
  SpeexEchoState* speex = MakeSpeex();
  Stream oursStream(s), speexStream(s);
  float leak;
  auto runOurs = [&] {
    oursStream.Run(kFramesPerRound,
                   [&](const int16_t* n, const int16_t* f, int16_t* o) { vl::CancelEcho(ours, n, f, o, &leak); });
  };
  auto runSpeex = [&] {
    speexStream.Run(kFramesPerRound,
                    [&](const int16_t* n, const int16_t* f, int16_t* o) { speex_echo_cancellation(speex, n, f, o); });
  };
  auto timed = [](auto&& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / kFramesPerRound;
  };
  runOurs();  // warm both up
  runSpeex();
  std::vector<double> oursUs, speexUs, ratios;
  for (int32_t r = 0; r < kRounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = timed(runOurs);
      b = timed(runSpeex);
    } else {
      b = timed(runSpeex);
      a = timed(runOurs);
    }
    oursUs.push_back(a);
    speexUs.push_back(b);
    ratios.push_back(a / b);
  }
  vl::DestroyEchoCanceller(ours);
  speex_echo_state_destroy(speex);
  std::printf("Per frame, median of %d alternating rounds of %d frames:\n", kRounds, kFramesPerRound);
  std::printf("  CancelEcho %.2f us, speexdsp %.2f us, ratio %.3f (median of the per-round ratios %.3f)\n",
              Median(oursUs), Median(speexUs), Median(oursUs) / Median(speexUs), Median(ratios));
  std::fflush(stdout);
}

void BM_CancelEcho(benchmark::State& state) {
  const scene::Scene& s = BenchScene();
  vl::EchoCancellerState* st = vl::CreateEchoCanceller(kFrame, kTail, 1, 1);
  vl::SetEchoCancellerRate(st, kRate);
  int16_t out[kFrame];
  float leak;
  size_t f = 0;
  for (auto _ : state) {
    vl::CancelEcho(st, s.near.data() + f, s.far.data() + f, out, &leak);
    benchmark::DoNotOptimize(out);
    // Moves on only if another whole frame fits, else wraps to the start. With 480 samples, f runs
    // 0, 160, 320, 0. The canceller's state is not reset at the wrap.
    f = (f + 2 * kFrame <= s.near.size()) ? f + kFrame : 0;
  }
  // One item is one 10 ms frame, so 100 items per second would be real time.
  state.SetItemsProcessed(state.iterations());
  vl::DestroyEchoCanceller(st);
}
BENCHMARK(BM_CancelEcho);

void BM_SpeexEchoCancellation(benchmark::State& state) {
  const scene::Scene& s = BenchScene();
  SpeexEchoState* st = MakeSpeex();
  int16_t out[kFrame];
  size_t f = 0;
  for (auto _ : state) {
    speex_echo_cancellation(st, s.near.data() + f, s.far.data() + f, out);
    benchmark::DoNotOptimize(out);
    f = (f + 2 * kFrame <= s.near.size()) ? f + kFrame : 0;
  }
  state.SetItemsProcessed(state.iterations());
  speex_echo_state_destroy(st);
}
BENCHMARK(BM_SpeexEchoCancellation);

}  // namespace

constexpr char kLegend[] =
    "No arguments: each benchmark times one 160-sample frame at 16 kHz with a 2,560-sample tail.";

int main(int argc, char** argv) {
  vl::bench::Initialize(&argc, argv, kLegend);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintErle();
  PrintInterleavedRatio();
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
