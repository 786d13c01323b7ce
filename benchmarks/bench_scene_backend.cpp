// Scene-wide walks of the native scene and the resource manager: listing
// meshes and recounting resource usages over scenes of up to 50 000 prims
// with one resource entry per ten prims. Both should be linear in the prim
// count; the per-prim figure is the time divided by the prim count.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "render/material.h"
#include "scene/mesh_component.h"
#include "scene/native_scene.h"
#include "scene/scene_resource_manager.h"

namespace {

using HX::Scene::MeshData;
using HX::Scene::NativeScene;
using HX::Scene::PrimType;
using HX::Scene::SceneResourceManager;

// A robot-farm-like scene: groups of 10 prims (an XFORM body with 9 children:
// 6 meshes, 2 mesh instances and an XFORM), one registered resource per
// group, alternating meshes and materials, each used by several prims.
struct Fixture {
  NativeScene scene;
  SceneResourceManager manager{&scene};
  std::vector<std::shared_ptr<MeshData>> meshes;
  std::vector<std::unique_ptr<HX::PhongMaterial>> materials;
  int64_t prims = 0;

  explicit Fixture(int64_t primCount) {
    const int64_t groups = primCount / 10;
    for (int64_t g = 0; g < groups; ++g) {
      const std::string body = "/env_" + std::to_string(g / 100) + "/body_" + std::to_string(g);
      scene.definePrim(body, PrimType::XFORM);
      if (g % 2 == 0) {
        meshes.push_back(std::make_shared<MeshData>());
        const uint32_t h = manager.registerMesh("mesh" + std::to_string(g), meshes.back(), "");
        for (int i = 0; i < 6; ++i) {
          auto* prim = scene.definePrim(body + "/m" + std::to_string(i), PrimType::MESH);
          prim->setMeshData(meshes.back());
          if (i == 0) prim->getMeshComponent()->setResourceHandle(h);
        }
      } else {
        materials.push_back(std::make_unique<HX::PhongMaterial>());
        manager.registerMaterial("mat" + std::to_string(g), materials.back().get(), "");
        for (int i = 0; i < 6; ++i) {
          scene.definePrim(body + "/m" + std::to_string(i), PrimType::MESH)->setMaterial(materials.back().get());
        }
      }
      for (int i = 0; i < 2; ++i) {
        scene.definePrim(body + "/inst" + std::to_string(i), PrimType::MESH_INSTANCE)
            ->setMeshSourcePath(body + "/m0");
      }
      scene.definePrim(body + "/frame", PrimType::XFORM);
    }
    scene.getRootPrim()->traverse([this](HX::Scene::Prim*) { ++prims; });
  }
};

void BM_RebuildUsageCache(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    f.manager.invalidateUsageCache();
    f.manager.rebuildUsageCache();
    benchmark::DoNotOptimize(f.manager.usageCount(1));
  }
  state.SetComplexityN(f.prims);
  state.counters["prims"] = static_cast<double>(f.prims);
  state.counters["entries"] = static_cast<double>(f.manager.size());
  state.counters["ns_per_prim"] = benchmark::Counter(static_cast<double>(f.prims) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_RebuildUsageCache)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ListMeshes(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    std::vector<std::string> paths = f.scene.listMeshes();
    benchmark::DoNotOptimize(paths.data());
  }
  state.SetComplexityN(f.prims);
  state.counters["prims"] = static_cast<double>(f.prims);
  state.counters["ns_per_prim"] = benchmark::Counter(static_cast<double>(f.prims) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListMeshes)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
