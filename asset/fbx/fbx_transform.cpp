#include "asset/fbx/fbx_transform.h"

#include <cmath>
#include <numbers>

namespace HX::Asset::Fbx {

namespace {

DMatrix axisRotation(int axis, double degrees) {
  const double a = degrees * (std::numbers::pi / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  DMatrix r;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[4 * i + i] = c;
  r.m[4 * j + j] = c;
  r.m[4 * i + j] = s;  // column i, row j
  r.m[4 * j + i] = -s;
  return r;
}

DMatrix transposed3(const DMatrix& a) {
  DMatrix t = a;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.m[4 * c + r] = a.m[4 * r + c];
  return t;
}

DVec3 negated(const DVec3& v) { return {-v.x, -v.y, -v.z}; }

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
  // Axes in the order they are applied.
  static constexpr int kAxes[7][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {0, 1, 2}};
  const int o = static_cast<int>(order);
  const auto& axes = kAxes[o >= 0 && o < 7 ? o : 0];
  const double angle[3] = {degrees.x, degrees.y, degrees.z};
  DMatrix r;
  for (const int axis : axes) r = axisRotation(axis, angle[axis]) * r;
  return r;
}

DMatrix evalLocalTransform(const NodeTransform& n, const DVec3& translation, const DVec3& rotation,
                           const DVec3& scaling) {
  const DMatrix rpre = eulerMatrix(n.preRotation, RotationOrder::EULER_XYZ);
  const DMatrix rpostInv = transposed3(eulerMatrix(n.postRotation, RotationOrder::EULER_XYZ));
  return translationMatrix(translation) * translationMatrix(n.rotationOffset) * translationMatrix(n.rotationPivot) *
         rpre * eulerMatrix(rotation, n.rotationOrder) * rpostInv * translationMatrix(negated(n.rotationPivot)) *
         translationMatrix(n.scalingOffset) * translationMatrix(n.scalingPivot) * scalingMatrix(scaling) *
         translationMatrix(negated(n.scalingPivot));
}

}  // namespace HX::Asset::Fbx
