#pragma once
// What the App benchmarks share: Google Benchmark's flags and a display for
// GLFW before the program's one App is made, and a plain timer for the
// interleaved comparisons they print at the end.

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "gl_test_context.h"

namespace HX::BenchApp {

// False (after printing why) for unknown flags or when no display can be had.
inline bool initialize(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  std::string error;
  if (!HX::Test::ensureGlfw(&error)) {
    std::fprintf(stderr, "no display: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Wall seconds per call of `call` over `count` calls.
template <typename F>
double secondsPerCall(F&& call, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

}  // namespace HX::BenchApp
