// The renderer facade and the scene render system against what users would
// otherwise run, in one process so the ratios compare like with like:
//  - registering and clearing 10 000 prims of one mesh through the scene
//    render system (one batch), and the rasteriser calls alone;
//  - one offscreen image of the shapes scene, with and without shadows, (ground, cube, sphere, capsule,
//    a directional light with shadows) at 640 x 480, 4x multisampled, read
//    back as RGB bytes, against MuJoCo's offscreen renderer (mjr_render into
//    its 4x multisampled offscreen buffer with a 4096 shadow map, then
//    mjr_readPixels) on the same scene, in a compatibility context of its own
//    on the same llvmpipe driver.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <GLFW/glfw3.h>

#include "backend/gl_context.h"
#include "../tests/render/shapes_scene.h"
#include "backend/opengl_device.h"
#include "gl_test_context.h"
#include "render/rasterizer.h"
#include "render/renderer.h"
#include "render/scene_render_system.h"

#ifdef HX_BENCH_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

namespace {

using namespace HX;

constexpr int kPrims = 10000;
constexpr int kImageWidth = 640;
constexpr int kImageHeight = 480;

// One window, device, rasteriser and renderer, shared by every case.
struct Engine {
  Test::GLTestWindow window{64, 64};
  Backend::OpenGLDevice device;
  std::unique_ptr<Rasterizer> rasterizer;
  Renderer renderer;

  Engine() {
    device.initialize();
    rasterizer = std::make_unique<Rasterizer>(&device);
    renderer.bind(&device, rasterizer.get(), nullptr, nullptr);
  }
  static Engine& get() {
    static Engine engine;
    return engine;
  }
  void makeCurrent() { HX::Backend::makeContextCurrent(window.get()); }
};

struct Crowd {
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
  std::shared_ptr<Scene::MeshData> mesh = std::make_shared<Scene::MeshData>(Scene::Prim::createCubeData(0.05f));
  std::vector<Scene::Prim*> prims;
  VertexColorMaterial material;

  Crowd() {
    for (int i = 0; i < kPrims; ++i) {
      std::string name = "c";
      name += std::to_string(i);  // not "c" + ...: GCC 12 warns falsely on that
      Scene::Prim* prim = root.addChild(name, Scene::PrimType::MESH);
      prim->setMeshData(mesh);
      prims.push_back(prim);
    }
  }
};

void BM_SceneRenderSystemRegister(benchmark::State& state) {
  Engine& engine = Engine::get();
  engine.makeCurrent();
  Crowd crowd;
  for (auto _ : state) {
    Scene::SceneRenderSystem system;
    system.bind(&engine.renderer);
    for (Scene::Prim* prim : crowd.prims) system.addRenderable(*prim, &crowd.material, TransformSource::SCENE_GRAPH);
    state.PauseTiming();
    system.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPrims);
}
BENCHMARK(BM_SceneRenderSystemRegister)->Unit(benchmark::kMillisecond);

// The rasteriser's own registration calls, without components or callbacks.
void BM_RasterizerRegister(benchmark::State& state) {
  Engine& engine = Engine::get();
  engine.makeCurrent();
  Crowd crowd;
  for (auto _ : state) {
    for (Scene::Prim* prim : crowd.prims) {
      engine.rasterizer->addRenderable(&crowd.material, prim, TransformSource::SCENE_GRAPH);
    }
    state.PauseTiming();
    for (Scene::Prim* prim : crowd.prims) engine.rasterizer->removePrim(prim);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPrims);
}
BENCHMARK(BM_RasterizerRegister)->Unit(benchmark::kMillisecond);

void BM_SceneRenderSystemClear(benchmark::State& state) {
  Engine& engine = Engine::get();
  engine.makeCurrent();
  Crowd crowd;
  Scene::SceneRenderSystem system;
  system.bind(&engine.renderer);
  for (auto _ : state) {
    state.PauseTiming();
    for (Scene::Prim* prim : crowd.prims) system.addRenderable(*prim, &crowd.material, TransformSource::SCENE_GRAPH);
    state.ResumeTiming();
    system.clear();
  }
  state.SetItemsProcessed(state.iterations() * kPrims);
}
BENCHMARK(BM_SceneRenderSystemClear)->Unit(benchmark::kMillisecond);

void BM_HalvexOffscreenImage(benchmark::State& state) {
  Engine& engine = Engine::get();
  engine.makeCurrent();
  Test::ShapesScene shapes;
  {
    Scene::SceneRenderSystem system;
    system.bind(&engine.renderer);
    shapes.registerWith(system);
    engine.renderer.syncSceneLights(&shapes.scene);
    engine.rasterizer->shadowDistance = state.range(0) ? 20.0f : 0.0f;
    Backend::FramebufferDesc desc;
    desc.width = kImageWidth;
    desc.height = kImageHeight;
    auto framebuffer = engine.device.createFramebuffer(desc);
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
      engine.rasterizer->updateFrameData(shapes.view, shapes.projection);
      engine.rasterizer->renderShadowMap(shapes.camera, UpAxis::Y, kImageWidth, kImageHeight);
      engine.renderer.renderSceneToFramebuffer(shapes.view, shapes.projection, framebuffer.get(), kImageWidth,
                                               kImageHeight, true);
      pixels = framebuffer->readColorPixels(false);
      benchmark::DoNotOptimize(pixels.data());
    }
    system.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument: shadows on (1, as MuJoCo draws them) or off (0).
BENCHMARK(BM_HalvexOffscreenImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

#ifdef HX_BENCH_WITH_MUJOCO
// The shapes scene in MJCF: the same sizes, places, colours and light.
constexpr const char* kShapesMjcf = R"(<mujoco>
  <visual>
    <global offwidth="640" offheight="480"/>
    <quality shadowsize="4096" offsamples="4"/>
  </visual>
  <worldbody>
    <light directional="true" pos="0.6 0.3 1" dir="-0.6 -0.3 -1" castshadow="true"/>
    <geom type="plane" size="10 10 0.1" rgba="0.6 0.6 0.6 1"/>
    <geom type="box" pos="-1.5 0 0.5" size="0.5 0.5 0.5" rgba="0.9 0.1 0.1 1"/>
    <geom type="sphere" pos="0 0 0.5" size="0.5" rgba="0.1 0.8 0.1 1"/>
    <geom type="capsule" pos="1.5 0 0.5" size="0.35 0.15" rgba="0.1 0.2 0.9 1"/>
  </worldbody>
</mujoco>
)";

void BM_MujocoOffscreenImage(benchmark::State& state) {
  Engine::get();  // GLFW initialised (with its display) by the engine's window
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "mujoco", nullptr, nullptr);
  if (!window) {
    state.SkipWithError("no OpenGL compatibility context for MuJoCo");
    return;
  }
  HX::Backend::makeContextCurrent(window);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "halvex_bench_shapes.xml";
  std::ofstream(path) << kShapesMjcf;
  char error[1000] = "";
  mjModel* model = mj_loadXML(path.c_str(), nullptr, error, sizeof(error));
  std::filesystem::remove(path);
  if (!model) {
    state.SkipWithError(error);
    glfwDestroyWindow(window);
    return;
  }
  mjData* data = mj_makeData(model);
  mj_forward(model, data);
  mjvCamera camera;
  mjv_defaultCamera(&camera);
  camera.lookat[0] = 0, camera.lookat[1] = 0, camera.lookat[2] = 0.3;
  camera.distance = 6.3;
  camera.elevation = -25.0;
  camera.azimuth = 90.0;
  mjvOption option;
  mjv_defaultOption(&option);
  mjvScene scene;
  mjv_defaultScene(&scene);
  mjv_makeScene(model, &scene, 100);
  mjrContext context;
  mjr_defaultContext(&context);
  mjr_makeContext(model, &context, mjFONTSCALE_100);
  mjr_setBuffer(mjFB_OFFSCREEN, &context);
  const mjrRect viewport{0, 0, kImageWidth, kImageHeight};
  std::vector<unsigned char> pixels(size_t{kImageWidth} * kImageHeight * 3);
  for (auto _ : state) {
    mjv_updateScene(model, data, &option, nullptr, &camera, mjCAT_ALL, &scene);
    mjr_render(viewport, &scene, &context);
    mjr_readPixels(pixels.data(), nullptr, viewport, &context);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
  mjr_freeContext(&context);
  mjv_freeScene(&scene);
  mj_deleteData(data);
  mj_deleteModel(model);
  glfwDestroyWindow(window);
  Engine::get().makeCurrent();
}
BENCHMARK(BM_MujocoOffscreenImage)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
