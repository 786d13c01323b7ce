#include "asset/fbx/fbx_transform.h"

#include <cmath>
#include <numbers>

namespace HX::Asset::Fbx {

namespace {

// Row-major 3x3 helpers: the node evaluation runs once per node and frame.
using M3 = std::array<std::array<double, 3>, 3>;

M3 mul(const M3& a, const M3& b) {
  M3 p{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  return p;
}

M3 axisRotation3(int axis, double degrees) {
  const double a = degrees * (std::numbers::pi / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  M3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r[i][i] = c;
  r[j][j] = c;
  r[j][i] = s;
  r[i][j] = -s;
  return r;
}

M3 euler3(const DVec3& degrees, RotationOrder order) {
  // Axes in the order they are applied.
  static constexpr int kAxes[7][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {0, 1, 2}};
  const int o = static_cast<int>(order);
  const auto& axes = kAxes[o >= 0 && o < 7 ? o : 0];
  const double angle[3] = {degrees.x, degrees.y, degrees.z};
  M3 r = axisRotation3(axes[0], angle[axes[0]]);
  r = mul(axisRotation3(axes[1], angle[axes[1]]), r);
  return mul(axisRotation3(axes[2], angle[axes[2]]), r);
}

M3 transposed(const M3& a) {
  M3 t{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r][c] = a[c][r];
  return t;
}

}  // namespace

DMatrix operator*(const DMatrix& a, const DMatrix& b) {
  DMatrix p;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * k + r] * b.m[4 * c + k];
      p.m[4 * c + r] = sum;
    }
  return p;
}

DMatrix translationMatrix(const DVec3& t) {
  DMatrix m;
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

DMatrix scalingMatrix(const DVec3& s) {
  DMatrix m;
  m.m[0] = s.x;
  m.m[5] = s.y;
  m.m[10] = s.z;
  return m;
}

DMatrix eulerMatrix(const DVec3& degrees, RotationOrder order) {
  const M3 r = euler3(degrees, order);
  DMatrix m;
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) m.m[4 * c + row] = r[row][c];
  return m;
}

DMatrix evalLocalTransform(const NodeTransform& n, const DVec3& translation, const DVec3& rotation,
                           const DVec3& scaling) {
  // With Q = Rpre * R * Rpost^-1 the product collapses to
  //   linear part Q * diag(S),
  //   translation T + Roff + Rp + Q * (Soff + Sp - S * Sp - Rp).
  const M3 q = mul(mul(euler3(n.preRotation, RotationOrder::EULER_XYZ), euler3(rotation, n.rotationOrder)),
                   transposed(euler3(n.postRotation, RotationOrder::EULER_XYZ)));
  const double s[3] = {scaling.x, scaling.y, scaling.z};
  const double sp[3] = {n.scalingPivot.x, n.scalingPivot.y, n.scalingPivot.z};
  const double inner[3] = {n.scalingOffset.x + sp[0] - s[0] * sp[0] - n.rotationPivot.x,
                           n.scalingOffset.y + sp[1] - s[1] * sp[1] - n.rotationPivot.y,
                           n.scalingOffset.z + sp[2] - s[2] * sp[2] - n.rotationPivot.z};
  const double outer[3] = {translation.x + n.rotationOffset.x + n.rotationPivot.x,
                           translation.y + n.rotationOffset.y + n.rotationPivot.y,
                           translation.z + n.rotationOffset.z + n.rotationPivot.z};
  DMatrix m;
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) m.m[4 * c + row] = q[row][c] * s[c];
    m.m[12 + row] = outer[row] + q[row][0] * inner[0] + q[row][1] * inner[1] + q[row][2] * inner[2];
  }
  return m;
}

}  // namespace HX::Asset::Fbx
