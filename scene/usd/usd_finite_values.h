#pragma once
// Finds the authored number that the engine cannot hold: USD stores
// transforms in double precision and the engine works in single precision,
// so a value is usable only when it is finite as a float (a translate of
// 1e39 is a finite double but becomes inf). The USD importers and the USD
// scene backend refuse such values naming the prim, the attribute and the
// value, instead of passing inf or NaN meshes, bodies and prims on.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

// Finite once narrowed to float: |v| rounds to at most FLT_MAX (false for
// NaN and inf). The bound is FLT_MAX plus half a float ulp at the top, exact
// in double: everything below rounds to a finite float, everything from
// there on to inf. Inline: mesh readers test every coordinate.
inline bool finiteAsFloat(double v) { return (v < 0.0 ? -v : v) < 0x1.ffffffp127; }
// Every element finite as a float.
bool allFinite(const glm::dmat4& m);
// Every component of every element is finite (true for an empty list).
bool allFinite(const std::vector<glm::vec3>& values);
bool allFinite(const std::vector<glm::vec2>& values);

// A number as USD writes it ("%.9g": 1e+39, inf, nan), and a tuple of them
// ("(1e+39, 0, 1)"; quaternions real part first, as USD writes them).
std::string numberText(double v);
std::string tupleText(std::initializer_list<double> values);

// An authored value the engine cannot hold, and where it is.
struct UnusableValue {
  std::string attribute;  // "<prim path>.<attribute name>"
  std::string value;      // as USD writes it; array elements as "<element> at index <i>"
  // What the value should have been, for messages ("finite numbers within
  // the float range", ...).
  std::string expected;
  // "<attribute> = <value>".
  std::string text() const { return attribute + " = " + value; }
};

// The first xformOp, of the prim and its ancestors, that makes its
// local-to-world transform not finite as floats: the nearest prim whose
// world matrix is unusable while its parent's is not, and there the op whose
// value is NaN, infinite or beyond the float range; "<prim>.xformOpOrder"
// (the value its op list) when every op is usable but their product
// overflows. Nothing when the local-to-world transform is finite as floats.
std::optional<UnusableValue> nonFiniteTransformValue(const Prim& prim);

// The op, of the prim and its ancestors, that makes its local-to-world
// transform singular (no inverse: a zero scale, a projective matrix whose
// [3][3] is 0): the nearest prim whose world matrix cannot be inverted while
// its parent's can, and there the first matrix op that cannot be inverted or
// scale op with a zero component, else "<prim>.xformOpOrder". Nothing when
// the transform can be inverted.
std::optional<UnusableValue> singularTransformValue(const Prim& prim);

// The prim's "points" or texture coordinates ("primvars:st") holding NaN or
// inf, else nonFiniteTransformValue, else "points" when a point leaves the
// float range once transformed to world space. Nothing when all are usable.
std::optional<UnusableValue> nonFiniteGeometryValue(const Prim& prim);
// The first of those two checks alone: NaN or inf in "points" or
// "primvars:st".
std::optional<UnusableValue> nonFinitePointsOrUvs(const Prim& prim);

// The first point that `m` (a stage matrix) carries past the float range,
// and where it comes to.
struct PointOutOfRange {
  std::size_t index = 0;
  glm::dvec3 point{0.0};
  glm::dvec3 there{0.0};
  // "(x, y, z) at index i", as UnusableValue::value holds it.
  std::string pointText() const;
  // "(x, y, z)", where it comes to.
  std::string thereText() const;
};
std::optional<PointOutOfRange> pointLeavingFloatRange(const std::vector<glm::vec3>& points, const glm::dmat4& m);

}  // namespace HX::Scene::Usd
