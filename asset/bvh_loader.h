#pragma once
// BVH motion-capture import: a file's HIERARCHY becomes a skeleton tree whose
// bind pose is the joint offsets (identity bind rotations), its MOTION one
// root translation and one local rotation per joint and frame.
//
// Units and frames: offsets and position channels are multiplied by `scale`;
// rotations are degrees in the file, applied as intrinsic rotations in the
// order each joint lists its channels. No axis conversion is made.
//
// Armature mode (`hasArmatureJoint`): the file's ROOT is a wrapper joint above
// the real skeleton. It must have exactly one child (the first joint of its
// block), must not move in any frame, and is left out, so file joint i becomes
// joint i - 1 of the result.
//
// Numbers: the frame time must be finite and at least 1e-6 s; offsets and
// channel values must be finite, and no joint may lie farther than 1e18
// (scaled) length units from the root by its offsets, nor may a position
// channel value exceed that; the error names the joint (and frame).
//
// Every failure is a std::runtime_error with a "BVH: <what> in '<path>'"
// message (the open and read errors name the file their own way), raised
// before anything is printed. Warnings (joints without OFFSET or CHANNELS, trailing data,
// ignored non-root position channels) never stop an import; loadMotion and
// parse print them as one block per file on standard error.

#include <string>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"

namespace HX::Asset {

struct BVHImportResult {
  HX::Animation::SkeletonMotion motion;
  ImportDiagnostics diagnostics;  // parse and conversion warnings, in the order they arose
  int frame_count = 0;            // the file's frame count
  float frame_time = 0.0f;        // seconds per source frame
  float frame_rate = 0.0f;        // 1 / frame_time, Hz
};

class BVHLoader {
 public:
  // The skeleton only; the whole file is still parsed and validated. Prints
  // nothing.
  static HX::Animation::SkeletonTree loadSkeleton(const std::string& path, float scale, bool hasArmatureJoint);
  // The motion, named `path` exactly as given; prints the warning block
  // ("BVHLoader <path> warnings (<n>):") when there are warnings.
  static HX::Animation::SkeletonMotion loadMotion(const std::string& path, float scale, bool hasArmatureJoint);
  // The motion with its frame timing and warnings; prints the same block.
  static BVHImportResult parse(const std::string& path, float scale, bool hasArmatureJoint);
};

}  // namespace HX::Asset
