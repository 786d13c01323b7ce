#pragma once
// 4x4 transform arithmetic shared by the transform and camera components:
// column-major float matrices acting on column vectors. An affine matrix
// (bottom row exactly 0, 0, 0, 1, as every translate/rotate/scale
// composition is) is inverted through its 3x3 part, about four times
// cheaper than the general inverse and equal to it up to rounding.

#include <cmath>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

namespace HX::Scene {

inline bool isAffine(const glm::mat4& m) {
  return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

// The inverse of a 4x4 matrix when it has one: nullopt for a singular
// matrix, a non-finite determinant or an inverse with non-finite entries, so
// callers never propagate NaN or infinity into the scene.
inline std::optional<glm::mat4> inverseIfRegular(const glm::mat4& m) {
  if (isAffine(m)) {
    // inverse(A t; 0 1) = (A^-1  -A^-1 t; 0 1). The rows of A^-1 are the
    // cross products of A's columns over the determinant. Plain floats: the
    // vec3 temporaries cost twice the instructions.
    const float a00 = m[0][0], a01 = m[0][1], a02 = m[0][2];
    const float a10 = m[1][0], a11 = m[1][1], a12 = m[1][2];
    const float a20 = m[2][0], a21 = m[2][1], a22 = m[2][2];
    const float c00 = a11 * a22 - a12 * a21, c01 = a12 * a20 - a10 * a22, c02 = a10 * a21 - a11 * a20;
    const float det = a00 * c00 + a01 * c01 + a02 * c02;
    if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
    const float s = 1.0f / det;
    const glm::vec4 r0(c00 * s, c01 * s, c02 * s, 0.0f);
    const glm::vec4 r1((a21 * a02 - a22 * a01) * s, (a22 * a00 - a20 * a02) * s, (a20 * a01 - a21 * a00) * s, 0.0f);
    const glm::vec4 r2((a01 * a12 - a02 * a11) * s, (a02 * a10 - a00 * a12) * s, (a00 * a11 - a01 * a10) * s, 0.0f);
    const glm::vec4 t(m[3][0], m[3][1], m[3][2], 0.0f);
    glm::mat4 inv(r0.x, r1.x, r2.x, 0.0f,  //
                  r0.y, r1.y, r2.y, 0.0f,  //
                  r0.z, r1.z, r2.z, 0.0f,  //
                  -glm::dot(r0, t), -glm::dot(r1, t), -glm::dot(r2, t), 1.0f);
    // x * 0 is zero exactly for finite x and NaN otherwise.
    float probe = 0.0f;
    for (int c = 0; c < 4; ++c) probe += inv[c][0] * 0.0f + inv[c][1] * 0.0f + inv[c][2] * 0.0f;
    if (probe != 0.0f) return std::nullopt;
    return inv;
  }
  const float det = glm::determinant(m);
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  const glm::mat4 inv = glm::inverse(m);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(inv[c][r])) return std::nullopt;
  return inv;
}

}  // namespace HX::Scene
