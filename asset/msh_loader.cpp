/*
 * Decodes a binary MSH mesh into MeshData: a header of four counts, then packed vertices, normals,
 * texture coordinates and face indices. loadMsh hands the work to a reader that checks the counts,
 * then the exact file size, and only then decodes the arrays in file order. Bad counts, sizes,
 * indices or positions throw std::runtime_error, while non-finite normals or texture coordinates
 * cost only that array and a warning. The indexed result goes through finishVertexListMesh, which
 * relies on the indices having been checked by faceIndexFault.
 */
#include "asset/msh_loader.h"

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "asset/articulation_desc.h"
#include "asset/file_contents.h"
#include "asset/large_buffers.h"
#include "asset/mesh_welding.h"

namespace HX::Asset {
namespace {

constexpr size_t kHeaderBytes = 16;  // four int32 counts
constexpr size_t kWordBytes = 4;
// MuJoCo refuses this many vertices or faces and more (each takes 12 bytes,
// which it keeps within an int).
constexpr int32_t kTooManyItems = INT_MAX / 12;

// `count` 32-bit little-endian words from `bytes` as T (float or int32_t);
// `bytes` holds at least 4 * count of them.
template <typename T>
std::vector<T> readWords(std::string_view bytes, size_t count) {
  static_assert(sizeof(T) == kWordBytes);
  std::vector<T> out;
  reserveLarge(out, count);
  for (size_t i = 0; i < count; ++i) {
    // Read as unsigned char, since a plain char may be signed and would spread its sign bit over
    // the higher bytes. The bytes 00 00 80 3F assemble to 0x3F800000, which is 1.0 as a float, on
    // a host of either byte order.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + kWordBytes * i);
    const uint32_t word = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    out.push_back(std::bit_cast<T>(word));
  }
  return out;
}

// Groups consecutive floats into vectors: 12 floats make four vec3 or six vec2. A remainder too
// short for a whole vector is dropped by the integer division.
template <typename Vec>
std::vector<Vec> toVectors(const std::vector<float>& flat) {
  constexpr int n = Vec::length();
  std::vector<Vec> out(flat.size() / n);
  for (size_t i = 0; i < out.size(); ++i) {
    for (int k = 0; k < n; ++k) out[i][k] = flat[n * i + static_cast<size_t>(k)];
  }
  return out;
}

template <typename Vec>
std::string listed(const Vec& v) {
  std::string text;
  for (int k = 0; k < Vec::length(); ++k) text += fmt::format("{}{}", k ? " " : "", v[k]);
  return text;
}

// The first item with a component that is not finite, or -1.
template <typename Vec>
std::ptrdiff_t firstNonFinite(const std::vector<Vec>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    for (int k = 0; k < Vec::length(); ++k) {
      if (!std::isfinite(items[i][k])) return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

class MshReader {
 public:
  // The diagnostics pointer is borrowed, not owned, and may be null; warn then falls back to
  // standard error.
  MshReader(std::string path, ImportDiagnostics* diagnostics) : path_(std::move(path)), diagnostics_(diagnostics) {}

  HX::Scene::MeshData read() {
    FileReader file(path_);
    using Status = FileContents::Status;
    if (file.status() == Status::Empty) fail("is empty");
    if (file.status() != Status::Ok) fail("is not an existing regular file that can be read");
    if (file.size() < kHeaderBytes) {
      fail(fmt::format("has {} bytes, fewer than its header of four 4-byte counts (16 bytes)", file.size()));
    }
    const std::vector<int32_t> header = readWords<int32_t>(file.read(kHeaderBytes), 4);
    const Counts counts = checkedCounts(header);
    // Summed in 64 bits because the largest accepted counts need more than 4 GiB. For example, 4
    // vertices, 4 normals, no texture coordinates and 4 faces take 16 + 4 x (12 + 12 + 0 + 12) =
    // 160 bytes. Any other size is refused, so trailing data is an error too.
    const uint64_t expected =
        kHeaderBytes + kWordBytes * (3 * counts.vertices + 3 * counts.normals + 2 * counts.uvs + 3 * counts.faces);
    if (file.size() != expected) {
      fail(fmt::format("has {} bytes where its counts ({} vertices, {} normals, {} texture coordinates, {} faces) "
                       "take 16 + 4 x (3 x {} + 3 x {} + 2 x {} + 3 x {}) = {}",
                       file.size(), counts.vertices, counts.normals, counts.uvs, counts.faces, counts.vertices,
                       counts.normals, counts.uvs, counts.faces, expected));
    }
    const std::optional<std::string> rest = file.readRest();
    if (!rest) fail("cannot be read to its end");
    std::string_view bytes(*rest);
    // Each call consumes its words from the front of the view, so the calls below must stay in
    // file order. The views point into `rest`, which has to outlive them.
    const auto take = [&](uint64_t words) {
      const std::string_view part = bytes.substr(0, kWordBytes * words);
      bytes.remove_prefix(part.size());
      return part;
    };
    VertexListMesh mesh;
    mesh.vertices = toVectors<glm::vec3>(readWords<float>(take(3 * counts.vertices), 3 * counts.vertices));
    mesh.normals = toVectors<glm::vec3>(readWords<float>(take(3 * counts.normals), 3 * counts.normals));
    mesh.uvs = toVectors<glm::vec2>(readWords<float>(take(2 * counts.uvs), 2 * counts.uvs));
    const std::vector<int32_t> faces = readWords<int32_t>(take(3 * counts.faces), 3 * counts.faces);
    // Must come before finishVertexListMesh, which indexes the vertex array unchecked. It tests
    // the signed values, so a negative index is reported as written in the file.
    if (const std::optional<std::string> fault = faceIndexFault(faces, mesh.vertices.size())) fail(": " + *fault);
    mesh.faces.assign(faces.begin(), faces.end());
    if (const std::ptrdiff_t v = firstNonFinite(mesh.vertices); v >= 0) {
      fail(fmt::format(": vertex {} (counting from 0) is not finite: {}", v, listed(mesh.vertices[static_cast<size_t>(v)])));
    }
    if (const std::ptrdiff_t n = firstNonFinite(mesh.normals); n >= 0) {
      warn(fmt::format("normal {} (counting from 0) is not finite ({}); the mesh's normals are computed from its "
                       "faces",
                       n, listed(mesh.normals[static_cast<size_t>(n)])));
      // An empty array means "not given" to finishVertexListMesh, so one bad normal discards them
      // all.
      mesh.normals.clear();
    }
    if (const std::ptrdiff_t t = firstNonFinite(mesh.uvs); t >= 0) {
      warn(fmt::format("texture coordinate {} (counting from 0) is not finite ({}); the mesh's texture coordinates "
                       "are dropped",
                       t, listed(mesh.uvs[static_cast<size_t>(t)])));
      mesh.uvs.clear();
    }
    return finishVertexListMesh(mesh);
  }

 private:
  struct Counts {
    uint64_t vertices, normals, uvs, faces;
  };

  // The header's counts as MuJoCo accepts them, in the order it checks.
  Counts checkedCounts(const std::vector<int32_t>& h) {
    static constexpr std::array<const char*, 4> kItems = {"vertices", "normals", "texture coordinates", "faces"};
    for (size_t i = 0; i < 4; ++i) {
      if (h[i] < 0) fail(fmt::format("gives {} {} (a count cannot be negative)", h[i], kItems[i]));
    }
    if (h[0] < 4) fail(fmt::format("gives {} vertices; a mesh needs at least 4", h[0]));
    for (size_t i : {1, 2}) {
      if (h[i] != 0 && h[i] != h[0]) {
        fail(fmt::format("gives {} {} for {} vertices (none, or one per vertex)", h[i], kItems[i], h[0]));
      }
    }
    // Normals and texture coordinates need no upper limit of their own: by now each is zero or
    // equal to the vertex count.
    for (size_t i : {0, 3}) {
      if (h[i] >= kTooManyItems) {
        fail(fmt::format("gives {} {}, more than MuJoCo reads (at most {})", h[i], kItems[i], kTooManyItems - 1));
      }
    }
    const auto count = [&](size_t i) { return static_cast<uint64_t>(h[i]); };
    return {count(0), count(1), count(2), count(3)};
  }

  // `what` follows the file's name: "is empty", ": face 3 ...".
  [[noreturn]] void fail(const std::string& what) const {
    // Text starting with a colon joins the file name directly; anything else gets a space in
    // between.
    throw std::runtime_error(fmt::format("MSH file '{}'{}{}", path_, what.starts_with(':') ? "" : " ", what));
  }

  void warn(const std::string& what) const {
    std::string line = fmt::format("MSH file '{}': {}", path_, what);
    if (diagnostics_) {
      diagnostics_->warnings.push_back(std::move(line));
    } else {
      std::cerr << line << '\n' << std::flush;
    }
  }

  std::string path_;
  ImportDiagnostics* diagnostics_;
};

}  // namespace

// Describes the first index outside 0 to vertices - 1, or returns nullopt. Three indices make a
// face, so a fault at position 7 is reported as face 2. The negative test precedes the cast to
// size_t, and an empty face list passes.
std::optional<std::string> faceIndexFault(std::span<const int> faces, size_t vertices) {
  for (size_t k = 0; k < faces.size(); ++k) {
    if (faces[k] < 0 || static_cast<size_t>(faces[k]) >= vertices) {
      return fmt::format("face {} (counting from 0) names vertex {}; the mesh has {} vertices (0 to {})", k / 3,
                         faces[k], vertices, vertices - 1);
    }
  }
  return std::nullopt;
}

// Gives every face corner its own vertex, with indices simply counting up, before
// finishImportedMesh takes over: 8 vertices and 12 faces become 36 positions with indices 0 to 35.
// Every index must be below the vertex count, and normals and texture coordinates must each be
// empty or hold one entry per vertex.
HX::Scene::MeshData finishVertexListMesh(const VertexListMesh& mesh) {
  HX::Scene::MeshData corners;
  // Without faces the vertices pass through as a bare point list: no indices, normals or texture
  // coordinates, and no finishing step.
  if (mesh.faces.empty()) {
    corners.positions = mesh.vertices;
    return corners;
  }
  reserveLarge(corners.positions, mesh.faces.size());
  reserveLarge(corners.indices, mesh.faces.size());
  if (!mesh.normals.empty()) reserveLarge(corners.normals, mesh.faces.size());
  if (!mesh.uvs.empty()) reserveLarge(corners.uvs, mesh.faces.size());
  for (const uint32_t v : mesh.faces) {
    corners.indices.push_back(static_cast<uint32_t>(corners.positions.size()));
    corners.positions.push_back(mesh.vertices[v]);
    if (!mesh.normals.empty()) {
      const glm::vec3 n = mesh.normals[v];
      const float length = glm::length(n);
      // A zero normal is kept as it is, since dividing by its length would give NaN.
      corners.normals.push_back(length > 0.0f ? n / length : n);
    }
    if (!mesh.uvs.empty()) corners.uvs.push_back(mesh.uvs[v]);
  }
  return finishImportedMesh(std::move(corners));
}

HX::Scene::MeshData loadMsh(const std::string& path, ImportDiagnostics* diagnostics) {
  return MshReader(path, diagnostics).read();
}

}  // namespace HX::Asset
