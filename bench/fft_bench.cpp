// Forward plus inverse real FFT at levels 0, 1 and 2 next to FFTW's
// single-precision real transforms (FFTW_MEASURE plans).
//
// BM_RatioToFftw/order times the four contestants in interleaved rounds: each
// round times one batch of pairs of every contestant, the first contestant
// rotating from round to round, and the counters give the medians over the
// rounds: ns per pair of each, "lN_vs_fftw" (level N's time over FFTW's) and
// "l2_vs_l1". Batches are timed in the thread's processor time. BM_Vorlane and BM_Fftw time one contestant alone.
//
// Every pair starts from the same input. Our transforms run in place with the
// 1/sqrt(N) scaling the noise suppressor uses, so a pair gives back its input
// to rounding; FFTW's unscaled pair would grow its data by N each time, so it
// runs out of place from an input array it never writes. The tuned levels get
// a caller's work buffer, as the noise suppressor passes one.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "fft/real_fft.h"
#include "primitives/processor_identification.h"

#include <fftw3.h>

namespace {

constexpr int32_t kFirstOrder = 6;
constexpr int32_t kLastOrder = 20;
constexpr int kRounds = 61;                // interleaved rounds per order
constexpr int64_t kBatchPoints = 1 << 17;  // about this many points transformed per batch

// The real FFT of one level.
struct LevelBuild {
  vl::PrimitiveStatus (*create)(vl::RealFftSpec**, int32_t, int32_t, int32_t);
  // Both directions work in place on the first argument, and the last one is the caller's work
  // buffer.
  vl::PrimitiveStatus (*forward)(float*, const vl::RealFftSpec*, uint8_t*);
  vl::PrimitiveStatus (*inverse)(float*, const vl::RealFftSpec*, uint8_t*);
};
const LevelBuild kBuilds[3] = {
    {vl::l0::RealFftCreateSpec, vl::l0::RealFftForward, vl::l0::RealFftInverse},
    {vl::l1::RealFftCreateSpec, vl::l1::RealFftForward, vl::l1::RealFftInverse},
    {vl::l2::RealFftCreateSpec, vl::l2::RealFftForward, vl::l2::RealFftInverse},
};

// Must be asked before any function of a level is called, as a processor without the instructions
// would fault. Other numbers also give true, so callers have to stay within 0 to 2.
bool LevelRunsHere(int64_t level) {
  if (level == 1) return vl::HasSse3() != 0;
  if (level == 2) return vl::HasSsse3() != 0;
  return true;
}

std::vector<float> Signal(int64_t n) {
  std::vector<float> x(n + 2, 0.0f);
  for (int64_t i = 0; i < n; ++i)
    x[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
  return x;
}

int64_t PairsPerBatch(int32_t order) { return std::max<int64_t>(1, kBatchPoints >> order); }

// One level's record, work buffer and data.
class Ours {
 public:
  Ours(int64_t level, int32_t order) : build_(kBuilds[level]), data_(Signal(int64_t{1} << order)) {
    if (build_.create(&spec_, order, vl::kRealFftBothBySqrtN, 0) != vl::kStatusOk) spec_ = nullptr;
    if (spec_ != nullptr) work_.resize(static_cast<size_t>(spec_->workBytes) + 32);
  }
  ~Ours() {
    if (spec_ != nullptr) vl::ReleaseRealFftSpec(spec_);
  }
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;
  bool ok() const { return spec_ != nullptr; }
  void Pair() {
    build_.forward(data_.data(), spec_, work_.data());
    build_.inverse(data_.data(), spec_, work_.data());
    benchmark::DoNotOptimize(data_.data());
    benchmark::ClobberMemory();
  }

 private:
  const LevelBuild& build_;
  vl::RealFftSpec* spec_ = nullptr;
  std::vector<uint8_t> work_;
  std::vector<float> data_;
};

// FFTW's pair, out of place: input -> spectrum -> output, the input untouched.
class Fftw {
 public:
  explicit Fftw(int32_t order) {
    const int n = 1 << order;
    input_ = fftwf_alloc_real(n);
    output_ = fftwf_alloc_real(n);
    spectrum_ = fftwf_alloc_complex(n / 2 + 1);
    forward_ = fftwf_plan_dft_r2c_1d(n, input_, spectrum_, FFTW_MEASURE);
    inverse_ = fftwf_plan_dft_c2r_1d(n, spectrum_, output_, FFTW_MEASURE);
    // Planning with FFTW_MEASURE overwrites the arrays: the input is set after.
    const std::vector<float> x = Signal(n);
    std::copy(x.begin(), x.begin() + n, input_);
  }
  ~Fftw() {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    fftwf_free(input_);
    fftwf_free(output_);
    fftwf_free(spectrum_);
  }
  Fftw(const Fftw&) = delete;
  Fftw& operator=(const Fftw&) = delete;
  void Pair() {
    fftwf_execute(forward_);
    fftwf_execute(inverse_);
    benchmark::DoNotOptimize(output_);
    benchmark::ClobberMemory();
  }

 private:
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
  float* input_ = nullptr;
  float* output_ = nullptr;
  fftwf_complex* spectrum_ = nullptr;
};

// The calling thread's processor time in seconds, so that time the thread
// spends descheduled on a busy machine is not counted.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds per pair over one batch.
template <typename Contestant>
double BatchSeconds(Contestant& c, int64_t pairs) {
  const double start = ThreadSeconds();
  for (int64_t p = 0; p < pairs; ++p)
    c.Pair();
  return (ThreadSeconds() - start) / static_cast<double>(pairs);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_RatioToFftw(benchmark::State& state) {
  const auto order = static_cast<int32_t>(state.range(0));
  const int64_t pairs = PairsPerBatch(order);
  std::unique_ptr<Ours> levels[3];
  for (int64_t level = 0; level < 3; ++level) {
    if (LevelRunsHere(level)) levels[level] = std::make_unique<Ours>(level, order);
  }
  Fftw fftw(order);
  // Contestant 0..2: our levels; 3: FFTW. samples[c] holds seconds per pair.
  std::vector<std::vector<double>> samples(4);
  for (auto _ : state) {
    for (int c = 0; c < 4; ++c)
      samples[c].clear();
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms every contestant
      for (int k = 0; k < 4; ++k) {
        const int c = (k + std::max(round, 0)) % 4;
        double s = 0.0;
        if (c == 3) {
          s = BatchSeconds(fftw, pairs);
        } else if (levels[c] != nullptr && levels[c]->ok()) {
          s = BatchSeconds(*levels[c], pairs);
        } else {
          continue;
        }
        if (round >= 0) samples[c].push_back(s);
      }
    }
  }
  const double fftwSeconds = Median(samples[3]);
  state.counters["fftw_ns"] = fftwSeconds * 1e9;
  double levelSeconds[3] = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    if (samples[c].empty()) continue;
    levelSeconds[c] = Median(samples[c]);
    // Not "l" + std::to_string(c): GCC 12 at -O3 warns falsely (-Wrestrict)
    // inside libstdc++ on a literal + std::string.
    const std::string name = 'l' + std::to_string(c);
    state.counters[name + "_ns"] = levelSeconds[c] * 1e9;
    state.counters[name + "_vs_fftw"] = levelSeconds[c] / fftwSeconds;
  }
  if (levelSeconds[1] > 0.0 && levelSeconds[2] > 0.0) state.counters["l2_vs_l1"] = levelSeconds[2] / levelSeconds[1];
}
BENCHMARK(BM_RatioToFftw)
    ->ArgName("order")
    ->DenseRange(kFirstOrder, kLastOrder)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Fftw(benchmark::State& state) {
  Fftw fftw(static_cast<int32_t>(state.range(0)));
  for (auto _ : state)
    fftw.Pair();
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << state.range(0)));
}
BENCHMARK(BM_Fftw)->ArgName("order")->DenseRange(kFirstOrder, kLastOrder);

void BM_Vorlane(benchmark::State& state) {
  const int64_t level = state.range(0);
  const auto order = static_cast<int32_t>(state.range(1));
  if (!LevelRunsHere(level)) {
    state.SkipWithError("processor lacks the level");
    return;
  }
  Ours ours(level, order);
  if (!ours.ok()) {
    state.SkipWithError("record not created");
    return;
  }
  for (auto _ : state)
    ours.Pair();
  state.SetItemsProcessed(state.iterations() * (int64_t{1} << order));
}
BENCHMARK(BM_Vorlane)
    ->ArgNames({"level", "order"})
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(kFirstOrder, kLastOrder, 1)});

constexpr char kLegend[] =
    "Arguments in the benchmark names:\n"
    "  order:N  transform length 2^N real samples\n"
    "  level:N  processor level of our transform: 0 portable, 1 SSE3, 2 SSSE3";

}  // namespace

int main(int argc, char** argv) { return vl::bench::RunWithLegend(argc, argv, kLegend); }
