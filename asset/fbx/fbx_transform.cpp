/*
 * Evaluates FBX node transforms in double precision. localParts reduces a node's pivots, offsets
 * and rotations to a rotation, a scale and a translation, which evalLocalTransform packs into one
 * matrix and evalGlobalTransform chains onto the parent's NodeGlobal. Parents must therefore be
 * evaluated before their children. A NodeGlobal keeps its axes and the scale along them apart, so
 * that each inherit type can choose which scale reaches the child. DMatrix is column-major with
 * the translation at 12 to 14, while M3 is indexed [row][column].
 */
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
  // The two other axes in cyclic order keep the signs right for each axis: for Y, i = 2 and j = 0,
  // so sin lands in r[0][2] and -sin in r[2][0].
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
  // Order values outside the table fall back to XYZ.
  const auto& axes = kAxes[o >= 0 && o < 7 ? o : 0];
  const double angle[3] = {degrees.x, degrees.y, degrees.z};
  // Angles are looked up by axis, not by position, and later rotations multiply from the left: row
  // {1, 2, 0} gives Rx * Rz * Ry, so Y acts on a vector first.
  M3 r = axisRotation3(axes[0], angle[axes[0]]);
  r = mul(axisRotation3(axes[1], angle[axes[1]]), r);
  return mul(axisRotation3(axes[2], angle[axes[2]]), r);
}

// Serves as the inverse in localParts, which holds because its argument there is a pure rotation.
M3 transposed(const M3& a) {
  M3 t{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r][c] = a[c][r];
  return t;
}

}  // namespace

// In a * b, b acts on a point first.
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

// Writes only the translation, so it relies on a default DMatrix being the identity, as
// scalingMatrix and eulerMatrix do for the elements they leave alone.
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

namespace {

// A local transform split as translation column, rotation Q = Rpre * R *
// Rpost^-1 and scale, so local = [Q * diag(S) | translation].
struct LocalParts {
  M3 q;
  double s[3];
  double t[3];
};

LocalParts localParts(const NodeTransform& n, const DVec3& translation, const DVec3& rotation, const DVec3& scaling) {
  // The full product collapses to linear part Q * diag(S) and translation
  // T + Roff + Rp + Q * (Soff + Sp - S * Sp - Rp).
  LocalParts l;
  // Pre- and post-rotation are always read as XYZ; the node's own rotation order applies to the
  // middle rotation alone.
  l.q = mul(mul(euler3(n.preRotation, RotationOrder::EULER_XYZ), euler3(rotation, n.rotationOrder)),
            transposed(euler3(n.postRotation, RotationOrder::EULER_XYZ)));
  l.s[0] = scaling.x, l.s[1] = scaling.y, l.s[2] = scaling.z;
  const double sp[3] = {n.scalingPivot.x, n.scalingPivot.y, n.scalingPivot.z};
  // Scaling leaves its pivot in place: with pivot x = 2, scale 3 and all else neutral, inner is 2
  // - 6 = -4, and the point 2 maps to 3 * 2 - 4 = 2. The rotation pivot, subtracted here and added
  // back in outer, is held fixed by the rotation in the same way.
  const double inner[3] = {n.scalingOffset.x + sp[0] - l.s[0] * sp[0] - n.rotationPivot.x,
                           n.scalingOffset.y + sp[1] - l.s[1] * sp[1] - n.rotationPivot.y,
                           n.scalingOffset.z + sp[2] - l.s[2] * sp[2] - n.rotationPivot.z};
  const double outer[3] = {translation.x + n.rotationOffset.x + n.rotationPivot.x,
                           translation.y + n.rotationOffset.y + n.rotationPivot.y,
                           translation.z + n.rotationOffset.z + n.rotationPivot.z};
  for (int row = 0; row < 3; ++row)
    l.t[row] = outer[row] + l.q[row][0] * inner[0] + l.q[row][1] * inner[1] + l.q[row][2] * inner[2];
  return l;
}

M3 upper3(const DMatrix& m) {
  M3 r{};
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) r[row][c] = m.m[4 * c + row];
  return r;
}

// Gram-Schmidt of the X and Y columns, Z = X x Y; the identity when X or Y
// is degenerate (or not finite).
M3 rigidRotation(const M3& a) {
  double x[3] = {a[0][0], a[1][0], a[2][0]}, y[3] = {a[0][1], a[1][1], a[2][1]};
  const auto normalise = [](double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that NaN fails too; the second test catches lengths that
    // overflowed to infinity.
    if (!(n > 1e-300) || !std::isfinite(n)) return false;
    v[0] /= n, v[1] /= n, v[2] /= n;
    return true;
  };
  M3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (!normalise(x)) return r;
  const double d = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  // Removes shear: X = (2,0,0) and Y = (1,3,0) give x = (1,0,0), d = 1 and y = (0,3,0), normalised
  // to (0,1,0).
  for (int i = 0; i < 3; ++i) y[i] -= d * x[i];
  if (!normalise(y)) return r;
  // The input's Z column is not read, so a mirrored matrix still yields a proper rotation, without
  // its reflection.
  const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  for (int i = 0; i < 3; ++i) r[i][0] = x[i], r[i][1] = y[i], r[i][2] = z[i];
  return r;
}

}  // namespace

DMatrix evalLocalTransform(const NodeTransform& n, const DVec3& translation, const DVec3& rotation,
                           const DVec3& scaling) {
  const LocalParts l = localParts(n, translation, rotation, scaling);
  DMatrix m;
  for (int row = 0; row < 3; ++row) {
    // Scale multiplies columns, so it acts along the node's own axes before the rotation.
    for (int c = 0; c < 3; ++c) m.m[4 * c + row] = l.q[row][c] * l.s[c];
    m.m[12 + row] = l.t[row];
  }
  return m;
}

NodeGlobal evalGlobalTransform(const NodeGlobal& parent, const NodeTransform& node, const DVec3& translation,
                               const DVec3& rotation, const DVec3& scaling) {
  const LocalParts l = localParts(node, translation, rotation, scaling);
  const M3 parentUnscaled = upper3(parent.unscaled);
  const double kp[3] = {parent.inheritScale.x, parent.inheritScale.y, parent.inheritScale.z};
  NodeGlobal g;
  M3 unscaled{};
  double k[3];
  // RSrs puts the parent's scale ahead of the child's rotation. With parent scale (2,1,1) and a
  // child turned 90 degrees about Z, the child's Y axis gets length 2, and other angles can shear.
  // Only the child's own scale remains in k.
  if (node.inheritType == InheritType::RSrs) {
    M3 parentWorld = parentUnscaled;
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) parentWorld[row][c] *= kp[c];
    unscaled = mul(parentWorld, l.q);
    for (int c = 0; c < 3; ++c) k[c] = l.s[c];
  } else {
    unscaled = mul(parentUnscaled, l.q);
    // RrSs takes the parent's accumulated scale; the remaining case skips the parent's own scale
    // but keeps what the parent was handed. If an RrSs parent of scale 3 was handed 2, a child of
    // scale 1 gets 6 under RrSs and 2 otherwise.
    const DVec3& handed = node.inheritType == InheritType::RrSs ? parent.inheritScale : parent.ignoredParentScale;
    g.ignoredParentScale = handed;
    const double a[3] = {handed.x, handed.y, handed.z};
    for (int c = 0; c < 3; ++c) k[c] = a[c] * l.s[c];
  }
  g.inheritScale = {k[0], k[1], k[2]};
  for (int row = 0; row < 3; ++row) {
    // W_p * t = U_p * (k_p * t).
    double position = parent.unscaled.m[12 + row];
    // The inherit type affects axes only: a child's offset takes the parent's full scale, so an
    // offset of 5 under scale 2 moves it 10.
    for (int c = 0; c < 3; ++c) position += parentUnscaled[row][c] * kp[c] * l.t[c];
    for (int c = 0; c < 3; ++c) {
      g.unscaled.m[4 * c + row] = unscaled[row][c];
      g.world.m[4 * c + row] = unscaled[row][c] * k[c];
    }
    // Both matrices need the position, because children read it from `unscaled`.
    g.unscaled.m[12 + row] = g.world.m[12 + row] = position;
  }
  return g;
}

// Scale acts first and translation last: scale 2 and translation 1 take 3 to 7.
DMatrix geometricTransform(const NodeTransform& n) {
  return translationMatrix(n.geometricTranslation) * eulerMatrix(n.geometricRotation, RotationOrder::EULER_XYZ) *
         scalingMatrix(n.geometricScaling);
}

// The translation is copied as it is, including whatever ancestor scales contributed to it.
DMatrix rigidPart(const DMatrix& m) {
  const M3 r = rigidRotation(upper3(m));
  DMatrix out;
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) out.m[4 * c + row] = r[row][c];
    out.m[12 + row] = m.m[12 + row];
  }
  return out;
}

// Transposes the rotation and uses -(R^T * t) as translation, which is an inverse only for
// orthonormal axes; a matrix with scale must go through rigidPart first. For 90 degrees about Z
// and t = (1,0,0) the new translation is (0,1,0), which the original maps back to the origin.
DMatrix rigidInverse(const DMatrix& rigid) {
  DMatrix out;
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) out.m[4 * c + row] = rigid.m[4 * row + c];
    out.m[12 + row] = -(rigid.m[4 * row] * rigid.m[12] + rigid.m[4 * row + 1] * rigid.m[13] +
                        rigid.m[4 * row + 2] * rigid.m[14]);
  }
  return out;
}

}  // namespace HX::Asset::Fbx
