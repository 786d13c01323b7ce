#pragma once
// HX::ArticulationDynamics: rigid-body dynamics of one articulation, computed
// by the engine from a tree model of its Bullet multibody (Bullet has no mass
// matrix or inverse dynamics of its own): parents, joint kinds, axes and
// offsets, masses and principal inertias of every Bullet frame, massless
// helper links included.
//
// Generalized velocity ν (n entries): floating base: the root's
// centre-of-mass linear velocity, the root's angular velocity (world), then
// DOF-buffer column c at 6 + c; fixed base: column c at c. Every result is
// double arithmetic over the state at the last update() (positions and
// velocities as the multibody holds them now), SI units, world axes.
//   mass matrix M (n × n, armature on its DOF's diagonal): ½ νᵀMν is the
//     kinetic energy; gravity g = ID(q, 0, 0); Coriolis C = ID(q, ν, 0) - g,
//     so M dν/dt + C + g = τ (generalized forces, N or N·m).
//   Jacobian of public link l (6 × n): its centre-of-mass linear velocity,
//     then its angular velocity.
//   centroidal matrix A (6 × n): linear momentum, then angular momentum
//     about the whole centre of mass, per unit ν; bias = dA/dt · ν.
//
// Layout: one record per Bullet frame and one per generalized column, each
// robot's in two arrays, so a batch of robots is computed robot by robot
// over a few kilobytes each. Positions are kept relative to the root's
// centre of mass (the reference point), which also keeps robots far from
// the world origin well conditioned. Spatial quantities are (angular,
// linear) about that point: a column's motion is its angular velocity and
// the velocity of the point at the reference; a subtree's inertia is its
// mass, first moment and rotational inertia about the reference.
//
// update() recomputes only when the articulation's state version moved
// (every writer of its state and every step bump it). It composes the
// frames itself from Bullet's per-link rotation and offset caches into a
// scratch shared by all robots (the same arithmetic as
// ArticulationSim::frames(), so the frames equal its to the bit), and reads
// nothing else of Bullet but the base pose and the velocity vector; the
// readers read only these arrays. build() sizes
// everything; update() and the readers allocate nothing. Not thread-safe;
// the multibody must outlive update().

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "physics/physics_pose.h"

namespace HX {

namespace Detail {
class ArticulationSim;
}

class ArticulationDynamics {
 public:
  // Reads the tree from `sim`; DOF columns through its dofOrder. Throws
  // std::runtime_error for joints other than revolute, prismatic, spherical
  // (a ball, whose columns are its three angles) or fixed.
  void build(const Detail::ArticulationSim& sim);
  // Kinematics, composite inertias and column momenta of the current state
  // (nothing when the state is the one of the last update).
  void update(const Detail::ArticulationSim& sim);

  int generalizedDofs() const { return n_; }
  bool fixedBase() const { return fixedBase_; }

  // Row-major outputs with row stride `stride` floats (>= n); only the
  // entries that can be non-zero are written (the rest are left as they are).
  void massMatrix(float* out, uint32_t stride) const;
  void gravityForces(float* out) const;   // n floats
  void coriolisForces(float* out) const;  // n floats
  // 6 rows per public link (a fixed root's omitted; a root on joints of its
  // own has its rows).
  void jacobians(float* out, uint32_t stride) const;
  void comWorld(float* out) const;  // 3 floats
  void comRoot(float* out) const;   // 3 floats, root link's body frame
  void centroidal(float* matrix, uint32_t stride, float* bias) const;

 private:
  enum class Joint : int8_t { ROOT, REVOLUTE, PRISMATIC, FIXED, BALL };
  using Vec3 = Eigen::Vector3d;
  using Mat3 = Eigen::Matrix3d;

  // One Bullet frame (0 the base, j + 1 link j); parents precede children.
  struct Frame {
    // Model.
    // Its DOFs' columns: `columns` from `column` (three for a ball).
    int parent = -1, column = -1, columns = 0, velocityIndex = -1;
    Joint joint = Joint::ROOT;
    // State: centre of mass relative to the reference, beside the chain
    // links above so that a Jacobian's walk up the chain reads one cache
    // line per frame.
    Vec3 com = Vec3::Zero();
    double mass = 0.0;
    Vec3 inertia = Vec3::Zero();     // principal, COM frame
    Vec3 axisLocal = Vec3::Zero();   // link frame: rotation axis, or sliding axis
    Vec3 pivotToCom = Vec3::Zero();  // link frame
    // State: pivot relative to the reference, world axis and rotational
    // inertia about the centre of mass.
    Vec3 pivot = Vec3::Zero(), axis = Vec3::Zero();
    Mat3 inertiaWorld = Mat3::Zero();
    // The subtree rooted here about the reference.
    double subtreeMass = 0.0;
    Vec3 subtreeMoment = Vec3::Zero();  // Σ m x
    Mat3 subtreeInertia = Mat3::Zero();
  };
  // A frame's velocity terms (velocityTerms()), apart from Frame so that the
  // queries without velocities never bring them into cache: angular and
  // centre-of-mass velocity, the accelerations dν/dt = 0 leaves, and the
  // subtree's wrench of those accelerations (force, torque about the
  // reference).
  struct Motion {
    Vec3 omega = Vec3::Zero(), velocity = Vec3::Zero();
    Vec3 biasLinear = Vec3::Zero(), biasAngular = Vec3::Zero();
    Vec3 wrenchForce = Vec3::Zero(), wrenchTorque = Vec3::Zero();
  };
  // One generalized column.
  struct Column {
    int frame = 0;                // the frame whose joint it moves (0: a root column)
    int dof = -1;                 // its logical DOF (-1: a root column)
    double armature = 0.0, velocity = 0.0;
    Vec3 angular = Vec3::Zero(), linear = Vec3::Zero();  // motion at the reference
    // Spatial momentum of the moved subtree per unit velocity (I_subtree · s).
    Vec3 momentumAngular = Vec3::Zero(), momentumLinear = Vec3::Zero();
  };

  // The generalized force of a subtree wrench on column c.
  double generalized(const Column& c, const Vec3& force, const Vec3& torque) const {
    return c.linear.dot(force) + c.angular.dot(torque);
  }
  // Calls visit(column) for every column that moves frame f: its chain's
  // joints from f up, then the root's.
  template <class Visit>
  void forChain(int f, Visit&& visit) const;
  // Frame velocities, velocity-product accelerations and their subtree
  // wrenches, on first need after an update.
  void velocityTerms() const;

  int n_ = 0, rootColumns_ = 0;
  bool fixedBase_ = false;
  std::vector<int> publicFrame_;  // public link -> frame
  std::vector<Frame> frames_;
  mutable std::vector<Motion> motion_;  // per frame
  std::vector<Column> columns_;

  uint64_t version_ = ~uint64_t(0);  // state version of the last update
  mutable bool velocityTermsValid_ = false;
  Vec3 gravity_ = Vec3::Zero();
  Vec3 reference_ = Vec3::Zero();  // world position of the reference point
  Vec3 comTotal_ = Vec3::Zero();   // relative to the reference
  double totalMass_ = 0.0;
  int rootFrame_ = 0;       // the frame of public link 0
  PhysicsPose comToRoot_;   // public link 0's body frame in its centre-of-mass frame
  Mat3 rootRotation_ = Mat3::Identity();
  Vec3 rootPosition_ = Vec3::Zero();
};

}  // namespace HX
