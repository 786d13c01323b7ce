// Resets through the batched state: a robot reset after the system's init()
// (which steps the world once) continues as a fresh robot in a fresh world,
// and each row of a batch of robots (one place, one collision group each)
// reset through the system's applies steps on as one robot alone in its own
// world under the same calls, bit for bit.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../physics/ant_robot.h"
#include "../physics/physics_test_world.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX {
namespace {

namespace robots = HX::Test;
using robots::AntStart;
using robots::AntTrajectory;

constexpr int kEnvSteps = 60;
constexpr float kTorque = 30.0f;  // N·m: the legs are whipped into their limits
constexpr uint64_t kSeed = 7;
constexpr uint32_t kLinkRow = 13;  // floats of a link's row: pose (7), velocities (6)

GpuPhysicsConfig hostConfig() { return {-1, 0, 0}; }

// Ant row r of the system set to `start` through the applies: root pose and
// velocities in its link row, its DOFs in their columns.
void writeStart(PhysicsGpuSystem& gpu, const Articulation& ant, const AntStart& start) {
  const uint32_t r = gpu.articulationRow(ant);
  float* link =
      static_cast<float*>(gpu.articulationLinkData().data) + size_t(r) * gpu.articulationMaxLinks() * kLinkRow;
  const glm::vec3& p = start.root.position;
  const glm::quat& q = start.root.rotation;
  const float row[kLinkRow] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, start.linear.x, start.linear.y, start.linear.z,
                               start.angular.x, start.angular.y, start.angular.z};
  std::copy(row, row + kLinkRow, link);
  float* positions = static_cast<float*>(gpu.articulationJointPositions().data);
  float* velocities = static_cast<float*>(gpu.articulationJointVelocities().data);
  const std::vector<int> column = ant.getDofGpuIndices();
  for (size_t d = 0; d < column.size(); ++d) {
    positions[size_t(r) * gpu.articulationMaxDofs() + column[d]] = start.positions[d];
    velocities[size_t(r) * gpu.articulationMaxDofs() + column[d]] = start.velocities[d];
  }
}

void applyStarts(PhysicsGpuSystem& gpu) {
  gpu.applyArticulationRootPose();
  gpu.applyArticulationRootVel();
  gpu.applyArticulationJointPositions();
  gpu.applyArticulationJointVelocities();
}

// Torques of `seed` + a for ant a, times kTorque, through the joint-force
// apply.
auto batchedTorques(PhysicsGpuSystem& gpu, const std::vector<const Articulation*>& ants, uint64_t seed) {
  return [&gpu, ants, seed](int step) {
    float* forces = static_cast<float*>(gpu.articulationJointForces().data);
    for (size_t a = 0; a < ants.size(); ++a) {
      const uint32_t r = gpu.articulationRow(*ants[a]);
      const std::vector<int> column = ants[a]->getDofGpuIndices();
      const std::vector<float> t = robots::antTorques(seed + a, step);
      for (size_t d = 0; d < column.size(); ++d)
        forces[size_t(r) * gpu.articulationMaxDofs() + column[d]] = kTorque * t[d];
    }
    gpu.applyArticulationJointForces();
  };
}

// An Ant in a fresh world, reset by its own setters and driven by the
// torques of `seed`, set on it.
AntTrajectory freshTrajectory(const AntStart& start, uint64_t seed) {
  robots::QuietWorld q(robots::antWorldConfig());
  q.world.addDefaultGround();
  Articulation ant = robots::buildAnt(q.world);
  robots::resetAnt(ant, start);
  return robots::driveAnts(q.world, ant, kEnvSteps, robots::antTorqueSetter({&ant}, seed, kTorque));
}

class ResetAfterInit : public ::testing::TestWithParam<int> {};

// The robot is built as described (its torso on the ground, its ankles at
// 0, outside their limits), init() steps it once, and it is reset.
TEST_P(ResetAfterInit, ContinuesAsAFreshRobotInAFreshWorld) {
  const AntStart start = robots::antStart(GetParam());
  robots::QuietWorld q(robots::antWorldConfig());
  q.world.addDefaultGround();
  Articulation ant = robots::buildAnt(q.world);
  PhysicsGpuSystem gpu(&q.world, hostConfig());
  gpu.init();
  robots::resetAnt(ant, start);
  robots::expectSameTrajectory(
      robots::driveAnts(q.world, ant, kEnvSteps, robots::antTorqueSetter({&ant}, kSeed, kTorque)),
      freshTrajectory(start, kSeed));
}

std::string startName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"Falling", "TiltedAndMoving", "OnItsFeet"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Starts, ResetAfterInit, ::testing::Values(0, 1, 2), startName);

// Three Ants at one place in three collision groups, driven by other
// torques, then reset through the applies (rows to different starts) and
// driven on: each row as one Ant alone in its world, made, initialised and
// reset by the same calls.
TEST(BatchedReset, EachRowStepsAsASingleEnvironment) {
  constexpr int kRows = 3;
  robots::QuietWorld q(robots::antWorldConfig());
  q.world.addDefaultGround();
  std::vector<Articulation> ants;
  for (int r = 0; r < kRows; ++r) ants.push_back(robots::buildAnt(q.world, uint32_t(r + 1)));
  std::vector<const Articulation*> rows;
  for (const Articulation& a : ants) rows.push_back(&a);
  PhysicsGpuSystem gpu(&q.world, hostConfig());
  gpu.init();
  robots::driveAnts(q.world, ants[0], 20, batchedTorques(gpu, rows, 99));
  for (int r = 0; r < kRows; ++r) writeStart(gpu, ants[r], robots::antStart(r));
  applyStarts(gpu);
  std::vector<AntTrajectory> batched(kRows);
  const auto torques = batchedTorques(gpu, rows, kSeed);
  for (int s = 0; s < kEnvSteps; ++s) {
    for (int k = 0; k < robots::kAntSubsteps; ++k) {
      torques(s);
      q.world.step();
    }
    for (int r = 0; r < kRows; ++r) batched[r].push_back(robots::antState(ants[r]));
  }

  for (int r = 0; r < kRows; ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    robots::QuietWorld single(robots::antWorldConfig());
    single.world.addDefaultGround();
    Articulation ant = robots::buildAnt(single.world, 1);
    PhysicsGpuSystem one(&single.world, hostConfig());
    one.init();
    writeStart(one, ant, robots::antStart(r));
    applyStarts(one);
    // The single environment's ant is row 0; its torques are those of row r.
    robots::expectSameTrajectory(
        robots::driveAnts(single.world, ant, kEnvSteps, batchedTorques(one, {&ant}, kSeed + r)), batched[r]);
  }
}

}  // namespace
}  // namespace HX
