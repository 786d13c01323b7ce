#pragma once
// MJCF compiler options and orientations: the <compiler> settings of a model
// (angle unit, Euler sequence, mesh folder, inertia rules, bounds) and the
// five forms in which an element gives its orientation, read in the
// compiler's units. Internal to the MJCF importer.

#include <optional>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "asset/articulation_desc.h"
#include "asset/mesh_inertia.h"
#include "asset/mjcf/mjcf_defaults.h"

namespace HX::Asset::Mjcf {

constexpr float kDegree = 0.017453292f;  // radians per degree, single precision

struct Compiler {
  // The folder mesh files are resolved against: the model's directory (with
  // its separator) joined with `meshdir` (or, where no meshdir is given after
  // it, `assetdir`), kept as text; an absolute folder is taken as it is.
  std::string meshDir;
  float angleFactor = kDegree;  // radians per unit of an angle in the file
  // Where a body's mass and inertia come from, as MuJoCo's inertiafromgeom
  // has it: its <inertial> only ("false": a body without one weighs
  // nothing), its <inertial> or else its geoms ("auto", the default), or its
  // geoms, overriding its <inertial> where they weigh anything ("true").
  enum class InertiaFromGeom { FALSE, AUTO, TRUE };
  InertiaFromGeom inertiaFromGeom = InertiaFromGeom::AUTO;
  // Whether a joint with limited="auto" (the default) is limited exactly
  // when it has a range: MuJoCo's autolimits, true unless the file says
  // "false".
  bool autoLimits = true;
  // The groups whose geoms give their bodies mass and inertia (MuJoCo's
  // inertiagrouprange, "0 5" unless the file gives it): a geom of another
  // group still collides and is drawn by its own flags.
  int inertiaGroupMin = 0;
  int inertiaGroupMax = 5;
  // Whether an <inertial> whose principal moments break the triangle
  // inequality (A + B >= C) is given their mean on all three axes, as
  // MuJoCo's balanceinertia="true" has it, rather than refused.
  bool balanceInertia = false;
  // Lower bounds of every body's mass (kg) and principal moments (kg·m²):
  // MuJoCo's boundmass and boundinertia, 0 unless the file gives them.
  float boundMass = 0.0f;
  float boundInertia = 0.0f;
  // The inertia mode of a mesh asset that names none: MuJoCo's "legacy",
  // or "exact" where the compiler says exactmeshinertia="true".
  Detail::MeshInertia meshInertia = Detail::MeshInertia::LEGACY;
  // Whether a primitive geom that names a mesh is fitted to the mesh's
  // bounding box (MuJoCo's fitaabb) rather than its equivalent-inertia box.
  bool fitAabb = false;
  // Whether geoms that collide with nothing (contype and conaffinity 0) are
  // dropped, their mass staying with their body: MuJoCo's discardvisual.
  bool discardVisual = false;
  // The total mass (kg) that every body's mass and inertia are scaled to
  // once bounded: MuJoCo's settotalmass; 0 or less leaves them as they are.
  float totalMass = 0.0f;
  std::string totalMassElement;  // the <compiler> that gives it, for messages
  std::string eulerSeq = "xyz";
};

// The compiler settings of the whole model at `path`: a model may hold
// several <compiler> elements (its own and those its includes bring in),
// each setting the attributes it gives, in document order. Its keywords are
// MuJoCo's words (refuseUnknownKeywords has checked them). A bad eulerseq
// adds a warning to `diagnostics` and keeps "xyz"; a negative bound and an
// inertiagrouprange that is not two integers are refused (FileRefusal).
Compiler readCompiler(const XMLElement* root, const std::string& path, ImportDiagnostics& diagnostics);

enum class OrientationForm { QUAT, AXISANGLE, XYAXES, ZAXIS, EULER };

struct Orientation {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Quaternionf quat;
  OrientationForm form;
  Eigen::Vector3f zaxis = Eigen::Vector3f::UnitZ();  // the given axis, for ZAXIS
};

// The orientation one element gives by one of MJCF's five forms (quat w x y
// z, axisangle x y z angle, xyaxes, zaxis, euler), tried in that order;
// nullopt when it gives none that can be used.
std::optional<Orientation> ownOrientation(const XMLElement* e, const Compiler& compiler);

// The orientation of an element, its own forms first, then its classes'.
std::optional<Orientation> orientationOf(const Attributes& a, const Compiler& compiler);

}  // namespace HX::Asset::Mjcf
