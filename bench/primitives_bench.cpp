// Speed of the vector primitives at the engine's frame length (160) and a
// longer block (1024), at every processor level this machine runs, so the
// tuned builds can be compared with the portable one. The engine calls them
// on arrays that slide through its buffers, so every source is also placed 1,
// 2 and 3 floats past a 16-byte boundary (the destination stays aligned).
// Also: the beamformer's weight update (a product into a scratch vector,
// then its sum into the weights) with streaming stores refused and allowed,
// and the per-call cost of SetDenormalsAreZero.
//
// For figures to compare, run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true and read the medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "primitives/floating_point_control.h"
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

std::vector<float> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

// n floats of noise starting `offset` floats past a 16-byte boundary.
class Placed {
 public:
  Placed(size_t n, int64_t offset, uint32_t seed) : storage_(Noise(n + 8, seed)) {
    const auto raw = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = static_cast<size_t>((16 - raw % 16) % 16 / sizeof(float) + offset);
  }
  float* data() { return storage_.data() + start_; }

 private:
  std::vector<float> storage_;
  size_t start_;
};

// The source offset in floats, the benchmark's third argument.
int64_t SourceOffset(const benchmark::State& state) { return state.range(2); }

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
  Placed a(n, SourceOffset(state), 1), b(n, 0, 2);
  float result = 0.0f;
  for (auto _ : state) {
    vl::DotProduct(a.data(), b.data(), n, &result);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SumVector(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed v(n, SourceOffset(state), 3);
  float sum = 0.0f;
  for (auto _ : state) {
    vl::SumVector(v.data(), n, &sum, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FirFilter(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed x(n, SourceOffset(state), 4);
  const std::vector<float> taps = Noise(kFirTaps, 5);
  std::vector<float> y(n), delay(2 * kFirTaps, 0.0f);
  int32_t index = 0;
  for (auto _ : state) {
    vl::FirFilter(x.data(), y.data(), n, taps.data(), kFirTaps, delay.data(), &index);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CopyFloatVector(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed x(n, SourceOffset(state), 6), y(n, 0, 0);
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
  Placed x(n, SourceOffset(state), 7), y(n, 0, 0);
  for (auto _ : state) {
    vl::MultiplyByConstant(x.data(), 0.75f, y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddProduct(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed a(n, SourceOffset(state), 8), b(n, 0, 9), y(n, 0, 0);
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
  Placed x(n, SourceOffset(state), 11);
  std::vector<float> y(n);
  for (auto _ : state) {
    int32_t count = 0;
    int32_t phase = 0;
    vl::DownSample(x.data(), n, y.data(), &count, 3, &phase);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SumVectorFast(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed v(n, SourceOffset(state), 12);
  float sum = 0.0f;
  for (auto _ : state) {
    vl::SumVector(v.data(), n, &sum, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddInPlace(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  const auto n = static_cast<int32_t>(state.range(0));
  Placed x(n, SourceOffset(state), 13), y(n, 0, 14);
  for (auto _ : state) {
    vl::AddInPlace(x.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The beamformer's per-sample weight update: w += mu * x on a sliding x, as a
// product into scratch and its sum into w. The fourth argument forces the
// streaming-store choice (0 refused, 1 allowed, as on a "GenuineIntel"
// processor), to show what streaming the products costs when they are read
// straight back.
void BM_WeightUpdate(benchmark::State& state) {
  if (!ForceLevel(state)) return;
  vl::CpuidSnapshot s = vl::ReadCpuidSnapshot();
  if (state.range(3) != 0) s.leaf0 = {s.leaf0.eax, 0x756e6547u, 0x6c65746eu, 0x49656e69u};  // "GenuineIntel"
  vl::ChooseStreamingStoresFrom(s);
  const auto n = static_cast<int32_t>(state.range(0));
  Placed x(n, SourceOffset(state), 15), w(n, 0, 16), scratch(n, 0, 17);
  for (auto _ : state) {
    vl::MultiplyByConstant(x.data(), 1e-3f, scratch.data(), n);
    vl::AddInPlace(scratch.data(), w.data(), n);
    benchmark::DoNotOptimize(w.data());
  }
  vl::ChooseStreamingStoresFrom(vl::ReadCpuidSnapshot());
  state.SetItemsProcessed(state.iterations() * n);
}

// After the first call: one read and one write of the control register.
void BM_SetDenormalsAreZero(benchmark::State& state) {
  const uint32_t saved = vl::ReadSseControl();
  vl::SetDenormalsAreZero(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(vl::SetDenormalsAreZero(1));
  vl::LoadSseControl(saved);
}

// What every call cost when it probed the processor itself.
void BM_SetDenormalsAreZeroProbingEachCall(benchmark::State& state) {
  const uint32_t saved = vl::ReadSseControl();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vl::SetDenormalsAreZeroFrom(vl::ReadCpuidSnapshot(), vl::ReadMxcsrMask(), 1));
  }
  vl::LoadSseControl(saved);
}

// The floor: a bare read and write of the register.
void BM_ReadWriteSseControl(benchmark::State& state) {
  const uint32_t saved = vl::ReadSseControl();
  for (auto _ : state)
    vl::UpdateSseControl(vl::kMxcsrDenormalsAreZero, vl::kMxcsrDenormalsAreZero);
  vl::LoadSseControl(saved);
}

void Lengths(benchmark::internal::Benchmark* b) {
  for (int64_t level : {0, 1, 2}) {
    for (int64_t n : {160, 1024}) {
      for (int64_t offset : {0, 1, 2, 3})
        b->Args({n, level, offset});
    }
  }
  b->ArgNames({"len", "level", "srcoff"});
}

// For the primitives without a sliding source: aligned only.
void AlignedLengths(benchmark::internal::Benchmark* b) {
  for (int64_t level : {0, 1, 2}) {
    for (int64_t n : {160, 1024})
      b->Args({n, level, 0});
  }
  b->ArgNames({"len", "level", "srcoff"});
}

void WeightUpdates(benchmark::internal::Benchmark* b) {
  constexpr int64_t kWeights = 128;  // the beamformer's filter length
  for (int64_t level : {0, 1, 2}) {
    for (int64_t offset : {0, 1, 2, 3}) {
      for (int64_t streaming : {0, 1})
        b->Args({kWeights, level, offset, streaming});
    }
  }
  b->ArgNames({"len", "level", "srcoff", "streaming"});
}

BENCHMARK(BM_DotProduct)->Apply(Lengths);
BENCHMARK(BM_SumVector)->Apply(Lengths);
BENCHMARK(BM_FirFilter)->Apply(Lengths);
BENCHMARK(BM_CopyFloatVector)->Apply(Lengths);
BENCHMARK(BM_SetFloatVector)->Apply(AlignedLengths);
BENCHMARK(BM_MultiplyByConstant)->Apply(Lengths);
BENCHMARK(BM_AddProduct)->Apply(Lengths);
BENCHMARK(BM_MoveElements32)->Apply(AlignedLengths);
BENCHMARK(BM_DownSample)->Apply(Lengths);
BENCHMARK(BM_SumVectorFast)->Apply(Lengths);
BENCHMARK(BM_AddInPlace)->Apply(Lengths);
BENCHMARK(BM_WeightUpdate)->Apply(WeightUpdates);
BENCHMARK(BM_SetDenormalsAreZero);
BENCHMARK(BM_SetDenormalsAreZeroProbingEachCall);
BENCHMARK(BM_ReadWriteSseControl);

constexpr char kLegend[] =
    "Arguments in the benchmark names:\n"
    "  len:N        elements per call (160 the engine's frame, 128 the beamformer's filter)\n"
    "  level:N      processor level forced: 0 portable, 1 SSE3, 2 SSSE3\n"
    "  srcoff:N     source placed N floats past a 16-byte boundary (destination aligned)\n"
    "  streaming:N  streaming stores for the weight update: 0 refused, 1 allowed";

}  // namespace

int main(int argc, char** argv) { return vl::bench::RunWithLegend(argc, argv, kLegend); }
