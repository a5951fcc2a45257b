// Shared by the engine and stage benchmarks: runs the registered benchmarks
// (by default five repetitions in random interleaved order, medians only) and
// prints, after the table, the ratio of the medians of named pairs. The
// table is the console's, coloured only on a terminal (bench_main.h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_main.h"

namespace vl::bench {

struct RatioLine {
  std::string what;
  std::string numerator;  // a benchmark's run name, e.g. "BM_Engine/level:0/spacing_mm:50"
  std::string denominator;
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians_[r.run_name.str()] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1)
        medians_.emplace(r.run_name.str(), r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<RatioLine>& lines) const {
    std::printf("\nRatios of medians (first over second):\n");
    for (const RatioLine& l : lines) {
      const auto x = medians_.find(l.numerator);
      const auto y = medians_.find(l.denominator);
      if (x == medians_.end() || y == medians_.end() || y->second <= 0.0) continue;
      std::printf("  %-60s %6.3f\n", l.what.c_str(), x->second / y->second);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

// main() of a benchmark program that ends with the given ratios; the legend
// says what the arguments in its benchmark names are.
inline int RunAndPrintRatios(int argc, char** argv, const std::vector<RatioLine>& lines, const char* legend) {
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (argc == 1) {
    args.push_back(reps);
    args.push_back(interleave);
    args.push_back(aggregates);
  }
  int count = static_cast<int>(args.size());
  MedianReporter reporter(ConsoleOptions(count, args.data()));
  Initialize(&count, args.data(), legend);
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(lines);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vl::bench
