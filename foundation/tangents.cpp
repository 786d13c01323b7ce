#include "foundation/tangents.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>

namespace HX::Geometry {
namespace {

// A length must exceed this to be usable as a direction.
constexpr float kLengthEpsilon = 1e-8f;

glm::vec3 unitNormalOrUp(const glm::vec3& normal) {
  const float len = glm::length(normal);
  return len > kLengthEpsilon ? normal / len : glm::vec3(0.0f, 1.0f, 0.0f);
}

// The part of t perpendicular to the unit normal n, normalised; a vector
// perpendicular to n when too little is left.
glm::vec3 perpendicularTangent(const glm::vec3& t, const glm::vec3& n) {
  const glm::vec3 tp = t - n * glm::dot(n, t);
  const float len = glm::length(tp);
  return len > kLengthEpsilon ? tp / len : Detail::fallbackTangentForNormal(n);
}

void orthonormalizeAll(Scene::MeshData& mesh) {
  for (size_t i = 0; i < mesh.tangents.size(); ++i) {
    mesh.tangents[i] = Detail::orthonormalTangent(mesh.tangents[i], mesh.normals[i]);
  }
}

// The generator's preconditions: one normal and texture coordinate per
// position and a whole, in-range triangle list.
bool isCompleteTriangleMesh(const Scene::MeshData& mesh) {
  const size_t n = mesh.positions.size();
  if (n == 0 || mesh.normals.size() != n || mesh.uvs.size() != n) return false;
  if (mesh.indices.size() <= 2 || mesh.indices.size() % 3 != 0) return false;
  // The generator numbers corners with 31 bits (and fails beyond), which also
  // keeps face counts within the callbacks' int arguments.
  if (mesh.indices.size() >= size_t{std::numeric_limits<int32_t>::max()}) return false;
  for (uint32_t i : mesh.indices) {
    if (i >= n) return false;
  }
  return true;
}

// With every texture coordinate the same, no triangle has texture-space area:
// the generator gives every corner a zero tangent with sign +1, which
// orthonormalising turns into the fallback tangent of the normal.
bool hasUniformTexCoords(const Scene::MeshData& mesh) {
  const auto bits = [](const glm::vec2& t) { return std::bit_cast<uint64_t>(t); };
  const uint64_t first = bits(mesh.uvs.front());
  return std::all_of(mesh.uvs.begin(), mesh.uvs.end(), [&](const glm::vec2& t) { return bits(t) == first; });
}

// What orthonormalising gives a zero tangent of sign +1, for every vertex:
// the fallback tangent of its unit normal. Neighbouring vertices often share
// a normal (the corners of a facet), so a repeated one is not recomputed.
void fallbackTangentsOfNormals(Scene::MeshData& mesh) {
  mesh.tangents.resize(mesh.positions.size());
  glm::vec3 last(0.0f);
  glm::vec4 tangent(0.0f);
  for (size_t i = 0; i < mesh.tangents.size(); ++i) {
    const glm::vec3& normal = mesh.normals[i];
    if (i == 0 || std::memcmp(&normal, &last, sizeof normal) != 0) {
      last = normal;
      tangent = glm::vec4(Detail::fallbackTangentForNormal(unitNormalOrUp(normal)), 1.0f);
    }
    mesh.tangents[i] = tangent;
  }
}

// The eight attribute floats of a vertex, as the generator compares them.
using VertexWords = std::array<uint32_t, 8>;

VertexWords vertexWords(const Scene::MeshData& mesh, size_t v) {
  const auto b = [](float f) { return std::bit_cast<uint32_t>(f); };
  const glm::vec3& p = mesh.positions[v];
  const glm::vec3& n = mesh.normals[v];
  const glm::vec2& t = mesh.uvs[v];
  return {b(p.x), b(p.y), b(p.z), b(n.x), b(n.y), b(n.z), b(t.x), b(t.y)};
}

constexpr uint32_t kNegativeZero = 0x80000000u;

bool isNan(uint32_t w) { return (w & 0x7FFFFFFFu) > 0x7F800000u; }

struct VertexWordsHash {
  size_t operator()(const VertexWords& w) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t x : w) h = (h ^ x) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The generator's weld of the corners of a welded mesh (see
// computeTangentsOfWeldedMesh). Bit-distinct vertices compare unequal by
// value too, except where they differ only in the sign of zeros; those are
// merged here, each class keeping its first-used vertex. Leaves `cornerIds`
// empty when the mesh indices are the weld already (no -0 anywhere); returns
// false when the generator has to weld itself (a NaN attribute).
bool generatorWeldOfWeldedMesh(const Scene::MeshData& mesh, std::vector<uint32_t>& cornerIds) {
  cornerIds.clear();
  const size_t n = mesh.positions.size();
  std::vector<uint32_t> signedZeroVertices;  // vertices with a -0 attribute
  for (size_t v = 0; v < n; ++v) {
    const VertexWords w = vertexWords(mesh, v);
    if (std::any_of(w.begin(), w.end(), isNan)) return false;
    if (std::find(w.begin(), w.end(), kNegativeZero) != w.end()) signedZeroVertices.push_back(static_cast<uint32_t>(v));
  }
  if (signedZeroVertices.empty()) return true;

  // A vertex can only equal one with a -0 when both have zeros in the same
  // components: the zero patterns of the -0 vertices filter the lookups.
  const auto canonical = [&](size_t v, uint8_t* zeroPattern) {
    VertexWords w = vertexWords(mesh, v);
    uint8_t pattern = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      if (w[k] == kNegativeZero) w[k] = 0;
      if (w[k] == 0) pattern |= static_cast<uint8_t>(1u << k);
    }
    if (zeroPattern) *zeroPattern = pattern;
    return w;
  };
  std::unordered_map<VertexWords, uint32_t, VertexWordsHash> firstOfClass;  // canonical words -> first vertex
  firstOfClass.reserve(signedZeroVertices.size());
  std::bitset<256> patterns;
  for (uint32_t v : signedZeroVertices) {
    uint8_t pattern = 0;
    firstOfClass.emplace(canonical(v, &pattern), v);  // ascending v: the first insertion is the first used
    patterns.set(pattern);
  }
  // Vertices without -0 that equal a -0 vertex by value; the class keeps
  // whichever was used first.
  std::vector<uint32_t> rep(n);
  std::iota(rep.begin(), rep.end(), 0u);
  std::vector<uint32_t> members = signedZeroVertices;
  for (size_t v = 0, s = 0; v < n; ++v) {
    if (s < signedZeroVertices.size() && signedZeroVertices[s] == v) {
      ++s;
      continue;
    }
    uint8_t pattern = 0;
    const VertexWords w = canonical(v, &pattern);
    if (!patterns.test(pattern)) continue;
    const auto it = firstOfClass.find(w);
    if (it == firstOfClass.end()) continue;
    it->second = std::min(it->second, static_cast<uint32_t>(v));
    members.push_back(static_cast<uint32_t>(v));
  }
  for (uint32_t v : members) rep[v] = firstOfClass.find(canonical(v, nullptr))->second;
  // Classes numbered by their first-used vertex; rep[v] <= v is numbered first.
  uint32_t classes = 0;
  for (size_t v = 0; v < n; ++v) rep[v] = rep[v] == v ? classes++ : rep[rep[v]];
  cornerIds.resize(mesh.indices.size());
  for (size_t c = 0; c < cornerIds.size(); ++c) cornerIds[c] = rep[mesh.indices[c]];
  return true;
}

const Scene::MeshData& meshOf(const TangentSpaceContext* context) {
  return *static_cast<const Detail::MikkUserData*>(context->userData)->mesh;
}

// The vertex of a face corner, or npos when the corner or its index is out of
// range.
constexpr size_t npos = static_cast<size_t>(-1);
size_t vertexOf(const Scene::MeshData& mesh, int face, int vertex, size_t attributeCount) {
  if (face < 0 || vertex < 0 || vertex > 2) return npos;
  const size_t k = static_cast<size_t>(face) * 3 + static_cast<size_t>(vertex);
  if (k >= mesh.indices.size()) return npos;
  const size_t v = mesh.indices[k];
  return v < attributeCount ? v : npos;
}

// Copies the attribute of a face corner into `out`; zeros when out of range.
template <typename Vec>
void readCorner(const Scene::MeshData& mesh, const std::vector<Vec>& values, float* out, int face, int vertex) {
  const size_t v = vertexOf(mesh, face, vertex, values.size());
  for (int i = 0; i < Vec::length(); ++i) out[i] = v == npos ? 0.0f : values[v][i];
}

}  // namespace

namespace Detail {

glm::vec4 orthonormalTangent(const glm::vec4& tangent, const glm::vec3& normal) {
  const float handedness = tangent.w < 0.0f ? -1.0f : 1.0f;
  return glm::vec4(perpendicularTangent(glm::vec3(tangent), unitNormalOrUp(normal)), handedness);
}

glm::vec3 fallbackTangentForNormal(const glm::vec3& normal) {
  const glm::vec3 n = unitNormalOrUp(normal);
  const glm::vec3 t = std::fabs(n.y) < 0.9f ? glm::vec3(n.z, 0.0f, -n.x)   // cross((0, 1, 0), n)
                                            : glm::vec3(0.0f, -n.z, n.y);  // cross((1, 0, 0), n)
  const float len = glm::length(t);
  return len > kLengthEpsilon ? t / len : glm::vec3(1.0f, 0.0f, 0.0f);
}

int mikkGetNumFaces(const TangentSpaceContext* context) {
  return static_cast<int>(meshOf(context).indices.size() / 3);
}

int mikkGetNumVerticesOfFace(const TangentSpaceContext*, int) { return 3; }

void mikkGetPosition(const TangentSpaceContext* context, float positionOut[3], int face, int vertex) {
  const Scene::MeshData& mesh = meshOf(context);
  readCorner(mesh, mesh.positions, positionOut, face, vertex);
}

void mikkGetNormal(const TangentSpaceContext* context, float normalOut[3], int face, int vertex) {
  const Scene::MeshData& mesh = meshOf(context);
  readCorner(mesh, mesh.normals, normalOut, face, vertex);
}

void mikkGetTexCoord(const TangentSpaceContext* context, float texCoordOut[2], int face, int vertex) {
  const Scene::MeshData& mesh = meshOf(context);
  readCorner(mesh, mesh.uvs, texCoordOut, face, vertex);
}

void mikkSetTSpaceBasic(const TangentSpaceContext* context, const float tangent[3], float sign, int face,
                        int vertex) {
  Scene::MeshData& mesh = *static_cast<const MikkUserData*>(context->userData)->mesh;
  const size_t v = vertexOf(mesh, face, vertex, mesh.tangents.size());
  if (v != npos) mesh.tangents[v] = glm::vec4(tangent[0], tangent[1], tangent[2], sign);
}

const TangentSpaceCallbacks& meshTangentSpaceCallbacks() {
  static const TangentSpaceCallbacks callbacks = {mikkGetNumFaces,  mikkGetNumVerticesOfFace, mikkGetPosition,
                                                  mikkGetNormal,    mikkGetTexCoord,          mikkSetTSpaceBasic};
  return callbacks;
}

}  // namespace Detail

void orthonormalizeTangents(Scene::MeshData& mesh) {
  const size_t n = mesh.positions.size();
  if (mesh.tangents.size() != n) return;
  if (mesh.normals.size() != n) {
    mesh.fillMissingAttributes();
    // fillMissingAttributes leaves normals empty without indices, and never
    // touches a non-empty array of the wrong length: nothing to project onto.
    if (mesh.tangents.empty() || mesh.normals.size() != n) return;
  }
  orthonormalizeAll(mesh);
}

namespace {

// computeTangents, with the generator given `cornerVertices` when not null.
void generateTangents(Scene::MeshData& mesh, const uint32_t* cornerVertices) {
  mesh.tangents.clear();
  if (isCompleteTriangleMesh(mesh)) {
    if (hasUniformTexCoords(mesh)) {
      fallbackTangentsOfNormals(mesh);
      return;
    }
    mesh.tangents.assign(mesh.positions.size(), glm::vec4(0.0f));
    Detail::MikkUserData userData{&mesh};
    const TangentSpaceContext context{&Detail::meshTangentSpaceCallbacks(), &userData, cornerVertices};
    if (generateTangentSpace(context)) {
      orthonormalizeTangents(mesh);
      return;
    }
    mesh.tangents.clear();
  }
  computeFallbackTangents(mesh);
}

}  // namespace

void computeTangents(Scene::MeshData& mesh) { generateTangents(mesh, nullptr); }

void computeTangentsOfDistinctVertices(Scene::MeshData& mesh) {
  using namespace Detail;
  if (!isCompleteTriangleMesh(mesh) || hasUniformTexCoords(mesh)) {
    generateTangents(mesh, nullptr);
    return;
  }
  // The generator's sums per vertex and orientation, in its order (triangle
  // after triangle): those of the first orientation met accumulate in
  // `tangents` itself, the other's, if any, in `other`. `last` holds the
  // orientation of the last corner of each vertex, whose tangent the
  // generator leaves there (kUnused: no corner; its tangent stays zero).
  constexpr uint8_t kUnused = 3;
  const size_t n = mesh.positions.size();
  mesh.tangents.assign(n, glm::vec4(0.0f));
  std::vector<glm::vec4> other;
  std::vector<uint8_t> last(n, kUnused);
  uint8_t first = kAny;
  const auto sumsOf = [&](uint8_t orientation) {
    if (first == kAny) first = orientation;
    if (orientation == first) return mesh.tangents.data();
    if (other.empty()) other.assign(n, glm::vec4(0.0f));
    return other.data();
  };
  const std::vector<glm::vec3>& p = mesh.positions;
  for (size_t k = 0; k < mesh.indices.size(); k += 3) {
    const uint32_t w[3] = {mesh.indices[k], mesh.indices[k + 1], mesh.indices[k + 2]};
    const bool collapsed = w[0] == w[1] || w[1] == w[2] || w[0] == w[2];
    const TriangleFrame frame = collapsed ? TriangleFrame{}
                                          : triangleFrame(p[w[0]], p[w[1]], p[w[2]], mesh.uvs[w[0]],
                                                          mesh.uvs[w[1]], mesh.uvs[w[2]]);
    for (const uint32_t v : w) last[v] = frame.orientation;
    if (frame.orientation == kAny) continue;
    glm::vec4* sums = sumsOf(frame.orientation);
    for (int i = 0; i < 3; ++i) {
      sums[w[i]] += cornerContribution(p[w[i]], p[w[(i + 1) % 3]], p[w[(i + 2) % 3]],
                                       normalizeOrZero(mesh.normals[w[i]]), frame.direction);
    }
  }
  for (size_t v = 0; v < n; ++v) {
    if (last[v] == kUnused) continue;
    const glm::vec4 mine = mesh.tangents[v];
    const glm::vec4 others = other.empty() ? glm::vec4(0.0f) : other[v];
    const glm::vec4& preserving = first == kPreserving ? mine : others;
    const glm::vec4& mirrored = first == kPreserving ? others : mine;
    // A corner of a triangle without texture-space area joins whichever
    // group of its vertex carries more weight.
    const uint8_t orientation =
        last[v] != kAny ? last[v] : preserving.w >= mirrored.w ? uint8_t(kPreserving) : uint8_t(kMirrored);
    const glm::vec4& sum = orientation == kPreserving ? preserving : mirrored;
    mesh.tangents[v] = glm::vec4(normalizeOrZero(glm::vec3(sum)), orientation == kMirrored ? -1.0f : 1.0f);
  }
  orthonormalizeTangents(mesh);
}

void computeTangentsOfWeldedMesh(Scene::MeshData& mesh) {
  // Meshes that skip the generator need no weld for it.
  std::vector<uint32_t> cornerIds;
  if (!isCompleteTriangleMesh(mesh) || hasUniformTexCoords(mesh) || !generatorWeldOfWeldedMesh(mesh, cornerIds)) {
    generateTangents(mesh, nullptr);
    return;
  }
  generateTangents(mesh, cornerIds.empty() ? mesh.indices.data() : cornerIds.data());
}

void computeFallbackTangents(Scene::MeshData& mesh) {
  mesh.tangents.clear();
  const size_t n = mesh.positions.size();
  if (n == 0 || mesh.normals.size() != n || mesh.uvs.size() != n || mesh.indices.size() < 3) return;

  std::vector<glm::vec3> tan(n, glm::vec3(0.0f));
  std::vector<glm::vec3> bitan(n, glm::vec3(0.0f));
  bool anyUsed = false;
  for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
    const uint32_t i0 = mesh.indices[k], i1 = mesh.indices[k + 1], i2 = mesh.indices[k + 2];
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    const glm::vec2 duv1 = mesh.uvs[i1] - mesh.uvs[i0];
    const glm::vec2 duv2 = mesh.uvs[i2] - mesh.uvs[i0];
    const float det = duv1.x * duv2.y - duv2.x * duv1.y;
    if (std::fabs(det) < kLengthEpsilon) continue;
    const float r = 1.0f / det;
    const glm::vec3 e1 = mesh.positions[i1] - mesh.positions[i0];
    const glm::vec3 e2 = mesh.positions[i2] - mesh.positions[i0];
    const glm::vec3 t = (duv2.y * e1 - duv1.y * e2) * r;
    const glm::vec3 b = (duv1.x * e2 - duv2.x * e1) * r;
    for (uint32_t i : {i0, i1, i2}) {
      tan[i] += t;
      bitan[i] += b;
    }
    anyUsed = true;
  }
  if (!anyUsed) return;

  mesh.tangents.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const glm::vec3 nrm = unitNormalOrUp(mesh.normals[i]);
    const glm::vec3 t = glm::length(tan[i]) < kLengthEpsilon ? Detail::fallbackTangentForNormal(nrm) : tan[i];
    const glm::vec3 tangent = perpendicularTangent(t, nrm);
    const float w = glm::dot(glm::cross(nrm, tangent), bitan[i]) < 0.0f ? -1.0f : 1.0f;
    mesh.tangents[i] = glm::vec4(tangent, w);
  }
}

}  // namespace HX::Geometry
