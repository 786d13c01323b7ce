// Non-finite input to the engine's state, drive and force writers (and
// zero-length rotations): refused with "<argument> must be finite" (or "must
// be a nonzero quaternion") before anything changes, so the world
// steps on with finite states. Also the live counts of worlds, actor records
// and articulations.

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics/articulation_sim.h"
#include "physics/live_counts.h"
#include "physics_test_world.h"

namespace HX {
namespace {

namespace robots = HX::Test;
using Eigen::Vector3f;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity compares equal to itself, unlike NaN, so the unlimited-limit test can match it with ==
// and !=.
const float kInf = std::numeric_limits<float>::infinity();

// A free-base three-link arm resting on the ground beside a dynamic box.
struct Scene {
  // Declared first, so destroyed last: the arm and box handles go before the world they were made
  // in.
  robots::QuietWorld quiet;
  Articulation arm;
  RigidDynamic box;

  Scene() {
    quiet.world.addDefaultGround();
    // Body 0 is the root and gets no joint, so three bodies make two DOFs. That is why the per-DOF
    // vectors passed to the arm hold two values.
    std::vector<robots::RobotBody> bodies(3);
    bodies[0].inertial = robots::pointMass(1.0f, Vector3f::Zero());
    for (int i = 1; i < 3; ++i) {
      // Each link hangs from the one before, giving the chain 0, 1, 2 with joints j1 and j2.
      bodies[i].parent = i - 1;
      bodies[i].offset = Vector3f(0.2f, 0, 0);
      bodies[i].joints = {robots::revolute(Vector3f::UnitZ(), fmt::format("j{}", i))};
      bodies[i].inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0, 0));
    }
    arm = robots::buildRobot(quiet.world, robots::describe(bodies), ArticulationConfig::freeBase());
    arm.resetRoot({glm::vec3(0, 0, 1), robots::kIdentity});
    // Gains, limits and targets all start nonzero, so a refused call that cleared one of them
    // would show in the snapshot.
    arm.setKPs({5, 5});
    arm.setKDs({1, 1});
    arm.setEffortLimits({10, 10});
    arm.setDriveTargets({0.1f, -0.1f});
    box = quiet.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(2, 0, 0.5f), robots::kIdentity, 1000.0f);
  }

  // Everything a refused call could have touched.
  std::vector<double> snapshot() const {
    // Widening float to double is exact, so equal snapshots mean equal stored values, with no
    // rounding to hide a change.
    std::vector<double> s;
    const auto add = [&s](const std::vector<float>& v) { s.insert(s.end(), v.begin(), v.end()); };
    for (const auto& v : {arm.getRootPositionFlat(), arm.getRootRotationFlat(), arm.getRootLinearVelocityFlat(),
                          arm.getRootAngularVelocityFlat(), arm.getDofPositions(), arm.getDofVelocities(),
                          arm.getKPs(), arm.getKDs(), arm.getEffortLimits(), arm.jointForces})
      add(v);
    // The drive rows are read beside the public getters, so a call that updates one copy of a gain
    // or limit and not the other is still caught. Drive targets enter the snapshot only here.
    for (const Detail::JointDofRow& row : Detail::ArticulationSim::of(arm)->rows->dofs())
      s.insert(s.end(), {row.stiffness, row.damping, row.forceLimit, row.targetPosition, row.targetVelocity});
    const PhysicsPose p = box.getGlobalPose();
    const glm::vec3 v = box.getLinearVelocity(), w = box.getAngularVelocity();
    // Thirteen values for the box: seven of pose and six of velocity. Forces added to the box or
    // to a link are not among them; the steps after the refusal cover those.
    s.insert(s.end(), {p.position.x, p.position.y, p.position.z, p.rotation.x, p.rotation.y, p.rotation.z,
                       p.rotation.w, v.x, v.y, v.z, w.x, w.y, w.z});
    return s;
  }
};

struct RefusalCase {
  // Becomes the test's name suffix through the name lambda of the instantiation, so it must be
  // unique and use only characters GoogleTest accepts in names.
  const char* label;
  std::function<void(Scene&)> call;
  const char* message;
};

// The parameterised tests register under Engine/NonFiniteInput, so the plain TEST below that uses
// the same suite name stays a separate suite without this fixture.
class NonFiniteInput : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NonFiniteInput, IsRefusedAndNothingChanges) {
  Scene scene;
  // A few steps first, so the refused call meets a state the solver has already worked on and not
  // just the constructor's values.
  robots::run(scene.quiet.world, 3);
  const std::vector<double> before = scene.snapshot();
  try {
    GetParam().call(scene);
    // Reached only if the call did not throw. FAIL returns from the test, so the checks below run
    // only after a refusal; any other exception type passes the catch and fails the test too.
    FAIL() << "expected: " << GetParam().message;
  } catch (const std::invalid_argument& e) {
    // The whole text is compared, so renaming an argument in a message breaks its case here.
    EXPECT_STREQ(e.what(), GetParam().message);
  }
  // No step runs between the two snapshots, so exact equality is right. A NaN that slipped into
  // the state also fails, because NaN never equals itself.
  EXPECT_EQ(scene.snapshot(), before);
  // Nothing half-applied waits for the next step either.
  robots::run(scene.quiet.world, 5);
  // A NaN force left pending by a refused call is invisible in the snapshot above, but stepping
  // would spread it into poses and velocities, where this finds it.
  for (double v : scene.snapshot()) ASSERT_TRUE(std::isfinite(v));
}

// The root pose Scene starts with. The root velocity cases pass it so that the velocity is the
// only bad argument.
const PhysicsPose kHome{glm::vec3(0, 0, 1), robots::kIdentity};
const glm::vec3 kZero(0.0f);

// Each case spoils one argument and keeps the others valid, so the message must name the right
// one. Several put the bad value last to expose writers that store while checking:
// targetsWithGains passes {0, NaN} over stored targets {0.1, -0.1}, so storing the 0 before
// meeting the NaN would change the first row's targetPosition.
INSTANTIATE_TEST_SUITE_P(
    Engine, NonFiniteInput,
    ::testing::Values(
        RefusalCase{"kps", [](Scene& s) { s.arm.setKPs({5, kNaN}); }, "kps must be finite"},
        RefusalCase{"kds", [](Scene& s) { s.arm.setKDs({-kInf, 1}); }, "kds must be finite"},
        RefusalCase{"effortLimitsNaN", [](Scene& s) { s.arm.setEffortLimits({kNaN, 1}); },
                    "effort_limits must be finite"},
        RefusalCase{"effortLimitsMinusInf", [](Scene& s) { s.arm.setEffortLimits({1, -kInf}); },
                    "effort_limits must be finite"},
        RefusalCase{"targets", [](Scene& s) { s.arm.setDriveTargets({kInf, 0}); }, "targets must be finite"},
        RefusalCase{"targetsWithGains", [](Scene& s) { s.arm.setDriveTargets({0, kNaN}, 5, 1); },
                    "targets must be finite"},
        RefusalCase{"kp", [](Scene& s) { s.arm.setDriveTargets({0, 0}, kNaN, 1); }, "kp must be finite"},
        RefusalCase{"kd", [](Scene& s) { s.arm.setDriveTargets({0, 0}, 5, kInf); }, "kd must be finite"},
        RefusalCase{"velocityTargets", [](Scene& s) { s.arm.setDriveVelocityTargets({kNaN, 0}); },
                    "targets must be finite"},
        RefusalCase{"dofPositions", [](Scene& s) { s.arm.setDofState({0, kNaN}, {0, 0}); },
                    "positions must be finite"},
        RefusalCase{"dofVelocities", [](Scene& s) { s.arm.setDofState({0, 0}, {kInf, 0}); },
                    "velocities must be finite"},
        RefusalCase{"jointForces", [](Scene& s) { s.arm.setJointForces({kNaN, 0}); }, "forces must be finite"},
        RefusalCase{"rootPosition", [](Scene& s) { s.arm.setRootState({glm::vec3(0, kNaN, 1), robots::kIdentity}, kZero, kZero); },
                    "pos must be finite"},
        RefusalCase{"rootRotation",
                    [](Scene& s) { s.arm.resetRoot({glm::vec3(0, 0, 1), glm::quat(kNaN, 0, 0, 0)}); },
                    "rot_xyzw must be finite"},
        // A zero quaternion is finite but would turn the world NaN at the next step.
        RefusalCase{"rootZeroRotation",
                    [](Scene& s) { s.arm.resetRoot({glm::vec3(0, 0, 1), glm::quat(0, 0, 0, 0)}); },
                    "rot_xyzw must be a nonzero quaternion"},
        RefusalCase{"rootLinearVelocity",
                    [](Scene& s) { s.arm.setRootState(kHome, glm::vec3(kInf, 0, 0), kZero); },
                    "linear_velocity must be finite"},
        RefusalCase{"rootAngularVelocity",
                    [](Scene& s) { s.arm.setRootState(kHome, kZero, glm::vec3(0, 0, kNaN)); },
                    "angular_velocity must be finite"},
        RefusalCase{"linkForce", [](Scene& s) { s.arm.addLinkForce(1, glm::vec3(kNaN, 0, 0)); },
                    "force must be finite"},
        RefusalCase{"linkForceAt", [](Scene& s) { s.arm.addLinkForceAtPosition(1, glm::vec3(1), glm::vec3(kInf)); },
                    "position must be finite"},
        RefusalCase{"bodyPose",
                    [](Scene& s) { s.box.setGlobalPose({glm::vec3(2, 0, 0.5f), glm::quat(1, 0, kNaN, 0)}); },
                    "rot_xyzw must be finite"},
        RefusalCase{"bodyZeroRotation",
                    [](Scene& s) { s.box.setGlobalPose({glm::vec3(2, 0, 0.5f), glm::quat(0, 0, 0, 0)}); },
                    "rot_xyzw must be a nonzero quaternion"},
        RefusalCase{"bodyPosition", [](Scene& s) { s.box.setGlobalPose({glm::vec3(kInf), robots::kIdentity}); },
                    "pos must be finite"},
        RefusalCase{"bodyLinearVelocity", [](Scene& s) { s.box.setLinearVelocity(glm::vec3(0, kNaN, 0)); },
                    "linear_velocity must be finite"},
        RefusalCase{"bodyAngularVelocity", [](Scene& s) { s.box.setAngularVelocity(glm::vec3(-kInf, 0, 0)); },
                    "angular_velocity must be finite"},
        RefusalCase{"bodyForce", [](Scene& s) { s.box.addForce(glm::vec3(0, 0, kNaN)); }, "force must be finite"},
        RefusalCase{"bodyTorque", [](Scene& s) { s.box.addTorque(glm::vec3(kInf, 0, 0)); }, "torque must be finite"},
        RefusalCase{"bodyForceAt", [](Scene& s) { s.box.addForceAtPos(glm::vec3(1), glm::vec3(kNaN)); },
                    "position must be finite"}),
    [](const auto& info) { return std::string(info.param.label); });

// The counterpart of effortLimitsMinusInf: for effort limits only NaN and minus infinity are
// refused.
TEST(NonFiniteInput, PositiveInfinityIsAnUnlimitedEffortLimit) {
  Scene scene;
  scene.arm.setEffortLimits({kInf, 10});
  EXPECT_EQ(scene.arm.getEffortLimits()[0], kInf);
  // Moves the first joint's target from 0.1 to 0.3, so the drive with the infinite limit has work
  // to do during the 30 steps.
  scene.arm.setDriveTargets({0.3f, 0});
  robots::run(scene.quiet.world, 30);
  for (double v : scene.snapshot()) {
    // Lets the infinite limit itself through, which the snapshot holds. NaN and minus infinity
    // differ from kInf and so still reach the assertion.
    if (v != kInf) {
      ASSERT_TRUE(std::isfinite(v));
    }
  }
}

TEST(PhysicsLiveCounts, FollowWorldsActorsAndArticulations) {
  // Later counts are compared with this baseline, so objects already alive elsewhere in the
  // process do not matter.
  const Physics::PhysicsLiveCounts start = Physics::physicsLiveCounts();
  // Declared outside the block to outlive the scene. It is empty until assigned and adds nothing
  // to the expected counts.
  RigidDynamic kept;
  {
    Scene scene;  // ground, box and a three-link arm
    const Physics::PhysicsLiveCounts c = Physics::physicsLiveCounts();
    EXPECT_EQ(c.worlds, start.worlds + 1);
    // Ground 1, box 1 and links 3 make 5 records; the empty handle has none.
    EXPECT_EQ(c.actor_records, start.actor_records + 5);
    EXPECT_EQ(c.articulations, start.articulations + 1);
    kept = scene.box;
    scene.arm.release();
    // Release drops the three link records, 5 - 3 = 2, while the scene still holds its arm handle.
    // Ground and box remain, and copying the box handle added no record.
    EXPECT_EQ(Physics::physicsLiveCounts().actor_records, start.actor_records + 2);
  }
  // A handle that outlives its world keeps only its own record.
  const Physics::PhysicsLiveCounts c = Physics::physicsLiveCounts();
  EXPECT_EQ(c.worlds, start.worlds);
  EXPECT_EQ(c.articulations, start.articulations);
  EXPECT_EQ(c.actor_records, start.actor_records + 1);
  // Assigning an empty handle gives up the last reference to the box's record, which brings the
  // count back to the baseline.
  kept = RigidDynamic();
  EXPECT_EQ(Physics::physicsLiveCounts().actor_records, start.actor_records);
}

}  // namespace
}  // namespace HX
