#include "physics_gpu/articulation_dynamics.h"

#include <stdexcept>

#include "physics/articulation_sim.h"

namespace HX {

namespace {

Eigen::Vector3d toEigen(const btVector3& v) { return {v.x(), v.y(), v.z()}; }


// World rotation and origin (centre of mass) of one Bullet frame while the
// frames are composed.
struct FramePose {
  btQuaternion rotation;
  btVector3 origin;
};

// Scratch of update(), shared by every robot so that it stays in cache;
// grows only with the largest robot.
thread_local btAlignedObjectArray<FramePose> framePoses;

Eigen::Matrix3d toEigen(const btMatrix3x3& m) {
  Eigen::Matrix3d r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m[i][j];
  return r;
}

}  // namespace

template <class Visit>
void ArticulationDynamics::forChain(int f, Visit&& visit) const {
  for (int k = f; k > 0; k = frames_[size_t(k)].parent) {
    const Frame& frame = frames_[size_t(k)];
    for (int c = frame.column; c >= 0 && c < frame.column + frame.columns; ++c) visit(c);
  }
  for (int c = 0; c < rootColumns_; ++c) visit(c);
}

void ArticulationDynamics::build(const Detail::ArticulationSim& sim) {
  const btMultiBody& body = *sim.body;
  const int links = body.getNumLinks();
  fixedBase_ = body.hasFixedBase();
  const int dofs = sim.rows ? static_cast<int>(sim.rows->dofs().size()) : 0;
  rootColumns_ = fixedBase_ ? 0 : 6;
  n_ = rootColumns_ + dofs;

  frames_.assign(size_t(links) + 1, Frame{});
  motion_.assign(frames_.size(), Motion{});
  frames_[0].mass = body.getBaseMass();
  frames_[0].inertia = toEigen(body.getBaseInertia());
  for (int j = 0; j < links; ++j) {
    const btMultibodyLink& link = body.getLink(j);
    Frame& f = frames_[size_t(j) + 1];
    f.parent = body.getParent(j) + 1;
    if (f.parent > j) throw std::runtime_error("articulation dynamics: a link precedes its parent");
    f.mass = body.getLinkMass(j);
    f.inertia = toEigen(body.getLinkInertia(j));
    f.pivotToCom = toEigen(link.m_dVector);
    switch (link.m_jointType) {
      case btMultibodyLink::eRevolute:
        f.joint = Joint::REVOLUTE;
        f.axisLocal = toEigen(link.getAxisTop(0));
        break;
      case btMultibodyLink::ePrismatic:
        f.joint = Joint::PRISMATIC;
        f.axisLocal = toEigen(link.getAxisBottom(0));
        break;
      case btMultibodyLink::eSpherical: f.joint = Joint::BALL; break;
      case btMultibodyLink::eFixed: f.joint = Joint::FIXED; break;
      default:
        throw std::runtime_error(
            "articulation dynamics: only revolute, prismatic, spherical and fixed joints are modelled");
    }
  }
  columns_.assign(size_t(n_), Column{});
  for (int c = 0; c < n_; ++c) columns_[size_t(c)].frame = c < rootColumns_ ? 0 : -1;  // -1: no joint data
  // The root's columns: COM translation, then rotation about the root's COM,
  // which is the reference point (so its motion has no linear part).
  for (int k = 0; k < rootColumns_ / 2; ++k) {
    columns_[size_t(k)].linear = Vec3::Unit(k);
    columns_[size_t(3 + k)].angular = Vec3::Unit(k);
  }
  for (int d = 0; d < dofs; ++d) {
    const Detail::JointDofRow& row = sim.rows->dofs()[d];
    if (row.velocityIndex < 0 || row.link < 0) continue;
    Frame& f = frames_[size_t(row.link) + 1];
    // A ball's three DOFs are consecutive columns of its one frame.
    const int column = rootColumns_ + sim.dofOrder[d];
    if (f.column < 0 || column < f.column) f.column = column;
    ++f.columns;
    f.velocityIndex = row.velocityIndex;
    Column& c = columns_[size_t(column)];
    c.frame = row.link + 1;
    c.dof = d;
    c.armature = row.armature;
  }
  publicFrame_.resize(sim.bulletLink.size());
  for (size_t k = 0; k < sim.bulletLink.size(); ++k) publicFrame_[k] = sim.bulletLink[k] + 1;
  rootFrame_ = sim.bulletLink.empty() ? 0 : sim.bulletLink[0] + 1;
  comToRoot_ = sim.comFrame.empty() ? PhysicsPose{} : sim.comFrame[0].inverse();
  totalMass_ = 0.0;
  for (const Frame& f : frames_) totalMass_ += f.mass;
  version_ = ~uint64_t(0);  // the next update computes
}

void ArticulationDynamics::update(const Detail::ArticulationSim& sim) {
  gravity_ = toEigen(sim.bullet->dynamicsWorld().getGravity());  // not part of the state version
  if (sim.stateVersion() == version_) return;
  version_ = sim.stateVersion();
  velocityTermsValid_ = false;
  const btMultiBody& body = *sim.body;
  const btScalar* velocities = body.getVelocityVector();
  // The frames as ArticulationSim::frames() composes them, without its
  // out-of-line accessors and into a scratch that stays in cache (its own
  // arrays of 1024 robots do not).
  if (framePoses.size() < int(frames_.size())) framePoses.resize(int(frames_.size()));
  FramePose* poses = &framePoses[0];  // one thread-local lookup per update
  const btTransform base = body.getBaseWorldTransform();
  poses[0] = FramePose{base.getRotation(), base.getOrigin()};
  reference_ = toEigen(base.getOrigin());
  if (!fixedBase_) {  // Bullet keeps the base's COM linear velocity and its angular velocity
    const btVector3 linear = body.getBaseVel(), angular = body.getBaseOmega();
    for (int k = 0; k < 3; ++k) {
      columns_[size_t(k)].velocity = linear[k];
      columns_[size_t(3 + k)].velocity = angular[k];
    }
  }

  for (size_t i = 0; i < frames_.size(); ++i) {
    Frame& f = frames_[i];
    if (i > 0) {
      const FramePose& parent = poses[f.parent];
      // m_cachedRotParentToThis turns parent-frame vectors into link-frame
      // ones; m_cachedRVector runs from the parent's centre of mass to the
      // link's, in the link frame.
      const btMultibodyLink& link = body.getLink(int(i) - 1);
      const btQuaternion rotation = parent.rotation * link.m_cachedRotParentToThis.inverse();
      poses[i] = FramePose{rotation, parent.origin + quatRotate(rotation, link.m_cachedRVector)};
    }
    // The base's basis as Bullet keeps it (not recovered from its quaternion).
    const Mat3 rotation = toEigen(i == 0 ? base.getBasis() : btMatrix3x3(poses[i].rotation));
    f.com = toEigen(poses[i].origin) - reference_;
    f.inertiaWorld = rotation * f.inertia.asDiagonal() * rotation.transpose();
    // The subtree starts as the frame itself; children are added below.
    f.subtreeMass = f.mass;
    f.subtreeMoment = f.mass * f.com;
    f.subtreeInertia = f.inertiaWorld + f.mass * (f.com.squaredNorm() * Mat3::Identity() - f.com * f.com.transpose());
    if (i == 0) continue;
    f.pivot = f.com - rotation * f.pivotToCom;
    f.axis = f.joint == Joint::FIXED ? Vec3::Zero() : Vec3(rotation * f.axisLocal);
    if (f.column < 0) continue;
    if (f.joint == Joint::BALL) {
      // Each angle turns the frame about its axis as the angles leave it
      // (ball_joint.h), at its rate.
      for (int k = 0; k < f.columns; ++k) {
        Column& c = columns_[size_t(f.column + k)];
        c.angular = rotation * toEigen(sim.rows->dofs()[size_t(c.dof)].axis);
        c.linear = f.pivot.cross(c.angular);
        c.velocity = sim.rows->velocity(c.dof, velocities);
      }
      continue;
    }
    Column& c = columns_[size_t(f.column)];
    c.velocity = velocities[f.velocityIndex];
    if (f.joint == Joint::REVOLUTE) {
      c.angular = f.axis;
      c.linear = f.pivot.cross(f.axis);  // velocity of the reference point turning about the pivot
    } else {
      c.angular.setZero();
      c.linear = f.axis;
    }
  }
  for (size_t i = frames_.size(); i-- > 1;) {
    const Frame& f = frames_[i];
    Frame& p = frames_[size_t(f.parent)];
    p.subtreeMass += f.subtreeMass;
    p.subtreeMoment += f.subtreeMoment;
    p.subtreeInertia += f.subtreeInertia;
  }
  // Each column's momentum: the subtree it moves, moving with its motion.
  for (Column& c : columns_) {
    if (c.frame < 0) continue;
    const Frame& s = frames_[size_t(c.frame)];
    c.momentumAngular = s.subtreeInertia * c.angular + s.subtreeMoment.cross(c.linear);
    c.momentumLinear = s.subtreeMass * c.linear - s.subtreeMoment.cross(c.angular);
  }
  comTotal_ = totalMass_ > 0 ? Vec3(frames_[0].subtreeMoment / totalMass_) : Vec3::Zero();
  const FramePose& rootFrame = poses[rootFrame_];
  const PhysicsPose root = PhysicsPose{Detail::toGlm(rootFrame.origin), Detail::toGlm(rootFrame.rotation)} * comToRoot_;
  rootPosition_ = Vec3(root.position.x, root.position.y, root.position.z);
  rootRotation_ = Eigen::Quaterniond(root.rotation.w, root.rotation.x, root.rotation.y, root.rotation.z)
                      .normalized()
                      .toRotationMatrix();
}

void ArticulationDynamics::velocityTerms() const {
  if (velocityTermsValid_) return;
  velocityTermsValid_ = true;
  // Velocities root first: ω and the velocity of the reference point add up
  // along the chain; the COM moves with v_ref + ω × x.
  Motion& root = motion_[0];
  root.omega.setZero();
  root.velocity.setZero();
  for (int c = 0; c < rootColumns_; ++c) {
    root.omega += columns_[size_t(c)].angular * columns_[size_t(c)].velocity;
    root.velocity += columns_[size_t(c)].linear * columns_[size_t(c)].velocity;
  }
  root.biasLinear.setZero();
  root.biasAngular.setZero();
  for (size_t i = 1; i < frames_.size(); ++i) {
    const Frame& f = frames_[i];
    const Frame& p = frames_[size_t(f.parent)];
    Motion& m = motion_[i];
    const Motion& mp = motion_[size_t(f.parent)];
    const double qd = f.column >= 0 ? columns_[size_t(f.column)].velocity : 0.0;
    Vec3 reference = mp.velocity - mp.omega.cross(p.com);
    m.omega = mp.omega;
    for (int k = 0; k < f.columns; ++k) {
      const Column& c = columns_[size_t(f.column + k)];
      m.omega += c.angular * c.velocity;
      reference += c.linear * c.velocity;
    }
    m.velocity = reference + m.omega.cross(f.com);
    // The accelerations dν/dt = 0 leaves (dJ/dt · ν), at each COM.
    const Vec3& wp = mp.omega;
    const Vec3& ap = mp.biasAngular;
    switch (f.joint) {
      case Joint::REVOLUTE:
      case Joint::BALL: {
        // The pivot is fixed in the parent, the axis in both bodies; a
        // ball's angles turn about their axes one after the other (each
        // axis carried by the turns before it, as on a chain of hinges).
        const Vec3 toPivot = f.pivot - p.com, fromPivot = f.com - f.pivot;
        if (f.joint == Joint::REVOLUTE) {
          m.biasAngular = ap + wp.cross(f.axis * qd);
        } else {
          Vec3 turning = wp;
          m.biasAngular = ap;
          for (int k = 0; k < f.columns; ++k) {
            const Column& c = columns_[size_t(f.column + k)];
            m.biasAngular += turning.cross(c.angular * c.velocity);
            turning += c.angular * c.velocity;
          }
        }
        const Vec3& wf = m.omega;
        m.biasLinear = mp.biasLinear + ap.cross(toPivot) + wp.cross(wp.cross(toPivot)) +
                       m.biasAngular.cross(fromPivot) + wf.cross(wf.cross(fromPivot));
        break;
      }
      case Joint::PRISMATIC: {
        // The axis is fixed in the parent; the offset grows along it.
        const Vec3 offset = f.com - p.com;
        m.biasAngular = ap;
        m.biasLinear = mp.biasLinear + ap.cross(offset) + wp.cross(wp.cross(offset)) + 2.0 * wp.cross(f.axis * qd);
        break;
      }
      default: {
        const Vec3 offset = f.com - p.com;
        m.biasAngular = ap;
        m.biasLinear = mp.biasLinear + ap.cross(offset) + wp.cross(wp.cross(offset));
        break;
      }
    }
  }
  // The wrenches that carry those accelerations, m a and I α + ω × I ω,
  // summed over each subtree about the reference, leaves first.
  for (size_t i = 0; i < frames_.size(); ++i) {
    const Frame& f = frames_[i];
    Motion& m = motion_[i];
    m.wrenchForce = f.mass * m.biasLinear;
    m.wrenchTorque = f.inertiaWorld * m.biasAngular + m.omega.cross(f.inertiaWorld * m.omega) +
                     f.com.cross(m.wrenchForce);
  }
  for (size_t i = frames_.size(); i-- > 1;) {
    Motion& p = motion_[size_t(frames_[i].parent)];
    p.wrenchForce += motion_[i].wrenchForce;
    p.wrenchTorque += motion_[i].wrenchTorque;
  }
}

void ArticulationDynamics::massMatrix(float* out, uint32_t stride) const {
  // Composite rigid bodies: M(i, j) = s_jᵀ I_subtree(i) s_i for the columns
  // j that move column i's frame.
  for (int i = 0; i < n_; ++i) {
    const Column& ci = columns_[size_t(i)];
    if (ci.frame < 0) continue;
    const auto put = [&](int j) {
      const Column& cj = columns_[size_t(j)];
      const double value = generalized(cj, ci.momentumLinear, ci.momentumAngular) + (i == j ? ci.armature : 0.0);
      out[size_t(i) * stride + size_t(j)] = out[size_t(j) * stride + size_t(i)] = static_cast<float>(value);
    };
    if (ci.frame == 0)
      for (int j = 0; j < rootColumns_; ++j) put(j);
    else
      forChain(ci.frame, put);
  }
}

void ArticulationDynamics::gravityForces(float* out) const {
  // ID(q, 0, 0): the generalized force that holds every subtree's weight,
  // -M g through its centre of mass.
  for (int i = 0; i < n_; ++i) {
    const Column& c = columns_[size_t(i)];
    if (c.frame < 0) {
      out[i] = 0.0f;
      continue;
    }
    const Frame& s = frames_[size_t(c.frame)];
    out[i] = static_cast<float>(generalized(c, -s.subtreeMass * gravity_, -s.subtreeMoment.cross(gravity_)));
  }
}

void ArticulationDynamics::coriolisForces(float* out) const {
  velocityTerms();
  // ID(q, ν, 0) - ID(q, 0, 0): each subtree's wrench of the velocity-product
  // accelerations.
  for (int i = 0; i < n_; ++i) {
    const Column& c = columns_[size_t(i)];
    out[i] = c.frame < 0 ? 0.0f
                         : static_cast<float>(generalized(c, motion_[size_t(c.frame)].wrenchForce,
                                                          motion_[size_t(c.frame)].wrenchTorque));
  }
}

void ArticulationDynamics::jacobians(float* out, uint32_t stride) const {
  size_t row = 0;
  // A fixed root is the base frame and does not move; a root on joints is a
  // link like the others.
  for (size_t k = fixedBase_ && publicFrame_[0] == 0 ? 1 : 0; k < publicFrame_.size(); ++k, row += 6) {
    const int f = publicFrame_[k];
    const Vec3& x = frames_[size_t(f)].com;
    forChain(f, [&](int c) {
      const Column& col = columns_[size_t(c)];
      const Vec3 linear = col.linear + col.angular.cross(x);
      for (int a = 0; a < 3; ++a) {
        out[(row + size_t(a)) * stride + size_t(c)] = static_cast<float>(linear[a]);
        out[(row + 3 + size_t(a)) * stride + size_t(c)] = static_cast<float>(col.angular[a]);
      }
    });
  }
}

void ArticulationDynamics::comWorld(float* out) const {
  const Vec3 world = comTotal_ + reference_;
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(world[a]);
}

void ArticulationDynamics::comRoot(float* out) const {
  const Vec3 local = rootRotation_.transpose() * (comTotal_ + reference_ - rootPosition_);
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(local[a]);
}

void ArticulationDynamics::centroidal(float* matrix, uint32_t stride, float* bias) const {
  velocityTerms();
  // A's column c: the momentum of the subtree c moves, its angular part
  // shifted from the reference to the whole COM; the bias is the whole
  // robot's wrench of the velocity-product accelerations, shifted alike
  // (the Σ m (v_k - v_c) × v_k term of dA/dt · ν vanishes).
  for (int c = 0; c < n_; ++c) {
    const Column& col = columns_[size_t(c)];
    Vec3 linear = Vec3::Zero(), angular = Vec3::Zero();
    if (col.frame >= 0) {
      linear = col.momentumLinear;
      angular = col.momentumAngular - comTotal_.cross(linear);
    }
    for (int a = 0; a < 3; ++a) {
      matrix[size_t(a) * stride + size_t(c)] = static_cast<float>(linear[a]);
      matrix[size_t(3 + a) * stride + size_t(c)] = static_cast<float>(angular[a]);
    }
  }
  const Motion& root = motion_[0];
  const Vec3 angular = root.wrenchTorque - comTotal_.cross(root.wrenchForce);
  for (int a = 0; a < 3; ++a) {
    bias[a] = static_cast<float>(root.wrenchForce[a]);
    bias[3 + a] = static_cast<float>(angular[a]);
  }
}

}  // namespace HX
