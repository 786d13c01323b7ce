#pragma once
// URDF robot import: reads a URDF file into an importer-neutral
// ArticulationDesc plus the warnings met on the way.
//
// Links become bodies numbered by a depth-first ("DFS", pre-order, children in
// document order) or breadth-first ("BFS") walk from the single root link;
// revolute and prismatic joints become one JointDesc each, fixed joints none.
// Link inertials are diagonalised into principal moments and frames; a
// negative principal moment (beyond 1e-3 of the largest) is refused naming
// the link, moments whose two least sum to less than the largest (beyond the
// same tolerance) are moved to the nearest that do, with a warning naming
// the link and both triples, and principal moments below 1e-8 are raised to
// 1e-8 (a link with mass and an all-zero tensor loads so, with a warning).
// Visual meshes are resolved but not loaded: one whose file does not open or
// is not STL or OBJ is left out, with one warning per file naming the links
// that lose it (the visual bridge draws a link left without visuals by its
// collision shapes). <box>, <cylinder>, <sphere> and <capsule> visuals carry
// their display mesh in mesh_data (a <capsule radius length>, as PyBullet and
// Drake read it, lies along z, "length" between the centres of its caps, and
// is a CAPSULE collision shape too; both sizes are required and positive).
// Collision meshes (STL, OBJ) are loaded once per file and effective scale
// and shared; an OBJ's MTL is not read for them (a collision shape takes no
// material), and the OBJ reader's warnings join the diagnostics, one per
// file. A collision mesh that cannot be resolved, does not open or is not STL
// or OBJ costs only its shape, with a warning naming the path tried; a body
// left without shapes so gets an empty collision_geoms entry, which asks the
// physics for a fallback shape. A collision mesh file that opens but does not
// read as a mesh with triangles is refused naming the link and the file.
// Continuous, floating and planar joints are refused; a revolute or
// prismatic joint without a <limit> with "lower" and "upper" is refused
// naming what is missing.
//
// Units: every length is the file's value (metres) times `scale`; revolute
// limits stay radians; mass and inertia are taken as written. The file is read
// as Z up, X forward and re-expressed in the target coordinate system.
//
// Numbers: an absent (or blank) attribute takes its default; a present one
// must read as finite numbers (origins, axes, limits, damping, mass >= 0,
// inertia, sizes, radii, lengths, mesh scales), or the import fails naming
// the link or joint, element and attribute. A mass above
// InertialDesc::kMaxMass (1e9 kg, the heaviest link the engine holds) is
// refused likewise. Origin positions are bounded by
// 1e18 length units, and a mesh scale or inertia whose results leave the
// float range is refused too (a mesh scale message quotes the scale as
// written: three finite non-zero numbers are expected). Negative "effort" or
// "velocity" (exporters' "unlimited") are stored as unlimited, FLT_MAX, with
// a warning; mimic joints are imported as independent joints, with one
// warning.
//
// Throws std::invalid_argument for a bad order or scale, and std::runtime_error
// "Failed to load URDF file: <path>: <why>" for a file that cannot be read
// (why it does not open, or tinyxml2's error and line for malformed XML) or
// whose content is refused (why names the link or joint, element and value:
// "URDF joint 'j' has unsupported type 'continuous'"). Nothing partial is
// ever returned.

#include <string>

#include "asset/articulation_desc.h"
#include "foundation/glm_utils.h"

namespace HX::Asset {

struct URDFImportResult {
  ArticulationDesc articulation;
  ImportDiagnostics diagnostics;
};

class URDFLoader {
 public:
  URDFLoader() = delete;

  // Imports without printing anything.
  static URDFImportResult parseIntoData(const std::string& path, float scale, const std::string& order,
                                        HX::Utils::CoordinateSystem target);
  // As parseIntoData, then prints the warning block ("URDFLoader <path>
  // warnings (n):") on standard error when there are warnings.
  static URDFImportResult parse(const std::string& path, float scale, const std::string& order,
                                HX::Utils::CoordinateSystem target);
  // The articulation of parse (warnings printed, then dropped).
  static ArticulationDesc load(const std::string& path, float scale, const std::string& order,
                               HX::Utils::CoordinateSystem target);
};

}  // namespace HX::Asset
