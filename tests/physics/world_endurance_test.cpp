// A long run with contact reports on: every pose, velocity and contact stays
// finite, and nothing leaks (run under LeakSanitizer in the sanitizer build).

#include <cmath>

#include <gtest/gtest.h>

#include "physics_test_world.h"

namespace HX {
namespace {

using Test::kIdentity;
using Test::QuietWorld;

// Drops boxes, spheres and one convex hull onto a ground and a height field, then runs ten
// thousand steps and checks that no value turns NaN or infinite. The contact count is sampled
// after each step, contact and body values only on every 500th. The run ends by checking that
// contacts did occur and that the bodies stayed up.
bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(WorldEndurance, TenThousandStepsStayFinite) {
  QuietWorld w;
  w.world.addDefaultGround();
  std::vector<float> heights(16 * 16);
  for (int i = 0; i < 16 * 16; ++i) heights[i] = 0.2f * std::sin(0.7f * (i % 16)) * std::cos(0.5f * (i / 16));
  w.world.createStaticHeightField(heights.data(), 16, 16, 0.5f, {0.8f, 0.6f, 0.1f}, UpAxis::Z, true, true);
  std::vector<RigidDynamic> bodies;
  for (int i = 0; i < 40; ++i) {
    // Five columns, four rows, two layers: i = 27 is column 2, row 1, layer 1, so (0, -0.3, 1.6).
    // The spacings exceed the bodies' 0.4 m width, so none overlap at the start.
    const glm::vec3 p((i % 5) * 0.7f - 1.4f, (i / 5 % 4) * 0.7f - 1.0f, 1.0f + 0.6f * (i / 20));
    bodies.push_back(i % 2 ? w.world.createDynamicSphere(0.2f, p, kIdentity, 300.0f)
                           : w.world.createDynamicBox(glm::vec3(0.2f), p, kIdentity, 300.0f));
  }
  Physics::ConvexMeshPart tetra;
  tetra.vertices = {{0, 0, 0}, {0.4f, 0, 0}, {0, 0.4f, 0}, {0, 0, 0.4f}};
  bodies.push_back(w.world.createDynamicConvexCompound({tetra}, glm::vec3(0, 0, 3), kIdentity, 500.0f, {}, {}, 2, 0.02f, 0.0f));
  size_t max_contacts = 0;
  for (int step = 0; step < 10000; ++step) {
    // Scaling by mass gives each body the same acceleration, 2000 / 300 = 6.67 m/s².
    if (step % 2500 == 0)
      for (RigidDynamic& b : bodies) b.addForce(glm::vec3(0, 0, 2000.0f * b.getMass() / 300.0f));
    w.world.step();
    max_contacts = std::max<size_t>(max_contacts, w.world.numContacts());
    if (step % 500 != 0) continue;
    for (const ContactPoint& c : w.world.getContacts()) {
      ASSERT_TRUE(finite(c.position) && finite(c.normal) && finite(c.impulse) && std::isfinite(c.separation)) << step;
    }
    for (const RigidDynamic& b : bodies) {
      ASSERT_TRUE(finite(b.getGlobalPose().position) && finite(b.getLinearVelocity()) && finite(b.getAngularVelocity()))
          << step;
    }
  }
  // Without contacts the finiteness loop over them would pass having checked nothing.
  EXPECT_GT(max_contacts, 0u);
  for (const RigidDynamic& b : bodies) EXPECT_GT(b.getGlobalPose().position.z, -0.5f) << "nothing fell through";
}

}  // namespace
}  // namespace HX
