#pragma once
// Scaling a mesh in place by a per-axis factor, as the robot importers and
// the visual bridge apply mesh-asset scales, and moving it rigidly.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "scene/mesh_data.h"

namespace HX::Asset {

// Multiplies every position by `s` component-wise. Normals transform with
// the inverse transpose of diag(s) (n ⊘ s, renormalised; where a component
// of `s` is 0, the cofactors n ∘ (s_y·s_z, s_x·s_z, s_x·s_y) give the
// flattened axis; a normal that vanishes becomes 0). A scale with a negative
// determinant mirrors the mesh: the winding of every triangle is then
// reversed, so that counter-clockwise faces still face outward. Texture
// coordinates and tangents are left as they are.
void scaleMesh(HX::Scene::MeshData& mesh, const Eigen::Vector3f& s);

// Moves the mesh rigidly: every position p becomes q p + t; normals and
// tangent directions turn by q (the tangents' handedness stays). `q` must
// be a unit quaternion.
void placeMesh(HX::Scene::MeshData& mesh, const Eigen::Quaternionf& q, const Eigen::Vector3f& t);

// Whether a mesh-asset scale can be applied: every component finite and
// non-zero (a negative one mirrors).
inline bool isUsableMeshScale(const Eigen::Vector3f& s) { return s.allFinite() && (s.array() != 0.0f).all(); }

}  // namespace HX::Asset
