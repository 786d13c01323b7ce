#pragma once
// Names the authored number that makes a prim's world-space geometry
// non-finite, so importers can refuse NaN or inf with the attribute at fault
// instead of passing NaN meshes and bodies on.

#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

bool allFinite(const glm::dmat4& m);
// Every component of every element is finite (true for an empty list).
bool allFinite(const std::vector<glm::vec3>& values);
bool allFinite(const std::vector<glm::vec2>& values);

// The attribute path ("<prim path>.<name>") of the first xformOp, of the
// prim and its ancestors (nearest first), that is NaN or infinite;
// "<prim path>.xformOpOrder" when every op is finite but their product
// overflows. Nothing when the local-to-world transform is finite.
std::optional<std::string> nonFiniteTransformValue(const Prim& prim);

// As nonFiniteTransformValue, after the prim's "points" and then its texture
// coordinates ("primvars:st"): the first of them holding NaN or inf. Nothing
// when all three are finite.
std::optional<std::string> nonFiniteGeometryValue(const Prim& prim);

}  // namespace HX::Scene::Usd
