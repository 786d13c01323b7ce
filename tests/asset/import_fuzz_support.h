#pragma once
// Shared pieces of the importer fuzz targets (libFuzzer): a per-process
// scratch directory, writing an input to a file there, and silencing the
// importers' standard streams so that only crashes and sanitizer reports
// reach the fuzzer's log.
//
// Build: `make fuzz` (clang, ASan+UBSan, libFuzzer) puts the targets in
// build/fuzz/tests/asset; tinyobjloader's parser, compiled into the asset
// library, is instrumented with it, and two known, benign third-party
// reports are switched off for their own files only (float-cast-overflow on
// tinyobjloader's "vw" joint ids beyond int, nonnull-attribute on stb_image's
// memcpy of 0 bytes). Every ordinary build replays tests/asset/fuzz_regressions/<format>
// and tests/asset/fuzz_seeds through each target under CTest.
// Run: `make fuzz-run FUZZ_TARGET=<name>` (one worker, -timeout=10 per input,
// the seeds of tests/asset/fuzz_seeds/<format> and its dictionary if any).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace HX::Test {

inline const std::filesystem::path& fuzzWorkDir(const char* name) {
  static const std::filesystem::path dir = [name] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("hx-" + std::string(name) + "-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Meshes that robot-description inputs can name ("tri.stl", "meshes/tri.obj"
// and MuJoCo's binary "tet.msh", a tetrahedron, below `dir`), so that
// collision loading, scaling and the mesh cache are reached too.
inline void writeFuzzMeshes(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "meshes");
  std::ofstream(dir / "tri.stl") << "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                      "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
  std::ofstream(dir / "meshes" / "tri.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  // Counts 4 0 0 4, four corners, four outward faces; little-endian words.
  const float one = 1.0f;
  uint32_t oneBits = 0;
  std::memcpy(&oneBits, &one, 4);
  const uint32_t words[] = {4, 0, 0, 4, 0, 0, 0, oneBits, 0, 0, 0, oneBits, 0, 0, 0, oneBits,
                            0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  std::string bytes;
  for (const uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
  std::ofstream(dir / "tet.msh", std::ios::binary) << bytes;
}

// Written beside `path` and renamed over it, so a reader that still maps the
// previous input (OpenUSD maps usdc files) keeps its old bytes instead of
// seeing them change underneath it.
inline std::string writeFuzzInput(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::filesystem::path next = path;
  next += ".next";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::filesystem::rename(next, path);
  return path.string();
}

// Discards std::cout and std::cerr for the guard's lifetime.
class SilencedStreams {
 public:
  SilencedStreams() : out_(std::cout.rdbuf(sink_.rdbuf())), err_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~SilencedStreams() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  SilencedStreams(const SilencedStreams&) = delete;
  SilencedStreams& operator=(const SilencedStreams&) = delete;

 private:
  std::ostringstream sink_;
  std::streambuf* out_;
  std::streambuf* err_;
};

}  // namespace HX::Test
