#pragma once
// Checks and fixture text shared by the OBJ and STL importer tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "scene/mesh_data.h"

namespace HX::Test {

// A finished imported mesh: one normal and one uv per vertex, whole
// triangles, every index in range.
inline void expectFinishedMesh(const HX::Scene::MeshData& m) {
  EXPECT_EQ(m.normals.size(), m.positions.size());
  EXPECT_EQ(m.uvs.size(), m.positions.size());
  EXPECT_EQ(m.indices.size() % 3, 0u);
  for (const uint32_t i : m.indices) ASSERT_LT(i, m.positions.size());
}

// The expected message with the fixture's path put in place of "{path}".
inline std::string withPath(std::string message, const std::filesystem::path& path) {
  const size_t at = message.find("{path}");
  return at == std::string::npos ? message : message.replace(at, 6, path.string());
}

// `text` as UTF-16 or UTF-32 (ASCII characters only), after its byte-order
// mark.
inline std::string unicodeText(const std::string& text, int width, bool littleEndian) {
  std::string out = width == 2 ? (littleEndian ? "\xFF\xFE" : "\xFE\xFF")
                               : (littleEndian ? std::string("\xFF\xFE\0\0", 4) : std::string("\0\0\xFE\xFF", 4));
  for (const char c : text) {
    std::string unit(size_t(width), '\0');
    unit[littleEndian ? 0 : size_t(width) - 1] = c;
    out += unit;
  }
  return out;
}

}  // namespace HX::Test
