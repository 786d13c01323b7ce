#include "scene/usd/usd_repeated_meshes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "foundation/tangents.h"
#include "scene/usd/usd_finite_values.h"
#include "scene/usd/usd_transforms.h"

namespace HX::Scene::Usd {
namespace {

// A rotation times a uniform scale, within 1e-3 of the scale: r r^T is then
// s^2 times the identity.
bool nearlySimilarity(const glm::dmat3& r) {
  const glm::dmat3 g = r * glm::transpose(r);
  const double s2 = (g[0][0] + g[1][1] + g[2][2]) / 3.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!(std::abs(g[i][j] - (i == j ? s2 : 0.0)) <= 1e-3 * s2)) return false;
    }
  }
  return true;
}

// What moving reads of a vertex, as bits: equal keys move alike.
using VertexKey = std::array<uint32_t, 10>;

struct VertexKeyHash {
  std::size_t operator()(const VertexKey& key) const {
    std::size_t h = 0;
    for (const uint32_t v : key) h = (h ^ v) * 0x100000001b3ULL;
    return h;
  }
};

}  // namespace

bool RepeatedMeshes::repeated(const PlacedMesh& placed) {
  return placed.pointInstanced || placed.prim.isInstanceProxy();
}

bool RepeatedMeshes::movable(const glm::dmat4& m) {
  const bool affine = m[0][3] == 0.0 && m[1][3] == 0.0 && m[2][3] == 0.0 && m[3][3] == 1.0;
  return affine && glm::determinant(glm::dmat3(m)) > 0.0;
}

std::pair<RepeatedMeshes::Local&, bool> RepeatedMeshes::ownFrame(const Prim& prim) {
  auto [it, fresh] = local_.try_emplace(prim.opinionsKey());
  return {it->second, fresh};
}

void RepeatedMeshes::index(Local& local, MeshData mesh) {
  const std::size_t n = mesh.positions.size();
  const bool normals = mesh.normals.size() == n;
  const bool tangents = mesh.tangents.size() == n;
  local.distinctOf.resize(n);
  local.firstOf.clear();
  std::unordered_map<VertexKey, uint32_t, VertexKeyHash> seen;
  seen.reserve(n);
  for (std::size_t v = 0; v < n; ++v) {
    VertexKey key{};
    std::memcpy(key.data(), &mesh.positions[v], sizeof(glm::vec3));
    if (normals) std::memcpy(key.data() + 3, &mesh.normals[v], sizeof(glm::vec3));
    if (tangents) std::memcpy(key.data() + 6, &mesh.tangents[v], sizeof(glm::vec4));
    const auto [it, fresh] = seen.try_emplace(key, static_cast<uint32_t>(local.firstOf.size()));
    if (fresh) local.firstOf.push_back(static_cast<uint32_t>(v));
    local.distinctOf[v] = it->second;
  }
  // Every vertex its own (a welded mesh): no table.
  if (local.firstOf.size() == n) {
    local.distinctOf.clear();
    local.firstOf.clear();
  }
  local.mesh = std::move(mesh);
}

bool RepeatedMeshes::moveTo(const Local& local, const glm::dmat4& m, MeshData& out) {
  const MeshData& mesh = local.mesh;
  const std::size_t n = mesh.positions.size();
  // Without a table each vertex is moved straight into `out`.
  const bool shared = !local.firstOf.empty();
  const std::size_t distinct = shared ? local.firstOf.size() : n;
  const bool normals = mesh.normals.size() == n;
  const glm::dmat3 linear(m);
  const glm::dmat3 normalBlock = normalMatrix(m);
  // Tangents turn with the surface only under a (near) similarity;
  // otherwise they are made again for the moved mesh.
  const bool similar = nearlySimilarity(linear);
  const bool turnTangents = similar && normals && mesh.tangents.size() == n;
  // The distinct vertices moved, into `out` itself when each is its own.
  MeshData& to = shared ? moved_ : out;
  to.positions.resize(distinct);
  if (normals) to.normals.resize(distinct);
  if (turnTangents) to.tangents.resize(distinct);
  for (std::size_t d = 0; d < distinct; ++d) {
    const std::size_t v = shared ? local.firstOf[d] : d;
    const glm::dvec3 p = transformPoint(m, glm::dvec3(mesh.positions[v]));
    // Narrowed only when it fits: a point carried past the float range
    // makes the mesh unusable there.
    if (!finiteAsFloat(p.x) || !finiteAsFloat(p.y) || !finiteAsFloat(p.z)) return false;
    to.positions[d] = glm::vec3(p);
    if (normals) to.normals[d] = transformNormal(normalBlock, mesh.normals[v]);
    if (turnTangents) {
      const glm::vec4& t = mesh.tangents[v];
      to.tangents[d] = glm::vec4(glm::vec3(linear * glm::dvec3(t.x, t.y, t.z)), t.w);
    }
  }
  if (turnTangents) HX::Geometry::orthonormalizeTangents(to);
  if (shared) {
    const auto gather = [&]<class T>(const std::vector<T>& from, std::vector<T>& into) {
      into.resize(n);
      for (std::size_t v = 0; v < n; ++v) into[v] = from[local.distinctOf[v]];
    };
    gather(moved_.positions, out.positions);
    if (normals) gather(moved_.normals, out.normals);
    if (turnTangents) gather(moved_.tangents, out.tangents);
  }
  if (!normals) {
    out.normals.clear();
    for (const glm::vec3& normal : mesh.normals) out.normals.push_back(transformNormal(normalBlock, normal));
  }
  out.uvs = mesh.uvs;
  out.indices = mesh.indices;
  if (!similar) {
    HX::Geometry::computeTangents(out);
  } else if (!turnTangents) {
    out.tangents = mesh.tangents;  // too few to go with the vertices: none turned
  }
  return true;
}

}  // namespace HX::Scene::Usd
