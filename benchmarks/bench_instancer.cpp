// The mesh instancer's per-frame work against the plain loops it replaces,
// in one run so the ratios compare like with like:
//  - 10 000 prim-driven instances: update() (model matrices, colours, world
//    bounds, upload) plus frustum culling with its upload, against a loop
//    over the same prims calling computeModelMatrix and one buffer upload;
//    once with the scene unchanged between frames (the instancer skips the
//    walk and reuses its culling) and once with one prim moved per frame
//    (the instancer refreshes that instance from the scene's change record);
//    and once with every prim moved before each frame (a robot or character
//    posed each frame; the moves themselves are not timed in either loop);
//  - 10 000 matrices in host memory consumed as an external buffer, against
//    memcpy into a host list and one buffer upload.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "backend/opengl_device.h"
#include "gl_test_context.h"
#include "render/mesh_instancer.h"
#include "scene/prim.h"
#include "scene/transform_component.h"

namespace {

using namespace HX;

constexpr int kInstances = 10000;

// One device and 10 000 prims on a grid, shared by every case.
struct World {
  Test::GLTestWindow window{64, 64};
  Backend::OpenGLDevice device;
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
  std::vector<Scene::Prim*> prims;
  Geometry::Frustum frustum;

  World() {
    device.initialize();
    for (int i = 0; i < kInstances; ++i) {
      std::string name = "p";
      name += std::to_string(i);
      Scene::Prim* prim = root.addChild(name, Scene::PrimType::MESH);
      prim->getTransformComponentOrThrow().setLocalTranslation(glm::vec3(float(i % 100), float(i / 100), 0.0f));
      prims.push_back(prim);
    }
    // Sees about half of the grid.
    frustum = Geometry::Frustum::fromViewProjection(glm::ortho(-1.0f, 50.0f, -1.0f, 100.0f, -10.0f, 10.0f));
  }
  static World& get() {
    static World world;
    return world;
  }
  std::unique_ptr<Backend::Buffer> transformBuffer() {
    Backend::BufferDesc desc{sizeof(glm::mat4) * kInstances, Backend::BufferUsage::VERTEX | Backend::BufferUsage::COPY_DST,
                             "bench_transforms"};
    return device.createBuffer(desc, nullptr);
  }
};

void BM_InstancerPrimFrame(benchmark::State& state) {
  World& world = World::get();
  MeshInstancer instancer;
  instancer.init(&world.device, Scene::Prim::createCubeData(0.5f), TransformSource::SCENE_GRAPH, nullptr);
  for (Scene::Prim* prim : world.prims) instancer.addPrim(prim);
  for (auto _ : state) {
    instancer.update();
    instancer.applyFrustumCulling(&world.frustum);
    benchmark::DoNotOptimize(instancer.visibleInstanceCount());
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_InstancerPrimFrame)->Unit(benchmark::kMicrosecond);

// The same frame with one prim moved before it: the instancer reads that
// prim again, uploads and culls again; the plain loop walks every prim.
void BM_InstancerPrimFrameOneMoved(benchmark::State& state) {
  World& world = World::get();
  MeshInstancer instancer;
  instancer.init(&world.device, Scene::Prim::createCubeData(0.5f), TransformSource::SCENE_GRAPH, nullptr);
  for (Scene::Prim* prim : world.prims) instancer.addPrim(prim);
  Scene::Prim* moved = world.prims[kInstances / 2];
  const glm::vec3 home = moved->getTransformComponentOrThrow().getLocalTranslation();
  float z = 0.0f;
  for (auto _ : state) {
    z = z == 0.0f ? 0.5f : 0.0f;
    moved->setLocalTranslation(home + glm::vec3(0.0f, 0.0f, z));
    instancer.update();
    instancer.applyFrustumCulling(&world.frustum);
    benchmark::DoNotOptimize(instancer.visibleInstanceCount());
  }
  moved->setLocalTranslation(home);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_InstancerPrimFrameOneMoved)->Unit(benchmark::kMicrosecond);

// Moves every prim by a small z offset, alternating between two poses so the
// prims stay where the frustum expects them; not timed.
void moveEveryPrim(benchmark::State& state, World& world, float& z) {
  state.PauseTiming();
  z = z == 0.0f ? 0.5f : 0.0f;
  for (int i = 0; i < kInstances; ++i) {
    world.prims[static_cast<size_t>(i)]->setLocalTranslation(glm::vec3(float(i % 100), float(i / 100), z));
  }
  state.ResumeTiming();
}

void restorePrims(World& world) {
  for (int i = 0; i < kInstances; ++i) {
    world.prims[static_cast<size_t>(i)]->setLocalTranslation(glm::vec3(float(i % 100), float(i / 100), 0.0f));
  }
}

void BM_InstancerPrimFrameAllMoved(benchmark::State& state) {
  World& world = World::get();
  MeshInstancer instancer;
  instancer.init(&world.device, Scene::Prim::createCubeData(0.5f), TransformSource::SCENE_GRAPH, nullptr);
  for (Scene::Prim* prim : world.prims) instancer.addPrim(prim);
  float z = 0.0f;
  for (auto _ : state) {
    moveEveryPrim(state, world, z);
    instancer.update();
    instancer.applyFrustumCulling(&world.frustum);
    benchmark::DoNotOptimize(instancer.visibleInstanceCount());
  }
  restorePrims(world);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_InstancerPrimFrameAllMoved)->Unit(benchmark::kMicrosecond);

void plainPrimLoop(std::vector<glm::mat4>& transforms, World& world, Backend::Buffer& buffer) {
  transforms.clear();
  for (Scene::Prim* prim : world.prims) transforms.push_back(prim->computeModelMatrix());
  buffer.setData(transforms.data(), sizeof(glm::mat4) * transforms.size(), 0);
}

void BM_PlainPrimLoopAllMoved(benchmark::State& state) {
  World& world = World::get();
  auto buffer = world.transformBuffer();
  std::vector<glm::mat4> transforms;
  float z = 0.0f;
  for (auto _ : state) {
    moveEveryPrim(state, world, z);
    plainPrimLoop(transforms, world, *buffer);
  }
  restorePrims(world);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PlainPrimLoopAllMoved)->Unit(benchmark::kMicrosecond);

void BM_PlainPrimLoop(benchmark::State& state) {
  World& world = World::get();
  auto buffer = world.transformBuffer();
  std::vector<glm::mat4> transforms;
  for (auto _ : state) plainPrimLoop(transforms, world, *buffer);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PlainPrimLoop)->Unit(benchmark::kMicrosecond);

std::vector<glm::mat4> hostMatrices() {
  std::vector<glm::mat4> matrices;
  for (int i = 0; i < kInstances; ++i) matrices.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(i), 0, 0)));
  return matrices;
}

void BM_InstancerHostExternal(benchmark::State& state) {
  World& world = World::get();
  const std::vector<glm::mat4> source = hostMatrices();
  MeshInstancer instancer;
  instancer.init(&world.device, Scene::Prim::createCubeData(0.5f), TransformSource::EXTERNAL_BUFFER, nullptr);
  ExternalBufferDesc desc;
  desc.view.data = const_cast<glm::mat4*>(source.data());
  desc.view.dtype = Sim::SimDType::FLOAT32;
  desc.view.shape = {kInstances, 4, 4};
  desc.view.strides = {16, 4, 1};
  instancer.setExternalBuffer(desc);
  for (auto _ : state) instancer.update();
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_InstancerHostExternal)->Unit(benchmark::kMicrosecond);

void BM_MemcpyUpload(benchmark::State& state) {
  World& world = World::get();
  const std::vector<glm::mat4> source = hostMatrices();
  auto buffer = world.transformBuffer();
  std::vector<glm::mat4> copy(kInstances);
  for (auto _ : state) {
    std::memcpy(copy.data(), source.data(), sizeof(glm::mat4) * kInstances);
    buffer->setData(copy.data(), sizeof(glm::mat4) * kInstances, 0);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_MemcpyUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
