#include "asset/mesh_inertia.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include "asset/mesh_hull.h"
#include "foundation/solid_integrals.h"

namespace HX::Asset::Detail {
namespace {

// MuJoCo refuses a mesh whose volume (or, for a shell, area) is below its
// smallest value, mjMINVAL.
constexpr double kMinMeasure = 1e-15;
// A volume this small next to the cube of the mesh's extent is the rounding
// of a flat surface, not a solid.
constexpr double kFlatVolume = 1e-12;

// A mesh's triangles, read in place: index triples whose indices are all
// below the vertex count.
class Faces {
 public:
  explicit Faces(const HX::Scene::MeshData& mesh) : positions_(mesh.positions), indices_(mesh.indices) {}

  template <class F>
  void forEach(F&& f) const {
    const size_t n = positions_.size();
    for (size_t i = 0; i + 2 < indices_.size(); i += 3) {
      const uint32_t a = indices_[i], b = indices_[i + 1], c = indices_[i + 2];
      if (a >= n || b >= n || c >= n) continue;
      f(glm::dvec3(positions_[a]), glm::dvec3(positions_[b]), glm::dvec3(positions_[c]));
    }
  }

  bool empty() const {
    const size_t n = positions_.size();
    for (size_t i = 0; i + 2 < indices_.size(); i += 3) {
      if (indices_[i] < n && indices_[i + 1] < n && indices_[i + 2] < n) return false;
    }
    return true;
  }

  // The largest distance of a vertex from `point` along an axis.
  double extentFrom(const glm::dvec3& point) const {
    double extent = 0.0;
    forEach([&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
      for (const glm::dvec3& p : {a, b, c}) {
        const glm::dvec3 d = glm::abs(p - point);
        extent = std::max({extent, d.x, d.y, d.z});
      }
    });
    return extent;
  }

 private:
  std::span<const glm::vec3> positions_;
  std::span<const uint32_t> indices_;
};

double areaOf(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
  return 0.5 * glm::length(glm::cross(b - a, c - a));
}

// The faces' centre (their centroids weighted by area) and their area.
std::pair<glm::dvec3, double> faceCentreOf(const Faces& faces) {
  glm::dvec3 moment(0.0);
  double area = 0.0;
  faces.forEach([&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
    const double w = areaOf(a, b, c);
    moment += w * (a + b + c) / 3.0;
    area += w;
  });
  return {area > 0.0 ? moment / area : glm::dvec3(0.0), area};
}

// The pyramids from `apex` to every face, signed, or each turned round to
// count positive when `absolute`.
HX::Geometry::SolidIntegrals pyramidsFrom(const Faces& faces, const glm::dvec3& apex, bool absolute) {
  HX::Geometry::SolidIntegrals integrals(apex);
  faces.forEach([&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
    if (absolute && glm::dot(a - apex, glm::cross(b - apex, c - apex)) < 0.0) {
      integrals.addTriangle(a, c, b);
    } else {
      integrals.addTriangle(a, b, c);
    }
  });
  return integrals;
}

struct PyramidSums {
  double volume = 0.0;     // of the second sum
  glm::dvec3 centre{0.0};  // the first sum's centre of volume: the second's apex
  glm::dmat3 inertia{0.0};  // the second sum's moments about `centre`, unit density
  double extent = 0.0;      // of the vertices about `centre`
};

// The two sums of pyramids LEGACY and EXACT weigh by: from the faces'
// centre, whose centre of volume is the apex of the second. nullopt when the
// faces have no area.
std::optional<PyramidSums> pyramidSumsOf(const Faces& faces, bool absolute) {
  const auto [faceCentre, area] = faceCentreOf(faces);
  if (!(area > 0.0) || !std::isfinite(area)) return std::nullopt;
  PyramidSums out;
  out.centre = pyramidsFrom(faces, faceCentre, absolute).centre();
  const HX::Geometry::SolidIntegrals second = pyramidsFrom(faces, out.centre, absolute);
  out.volume = second.volume();
  const glm::dvec3 d = second.centre() - out.centre;
  out.inertia = second.inertia() + out.volume * (glm::dmat3(glm::dot(d, d)) - glm::outerProduct(d, d));
  out.extent = faces.extentFrom(out.centre);
  return out;
}

Eigen::Vector3d toEigen(const glm::dvec3& v) { return {v.x, v.y, v.z}; }

Eigen::Matrix3d toEigen(const glm::dmat3& m) {
  Eigen::Matrix3d out;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) out(row, col) = m[col][row];
  }
  return out;
}

MeshMass usableMass(double measure, const glm::dvec3& centre, const glm::dmat3& inertia) {
  MeshMass out;
  out.usable = true;
  out.measure = measure;
  out.centre = toEigen(centre);
  out.inertia = toEigen(inertia);
  return out;
}

MeshMass unusable(std::string problem) {
  MeshMass out;
  out.problem = std::move(problem);
  return out;
}

// Why a positive `volume` cannot weigh the mesh, or nullopt when it can.
std::optional<std::string> volumeProblem(double volume, double extent) {
  if (!(volume > kFlatVolume * extent * extent * extent) || !std::isfinite(volume)) {
    return "it bounds no volume (it is flat)";
  }
  if (volume < kMinMeasure) {
    return fmt::format("its volume {:.3g} is below MuJoCo's smallest mesh volume, {:g}, which MuJoCo refuses "
                       "(inertia=\"shell\" weighs its surface)",
                       volume, kMinMeasure);
  }
  return std::nullopt;
}

// The mass of the pyramid sums: LEGACY's when `absolute`, otherwise the
// solid of a closed, outward-wound surface (a convex hull).
MeshMass solidMass(const Faces& faces, bool absolute) {
  const std::optional<PyramidSums> s = pyramidSumsOf(faces, absolute);
  if (!s) return unusable("it has no area");
  if (std::optional<std::string> problem = volumeProblem(s->volume, s->extent)) return unusable(std::move(*problem));
  return usableMass(s->volume, s->centre, s->inertia);
}

// How the faces meet along their edges, vertices told apart by position
// (a mesh read from STL repeats them per face).
struct EdgeCount {
  bool crossed = false;  // some edge walked twice the same way: faces wound against each other
  size_t open = 0;       // edges walked without the opposite walk: the surface's border
};

EdgeCount edgeCountOf(const HX::Scene::MeshData& mesh) {
  const std::vector<uint32_t> ids = distinctPositionsOf(mesh.positions).ids;
  std::vector<uint64_t> edges;
  edges.reserve(mesh.indices.size());
  const size_t n = mesh.positions.size();
  for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    const std::array<uint32_t, 3> corner = {mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]};
    if (corner[0] >= n || corner[1] >= n || corner[2] >= n) continue;
    for (int k = 0; k < 3; ++k) {
      const uint64_t from = ids[corner[k]], to = ids[corner[(k + 1) % 3]];
      if (from != to) edges.push_back(from << 32 | to);
    }
  }
  std::sort(edges.begin(), edges.end());
  EdgeCount out;
  out.crossed = std::adjacent_find(edges.begin(), edges.end()) != edges.end();
  for (const uint64_t e : edges) {
    const uint64_t reverse = (e << 32) | (e >> 32);
    out.open += !std::binary_search(edges.begin(), edges.end(), reverse);
  }
  return out;
}

MeshMass exactMass(const HX::Scene::MeshData& mesh, const Faces& faces) {
  const EdgeCount edges = edgeCountOf(mesh);
  if (edges.crossed) {
    MeshMass out = solidMass(faces, true);
    const std::string legacyProblem = out.problem;
    out.problem = "its faces are not consistently oriented, which MuJoCo's inertia=\"exact\" refuses; ";
    out.problem +=
        out.usable ? "its inertia=\"legacy\" mass is used" : "nor does it have a legacy mass: " + legacyProblem;
    return out;
  }
  std::optional<PyramidSums> s = pyramidSumsOf(faces, false);
  if (!s) return unusable("it has no area");
  const bool closed = edges.open == 0;
  const bool inward = closed && s->volume < 0.0;
  if (inward) {
    s->volume = -s->volume;
    s->inertia = -s->inertia;
  }
  if (!(s->volume > kFlatVolume * s->extent * s->extent * s->extent) || !std::isfinite(s->volume)) {
    return unusable(fmt::format(
        "it bounds no positive volume (signed volume {:.6g}; it is open, flat or inside-out)", s->volume));
  }
  if (std::optional<std::string> problem = volumeProblem(s->volume, s->extent)) return unusable(std::move(*problem));
  MeshMass out = usableMass(s->volume, s->centre, s->inertia);
  if (inward) {
    out.problem = "its faces wind inward (its signed volume is negative), which MuJoCo's inertia=\"exact\" "
                  "refuses; it is weighed turned outward";
  } else if (!closed) {
    out.problem = fmt::format(
        "it is not closed ({} of its edges border one face only), so it bounds no solid; MuJoCo's "
        "inertia=\"exact\" value is used: the signed pyramids from its centre to its faces",
        edges.open);
  }
  return out;
}

// Each face a thin sheet: over a triangle of area A and vertices v (taken
// about the faces' centre, so that a mesh far from its origin keeps its
// digits), the integral of x xᵀ is A/12 (Σ v vᵀ + s sᵀ) with s = Σ v.
MeshMass shellMass(const Faces& faces) {
  // Plain variables rather than a structured binding: the lambda below
  // captures the centre, which C++20 compilers before clang 16 refuse for a
  // binding.
  const std::pair<glm::dvec3, double> centreAndArea = faceCentreOf(faces);
  const glm::dvec3 centre = centreAndArea.first;
  const double area = centreAndArea.second;
  if (!(area > 0.0) || !std::isfinite(area)) return unusable("it has no area");
  if (area < kMinMeasure) {
    return unusable(fmt::format("its area {:.3g} is below MuJoCo's smallest mesh area, {:g}, which MuJoCo refuses",
                                area, kMinMeasure));
  }
  glm::dmat3 covariance(0.0);
  faces.forEach([&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
    const glm::dvec3 p = a - centre, q = b - centre, r = c - centre;
    const glm::dvec3 s = p + q + r;
    covariance += (areaOf(a, b, c) / 12.0) * (glm::outerProduct(p, p) + glm::outerProduct(q, q) +
                                              glm::outerProduct(r, r) + glm::outerProduct(s, s));
  });
  const double trace = covariance[0][0] + covariance[1][1] + covariance[2][2];
  return usableMass(area, centre, glm::dmat3(trace) - covariance);
}

// A mesh given by vertices only is its convex hull.
MeshMass pointsMass(const HX::Scene::MeshData& mesh, MeshInertia mode) {
  if (mesh.positions.empty()) return unusable("it has no triangles");
  const std::optional<HX::Scene::MeshData> hull = convexHullTriangles(mesh.positions);
  if (!hull) {
    return unusable(fmt::format(
        "it has no faces, and its {} vertices have no convex hull (fewer than four distinct points, or all in "
        "one plane)",
        mesh.positions.size()));
  }
  const Faces faces(*hull);
  return mode == MeshInertia::SHELL ? shellMass(faces) : solidMass(faces, false);
}

MeshMass convexMass(const HX::Scene::MeshData& mesh) {
  const std::optional<HX::Scene::MeshData> hull = convexHullTriangles(mesh.positions);
  if (!hull) return unusable("its convex hull is flat");
  return solidMass(Faces(*hull), false);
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
  const Faces faces(mesh);
  if (faces.empty()) return pointsMass(mesh, mode);
  switch (mode) {
    case MeshInertia::LEGACY:
      return solidMass(faces, true);
    case MeshInertia::EXACT:
      return exactMass(mesh, faces);
    case MeshInertia::CONVEX:
      return convexMass(mesh);
    case MeshInertia::SHELL:
      return shellMass(faces);
  }
  return {};
}

}  // namespace HX::Asset::Detail
