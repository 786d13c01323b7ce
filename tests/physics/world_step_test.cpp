// The world's configuration, stepping and resting behaviour.

#include <cmath>
#include <cstring>
#include <iostream>

#include <gtest/gtest.h>

#include "physics/physics.h"
#include "test_support.h"

namespace HX {
namespace {

// Worlds print their start-up lines on standard output; keep them out of the log.
struct QuietWorld {
  Test::StreamCapture out{std::cout};
  PhysicsWorld world;
  explicit QuietWorld(PhysicsConfig c = PhysicsConfig::zUp()) : world(c) {}
};

void run(PhysicsWorld& world, int steps) {
  for (int i = 0; i < steps; ++i) world.step();
}

TEST(WorldConfig, PresetsDifferOnlyInUpAxisAndGravity) {
  const PhysicsConfig y = PhysicsConfig::yUp();
  const PhysicsConfig z = PhysicsConfig::zUp();
  EXPECT_EQ(y.up_axis, UpAxis::Y);
  EXPECT_EQ(z.up_axis, UpAxis::Z);
  EXPECT_EQ(y.gravity, glm::vec3(0, -9.81f, 0));
  EXPECT_EQ(z.gravity, glm::vec3(0, 0, -9.81f));
  uint32_t bits;
  std::memcpy(&bits, &y.dt, 4);
  EXPECT_EQ(bits, 0x3C888889u);
  EXPECT_EQ(y.solver_type, PhysicsSolverType::TGS);
  EXPECT_EQ(y.cpu_dispatcher_threads, 4u);
  EXPECT_FLOAT_EQ(y.bounce_threshold_velocity, 2.0f);
  EXPECT_FLOAT_EQ(y.friction_offset_threshold, 0.04f);
  EXPECT_FLOAT_EQ(y.friction_correlation_distance, 0.025f);
  EXPECT_EQ(y.gpu_dynamics.temp_buffer_capacity, 67108864u);
  EXPECT_EQ(y.gpu_dynamics.found_lost_aggregate_pairs_capacity, 33554432u);
  EXPECT_EQ(y.gpu_dynamics.max_num_partitions, 8u);
  EXPECT_TRUE(y.enable_contact_reports);
  EXPECT_FALSE(y.enable_gpu);
}

TEST(WorldConfig, PrintsInitialisedAndGpuFallbackLines) {
  HX::Test::StreamCapture out(std::cout);
  { PhysicsWorld world(PhysicsConfig::yUp()); }
  EXPECT_EQ(out.take(), "Physics world ready (Bullet 3.24 multibody, double precision, 4 worker threads)\n");
  PhysicsConfig gpu = PhysicsConfig::zUp();
  gpu.enable_gpu = true;
  gpu.cpu_dispatcher_threads = 1;
  PhysicsWorld world(gpu);
  EXPECT_EQ(out.take(),
            "GPU simulation requested (enable_gpu); this engine simulates on the CPU: using the CPU world.\n"
            "Physics world ready (Bullet 3.24 multibody, double precision, 1 worker thread)\n");
  EXPECT_EQ(world.cudaContextManager(), nullptr);
  EXPECT_FALSE(world.canUseGpuEnvironmentFiltering());
}

TEST(WorldConfig, InstallsTheEngineShaders) {
  PhysicsConfig reports = PhysicsConfig::zUp();
  PhysicsConfig silent = reports;
  silent.enable_contact_reports = false;
  PhysicsConfig custom = reports;
  custom.filter_shader = &halvFilterShader;
  QuietWorld a(reports), b(silent), c(custom);
  EXPECT_EQ(a.world.filterShader(), &contactReportFilterShader);
  EXPECT_EQ(b.world.filterShader(), &halvFilterShader);
  EXPECT_EQ(c.world.filterShader(), &halvFilterShader);
}

struct BadConfig {
  const char* name;
  void (*edit)(PhysicsConfig&);
  const char* message;
};

class WorldConfigRefused : public ::testing::TestWithParam<BadConfig> {};

TEST_P(WorldConfigRefused, WithTheFieldNamed) {
  PhysicsConfig c = PhysicsConfig::zUp();
  GetParam().edit(c);
  HX::Test::StreamCapture out(std::cout);
  try {
    PhysicsWorld world(c);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_EQ(out.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, WorldConfigRefused,
    ::testing::Values(
        BadConfig{"gravity", [](PhysicsConfig& c) { c.gravity.x = NAN; }, "gravity"},
        BadConfig{"friction", [](PhysicsConfig& c) { c.default_material.static_friction = -1; }, "static_friction"},
        BadConfig{"solver", [](PhysicsConfig& c) { c.solver_type = static_cast<PhysicsSolverType>(2); }, "solver_type"},
        BadConfig{"bounce", [](PhysicsConfig& c) { c.bounce_threshold_velocity = -1; }, "bounce_threshold_velocity"},
        BadConfig{"partitions", [](PhysicsConfig& c) { c.gpu_dynamics.max_num_partitions = 6; }, "max_num_partitions"}),
    [](const auto& info) { return std::string(info.param.name); });

// A time step that cannot be right (not positive, or longer than a second)
// is refused where it is set, and the world keeps stepping with the one it
// had.
TEST(WorldStep, RefusesDtsTheWorldCannotTakeWhereTheyAreSet) {
  QuietWorld w;
  const float before = w.world.dt();
  for (float dt : {0.0f, -0.01f, NAN, INFINITY, 1.01f, 1e30f}) {
    EXPECT_THROW(w.world.setDt(dt), std::invalid_argument) << dt;
    EXPECT_EQ(w.world.dt(), before);
  }
  EXPECT_NO_THROW(w.world.step());
}

TEST(WorldStep, UnitBoxRestsOnZUpGroundWithWeightAsContactForce) {
  QuietWorld w;
  w.world.addDefaultGround();
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 2), glm::quat(1, 0, 0, 0), 1000.0f);
  EXPECT_NEAR(box.getMass(), 1000.0f, 1e-2f);
  run(w.world, 120);
  const PhysicsPose pose = box.getGlobalPose();
  EXPECT_NEAR(pose.position.z, 0.5f, 0.02f);
  EXPECT_NEAR(pose.position.x, 0.0f, 0.02f);
  EXPECT_GT(w.world.numContacts(), 0u);
  const std::vector<float> f = w.world.getRigidContactForceFlat(box, true);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_NEAR(f[2], 1000.0f * 9.81f, 0.05f * 1000.0f * 9.81f);
  EXPECT_NEAR(f[0], 0.0f, 50.0f);
  EXPECT_NEAR(f[1], 0.0f, 50.0f);
  // Per-link form: a null entry gets zeros, an actor listed twice counts once.
  const std::vector<float> links = w.world.getContactForcesFlat({box, RigidActor(), box}, true);
  ASSERT_EQ(links.size(), 9u);
  EXPECT_FLOAT_EQ(links[2], f[2]);
  for (int i = 3; i < 9; ++i) EXPECT_EQ(links[i], 0.0f);
  EXPECT_GE(w.world.getSimulationStatistics().nbDiscreteContactPairsTotal, 1u);
  // Forces divide by the time step the last step used, not a later setting.
  w.world.setDt(1.0f / 120.0f);
  EXPECT_FLOAT_EQ(w.world.getRigidContactForceFlat(box, true)[2], f[2]);
  w.world.clearContacts();
  EXPECT_EQ(w.world.getRigidContactForceFlat(box, false), std::vector<float>(3, 0.0f));
}

TEST(WorldStep, YUpGroundCatchesBoxAlongY) {
  QuietWorld w(PhysicsConfig::yUp());
  w.world.addDefaultGround();
  w.world.addBox(0, 3, 0);
  RigidDynamic sphere = w.world.createDynamicSphere(0.25f, glm::vec3(2, 1, 0), glm::quat(1, 0, 0, 0), 10.0f);
  run(w.world, 120);
  EXPECT_NEAR(sphere.getGlobalPose().position.y, 0.25f, 0.02f);
  EXPECT_EQ(w.world.numBodyActors(), 2u);
}

// A sphere on a static box, dropped from above or started with its centre
// inside the box (pushed out through the nearest face), comes to rest on the
// top face with its weight as contact force; the box is turned about z so
// that the test runs in the box's own frame.
struct SphereOnBox {
  const char* name;
  float start_z;
};
class WorldSphereOnBox : public testing::TestWithParam<SphereOnBox> {};

TEST_P(WorldSphereOnBox, RestsOnTheTopFace) {
  QuietWorld w;
  const glm::quat turned = glm::angleAxis(0.3f, glm::vec3(0, 0, 1));
  w.world.createStaticBox(glm::vec3(1.0f, 0.5f, 0.25f), glm::vec3(0, 0, 0.25f), turned, true);
  RigidDynamic sphere = w.world.createDynamicSphere(0.2f, glm::vec3(0.3f, 0.1f, GetParam().start_z), glm::quat(1, 0, 0, 0), 100.0f);
  run(w.world, 120);
  const glm::vec3 p = sphere.getGlobalPose().position;
  EXPECT_NEAR(p.z, 0.7f, 0.01f);
  EXPECT_NEAR(p.x, 0.3f, 0.02f);
  EXPECT_NEAR(p.y, 0.1f, 0.02f);
  EXPECT_NEAR(w.world.getRigidContactForceFlat(sphere, true)[2], sphere.getMass() * 9.81f, 0.05f * sphere.getMass() * 9.81f);
}

INSTANTIATE_TEST_SUITE_P(Starts, WorldSphereOnBox,
                         testing::Values(SphereOnBox{"Dropped", 1.5f}, SphereOnBox{"CentreInsideTheBox", 0.42f}),
                         [](const testing::TestParamInfo<SphereOnBox>& i) { return std::string(i.param.name); });

// A box or sphere (half size 0.25 m) dropped just above the ground plane or
// a box resting on it comes to rest on it, level, at the sum of the half
// sizes, touching it where a resting pair should: a box face in four
// points, a sphere in one.
struct RestingPair {
  const char* name;
  bool box;        // the dropped body: a box, else a sphere
  bool on_box;     // what it lands on: a box on the ground, else the ground
  float rest_z;    // its centre at rest (m)
  size_t points;   // its contact points with what it rests on
};
class WorldRestingPair : public testing::TestWithParam<RestingPair> {};

TEST_P(WorldRestingPair, SettlesLevelAtItsHeight) {
  const RestingPair& pair = GetParam();
  constexpr float kHalf = 0.25f, kDensity = 500.0f;
  const glm::quat identity(1, 0, 0, 0);
  QuietWorld w;
  w.world.addDefaultGround();
  RigidDynamic base;
  if (pair.on_box) base = w.world.createDynamicBox(glm::vec3(kHalf), glm::vec3(0, 0, kHalf), identity, kDensity);
  // Off the centre of the box below, so that a sphere does not sit on an
  // edge and a box overlaps the face below in full.
  const glm::vec3 start(0.04f, -0.03f, pair.rest_z + 0.1f);
  RigidDynamic body = pair.box ? w.world.createDynamicBox(glm::vec3(kHalf), start, identity, kDensity)
                               : w.world.createDynamicSphere(kHalf, start, identity, kDensity);
  run(w.world, 180);
  const PhysicsPose pose = body.getGlobalPose();
  EXPECT_NEAR(pose.position.z, pair.rest_z, 0.01f);
  EXPECT_NEAR(pose.position.x, start.x, 0.01f);
  EXPECT_NEAR(pose.position.y, start.y, 0.01f);
  EXPECT_LT(glm::length(body.getLinearVelocity()), 0.01f);
  if (pair.box) {
    EXPECT_GT((pose.rotation * glm::vec3(0, 0, 1)).z, 0.9999f);
  }
  // The body touches nothing but what it rests on.
  size_t points = 0;
  for (const ContactPoint& c : w.world.getContacts()) points += c.actor0 == body || c.actor1 == body;
  EXPECT_EQ(points, pair.points);
  // The step's statistics count the touching pairs and their points (a box
  // below rests on the ground in four).
  const SimulationStatistics stats = w.world.getSimulationStatistics();
  EXPECT_EQ(stats.nbDiscreteContactPairsTotal, pair.on_box ? 2u : 1u);
  EXPECT_EQ(stats.rigidContactCount, pair.points + (pair.on_box ? 4u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Pairs, WorldRestingPair,
                         testing::Values(RestingPair{"BoxOnPlane", true, false, 0.25f, 4},
                                         RestingPair{"BoxOnBox", true, true, 0.75f, 4},
                                         RestingPair{"SphereOnBox", false, true, 0.75f, 1},
                                         RestingPair{"SphereOnPlane", false, false, 0.25f, 1}),
                         [](const testing::TestParamInfo<RestingPair>& i) { return std::string(i.param.name); });

TEST(WorldStep, NoContactsWithoutReports) {
  PhysicsConfig c = PhysicsConfig::zUp();
  c.enable_contact_reports = false;
  QuietWorld w(c);
  w.world.addDefaultGround();
  w.world.addBox(0, 0, 0.6f);
  run(w.world, 30);
  EXPECT_EQ(w.world.numContacts(), 0u);
}

TEST(WorldStep, ContactsAreClearedEveryStepAndByClearContacts) {
  QuietWorld w;
  w.world.addDefaultGround();
  w.world.addBox(0, 0, 0.5f);
  run(w.world, 10);
  const uint32_t n = w.world.numContacts();
  EXPECT_GT(n, 0u);
  w.world.step();
  EXPECT_EQ(w.world.numContacts(), n);  // replaced, not accumulated
  w.world.clearContacts();
  EXPECT_EQ(w.world.numContacts(), 0u);
}

// The points of a step are the step's own whatever changes before they are
// read: changes that drop the box's pairs or change how its pairs are
// filtered, and changes that touch no pair.
struct ChangeAfterStep {
  const char* name;
  void (*change)(PhysicsWorld&, RigidDynamic&);
};

class WorldContactsAfterStep : public testing::TestWithParam<ChangeAfterStep> {};

TEST_P(WorldContactsAfterStep, AreTheStepsOwn) {
  const auto settle = [](QuietWorld& w) {
    w.world.addDefaultGround();
    RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 0.6f), glm::quat(1, 0, 0, 0), 10.0f);
    run(w.world, 20);
    return box;
  };
  QuietWorld read_at_once, read_later;
  settle(read_at_once);
  RigidDynamic box = settle(read_later);
  const std::vector<ContactPoint> expected = read_at_once.world.getContacts();
  ASSERT_GT(expected.size(), 0u);
  GetParam().change(read_later.world, box);
  const std::vector<ContactPoint>& got = read_later.world.getContacts();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].position, expected[i].position) << i;
    EXPECT_EQ(got[i].impulse, expected[i].impulse) << i;
    EXPECT_TRUE(got[i].actor0 == box || got[i].actor1 == box) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WorldContactsAfterStep,
    testing::Values(ChangeAfterStep{"Nothing", [](PhysicsWorld&, RigidDynamic&) {}},
                    ChangeAfterStep{"BoxReleased", [](PhysicsWorld&, RigidDynamic& box) { box.release(); }},
                    ChangeAfterStep{"BoxRefiltered",
                                    [](PhysicsWorld&, RigidDynamic& box) {
                                      box.getShape(0).setSimulationFilterData(FilterData{1, 1, 0, 0});
                                    }},
                    ChangeAfterStep{"BoxMadeKinematic", [](PhysicsWorld&, RigidDynamic& box) { box.setKinematic(true); }},
                    ChangeAfterStep{"BoxShapeMoved",
                                    [](PhysicsWorld&, RigidDynamic& box) {
                                      box.getShape(0).setLocalPose(PhysicsPose{glm::vec3(0, 0, 1), glm::quat(1, 0, 0, 0)});
                                    }},
                    ChangeAfterStep{"WorldGainsABox", [](PhysicsWorld& world, RigidDynamic&) { world.addBox(3, 0, 0.5f); }}),
    [](const testing::TestParamInfo<ChangeAfterStep>& i) { return std::string(i.param.name); });

TEST(WorldStep, SeveralWorldsCoexist) {
  QuietWorld a, b(PhysicsConfig::yUp());
  a.world.addDefaultGround();
  b.world.addDefaultGround();
  RigidDynamic in_a = a.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 1), glm::quat(1, 0, 0, 0), 1.0f);
  RigidDynamic in_b = b.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 1, 0), glm::quat(1, 0, 0, 0), 1.0f);
  run(a.world, 60);
  run(b.world, 60);
  EXPECT_NEAR(in_a.getGlobalPose().position.z, 0.5f, 0.02f);
  EXPECT_NEAR(in_b.getGlobalPose().position.y, 0.5f, 0.02f);
}

// Articulations register as listeners: they hear of the world's end while
// its actors are still alive.
struct Recorder : PhysicsWorldListener {
  RigidDynamic body;
  int calls = 0;
  bool body_alive = false;
  void onWorldDestroyed(PhysicsWorld&) override {
    ++calls;
    body_alive = body.isValid();
  }
};

TEST(WorldLifecycle, ListenersHearOfDestructionFirst) {
  Recorder kept, removed;
  {
    QuietWorld w;
    kept.body = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0), glm::quat(1, 0, 0, 0), 1.0f);
    w.world.addListener(&kept);
    w.world.addListener(&kept);
    w.world.addListener(&removed);
    w.world.removeListener(&removed);
  }
  EXPECT_EQ(kept.calls, 1);
  EXPECT_TRUE(kept.body_alive);
  EXPECT_FALSE(kept.body.isValid());
  EXPECT_EQ(removed.calls, 0);
}

}  // namespace
}  // namespace HX
