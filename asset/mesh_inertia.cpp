#include "asset/mesh_inertia.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include "foundation/convex_hull.h"
#include "foundation/solid_integrals.h"

namespace HX::Asset::Detail {
namespace {

// An open surface's area vectors do not cancel; a closed one's do, up to
// rounding (and to cracks between faces, which this lets through).
constexpr double kClosedSurfaceTolerance = 1e-3;

struct Triangle {
  glm::dvec3 a, b, c;
};

std::vector<Triangle> trianglesOf(const HX::Scene::MeshData& mesh) {
  std::vector<Triangle> out;
  out.reserve(mesh.indices.size() / 3);
  const size_t n = mesh.positions.size();
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const uint32_t ia = mesh.indices[i], ib = mesh.indices[i + 1], ic = mesh.indices[i + 2];
    if (ia >= n || ib >= n || ic >= n) continue;
    out.push_back({glm::dvec3(mesh.positions[ia]), glm::dvec3(mesh.positions[ib]), glm::dvec3(mesh.positions[ic])});
  }
  return out;
}

// The largest distance of a vertex from the vertices' mean along an axis.
double extentOf(const std::vector<Triangle>& triangles, const glm::dvec3& mean) {
  double extent = 0.0;
  for (const Triangle& t : triangles) {
    for (const glm::dvec3& p : {t.a, t.b, t.c}) {
      const glm::dvec3 d = glm::abs(p - mean);
      extent = std::max({extent, d.x, d.y, d.z});
    }
  }
  return extent;
}

Eigen::Matrix3f toEigen(const glm::dmat3& m) {
  Eigen::Matrix3f out;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) out(row, col) = static_cast<float>(m[col][row]);
  }
  return out;
}

Eigen::Vector3f toEigen(const glm::dvec3& v) { return Eigen::Vector3d(v.x, v.y, v.z).cast<float>(); }

// The tetrahedra from `apex` to every face, each counted with its absolute
// volume (a face is turned round when its tetrahedron is negative).
HX::Geometry::SolidIntegrals absoluteIntegrals(const std::vector<Triangle>& triangles, const glm::dvec3& apex) {
  HX::Geometry::SolidIntegrals integrals(apex);
  for (const Triangle& t : triangles) {
    const bool negative = glm::dot(t.a - apex, glm::cross(t.b - apex, t.c - apex)) < 0.0;
    if (negative) {
      integrals.addTriangle(t.a, t.c, t.b);
    } else {
      integrals.addTriangle(t.a, t.b, t.c);
    }
  }
  return integrals;
}

// The unit-density inertia of `integrals` about `point` (parallel axes).
glm::dmat3 inertiaAbout(const HX::Geometry::SolidIntegrals& integrals, const glm::dvec3& point) {
  const glm::dvec3 d = integrals.centre() - point;
  return integrals.inertia() + integrals.volume() * (glm::dmat3(glm::dot(d, d)) - glm::outerProduct(d, d));
}

MeshMass legacyMass(const std::vector<Triangle>& triangles) {
  MeshMass out;
  // The faces' centre: their centroids weighted by area.
  glm::dvec3 faceCentre(0.0);
  double area = 0.0;
  for (const Triangle& t : triangles) {
    const double a = 0.5 * glm::length(glm::cross(t.b - t.a, t.c - t.a));
    faceCentre += a * (t.a + t.b + t.c) / 3.0;
    area += a;
  }
  if (!(area > 0.0) || !std::isfinite(area)) {
    out.problem = "it has no area";
    return out;
  }
  faceCentre /= area;
  // The centre from tetrahedra on the faces' centre; the moments from
  // tetrahedra on that centre, about it.
  const glm::dvec3 centre = absoluteIntegrals(triangles, faceCentre).centre();
  const HX::Geometry::SolidIntegrals solid = absoluteIntegrals(triangles, centre);
  const double volume = solid.volume();
  const double extent = extentOf(triangles, centre);
  if (!(volume > 1e-9 * extent * extent * extent) || !std::isfinite(volume)) {
    out.problem = "it bounds no volume (it is flat)";
    return out;
  }
  const glm::dmat3 tensor = inertiaAbout(solid, centre);
  // The box of the same principal moments per unit mass: half sides a, b, c
  // with a² = 3/2 (I1 + I2 - I0) / m and so on.
  Eigen::Matrix3d perMass;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) perMass(row, col) = tensor[col][row] / volume;
  }
  const Eigen::Vector3d moments = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(perMass, Eigen::EigenvaluesOnly)
                                      .eigenvalues();
  double boxVolume = 8.0;
  for (int i = 0; i < 3; ++i) {
    const double squared = 1.5 * (moments[(i + 1) % 3] + moments[(i + 2) % 3] - moments[i]);
    boxVolume *= std::sqrt(std::max(squared, 0.0));
  }
  if (!(boxVolume > 0.0) || !std::isfinite(boxVolume)) {
    out.problem = "its equivalent inertia box is flat";
    return out;
  }
  out.usable = true;
  out.measure = boxVolume;
  out.centre = toEigen(centre);
  out.inertia = toEigen(tensor * (boxVolume / volume));
  return out;
}

// Whether some edge is walked twice in the same direction: two faces that
// share it then wind against each other. Vertices are told apart by their
// positions, as a mesh read from STL repeats them per face.
bool inconsistentlyOriented(const std::vector<Triangle>& triangles) {
  struct Key {
    std::array<double, 6> c;
    bool operator==(const Key& o) const { return c == o.c; }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      size_t h = 1469598103934665603ull;
      for (double v : k.c) {
        uint64_t bits = 0;
        v = v == 0.0 ? 0.0 : v;  // -0 and +0 are one position
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
      }
      return h;
    }
  };
  std::unordered_map<Key, int, Hash> directed;
  directed.reserve(triangles.size() * 3);
  for (const Triangle& t : triangles) {
    for (const auto& [p, q] : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}}) {
      if (p == q) continue;
      if (++directed[Key{{p.x, p.y, p.z, q.x, q.y, q.z}}] > 1) return true;
    }
  }
  return false;
}

MeshMass exactMass(const std::vector<Triangle>& triangles) {
  if (inconsistentlyOriented(triangles)) {
    MeshMass out = legacyMass(triangles);
    const std::string legacyProblem = out.problem;
    out.problem = "its faces are not consistently oriented, which MuJoCo's inertia=\"exact\" refuses; ";
    out.problem += out.usable ? "its inertia=\"legacy\" mass is used" : "nor does it have a legacy mass: " + legacyProblem;
    return out;
  }
  MeshMass out;
  // The apex at the vertices' mean keeps the sums small next to the result.
  glm::dvec3 mean(0.0);
  for (const Triangle& t : triangles) mean += t.a + t.b + t.c;
  mean /= static_cast<double>(3 * triangles.size());
  const double extent = extentOf(triangles, mean);
  HX::Geometry::SolidIntegrals integrals(mean);
  for (const Triangle& t : triangles) integrals.addTriangle(t.a, t.b, t.c);
  const double signedVolume = integrals.volume();
  const glm::dvec3 gap = integrals.vectorArea();
  const bool closed = std::sqrt(glm::dot(gap, gap)) <= kClosedSurfaceTolerance * integrals.area();
  const double sign = signedVolume > 0.0 ? 1.0 : closed ? -1.0 : 0.0;
  if (!(sign * signedVolume > 1e-9 * extent * extent * extent) || !std::isfinite(signedVolume)) {
    out.problem = fmt::format("it bounds no positive volume (signed volume {:.6g}; it is open, flat or inside-out)",
                              signedVolume);
    return out;
  }
  out.usable = true;
  out.measure = sign * signedVolume;
  out.centre = toEigen(integrals.centre());
  out.inertia = toEigen(sign * integrals.inertia());
  return out;
}

MeshMass convexMass(const std::vector<Triangle>& triangles) {
  MeshMass out;
  std::vector<glm::dvec3> points;
  points.reserve(3 * triangles.size());
  for (const Triangle& t : triangles) points.insert(points.end(), {t.a, t.b, t.c});
  const std::optional<HX::Geometry::SolidMass> solid = HX::Geometry::solidOf(HX::Geometry::convexHullOf(points));
  if (!solid) {
    out.problem = "its convex hull is flat";
    return out;
  }
  out.usable = true;
  out.measure = solid->mass;
  out.centre = toEigen(solid->centre);
  out.inertia = toEigen(solid->inertia);
  return out;
}

// Each face a thin sheet: over a triangle of area A and vertices v,
// the integral of x xᵀ is A/12 (Σ v vᵀ + s sᵀ) with s = Σ v.
MeshMass shellMass(const std::vector<Triangle>& triangles) {
  MeshMass out;
  double area = 0.0;
  glm::dvec3 moment(0.0);
  glm::dmat3 covariance(0.0);
  for (const Triangle& t : triangles) {
    const double a = 0.5 * glm::length(glm::cross(t.b - t.a, t.c - t.a));
    const glm::dvec3 s = t.a + t.b + t.c;
    area += a;
    moment += a * s / 3.0;
    covariance += (a / 12.0) * (glm::outerProduct(t.a, t.a) + glm::outerProduct(t.b, t.b) +
                                glm::outerProduct(t.c, t.c) + glm::outerProduct(s, s));
  }
  if (!(area > 0.0) || !std::isfinite(area)) {
    out.problem = "it has no area";
    return out;
  }
  const glm::dvec3 centre = moment / area;
  const glm::dmat3 central = covariance - area * glm::outerProduct(centre, centre);
  const double trace = central[0][0] + central[1][1] + central[2][2];
  out.usable = true;
  out.measure = area;
  out.centre = toEigen(centre);
  out.inertia = toEigen(glm::dmat3(trace) - central);
  return out;
}

}  // namespace

std::optional<MeshInertia> meshInertiaFromWord(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, MeshInertia>, 4> kWords = {
      std::pair{"legacy", MeshInertia::LEGACY}, std::pair{"exact", MeshInertia::EXACT},
      std::pair{"convex", MeshInertia::CONVEX}, std::pair{"shell", MeshInertia::SHELL}};
  for (const auto& [w, mode] : kWords) {
    if (w == word) return mode;
  }
  return std::nullopt;
}

MeshMass meshMassOf(const HX::Scene::MeshData& mesh, MeshInertia mode) {
  const std::vector<Triangle> triangles = trianglesOf(mesh);
  if (triangles.empty()) {
    MeshMass out;
    out.problem = "it has no triangles";
    return out;
  }
  switch (mode) {
    case MeshInertia::LEGACY:
      return legacyMass(triangles);
    case MeshInertia::EXACT:
      return exactMass(triangles);
    case MeshInertia::CONVEX:
      return convexMass(triangles);
    case MeshInertia::SHELL:
      return shellMass(triangles);
  }
  return {};
}

}  // namespace HX::Asset::Detail
