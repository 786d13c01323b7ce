// A multibody's response matrix gives each row the velocity change Bullet's
// own articulated-body pass gives it, to round-off: a row on one DOF, a
// contact row on any link (its Jacobian as Bullet fills it), a dense
// generalized impulse; on fixed and floating bases, with revolute, prismatic
// and spherical joints in chains and trees, and on a chain too long to keep a
// matrix for; with links on fixed joints inside the tree, and with a
// massless end (a singular mass matrix). Rows on several bodies share each body's delta-velocity
// slot as Bullet's bookkeeping does. The factored mass matrix steps a body's
// unconstrained motion as Bullet's pass does. A multibody's links placed
// again after any write to its positions (or none) sit where Bullet's
// forward kinematics puts them, and its colliders where Bullet's update
// puts them, bit for bit; its bodies' velocities in their own frames are
// Bullet's, bit for bit. A displacement's kept motion takes back the
// kinetic energy it gives.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "physics/detail/island_solver.h"
#include "physics/detail/multibody_response.h"

namespace HX::Detail {
namespace {

enum class Joint { Revolute, Prismatic, Spherical, Fixed };

struct LinkSpec {
  Joint joint;
  int parent;  // -1: the base
  btVector3 axis;
  bool massless = false;  // no mass and no inertia
};

struct BodyCase {
  std::string name;
  bool fixedBase;
  std::vector<LinkSpec> links;
};

// Scratch of Bullet's multibody passes.
struct Scratch {
  btAlignedObjectArray<btScalar> r;
  btAlignedObjectArray<btVector3> v;
  btAlignedObjectArray<btMatrix3x3> m;
  btAlignedObjectArray<btQuaternion> worldToLocal;
  btAlignedObjectArray<btVector3> localOrigin;
};

// A body of the case in a bent, moving configuration (uneven masses and
// inertias, so no entry of the response is trivially zero), with its
// articulated-body quantities of a step computed.
// With `armatured`, the engine's own multibody class (ArmaturedMultiBody).
std::unique_ptr<btMultiBody> build(const BodyCase& c, Scratch& s, bool armatured = false) {
  const int n = static_cast<int>(c.links.size());
  std::unique_ptr<btMultiBody> body =
      armatured ? std::make_unique<ArmaturedMultiBody>(n, 3.0, btVector3(0.2, 0.3, 0.25), c.fixedBase, false)
                : std::make_unique<btMultiBody>(n, 3.0, btVector3(0.2, 0.3, 0.25), c.fixedBase, false);
  for (int i = 0; i < n; ++i) {
    const LinkSpec& l = c.links[i];
    const double mass = l.massless ? 0.0 : 0.4 + 0.3 * i;
    const btVector3 inertia = l.massless ? btVector3(0, 0, 0) : btVector3(0.01 + 0.004 * i, 0.02, 0.015 + 0.002 * i);
    const btQuaternion rot(btVector3(1, 1, 0).normalized(), 0.3 * (i + 1));
    const btVector3 pivot(0.1, 0.05 * i, -0.2), com(0.0, 0.02, -0.1);
    switch (l.joint) {
      case Joint::Revolute:
        body->setupRevolute(i, mass, inertia, l.parent, rot, l.axis.normalized(), pivot, com, true);
        break;
      case Joint::Prismatic:
        body->setupPrismatic(i, mass, inertia, l.parent, rot, l.axis.normalized(), pivot, com, true);
        break;
      case Joint::Spherical:
        body->setupSpherical(i, mass, inertia, l.parent, rot, pivot, com, true);
        break;
      case Joint::Fixed:
        body->setupFixed(i, mass, inertia, l.parent, rot, pivot, com, true);
        break;
    }
  }
  if (armatured) static_cast<ArmaturedMultiBody&>(*body).finalize();
  else body->finalizeMultiDof();
  body->setBasePos(btVector3(0.5, -0.2, 1.0));
  body->setWorldToBaseRot(btQuaternion(btVector3(0.2, 1, 0.4).normalized(), 0.7));
  if (!c.fixedBase) {
    body->setBaseOmega(btVector3(0.3, -0.2, 0.5));
    body->setBaseVel(btVector3(0.1, 0.4, -0.3));
  }
  for (int i = 0; i < n; ++i) {
    if (c.links[i].joint == Joint::Spherical) {
      const btQuaternion q(btVector3(0.3, -1, 0.5).normalized(), 0.4 + 0.1 * i);
      const btScalar pos[4] = {q.x(), q.y(), q.z(), q.w()};
      const btScalar vel[3] = {0.2, -0.5, 0.3};
      body->setJointPosMultiDof(i, pos);
      body->setJointVelMultiDof(i, vel);
    } else if (c.links[i].joint != Joint::Fixed) {
      body->setJointPos(i, 0.3 - 0.25 * i);
      body->setJointVel(i, 0.5 - 0.2 * i);
    }
  }
  body->forwardKinematics(s.worldToLocal, s.localOrigin);
  body->computeAccelerationsArticulatedBodyAlgorithmMultiDof(1.0 / 60, s.r, s.v, s.m, false, false, false);
  return body;
}

// A new solve's start for the rows' bookkeeping: no Jacobians or velocity
// slots yet, no body with a slot.
void forgetSolve(btMultiBodyJacobianData& data, std::initializer_list<btMultiBody*> bodies) {
  data.m_jacobians.resize(0);
  data.m_deltaVelocitiesUnitImpulse.resize(0);
  data.m_deltaVelocities.resize(0);
  for (btMultiBody* body : bodies) body->setCompanionId(-1);
}

std::vector<btScalar> bulletResponse(const btMultiBody& body, const std::vector<btScalar>& jacobian, Scratch& s) {
  std::vector<btScalar> out(jacobian.size());
  body.calcAccelerationDeltasMultiDof(jacobian.data(), out.data(), s.r, s.v);
  return out;
}

// Largest difference relative to the largest entry of Bullet's response.
double relativeError(const std::vector<btScalar>& ours, const std::vector<btScalar>& bullet) {
  double scale = 0, error = 0;
  for (size_t i = 0; i < bullet.size(); ++i) {
    scale = std::max(scale, std::abs(bullet[i]));
    error = std::max(error, std::abs(ours[i] - bullet[i]));
  }
  return scale > 0 ? error / scale : error;
}

// Bullet's pass and the factored mass matrix round differently.
constexpr double kRoundOff = 1e-12;

const btVector3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1), XZ(1, 0, 1);

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// A fixed chain of more velocities than a response keeps a matrix for.
BodyCase longChain() {
  BodyCase c{"LongChainWithoutMatrix", true, {}};
  for (int i = 0; i < MultiBodyResponse::kMaxDenseSize; ++i)
    c.links.push_back({i % 3 == 1 ? Joint::Prismatic : Joint::Revolute, i - 1, i % 2 ? X : XZ});
  return c;
}

// Two legs of a spherical hip and a revolute knee each, and a prismatic arm.
BodyCase floatingTree() {
  return {"FloatingTree", false, {{Joint::Spherical, -1, Z}, {Joint::Revolute, 0, Y}, {Joint::Spherical, -1, Z},
                                  {Joint::Revolute, 2, X}, {Joint::Prismatic, -1, XZ}}};
}

class Response : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Response, RowsAgreeWithBulletsPass) {
  Scratch s;
  const auto body = build(GetParam(), s);
  MultiBodyResponse response;
  response.compute(*body, s.r, s.v);
  const int n = body->getNumDofs() + 6;
  ASSERT_EQ(response.size(), n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  // A row on each DOF (the columns), a contact row on each link, a dense row.
  std::vector<std::vector<btScalar>> rows;
  for (int j = 0; j < n; ++j) {
    rows.emplace_back(n, 0);
    rows.back()[j] = 1;
  }
  for (int link = -1; link < body->getNumLinks(); ++link) {
    const btVector3 at =
        (link < 0 ? body->getBasePos() : body->getLink(link).m_cachedWorldTransform.getOrigin()) +
        btVector3(u(rng), u(rng), u(rng)) * 0.1;
    // One point's motion serves every direction: a slanted one, and the
    // ground's normal, which zeros three of the base's entries.
    MultiBodyResponse::PointMotion motion;
    response.pointMotion(*body, link, at, motion);
    for (const btVector3& direction : {btVector3(u(rng), u(rng), 1).normalized(), btVector3(0, 0, 1)}) {
      // Entries it does not write keep what they held; of those from
      // first() on it lists the ones not zero, ascending.
      constexpr btScalar kUnwritten = 7;
      std::vector<btScalar> jacobian(n, 0), ours(n, kUnwritten);
      std::vector<int> nonzero(n, -1);
      body->fillContactJacobianMultiDof(link, at, direction, jacobian.data(), s.r, s.v, s.m);
      const int count = response.contactJacobian(motion, direction, ours.data(), nonzero.data());
      ASSERT_LE(count, n);
      std::vector<bool> listed(n, false);
      for (int k = 0; k < count; ++k) {
        ASSERT_TRUE(nonzero[k] >= response.first() && nonzero[k] < n) << "link " << link << " lists " << nonzero[k];
        EXPECT_NE(ours[nonzero[k]], 0.0) << "link " << link << " lists a zero at " << nonzero[k];
        if (k > 0) {
          EXPECT_LT(nonzero[k - 1], nonzero[k]) << "link " << link << ": not ascending";
        }
        listed[nonzero[k]] = true;
      }
      for (int j = 0; j < n; ++j) {
        if (j >= response.first() && !listed[j]) {
          EXPECT_TRUE(ours[j] == kUnwritten || ours[j] == 0) << "link " << link << " leaves out " << j;
        }
        if (ours[j] == kUnwritten) ours[j] = 0;
      }
      EXPECT_LT(relativeError(ours, jacobian), kRoundOff) << "contact Jacobian on link " << link;
      rows.push_back(jacobian);
    }
  }
  std::vector<btScalar> dense(n);
  for (btScalar& x : dense) x = u(rng);
  rows.push_back(dense);
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<btScalar> ours(n);
    response.apply(rows[r].data(), ours.data());
    const std::vector<btScalar> bullet = bulletResponse(*body, rows[r], s);
    EXPECT_LT(relativeError(ours, bullet), kRoundOff) << "row " << r;
    // Over the row's entries that are not zero (those listed of all), the
    // same figures to the bit.
    std::vector<int> nonzero(n);
    for (int j = 0; j < n; ++j) nonzero[j] = j;
    const int count = response.nonzeroEntries(rows[r].data(), nonzero.data(), n);
    for (int k = 0; k < count; ++k) {
      EXPECT_TRUE(nonzero[k] >= response.first() && rows[r][nonzero[k]] != 0) << "row " << r << " keeps " << nonzero[k];
    }
    const auto written = [](btScalar x) { return x != 0; };
    EXPECT_EQ(count, std::count_if(rows[r].begin() + response.first(), rows[r].end(), written)) << "row " << r;
    std::vector<btScalar> sparse(n, std::numeric_limits<btScalar>::quiet_NaN());
    response.apply(rows[r].data(), nonzero.data(), count, sparse.data());
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(std::signbit(sparse[i]), std::signbit(ours[i])) << "row " << r << " entry " << i;
    EXPECT_EQ(sparse, ours) << "row " << r;
    if (GetParam().fixedBase) {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(ours[i], 0.0) << "a fixed base moves, row " << r;
    }
  }
}

// The unconstrained step from the factored mass matrix moves the body as
// Bullet's articulated-body pass does, to round-off, with the forces and
// torques it holds (on the base and on every link), its joint torques and
// its velocities, with and without the gyroscopic term; a body without a
// factor (a singular mass matrix, a chain too long for a matrix) is left to
// Bullet's pass, untouched.
TEST_P(Response, FreeMotionAgreesWithBulletsPass) {
  for (const bool gyroscopic : {false, true}) {
    Scratch s;
    const auto bullet = build(GetParam(), s);
    const auto ours = build(GetParam(), s);
    for (btMultiBody* body : {bullet.get(), ours.get()}) {
      body->setUseGyroTerm(gyroscopic);
      body->addBaseForce(btVector3(0.5, -1.0, -29.4));
      body->addBaseTorque(btVector3(0.2, 0.1, -0.3));
      for (int l = 0; l < body->getNumLinks(); ++l) {
        body->addLinkForce(l, btVector3(0.1 * l, -0.2, -9.81 * body->getLinkMass(l)));
        body->addLinkTorque(l, btVector3(-0.05, 0.02 * l, 0.04));
        for (int d = 0; d < body->getLink(l).m_dofCount; ++d) body->getLink(l).m_jointTorque[d] = 0.3 - 0.1 * (l + d);
      }
    }
    const int n = ours->getNumDofs() + 6;
    const std::vector<btScalar> before(ours->getVelocityVector(), ours->getVelocityVector() + n);
    MultiBodyResponse response;
    response.compute(*ours, s.r, s.v);
    const bool integrated = response.integrateFreeMotion(*ours, 1.0 / 60);
    const std::vector<btScalar> after(ours->getVelocityVector(), ours->getVelocityVector() + n);
    if (!response.factored()) {
      EXPECT_FALSE(integrated);
      EXPECT_EQ(after, before) << "a body without a factor is left to Bullet's pass";
      continue;
    }
    ASSERT_TRUE(integrated);
    bullet->computeAccelerationsArticulatedBodyAlgorithmMultiDof(1.0 / 60, s.r, s.v, s.m, false, false, false);
    const std::vector<btScalar> expected(bullet->getVelocityVector(), bullet->getVelocityVector() + n);
    std::vector<btScalar> change(n), expectedChange(n);
    for (int i = 0; i < n; ++i) {
      change[i] = after[i] - before[i];
      expectedChange[i] = expected[i] - before[i];
    }
    EXPECT_LT(relativeError(change, expectedChange), 1e-10) << (gyroscopic ? "with" : "without") << " the gyroscopic term";
  }
}

// The bodies' kinetic energy (J) in the body's current configuration.
double kineticEnergy(const btMultiBody& body) {
  const int n = body.getNumLinks();
  std::vector<btVector3> w(n + 1), v(n + 1);
  body.compTreeLinkVelocities(w.data(), v.data());  // each body's, in its own frame
  double energy = 0;
  for (int b = 0; b <= n; ++b) {
    const double mass = b == 0 ? body.getBaseMass() : body.getLinkMass(b - 1);
    const btVector3& inertia = b == 0 ? body.getBaseInertia() : body.getLinkInertia(b - 1);
    energy += 0.5 * (mass * v[b].length2() + inertia.dot(w[b] * w[b]));
  }
  return energy;
}

// A small displacement of the configuration under the same velocities gives
// the bodies kinetic energy or takes it (a link moved across a turning
// parent, a body's inertia turned under its spin); where it gives, the kept
// motion's change takes it back to first order (what is left is of the
// displacement's square), and where it takes, nothing is changed. Of a
// displacement and its opposite one gives and the other takes.
TEST_P(Response, KeptMotionTakesBackTheEnergyADisplacementGives) {
  Scratch s;
  const auto body = build(GetParam(), s);
  const int n = body->getNumDofs() + 6;
  MultiBodyResponse response;
  response.compute(*body, s.r, s.v);
  const std::vector<btScalar> u(body->getVelocityVector(), body->getVelocityVector() + n);
  const double before = kineticEnergy(*body);
  const double roundOff = 1e-12 * before;
  double most = 0;  // the most either displacement gives
  for (const double sign : {1.0, -1.0}) {
    std::vector<btScalar> displacement(n), change(n, 0.0);
    for (int i = 0; i < n; ++i) displacement[i] = sign * 1e-4 * (i % 3 == 0 ? 1.0 : i % 3 == 1 ? -0.6 : 0.3);
    const bool kept = response.keepMotion(*body, u.data(), displacement.data(), 0, change.data());
    // The displaced body: its positions stepped by the displacement as by
    // velocities over 1 s, then its own velocities back.
    const auto moved = build(GetParam(), s);
    btScalar* velocities = const_cast<btScalar*>(moved->getVelocityVector());
    std::copy(displacement.begin(), displacement.end(), velocities);
    moved->stepPositionsMultiDof(1);
    moved->forwardKinematics(s.worldToLocal, s.localOrigin);
    std::copy(u.begin(), u.end(), velocities);
    const double given = kineticEnergy(*moved) - before;
    most = std::max(most, given);
    if (!kept) {
      EXPECT_LE(given, roundOff) << "energy given is left";
      continue;
    }
    EXPECT_GE(given, -roundOff) << "energy taken back where none was given";
    for (int i = 0; i < n; ++i) velocities[i] = u[i] + change[i];
    EXPECT_LT(std::abs(kineticEnergy(*moved) - before), 1e-2 * std::max(given, 0.0) + roundOff)
        << "left of the energy given";
  }
  // (A spherical joint's velocities are its link's own: turned, it keeps
  // its energy.)
  if (GetParam().name != "FixedSpherical") {
    EXPECT_GT(most, 0) << "neither displacement gives energy";
  }
}

// Each body's velocities in its own frame are Bullet's, bit for bit: the
// articulation's link velocity readers take them from there.
TEST_P(Response, LinkFrameVelocitiesAreBulletsBitForBit) {
  Scratch s;
  const auto body = build(GetParam(), s);
  const size_t bodies = static_cast<size_t>(body->getNumLinks()) + 1;
  std::vector<btVector3> omega(bodies), velocity(bodies), bulletOmega(bodies), bulletVelocity(bodies);
  linkFrameVelocities(*body, omega.data(), velocity.data());
  body->compTreeLinkVelocities(bulletOmega.data(), bulletVelocity.data());
  for (size_t b = 0; b < bodies; ++b)
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(omega[b][a], bulletOmega[b][a]) << "angular, body " << b;
      EXPECT_EQ(velocity[b][a], bulletVelocity[b][a]) << "linear, body " << b;
    }
}

std::vector<BodyCase> bodyCases() {
  return {BodyCase{"FloatingBaseAlone", false, {}},
                      BodyCase{"FixedRevoluteChain", true, {{Joint::Revolute, -1, Z}, {Joint::Revolute, 0, X},
                                                            {Joint::Revolute, 1, XZ}}},
                      BodyCase{"FloatingRevoluteChain", false, {{Joint::Revolute, -1, Y}, {Joint::Revolute, 0, X},
                                                                {Joint::Revolute, 1, Z}}},
                      BodyCase{"FixedPrismaticAndRevolute", true, {{Joint::Prismatic, -1, Z}, {Joint::Revolute, 0, Y},
                                                                   {Joint::Prismatic, 1, XZ}}},
                      BodyCase{"FixedSpherical", true, {{Joint::Spherical, -1, Z}}},
                      floatingTree(),
                      // Fixed links between moving ones, at the root of a branch and as leaves
                      // (a robot's feet): the velocities' tree skips them.
                      BodyCase{"FloatingTreeWithFixedLinks", false, {{Joint::Fixed, -1, Z}, {Joint::Revolute, 0, Y},
                                                                     {Joint::Fixed, 1, Z}, {Joint::Revolute, 2, X},
                                                                     {Joint::Fixed, 3, Z}, {Joint::Revolute, -1, Z},
                                                                     {Joint::Fixed, 5, Z}, {Joint::Prismatic, 0, XZ}}},
                      // A massless hand on a hinge: its mass matrix is singular.
                      BodyCase{"FixedChainWithMasslessEnd", true, {{Joint::Revolute, -1, Z}, {Joint::Revolute, 0, X},
                                                                   {Joint::Revolute, 1, Y, true}}},
                      longChain()};
}

// The body's linear and angular momentum (about the world origin) and its
// fastest link's turning relative to the base (rad/s), in the world frame.
struct Motion {
  btVector3 linear, angular;
  double fastestTurning;
};

Motion motionOf(const btMultiBody& body, Scratch& s) {
  const int n = body.getNumLinks();
  std::vector<btVector3> w(n + 1), v(n + 1);
  body.compTreeLinkVelocities(w.data(), v.data());  // each body's, in its own frame
  Motion m{btVector3(0, 0, 0), btVector3(0, 0, 0), 0.0};
  const btQuaternion baseToWorld = body.getWorldToBaseRot().inverse();
  const btVector3 baseTurning = quatRotate(baseToWorld, w[0]);
  for (int b = 0; b <= n; ++b) {
    const btQuaternion toWorld = b == 0 ? baseToWorld : body.getLink(b - 1).m_cachedWorldTransform.getRotation();
    const btVector3 at = b == 0 ? body.getBasePos() : body.getLink(b - 1).m_cachedWorldTransform.getOrigin();
    const double mass = b == 0 ? body.getBaseMass() : body.getLinkMass(b - 1);
    const btVector3& inertia = b == 0 ? body.getBaseInertia() : body.getLinkInertia(b - 1);
    const btVector3 velocity = quatRotate(toWorld, v[b]);
    m.linear += mass * velocity;
    m.angular += quatRotate(toWorld, inertia * w[b]) + at.cross(mass * velocity);
    if (b > 0) m.fastestTurning = std::max(m.fastestTurning, (quatRotate(toWorld, w[b]) - baseTurning).length());
  }
  return m;
}

// In contact the turning cap first holds a fast link at the cap by impulses
// along its turning over its path's joints, through the body's response:
// every link ends within the cap, and the impulses, between the joints and
// the base, leave a free body's linear and angular momentum as they were.
TEST_P(Response, TurningCapByImpulsesKeepsTheMomentum) {
  Scratch s;
  const auto body = build(GetParam(), s);
  btScalar* u = const_cast<btScalar*>(body->getVelocityVector());
  for (int i = 6; i < 6 + body->getNumDofs(); ++i) u[i] *= 40;  // joints up to 20 rad/s and m/s
  body->forwardKinematics(s.worldToLocal, s.localOrigin);
  const Motion before = motionOf(*body, s);
  const std::vector<btScalar> joints(u + 6, u + 6 + body->getNumDofs());
  constexpr double kCap = 3.0;  // rad/s
  if (before.fastestTurning <= kCap) GTEST_SKIP() << "no link turns faster than the cap";
  body->setMaxCoordinateVelocity(kCap);  // the cap of a multibody without an owner
  MultiBodyResponse response;
  response.compute(*body, s.r, s.v);
  IslandSolver::TurningScratch scratch;
  IslandSolver::capTurning(*body, scratch, &response);
  const Motion after = motionOf(*body, s);
  EXPECT_LT(after.fastestTurning, kCap * (1 + 1e-6)) << "was " << before.fastestTurning;
  // Not the cut that scales the joints of a path alike (the same body cut
  // without its response): the mass shares out the change.
  const auto scaled = build(GetParam(), s);
  btScalar* w = const_cast<btScalar*>(scaled->getVelocityVector());
  std::copy(joints.begin(), joints.end(), w + 6);
  scaled->forwardKinematics(s.worldToLocal, s.localOrigin);
  scaled->setMaxCoordinateVelocity(kCap);
  IslandSolver::capTurning(*scaled, scratch);
  double apart = 0;
  for (size_t i = 0; i < joints.size(); ++i) apart = std::max(apart, std::abs(double(u[6 + i] - w[6 + i])));
  EXPECT_GT(apart, 1e-3) << "the same as scaling alike";
  if (GetParam().fixedBase) return;
  EXPECT_LT((after.linear - before.linear).length(), 1e-9 * before.linear.length() + 1e-12);
  EXPECT_LT((after.angular - before.angular).length(), 1e-9 * before.angular.length() + 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Response, ::testing::ValuesIn(bodyCases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// One response computed for bodies of one shape after another (the solver
// reuses its responses across bodies) gives each body what a response of
// its own gives, bit for bit: its columns and its free motion. Among the
// bodies, some differ only in whether the base moves, or only in their
// links' parents.
TEST(Responses, OneResponseServesBodiesOfEveryShape) {
  std::vector<BodyCase> cases = bodyCases();
  // After FloatingRevoluteChain: the same links and DOFs on other parents.
  cases.insert(cases.begin() + 3, BodyCase{"FloatingRevoluteStar", false, {{Joint::Revolute, -1, Y},
                                                                          {Joint::Revolute, -1, X},
                                                                          {Joint::Revolute, 0, Z}}});
  MultiBodyResponse reused;
  for (int round = 0; round < 2; ++round)
    for (const BodyCase& c : cases) {
      SCOPED_TRACE(c.name);
      Scratch s;
      const auto body = build(c, s), twin = build(c, s);
      reused.compute(*body, s.r, s.v);
      MultiBodyResponse own;
      own.compute(*twin, s.r, s.v);
      const int n = own.size();
      ASSERT_EQ(reused.size(), n);
      for (int j = 0; j < n; ++j) {
        const std::vector<btScalar> ours(reused.column(j), reused.column(j) + n);
        const std::vector<btScalar> theirs(own.column(j), own.column(j) + n);
        EXPECT_EQ(ours, theirs) << "column " << j;
      }
      ASSERT_EQ(reused.integrateFreeMotion(*body, 1.0 / 60), own.integrateFreeMotion(*twin, 1.0 / 60));
      const std::vector<btScalar> moved(body->getVelocityVector(), body->getVelocityVector() + n);
      EXPECT_EQ(moved, std::vector<btScalar>(twin->getVelocityVector(), twin->getVelocityVector() + n));
    }
}

// A write to a multibody's positions between two placements, or none.
struct PositionWrite {
  std::string name;
  void (*write)(btMultiBody& body);
};

void PrintTo(const PositionWrite& w, std::ostream* os) { *os << w.name; }

class Placement : public ::testing::TestWithParam<PositionWrite> {};

// Placing the links again after a write leaves every link where Bullet's
// forward kinematics puts it for the new positions, bit for bit, however
// small the write; without one it leaves them as they are, which is where
// forward kinematics would put them.
TEST_P(Placement, LeavesTheLinksWhereForwardKinematicsPutsThem) {
  const BodyCase tree = floatingTree();
  Scratch s;
  const auto owned = build(tree, s, true);
  auto& body = static_cast<ArmaturedMultiBody&>(*owned);
  body.placeLinks(s.worldToLocal, s.localOrigin);
  GetParam().write(body);
  body.placeLinks(s.worldToLocal, s.localOrigin);
  std::vector<btTransform> placed;
  for (int l = 0; l < body.getNumLinks(); ++l) placed.push_back(body.getLink(l).m_cachedWorldTransform);
  body.forwardKinematics(s.worldToLocal, s.localOrigin);
  for (int l = 0; l < body.getNumLinks(); ++l) {
    const btTransform& expected = body.getLink(l).m_cachedWorldTransform;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(placed[l].getBasis()[r][c], expected.getBasis()[r][c]) << "link " << l;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(placed[l].getOrigin()[a], expected.getOrigin()[a]) << "link " << l;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Placement,
    ::testing::Values(
        PositionWrite{"None", [](btMultiBody&) {}},
        PositionWrite{"BasePositionByAnUlp",
                      [](btMultiBody& b) {
                        btVector3 p = b.getBasePos();
                        p.setY(std::nextafter(p.y(), 1.0));
                        b.setBasePos(p);
                      }},
        PositionWrite{"BaseRotation",
                      [](btMultiBody& b) { b.setWorldToBaseRot(btQuaternion(btVector3(1, 0, 0), 0.2)); }},
        PositionWrite{"HingeByAnUlp",
                      [](btMultiBody& b) { b.setJointPos(3, std::nextafter(b.getJointPos(3), 10.0)); }},
        PositionWrite{"BallJoint",
                      [](btMultiBody& b) {
                        const btQuaternion q(btVector3(0, 0, 1), 0.9);
                        const btScalar pos[4] = {q.x(), q.y(), q.z(), q.w()};
                        b.setJointPosMultiDof(2, pos);
                      }},
        PositionWrite{"Slide", [](btMultiBody& b) { b.setJointPos(4, 0.25); }}),
    [](const ::testing::TestParamInfo<PositionWrite>& info) { return info.param.name; });

// The step's end gives the colliders the transforms Bullet's own update
// gives them, bit for bit, from the links it places.
TEST(Placement, GivesTheCollidersBulletsTransforms) {
  const BodyCase tree = floatingTree();
  Scratch s;
  const auto body = build(tree, s, true);
  btSphereShape sphere(0.05);
  std::vector<std::unique_ptr<btMultiBodyLinkCollider>> colliders;
  for (int l = -1; l < body->getNumLinks(); ++l) {
    colliders.push_back(std::make_unique<btMultiBodyLinkCollider>(body.get(), l));
    colliders.back()->setCollisionShape(&sphere);
    if (l < 0) body->setBaseCollider(colliders.back().get());
    else body->getLink(l).m_collider = colliders.back().get();
  }
  body->setJointPos(3, 0.7);  // moved since the last placement
  IslandSolver::placeColliders(*body, s.worldToLocal, s.localOrigin);
  std::vector<btTransform> placed, interpolated;
  for (const auto& c : colliders) {
    placed.push_back(c->getWorldTransform());
    interpolated.push_back(c->getInterpolationWorldTransform());
  }
  body->updateCollisionObjectWorldTransforms(s.worldToLocal, s.localOrigin);
  for (size_t i = 0; i < colliders.size(); ++i) {
    const btTransform& expected = colliders[i]->getWorldTransform();
    for (const btTransform* t : {&placed[i], &interpolated[i]}) {
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t->getBasis()[r][c], expected.getBasis()[r][c]) << "collider " << i;
      for (int a = 0; a < 3; ++a) EXPECT_EQ(t->getOrigin()[a], expected.getOrigin()[a]) << "collider " << i;
    }
  }
  body->setBaseCollider(nullptr);
  for (int l = 0; l < body->getNumLinks(); ++l) body->getLink(l).m_collider = nullptr;
}

// Rows on two bodies, interleaved: each body keeps one delta-velocity slot
// (made on its first row, after the other's), each row its own Jacobian and
// response entries, and each response is its own body's.
TEST(Responses, RowsOnSeveralBodiesKeepBulletsBookkeeping) {
  const BodyCase chain{"chain", false, {{Joint::Revolute, -1, Y}, {Joint::Revolute, 0, X}}};
  const BodyCase tree{"tree", true, {{Joint::Spherical, -1, Z}, {Joint::Prismatic, 0, X}, {Joint::Revolute, -1, Y}}};
  Scratch s;
  const auto a = build(chain, s);
  const auto b = build(tree, s);
  btMultiBodyJacobianData data;
  MultiBodyResponses responses;
  for (int solve = 0; solve < 2; ++solve) {  // the second reuses the storage of the first
    forgetSolve(data, {a.get(), b.get()});
    responses.clear();
    const int na = a->getNumDofs() + 6, nb = b->getNumDofs() + 6;
    struct Row {
      btMultiBody* body;
      int dof;
      RowEnd end;
    };
    std::vector<Row> rows = {{a.get(), 6}, {b.get(), 8}, {a.get(), 2}, {b.get(), 6}};
    for (Row& row : rows)
      row.end = responses.addRowEnd(data, *row.body, [&](btScalar* jacobian, const MultiBodyResponse&, int* nonzero) {
        jacobian[row.dof] = 1;
        nonzero[0] = row.dof;
        return 1;
      });
    EXPECT_EQ(rows[0].end.deltaVelocityIndex, 0);
    EXPECT_EQ(rows[1].end.deltaVelocityIndex, na);
    EXPECT_EQ(rows[2].end.deltaVelocityIndex, 0);
    EXPECT_EQ(rows[3].end.deltaVelocityIndex, na);
    EXPECT_EQ(data.m_deltaVelocities.size(), na + nb);
    EXPECT_EQ(rows[3].end.jacobianIndex, 2 * na + nb);
    EXPECT_EQ(data.m_jacobians.size(), 2 * na + 2 * nb);
    EXPECT_EQ(data.m_deltaVelocitiesUnitImpulse.size(), data.m_jacobians.size());
    for (const Row& row : rows) {
      const int n = row.body->getNumDofs() + 6;
      std::vector<btScalar> unit(n, 0);
      unit[row.dof] = 1;
      const std::vector<btScalar> bullet = bulletResponse(*row.body, unit, s);
      for (int i = 0; i < n; ++i) EXPECT_EQ(data.m_jacobians[row.end.jacobianIndex + i], unit[i]);
      const btScalar* response = &data.m_deltaVelocitiesUnitImpulse[row.end.jacobianIndex];
      const std::vector<btScalar> ours(response, response + n);
      EXPECT_LT(relativeError(ours, bullet), kRoundOff);
    }
  }
}

// A response prepared ahead of a solve (for the body's forward dynamics)
// is the one the solve's rows on that body take; another body's rows get
// their own, and the solve after forgets them.
TEST(Responses, APreparedResponseServesTheNextSolvesRows) {
  const BodyCase chain{"chain", false, {{Joint::Revolute, -1, Y}, {Joint::Revolute, 0, X}}};
  Scratch s;
  const auto a = build(chain, s);
  const auto b = build(chain, s);
  btMultiBodyJacobianData data;
  MultiBodyResponses responses;
  const MultiBodyResponse* prepared = &responses.prepare(*a, s.r, s.v);
  const auto rowOn = [&](btMultiBody& body) {
    const MultiBodyResponse* used = nullptr;
    responses.addRowEnd(data, body, [&](btScalar* jacobian, const MultiBodyResponse& r, int* nonzero) {
      jacobian[6] = 1;
      nonzero[0] = 6;
      used = &r;
      return 1;
    });
    return used;
  };
  forgetSolve(data, {a.get(), b.get()});
  responses.beginSolve();
  EXPECT_EQ(rowOn(*a), prepared);
  EXPECT_EQ(rowOn(*a), prepared);
  EXPECT_NE(rowOn(*b), prepared);
  // The next solve, with nothing prepared, computes a's again.
  forgetSolve(data, {a.get(), b.get()});
  responses.beginSolve();
  const MultiBodyResponse* again = rowOn(*b);
  EXPECT_NE(rowOn(*a), again);
}

}  // namespace
}  // namespace HX::Detail
