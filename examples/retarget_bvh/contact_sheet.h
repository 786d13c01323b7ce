#pragma once
// A PNG contact sheet of a retarget: evenly spaced frames side by side, front
// view (looking at the robot along -X) in the top row and side view (from its
// right, looking along +Y) below; the human as grey sticks scaled by the leg
// ratio, the robot after joint limits coloured by side (left blue, right red,
// centre green), the IK targets as black dots. Each frame is centred on the
// robot's root; one scale (pixels per metre) serves the whole sheet.
//
// Throws std::runtime_error when there is no frame or the file cannot be
// written (no half-written file is left behind).

#include <string>

#include "examples/retarget_bvh/retargeting.h"

namespace HX::Examples {

void writeContactSheet(const std::string& path, const RetargetProblem& problem, const RetargetResult& result,
                       int frames = 8);

}  // namespace HX::Examples
