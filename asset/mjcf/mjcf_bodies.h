#pragma once
// MJCF bodies: the walk over the worldbody's bodies that files every body's
// geoms, sites, joints and inertial under its index in the skeleton.
// Internal to the MJCF importer.

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// Visits every body of the worldbody breadth-first (which fixes the order of
// visual_geoms and warnings), each with the class in force inside it (its
// childclass, else its parent's). Bodies of the skeleton `walk` are imported
// under their own element's index and tree name; a named body outside it, or
// one whose import throws, gets the warning "body '<name>' not in skeleton —
// <reason>". A FileRefusal is passed on.
void importBodies(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk, ParseState& state);

}  // namespace HX::Asset::Mjcf
