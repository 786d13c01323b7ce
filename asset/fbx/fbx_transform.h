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

// How a node takes its parent's scale (the InheritType property). Each node
// carries, beside its global matrix W, its "unscaled" global U (W without
// the node's inherited scale k: W = U * diag(k), U may hold shear) and k,
// the scale it hands on; with the node's local translation t, rotation Q
// (pre and post rotations included) and scale s, and its parent's U_p, k_p:
//   RSrs (plain product):    U = U_p * diag(k_p) * Q            k = s
//   RrSs (component-wise):   U = U_p * Q                        k = k_p * s
//   Rrs  (parent's ignored): U = U_p * Q                        k = k_a * s
// where k_a is the scale that the nearest RrSs node above inherited itself
// (the k of that node's parent), handed on through a run of Rrs nodes, or 1
// when an RSrs node comes first: an Rrs node drops its parent's own scale
// but keeps what the parent inherited. The position is W_p applied to t in every mode. This is how Maya
// and ufbx compose mixed modes; a node of RrSs or Rrs under a sheared parent
// keeps that shear (U_p), rotated after its own rotation.
enum class InheritType { RrSs = 0, RSrs = 1, Rrs = 2 };

// The stored transform properties of a model (defaults: zero, scaling one,
// EULER_XYZ, RSrs: what a node that writes none of them means).
struct NodeTransform {
  DVec3 translation, rotation, scaling{1, 1, 1};
  DVec3 preRotation, postRotation;
  DVec3 rotationOffset, rotationPivot, scalingOffset, scalingPivot;
  DVec3 geometricTranslation, geometricRotation, geometricScaling{1, 1, 1};
  RotationOrder rotationOrder = RotationOrder::EULER_XYZ;
  InheritType inheritType = InheritType::RSrs;
};

// local = T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1
// with the pivots, offsets and pre/post rotations of `node` (pre and post
// rotations always in XYZ order) and the given translation, rotation and
// scaling.
DMatrix evalLocalTransform(const NodeTransform& node, const DVec3& translation, const DVec3& rotation,
                           const DVec3& scaling);

// The geometric transform of a node, T(geometric translation) *
// R(geometric rotation, XYZ) * S(geometric scaling): it places the node's
// geometry in the node's frame and is not inherited by child nodes.
DMatrix geometricTransform(const NodeTransform& node);

// A node's global transform as its children inherit it (see InheritType).
// The default is the world above a root.
struct NodeGlobal {
  DMatrix world;                      // W
  DMatrix unscaled;                   // U: W without the inherited scale
  DVec3 inheritScale{1, 1, 1};        // k
  DVec3 ignoredParentScale{1, 1, 1};  // k_a, handed on through Rrs nodes
};

// The node's global transform from its parent's, with the given local
// values and the node's inherit type. A root passes NodeGlobal{}.
NodeGlobal evalGlobalTransform(const NodeGlobal& parent, const NodeTransform& node, const DVec3& translation,
                               const DVec3& rotation, const DVec3& scaling);

// The rigid part of a matrix: its translation and the proper rotation that
// Gram-Schmidt makes of its X and Y axes (Z = X x Y), so a mirrored or
// sheared matrix still yields a rotation. Degenerate axes give the identity
// rotation.
DMatrix rigidPart(const DMatrix& m);

// The inverse of a rigid matrix (rotation transposed).
DMatrix rigidInverse(const DMatrix& rigid);

}  // namespace HX::Asset::Fbx
