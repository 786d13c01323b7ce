#pragma once
// FBX node transform algebra in double precision. Matrices are column-major
// (element 4 * column + row; translation in 12, 13, 14) and act on column
// vectors. Angles are degrees; lengths are the file's units.

#include <array>

namespace HX::Asset::Fbx {

struct DVec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

struct DMatrix {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

DMatrix operator*(const DMatrix& a, const DMatrix& b);

// The Euler orders of the RotationOrder property. The first axis named is
// applied first: EULER_XYZ is Rz * Ry * Rx. SPHERIC_XYZ is read as EULER_XYZ.
enum class RotationOrder { EULER_XYZ = 0, EULER_XZY, EULER_YZX, EULER_YXZ, EULER_ZXY, EULER_ZYX, SPHERIC_XYZ };

DMatrix translationMatrix(const DVec3& t);
DMatrix scalingMatrix(const DVec3& s);
DMatrix eulerMatrix(const DVec3& degrees, RotationOrder order);

// The stored transform properties of a model (defaults: zero, scaling one,
// EULER_XYZ).
struct NodeTransform {
  DVec3 translation, rotation, scaling{1, 1, 1};
  DVec3 preRotation, postRotation;
  DVec3 rotationOffset, rotationPivot, scalingOffset, scalingPivot;
  DVec3 geometricTranslation, geometricRotation, geometricScaling{1, 1, 1};
  RotationOrder rotationOrder = RotationOrder::EULER_XYZ;
};

// local = T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
// with the pivots, offsets and pre/post rotations of `node` (pre and post
// rotations always in XYZ order) and the given translation, rotation and
// scaling.
DMatrix evalLocalTransform(const NodeTransform& node, const DVec3& translation, const DVec3& rotation,
                           const DVec3& scaling);

}  // namespace HX::Asset::Fbx
