#pragma once
// Small helpers shared by the URDF importer tests: fixture files written into
// a temporary directory, an environment-variable guard and a binary STL
// writer.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace HX::Test {

inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A URDF document with `body` inside <robot name="r">.
inline std::string robotXml(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n" + body + "\n</robot>\n";
}

// Sets (or unsets, for nullopt) an environment variable for its lifetime and
// restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The three package search variables cleared for a test's lifetime, so that
// the machine's own ROS setup cannot change what resolves.
struct ClearedPackageSearchPaths {
  ScopedEnv ros{"ROS_PACKAGE_PATH", std::nullopt};
  ScopedEnv ament{"AMENT_PREFIX_PATH", std::nullopt};
  ScopedEnv colcon{"COLCON_PREFIX_PATH", std::nullopt};
};

// Writes a binary STL of the axis-aligned unit cube [0, 1]^3 (12 triangles,
// outward facet normals).
inline void writeUnitCubeStl(const std::filesystem::path& path) {
  using V = std::array<float, 3>;
  const std::array<V, 8> c = {V{0, 0, 0}, V{1, 0, 0}, V{1, 1, 0}, V{0, 1, 0},
                              V{0, 0, 1}, V{1, 0, 1}, V{1, 1, 1}, V{0, 1, 1}};
  struct Face {
    V n;
    std::array<int, 6> idx;  // two triangles
  };
  const std::array<Face, 6> faces = {Face{{0, 0, -1}, {0, 2, 1, 0, 3, 2}}, Face{{0, 0, 1}, {4, 5, 6, 4, 6, 7}},
                                     Face{{0, -1, 0}, {0, 1, 5, 0, 5, 4}}, Face{{0, 1, 0}, {3, 7, 6, 3, 6, 2}},
                                     Face{{-1, 0, 0}, {0, 4, 7, 0, 7, 3}}, Face{{1, 0, 0}, {1, 2, 6, 1, 6, 5}}};
  std::vector<char> bytes(84, 0);
  const uint32_t count = 12;
  std::memcpy(bytes.data() + 80, &count, 4);
  const auto put = [&](const V& v) {
    const size_t at = bytes.size();
    bytes.resize(at + 12);
    std::memcpy(bytes.data() + at, v.data(), 12);
  };
  for (const Face& f : faces) {
    for (int t = 0; t < 2; ++t) {
      put(f.n);
      for (int k = 0; k < 3; ++k) put(c[f.idx[3 * t + k]]);
      bytes.push_back(0);
      bytes.push_back(0);
    }
  }
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace HX::Test
