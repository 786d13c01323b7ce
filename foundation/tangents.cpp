#include "foundation/tangents.h"

#include <cmath>
#include <cstddef>
#include <limits>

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
    glm::vec4& t = mesh.tangents[i];
    const float handedness = t.w < 0.0f ? -1.0f : 1.0f;
    const glm::vec3 n = unitNormalOrUp(mesh.normals[i]);
    t = glm::vec4(perpendicularTangent(glm::vec3(t), n), handedness);
  }
}

// The generator's preconditions: one normal and texture coordinate per
// position and a whole, in-range triangle list.
bool isCompleteTriangleMesh(const Scene::MeshData& mesh) {
  const size_t n = mesh.positions.size();
  if (n == 0 || mesh.normals.size() != n || mesh.uvs.size() != n) return false;
  if (mesh.indices.size() <= 2 || mesh.indices.size() % 3 != 0) return false;
  // Face counts and corner ids must fit the callbacks' int arguments.
  if (mesh.indices.size() / 3 > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  for (uint32_t i : mesh.indices) {
    if (i >= n) return false;
  }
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

void computeTangents(Scene::MeshData& mesh) {
  mesh.tangents.clear();
  if (isCompleteTriangleMesh(mesh)) {
    mesh.tangents.assign(mesh.positions.size(), glm::vec4(0.0f));
    Detail::MikkUserData userData{&mesh};
    const TangentSpaceContext context{&Detail::meshTangentSpaceCallbacks(), &userData};
    if (generateTangentSpace(context)) {
      orthonormalizeTangents(mesh);
      return;
    }
    mesh.tangents.clear();
  }
  computeFallbackTangents(mesh);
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
