#pragma once
// MJCF joints: hinge, slide and ball joints as the description's axes, their
// limits (limited, range and the compiler's autolimits), stiffness, damping,
// armature and force range, and the links a body's joints make. Internal to
// the MJCF importer.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// Reads the body's joints, in file order: a hinge is a REVOLUTE axis, a
// slide a PRISMATIC one, a ball three orthogonal REVOLUTE axes named
// <name>_x, _y, _z; a free joint adds nothing. A joint of an unknown type,
// and one collinear with an earlier axis of the same kind (revolute or
// prismatic) of the body, is skipped with a warning (two slides along one
// direction, two hinges along one axis line). The root body's joints (a
// cart's slide, a planar walker's rootx, rootz and rooty) are its joints to
// the world, as MuJoCo has them.
//
// MuJoCo moves a body by its joints in file order, each about its own anchor
// (its pos, in the body frame: a hinge turns about its axis through it, a
// ball about it; a slide's pos moves nothing) and axis, the later ones moving
// with the earlier ones; the description turns a link about its origin. So
// the joints make links (JointLinks): a body whose hinges and balls all turn
// it about one point (their common pos, or where their axes meet), with at
// most three axes, is one link whose frame sits at that point; any other body
// is a chain of one link per joint, and `before` holds every one but the
// last. The body's own axes (all of them, or the last joint's) are filed
// under `bodyIndex`.
//
// Refuses (FileRefusal), as MuJoCo refuses them: a bad limited keyword, a
// range whose lower end is above its upper end, a hinge's or slide's axis of
// length 1e-7 or less, a body of more than six degrees of freedom (a free
// joint beside any other), a ball followed by a hinge or a ball, and a free
// joint below the top-level body; and a hinge's or ball's pos so far from
// the body's origin that the square of its distance is beyond single
// precision (the physics turns the body about it); and a springdamper
// MuJoCo refuses (springDamperOf).
// A joint's springdamper (a time constant in s and a damping ratio), its
// own or its class's; nullopt when absent, blank or "0 0", which MuJoCo
// takes as not given. Refuses (FileRefusal), as MuJoCo refuses them, text
// that is not two numbers and a pair that is given (either number not 0)
// without both being positive; a NaN passes, as it passes MuJoCo's check.
std::optional<std::array<float, 2>> springDamperOf(const Attributes& a);

JointLinks importJoints(ParseState& state, const XMLElement* body, int bodyIndex, const std::string& bodyName,
                        const std::string& bodyClass);

}  // namespace HX::Asset::Mjcf
