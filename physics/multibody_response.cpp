#include "physics/detail/multibody_response.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "foundation/target_clones.h"

namespace HX::Detail {

namespace {

// The radius about a collider's frame (the body's centre of mass) of a sphere
// holding its shape; 0 without one.
btScalar reachOf(const btCollisionObject* collider) {
  if (!collider || !collider->getCollisionShape()) return 0;
  btVector3 centre;
  btScalar radius = 0;
  collider->getCollisionShape()->getBoundingSphere(centre, radius);
  return centre.length() + radius;
}

}  // namespace

void MultiBodyResponse::compute(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                                btAlignedObjectArray<btVector3>& scratch_v) {
  size_ = body.getNumDofs() + 6;
  first_ = body.isBaseStaticOrKinematic() ? 6 : 0;
  body_ = &body;
  reach_.resize(static_cast<size_t>(body.getNumLinks()) + 1);
  reach_[0] = reachOf(body.getBaseCollider());
  for (int k = 0; k < body.getNumLinks(); ++k) reach_[k + 1] = reachOf(body.getLink(k).m_collider);
  computeFrames(body);
  dense_ = size_ <= kMaxDenseSize;
  if (!dense_) {  // Bullet's pass per row (apply, column): memory linear in the DOFs
    columns_.clear();
    unit_.assign(static_cast<size_t>(size_), btScalar(0));
    passColumn_.assign(static_cast<size_t>(size_), btScalar(0));
    return;
  }
  columns_.assign(static_cast<size_t>(size_) * size_, btScalar(0));
  if (invertMassMatrix(body)) return;
  // A mass matrix that is not positive definite (a massless end of a chain):
  // Bullet's own pass per column, whatever it makes of such a body.
  unit_.assign(static_cast<size_t>(size_), btScalar(0));
  for (int j = first_; j < size_; ++j) {
    unit_[j] = 1;
    body.calcAccelerationDeltasMultiDof(unit_.data(), columns_.data() + static_cast<size_t>(j) * size_, scratch_r,
                                        scratch_v);
    unit_[j] = 0;
  }
}

// World frames (local to world) and centres of mass of the base and the
// links, as Bullet's forward kinematics makes them.
void MultiBodyResponse::computeFrames(const btMultiBody& body) {
  const int links = body.getNumLinks();
  frames_.resize(static_cast<size_t>(links) + 1);
  origins_.resize(static_cast<size_t>(links) + 1);
  rotations_.resize(static_cast<size_t>(links) + 1);
  const btQuaternion worldToLocal = body.getWorldToBaseRot();
  frames_[0] = btMatrix3x3(worldToLocal.inverse());
  origins_[0] = body.getBasePos();
  rotations_[0] = worldToLocal;
  parents_.resize(static_cast<size_t>(links));
  top_.resize(body.getNumDofs());
  bottom_.resize(body.getNumDofs());
  for (int k = 0; k < links; ++k) {
    const int parent = parents_[k] = body.getParent(k);
    rotations_[k + 1] = body.getParentToLocalRot(k) * rotations_[parent + 1];
    const btQuaternion localToWorld = rotations_[k + 1].inverse();
    frames_[k + 1] = btMatrix3x3(localToWorld);
    origins_[k + 1] = origins_[parent + 1] + quatRotate(localToWorld, body.getRVector(k));
    const btMultibodyLink& link = body.getLink(k);
    for (int d = 0; d < link.m_dofCount; ++d) {
      top_[link.m_dofOffset + d] = frames_[k + 1] * link.getAxisTop(d);
      bottom_[link.m_dofOffset + d] = frames_[k + 1] * link.getAxisBottom(d);
    }
  }
}

const btScalar* MultiBodyResponse::column(int j) const {
  if (dense_) return columns_.data() + static_cast<size_t>(j) * size_;
  unit_[j] = 1;
  apply(unit_.data(), passColumn_.data());
  unit_[j] = 0;
  return passColumn_.data();
}

// The joint-space mass matrix M = Σ_k J_kᵀ diag(I_k, m_k) J_k over the base
// and the links k, J_k mapping the velocity vector to the angular velocity
// and the velocity of the centre of mass of k (world frame), then
// M⁻¹ = L⁻ᵀ L⁻¹ by Cholesky. Frames as Bullet's forward kinematics makes
// them (its link frames are at the centres of mass); joint axes as Bullet's
// motion subspaces (angular and linear part in the link's frame).
bool MultiBodyResponse::invertMassMatrix(const btMultiBody& body) {
  const int links = body.getNumLinks();
  const int n = size_;

  mass_.assign(static_cast<size_t>(n) * n, btScalar(0));
  angular_.resize(static_cast<size_t>(n));
  linear_.resize(static_cast<size_t>(n));
  inertial_.resize(static_cast<size_t>(n));
  index_.resize(static_cast<size_t>(n));
  for (int k = -1; k < links; ++k) {
    const btVector3& at = origins_[k + 1];
    const btMatrix3x3& r = frames_[k + 1];
    const btScalar m = k < 0 ? body.getBaseMass() : body.getLink(k).m_mass;
    const btVector3& principal = k < 0 ? body.getBaseInertia() : body.getLink(k).m_inertiaLocal;
    // Columns of J_k that are not zero: the moving base's, then the DOFs of
    // k and its ancestors.
    int count = 0;
    if (!first_) {
      const btVector3 lever = at - origins_[0];
      for (int c = 0; c < 3; ++c) {
        btVector3 axis(0, 0, 0);
        axis[c] = 1;
        index_[count] = c;
        angular_[count] = axis;
        linear_[count++] = axis.cross(lever);
        index_[count] = 3 + c;
        angular_[count] = btVector3(0, 0, 0);
        linear_[count++] = axis;
      }
    }
    for (int i = k; i >= 0; i = parents_[i]) {
      const btMultibodyLink& link = body.getLink(i);
      const btVector3 lever = at - origins_[i + 1];
      for (int d = 0; d < link.m_dofCount; ++d) {
        const int dof = link.m_dofOffset + d;
        index_[count] = 6 + dof;
        angular_[count] = top_[dof];
        linear_[count++] = bottom_[dof] + top_[dof].cross(lever);
      }
    }
    if (count == 0 || !(m > 0 || principal.length2() > 0)) continue;
    // I_k in the world frame times each column's angular part.
    // R diag(principal) Rᵀ, symmetric.
    btMatrix3x3 inertia;
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b) {
        const btScalar v = r[a][0] * principal[0] * r[b][0] + r[a][1] * principal[1] * r[b][1] +
                           r[a][2] * principal[2] * r[b][2];
        inertia[a][b] = v;
        inertia[b][a] = v;
      }
    for (int c = 0; c < count; ++c) inertial_[c] = inertia * angular_[c];
    for (int c = 0; c < count; ++c)
      for (int e = 0; e <= c; ++e)
        mass_[static_cast<size_t>(index_[c]) * n + index_[e]] +=
            angular_[c].dot(inertial_[e]) + m * linear_[c].dot(linear_[e]);
  }
  // Each pair of columns was added once, in either order: fold into the lower triangle.
  for (int i = first_; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      mass_[static_cast<size_t>(j) * n + i] += mass_[static_cast<size_t>(i) * n + j];
      mass_[static_cast<size_t>(i) * n + j] = 0;
    }

  // Cholesky, M = L Lᵀ, L in the lower triangle of mass_.
  for (int j = first_; j < n; ++j) {
    btScalar* row = &mass_[static_cast<size_t>(j) * n];
    for (int k = first_; k < j; ++k) {
      const btScalar* other = &mass_[static_cast<size_t>(k) * n];
      btScalar s = row[k];
      for (int p = first_; p < k; ++p) s -= row[p] * other[p];
      row[k] = s / other[k];
    }
    btScalar d = row[j];
    for (int p = first_; p < j; ++p) d -= row[p] * row[p];
    if (!(d > 0) || !std::isfinite(d)) return false;
    row[j] = std::sqrt(d);
  }
  // L⁻¹ in place of L (lower triangle), then M⁻¹ = L⁻ᵀ L⁻¹: entry (i, j)
  // is the sum over p ≥ max(i, j) of L⁻¹(p, i) L⁻¹(p, j), symmetric.
  const auto at = [&](int r, int c) -> btScalar& { return mass_[static_cast<size_t>(r) * n + c]; };
  for (int j = first_; j < n; ++j) {
    at(j, j) = 1 / at(j, j);
    for (int i = j + 1; i < n; ++i) {
      btScalar s = 0;
      for (int p = j; p < i; ++p) s -= at(i, p) * at(p, j);
      at(i, j) = s / at(i, i);
    }
  }
  for (int j = first_; j < n; ++j)
    for (int i = j; i < n; ++i) {
      btScalar s = 0;
      for (int p = i; p < n; ++p) s += at(p, i) * at(p, j);
      columns_[static_cast<size_t>(j) * n + i] = columns_[static_cast<size_t>(i) * n + j] = s;
    }
  return true;
}

// AVX2 has no fused multiply-add: the same round-off as the baseline build.
HX_TARGET_CLONES("avx2", "default")
void MultiBodyResponse::apply(const btScalar* jacobian, btScalar* out) const {
  if (!dense_) {
    // A base that does not move takes no impulse (Bullet's pass would move a
    // kinematic one).
    const btScalar* force = jacobian;
    if (first_) {
      passForce_.assign(jacobian, jacobian + size_);
      std::fill(passForce_.begin(), passForce_.begin() + 6, btScalar(0));
      force = passForce_.data();
    }
    body_->calcAccelerationDeltasMultiDof(force, out, passR_, passV_);
    if (first_) std::fill(out, out + 6, btScalar(0));
    return;
  }
  std::fill(out, out + size_, btScalar(0));
  for (int j = first_; j < size_; ++j) {
    const btScalar impulse = jacobian[j];
    if (impulse == 0) continue;  // Jacobians of links are zero beyond their ancestors' DOFs
    const btScalar* c = column(j);
    for (int i = 0; i < size_; ++i) out[i] += c[i] * impulse;
  }
}

// Bullet's fillContactJacobianMultiDof in the world frame, from the frames
// of compute(): a joint velocity moves the point as its link's angular axis
// about the link's centre of mass plus its linear axis.
void MultiBodyResponse::contactJacobian(const btMultiBody& body, int link, const btVector3& point,
                                        const btVector3& direction, btScalar* jacobian) const {
  const btVector3 angular = (point - origins_[0]).cross(direction);
  for (int c = 0; c < 3; ++c) {
    jacobian[c] = angular[c];
    jacobian[3 + c] = direction[c];
  }
  for (int i = link; i >= 0; i = parents_[i]) {
    const btMultibodyLink& l = body.getLink(i);
    const btVector3 lever = point - origins_[i + 1];
    for (int d = 0; d < l.m_dofCount; ++d) {
      const int dof = l.m_dofOffset + d;
      jacobian[6 + dof] = direction.dot(top_[dof].cross(lever) + bottom_[dof]);
    }
  }
}

// The base's velocity, then each link's from its parent's and its own
// joint velocities (Bullet's motion subspaces, at the links' centres of mass).
btScalar MultiBodyResponse::fastestPoint(const btMultiBody& body, const btScalar* velocities) {
  const int links = body.getNumLinks();
  omega_.resize(links + 1);
  velocity_.resize(links + 1);
  omega_[0] = btVector3(velocities[0], velocities[1], velocities[2]);
  velocity_[0] = btVector3(velocities[3], velocities[4], velocities[5]);
  btScalar fastest = velocity_[0].length() + omega_[0].length() * reach_[0];
  for (int k = 0; k < links; ++k) {
    const int parent = parents_[k] + 1;
    const btMultibodyLink& link = body.getLink(k);
    btVector3 angular = omega_[parent];
    btVector3 linear = velocity_[parent] + omega_[parent].cross(origins_[k + 1] - origins_[parent]);
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int dof = link.m_dofOffset + d;
      const btScalar q = velocities[6 + dof];
      angular += top_[dof] * q;
      linear += bottom_[dof] * q;
    }
    omega_[k + 1] = angular;
    velocity_[k + 1] = linear;
    fastest = std::max(fastest, linear.length() + angular.length() * reach_[k + 1]);
  }
  return fastest;
}

void MultiBodyResponses::clear() {
  used_ = 0;
  byDeltaVelocityIndex_.clear();
}

const MultiBodyResponse& MultiBodyResponses::of(const btMultiBody& body, int deltaVelocityIndex,
                                                btMultiBodyJacobianData& data) {
  if (deltaVelocityIndex >= static_cast<int>(byDeltaVelocityIndex_.size()))
    byDeltaVelocityIndex_.resize(static_cast<size_t>(deltaVelocityIndex) + 1, -1);
  int& index = byDeltaVelocityIndex_[deltaVelocityIndex];
  if (index < 0) {
    index = used_++;
    if (index == static_cast<int>(responses_.size())) responses_.push_back(std::make_unique<MultiBodyResponse>());
    responses_[index]->compute(body, data.scratch_r, data.scratch_v);
  }
  return *responses_[index];
}

}  // namespace HX::Detail
