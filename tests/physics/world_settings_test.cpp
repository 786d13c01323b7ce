// Every setting of the world and articulation configurations either acts
// (the physical tests below and the tests named in the table) or has no
// effect on Bullet and says so: a non-default value writes one warning
// naming the field to standard error, once per world.

#include <cmath>
#include <functional>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX {
namespace {

// One row of the table below. A row fills in either `world` or `articulation` and leaves the other
// function empty. The `effect` text steers the test: exactly "inert" demands a warning, and
// anything else demands silence and appears only in the failure message.
struct Setting {
  const char* field;
  const char* effect;  // "inert" or what the field does
  std::function<void(PhysicsConfig&)> world;
  std::function<void(ArticulationConfig&)> articulation;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its field name.
void PrintTo(const Setting& s, std::ostream* os) { *os << s.field; }

// Every field, set to a value other than its default.
const Setting kSettings[] = {
    {"PhysicsConfig.up_axis", "world up axis (ground plane normal)", [](PhysicsConfig& c) { c.up_axis = UpAxis::Z; }},
    {"PhysicsConfig.dt", "step length", [](PhysicsConfig& c) { c.dt = 0.01f; }},
    {"PhysicsConfig.gravity", "gravity", [](PhysicsConfig& c) { c.gravity = glm::vec3(0, 0, -1); }},
    {"PhysicsConfig.default_material", "material of shapes without one",
     [](PhysicsConfig& c) { c.default_material = {0.5f, 0.4f, 0.1f}; }},
    {"PhysicsConfig.filter_shader", "pair filtering and reports",
     [](PhysicsConfig& c) { c.filter_shader = &halvFilterShader; }},
    {"PhysicsConfig.enable_contact_reports", "contact list after each step",
     [](PhysicsConfig& c) { c.enable_contact_reports = false; }},
    {"PhysicsConfig.enable_body_accelerations", "rigid-body accelerations of the step",
     [](PhysicsConfig& c) { c.enable_body_accelerations = true; }},
    {"PhysicsConfig.cpu_dispatcher_threads", "worker threads stepping independent islands",
     [](PhysicsConfig& c) { c.cpu_dispatcher_threads = 2; }},
    {"PhysicsConfig.bounce_threshold_velocity", "Bullet's restitution velocity threshold",
     [](PhysicsConfig& c) { c.bounce_threshold_velocity = 1.0f; }},
    {"PhysicsConfig.enable_gpu", "CPU fallback line", [](PhysicsConfig& c) { c.enable_gpu = true; }},
    {"PhysicsConfig.solver_type", "inert", [](PhysicsConfig& c) { c.solver_type = PhysicsSolverType::PGS; }},
    {"PhysicsConfig.friction_offset_threshold", "inert", [](PhysicsConfig& c) { c.friction_offset_threshold = 0.1f; }},
    {"PhysicsConfig.friction_correlation_distance", "inert",
     [](PhysicsConfig& c) { c.friction_correlation_distance = 0.05f; }},
    {"PhysicsConfig.enable_stabilization", "inert", [](PhysicsConfig& c) { c.enable_stabilization = true; }},
    {"PhysicsConfig.gpu_dynamics", "inert", [](PhysicsConfig& c) { c.gpu_dynamics.heap_capacity /= 2; }},
    {"ArticulationConfig.fix_base", "root bolted to the world", {}, [](ArticulationConfig& c) { c.fix_base = false; }},
    {"ArticulationConfig.disable_self_collision", "collisions between links", {},
     [](ArticulationConfig& c) { c.disable_self_collision = false; }},
    {"ArticulationConfig.solver_position_iteration_count", "its island's solver iterations", {},
     [](ArticulationConfig& c) { c.solver_position_iteration_count = 40; }},
    {"ArticulationConfig.fallback_root_density", "root mass without inertial data", {},
     [](ArticulationConfig& c) { c.fallback_root_density = 2.0f; }},
    {"ArticulationConfig.fallback_link_density", "link mass without inertial data", {},
     [](ArticulationConfig& c) { c.fallback_link_density = 2.0f; }},
    {"ArticulationConfig.root_linear_damping", "root damping", {},
     [](ArticulationConfig& c) { c.root_linear_damping = 0.5f; }},
    {"ArticulationConfig.root_angular_damping", "root damping", {},
     [](ArticulationConfig& c) { c.root_angular_damping = 0.5f; }},
    {"ArticulationConfig.link_linear_damping", "joint damping", {},
     [](ArticulationConfig& c) { c.link_linear_damping = 0.5f; }},
    {"ArticulationConfig.link_angular_damping", "joint damping", {},
     [](ArticulationConfig& c) { c.link_angular_damping = 0.5f; }},
    {"ArticulationConfig.max_angular_velocity", "cap of the links' turning", {},
     [](ArticulationConfig& c) { c.max_angular_velocity = 10.0f; }},
    {"ArticulationConfig.max_depenetration_velocity", "push-out speed bound", {},
     [](ArticulationConfig& c) { c.max_depenetration_velocity = 0.5f; }},
    {"ArticulationConfig.sleep_threshold", "Bullet's sleep threshold", {},
     [](ArticulationConfig& c) { c.sleep_threshold = 0.01f; }},
    {"ArticulationConfig.enable_gyroscopic_forces", "the ω × Iω terms", {},
     [](ArticulationConfig& c) { c.enable_gyroscopic_forces = true; }},
    {"ArticulationConfig.enable_ccd", "swept root", {}, [](ArticulationConfig& c) { c.enable_ccd = true; }},
    {"ArticulationConfig.collision_group", "filter data of the links", {},
     [](ArticulationConfig& c) { c.collision_group = 3; }},
    {"ArticulationConfig.contact_offset", "shape contact offset", {},
     [](ArticulationConfig& c) { c.contact_offset = 0.03f; }},
    {"ArticulationConfig.rest_offset", "shape rest offset", {}, [](ArticulationConfig& c) { c.rest_offset = 0.001f; }},
    {"ArticulationConfig.material_overrides", "shape materials", {},
     [](ArticulationConfig& c) { c.material_overrides.push_back({}); }},
    {"ArticulationConfig.use_aggregate", "inert", {}, [](ArticulationConfig& c) { c.use_aggregate = true; }},
    {"ArticulationConfig.solver_velocity_iteration_count", "inert", {},
     [](ArticulationConfig& c) { c.solver_velocity_iteration_count = 4; }},
    {"ArticulationConfig.stabilization_threshold", "inert", {},
     [](ArticulationConfig& c) { c.stabilization_threshold = 0.01f; }},
};

class WorldSettings : public ::testing::TestWithParam<Setting> {};

// A hinged pair with a sphere on each body, built twice in one world.
Asset::ArticulationDesc sphereRobot() {
  Asset::ArticulationDesc desc = HX::Test::pendulum(Eigen::Vector3f::UnitY());
  for (int b = 0; b < 2; ++b) {
    Asset::CollisionGeomDesc sphere;
    sphere.type = Asset::CollisionGeomDesc::SPHERE;
    // A sphere reads its radius from the first component, and the other two stay zero.
    sphere.size = Eigen::Vector3f(0.05f, 0, 0);
    desc.collision_geoms[b] = {sphere};
  }
  return desc;
}

// Starts from the presets, changes the one field of the row, then builds a world with two robots
// and steps it once. The warning may come from any of these stages, so all of them run while
// standard error is captured.
TEST_P(WorldSettings, InertFieldsWarnOnceAndActingFieldsNever) {
  const Setting& s = GetParam();
  PhysicsConfig wc = PhysicsConfig::zUp();
  ArticulationConfig ac = ArticulationConfig::fixedBase();
  // An empty std::function tests false, and calling it would throw std::bad_function_call, so only
  // the side the row filled in is applied.
  if (s.world) s.world(wc);
  if (s.articulation) s.articulation(ac);
  // Both captures have to exist before the world does, or a warning written by its constructor
  // would be missed. Standard output is captured too but not checked, so a row that only prints
  // there still passes.
  HX::Test::StreamCapture err(std::cerr);
  HX::Test::StreamCapture out(std::cout);
  PhysicsWorld world(wc);
  const Asset::ArticulationDesc desc = sphereRobot();
  // Two robots share one configuration, so a warning given per robot instead of per world would
  // write two lines and fail the count below.
  for (int i = 0; i < 2; ++i) HX::Test::buildRobot(world, desc, ac);
  world.step();
  const std::string warnings = err.take();
  if (std::string(s.effect) == "inert") {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the warning has to be the first thing written.
    EXPECT_EQ(warnings.rfind("Warning: " + std::string(s.field) + " = ", 0), 0u) << warnings;
    EXPECT_NE(warnings.find("has no effect on this engine (Bullet 3.24 multibody, double precision)\n"),
              std::string::npos)
        << warnings;
    // Counts every line on standard error, so unrelated output during the run fails the case as
    // well.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  } else {
    EXPECT_EQ(warnings, "") << s.field << " acts (" << s.effect << ") and must not warn";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryField, WorldSettings, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                           std::string name = info.param.field;
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "PhysicsConfig.dt" becomes "PhysicsConfig_dt". Field names
                           // must also stay unique in the table, since duplicate test names are
                           // rejected.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---- the settings that act on Bullet -----------------------------------

// One free body with a shape and an inertia, nothing jointed.
Asset::ArticulationDesc singleBody(const Asset::CollisionGeomDesc& geom, const Eigen::Vector3f& moments,
                                   float mass = 1.0f) {
  HX::Test::RobotBody body;
  body.inertial = HX::Test::pointMass(mass, Eigen::Vector3f::Zero());
  // Set after pointMass so that the given moments replace its own. They need not match the shape
  // or the mass, which lets a test choose the principal moments freely.
  body.inertial.diag_inertia = moments;
  body.hasCollision = true;
  body.collision = {geom};
  return HX::Test::describe({body});
}

Asset::CollisionGeomDesc sphereGeom(float radius) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::SPHERE;
  g.size = Eigen::Vector3f(radius, 0, 0);
  return g;
}

Asset::CollisionGeomDesc boxGeom(const Eigen::Vector3f& half) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::BOX;
  g.size = half;
  return g;
}

// The common base of the tests below. Each test sets the field it examines after this call, as the
// values here would otherwise overwrite it. The 0 for max_angular_velocity does not hold a body
// still: the gyroscopic test spins at 4 rad/s with it.
ArticulationConfig freeUndamped() {
  ArticulationConfig c = HX::Test::undamped();
  c.fix_base = false;
  c.sleep_threshold = 0.0f;
  c.max_angular_velocity = 0.0f;
  c.enable_ccd = false;
  return c;
}

// The vector must hold at least three values, as the indexing is unchecked.
glm::vec3 flat3(const std::vector<float>& v) { return glm::vec3(v[0], v[1], v[2]); }

// The intermediate-axis (tennis racket) flip: a free body spinning about
// its middle principal axis turns over only when ω × Iω acts.
TEST(ArticulationSettings, GyroscopicTermsTurnAnIntermediateAxisSpinOver) {
  // The run without the terms is the control: it shows that the flip comes from them and not from
  // the integration or the setup.
  for (const bool gyro : {false, true}) {
    PhysicsConfig wc = PhysicsConfig::zUp();
    // Without gravity the body stays free of contact for the whole 2400 steps, which are 10 s at
    // 240 Hz.
    wc.gravity = glm::vec3(0.0f);
    wc.dt = 1.0f / 240.0f;
    HX::Test::QuietWorld w(wc);
    ArticulationConfig c = freeUndamped();
    c.enable_gyroscopic_forces = gyro;
    Articulation body = HX::Test::buildRobot(
        w.world, singleBody(boxGeom(Eigen::Vector3f(0.3f, 0.2f, 0.1f)), Eigen::Vector3f(1.0f, 2.0f, 3.0f)), c);
    // The spin is about y, whose moment 2 lies between 1 and 3. The 0.02 rad/s about x is the
    // seed: a spin exactly about y is an equilibrium and would not turn over. It grows at about 4
    // · sqrt(1 · 1 / (1 · 3)) ≈ 2.3 per second, so the flip comes within a few seconds.
    body.setRootState(PhysicsPose{glm::vec3(0, 0, 5), HX::Test::kIdentity}, glm::vec3(0.0f), glm::vec3(0.02f, 4.0f, 0.0f));
    float lowest = 1.0f;  // y component of the body's y axis in the world
    for (int s = 0; s < 2400; ++s) {
      w.world.step();
      const std::vector<float> q = body.getRootRotationFlat();
      // The flat rotation is ordered x, y, z, w, while this constructor takes w first.
      const glm::quat r(q[3], q[0], q[1], q[2]);
      // Equals the cosine of the tilt of the body's y axis. The minimum is kept because a flipping
      // body turns back again, so its final attitude alone could look upright.
      lowest = std::min(lowest, (r * glm::vec3(0, 1, 0)).y);
    }
    // Below -0.9 means tilted by more than 154 degrees, and above 0.99 means within about 8
    // degrees. Without the terms, the axis only circles the slightly tilted spin vector and stays
    // within about 0.6 degrees.
    if (gyro)
      EXPECT_LT(lowest, -0.9f) << "the spin axis must turn over";
    else
      EXPECT_GT(lowest, 0.99f) << "without gyroscopic terms the spin stays about its axis";
  }
}

// A fast sphere and a thin wall: without CCD it passes in one step.
TEST(ArticulationSettings, CcdStopsAFastRootAtAThinWall) {
  for (const bool ccd : {false, true}) {
    PhysicsConfig wc = PhysicsConfig::zUp();
    wc.gravity = glm::vec3(0.0f);
    HX::Test::QuietWorld w(wc);
    // Half extents, so the wall fills x from 1.99 to 2.01.
    w.world.createStaticBox(glm::vec3(0.01f, 1.0f, 1.0f), glm::vec3(2.0f, 0, 0), HX::Test::kIdentity, false);
    ArticulationConfig c = freeUndamped();
    c.enable_ccd = ccd;
    Articulation bullet = HX::Test::buildRobot(w.world, singleBody(sphereGeom(0.05f), Eigen::Vector3f::Constant(1e-3f)), c);
    // One step carries the sphere from x = 0 to x = 2.5. With a radius of 0.05 it touches the wall
    // at neither end, so only a sweep between the two positions can find the hit.
    bullet.setRootState(PhysicsPose{glm::vec3(0, 0, 0), HX::Test::kIdentity}, glm::vec3(150.0f, 0, 0), glm::vec3(0.0f));
    for (int s = 0; s < 10; ++s) w.world.step();
    const float x = bullet.getRootPositionFlat()[0];
    if (ccd)
      EXPECT_LT(x, 2.0f) << "the swept root stops in front of the wall";
    else
      EXPECT_GT(x, 2.0f) << "a 2.5 m step jumps the 2 cm wall";
  }
}

// A box started 5 cm in the ground at 500 Hz rises out of it no faster than
// the bound (its own max_depenetration_velocity, and the world's 0.5 m/s when
// that is the 1e32 of the presets), by its position alone: it gains no
// speed, so it is not thrown above its rest height.
struct PushOut {
  float max_depenetration_velocity;
  float fastest;  // m/s
};

class ArticulationPushOut : public ::testing::TestWithParam<PushOut> {};

TEST_P(ArticulationPushOut, IsBoundedByTheDepenetrationVelocity) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  // At 0.5 m/s a step lifts the box by 1 mm, so 5 cm take about 50 steps. At 0.2 m/s they take
  // about 125, which leaves most of the 500 steps for it to rest.
  wc.dt = 1.0f / 500.0f;
  HX::Test::QuietWorld w(wc);
  w.world.addDefaultGround();
  ArticulationConfig c = freeUndamped();
  c.max_depenetration_velocity = GetParam().max_depenetration_velocity;
  Articulation box = HX::Test::buildRobot(w.world, singleBody(boxGeom(Eigen::Vector3f(0.1f, 0.1f, 0.1f)),
                                                          Eigen::Vector3f::Constant(0.01f), 5.0f),
                                      c);
  // The half height is 0.1, so a centre at 0.05 puts the bottom face 5 cm below the ground.
  box.setRootState(PhysicsPose{glm::vec3(0, 0, 0.05f), HX::Test::kIdentity}, glm::vec3(0.0f), glm::vec3(0.0f));
  // z has to start at the height set above, or the first difference would count as a false rise.
  float fastestRise = 0.0f, fastest = 0.0f, highest = 0.0f, z = 0.05f;
  for (int s = 0; s < 500; ++s) {
    w.world.step();
    const float next = box.getRootPositionFlat()[2];
    // Speed is measured in two ways: here from the change in position, and on the next line from
    // the velocity the body reports. A push-out by position alone shows in the first and leaves
    // the second near zero.
    fastestRise = std::max(fastestRise, (next - z) / wc.dt);
    fastest = std::max(fastest, flat3(box.getRootLinearVelocityFlat()).z);
    highest = std::max(highest, next);
    z = next;
  }
  EXPECT_LE(fastestRise, 1.05f * GetParam().fastest);  // the contact points share the bound
  // Guards against an empty pass: a box that stayed stuck in the ground would satisfy the upper
  // bound too.
  EXPECT_GT(fastestRise, 0.5f * GetParam().fastest) << "it is pushed out";
  EXPECT_LT(fastest, 0.05f) << "the push-out gives it no speed";
  EXPECT_LT(highest, 0.101f) << "never thrown";
  EXPECT_NEAR(z, 0.1f, 0.01f) << "rests on the ground";
}

INSTANTIATE_TEST_SUITE_P(Bounds, ArticulationPushOut,
                         ::testing::Values(PushOut{0.2f, 0.2f}, PushOut{1e32f, 0.5f}));

}  // namespace
}  // namespace HX
