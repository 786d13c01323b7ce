// A robot whose root and DOF state are set starts fresh: whatever its world
// did before (steps of other torques, another robot reset beside it), it
// continues bit for bit as the same robot built in a fresh world and set to
// that state under the same calls.

#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "ant_robot.h"
#include "physics_test_world.h"

namespace HX {
namespace {

namespace robots = HX::Test;
using robots::AntStart;
using robots::AntTrajectory;

constexpr uint64_t kSeed = 7;        // the torques compared
constexpr uint64_t kOtherSeed = 99;  // the torques before the reset
constexpr int kEnvSteps = 100;
constexpr int kPriorEnvSteps = 40;
// Where the second Ant stands: out of reach of the first (robots whose
// bounds meet share an island, and their solve, as they would touching).
constexpr glm::vec3 kBeside(6.0f, 0.0f, 0.0f);

// The state writes of a reset: setRootState then setDofState, or
// setDofState then resetRoot (a start at rest).
void reset(Articulation& ant, const AntStart& start, bool root_only) {
  if (root_only) ant.setDofState(start.positions, start.velocities);
  robots::resetAnt(ant, start, root_only);
}

// The trajectory of an Ant built in a fresh world and reset to `start`.
AntTrajectory freshTrajectory(const AntStart& start, bool root_only, float scale) {
  robots::QuietWorld q(robots::antWorldConfig());
  q.world.addDefaultGround();
  Articulation ant = robots::buildAnt(q.world);
  reset(ant, start, root_only);
  return robots::driveAnts(q.world, ant, kEnvSteps, robots::antTorqueSetter({&ant}, kSeed, scale));
}

struct ResetCase {
  const char* name;
  int start;       // antStart's index; -1: where the Ant is after the steps before, started on its feet
  bool root_only;  // reset by setDofState and resetRoot
  bool beside;     // a second Ant in the world, reset too
  uint32_t threads;
  float scale;     // largest torque (N·m): 5 walks, 30 whips the legs into their limits
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetAfterSteps : public ::testing::TestWithParam<ResetCase> {};

// 40 environment steps of other torques first: the Ant has landed and
// walked, its contacts and joint limits hold impulses, its islands are kept
// from step to step; `clearContacts` changes none of that.
TEST_P(ResetAfterSteps, ContinuesAsAFreshRobotInAFreshWorld) {
  const ResetCase& c = GetParam();
  robots::QuietWorld q(robots::antWorldConfig(c.threads));
  q.world.addDefaultGround();
  Articulation ant = robots::buildAnt(q.world);
  if (c.start < 0) robots::resetAnt(ant, robots::antStart(2));
  std::unique_ptr<Articulation> other;
  std::vector<Articulation*> ants{&ant};
  if (c.beside) {
    other = std::make_unique<Articulation>(robots::buildAnt(q.world));
    other->resetRoot(robots::antStart(0, kBeside).root);
    ants.push_back(other.get());
  }
  robots::driveAnts(q.world, ant, kPriorEnvSteps, robots::antTorqueSetter(ants, kOtherSeed, c.scale));
  q.world.clearContacts();
  const AntStart start = c.start < 0 ? robots::antStartOf(ant) : robots::antStart(c.start);
  if (c.beside) reset(*other, robots::antStart(1 - c.start, kBeside), false);
  reset(ant, start, c.root_only);
  robots::expectSameTrajectory(
      robots::driveAnts(q.world, ant, kEnvSteps, robots::antTorqueSetter(ants, kSeed, c.scale)),
      freshTrajectory(start, c.root_only, c.scale));
}

INSTANTIATE_TEST_SUITE_P(
    Resets, ResetAfterSteps,
    ::testing::Values(ResetCase{"standing", 0, false, false, 1, 5.0f},
                      ResetCase{"standing, legs whipped", 0, false, false, 1, 30.0f},
                      ResetCase{"tilted and moving, legs whipped", 1, false, false, 1, 30.0f},
                      ResetCase{"reset_root", 0, true, false, 1, 30.0f},
                      ResetCase{"where it stands", -1, false, false, 1, 1.0f},
                      ResetCase{"beside another reset robot", 1, false, true, 1, 5.0f},
                      ResetCase{"beside another, four threads", 0, false, true, 4, 30.0f},
                      ResetCase{"tilted, four threads", 1, false, false, 4, 30.0f}));

}  // namespace
}  // namespace HX
