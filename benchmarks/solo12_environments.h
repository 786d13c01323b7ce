#pragma once
// Many free-base solo12 quadrupeds standing on PD drives on one ground, one
// collision group (environment) each, behind a host-memory batched state;
// built once per robot count and contact capacity, shared by the batched
// state benchmarks. The model comes from ../shared/corpus: null without it.

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "asset/urdf/urdf_loader.h"
#include "physics/articulation.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX::Bench {

inline const std::filesystem::path kSolo = std::filesystem::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus" /
                                           "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";

struct Environments {
  std::unique_ptr<PhysicsWorld> world;
  std::vector<Articulation> robots;
  std::unique_ptr<PhysicsGpuSystem> gpu;
};

inline Environments* solo12Environments(int n, uint32_t contactPairs = 0, uint32_t contactPoints = 0) {
  static std::map<std::tuple<int, uint32_t, uint32_t>, std::unique_ptr<Environments>> cache;
  if (!std::filesystem::exists(kSolo)) return nullptr;
  std::unique_ptr<Environments>& slot = cache[{n, contactPairs, contactPoints}];
  if (slot) return slot.get();
  static const Asset::ArticulationDesc solo = [] {
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    auto desc =
        Asset::URDFLoader::parseIntoData(kSolo.string(), 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
            .articulation;
    std::cout.rdbuf(old);
    return desc;
  }();
  slot = std::make_unique<Environments>();
  std::streambuf* old = std::cout.rdbuf(nullptr);  // the world's start-up line
  slot->world = std::make_unique<PhysicsWorld>(PhysicsConfig::zUp());
  std::cout.rdbuf(old);
  slot->world->addDefaultGround();
  const auto templ = ArticulationTemplate::create(solo.skeleton_tree, solo.collision_geoms, solo.joints,
                                                  solo.inertials, ArticulationConfig::freeBase());
  for (int e = 0; e < n; ++e) {
    ArticulationConfig c = ArticulationConfig::freeBase();
    c.collision_group = static_cast<uint32_t>(e + 1);
    Articulation a = Articulation::build(*slot->world, templ, c);
    const int dofs = a.numDofs();
    a.setKPs(std::vector<float>(dofs, 5.0f));
    a.setKDs(std::vector<float>(dofs, 0.2f));
    a.setEffortLimits(std::vector<float>(dofs, 3.0f));
    a.setDriveTargets(std::vector<float>(dofs, 0.0f));
    PhysicsPose pose;
    pose.position = glm::vec3(1.5f * (e % 32), 1.5f * (e / 32), 0.35f);
    a.resetRoot(pose);
    slot->robots.push_back(std::move(a));
  }
  slot->gpu = std::make_unique<PhysicsGpuSystem>(slot->world.get(), GpuPhysicsConfig{-1, contactPairs, contactPoints});
  slot->gpu->init();
  return slot.get();
}

}  // namespace HX::Bench
