#pragma once
// MJCF geoms and sites. A geom is what MuJoCo compiles it to: a collision
// shape unless its contact flags are both 0 and no contact pair names it, drawn (a visual in its colour)
// when its group is 0 to 2 as in MuJoCo's viewer, and weighed into its body
// either way. Primitives are built from their sizes, or fitted to the mesh
// they name; ellipsoids collide through a convex hull of their surface;
// meshes through their convex mesh. Lengths are import units. Internal to
// the MJCF importer.

#include <string>
#include <string_view>
#include <unordered_set>

#include <Eigen/Core>

#include "asset/articulation_desc.h"
#include "asset/mjcf/mjcf_mass.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// The names of the geoms that the model's <contact><pair> elements name:
// each collides, its contact flags notwithstanding (MuJoCo collides it with
// its pair). One warning in `diagnostics`, when there are pairs, says what
// of them the description does not keep.
std::unordered_set<std::string> readContactPairs(const XMLElement* root, ImportDiagnostics& diagnostics);

// The kind word of a geom: its own or its class's "type", else MuJoCo's
// default "sphere" (a geom that names a mesh without a type is a sphere
// fitted to the mesh).
std::string geomKindWord(const Attributes& a);

// Fills `desc` from a geom element, its lengths in the file's units; false
// for planes and kinds the description has no shape for (height fields). An
// ellipsoid is a CONVEX_MESH whose size holds its semi-axes, its mesh left
// to the caller.
bool buildCollisionGeom(const Attributes& a, const Compiler& compiler, CollisionGeomDesc& desc);

// The body a geom belongs to.
struct GeomBody {
  int index;
  const std::string& name;
  const std::string& geomClass;  // the class its body passes down
  bool moves;                    // it or an ancestor has a joint
};

// Files the body's geoms under its index (collision shapes, visuals) and
// appends what each weighs to `masses` (null when the body has an
// <inertial>). A mesh given inline, or a mesh file of vertices only (their
// hull), is carried by its visual (mesh_data, scaled), where a mesh file is
// named. Refuses (FileRefusal) a geom naming a
// mesh that the file does not define or that no geom can use, one that
// gives both a mesh and fromto and a fitted one whose fitscale is not
// positive, as MuJoCo refuses them, and a fitted shape or an ellipsoid whose
// sizes leave single precision; drops a plane on a body that moves, which
// MuJoCo refuses, with a warning. Under the compiler's discardvisual a geom
// that collides with nothing gives no visual, only its mass.
void importGeoms(ParseState& state, const XMLElement* body, const GeomBody& owner, MassList* masses);

// Files the body's named sites under `bodyIndex`.
void importSites(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass);

}  // namespace HX::Asset::Mjcf
