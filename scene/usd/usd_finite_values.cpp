#include "scene/usd/usd_finite_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace HX::Scene::Usd {
namespace {

bool finite(double v) { return std::isfinite(v); }

// False when the op's value, in any of the types an xformOp holds that the
// stage view reads, has a NaN or infinite component; true for other types.
bool finiteOp(const Prim& prim, const std::string& name) {
  if (const auto v = prim.get<glm::dvec3>(name)) return finite(v->x) && finite(v->y) && finite(v->z);
  if (const auto v = prim.get<glm::vec3>(name)) return finite(v->x) && finite(v->y) && finite(v->z);
  if (const auto v = prim.get<double>(name)) return finite(*v);
  if (const auto v = prim.get<float>(name)) return finite(*v);
  if (const auto v = prim.get<glm::quat>(name)) return finite(v->x) && finite(v->y) && finite(v->z) && finite(v->w);
  if (const auto v = prim.get<glm::dmat4>(name)) return allFinite(*v);
  return true;
}

}  // namespace

bool allFinite(const glm::dmat4& m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (!finite(m[i][j])) return false;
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

std::optional<std::string> nonFiniteGeometryValue(const Prim& prim) {
  if (!prim.isValid()) return std::nullopt;
  if (!allFinite(prim.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{}))) {
    return prim.path() + ".points";
  }
  if (!allFinite(prim.get<std::vector<glm::vec2>>("primvars:st").value_or(std::vector<glm::vec2>{}))) {
    return prim.path() + ".primvars:st";
  }
  return nonFiniteTransformValue(prim);
}

std::optional<std::string> nonFiniteTransformValue(const Prim& prim) {
  if (!prim.isValid() || allFinite(prim.localToWorld())) return std::nullopt;
  for (Prim p = prim; p.isValid() && !p.isPseudoRoot(); p = p.parent()) {
    if (allFinite(p.localTransform())) continue;
    constexpr std::string_view kInvert = "!invert!";
    for (std::string op : p.get<std::vector<std::string>>("xformOpOrder").value_or(std::vector<std::string>{})) {
      if (op.starts_with(kInvert)) op.erase(0, kInvert.size());
      if (!finiteOp(p, op)) return p.path() + "." + op;
    }
    return p.path() + ".xformOpOrder";
  }
  return prim.path() + ".xformOpOrder";
}

}  // namespace HX::Scene::Usd
