// Articulation dynamics of the batched state: buffer figures and lifecycle,
// then the quadruped's mass matrix, Jacobians, gravity and Coriolis forces
// against the simulator itself (link velocities, kinetic energy, Bullet's
// constraint Jacobians, potential energy, one step of forward dynamics).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>

#include "../physics/articulation_test_robots.h"
#include "../physics/physics_test_world.h"
#include "../physics/solo12_robot.h"
#include "physics/articulation_sim.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX {
namespace {

#define EXPECT_THROW_MESSAGE(statement, type, message) \
  EXPECT_THAT([&] { statement; }, testing::ThrowsMessage<type>(testing::StrEq(message)))

using Sim::GpuArrayView;
namespace robots = HX::Test;
using Eigen::MatrixXd;
using Eigen::VectorXd;

GpuPhysicsConfig hostConfig() { return {-1, 0, 0}; }

PhysicsConfig fineSteps() {
  PhysicsConfig c = PhysicsConfig::zUp();
  c.dt = 1.0f / 240.0f;
  return c;
}

struct Robots {
  HX::Test::QuietWorld quiet{fineSteps()};
  std::vector<Articulation> list;
  Articulation& add(const Asset::ArticulationDesc& desc, bool fixed, glm::vec3 at = glm::vec3(0, 0, 2)) {
    ArticulationConfig c = fixed ? ArticulationConfig::fixedBase() : ArticulationConfig::freeBase();
    c.collision_group = uint32_t(list.size() + 1);
    c.root_angular_damping = c.link_angular_damping = 0.0f;
    list.push_back(robots::buildRobot(quiet.world, desc, c));
    list.back().resetRoot({at, HX::Test::kIdentity});
    return list.back();
  }
};

const float* floats(const GpuArrayView& v) { return static_cast<const float*>(v.data); }

TEST(PhysicsGpuDynamics, ViewFiguresVersionsAndRefusals) {
  Robots s;
  s.add(HX::Test::twoHingeChain(), false);
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  EXPECT_THROW_MESSAGE(gpu.computeArticulationMassMatrices(), std::runtime_error, "PhysicsGpuSystem is not initialized");
  gpu.init();
  ASSERT_EQ(gpu.articulationMaxDofs(), 2u);
  ASSERT_EQ(gpu.articulationMaxLinks(), 3u);
  EXPECT_EQ(gpu.articulationMassMatrices().data, nullptr);
  gpu.computeArticulationDenseJacobians();
  gpu.computeArticulationMassMatrices();
  gpu.computeArticulationGravityForces();
  gpu.computeArticulationCoriolisForces();
  gpu.computeArticulationComWorld();
  gpu.computeArticulationComRoot();
  gpu.computeArticulationCentroidalMomentum();
  const struct {
    const GpuArrayView& view;
    int64_t columns;
    const char* name;
  } figures[] = {
      {gpu.articulationDenseJacobians(), 144, "articulation dense Jacobians"},
      {gpu.articulationMassMatrices(), 64, "articulation mass matrices"},
      {gpu.articulationGravityForces(), 8, "articulation gravity forces"},
      {gpu.articulationCoriolisForces(), 8, "articulation Coriolis forces"},
      {gpu.articulationComWorld(), 3, "articulation COM world"},
      {gpu.articulationComRoot(), 3, "articulation COM root"},
      {gpu.articulationCentroidalMomentumMatrices(), 48, "physics_articulation_centroidal_momentum_matrices"},
      {gpu.articulationCentroidalBiasForces(), 6, "physics_articulation_centroidal_bias_forces"},
  };
  for (const auto& f : figures) {
    EXPECT_EQ(f.view.shape, (std::vector<int64_t>{1, f.columns})) << f.name;
    EXPECT_EQ(f.view.strides, (std::vector<int64_t>{f.columns, 1})) << f.name;
    EXPECT_EQ(f.view.name, f.name);
    EXPECT_EQ(f.view.dtype, Sim::SimDType::FLOAT32) << f.name;
    EXPECT_EQ(f.view.version, 1u) << f.name;
  }
  gpu.computeArticulationMassMatrices();
  EXPECT_EQ(gpu.articulationMassMatrices().version, 2u);
  gpu.computeArticulationCentroidalMomentum();
  EXPECT_EQ(gpu.articulationMassMatrices().version, 2u);
  EXPECT_EQ(gpu.articulationCentroidalBiasForces().version, 2u);
  const float total = floats(gpu.articulationMassMatrices())[0];
  EXPECT_NEAR(total, 4.0f, 1e-5f);  // the whole mass moves with the root's linear velocity
}

TEST(PhysicsGpuDynamics, NoArticulationsAllocatesNothingAndFixedBasesRefuseCentroidal) {
  {
    HX::Test::QuietWorld quiet;
    PhysicsGpuSystem gpu(&quiet.world, hostConfig());
    gpu.init();
    gpu.computeArticulationDenseJacobians();
    gpu.computeArticulationMassMatrices();
    gpu.computeArticulationCentroidalMomentum();
    EXPECT_EQ(gpu.articulationDenseJacobians().data, nullptr);
    EXPECT_EQ(gpu.articulationMassMatrices().data, nullptr);
    EXPECT_TRUE(gpu.articulationCentroidalMomentumMatrices().shape.empty());
  }
  Robots s;
  s.add(HX::Test::twoHingeChain(), false);
  s.add(HX::Test::twoHingeChain(), true, glm::vec3(3, 0, 2));
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  EXPECT_THROW_MESSAGE(gpu.computeArticulationCentroidalMomentum(), std::runtime_error,
                       "centroidal momentum requires floating-base articulations");
  EXPECT_EQ(gpu.articulationCentroidalMomentumMatrices().data, nullptr);
  EXPECT_EQ(gpu.articulationCentroidalBiasForces().version, 0u);
  // The fixed chain fills 2 of the 8 columns and 12 of the 18 Jacobian rows.
  gpu.computeArticulationMassMatrices();
  gpu.computeArticulationDenseJacobians();
  const float* m = floats(gpu.articulationMassMatrices()) + 64;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      if (i >= 2 || j >= 2) {
        EXPECT_EQ(m[i * 8 + j], 0.0f) << i << "," << j;
      }
  EXPECT_GT(m[0], 0.0f);
  const float* jac = floats(gpu.articulationDenseJacobians()) + 144;
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 8; ++c)
      if (r >= 12 || c >= 2) {
        EXPECT_EQ(jac[r * 8 + c], 0.0f) << r << "," << c;
      }
}

// ---- solo12 against the simulator ---------------------------------------------

// One random state of every robot: joint positions and velocities, root
// pose and velocities.
void randomizeOne(Articulation& a, glm::vec3 at, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> q(a.numDofs()), qd(a.numDofs());
  for (size_t d = 0; d < q.size(); ++d) {
    q[d] = 0.8f * u(rng);
    qd[d] = 2.0f * u(rng);
  }
  const glm::quat rotation = glm::normalize(glm::quat(1.0f, 0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng)));
  const glm::vec3 linear(u(rng), u(rng), u(rng)), angular(u(rng), u(rng), u(rng));
  a.setDofState(q, qd);
  // A fixed base keeps whatever velocity it is given; it never moves.
  if (Detail::ArticulationSim::of(a)->body->hasFixedBase())
    a.resetRoot({at, rotation});
  else
    a.setRootState({at, rotation}, linear, angular);
}

void randomize(std::vector<Articulation>& list, std::mt19937& rng) {
  for (size_t e = 0; e < list.size(); ++e) randomizeOne(list[e], glm::vec3(4.0f * e, 0, 2), rng);
}

struct Dense {
  MatrixXd mass, jacobian, centroidal;
  VectorXd gravity, coriolis, bias;
};

Dense read(PhysicsGpuSystem& gpu, uint32_t row) {
  gpu.computeArticulationMassMatrices();
  gpu.computeArticulationDenseJacobians();
  gpu.computeArticulationGravityForces();
  gpu.computeArticulationCoriolisForces();
  const int G = int(gpu.articulationMaxGeneralizedDofs()), n = int(gpu.articulationGeneralizedDofCount(row));
  const int rows = int(gpu.articulationJacobianRowCount(row)), J = int(gpu.articulationMaxJacobianRows());
  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Dense d;
  d.mass = Eigen::Map<const RowMajor>(floats(gpu.articulationMassMatrices()) + size_t(row) * G * G, G, G)
               .topLeftCorner(n, n)
               .cast<double>();
  d.jacobian = Eigen::Map<const RowMajor>(floats(gpu.articulationDenseJacobians()) + size_t(row) * G * J, J, G)
                   .topLeftCorner(rows, n)
                   .cast<double>();
  d.gravity = Eigen::Map<const Eigen::VectorXf>(floats(gpu.articulationGravityForces()) + size_t(row) * G, n).cast<double>();
  d.coriolis =
      Eigen::Map<const Eigen::VectorXf>(floats(gpu.articulationCoriolisForces()) + size_t(row) * G, n).cast<double>();
  return d;
}

// ν of a robot from the fetched rows: root link state, then DOF columns.
VectorXd generalizedVelocity(PhysicsGpuSystem& gpu, uint32_t row) {
  gpu.fetchArticulationLinkVel();
  gpu.fetchArticulationJointVelocities();
  const int n = int(gpu.articulationGeneralizedDofCount(row)), D = int(gpu.articulationMaxDofs());
  const int base = n - int(gpu.articulationDofCount(row));
  VectorXd nu(n);
  const float* link0 = floats(gpu.articulationLinkData()) + size_t(row) * gpu.articulationMaxLinks() * 13;
  for (int i = 0; i < base; ++i) nu[i] = link0[7 + i];
  for (int c = 0; c < n - base; ++c) nu[base + c] = floats(gpu.articulationJointVelocities())[size_t(row) * D + c];
  return nu;
}

// A root on joints of its own (a cart on a slide with a tilt hinge, a pole
// hinged on it) is a fixed base whose root link moves: no root columns, and
// its Jacobian rows are kept. J·ν gives every link's fetched velocity, the
// root's included; ½ νᵀMν is the kinetic energy of Bullet's frames; and the
// cart's diagonal entry of M is the whole mass, which moves along the rail.
TEST(PhysicsGpuDynamics, RootOnJointsKeepsItsJacobianRows) {
  robots::RobotBody cart;
  cart.offset = Eigen::Vector3f(0.5f, -0.2f, 1.0f);
  cart.joints = {robots::prismatic(Eigen::Vector3f::UnitX(), "cart"), robots::revolute(Eigen::Vector3f::UnitY(), "tilt")};
  cart.inertial = robots::pointMass(2.0f, Eigen::Vector3f(0, 0, 0.1f), 0.01f);
  robots::RobotBody pole;
  pole.parent = 0;
  pole.offset = Eigen::Vector3f(0, 0, 0.3f);
  pole.joints = {robots::revolute(Eigen::Vector3f::UnitY(), "pole")};
  pole.inertial = robots::pointMass(0.5f, Eigen::Vector3f(0, 0, 0.2f), 0.005f);
  Robots s;
  Articulation& a = s.add(robots::describe({cart, pole}), true, glm::vec3(0.5f, -0.2f, 1.0f));
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  ASSERT_EQ(gpu.articulationGeneralizedDofCount(0), 3u);
  ASSERT_EQ(gpu.articulationJacobianRowCount(0), 12u);
  a.setDofState({0.3f, 0.2f, -0.4f}, {0.5f, -1.0f, 2.0f});
  const Dense d = read(gpu, 0);
  const VectorXd nu = generalizedVelocity(gpu, 0);
  const VectorXd v = d.jacobian * nu;
  const float* links = floats(gpu.articulationLinkData());
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[6 * l + k], links[l * 13 + 7 + k], 1e-5) << "link " << l << " row " << k;
  EXPECT_GT(std::abs(links[7]), 0.1f) << "the root does not move";

  const btMultiBody& body = *Detail::ArticulationSim::of(a)->body;
  std::vector<btVector3> omega(size_t(body.getNumLinks()) + 1), vel(omega.size());
  body.compTreeLinkVelocities(omega.data(), vel.data());
  double kinetic = 0;
  for (int f = 1; f <= body.getNumLinks(); ++f)  // the anchor (frame 0) has no mass
    kinetic += 0.5 * body.getLinkMass(f - 1) * vel[f].length2() +
               0.5 * (body.getLinkInertia(f - 1) * omega[f]).dot(omega[f]);
  EXPECT_NEAR(0.5 * nu.dot(d.mass * nu), kinetic, 1e-5 * kinetic);
  const int cartColumn = a.getDofGpuIndices()[0];
  EXPECT_NEAR(d.mass(cartColumn, cartColumn), 2.5, 1e-5);
}

// A ball's columns are its three angles: its mass matrix, gravity and
// Coriolis forces and Jacobians are those of the chain of three hinges it
// moves as (here three bodies, the two before the arm massless at the
// pivot: three hinges of one body are built as a ball), on a fixed or a free
// base, at the same state.
TEST(PhysicsGpuDynamics, BallHasTheDynamicsOfItsChainOfHinges) {
  for (const bool fixed : {true, false}) {
    robots::RobotBody base;
    base.inertial = robots::pointMass(2.0f, Eigen::Vector3f(0, 0, 0.05f), 0.02f);
    robots::RobotBody arm;
    arm.parent = 0;
    arm.offset = Eigen::Vector3f(0.1f, 0, 0.3f);
    arm.joints = robots::ballJoint("shoulder");
    arm.inertial = robots::pointMass(1.0f, Eigen::Vector3f(0.2f, 0.1f, 0.3f), 0.01f);
    arm.inertial.diag_inertia = Eigen::Vector3f(0.01f, 0.02f, 0.03f);
    robots::RobotBody hand;
    hand.parent = 1;
    hand.offset = Eigen::Vector3f(0.4f, 0, 0);
    hand.joints = {robots::revolute(Eigen::Vector3f::UnitY(), "wrist")};
    hand.inertial = robots::pointMass(0.5f, Eigen::Vector3f(0.1f, 0, 0), 0.005f);
    Robots s;
    s.add(robots::describe({base, arm, hand}), fixed, glm::vec3(0, 0, 2));
    const std::vector<Asset::JointDesc> hinges = robots::ballJoint("shoulder", false);
    std::vector<robots::RobotBody> chainBodies{base};
    for (int k = 0; k < 3; ++k) {
      robots::RobotBody b = k < 2 ? robots::RobotBody{} : arm;
      b.parent = k;
      b.offset = k == 0 ? arm.offset : Eigen::Vector3f::Zero();
      b.joints = {hinges[k]};
      if (k < 2) b.inertial = robots::pointMass(0.0f, Eigen::Vector3f::Zero(), 0.0f);
      chainBodies.push_back(b);
    }
    hand.parent = 3;
    chainBodies.push_back(hand);
    s.add(robots::describe(chainBodies), fixed, glm::vec3(4, 0, 2));
    Articulation &ball = s.list[0], &chain = s.list[1];
    PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
    gpu.init();
    ASSERT_EQ(gpu.articulationGeneralizedDofCount(0), gpu.articulationGeneralizedDofCount(1));
    for (Articulation* a : {&ball, &chain}) {
      a->setDofState({0.3f, -0.5f, 0.7f, 0.4f}, {1.0f, -2.0f, 0.5f, 1.5f});
      if (!fixed) a->setRootState(a->links[0].getGlobalPose(), glm::vec3(0.2f, 0, 0), glm::vec3(0, 0.5f, 1.0f));
    }
    const Dense b = read(gpu, 0), c = read(gpu, 1);
    const std::string what = fixed ? "fixed base" : "free base";
    EXPECT_LT((b.mass - c.mass).norm(), 1e-5 * c.mass.norm()) << what;
    EXPECT_LT((b.gravity - c.gravity).norm(), 1e-5 * c.gravity.norm()) << what;
    EXPECT_LT((b.coriolis - c.coriolis).norm(), 1e-4 * c.coriolis.norm()) << what;
    // The chain's Jacobian has rows for its two massless links before the arm's.
    ASSERT_EQ(c.jacobian.rows(), b.jacobian.rows() + 12) << what;
    MatrixXd chainRows(b.jacobian.rows(), b.jacobian.cols());
    const int rootRows = fixed ? 0 : 6;
    chainRows.topRows(rootRows) = c.jacobian.topRows(rootRows);
    chainRows.bottomRows(12) = c.jacobian.bottomRows(12);  // the arm and the hand
    EXPECT_LT((b.jacobian - chainRows).norm(), 1e-5 * chainRows.norm()) << what;
    EXPECT_GT(c.coriolis.norm(), 0.1) << what;
    // And J·ν is each link's velocity, as the simulator moves it.
    const VectorXd v = b.jacobian * generalizedVelocity(gpu, 0);
    const float* links = floats(gpu.articulationLinkData());
    for (int l = fixed ? 1 : 0, row = 0; l < 3; ++l, row += 6)
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[row + k], links[l * 13 + 7 + k], 1e-4) << what << " link " << l;
  }
}

class Solo12Dynamics : public testing::TestWithParam<bool> {};

TEST_P(Solo12Dynamics, AgreesWithTheSimulator) {
  HX_REQUIRE_CORPUS(corpus);
  const bool fixed = GetParam();
  Robots s;
  const Asset::ArticulationDesc desc = HX::Test::solo12(corpus);
  for (int e = 0; e < 3; ++e) s.add(desc, fixed, glm::vec3(4.0f * e, 0, 2));
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  std::mt19937 rng(fixed ? 7 : 8);
  randomize(s.list, rng);
  const uint32_t L = gpu.articulationMaxLinks();
  for (uint32_t row = 0; row < gpu.articulationCount(); ++row) {
    SCOPED_TRACE(row);
    const Detail::ArticulationSim& sim = *Detail::ArticulationSim::of(s.list[row]);
    const Dense d = read(gpu, row);
    const int n = int(d.mass.rows());
    EXPECT_LT((d.mass - d.mass.transpose()).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_EQ(Eigen::LLT<MatrixXd>(d.mass).info(), Eigen::Success);

    // J·ν = the fetched link velocities.
    const VectorXd nu = generalizedVelocity(gpu, row);
    const VectorXd v = d.jacobian * nu;
    const float* links = floats(gpu.articulationLinkData()) + size_t(row) * L * 13;
    double worst = 0;
    for (uint32_t l = fixed ? 1 : 0, r = 0; l < L; ++l, r += 6)
      for (int a = 0; a < 6; ++a) worst = std::max(worst, std::abs(v[r + a] - links[l * 13 + 7 + a]));
    EXPECT_LT(worst, 1e-4);

    // ½ νᵀMν = Σ ½ m v² + ½ ωᵀIω over every Bullet frame (link frames).
    const btMultiBody& body = *sim.body;
    std::vector<btVector3> omega(size_t(body.getNumLinks()) + 1), vel(omega.size());
    body.compTreeLinkVelocities(omega.data(), vel.data());
    double kinetic = 0;
    for (int f = 0; f <= body.getNumLinks(); ++f) {
      const double m = f == 0 ? body.getBaseMass() : body.getLinkMass(f - 1);
      const btVector3 I = f == 0 ? body.getBaseInertia() : body.getLinkInertia(f - 1);
      kinetic += 0.5 * m * vel[f].length2() + 0.5 * (I * omega[f]).dot(omega[f]);
    }
    EXPECT_NEAR(0.5 * nu.dot(d.mass * nu), kinetic, 1e-4 * std::max(1.0, kinetic));

    if (!fixed) {
      // A·ν = linear momentum and angular momentum about the whole COM, summed
      // over Bullet's frames; the bias's linear part is the momentum rate at
      // dν/dt = 0, which C's root-linear rows hold too.
      gpu.computeArticulationCentroidalMomentum();
      gpu.computeArticulationComWorld();
      const int G = int(gpu.articulationMaxGeneralizedDofs());
      using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
      const MatrixXd A =
          Eigen::Map<const RowMajor>(floats(gpu.articulationCentroidalMomentumMatrices()) + size_t(row) * 6 * G, 6, G)
              .leftCols(n)
              .cast<double>();
      const Eigen::Map<const Eigen::Vector3f> com(floats(gpu.articulationComWorld()) + 3 * row);
      const std::vector<btTransform>& frames = sim.frames();
      btVector3 linear(0, 0, 0), angular(0, 0, 0);
      const btVector3 c(com.x(), com.y(), com.z());
      for (int f = 0; f <= body.getNumLinks(); ++f) {
        const double m = f == 0 ? body.getBaseMass() : body.getLinkMass(f - 1);
        const btVector3 I = f == 0 ? body.getBaseInertia() : body.getLinkInertia(f - 1);
        const btMatrix3x3& R = frames[f].getBasis();
        const btVector3 v = R * vel[f];  // Bullet keeps velocities in link frames
        linear += m * v;
        angular += (frames[f].getOrigin() - c).cross(m * v) + R * (I * omega[f]);
      }
      const VectorXd h = A * nu;
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(h[a], linear[a], 1e-4 * std::max<double>(1.0, linear.length()));
        EXPECT_NEAR(h[3 + a], angular[a], 1e-4 * std::max<double>(1.0, angular.length()));
      }
      const float* bias = floats(gpu.articulationCentroidalBiasForces()) + 6 * row;
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(bias[a], d.coriolis[a], 1e-4 * std::max(1.0, d.coriolis.norm()));
    }

    // J's rows = Bullet's constraint Jacobian rows at each link's COM, with
    // Bullet's columns (base angular, base linear, DOFs) reordered.
    const std::vector<int> column = s.list[row].getDofGpuIndices();
    const int base = fixed ? 0 : 6;
    btAlignedObjectArray<btScalar> scratchR;
    btAlignedObjectArray<btVector3> scratchV;
    btAlignedObjectArray<btMatrix3x3> scratchM;
    std::vector<btScalar> jac(size_t(6 + body.getNumDofs()));
    const std::vector<btTransform>& frames = sim.frames();
    double worstJ = 0;
    for (uint32_t l = fixed ? 1 : 0, r = 0; l < L; ++l, r += 6) {
      const int bl = sim.bulletLink[l];
      for (int a = 0; a < 6; ++a) {
        btVector3 e(0, 0, 0);
        e[a % 3] = 1;
        const btVector3 zero(0, 0, 0);
        body.fillConstraintJacobianMultiDof(bl, frames[bl + 1].getOrigin(), a < 3 ? zero : e, a < 3 ? e : zero,
                                            jac.data(), scratchR, scratchV, scratchM);
        VectorXd ours = VectorXd::Zero(n);
        if (!fixed)
          for (int k = 0; k < 3; ++k) {
            ours[k] = jac[3 + k];
            ours[3 + k] = jac[k];
          }
        for (int dof = 0; dof < s.list[row].numDofs(); ++dof) {
          const int vi = sim.rows->dofs()[dof].velocityIndex;
          ours[base + column[dof]] = jac[vi];
        }
        worstJ = std::max(worstJ, (d.jacobian.row(r + a).transpose() - ours).cwiseAbs().maxCoeff());
      }
    }
    EXPECT_LT(worstJ, 1e-5);
  }
}

TEST_P(Solo12Dynamics, GravityIsThePotentialGradientAndOneStepBalances) {
  HX_REQUIRE_CORPUS(corpus);
  const bool fixed = GetParam();
  Robots s;
  const Asset::ArticulationDesc desc = HX::Test::solo12(corpus);
  s.add(desc, fixed);
  Articulation& robot = s.list[0];
  const int dofs = robot.numDofs();
  robot.setKPs(std::vector<float>(dofs, 0.0f));
  robot.setKDs(std::vector<float>(dofs, 0.0f));
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  std::mt19937 rng(fixed ? 11 : 12);
  randomize(s.list, rng);
  const std::vector<int> column = robot.getDofGpuIndices();
  const int base = fixed ? 0 : 6;

  // Gravity: central differences of the potential energy -M g·c over each DOF.
  const Dense d = read(gpu, 0);
  const float weight = 9.81f * [&] {
    float m = 0;
    for (float x : robot.getLinkMasses()) m += x;
    return m;
  }();
  const auto potential = [&] {
    gpu.computeArticulationComWorld();
    return double(weight) * floats(gpu.articulationComWorld())[2];
  };
  const std::vector<float> q0 = robot.getDofPositions(), qd0 = robot.getDofVelocities();
  const double h = 1e-3;
  double worst = 0;
  for (int dof = 0; dof < dofs; ++dof) {
    std::vector<float> q = q0;
    q[dof] = q0[dof] + float(h);
    robot.setDofState(q, qd0);
    const double up = potential();
    q[dof] = q0[dof] - float(h);
    robot.setDofState(q, qd0);
    const double down = potential();
    worst = std::max(worst, std::abs((up - down) / (2 * h) - d.gravity[base + column[dof]]));
  }
  robot.setDofState(q0, qd0);
  EXPECT_LT(worst, 2e-3 * weight);
  if (!fixed) {
    EXPECT_NEAR(d.gravity[2], weight, 1e-3 * weight);
  }

  // One step with random joint forces, no drives, damping or contacts:
  // M Δν / dt + C + g = τ.
  const Dense before = read(gpu, 0);
  const VectorXd nu0 = generalizedVelocity(gpu, 0);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> tau(dofs);
  VectorXd tauG = VectorXd::Zero(nu0.size());
  for (int dof = 0; dof < dofs; ++dof) {
    tau[dof] = 0.05f * u(rng);  // small enough that no joint speed reaches the velocity clamp
    tauG[base + column[dof]] = tau[dof];
  }
  robot.setJointForces(tau);
  const float dt = s.quiet.world.config().dt;
  s.quiet.world.step();
  const VectorXd nu1 = generalizedVelocity(gpu, 0);
  VectorXd residual = before.mass * (nu1 - nu0) / dt + before.coriolis + before.gravity - tauG;
  const double scale = std::max(1.0, tauG.cwiseAbs().maxCoeff() + weight);
  if (!fixed) {
    // The root's linear rows are the total momentum balance, which Bullet's
    // integrator itself keeps only to ~0.2 % for a spinning base: compare
    // them with the momentum it actually gained.
    const Dense after = read(gpu, 0);
    const Eigen::Vector3d drift =
        (after.mass.topRows(3) * nu1 - before.mass.topRows(3) * nu0) / dt - Eigen::Vector3d(0, 0, -weight);
    for (int a = 0; a < 3; ++a) EXPECT_LT(std::abs(residual[a]), 2 * std::abs(drift[a]) + 1e-3 * scale) << a;
    residual.head<3>().setZero();
  }
  EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-3 * scale) << residual.transpose();
}

// Against pinocchio 4.1.0 (reference arrays made by data/solo12_pinocchio.py,
// already turned into this engine's ν): mass matrix, gravity and Coriolis
// forces, every link's Jacobian, the centroidal matrix and its bias of a
// free-base solo12 at 20 random states, every entry within 1e-6 of its
// block's largest entry (float results).
TEST(Solo12Dynamics, AgreesWithPinocchio) {
  HX_REQUIRE_CORPUS(corpus);
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(source ? source : ".") / "tests/physics_gpu/data/solo12_pinocchio.txt");
  ASSERT_TRUE(in) << "tests/physics_gpu/data/solo12_pinocchio.txt";
  std::string header;
  std::getline(in, header);
  std::istringstream words(header);
  std::vector<std::string> joints{std::istream_iterator<std::string>(words), {}};
  ASSERT_EQ(joints.size(), 12u);
  std::getline(in, header);
  std::istringstream linkWords(header);
  const std::vector<std::string> links{std::istream_iterator<std::string>(linkWords), {}};

  Robots s;
  Articulation& robot = s.add(HX::Test::solo12(corpus), false);
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  const std::vector<std::string> names = robot.getDofNames();
  const std::vector<int> column = robot.getDofGpuIndices();
  // Pinocchio's joint j is our logical DOF dof[j], generalized column 6 + column[dof[j]].
  std::vector<int> dof(12), ours(18);
  for (int k = 0; k < 6; ++k) ours[k] = k;
  for (int j = 0; j < 12; ++j) {
    dof[j] = int(std::find(names.begin(), names.end(), joints[j]) - names.begin());
    ASSERT_LT(dof[j], int(names.size())) << joints[j];
    ours[6 + j] = 6 + column[dof[j]];
  }
  const auto readRow = [&](size_t count) {
    std::vector<double> row(count);
    for (double& x : row) in >> x;
    return row;
  };
  const auto worst = [](const MatrixXd& a, const MatrixXd& b) {
    return (a - b).cwiseAbs().maxCoeff() / std::max(1e-12, b.cwiseAbs().maxCoeff());
  };
  // Pinocchio's link k is our public link linkOf[k].
  const std::vector<std::string>& bodies = robot.bodyNames();
  std::vector<int> linkOf;
  for (const std::string& name : links) {
    linkOf.push_back(int(std::find(bodies.begin(), bodies.end(), name) - bodies.begin()));
    ASSERT_LT(linkOf.back(), int(bodies.size())) << name;
  }
  const int G = int(gpu.articulationMaxGeneralizedDofs());
  double worstMass = 0, worstGravity = 0, worstCoriolis = 0, worstJacobian = 0, worstCentroidal = 0, worstBias = 0;
  for (int state = 0; state < 20; ++state) {
    const std::vector<double> q = readRow(19), nu = readRow(18), m = readRow(324), g = readRow(18), c = readRow(18),
                              jac = readRow(links.size() * 108), a = readRow(108), bias = readRow(6);
    ASSERT_TRUE(in) << state;
    std::vector<float> positions(12), velocities(12);
    for (int j = 0; j < 12; ++j) {
      positions[dof[j]] = float(q[7 + j]);
      velocities[dof[j]] = float(nu[6 + j]);
    }
    robot.setDofState(positions, velocities);
    robot.setRootState({glm::vec3(q[0], q[1], q[2]), glm::quat(float(q[6]), float(q[3]), float(q[4]), float(q[5]))},
                       glm::vec3(nu[0], nu[1], nu[2]), glm::vec3(nu[3], nu[4], nu[5]));
    const Dense d = read(gpu, 0);
    MatrixXd mass(18, 18), gravity(18, 1), coriolis(18, 1);
    for (int i = 0; i < 18; ++i) {
      for (int k = 0; k < 18; ++k) mass(ours[i], ours[k]) = m[18 * i + k];
      gravity(ours[i], 0) = g[i];
      coriolis(ours[i], 0) = c[i];
    }
    MatrixXd jacobian(6 * links.size(), 18), centroidal(6, 18), centroidalBias(6, 1);
    for (size_t k = 0; k < links.size(); ++k)
      for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 18; ++i) jacobian(6 * linkOf[k] + r, ours[i]) = jac[108 * k + 18 * r + i];
    for (int r = 0; r < 6; ++r) {
      for (int i = 0; i < 18; ++i) centroidal(r, ours[i]) = a[18 * r + i];
      centroidalBias(r, 0) = bias[r];
    }
    gpu.computeArticulationCentroidalMomentum();
    using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const MatrixXd A = Eigen::Map<const RowMajor>(floats(gpu.articulationCentroidalMomentumMatrices()), 6, G)
                           .leftCols(18)
                           .cast<double>();
    const MatrixXd b = Eigen::Map<const Eigen::VectorXf>(floats(gpu.articulationCentroidalBiasForces()), 6).cast<double>();
    worstJacobian = std::max(worstJacobian, worst(d.jacobian, jacobian));
    worstCentroidal = std::max(worstCentroidal, worst(A, centroidal));
    worstBias = std::max(worstBias, worst(b, centroidalBias));
    worstMass = std::max(worstMass, worst(d.mass, mass));
    worstGravity = std::max(worstGravity, worst(d.gravity, gravity));
    worstCoriolis = std::max(worstCoriolis, worst(d.coriolis, coriolis));
  }
  EXPECT_LT(worstMass, 1e-6);
  EXPECT_LT(worstGravity, 1e-6);
  EXPECT_LT(worstCoriolis, 1e-6);
  EXPECT_LT(worstJacobian, 1e-6);
  EXPECT_LT(worstCentroidal, 1e-6);
  EXPECT_LT(worstBias, 1e-6);
}

// Robots of different sizes share one system's buffers, each computed on its
// own: every row equals what a system holding that robot alone computes (bit
// for bit), the smaller robots' padding stays zero, and a robot added before
// a second init() after queries gets a row like any other.
TEST(Solo12Dynamics, MixedSizesAndALateRobotEqualEachRobotAlone) {
  HX_REQUIRE_CORPUS(corpus);
  const Asset::ArticulationDesc solo = HX::Test::solo12(corpus), chain = HX::Test::twoHingeChain();
  const struct Placed {
    const Asset::ArticulationDesc* desc;
    bool fixed;
    glm::vec3 at;
  } placed[] = {{&chain, false, {0, 0, 2}}, {&solo, false, {4, 0, 2}}, {&chain, true, {8, 0, 2}},
                {&solo, true, {12, 0, 2}}};
  // init() steps the world once; `inits` of them.
  const auto alone = [&](const Placed& p, unsigned seed, int inits) {
    Robots s;
    std::mt19937 rng(seed);
    randomizeOne(s.add(*p.desc, p.fixed, p.at), p.at, rng);
    PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
    for (int i = 0; i < inits; ++i) gpu.init();
    return read(gpu, 0);
  };
  const auto expectSame = [](const Dense& a, const Dense& b) {
    EXPECT_EQ(a.mass, b.mass);
    EXPECT_EQ(a.jacobian, b.jacobian);
    EXPECT_EQ(a.gravity, b.gravity);
    EXPECT_EQ(a.coriolis, b.coriolis);
  };
  Robots s;
  for (size_t r = 0; r < 3; ++r) {
    std::mt19937 rng(unsigned(40 + r));
    randomizeOne(s.add(*placed[r].desc, placed[r].fixed, placed[r].at), placed[r].at, rng);
  }
  PhysicsGpuSystem gpu(&s.quiet.world, hostConfig());
  gpu.init();
  for (uint32_t row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    expectSame(read(gpu, row), alone(placed[row], 40 + row, 1));
  }
  // The floating chain (8 of 18 columns, 3 of 13 links) leaves its padding zero.
  const uint32_t G = gpu.articulationMaxGeneralizedDofs(), J = gpu.articulationMaxJacobianRows();
  ASSERT_EQ(G, 18u);
  const float* m = floats(gpu.articulationMassMatrices());
  const float* jac = floats(gpu.articulationDenseJacobians());
  for (uint32_t i = 0; i < G; ++i)
    for (uint32_t j = 0; j < G; ++j)
      if (i >= 8 || j >= 8) {
        EXPECT_EQ(m[i * G + j], 0.0f) << i << "," << j;
      }
  for (uint32_t r = 0; r < J; ++r)
    for (uint32_t c = 0; c < G; ++c)
      if (r >= 18 || c >= 8) {
        EXPECT_EQ(jac[r * G + c], 0.0f) << r << "," << c;
      }

  // A fourth robot, then init() again: a new row among the old ones.
  std::mt19937 rng(43);
  randomizeOne(s.add(*placed[3].desc, placed[3].fixed, placed[3].at), placed[3].at, rng);
  gpu.init();
  ASSERT_EQ(gpu.articulationCount(), 4u);
  for (uint32_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    expectSame(read(gpu, row), alone(placed[row], 40 + row, row < 3 ? 2 : 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, Solo12Dynamics, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Fixed" : "Floating"; });

}  // namespace
}  // namespace HX
