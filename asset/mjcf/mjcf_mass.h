#pragma once
// MJCF mass rules: what each geom adds to its body's mass (primitives,
// ellipsoids and meshes, by density or given mass, under the compiler's
// inertiafromgeom), a body's <inertial>, the body's total from its geoms,
// the compiler's boundmass and boundinertia, then its settotalmass. Masses are kg, lengths
// import units, moments kg·(import unit)²; tensors are in the body frame.
// Internal to the MJCF importer.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "asset/mesh_inertia.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// The mass properties of one geom in the body frame: `inertia` is the tensor
// about the geom's own centre, turned by its orientation.
struct GeomMassData {
  float mass = 0.0f;
  Eigen::Vector3f com = Eigen::Vector3f::Zero();
  Eigen::Matrix3f inertia = Eigen::Matrix3f::Zero();
};
using MassList = std::vector<GeomMassData>;

// The mass properties of a built primitive whose lengths are in import
// units (a zero size gives a zero mass); nullopt for meshes.
std::optional<GeomMassData> computeGeomMassData(const CollisionGeomDesc& geom, float density);

// The mass properties of an ellipsoid whose semi-axes are `ellipsoid.size`,
// at `ellipsoid.pos` and `ellipsoid.quat`.
GeomMassData ellipsoidMassData(const CollisionGeomDesc& ellipsoid, float density);

// A geom's mass properties at a density (kg/m^3); nullopt when it adds none,
// having said why.
using MassAtDensity = std::function<std::optional<GeomMassData>(float density)>;

// Appends a geom's share of its body's mass to `masses` (null where the
// geoms do not weigh the body: an <inertial> under inertiafromgeom="auto",
// or "false") when the geom counts (its group in inertiagrouprange). A
// geom's mass, when given, replaces the one its density (MuJoCo's default
// 1000 kg/m^3) gives it; 0 takes it out. `atDensity` is called only for a
// geom that can add mass. A mass that single precision cannot hold, or a
// given mass with no volume to carry it, is dropped with a warning naming
// the geom, `bodyName` and why.
void addGeomMass(ParseState& state, const Attributes& a, const std::string& bodyName, const MassAtDensity& atDensity,
                 MassList* masses);

// The mass properties of `loaded` under an inertia mode, computed once.
const Detail::MeshMass& meshMassOf(LoadedMesh& loaded, Detail::MeshInertia mode);

// The mass properties of a mesh geom whose pos is in import units: its
// (scaled) mesh weighed at `density` by the asset's inertia mode, placed by
// the geom's pos and orientation. A mesh that the mode cannot weigh adds
// nothing; it, and one weighed otherwise than asked, is named in a warning,
// once per geom.
std::optional<GeomMassData> meshMassData(ParseState& state, const CollisionGeomDesc& desc, const MeshAssetInfo& asset,
                                         LoadedMesh& loaded, const char* mesh, const std::string& fullPath,
                                         const std::string& bodyName, float density);

// Files the body's inertial under `bodyIndex`: its <inertial> when it has
// one (unless inertiafromgeom="true" and `masses` is not empty), else the
// total of `masses`, diagonalised; either bounded by the
// compiler's boundmass and boundinertia (a body with neither has mass and
// moments 0, then bounded). An <inertial> without diaginertia
// or fullinertia has MuJoCo's moments of 0 (then bounded) on a body that does
// not move or under a boundinertia; on a body that moves without one (which
// MuJoCo refuses) it keeps InertialDesc's default moments, with a warning.
// An <inertial>'s moments are bounded first, then held to the triangle
// inequality in double precision, as MuJoCo holds them: those that break it
// are refused (FileRefusal), or given their mean under the compiler's
// balanceinertia, with a warning. A fullinertia that is not positive
// definite (an eigenvalue below 1e-14) is refused, as MuJoCo refuses it,
// even where the geoms override the <inertial>. The <inertial> whose values
// the body holds is noted in state.givenInertials. A body that `moves` (it or an ancestor has a joint)
// whose geoms give it a mass or a principal moment below MuJoCo's minimum
// (which MuJoCo refuses) keeps it, with a warning. Sums and principal
// moments are worked out in double; a body's total mass, centre or moments
// beyond single precision, and a fullinertia whose principal moments are,
// are refused (FileRefusal) naming the body and the values.
void importInertial(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                    bool moves, const MassList& masses);

// Once every body is filed (and scaled to the total mass): a body that
// moves on its own joints and weighs nothing, with nothing welded to it that
// weighs (no <inertial>, no geom that gives it mass), which MuJoCo refuses,
// is given InertialDesc's default mass and moments at its origin, with a
// warning naming it and the mass; where what MuJoCo would weigh lies in
// elements the importer does not expand (unexpandedMassHolders), the warning
// names them instead of saying MuJoCo refuses the body. A body without mass
// that does not move against its parent keeps mass 0 and adds nothing, as in
// MuJoCo. Such a moving body whose <inertial> (state.givenInertials) gives
// it a mass or a principal moment below MuJoCo's 1e-15 (in the file's
// units, once bounded and scaled) is refused (FileRefusal) as MuJoCo refuses
// it, naming the attribute, the body and its joint.
void massOfMasslessMovingBodies(ParseState& state, const HX::Animation::Detail::MJCFBodyWalk& walk);

// Once every body is filed: scales every body's mass and principal moments
// by one factor so that their total is the compiler's settotalmass, when it
// is positive and the bodies weigh anything, as MuJoCo does after bounding
// them (`walk` gives the bodies' elements and names, by body index). A scaled body beyond
// single precision is refused (FileRefusal), naming it, and so is a positive
// settotalmass on bodies that weigh nothing when one of them moves, as
// MuJoCo refuses such a body.
void scaleToTotalMass(ParseState& state, const HX::Animation::Detail::MJCFBodyWalk& walk);

}  // namespace HX::Asset::Mjcf
