#pragma once
// The mass properties of a mesh geom as MuJoCo's compiler gives them, by the
// mesh asset's inertia mode. LEGACY and EXACT both sum the pyramids from one
// apex to every face: the apex is the faces' centre (their centroids
// weighted by area) for a first sum, whose centre of volume is the mesh's
// centre and the apex of a second sum that gives the volume and the moments
// about that centre.
//   LEGACY  MuJoCo's default: each pyramid counts with its absolute volume,
//           so a convex mesh (or one whose every face the centre sees from
//           inside) comes out exact, whatever its winding, and a mesh that
//           is not so over-counts;
//   EXACT   signed pyramids: the solid a closed, consistently wound surface
//           bounds, exactly. An open surface gives what MuJoCo gives (the
//           signed pyramids from the centre), with a note that it bounds no
//           solid; faces wound against each other, which MuJoCo refuses,
//           give LEGACY's result with a note; a closed surface wound inward,
//           which MuJoCo refuses too, is taken turned outward with a note;
//   CONVEX  the solid of the mesh's convex hull;
//   SHELL   the surface itself, the density then being per unit area.
// A mesh given by vertices only (no triangles) is its convex hull, as in
// MuJoCo: the hull's solid under LEGACY, EXACT and CONVEX, its surface
// under SHELL. Used by the MJCF importer for mesh geoms of bodies without an
// <inertial>.
//
// Units are those of the mesh: `measure` is a volume (length^3) or, for
// SHELL, an area (length^2); `inertia` is the tensor about `centre` at unit
// density (length^5, or length^4 for SHELL), in the mesh frame. Double
// precision inside and out, so meshes far beyond a metre (a side of 1e10
// gives moments near 1e50) or far below it keep their values. MuJoCo's
// smallest volume and area, 1e-15, applies in the mesh's units. Never throws
// but std::bad_alloc.

#include <optional>
#include <string>
#include <string_view>

#include <Eigen/Core>

#include "scene/mesh_data.h"

namespace HX::Asset::Detail {

enum class MeshInertia { LEGACY, EXACT, CONVEX, SHELL };

// The mode an MJCF inertia word names ("legacy", "exact", "convex",
// "shell"); nullopt for any other word.
std::optional<MeshInertia> meshInertiaFromWord(std::string_view word);

struct MeshMass {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // False when the mode cannot give the mesh a mass; `problem` then says
  // why, as a clause to follow the mesh's name ("it bounds no volume (it is
  // flat)", "its volume 1.7e-16 is below ...").
  bool usable = false;
  double measure = 0.0;  // volume, or area for SHELL: the mass at unit density
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
  // Set also on a usable result that stands in for what the mode asked or
  // that MuJoCo would refuse: EXACT on an open surface, on faces wound
  // against each other, on a closed surface wound inward.
  std::string problem;
};

MeshMass meshMassOf(const HX::Scene::MeshData& mesh, MeshInertia mode);

}  // namespace HX::Asset::Detail
