#pragma once
// MJCF joints: hinge, slide and ball joints as the description's axes, their
// limits (limited, range and the compiler's autolimits), stiffness, damping,
// armature and force range. Internal to the MJCF importer.

#include <string>

#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// Files the body's joints under `bodyIndex`: a hinge as a REVOLUTE axis, a
// slide as a PRISMATIC one, a ball as three orthogonal REVOLUTE axes named
// <name>_x, _y, _z; a free joint adds nothing. A joint of an unknown type or
// without a usable axis, and one collinear with an earlier axis of the same
// kind (revolute or prismatic) of the body, is skipped with a warning. Refuses (FileRefusal) a bad limited keyword and
// a range whose lower end is above its upper end. The root body's joints (a
// cart's slide, a planar walker's rootx, rootz and rooty) are its joints to
// the world, as MuJoCo has them, filed under body 0 like any body's; axes of
// one body at any angle are kept (the physics chains them).
void importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                  const std::string& bodyClass);

}  // namespace HX::Asset::Mjcf
