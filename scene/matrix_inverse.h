#pragma once
// The inverse of a 4x4 matrix when it has one: nullopt for a singular
// matrix, a non-finite determinant or an inverse with non-finite entries, so
// callers never propagate NaN or infinity into the scene.

#include <cmath>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

namespace HX::Scene {

inline std::optional<glm::mat4> inverseIfRegular(const glm::mat4& m) {
  const float det = glm::determinant(m);
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const glm::mat4 inv = glm::inverse(m);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(inv[c][r])) return std::nullopt;
  return inv;
}

}  // namespace HX::Scene
