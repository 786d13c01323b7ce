#pragma once
// MJCF geoms and sites: a geom's kind and shape, the route it takes into the
// description (collision shape, convex collision mesh, visual mesh, or a
// primitive drawn only), its colour, and a body's sites. Lengths are import
// units. Internal to the MJCF importer.

#include <string>
#include <string_view>

#include <Eigen/Core>

#include "asset/articulation_desc.h"
#include "asset/mjcf/mjcf_mass.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// The kind word of a geom: its own or its class's "type"; without one a geom
// that names a mesh is a mesh, any other a sphere.
std::string geomKindWord(const Attributes& a);

// Fills `desc` from a geom element, its lengths in the file's units; false
// for planes and kinds the description has no shape for (MJCF ellipsoids,
// height fields).
bool buildCollisionGeom(const Attributes& a, const Compiler& compiler, CollisionGeomDesc& desc);

// Files the body's geoms under `bodyIndex` (collision shapes, visuals) and
// appends what each weighs to `masses` (null when the body has an
// <inertial>). A mesh given inline is carried by the visual (mesh_data,
// scaled), where a mesh file is named. Refuses (FileRefusal) a geom naming a
// mesh that the file does not define or that no geom can use.
void importGeoms(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass, MassList* masses);

// Files the body's named sites under `bodyIndex`.
void importSites(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                 const std::string& bodyClass);

}  // namespace HX::Asset::Mjcf
