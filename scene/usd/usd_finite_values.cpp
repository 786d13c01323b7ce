/*
 * Traces NaN, infinite or too large numbers in a prim's points, texture coordinates and transform
 * ops back to the attribute that holds them, and reports them as text. The transform checks work
 * backwards from the result: the world matrix is tested first, and only a bad one leads up the
 * hierarchy to the prim at fault and then through its ops in xformOpOrder. When every op passes
 * alone, the op order itself is reported. The checks keep no state between calls, and nullopt
 * means that nothing was found.
 */
#include "scene/usd/usd_finite_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include <glm/matrix.hpp>

#include "scene/usd/usd_transforms.h"

namespace HX::Scene::Usd {
namespace {

constexpr const char* kFiniteNumbers = "finite numbers within the float range";

bool finite(double v) { return std::isfinite(v); }

std::string vec3Text(const glm::dvec3& v) { return tupleText({v.x, v.y, v.z}); }

std::string matrixText(const glm::dmat4& m) {
  std::string text = "(";
  for (int i = 0; i < 4; ++i) {
    text += i == 0 ? " " : ", ";
    // Gives "( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1) )" for the identity.
    text += tupleText({m[i][0], m[i][1], m[i][2], m[i][3]});
  }
  return text + " )";
}

// The op's value as USD writes it when, in any of the types an xformOp holds
// that the stage view reads, a component is not finite as a float; nothing
// for a usable value or another type.
std::optional<std::string> unusableOp(const Prim& prim, const std::string& name) {
  const auto usable3 = [](const glm::dvec3& v) { return finiteAsFloat(v.x) && finiteAsFloat(v.y) && finiteAsFloat(v.z); };
  // The first type the op reads as settles the answer: a usable value there ends the chain and
  // falls through to nullopt.
  if (const auto v = prim.get<glm::dvec3>(name)) {
    if (!usable3(*v)) return vec3Text(*v);
  } else if (const auto f = prim.get<glm::vec3>(name)) {
    if (!usable3(*f)) return vec3Text(*f);
  } else if (const auto d = prim.get<double>(name)) {
    if (!finiteAsFloat(*d)) return numberText(*d);
  } else if (const auto s = prim.get<float>(name)) {
    // A float cannot lie beyond its own range, so the plain finite test is enough here; a double
    // of 1e39 would pass that test and still become inf once narrowed.
    if (!finite(*s)) return numberText(*s);
  } else if (const auto q = prim.get<glm::quat>(name)) {
    if (!finite(q->x) || !finite(q->y) || !finite(q->z) || !finite(q->w)) return tupleText({q->w, q->x, q->y, q->z});
  } else if (const auto m = prim.get<glm::dmat4>(name)) {
    if (!allFinite(*m)) return matrixText(*m);
  }
  return std::nullopt;
}

std::string listText(const std::vector<std::string>& items) {
  std::string text = "[";
  // A size above 1 means an item already follows the bracket, so two items give ["a", "b"] and an
  // empty list gives [].
  for (const std::string& item : items) text += (text.size() > 1 ? ", \"" : "\"") + item + "\"";
  return text + "]";
}

// The first element of `values` with a component that is not finite.
template <class Vec>
std::optional<std::string> firstNonFinite(const std::vector<Vec>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (int c = 0; c < Vec::length(); ++c) {
      if (finite(values[i][c])) continue;
      // The whole element is printed, not just the bad component, as in "(0, nan, 1) at index 4".
      // The three-component arm runs only for vectors longer than two, since it would index past
      // the end of a vec2.
      std::string text = Vec::length() == 2 ? tupleText({values[i][0], values[i][1]})
                                            : tupleText({values[i][0], values[i][1], values[i][2]});
      return text + " at index " + std::to_string(i);
    }
  }
  return std::nullopt;
}

}  // namespace

bool allFinite(const glm::dmat4& m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!finiteAsFloat(m[i][j])) return false;
    }
  }
  return true;
}

bool allFinite(const std::vector<glm::vec3>& values) {
  return std::all_of(values.begin(), values.end(),
                     [](const glm::vec3& v) { return finite(v.x) && finite(v.y) && finite(v.z); });
}

bool allFinite(const std::vector<glm::vec2>& values) {
  return std::all_of(values.begin(), values.end(), [](const glm::vec2& v) { return finite(v.x) && finite(v.y); });
}

std::string numberText(double v) {
  // Nine significant digits with sign, point and a three-digit exponent take 16 characters, as in
  // -1.23456789e-308, so 32 bytes hold any double.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

std::string tupleText(std::initializer_list<double> values) {
  std::string text = "(";
  for (const double v : values) {
    if (text.size() > 1) text += ", ";
    text += numberText(v);
  }
  return text + ")";
}

std::optional<UnusableValue> nonFinitePointsOrUvs(const Prim& prim) {
  if (!prim.isValid()) return std::nullopt;
  const std::vector<glm::vec3> points = prim.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{});
  if (auto bad = firstNonFinite(points)) return UnusableValue{prim.path() + ".points", *bad, "finite numbers"};
  const auto st = prim.get<std::vector<glm::vec2>>("primvars:st").value_or(std::vector<glm::vec2>{});
  if (auto bad = firstNonFinite(st)) return UnusableValue{prim.path() + ".primvars:st", *bad, "finite numbers"};
  return std::nullopt;
}

std::string PointOutOfRange::pointText() const { return vec3Text(point) + " at index " + std::to_string(index); }
std::string PointOutOfRange::thereText() const { return vec3Text(there); }

std::optional<PointOutOfRange> pointLeavingFloatRange(const std::vector<glm::vec3>& points, const glm::dmat4& m) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Worked out from the point widened to double, so that a coordinate past the float range can
    // still be reported as a number: 1e30 under a scale of 1e10 comes to about 1e40, not inf.
    const glm::dvec3 p = transformPoint(m, glm::dvec3(points[i]));
    if (!finiteAsFloat(p.x) || !finiteAsFloat(p.y) || !finiteAsFloat(p.z)) {
      return PointOutOfRange{i, glm::dvec3(points[i]), p};
    }
  }
  return std::nullopt;
}

std::optional<UnusableValue> nonFiniteGeometryValue(const Prim& prim) {
  if (!prim.isValid()) return std::nullopt;
  // The order decides what gets blamed. A NaN point or an unusable matrix would also fail the
  // range test below, which would then report a point as leaving the range when the fault lies in
  // the authored value.
  if (auto bad = nonFinitePointsOrUvs(prim)) return bad;
  if (auto bad = nonFiniteTransformValue(prim)) return bad;
  // Each usable, but the world matrix can still carry a point past the float
  // range.
  const std::vector<glm::vec3> points = prim.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{});
  if (const auto out = pointLeavingFloatRange(points, prim.localToWorld())) {
    return UnusableValue{prim.path() + ".points", out->pointText(),
                         "points within the float range once transformed to world space (there " + out->thereText() +
                             ")"};
  }
  return std::nullopt;
}

namespace {

// The prim, `prim` or an ancestor, whose own ops make its local-to-world
// transform bad: the nearest whose world is bad while its parent's is good,
// or whose stack resets.
template <class Bad>
Prim faultyTransformPrim(const Prim& prim, Bad bad) {
  // The caller has already found the world matrix of `prim` bad, and the loop keeps that true of
  // `at`: it climbs only to a parent whose world is bad too. With a bad op on /A alone, the search
  // from /A/B/C goes to /A/B, then /A, and stops there because its parent is the pseudo-root.
  Prim at = prim;
  for (;;) {
    bool resets = false;
    at.localTransform(&resets);
    const Prim parent = at.parent();
    // A prim that resets its stack ignores its parent's transform, so its own ops must be at fault
    // and climbing further would blame an unrelated prim.
    if (resets || !parent.isValid() || parent.isPseudoRoot() || !bad(parent.localToWorld())) return at;
    at = parent;
  }
}

std::vector<std::string> opOrder(const Prim& prim) {
  return prim.get<std::vector<std::string>>("xformOpOrder").value_or(std::vector<std::string>{});
}

// The op name without its "!invert!" prefix.
std::string opName(std::string entry) {
  constexpr std::string_view kInvert = "!invert!";
  // The value is looked up under the bare name: "!invert!xformOp:translate:pivot" becomes
  // "xformOp:translate:pivot".
  if (entry.starts_with(kInvert)) entry.erase(0, kInvert.size());
  return entry;
}

bool hasZero(const glm::dvec3& v) { return v.x == 0.0 || v.y == 0.0 || v.z == 0.0; }

bool invertible(const glm::dmat4& m) {
  const double det = glm::determinant(m);
  // NaN compares unequal to zero, so the finite test is what rejects a matrix holding one. The
  // zero test is exact: a uniform scale of 1e-30 has a determinant near 1e-90 and still counts as
  // invertible.
  return det != 0.0 && std::isfinite(det);
}

}  // namespace

std::optional<UnusableValue> nonFiniteTransformValue(const Prim& prim) {
  if (!prim.isValid() || allFinite(prim.localToWorld())) return std::nullopt;
  const auto bad = [](const glm::dmat4& m) { return !allFinite(m); };
  const Prim at = faultyTransformPrim(prim, bad);
  const std::vector<std::string> order = opOrder(at);
  // A usable local matrix means that only the product with the parent overflows, so no single op
  // is named. Scales of 1e30 on parent and child each fit a float, but together they reach 1e60.
  if (bad(at.localTransform())) {
    for (const std::string& entry : order) {
      const std::string op = opName(entry);
      if (const std::optional<std::string> value = unusableOp(at, op)) {
        return UnusableValue{at.path() + "." + op, *value, kFiniteNumbers};
      }
    }
  }
  return UnusableValue{at.path() + ".xformOpOrder", listText(order),
                       "ops whose product, with the parent's transform, stays within the float range"};
}

std::optional<UnusableValue> singularTransformValue(const Prim& prim) {
  if (!prim.isValid() || invertible(prim.localToWorld())) return std::nullopt;
  const Prim at = faultyTransformPrim(prim, [](const glm::dmat4& m) { return !invertible(m); });
  constexpr const char* kExpected = "a transform that can be inverted";
  const std::vector<std::string> order = opOrder(at);
  for (const std::string& entry : order) {
    const std::string op = opName(entry);
    if (const auto m = at.get<glm::dmat4>(op); m && !invertible(*m)) {
      return UnusableValue{at.path() + "." + op, matrixText(*m), kExpected};
    }
    // Only scale ops are tested for a zero component; a translate of (5, 0, 0) has two zeros and
    // is perfectly invertible.
    if (const auto v = at.get<glm::dvec3>(op); v && op.starts_with("xformOp:scale") && hasZero(*v)) {
      return UnusableValue{at.path() + "." + op, vec3Text(*v), kExpected};
    }
    if (const auto f = at.get<glm::vec3>(op); f && op.starts_with("xformOp:scale") && hasZero(glm::dvec3(*f))) {
      return UnusableValue{at.path() + "." + op, vec3Text(*f), kExpected};
    }
  }
  // Reached when no single op is singular by these tests but the product is: two double scales of
  // (1e-200, 1, 1) have no zero component, yet multiply to 1e-400, which underflows to 0.
  return UnusableValue{at.path() + ".xformOpOrder", listText(order), kExpected};
}

}  // namespace HX::Scene::Usd
