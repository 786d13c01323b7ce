/*
 * Computes the rigid-body quantities of one simulated articulation (mass matrix, gravity and
 * velocity-product forces, link Jacobians, centre of mass, centroidal momentum) directly from the
 * Bullet multibody's state. build copies what stays constant, the tree, masses and joint axes, and
 * sizes every buffer; update then refreshes world-space poses and Jacobians, and must run before
 * the readers whenever the state may have changed. The readers take their input from those caches,
 * and velocity-dependent terms are worked out on first demand. Though const, several readers write
 * shared scratch buffers, so calls on one object must not overlap.
 */
#include "physics/articulation_dynamics.h"

#include <stdexcept>

#include "physics/articulation_sim.h"

namespace HX {

namespace {

Eigen::Vector3d toEigen(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

Eigen::Matrix3d toEigen(const btMatrix3x3& m) {
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m[i][j];
  return r;
}

// Skew matrix of v: cross(v) * w equals v × w, which lets a cross product enter matrix products
// and act on whole Jacobian blocks.
Eigen::Matrix3d cross(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return m;
}

}  // namespace

// Frame 0 is the base and frame f is Bullet link f - 1, so a parent of -1 becomes frame 0. Masses,
// inertias, joint axes and armature are copied here and not reread by update; a change to them
// needs another build.
void ArticulationDynamics::build(const Detail::ArticulationSim& sim) {
  const btMultiBody& body = *sim.body;
  const int links = body.getNumLinks();
  const size_t frames = size_t(links) + 1;
  fixedBase_ = body.hasFixedBase();
  const int dofs = sim.rows ? static_cast<int>(sim.rows->dofs().size()) : 0;
  const int base = fixedBase_ ? 0 : 6;
  // One column per generalized velocity: a free base with 12 DOFs has 18, the base's six first,
  // while a fixed base has just the 12.
  n_ = base + dofs;

  parent_.assign(frames, -1);
  column_.assign(frames, -1);
  velocityIndex_.assign(frames, -1);
  joint_.assign(frames, Joint::ROOT);
  axisTop_.assign(frames, Vec3::Zero());
  axisBottom_.assign(frames, Vec3::Zero());
  pivotToCom_.assign(frames, Vec3::Zero());
  mass_.assign(frames, 0.0);
  inertia_.assign(frames, Vec3::Zero());
  mass_[0] = body.getBaseMass();
  inertia_[0] = toEigen(body.getBaseInertia());
  for (int j = 0; j < links; ++j) {
    const btMultibodyLink& link = body.getLink(j);
    const size_t f = size_t(j) + 1;
    parent_[f] = body.getParent(j) + 1;
    // Every later pass relies on this order: forward loops read the parent's results before the
    // child's, and the mass matrix sums subtrees by walking the frames backwards.
    if (parent_[f] >= int(f)) throw std::runtime_error("articulation dynamics: a link precedes its parent");
    mass_[f] = body.getLinkMass(j);
    inertia_[f] = toEigen(body.getLinkInertia(j));
    pivotToCom_[f] = toEigen(link.m_dVector);
    switch (link.m_jointType) {
      case btMultibodyLink::eRevolute: joint_[f] = Joint::REVOLUTE; break;
      case btMultibodyLink::ePrismatic: joint_[f] = Joint::PRISMATIC; break;
      case btMultibodyLink::eFixed: joint_[f] = Joint::FIXED; break;
      // Each frame has at most one column of its own, so a spherical joint, with three DOFs, ends
      // up here.
      default: throw std::runtime_error("articulation dynamics: only revolute, prismatic and fixed joints are modelled");
    }
    axisTop_[f] = toEigen(link.getAxisTop(0));
    axisBottom_[f] = toEigen(link.getAxisBottom(0));
  }
  armature_.assign(size_t(n_), 0.0);
  for (int d = 0; d < dofs; ++d) {
    const Detail::JointDofRow& row = sim.rows->dofs()[d];
    if (row.velocityIndex < 0 || row.link < 0) continue;
    const size_t f = size_t(row.link) + 1;
    // d counts the entries of the DOF rows, while the column follows sim.dofOrder. With a free
    // base and dofOrder[d] = 2, DOF d lands in column 8.
    column_[f] = base + sim.dofOrder[d];
    velocityIndex_[f] = row.velocityIndex;
    armature_[size_t(column_[f])] = row.armature;
  }
  // The columns that move each frame: the root's, then its ancestors' DOFs
  // and its own, in that order (CSR in colStart_ / colList_).
  colStart_.assign(frames + 1, 0);
  // For a free base with two hinges in a chain in columns 6 and 7, colStart_ becomes 0, 6, 13, 21:
  // frame 0 lists 0 to 5, frame 1 adds 6, and frame 2 lists 0 to 7. A frame's own column is last,
  // which massMatrix relies on.
  colList_.clear();
  for (size_t f = 0; f < frames; ++f) {
    colStart_[f] = colList_.size();
    if (f == 0) {
      for (int c = 0; c < base; ++c) colList_.push_back(c);
    } else {
      const size_t p = size_t(parent_[f]);
      for (size_t k = colStart_[p]; k < colStart_[p + 1]; ++k) colList_.push_back(colList_[k]);
      if (column_[f] >= 0) colList_.push_back(column_[f]);
    }
    colStart_[f + 1] = colList_.size();
  }
  // Maps the articulation's links to frames with the same shift by one; frames not named by
  // bulletLink take part in the dynamics but get no rows in jacobians.
  publicFrame_.resize(sim.bulletLink.size());
  for (size_t k = 0; k < sim.bulletLink.size(); ++k) publicFrame_[k] = sim.bulletLink[k] + 1;
  totalMass_ = 0.0;
  for (double m : mass_) totalMass_ += m;

  rotation_.assign(frames, Mat3::Identity());
  worldInertia_.assign(frames, Mat3::Zero());
  for (auto* v : {&com_, &omega_, &velocity_, &biasLinear_, &biasAngular_, &axis_, &pivot_, &scratchForce_,
                  &scratchTorque_})
    v->assign(frames, Vec3::Zero());
  // Cleared only here. update writes just the columns listed for each frame, so the rest stay
  // zero, and centroidal depends on that when it multiplies whole rows.
  jv_.setZero(3 * Eigen::Index(frames), n_);
  jw_.setZero(3 * Eigen::Index(frames), n_);
  if (!fixedBase_) {  // the root block of the Jacobians never changes
    jv_.block<3, 3>(0, 0).setIdentity();
    jw_.block<3, 3>(0, 3).setIdentity();
  }
  motionAngular_.assign(size_t(n_), Vec3::Zero());
  motionLinear_.assign(size_t(n_), Vec3::Zero());
  composite_.assign(frames, Spatial::Zero());
  nu_.setZero(n_);
  work_.setZero(n_);
  snapshot_.clear();  // the next update computes
  // Base pose, base velocity, joint velocities, at most one position per link, and gravity.
  // Reserving this upper bound keeps the comparison from reallocating on each update.
  const size_t words = 7 + 6 + size_t(body.getNumDofs()) + size_t(links) + 3;
  snapshot_.reserve(words);
  snapshotScratch_.reserve(words);
  centroidalScratch_.setZero(6, n_);
}

// Compares exactly, without tolerance. On a mismatch it also stores the new state, so a caller
// that gets false must recompute, or the next call would report stale results as current. A NaN in
// the state never compares equal and forces a recompute each time.
bool ArticulationDynamics::sameState(const Detail::ArticulationSim& sim) {
  // Everything the results depend on, as the multibody holds it: base pose,
  // velocities (base and joints), joint positions, gravity.
  const btMultiBody& body = *sim.body;
  snapshotScratch_.clear();
  const btTransform& base = body.getBaseWorldTransform();
  const btQuaternion rotation = base.getRotation();
  for (int a = 0; a < 3; ++a) snapshotScratch_.push_back(base.getOrigin()[a]);
  for (int a = 0; a < 4; ++a) snapshotScratch_.push_back(rotation[a]);
  const btScalar* velocities = body.getVelocityVector();
  snapshotScratch_.insert(snapshotScratch_.end(), velocities, velocities + 6 + body.getNumDofs());
  for (int j = 0; j < body.getNumLinks(); ++j)
    if (body.getLink(j).m_dofCount == 1) snapshotScratch_.push_back(body.getJointPos(j));
  const btVector3 g = sim.bullet->dynamicsWorld().getGravity();
  for (int a = 0; a < 3; ++a) snapshotScratch_.push_back(g[a]);
  if (snapshotScratch_ == snapshot_) return true;
  snapshot_.swap(snapshotScratch_);
  return false;
}

void ArticulationDynamics::update(const Detail::ArticulationSim& sim) {
  if (sameState(sim)) return;
  // The cached velocity terms belong to the previous state; clearing the flag makes the next
  // reader that needs them recompute them.
  velocityTermsValid_ = false;
  const btMultiBody& body = *sim.body;
  const std::vector<btTransform>& frames = sim.frames();
  const size_t count = frames.size();
  const btScalar* velocities = body.getVelocityVector();
  gravity_ = toEigen(sim.bullet->dynamicsWorld().getGravity());

  // ν from the multibody: Bullet keeps the base's angular then linear velocity.
  if (!fixedBase_) {
    nu_.head<3>() = toEigen(body.getBaseVel());
    nu_.segment<3>(3) = toEigen(body.getBaseOmega());
  }
  for (size_t f = 1; f < count; ++f)
    if (column_[f] >= 0) nu_[column_[f]] = velocities[velocityIndex_[f]];

  for (size_t f = 0; f < count; ++f) {
    rotation_[f] = toEigen(frames[f].getBasis());
    com_[f] = toEigen(frames[f].getOrigin());
    // Bullet stores the inertia as a diagonal in the link's own axes; R I Rᵀ turns it into world
    // axes.
    worldInertia_[f] = rotation_[f] * inertia_[f].asDiagonal() * rotation_[f].transpose();
    if (f == 0) continue;
    const size_t p = size_t(parent_[f]);
    const Eigen::Index r = 3 * Eigen::Index(f), rp = 3 * Eigen::Index(p);
    // v_f = v_p + ω_p × (c_f - c_p) + joint term; ω_f = ω_p + joint term.
    const Vec3 offset = com_[f] - com_[p];
    // The child inherits its parent's columns, shifted to its own centre of mass. For w = (0, 0,
    // 1) and offset (1, 0, 0), offset × w is (0, -1, 0), so the child's linear column gains (0, 1,
    // 0).
    for (size_t k = colStart_[p]; k < colStart_[p + 1]; ++k) {
      const int c = colList_[k];
      const Vec3 w = jw_.block<3, 1>(rp, c);
      jw_.block<3, 1>(r, c) = w;
      jv_.block<3, 1>(r, c) = jv_.block<3, 1>(rp, c) - offset.cross(w);
    }
    pivot_[f] = com_[f] - rotation_[f] * pivotToCom_[f];
    const int c = column_[f];
    switch (joint_[f]) {
      case Joint::REVOLUTE:
        axis_[f] = rotation_[f] * axisTop_[f];
        if (c >= 0) {
          jw_.block<3, 1>(r, c) = axis_[f];
          // Turning about the axis moves the centre of mass at right angles to its arm: with the
          // axis along z and the centre 0.5 m from the pivot along x, the column is (0, 0.5, 0).
          jv_.block<3, 1>(r, c) = axis_[f].cross(com_[f] - pivot_[f]);
          motionAngular_[size_t(c)] = axis_[f];
          motionLinear_[size_t(c)] = pivot_[f].cross(axis_[f]);  // velocity of the world origin's point
        }
        break;
      case Joint::PRISMATIC:
        axis_[f] = rotation_[f] * axisBottom_[f];
        if (c >= 0) {
          jw_.block<3, 1>(r, c).setZero();
          jv_.block<3, 1>(r, c) = axis_[f];
          motionAngular_[size_t(c)].setZero();
          motionLinear_[size_t(c)] = axis_[f];
        }
        break;
      default: axis_[f].setZero(); break;
    }
  }
  // The motion vectors express each column as a twist at the world origin, matching the origin
  // about which massMatrix takes its inertias. The base's depend on com_[0], so they are renewed
  // here although its Jacobian block is constant.
  if (!fixedBase_)
    for (int k = 0; k < 3; ++k) {  // root COM translation, rotation about the root COM
      motionAngular_[size_t(k)].setZero();
      motionLinear_[size_t(k)] = Vec3::Unit(k);
      motionAngular_[size_t(3 + k)] = Vec3::Unit(k);
      motionLinear_[size_t(3 + k)] = com_[0].cross(Vec3::Unit(k));
    }

  comTotal_.setZero();
  for (size_t f = 0; f < count; ++f) comTotal_ += mass_[f] * com_[f];
  if (totalMass_ > 0) comTotal_ /= totalMass_;
  // This is the root's body frame, not its centre-of-mass frame com_[0]; comRoot reports relative
  // to it. Normalizing keeps the matrix orthogonal, so that its transpose is its inverse there.
  const PhysicsPose root = sim.linkPose(0, frames);
  rootPosition_ = Vec3(root.position.x, root.position.y, root.position.z);
  rootRotation_ = Eigen::Quaterniond(root.rotation.w, root.rotation.x, root.rotation.y, root.rotation.z)
                      .normalized()
                      .toRotationMatrix();
}

// Filled at most once per state: update clears the flag, and coriolisForces and centroidal call
// this before reading the results.
void ArticulationDynamics::velocityTerms() const {
  if (velocityTermsValid_) return;
  velocityTermsValid_ = true;
  const size_t count = mass_.size();
  // Velocities, then the accelerations dν/dt = 0 leaves (dJ/dt · ν), root first.
  for (size_t f = 0; f < count; ++f) {
    const Eigen::Index r = 3 * Eigen::Index(f);
    velocity_[f].setZero();
    omega_[f].setZero();
    for (size_t k = colStart_[f]; k < colStart_[f + 1]; ++k) {
      const int c = colList_[k];
      velocity_[f] += jv_.block<3, 1>(r, c) * nu_[c];
      omega_[f] += jw_.block<3, 1>(r, c) * nu_[c];
    }
    if (f == 0) {
      // The root's columns are its own centre-of-mass velocities, so with dν/dt = 0 it has no
      // acceleration to pass on.
      biasLinear_[0].setZero();
      biasAngular_[0].setZero();
      continue;
    }
    const size_t p = size_t(parent_[f]);
    const Vec3& wp = omega_[p];
    const Vec3& ap = biasAngular_[p];
    const double qd = column_[f] >= 0 ? nu_[column_[f]] : 0.0;
    switch (joint_[f]) {
      case Joint::REVOLUTE: {
        // The pivot is fixed in the parent, the axis in both bodies.
        const Vec3 toPivot = pivot_[f] - com_[p], fromPivot = com_[f] - pivot_[f];
        biasAngular_[f] = ap + wp.cross(axis_[f] * qd);
        const Vec3& wf = omega_[f];
        // The parent's motion carries the pivot, then the link's own turning carries its centre
        // about the pivot. On a fixed parent, a hinge at 2 rad/s with a 0.5 m arm leaves only the
        // last term, 2 m/s² towards the pivot.
        biasLinear_[f] = biasLinear_[p] + ap.cross(toPivot) + wp.cross(wp.cross(toPivot)) +
                         biasAngular_[f].cross(fromPivot) + wf.cross(wf.cross(fromPivot));
        break;
      }
      case Joint::PRISMATIC: {
        // The axis is fixed in the parent; the offset grows along it.
        const Vec3 offset = com_[f] - com_[p];
        biasAngular_[f] = ap;
        // The factor 2 joins two equal effects: the slide direction turns with the parent, and the
        // growing offset raises the speed the turning gives. A parent turning at 1 rad/s about z
        // with a slide at 0.5 m/s along x gives 1 m/s² along y.
        biasLinear_[f] = biasLinear_[p] + ap.cross(offset) + wp.cross(wp.cross(offset)) + 2.0 * wp.cross(axis_[f] * qd);
        break;
      }
      default: {
        const Vec3 offset = com_[f] - com_[p];
        biasAngular_[f] = ap;
        biasLinear_[f] = biasLinear_[p] + ap.cross(offset) + wp.cross(wp.cross(offset));
        break;
      }
    }
  }

}

// Applies the transposed Jacobians: each frame's force at its centre of mass and its torque add to
// the columns that move that frame. out must already have n_ entries, as it is zeroed without
// resizing.
void ArticulationDynamics::project(const std::vector<Vec3>& forces, const std::vector<Vec3>& torques,
                                   Eigen::VectorXd& out) const {
  out.setZero();
  for (size_t f = 0; f < forces.size(); ++f) {
    const Eigen::Index r = 3 * Eigen::Index(f);
    for (size_t k = colStart_[f]; k < colStart_[f + 1]; ++k) {
      const int c = colList_[k];
      out[c] += jv_.block<3, 1>(r, c).dot(forces[f]) + jw_.block<3, 1>(r, c).dot(torques[f]);
    }
  }
}

// Writes only pairs of columns on one path from the root. DOFs on separate branches do not couple,
// and their entries keep what the caller's buffer held, so it must arrive zeroed. stride is the
// number of floats between rows.
void ArticulationDynamics::massMatrix(float* out, uint32_t stride) const {
  // Composite rigid bodies: each frame's subtree inertia about the world
  // origin (angular rows first), then M(i, j) = s_jᵀ I_subtree(i) s_i for the
  // columns j that move column i's frame.
  for (size_t f = 0; f < mass_.size(); ++f) {
    const Mat3 cx = cross(com_[f]);
    Spatial& I = composite_[f];
    // Parallel-axis shift to the world origin: 2 kg at (1, 0, 0) adds 2 to the y and z moments and
    // nothing to x. A common origin lets subtree inertias be summed directly.
    I.topLeftCorner<3, 3>() = worldInertia_[f] - mass_[f] * cx * cx;
    I.topRightCorner<3, 3>() = mass_[f] * cx;
    I.bottomLeftCorner<3, 3>() = -mass_[f] * cx;
    I.bottomRightCorner<3, 3>() = mass_[f] * Mat3::Identity();
  }
  // Runs from the highest frame down to 1, so a frame has gathered its whole subtree before it is
  // added to its parent.
  for (size_t f = mass_.size(); f-- > 1;) composite_[size_t(parent_[f])] += composite_[f];
  for (size_t f = 0; f < mass_.size(); ++f) {
    // Selects the columns this frame introduces: all of the base's for frame 0, the last list
    // entry for a moving joint, and an empty range for a fixed one.
    const size_t own = f == 0 ? colStart_[0] : colStart_[f + 1] - (column_[f] >= 0 ? 1 : 0);
    for (size_t k = own; k < colStart_[f + 1]; ++k) {
      const int i = colList_[k];
      Eigen::Matrix<double, 6, 1> s;
      s << motionAngular_[size_t(i)], motionLinear_[size_t(i)];
      const Eigen::Matrix<double, 6, 1> force = composite_[f] * s;
      for (size_t m = colStart_[f]; m < colStart_[f + 1]; ++m) {
        const int j = colList_[m];
        const double value = motionAngular_[size_t(j)].dot(force.head<3>()) + motionLinear_[size_t(j)].dot(force.tail<3>()) +
                             (i == j ? armature_[size_t(i)] : 0.0);
        out[size_t(i) * stride + j] = out[size_t(j) * stride + i] = static_cast<float>(value);
      }
    }
  }
}

// The sign is that of the holding force, opposite to the weight. For a free base of 10 kg in all
// under gravity (0, 0, -9.81), column 2 reads 98.1.
void ArticulationDynamics::gravityForces(float* out) const {
  // ID(q, 0, 0): the generalized force that holds every frame's weight.
  for (size_t f = 0; f < mass_.size(); ++f) {
    scratchForce_[f] = -mass_[f] * gravity_;
    scratchTorque_[f].setZero();
  }
  project(scratchForce_, scratchTorque_, work_);
  for (int i = 0; i < n_; ++i) out[i] = static_cast<float>(work_[i]);
}

void ArticulationDynamics::coriolisForces(float* out) const {
  velocityTerms();
  // ID(q, ν, 0) - ID(q, 0, 0): the wrenches that carry the velocity-product
  // accelerations, m a and I α + ω × I ω, projected through the Jacobians.
  for (size_t f = 0; f < mass_.size(); ++f) {
    scratchForce_[f] = mass_[f] * biasLinear_[f];
    scratchTorque_[f] = worldInertia_[f] * biasAngular_[f] + omega_[f].cross(worldInertia_[f] * omega_[f]);
  }
  project(scratchForce_, scratchTorque_, work_);
  for (int i = 0; i < n_; ++i) out[i] = static_cast<float>(work_[i]);
}

// Six rows per link, linear then angular, with the linear part taken at the centre of mass. A
// fixed base has no rows for its root, so link 2 starts at row 6 there and at row 12 with a free
// base. Columns that do not move a link are left unwritten, so the buffer must arrive zeroed.
void ArticulationDynamics::jacobians(float* out, uint32_t stride) const {
  size_t row = 0;
  for (size_t k = fixedBase_ ? 1 : 0; k < publicFrame_.size(); ++k, row += 6) {
    const size_t f = size_t(publicFrame_[k]);
    const Eigen::Index r = 3 * Eigen::Index(f);
    for (size_t m = colStart_[f]; m < colStart_[f + 1]; ++m) {
      const int c = colList_[m];
      for (int a = 0; a < 3; ++a) {
        out[(row + a) * stride + c] = static_cast<float>(jv_(r + a, c));
        out[(row + 3 + a) * stride + c] = static_cast<float>(jw_(r + a, c));
      }
    }
  }
}

void ArticulationDynamics::comWorld(float* out) const {
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(comTotal_[a]);
}

void ArticulationDynamics::comRoot(float* out) const {
  const Vec3 local = rootRotation_.transpose() * (comTotal_ - rootPosition_);
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(local[a]);
}

// The first three rows give linear momentum, the last three angular momentum about the whole
// robot's centre of mass. Unlike massMatrix and jacobians, this fills all n_ columns of its rows.
// The bias leaves gravity out and is zero when ν is zero.
void ArticulationDynamics::centroidal(float* matrix, uint32_t stride, float* bias) const {
  velocityTerms();
  // A = Σ [m Jv; (c_k - c) × m Jv + I Jw]; bias = d/dt (A ν) at dν/dt = 0,
  // where the Σ m (v_k - v_c) × v_k term vanishes.
  Eigen::Matrix<double, 6, Eigen::Dynamic>& a = centroidalScratch_;
  a.setZero();
  Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
  for (size_t f = 0; f < mass_.size(); ++f) {
    const Eigen::Index r = 3 * Eigen::Index(f);
    // Measured from the common centre of mass, so a frame's linear momentum counts towards the
    // angular rows only through its distance from that point.
    const Vec3 lever = com_[f] - comTotal_;
    a.topRows<3>().noalias() += mass_[f] * jv_.middleRows<3>(r);
    a.bottomRows<3>().noalias() += mass_[f] * cross(lever) * jv_.middleRows<3>(r);
    a.bottomRows<3>().noalias() += worldInertia_[f] * jw_.middleRows<3>(r);
    b.head<3>() += mass_[f] * biasLinear_[f];
    b.tail<3>() += mass_[f] * lever.cross(biasLinear_[f]) + worldInertia_[f] * biasAngular_[f] +
                   omega_[f].cross(worldInertia_[f] * omega_[f]);
  }
  for (int i = 0; i < 6; ++i) {
    for (int c = 0; c < n_; ++c) matrix[size_t(i) * stride + c] = static_cast<float>(a(i, c));
    bias[i] = static_cast<float>(b[i]);
  }
}

}  // namespace HX
