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
// build() sizes every buffer; update() and the readers allocate nothing.
// Not thread-safe; the multibody must outlive update().

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace HX {

namespace Detail {
class ArticulationSim;
}

class ArticulationDynamics {
 public:
  // Reads the tree from `sim`; DOF columns through its dofOrder.
  void build(const Detail::ArticulationSim& sim);
  // Kinematics, Jacobians of every frame and velocity-product accelerations
  // of the current state.
  void update(const Detail::ArticulationSim& sim);

  int generalizedDofs() const { return n_; }
  bool fixedBase() const { return fixedBase_; }

  // Row-major outputs with row stride `stride` floats (>= n); only the
  // first n columns of each row are written.
  void massMatrix(float* out, uint32_t stride) const;
  void gravityForces(float* out) const;   // n floats
  void coriolisForces(float* out) const;  // n floats
  // 6 rows per public link (fixed base: the root's omitted).
  void jacobians(float* out, uint32_t stride) const;
  void comWorld(float* out) const;  // 3 floats
  void comRoot(float* out) const;   // 3 floats, root link's body frame
  void centroidal(float* matrix, uint32_t stride, float* bias) const;

 private:
  enum class Joint { ROOT, REVOLUTE, PRISMATIC, FIXED };
  using Vec3 = Eigen::Vector3d;
  using Mat3 = Eigen::Matrix3d;
  using Spatial = Eigen::Matrix<double, 6, 6>;

  // Whether the multibody still holds the state of the last update.
  bool sameState(const Detail::ArticulationSim& sim);
  // Frame velocities and velocity-product accelerations, on first need.
  void velocityTerms() const;
  // Generalized forces of per-frame wrenches (force, torque about each COM):
  // out = Σ Jv_kᵀ f_k + Jw_kᵀ t_k.
  void project(const std::vector<Vec3>& forces, const std::vector<Vec3>& torques, Eigen::VectorXd& out) const;

  int n_ = 0;
  bool fixedBase_ = false;
  double totalMass_ = 0.0;
  // Per Bullet frame (0 the base, j + 1 link j), parents before children.
  std::vector<int> parent_, column_, velocityIndex_;
  std::vector<Joint> joint_;
  std::vector<Vec3> axisTop_, axisBottom_, pivotToCom_;  // link frame
  std::vector<double> mass_;
  std::vector<Vec3> inertia_;   // principal, COM frame
  std::vector<int> publicFrame_;  // public link -> frame
  std::vector<double> armature_;  // per generalized column
  std::vector<size_t> colStart_;   // per frame: its columns in colList_
  std::vector<int> colList_;

  // State of the last update.
  std::vector<double> snapshot_, snapshotScratch_;
  std::vector<Mat3> rotation_, worldInertia_;
  std::vector<Vec3> com_, axis_, pivot_;
  mutable bool velocityTermsValid_ = false;
  mutable std::vector<Vec3> omega_, velocity_, biasLinear_, biasAngular_;
  Eigen::MatrixXd jv_, jw_;  // 3 rows per frame, n columns; unlisted entries stay zero
  // Per column: its motion (angular, velocity of the world origin's point).
  std::vector<Vec3> motionAngular_, motionLinear_;
  Eigen::VectorXd nu_;
  Vec3 gravity_ = Vec3::Zero();
  Vec3 comTotal_ = Vec3::Zero();
  Mat3 rootRotation_ = Mat3::Identity();
  Vec3 rootPosition_ = Vec3::Zero();
  // Scratch of the readers.
  mutable std::vector<Vec3> scratchForce_, scratchTorque_;
  mutable Eigen::VectorXd work_;
  mutable std::vector<Spatial, Eigen::aligned_allocator<Spatial>> composite_;
  mutable Eigen::Matrix<double, 6, Eigen::Dynamic> centroidalScratch_;
};

}  // namespace HX
