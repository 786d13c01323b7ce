#pragma once
// MJCF joints: hinge, slide and ball joints as the description's axes, their
// limits (limited, range and the compiler's autolimits), stiffness, damping,
// armature and force range. Internal to the MJCF importer.

#include <string>

#include <Eigen/Core>

#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// Files the body's joints under `bodyIndex`: a hinge as a REVOLUTE axis, a
// slide as a PRISMATIC one, a ball as three orthogonal REVOLUTE axes named
// <name>_x, _y, _z; a free joint adds nothing. A joint of an unknown type or
// without a usable axis, and one collinear with an earlier axis of the same
// kind (revolute or prismatic) of the body, is skipped with a warning (two
// slides along one direction, two hinges along one axis line). Refuses
// (FileRefusal) a bad limited keyword and a range whose lower end is above
// its upper end. The root body's joints (a cart's slide, a planar walker's
// rootx, rootz and rooty) are its joints to the world, as MuJoCo has them,
// filed under body 0 like any body's; axes of one body at any angle are kept
// (the physics chains them).
//
// Returns the body's pivot (import units, the body's frame): MuJoCo turns a
// body about each hinge's axis through the hinge's pos and about a ball's
// pos, the description about the body's origin, so the importer moves the
// body's frame to the one point where they all turn (a slide's pos, which
// moves nothing, and a free joint do not count). That is the joints' pos
// when they share one, else the point where their axes meet; zero for a body
// without hinges or balls. Joints that turn the body about no one point (two
// hinges whose axes miss each other, a hinge whose axis misses a ball's pos)
// are refused (FileRefusal), naming the body, the joints, their pos and axes
// and the rule.
Eigen::Vector3f importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                             const std::string& bodyClass);

}  // namespace HX::Asset::Mjcf
