// Forward plus inverse real FFT of orders 6 to 12 at levels 0, 1 and 2 next
// to FFTW's single-precision real transforms (FFTW_MEASURE plans). Each
// Vorlane run reports "vs_fftw", its time over FFTW's for the same order. The
// tuned levels get a caller's work buffer, as the noise suppressor passes one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "fft/real_fft.h"
#include "primitives/processor_identification.h"

#ifdef VL_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// Times a forward transform followed by its inverse, for each level and order, and for FFTW too
// when VL_BENCH_HAVE_FFTW is defined. A level number selects a row of kBuilds, whose functions are
// called only after LevelRunsHere has agreed. Once the measured loop is over, a fixed number of
// pairs is timed again for both libraries to give the ratio; without the macro there is no ratio.
constexpr int32_t kFirstOrder = 6;
constexpr int32_t kLastOrder = 12;
constexpr int kTimingRounds = 2000;  // pairs timed once per order for the ratio

// The real FFT of one level.
struct LevelBuild {
  vl::PrimitiveStatus (*create)(vl::RealFftSpec**, int32_t, int32_t, int32_t);
  // Both directions work in place on the first argument, and the last one is the caller's work
  // buffer.
  vl::PrimitiveStatus (*forward)(float*, const vl::RealFftSpec*, uint8_t*);
  vl::PrimitiveStatus (*inverse)(float*, const vl::RealFftSpec*, uint8_t*);
};
// The index is the level, so the rows must keep the order 0, 1, 2 that LevelRunsHere and the
// benchmark arguments use.
const LevelBuild kBuilds[3] = {
    {vl::RealFftCreateSpecL0, vl::RealFftForwardL0, vl::RealFftInverseL0},
    {vl::RealFftCreateSpecL1, vl::RealFftForwardL1, vl::RealFftInverseL1},
    {vl::RealFftCreateSpecL2, vl::RealFftForwardL2, vl::RealFftInverseL2},
};

// Must be asked before any function of a level is called, as a processor without the instructions
// would fault. Other numbers also give true, so callers have to stay within 0 to 2.
bool LevelRunsHere(int64_t level) {
  if (level == 1) return vl::HasSse3() != 0;
  if (level == 2) return vl::HasSsse3() != 0;
  return true;
}

std::vector<float> Signal(int64_t n) {
  // The two extra floats leave room for the spectrum: 64 real samples give 33 complex bins, or 66
  // floats.
  std::vector<float> x(n + 2, 0.0f);
  // The remainder lies in 0 to 2000, so values lie in -1 to 1. For i = 1 it is 1916, giving 0.916.
  for (int64_t i = 0; i < n; ++i) x[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
  return x;
}

#ifdef VL_BENCH_HAVE_FFTW
// Seconds per forward+inverse pair of one level's build.
double VorlanePairSeconds(const LevelBuild& b, const vl::RealFftSpec* spec, std::vector<float>& data, uint8_t* work,
                          int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    b.forward(data.data(), spec, work);
    b.inverse(data.data(), spec, work);
    benchmark::DoNotOptimize(data.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

struct FftwPair {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
  float* real = nullptr;
  fftwf_complex* spectrum = nullptr;
  explicit FftwPair(int32_t order) {
    const int n = 1 << order;
    real = fftwf_alloc_real(n);
    spectrum = fftwf_alloc_complex(n / 2 + 1);
    forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
    inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE);
    // Filled after planning, because FFTW_MEASURE overwrites the arrays while it tries out plans.
    const std::vector<float> x = Signal(n);
    for (int i = 0; i < n; ++i) real[i] = x[i];
  }
  ~FftwPair() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(real);
    fftwf_free(spectrum);
  }
  void Run() {
    fftwf_execute(forward);
    fftwf_execute(inverse);
  }
  // Measures the same way as VorlanePairSeconds, so the two averages can be divided. Planning
  // happened in the constructor and is not included.
  double PairSeconds(int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      Run();
      benchmark::DoNotOptimize(real);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  }
};

void BM_FftwForwardInverse(benchmark::State& state) {
  FftwPair pair(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    pair.Run();
    benchmark::DoNotOptimize(pair.real);
  }
  // Items are samples: order 10 counts 1024 per iteration.
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << state.range(0)));
}
BENCHMARK(BM_FftwForwardInverse)->DenseRange(kFirstOrder, kLastOrder);
#endif

void BM_VorlaneForwardInverse(benchmark::State& state) {
  const int64_t level = state.range(0);
  const auto order = static_cast<int32_t>(state.range(1));
  if (!LevelRunsHere(level)) {
    state.SkipWithError("processor lacks the level");
    return;
  }
  const LevelBuild& b = kBuilds[level];
  vl::RealFftSpec* spec = nullptr;
  // The loop feeds each pair's output into the next pair, so the chosen scaling has to bring the
  // signal back to its original size.
  if (b.create(&spec, order, vl::kRealFftBothBySqrtN, 0) != vl::kStatusOk) {
    state.SkipWithError("record not created");
    return;
  }
  std::vector<uint8_t> work(spec->workBytes + 32);
  std::vector<float> data = Signal(int64_t{1} << order);
  for (auto _ : state) {
    b.forward(data.data(), spec, work.data());
    b.inverse(data.data(), spec, work.data());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << order));
#ifdef VL_BENCH_HAVE_FFTW
  // Placed after the measured loop, so FFTW's planning does not count towards this benchmark's
  // time.
  FftwPair fftw(order);
  const double ours = VorlanePairSeconds(b, spec, data, work.data(), kTimingRounds);
  // Below 1 means the Vorlane pair is faster: 3 µs against 4 µs gives 0.75.
  state.counters["vs_fftw"] = ours / fftw.PairSeconds(kTimingRounds);
#endif
  // Released last, since the ratio timing above still uses the record.
  vl::ReleaseRealFftSpec(spec);
}
// Three levels times seven orders make 21 runs; the level is range(0) and the order range(1).
BENCHMARK(BM_VorlaneForwardInverse)
    ->ArgNames({"level", "order"})
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(kFirstOrder, kLastOrder, 1)});

}  // namespace

BENCHMARK_MAIN();
