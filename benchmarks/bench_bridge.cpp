// The physics-to-scene bridge on a crowd of 64 solo12 quadrupeds (1 088
// links): PhysicsBridge::sync against the floor any consumer pays, reading
// the same link poses and copying them into a flat float array (position and
// rotation, 7 floats per link). Both report time per link through the
// "per_link" counter, so their ratio is the bridge's overhead: building the
// matrix and handing it to the scene graph. A third case also moves one
// collision visual per collision shape. "allocs" counts heap allocations per
// sync (expected 0).
//
// The robot comes from ../shared/corpus; without it every case is skipped.

// The counting allocator below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "asset/urdf/urdf_loader.h"
#include "bridge/physics_bridge.h"
#include "physics/physics.h"
#include "scene/native_scene.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counting replacements of the global allocator (benchmark-only).
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
constexpr int kRobots = 64;

struct Crowd {
  HX::PhysicsWorld world{HX::PhysicsConfig::zUp()};
  HX::Scene::NativeScene scene;
  std::vector<HX::Articulation> robots;
  HX::Bridge::PhysicsBridge bodies;         // body prims only
  HX::Bridge::PhysicsBridge withCollision;  // body prims and collision visuals
  int links = 0;
  int shapes = 0;
  bool ready = false;
};

Crowd& crowd() {
  static Crowd* c = [] {
    auto* out = new Crowd;
    const fs::path urdf = fs::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                          "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
    if (!fs::exists(urdf)) return out;
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    const HX::Asset::ArticulationDesc desc =
        HX::Asset::URDFLoader::parseIntoData(urdf.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD)
            .articulation;
    const auto asset = HX::Bridge::ArticulationVisualBridgeAsset::fromData(desc, 1.0f, urdf.string());
    out->world.addDefaultGround();
    auto templ = HX::ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                  desc.inertials, HX::ArticulationConfig::freeBase());
    for (int r = 0; r < kRobots; ++r) {
      out->robots.push_back(HX::Articulation::build(out->world, templ, HX::ArticulationConfig::freeBase()));
      HX::PhysicsPose start;
      start.position = glm::vec3(float(r % 8), float(r / 8), 0.35f);
      out->robots.back().resetRoot(start);
      const std::string path = "/robot_" + std::to_string(r);
      const HX::Bridge::ArticulationVisualBridge visual = asset.instantiate(&out->scene, path, "/meshes", false);
      out->bodies.add(out->robots.back(), visual);
      out->withCollision.add(out->robots.back(), visual);
      out->shapes += int(
          out->withCollision.addCollisionVisuals(out->robots.back(), &out->scene, path + "_collision", true).size());
      out->links += out->robots.back().numLinks();
    }
    std::cout.rdbuf(old);
    for (int s = 0; s < 10; ++s) out->world.step();
    out->ready = true;
    return out;
  }();
  return *c;
}

void perLink(benchmark::State& state, int links) {
  state.counters["per_link"] = benchmark::Counter(double(links), benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_CopyPosesToFlatArray(benchmark::State& state) {
  Crowd& c = crowd();
  if (!c.ready) return state.SkipWithError("solo12 not found under ../shared/corpus");
  std::vector<float> flat(size_t(c.links) * 7);
  for (auto _ : state) {
    float* out = flat.data();
    for (const HX::Articulation& robot : c.robots) {
      for (const HX::RigidActor& link : robot.links) {
        const HX::PhysicsPose pose = link.getGlobalPose();
        out[0] = pose.position.x, out[1] = pose.position.y, out[2] = pose.position.z;
        out[3] = pose.rotation.x, out[4] = pose.rotation.y, out[5] = pose.rotation.z, out[6] = pose.rotation.w;
        out += 7;
      }
    }
    benchmark::DoNotOptimize(flat.data());
    benchmark::ClobberMemory();
  }
  perLink(state, c.links);
}
BENCHMARK(BM_CopyPosesToFlatArray)->Unit(benchmark::kMicrosecond);

void syncCase(benchmark::State& state, HX::Bridge::PhysicsBridge& bridge, int entries) {
  const long before = g_allocations.load();
  for (auto _ : state) bridge.sync();
  state.counters["allocs"] =
      benchmark::Counter(double(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
  perLink(state, entries);
}

void BM_SyncBodyPrims(benchmark::State& state) {
  Crowd& c = crowd();
  if (!c.ready) return state.SkipWithError("solo12 not found under ../shared/corpus");
  syncCase(state, c.bodies, c.links);
}
BENCHMARK(BM_SyncBodyPrims)->Unit(benchmark::kMicrosecond);

void BM_SyncWithCollisionVisuals(benchmark::State& state) {
  Crowd& c = crowd();
  if (!c.ready) return state.SkipWithError("solo12 not found under ../shared/corpus");
  // per_link here counts links, so it includes each link's collision prims.
  syncCase(state, c.withCollision, c.links);
  state.counters["shapes"] = double(c.shapes);
}
BENCHMARK(BM_SyncWithCollisionVisuals)->Unit(benchmark::kMicrosecond);

}  // namespace
