#pragma once
// Fixture-file helpers shared by the mesh, height-map and BVH importer tests:
// writing bytes to disk, binary STL encoding, and a minimal PNG encoder
// (stored deflate blocks) for height-map images.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "scene/mesh_data.h"

namespace HX::Test {

// Debian's assimp-testmodels package: OBJ, STL and BVH files written by
// others, or nullopt when the package is not installed.
inline std::optional<std::filesystem::path> assimpModelsRoot() {
  const std::filesystem::path root = "/usr/share/assimp/models";
  std::error_code ec;
  if (std::filesystem::is_directory(root, ec)) return root;
  return std::nullopt;
}

inline std::filesystem::path writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct StlTriangle {
  glm::vec3 normal;
  std::array<glm::vec3, 3> corners;
};

// A binary STL: `header` (padded or cut to 80 bytes), the triangle count,
// then 50 bytes per triangle (little-endian floats, zero attribute word).
inline std::string binaryStl(const std::vector<StlTriangle>& triangles, const std::string& header = "") {
  std::string bytes = header.substr(0, 80);
  bytes.resize(80, '\0');
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto putVec = [&](const glm::vec3& v) {
    for (int i = 0; i < 3; ++i) {
      uint32_t bits = 0;
      std::memcpy(&bits, &v[i], 4);
      put32(bits);
    }
  };
  put32(static_cast<uint32_t>(triangles.size()));
  for (const StlTriangle& t : triangles) {
    putVec(t.normal);
    for (const glm::vec3& c : t.corners) putVec(c);
    bytes.append(2, '\0');
  }
  return bytes;
}

// The 12 triangles of the cube [0, 1]^3 with outward facet normals.
inline std::vector<StlTriangle> cubeTriangles() {
  const std::array<glm::vec3, 8> c = {glm::vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0, 0, 1},          {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  struct Face {
    glm::vec3 n;
    std::array<int, 6> idx;
  };
  const std::array<Face, 6> faces = {Face{{0, 0, -1}, {0, 2, 1, 0, 3, 2}}, Face{{0, 0, 1}, {4, 5, 6, 4, 6, 7}},
                                     Face{{0, -1, 0}, {0, 1, 5, 0, 5, 4}}, Face{{0, 1, 0}, {3, 7, 6, 3, 6, 2}},
                                     Face{{-1, 0, 0}, {0, 4, 7, 0, 7, 3}}, Face{{1, 0, 0}, {1, 2, 6, 1, 6, 5}}};
  std::vector<StlTriangle> out;
  for (const Face& f : faces)
    for (int t = 0; t < 2; ++t) out.push_back({f.n, {c[f.idx[3 * t]], c[f.idx[3 * t + 1]], c[f.idx[3 * t + 2]]}});
  return out;
}

// Meshes whose mass properties differ by MuJoCo's mesh inertia modes: two
// unit cubes stacked along z with a gap of 1 (their hull is a 1 x 1 x 3
// box); the octahedron |x| + |y| + |z| <= 1; the unit cube with every other
// triangle turned inside out. Facet normals are left zero.
inline std::vector<StlTriangle> stackedCubesTriangles() {
  std::vector<StlTriangle> out = cubeTriangles();
  for (StlTriangle t : cubeTriangles()) {
    for (glm::vec3& c : t.corners) c.z += 2.0f;
    out.push_back(t);
  }
  return out;
}

inline std::vector<StlTriangle> octahedronTriangles() {
  std::vector<StlTriangle> out;
  for (float x : {1.0f, -1.0f}) {
    for (float y : {1.0f, -1.0f}) {
      for (float z : {1.0f, -1.0f}) {
        StlTriangle t{{}, {glm::vec3(x, 0, 0), glm::vec3(0, y, 0), glm::vec3(0, 0, z)}};
        if (x * y * z < 0) std::swap(t.corners[1], t.corners[2]);  // outward
        out.push_back(t);
      }
    }
  }
  return out;
}

inline std::vector<StlTriangle> halfFlippedCubeTriangles() {
  std::vector<StlTriangle> out = cubeTriangles();
  for (size_t i = 0; i < out.size(); i += 2) std::swap(out[i].corners[1], out[i].corners[2]);
  return out;
}

// A MuJoCo binary mesh (.msh): the four counts (vertices, normals, texture
// coordinates, faces) of `counts`, or of the lists when it is not given, then
// the lists as little-endian float32 and int32 words.
struct MshLists {
  std::vector<glm::vec3> vertices;
  std::vector<glm::vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<int32_t> faces;  // three per face
};

inline std::string mshBytes(const MshLists& m, std::optional<std::array<int32_t, 4>> counts = std::nullopt) {
  const std::array<int32_t, 4> c =
      counts.value_or(std::array<int32_t, 4>{static_cast<int32_t>(m.vertices.size()), static_cast<int32_t>(m.normals.size()),
                                             static_cast<int32_t>(m.uvs.size()), static_cast<int32_t>(m.faces.size() / 3)});
  std::string bytes;
  const auto put = [&](const auto& word) {
    static_assert(sizeof(word) == 4);
    uint32_t bits = 0;
    std::memcpy(&bits, &word, 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  };
  for (const int32_t n : c) put(n);
  for (const auto* list : {&m.vertices, &m.normals})
    for (const glm::vec3& v : *list)
      for (int k = 0; k < 3; ++k) put(v[k]);
  for (const auto& uv : m.uvs)
    for (const float t : uv) put(t);
  for (const int32_t f : m.faces) put(f);
  return bytes;
}

// The cube [0, 1]^3 as MuJoCo's lists: its 8 corners and 12 outward faces.
inline MshLists cubeMsh() {
  return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
          {},
          {},
          {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5}};
}

// A cube of half extent `half` about `centre` as OBJ text: its 8 "v"
// statements, and its 12 outward faces naming them as vertices
// `first` + 1 to `first` + 8 of the file.
inline std::string cubeObjVertices(float half, glm::vec3 centre) {
  std::string text;
  for (const glm::vec3& c : cubeMsh().vertices) {
    const glm::vec3 v = centre + half * (2.0f * c - glm::vec3(1.0f));
    text += "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  }
  return text;
}
inline std::string cubeObjFaces(int first) {
  const std::vector<int32_t> f = cubeMsh().faces;
  std::string text;
  for (size_t i = 0; i < f.size(); i += 3) {
    text += "f " + std::to_string(first + f[i] + 1) + " " + std::to_string(first + f[i + 1] + 1) + " " +
            std::to_string(first + f[i + 2] + 1) + "\n";
  }
  return text;
}

// The unit tetrahedron (0,0,0) (1,0,0) (0,1,0) (0,0,1) with a point far
// outside its slanted face, one barely outside it and points inside: a hull
// bounded to five of them keeps the far one, whoever builds it.
inline std::vector<glm::vec3> tetrahedronWithOutliers() {
  return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.1f, 0.1f, 0.1f}, {0.6f, 0.45f, 0.02f},
          {0.5f, 0.5f, 0.5f}, {0.2f, 0.3f, 0.1f}};
}

// Meshes to fit primitives to, as OBJ text with outward faces: the
// tetrahedron (0,0,0) (1,0,0) (0,1,0) (0,0,1), and an L-shaped prism (the L
// (0,0) (2,0) (2,1) (1,1) (1,2) (0,2) over z from 0 to 1), which is not
// convex, so that its inertia modes differ.
inline std::string tetrahedronObj() {
  return "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n";
}

inline std::string lPrismObj() {
  const int corners[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::string text;
  for (int z = 0; z < 2; ++z) {
    for (const auto& c : corners) {
      text += "v " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(z) + "\n";
    }
  }
  const auto face = [&](int a, int b, int c) {
    text += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
  };
  for (int i = 1; i < 5; ++i) {
    face(0, i + 1, i);          // bottom, a fan from (0, 0), which sees the whole L
    face(6, 6 + i, 6 + i + 1);  // top
  }
  for (int i = 0; i < 6; ++i) {
    const int j = (i + 1) % 6;
    face(i, j, 6 + j);
    face(i, 6 + j, 6 + i);
  }
  return text;
}

// The triangles of a closed mesh around `centre` that face inward, by their
// counter-clockwise winding or by any of their vertex normals.
inline int inwardFaces(const HX::Scene::MeshData& mesh, const glm::vec3& centre) {
  int inward = 0;
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const glm::vec3& a = mesh.positions[mesh.indices[i]];
    const glm::vec3& b = mesh.positions[mesh.indices[i + 1]];
    const glm::vec3& c = mesh.positions[mesh.indices[i + 2]];
    const glm::vec3 out = (a + b + c) / 3.0f - centre;
    bool in = glm::dot(glm::cross(b - a, c - a), out) <= 0.0f;
    if (!mesh.normals.empty()) {
      for (size_t k = i; k < i + 3; ++k) in = in || glm::dot(mesh.normals[mesh.indices[k]], out) <= 0.0f;
    }
    inward += in;
  }
  return inward;
}

// An 8-bit PNG (colour type 0 grey, 2 RGB, 6 RGBA by `channels` 1, 3, 4)
// of `pixels`, row after row, top row first.
inline std::string encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  const auto crc32 = [](const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) {
      c ^= static_cast<uint8_t>(ch);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string raw;  // filter byte 0 per row
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * rowBytes, rowBytes);
  }
  std::string z = {'\x78', '\x01'};  // zlib header, stored blocks
  uint32_t a = 1, b = 0;
  for (const char ch : raw) {
    a = (a + static_cast<uint8_t>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z.push_back(last ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    if (last) break;
  }
  z += be32((b << 16) | a);
  const char colourType = channels == 1 ? 0 : channels == 3 ? 2 : 6;
  const std::string ihdr = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                           std::string{8, colourType, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

}  // namespace HX::Test

// Skips the current test when assimp-testmodels is absent; otherwise binds `var`.
#define HX_REQUIRE_ASSIMP_MODELS(var)                                              \
  const auto var##_opt = ::HX::Test::assimpModelsRoot();                         \
  if (!var##_opt) GTEST_SKIP() << "assimp-testmodels not installed";            \
  const std::filesystem::path var = *var##_opt
