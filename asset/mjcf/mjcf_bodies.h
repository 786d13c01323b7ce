#pragma once
// MJCF bodies: the walk over the worldbody's bodies that files every body's
// geoms, sites, joints and inertial under its index in the skeleton.
// Internal to the MJCF importer.

#include <string>
#include <vector>

#include <Eigen/Core>

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_parse_state.h"

namespace HX::Asset::Mjcf {

// Refuses (FileRefusal) a model without a <worldbody> or whose worldbody
// holds no <body> of its own, saying where its bodies are when only
// composition elements that the importer does not expand (<frame>,
// <replicate>, <attach>) hold them.
void requireRootBody(const XMLElement* root);

// The <frame>, <replicate> and <attach> elements (as "<replicate> (line
// 7)", in document order) in a body or in the bodies welded to it (those
// without joints of their own, at any depth) that hold what MuJoCo would
// weigh with the body: a geom or an <inertial>, outside bodies that move on
// joints of their own; an <attach> always, as what it brings in is not read.
// The importer does not expand them, so their content weighs nothing here.
std::vector<std::string> unexpandedMassHolders(const XMLElement* body);

// The class in force inside each body of the walk, by body index: its own
// childclass, else its parent's ("" for none).
std::vector<std::string> classesInForce(const HX::Animation::Detail::MJCFBodyWalk& walk);

// Visits the bodies of the skeleton `walk`, the first top-level body and its
// descendants, breadth-first (which fixes the order of visual_geoms and
// warnings), each with the class in force inside it (its childclass, else
// its parent's), and files each one's geoms, sites, joints and inertial under
// its own element's index and tree name. The worldbody's other top-level
// bodies are named in one warning, which says they are dropped. A body whose
// import throws gets the warning "body '<name>' not in skeleton — <reason>";
// a FileRefusal is passed on. Then every mass is scaled to the compiler's
// settotalmass (scaleToTotalMass), every body's frame moves to its pivot
// (importJoints; state.jointLinks): what the body holds (geoms, visuals,
// sites, its centre of mass) moves back by the pivot, so it stays where
// MuJoCo puts it; and the records are renumbered to the tree with the
// chains' links (fileJointLinks), which treeWithJointLinks must build.
void importBodies(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk, ParseState& state);

// The links of every body of the walk, at scale 1, as importBodies finds
// them (reading the joints alone); refuses what importJoints refuses.
std::vector<JointLinks> jointLinksOf(const XMLElement* root, const HX::Animation::Detail::MJCFBodyWalk& walk,
                                     const Compiler& compiler);

}  // namespace HX::Asset::Mjcf
