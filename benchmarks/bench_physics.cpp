// Physics world: a pile of 1 000 boxes and spheres dropped on the ground and
// stepped 600 times, through the engine's world (with and without contact
// reports) and through Bullet directly with the same world type, solver
// settings and shapes. The difference between the two engine runs is the
// per-step cost of contact harvesting.

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>

#include "physics/detail/bullet_world.h"
#include "physics/physics.h"

namespace {

constexpr int kSide = 10;     // bodies per row and column
constexpr int kLayers = 10;   // 10 × 10 × 10 = 1 000 bodies
constexpr int kSteps = 600;
constexpr float kHalf = 0.25f;
constexpr float kSpacing = 0.6f;

template <typename Place>
void forEachBody(Place&& place) {
  for (int l = 0; l < kLayers; ++l)
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        const float x = (i - kSide / 2) * kSpacing + (l % 2) * 0.1f;
        const float y = (j - kSide / 2) * kSpacing;
        const float z = 0.5f + l * kSpacing;
        place((i + j + l) % 2 == 0, x, y, z);
      }
}

std::unique_ptr<HX::PhysicsWorld> makePile(bool reports) {
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  HX::PhysicsConfig config = HX::PhysicsConfig::zUp();
  config.enable_contact_reports = reports;
  auto world = std::make_unique<HX::PhysicsWorld>(config);
  std::cout.rdbuf(old);
  world->addDefaultGround();
  const glm::quat identity(1, 0, 0, 0);
  forEachBody([&](bool box, float x, float y, float z) {
    if (box)
      world->createDynamicBox(glm::vec3(kHalf), glm::vec3(x, y, z), identity, 500.0f);
    else
      world->createDynamicSphere(kHalf, glm::vec3(x, y, z), identity, 500.0f);
  });
  return world;
}

void BM_EngineWorld(benchmark::State& state) {
  const bool reports = state.range(0) != 0;
  size_t contacts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = makePile(reports);
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) {
      world->step();
      contacts += world->numContacts();
    }
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(kSteps) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
  state.counters["contacts_per_step"] = static_cast<double>(contacts) / (kSteps * state.iterations());
}
// The machine is shared: compare the fastest of several repetitions.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_EngineWorld)
    ->ArgName("reports")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same scene straight on Bullet: materials as per-object factors (no
// per-point material pass), no contact collection.
void BM_RawBullet(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    btDefaultCollisionConfiguration collision;
    collision.setConvexConvexMultipointIterations(3, 3);
    collision.setPlaneConvexMultipointIterations(3, 3);
    btCollisionDispatcher dispatcher(&collision);
    btDbvtBroadphase broadphase;
    btMultiBodyConstraintSolver solver;
    btMultiBodyDynamicsWorld world(&dispatcher, &broadphase, &solver, &collision);
    world.setGravity(btVector3(0, 0, -9.81));
    world.getSolverInfo().m_restitutionVelocityThreshold = 2.0;
    world.getSolverInfo().m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS;
    btStaticPlaneShape plane(btVector3(0, 0, 1), 0);
    btBoxShape box(btVector3(kHalf, kHalf, kHalf));
    btSphereShape sphere(kHalf);
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    {
      btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, &plane);
      bodies.push_back(std::make_unique<btRigidBody>(info));
      bodies.back()->setFriction(1.0);
      world.addRigidBody(bodies.back().get());
    }
    forEachBody([&](bool is_box, float x, float y, float z) {
      btCollisionShape* shape = is_box ? static_cast<btCollisionShape*>(&box) : &sphere;
      const double volume = is_box ? 8.0 * kHalf * kHalf * kHalf : 4.0 / 3.0 * M_PI * kHalf * kHalf * kHalf;
      btVector3 inertia;
      shape->calculateLocalInertia(500.0 * volume, inertia);
      btRigidBody::btRigidBodyConstructionInfo info(500.0 * volume, nullptr, shape, inertia);
      info.m_startWorldTransform.setIdentity();
      info.m_startWorldTransform.setOrigin(btVector3(x, y, z));
      info.m_angularDamping = 0.05;
      info.m_friction = 1.0;
      bodies.push_back(std::make_unique<btRigidBody>(info));
      world.addRigidBody(bodies.back().get());
    });
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) world.stepSimulation(1.0 / 60.0, 0, 1.0 / 60.0);
    state.PauseTiming();
    for (auto& b : bodies) world.removeRigidBody(b.get());
    state.ResumeTiming();
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(kSteps) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
}
// The first step of a freshly built pile through the engine world: the
// broadphase and contact set-up of 1 000 new bodies.
void BM_EngineWorldFirstStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = makePile(true);
    state.ResumeTiming();
    world->step();
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EngineWorldFirstStep)->Unit(benchmark::kMillisecond);

// Collecting the contact points of one step of the settled pile (copying
// them into the world's list), alone.
void BM_HarvestContacts(benchmark::State& state) {
  auto world = makePile(true);
  for (int s = 0; s < kSteps; ++s) world->step();
  HX::Detail::BulletWorld& bullet = world->bullet();
  for (auto _ : state) {
    bullet.contacts().clear();
    bullet.harvestContacts();
    benchmark::DoNotOptimize(bullet.contacts().data());
  }
  state.counters["contacts"] = static_cast<double>(bullet.contacts().size());
}
BENCHMARK(BM_HarvestContacts)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RawBullet)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
