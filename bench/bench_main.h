// The start of every benchmark program: a legend that says what the
// arguments in the benchmark names stand for (on the standard error stream,
// beside Google Benchmark's own run context, and after its --help), and
// console colour only where the output is a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vl::bench {

inline const char*& Legend() {
  static const char* legend = "";
  return legend;
}

inline void PrintLegend(std::FILE* to) { std::fprintf(to, "%s\n", Legend()); }

// After Google Benchmark's usage, on the same stream.
inline void PrintHelpAndLegend() {
  benchmark::PrintDefaultHelp();
  std::fprintf(stdout, "\n");
  PrintLegend(stdout);
}

// Reads the legend into --help and takes Google Benchmark's own flags out of
// argv, then prints the legend.
inline void Initialize(int* argc, char** argv, const char* legend) {
  Legend() = legend;
  benchmark::Initialize(argc, argv, PrintHelpAndLegend);
  PrintLegend(stderr);
}

// Whether a reporter of the program's own should colour its table: as
// --benchmark_color asks (true, false or auto, the default), where auto means
// only when standard output is a terminal that is not "dumb". Reads argv
// before Initialize takes the flag out.
inline bool ColourWanted(int argc, char** argv) {
  std::string value = "auto";
  constexpr char kFlag[] = "--benchmark_color=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) value = argv[i] + sizeof kFlag - 1;
  }
  for (char& c : value)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* yes : {"1", "t", "true", "y", "yes", "on", "always"})
    if (value == yes) return true;
  if (value != "auto") return false;
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) != 0 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

inline benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv) {
  return ColourWanted(argc, argv) ? benchmark::ConsoleReporter::OO_ColorTabular
                                  : benchmark::ConsoleReporter::OO_Tabular;
}

// main() of a program that runs its benchmarks with Google Benchmark's own
// reporters (its --benchmark_color and --benchmark_format apply).
inline int RunWithLegend(int argc, char** argv, const char* legend) {
  Initialize(&argc, argv, legend);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vl::bench
