// Speed of the vector primitives at the engine's frame length (160) and a
// longer block (1024), at every processor level this machine runs, so the
// tuned builds can be compared with the portable one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "primitives/processor_identification.h"
#include "primitives/processor_level.h"
#include "primitives/vector_primitives.h"

namespace {

// Measures one vector primitive per benchmark over two block lengths and three processor levels.
// Lengths supplies the argument pairs, and each benchmark first calls ForceLevel, which selects
// the build or marks the run as skipped. Inputs and outputs are allocated before the measured
// loop, so only the primitive is timed. Throughput is reported in input elements, which makes the
// two lengths comparable.
constexpr int32_t kFirTaps = 32;  // a typical anti-aliasing filter length

// A fixed seed makes the values repeat from run to run; benchmarks with two inputs pass different
// seeds so that the inputs differ.
std::vector<float> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Forces the level given as the benchmark's second argument; false when this
// processor cannot run it.
bool ForceLevel(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(1));
  const bool runs = level == 0 || (level == 1 && vl::HasSse3()) || (level == 2 && vl::HasSsse3());
  if (!runs) {
    // This only marks the run as failed; the caller must still return at once, or it would go on
    // to the measurement.
    state.SkipWithError("processor lacks this level");
    return false;
  }
  // Indexed by level, so the order must match the test above.
  const int32_t codes[] = {0, vl::kTypeSse3, vl::kTypeSsse3};
  // The setting belongs to no object and outlasts the benchmark that made it, which is why each
  // benchmark forces its own level before doing anything else.
  vl::SetProcessorLevelFromCode(codes[level]);
  return true;
}

void BM_DotProduct(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> a = Noise(n, 1), b = Noise(n, 2);
  float result = 0.0f;
  for (auto _ : state) {
    vl::DotProduct(a.data(), b.data(), n, &result);
    // Marks the result as used, so the compiler cannot drop the computation.
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SumVector(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> v = Noise(n, 3);
  float sum = 0.0f;
  for (auto _ : state) {
    // The last argument is the only difference in the call from BM_SumVectorFast, which passes 1.
    vl::SumVector(v.data(), n, &sum, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FirFilter(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise(n, 4), taps = Noise(kFirTaps, 5);
  // The delay line holds twice the filter length, 64 floats here. It and the index live outside
  // the loop, so successive calls continue one stream instead of starting over.
  std::vector<float> y(n), delay(2 * kFirTaps, 0.0f);
  int32_t index = 0;
  for (auto _ : state) {
    vl::FirFilter(x.data(), y.data(), n, taps.data(), kFirTaps, delay.data(), &index);
    benchmark::DoNotOptimize(y.data());
  }
  // Counts samples, not multiplications; each sample involves 32 taps, so the rate is not
  // comparable with that of the simpler primitives.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CopyFloatVector(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise(n, 6);
  std::vector<float> y(n);
  for (auto _ : state) {
    vl::CopyFloatVector(x.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SetFloatVector(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  std::vector<float> y(n);
  for (auto _ : state) {
    vl::SetFloatVector(0.5f, y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_MultiplyByConstant(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise(n, 7);
  std::vector<float> y(n);
  for (auto _ : state) {
    vl::MultiplyByConstant(x.data(), 0.75f, y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddProduct(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> a = Noise(n, 8), b = Noise(n, 9);
  std::vector<float> y(n, 0.0f);
  for (auto _ : state) {
    vl::AddProduct(a.data(), b.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_MoveElements32(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  // Three extra elements, because the move reads from offset 3: for n = 160 it reads elements 3 to
  // 162 and writes 0 to 159. The two ranges overlap, so a replacement must handle overlap as
  // memmove does.
  std::vector<float> v = Noise(n + 3, 10);
  for (auto _ : state) {
    vl::MoveElements32(v.data() + 3, v.data(), n);  // the delay-line shift of the engine
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DownSample(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> x = Noise(n, 11);
  // Sized for the full input length, more than a factor of 3 will fill.
  std::vector<float> y(n);
  for (auto _ : state) {
    // Count and phase start from zero in each iteration, so every call does the same work.
    int32_t count = 0;
    int32_t phase = 0;
    vl::DownSample(x.data(), n, y.data(), &count, 3, &phase);
    benchmark::DoNotOptimize(count);
  }
  // Counts the input samples, not the fewer ones kept.
  state.SetItemsProcessed(state.iterations() * n);
}

// Twin of BM_SumVector with the last argument set to 1, so the two rates show what that choice
// costs or gains at each level.
void BM_SumVectorFast(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  const std::vector<float> v = Noise(n, 12);
  float sum = 0.0f;
  for (auto _ : state) {
    vl::SumVector(v.data(), n, &sum, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Length comes first and level second, as range(0) and range(1) are read above. That gives six
// runs per benchmark: {160, 0}, {1024, 0}, {160, 1} and so on.
void Lengths(benchmark::internal::Benchmark* b) {
  for (int64_t level : {0, 1, 2}) {
    for (int64_t n : {160, 1024}) b->Args({n, level});
  }
  b->ArgNames({"len", "level"});
}

// Ten benchmarks with six argument pairs make 60 runs, including those skipped for a missing
// level.
BENCHMARK(BM_DotProduct)->Apply(Lengths);
BENCHMARK(BM_SumVector)->Apply(Lengths);
BENCHMARK(BM_FirFilter)->Apply(Lengths);
BENCHMARK(BM_CopyFloatVector)->Apply(Lengths);
BENCHMARK(BM_SetFloatVector)->Apply(Lengths);
BENCHMARK(BM_MultiplyByConstant)->Apply(Lengths);
BENCHMARK(BM_AddProduct)->Apply(Lengths);
BENCHMARK(BM_MoveElements32)->Apply(Lengths);
BENCHMARK(BM_DownSample)->Apply(Lengths);
BENCHMARK(BM_SumVectorFast)->Apply(Lengths);

}  // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
