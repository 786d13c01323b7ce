// A USD robot in the physics world: the importer's description goes
// unchanged into Articulation::build and behaves as its inertia predicts.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "asset/usd_loader.h"
#include "physics/articulation_sim.h"
#include "physics/detail/bullet_world.h"
#include "test_support.h"

namespace HX {
namespace {

namespace robots = HX::Test;

// Base at the origin; Bob on a hinge about y at the base, its mass 0.5 below
// the pivot with 1e-3 kg m^2 about its centre; tetrahedral hulls.
const char* const kPendulum = R"(#usda 1.0
(
    defaultPrim = "Pendulum"
    upAxis = "Z"
    metersPerUnit = 1
    kilogramsPerUnit = 1
)
def Xform "Pendulum" {
    def Xform "Base" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 2
        point3f physics:centerOfMass = (0, 0, 0)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.001, 0.001, 0.001)
        def Mesh "BaseHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
            point3f[] points = [(0, 0, 0), (0.05, 0, 0), (0, 0.05, 0), (0, 0, 0.05)]
        }
    }
    def Xform "Bob" (prepend apiSchemas = ["PhysicsRigidBodyAPI", "PhysicsMassAPI"]) {
        float physics:mass = 1
        point3f physics:centerOfMass = (0, 0, -0.5)
        quatf physics:principalAxes = (1, 0, 0, 0)
        float3 physics:diagonalInertia = (0.001, 0.001, 0.001)
        def Mesh "BobHull" (prepend apiSchemas = ["PhysicsCollisionAPI", "PhysicsMeshCollisionAPI"]) {
            uniform token physics:approximation = "convexHull"
            int[] faceVertexCounts = [3, 3, 3, 3]
            int[] faceVertexIndices = [0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2]
            point3f[] points = [(0, 0, -0.5), (0.05, 0, -0.5), (0, 0.05, -0.5), (0, 0, -0.45)]
        }
    }
    def PhysicsRevoluteJoint "Hinge" {
        rel physics:body0 = </Pendulum/Base>
        rel physics:body1 = </Pendulum/Bob>
        uniform token physics:axis = "Y"
    }
}
)";

// Mean time between successive downward zero crossings of the velocity.
struct PeriodMeter {
  double previous = 0.0, first = -1.0, last = -1.0;
  int count = 0;
  void add(double t, double v) {
    if (previous > 0.0 && v <= 0.0) {
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
    previous = v;
  }
  double period() const { return count > 1 ? (last - first) / (count - 1) : 0.0; }
};

TEST(UsdArticulationPhysics, PendulumSwingsWithThePeriodOfItsInertia) {
  HX::Test::TempDir dir;
  const std::filesystem::path file = dir.path() / "pendulum.usda";
  std::ofstream(file) << kPendulum;
  const Asset::ArticulationDesc desc = Asset::USDLoader::parseArticulation(file.string(), "", "DFS").articulation;
  PhysicsWorld world{PhysicsConfig::zUp()};
  Articulation a = robots::buildRobot(world, desc, robots::undamped());
  ASSERT_EQ(a.numDofs(), 1);
  a.setDofState({0.05f}, {0.0f});
  PeriodMeter meter;
  for (int s = 1; s <= 60 * 12; ++s) {
    world.step();
    meter.add(s * world.dt(), a.getDofVelocities()[0]);
  }
  const double m = 1.0, L = 0.5, Icm = 1e-3;
  const double expected = 2 * M_PI * std::sqrt((Icm + m * L * L) / (m * 9.81 * L));
  ASSERT_GT(meter.count, 5);
  EXPECT_NEAR(meter.period(), expected, 0.02 * expected);
}

}  // namespace
}  // namespace HX
