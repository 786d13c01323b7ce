#pragma once
// MJCF (MuJoCo XML) robot import: reads an MJCF file into an importer-neutral
// ArticulationDesc plus the warnings met on the way.
//
// Bodies are the first top-level <body> of the <worldbody> and its
// descendants, numbered by a depth-first ("DFS", pre-order, children in
// document order) or breadth-first ("BFS") walk exactly as
// SkeletonTree::skelFromMJCFElement numbers them; every geom, site, joint and
// inertial is filed under its own body element's index. Default classes
// (the top-level <default> included, as the root of every chain, and
// childclass) fill what an element leaves open, a geom's mesh included. Hinge joints become REVOLUTE
// axes, slide joints PRISMATIC, ball joints three orthogonal REVOLUTE axes,
// free joints nothing. Primitive geoms become collision shapes, mesh geoms
// visuals or convex collision meshes (STL, OBJ, loaded once per file and
// effective scale and shared). Inertials are diagonalised into principal
// moments and frames; without one, a body's mass and inertia come from its
// geoms, each by its mass or its density (1000 kg/m^3 unless given), as
// MuJoCo's default inertiafromgeom="auto" has it; with "false", only geoms
// that give their own density or mass count. Ellipsoids, which get no
// collision shape, count too, and so do mesh geoms, visual or collision, as
// the solid of uniform density that their scaled mesh bounds (a closed
// inside-out mesh by its absolute volume; one that bounds no positive
// volume adds nothing, with a warning). Equality constraints, tendons and actuators, which
// the description cannot hold, are dropped with one warning per kind;
// composition elements that MuJoCo expands when it compiles a model
// (<include>, <attach>, <frame>, <replicate>, <composite>, <flexcomp>) are
// not expanded, each with a warning, and what they hold is not imported.
//
// Units: every length is the file's value (metres) times `scale`; hinge
// limits are radians (the compiler's angle unit converted); mass and inertia
// are taken as written. The file is read as Z up, X forward and re-expressed
// in the target coordinate system.
//
// Throws std::invalid_argument for a bad scale or target, and
// std::runtime_error for a file that cannot be read, a bad order or a file
// without a root body. Nothing partial is ever returned.

#include <string>

#include "asset/articulation_desc.h"
#include "foundation/glm_utils.h"

namespace HX::Asset {

struct MJCFImportResult {
  ArticulationDesc articulation;
  ImportDiagnostics diagnostics;
};

class MJCFLoader {
 public:
  MJCFLoader() = delete;

  // Imports without printing anything. Each named body outside the first
  // top-level body adds the warning "body '<name>' not in skeleton —
  // <reason>".
  static MJCFImportResult parseIntoData(const std::string& path, float scale, const std::string& order,
                                        HX::Utils::CoordinateSystem target);
  // As parseIntoData, then prints the warning block ("MJCFLoader <path>
  // warnings (n):") on standard error when there are warnings.
  static MJCFImportResult parse(const std::string& path, float scale, const std::string& order,
                                HX::Utils::CoordinateSystem target);
  // The articulation of parse (warnings printed, then dropped).
  static ArticulationDesc load(const std::string& path, float scale, const std::string& order,
                               HX::Utils::CoordinateSystem target);
};

}  // namespace HX::Asset
