/*
 * Builds triangle meshes for simple solids from sizes and segment counts, returning each mesh by
 * value and keeping no state between calls. Builders that take an up axis work either from corners
 * written out per axis or in a local frame whose y runs along the axis, which a component
 * permutation then turns to world. The cylinder, cone and arrow share one ring builder; the arrow
 * joins two of its results. Integer counts are checked before anything is reserved. With positive
 * sizes, triangles run counter-clockwise seen from the side their normals point to, so a change of
 * ring direction needs a matching change of index order.
 */
#include "foundation/primitive_mesh.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace HX::Geometry {
namespace {

using Scene::MeshData;

// Single-precision turn constants, as the texture seams assume.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = kPi * 0.5f;

// World component k takes local component perm[k].
using Permutation = std::array<int, 3>;

// Both non-identity cases are cyclic shifts, so they rotate the shape and keep its winding;
// swapping just two components would mirror it and turn the triangles inside out. For Z, local (x,
// y, z) becomes world (z, x, y), which puts the local y axis on world z. Y takes the default
// branch.
Permutation permutationFor(UpAxis up) {
  switch (up) {
    case UpAxis::Z:
      return {2, 0, 1};
    case UpAxis::X:
      return {1, 2, 0};
    default:
      return {0, 1, 2};
  }
}

glm::vec3 toWorld(const glm::vec3& local, const Permutation& perm) {
  return {local[perm[0]], local[perm[1]], local[perm[2]]};
}

glm::vec3 unitUp(UpAxis up) { return toWorld(glm::vec3(0.0f, 1.0f, 0.0f), permutationFor(up)); }

// Never returns, so code after a call may rely on the count being in range. A sphere with one
// longitude gives "createSphere: num_longitudes must be at least 2, got 1".
[[noreturn]] void refuseCount(const char* builder, const char* parameter, int value, const char* requirement) {
  throw std::invalid_argument(std::string(builder) + ": " + parameter + " must be " + requirement + ", got " +
                              std::to_string(value));
}

// Vertex ids are 32-bit.
void checkVertexCount(const char* builder, int64_t count) {
  // The count arrives as 64 bits because the product of two int parameters can overflow an int
  // before it could be compared here.
  if (count > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    throw std::invalid_argument(std::string(builder) + ": " + std::to_string(count) +
                                " vertices exceed the 32-bit index range");
  }
}

void reserve(MeshData& m, size_t vertices, size_t indices) {
  m.positions.reserve(vertices);
  m.normals.reserve(vertices);
  m.uvs.reserve(vertices);
  m.indices.reserve(indices);
}

// Positions, normals and uvs are parallel arrays addressed by one index, so they must grow
// together.
void addVertex(MeshData& m, const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv) {
  m.positions.push_back(p);
  m.normals.push_back(n);
  m.uvs.push_back(uv);
}

void addTriangle(MeshData& m, uint32_t a, uint32_t b, uint32_t c) { m.indices.insert(m.indices.end(), {a, b, c}); }

// Normals are directions and stay as they are when the mesh moves.
void translate(MeshData& m, const glm::vec3& offset) {
  for (glm::vec3& p : m.positions) p += offset;
}

// Appends `tail`, shifting its indices past the vertices already present.
void append(MeshData& m, const MeshData& tail) {
  // Must be read before the inserts below, which change the size it is taken from.
  const auto base = static_cast<uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), tail.positions.begin(), tail.positions.end());
  m.normals.insert(m.normals.end(), tail.normals.begin(), tail.normals.end());
  m.uvs.insert(m.uvs.end(), tail.uvs.begin(), tail.uvs.end());
  for (uint32_t i : tail.indices) m.indices.push_back(base + i);
}

// The index order differs between faces because the corners run clockwise on some of them seen
// from outside; the indices make up for that, so corners and indices must be edited together.
struct BoxFace {
  glm::vec3 normal;
  std::array<glm::vec3, 4> cornerSigns;
  std::array<uint32_t, 6> indices;  // face-local, two triangles
};

// Faces -X, +X, -Y, +Y, -Z, +Z; corners 0..3 get uv (0,0) (1,0) (1,1) (0,1).
const std::array<BoxFace, 6> kBoxFaces = {{
    {{-1, 0, 0}, {{{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}}, {0, 1, 2, 0, 2, 3}},
    {{1, 0, 0}, {{{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}}}, {0, 2, 1, 0, 3, 2}},
    {{0, -1, 0}, {{{-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, -1, -1}}}, {0, 2, 1, 0, 3, 2}},
    {{0, 1, 0}, {{{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}}, {0, 1, 2, 0, 2, 3}},
    {{0, 0, -1}, {{{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}}, {0, 1, 2, 0, 2, 3}},
    {{0, 0, 1}, {{{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}}}, {0, 3, 2, 0, 2, 1}},
}};
const std::array<glm::vec2, 4> kFaceUvs = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// Shared builder of the cylinder and the cone, in the local frame (y along
// the axis), then permuted to world: cap centres, bottom and top cap rings,
// bottom and top side rings (no seam vertex).
MeshData makeCylinderMesh(const char* builder, float bottomRadius, float halfHeight, float topRadius,
                          const Permutation& perm, int n) {
  // One segment would divide by zero in the side rings' u, which is i / (n - 1).
  if (n == 1) refuseCount(builder, "segments", n, "at least 2 (or <= 0 for the cap centres only)");
  MeshData m;
  const int64_t vertexCount = n > 0 ? 4 * static_cast<int64_t>(n) + 2 : 2;
  checkVertexCount(builder, vertexCount);
  reserve(m, static_cast<size_t>(vertexCount), n > 0 ? 12 * static_cast<size_t>(n) : 0);

  const glm::vec3 down(0.0f, -1.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
  const auto vertex = [&](const glm::vec3& p, const glm::vec3& nrm, const glm::vec2& uv) {
    addVertex(m, toWorld(p, perm), toWorld(nrm, perm), uv);
  };
  vertex({0.0f, -halfHeight, 0.0f}, down, {0.5f, 0.5f});
  vertex({0.0f, halfHeight, 0.0f}, up, {0.5f, 0.5f});
  if (n <= 0) return m;

  const auto un = static_cast<uint32_t>(n);
  // Cap and side rings use the same angles, so their rims coincide exactly although their vertices
  // are separate, which lets the edge have two different normals.
  const auto angle = [n](int i) { return static_cast<float>(i) * kTwoPi / static_cast<float>(n); };
  // Cap rings: bottom at 2, top at n + 2.
  for (const auto& [radius, y, normal] : {std::tuple{bottomRadius, -halfHeight, down},
                                          std::tuple{topRadius, halfHeight, up}}) {
    for (int i = 0; i < n; ++i) {
      const float c = std::cos(angle(i)), s = std::sin(angle(i));
      vertex({radius * c, y, radius * s}, normal, {0.5f + 0.5f * c, 0.5f + 0.5f * s});
    }
  }
  // The modulo closes the fan: with n = 8 the last triangle is 0, 9, 2. The top fan below lists
  // its ring backwards, since the same turning direction seen from above is clockwise.
  for (uint32_t i = 0; i < un; ++i) addTriangle(m, 0, 2 + i, 2 + (i + 1) % un);
  const uint32_t t = un + 2;
  for (uint32_t i = 0; i < un; ++i) addTriangle(m, t + (i + 1) % un, t + i, 1);

  // Side rings: bottom at S, top at S + n.
  const float slope = std::atan2(bottomRadius - topRadius, 2.0f * halfHeight);
  // The side normal leans towards the narrower end by the wall's slope. A cylinder has slope 0 and
  // purely radial normals; a cone of radius 1 and height 1 has slope 45 degrees, so radial and
  // axial parts are both about 0.707.
  const float ca = std::cos(slope), sa = std::sin(slope);
  for (const auto& [radius, y, v] : {std::tuple{bottomRadius, -halfHeight, 0.0f},
                                     std::tuple{topRadius, halfHeight, 1.0f}}) {
    for (int i = 0; i < n; ++i) {
      const float c = std::cos(angle(i)), s = std::sin(angle(i));
      // u reaches 1 at the last vertex of the ring, so the quad that closes the ring runs from u =
      // 1 back to 0.
      vertex({radius * c, y, radius * s}, {ca * c, sa, ca * s},
             {static_cast<float>(i) / static_cast<float>(n - 1), v});
    }
  }
  const uint32_t side = 2 * un + 2;
  for (uint32_t i = 0; i < un; ++i) {
    const uint32_t a = side + i, b = side + (i + 1) % un;
    // On a cone the whole top ring lies at the apex, so this triangle has no area and the next one
    // alone forms the wall. The ring is still needed, as each of its vertices carries its own
    // normal.
    addTriangle(m, a + un, b + un, a);
    addTriangle(m, b + un, b, a);
  }
  return m;
}

}  // namespace

MeshData createCube(float size) { return createBox(size, size, size); }

MeshData createBox(float xScale, float yScale, float zScale) {
  const glm::vec3 half(xScale * 0.5f, yScale * 0.5f, zScale * 0.5f);
  MeshData m;
  reserve(m, 24, 36);
  // Corners are not shared between faces, because each face needs its own normal and uvs: 6 faces
  // of 4 vertices give 24, and 6 indices a face give 36.
  for (const BoxFace& face : kBoxFaces) {
    const auto base = static_cast<uint32_t>(m.positions.size());
    for (int c = 0; c < 4; ++c) addVertex(m, face.cornerSigns[c] * half, face.normal, kFaceUvs[c]);
    for (uint32_t i : face.indices) m.indices.push_back(base + i);
  }
  return m;
}

MeshData createPlane(float scale, UpAxis upAxis) {
  const float h = scale * 0.5f;
  // Corners in the order (-a, -b), (a, -b), (-a, b), (a, b) of each up axis's
  // in-plane axes.
  std::array<glm::vec3, 4> corners;
  switch (upAxis) {
    case UpAxis::Z:
      corners = {{{-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}}};
      break;
    case UpAxis::X:
      corners = {{{0, -h, -h}, {0, h, -h}, {0, -h, h}, {0, h, h}}};
      break;
    default:
      corners = {{{-h, 0, h}, {h, 0, h}, {-h, 0, -h}, {h, 0, -h}}};
      break;
  }
  const glm::vec3 normal = unitUp(upAxis);
  // The uvs run to the plane's size instead of 1, so a repeating texture keeps its density: a
  // plane of scale 10 shows it ten times along each side.
  const std::array<glm::vec2, 4> uvs = {{{0, 0}, {scale, 0}, {0, scale}, {scale, scale}}};
  MeshData m;
  for (int i = 0; i < 4; ++i) addVertex(m, corners[i], normal, uvs[i]);
  m.indices = {0, 1, 3, 0, 3, 2};
  return m;
}

MeshData createSphere(float radius, int numLongitudes, int numLatitudes) {
  constexpr const char* kBuilder = "createSphere";
  if (numLongitudes < 2) refuseCount(kBuilder, "num_longitudes", numLongitudes, "at least 2");
  if (numLatitudes < 2) refuseCount(kBuilder, "num_latitudes", numLatitudes, "at least 2");
  const int lon = numLongitudes, lat = numLatitudes;
  checkVertexCount(kBuilder, static_cast<int64_t>(lon) * lat);

  MeshData m;
  reserve(m, static_cast<size_t>(lon) * static_cast<size_t>(lat),
          6 * static_cast<size_t>(lon - 1) * static_cast<size_t>(lat - 1));
  // Both ends of each range get vertices, hence the divisions by count - 1 and the minimum of 2.
  // The poles are full rows and the seam is a doubled column with u = 0 and u = 1; they meet only
  // to within float rounding, so compare positions with a tolerance.
  const float thetaStep = kPi / static_cast<float>(lat - 1);
  const float phiStep = kTwoPi / static_cast<float>(lon - 1);
  for (int i = 0; i < lat; ++i) {
    const float theta = static_cast<float>(i) * thetaStep;
    const float st = std::sin(theta), ct = std::cos(theta);
    for (int j = 0; j < lon; ++j) {
      const float phi = static_cast<float>(j) * phiStep;
      const glm::vec3 n(st * std::cos(phi), st * std::sin(phi), ct);
      addVertex(m, radius * n, n,
                {static_cast<float>(j) / static_cast<float>(lon - 1), static_cast<float>(i) / static_cast<float>(lat - 1)});
    }
  }
  const auto ulon = static_cast<uint32_t>(lon);
  for (uint32_t i = 0; i + 1 < static_cast<uint32_t>(lat); ++i) {
    for (uint32_t j = 0; j + 1 < ulon; ++j) {
      const uint32_t a = i * ulon + j, b = a + 1, c = a + ulon, d = c + 1;
      // Triangles at the poles include some of practically no area, since a pole row's vertices
      // all fall on one point.
      addTriangle(m, a, c, b);
      addTriangle(m, c, d, b);
    }
  }
  return m;
}

MeshData createCapsule(float radius, float height, UpAxis upAxis, int segments) {
  constexpr const char* kBuilder = "createCapsule";
  // Zero would divide by zero in the angle and in u, so it throws; a negative count returns an
  // empty mesh instead.
  if (segments == 0) refuseCount(kBuilder, "segments", segments, "non-zero (at least 3 for a round capsule)");
  MeshData m;
  if (segments < 0) return m;
  const int n = segments;
  const int k = n > 19 ? n / 4 : 4;  // rings per quarter circle
  const int rows = 2 * k + 2;
  // One column more than segments, so the seam has vertices for both u = 0 and u = 1. For n = 32,
  // k is 8, giving 18 rows of 33 columns, or 594 vertices.
  const int64_t columns = static_cast<int64_t>(n) + 1;
  checkVertexCount(kBuilder, rows * columns);
  const Permutation perm = permutationFor(upAxis);

  reserve(m, static_cast<size_t>(rows) * static_cast<size_t>(columns),
          6 * static_cast<size_t>(n) * static_cast<size_t>(rows - 1));
  for (int row = 0; row < rows; ++row) {
    // Rows 0 to k form the upper cap and the rest the lower one. Rows k and k + 1 are both at the
    // equator angle but around different centres, so the band between them is the straight wall.
    // The height therefore measures the wall alone, and the capsule's full length is height + 2 *
    // radius.
    const bool upper = row <= k;
    const float theta = upper ? kHalfPi * static_cast<float>(row) / static_cast<float>(k)
                              : kHalfPi + kHalfPi * static_cast<float>(row - k - 1) / static_cast<float>(k);
    const glm::vec3 centre(0.0f, upper ? height * 0.5f : -height * 0.5f, 0.0f);
    const float st = std::sin(theta), ct = std::cos(theta);
    for (int j = 0; j <= n; ++j) {
      const float phi = static_cast<float>(j) * kTwoPi / static_cast<float>(n);
      const glm::vec3 normal(st * std::cos(phi), ct, st * std::sin(phi));
      addVertex(m, toWorld(centre + radius * normal, perm), toWorld(normal, perm),
                {static_cast<float>(j) / static_cast<float>(n), static_cast<float>(row) / static_cast<float>(rows - 1)});
    }
  }
  const auto un = static_cast<uint32_t>(n);
  for (uint32_t r = 0; r + 1 < static_cast<uint32_t>(rows); ++r) {
    for (uint32_t j = 0; j < un; ++j) {
      const uint32_t a = r * (un + 1) + j, b = a + 1, c = a + un + 1, d = c + 1;
      // The order is opposite to the sphere's because phi turns the other way about the axis here.
      addTriangle(m, a, b, c);
      addTriangle(m, b, d, c);
    }
  }
  return m;
}

MeshData createCylinder(float radius, float height, UpAxis upAxis, int segments) {
  return makeCylinderMesh("createCylinder", radius, height * 0.5f, radius, permutationFor(upAxis), segments);
}

MeshData createCone(float radius, float height, UpAxis upAxis, int segments) {
  return makeCylinderMesh("createCone", radius, height * 0.5f, 0.0f, permutationFor(upAxis), segments);
}

MeshData createArrow(float baseRadius, float baseHeight, UpAxis upAxis, float capRadius, float capHeight,
                     int segments) {
  constexpr const char* kBuilder = "createArrow";
  // A negative size selects the proportional default, while zero is kept as given.
  if (capRadius < 0.0f) capRadius = 1.8f * baseRadius;
  if (capHeight < 0.0f) capHeight = 0.18f * baseHeight;
  const Permutation perm = permutationFor(upAxis);
  const glm::vec3 up = unitUp(upAxis);
  MeshData shaft = makeCylinderMesh(kBuilder, baseRadius, baseHeight * 0.5f, baseRadius, perm, segments);
  translate(shaft, (baseHeight * 0.5f) * up);
  MeshData head = makeCylinderMesh(kBuilder, capRadius, capHeight * 0.5f, 0.0f, perm, segments);
  // The head's base sits 0.1% of the shaft's height below the shaft's top, so the two caps do not
  // share a plane. With baseHeight 1 and capHeight 0.18, the shaft spans 0 to 1 and the head 0.999
  // to 1.179.
  translate(head, (capHeight * 0.5f + baseHeight - baseHeight * 0.001f) * up);
  append(shaft, head);
  return shaft;
}

}  // namespace HX::Geometry
