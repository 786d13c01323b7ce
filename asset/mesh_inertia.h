#pragma once
// The mass properties of a mesh geom as MuJoCo's compiler gives them, by the
// mesh asset's inertia mode:
//   LEGACY  MuJoCo's default: every tetrahedron from the faces' centre to a
//           face counts with its absolute volume (so a convex mesh comes out
//           right whatever its winding), and the mass is that of the box of
//           equal principal moments per unit mass, as MuJoCo compiles it;
//   EXACT   the solid the surface bounds, exactly (a closed inside-out
//           surface by its absolute volume);
//   CONVEX  the solid of the mesh's convex hull;
//   SHELL   the surface itself, the density then being per unit area.
// Used by the MJCF importer for mesh geoms of bodies without an <inertial>.
//
// Units are those of the mesh: `measure` is a volume (length^3) or, for
// SHELL, an area (length^2); `inertia` is the tensor about `centre` at unit
// density, in the mesh frame. Double precision inside; never throws.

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
  // False when the mode cannot give the mesh a mass (an open or flat surface
  // under EXACT, a flat hull, no area); `problem` then says why.
  bool usable = false;
  double measure = 0.0;  // volume, or area for SHELL: the mass at unit density
  Eigen::Vector3f centre = Eigen::Vector3f::Zero();
  Eigen::Matrix3f inertia = Eigen::Matrix3f::Zero();
  // Set also on a usable result that stands in for what the mode asked:
  // EXACT on faces that are not consistently oriented, which MuJoCo
  // refuses, gives the LEGACY result.
  std::string problem;
};

MeshMass meshMassOf(const HX::Scene::MeshData& mesh, MeshInertia mode);

}  // namespace HX::Asset::Detail
