// The command line every benchmark here starts from: several repetitions
// run in random order (this machine is shared, so a busy neighbour then
// affects every benchmark alike), short runs, medians only. The defaults
// come first so that flags given on the command line win.
#pragma once
#include <benchmark/benchmark.h>

#include <vector>

// Initialises Google Benchmark with the defaults and `argv`. Returns false
// when an argument was not understood (it has been reported).
inline bool bench_initialize_with_defaults(int argc, char** argv) {
  static std::vector<char*> args;
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char min_time[] = "--benchmark_min_time=0.1";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  args = {argv[0], repetitions, interleave, min_time, aggregates};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  return !benchmark::ReportUnrecognizedArguments(arg_count, args.data());
}
