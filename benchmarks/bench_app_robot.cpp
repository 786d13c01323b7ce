// A robot frame of the App against MuJoCo's: the corpus's cassie MJCF (its
// URDF's inertias are refused) in the robot demo's scene (free base, drives,
// ground, one mesh prim per body) at 640 x 480, UI hidden, vertical sync
// off, each iteration one physics step, the bodies synced and one App frame
// rendered and swapped; MuJoCo 4.0.1
// (optional, from PyPI) steps mjcf/agility_cassie/scene.xml once and renders it with
// mjv_updateScene + mjr_render into its own compatibility-profile window of
// the same size, then swaps. The program ends with milliseconds per frame of
// both, measured on interleaved runs, and their ratio (goal <= 1.5), when
// MuJoCo's case ran; BM_AppRobotPick and the closing line give the cost of
// one pick onto the robot. The cases are skipped without the corpus.
//
// One step each: the App's world steps 1/60 s; cassie's MJCF sets 0.0005 s.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#ifdef HX_BENCH_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

#include "app/app.h"
#include "backend/gl_context.h"
#include "examples/robot_demo/robot_demo_app.h"
#include "app_bench.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

fs::path corpus() { return fs::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus"; }
fs::path cassieRobot() { return corpus() / "mjcf/agility_cassie/cassie.xml"; }
fs::path cassieMjcf() { return corpus() / "mjcf/agility_cassie/scene.xml"; }

// One App for the program (one App per process is the rule), with cassie.
class RobotApp final : public HX::App {
 public:
  void setup() override {}
  HX::Examples::RobotScene robot;
};
RobotApp* theApp = nullptr;

void frameOfApp() {
  theApp->robot.step();
  theApp->renderFrameOnce();
}

void BM_AppRobotFrame(benchmark::State& state) {
  if (!theApp) {
    state.SkipWithError("no App with cassie (no display or no corpus)");
    return;
  }
  HX::Backend::makeContextCurrent(theApp->getWindow().glfwWindow);
  for (auto _ : state) frameOfApp();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppRobotFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// One pick along the camera's line of sight onto the robot, timed alone,
// each after a step and a frame (untimed) that moved the bodies, so that the
// instancer refreshes the boxes of what moved as a click pick would.
bool pickOnce() {
  const HX::Camera& camera = theApp->getCamera();
  return theApp->rayPick({camera.getCameraPos(), camera.cameraLookDir}).hit;
}

void BM_AppRobotPick(benchmark::State& state) {
  if (!theApp) {
    state.SkipWithError("no App with cassie (no display or no corpus)");
    return;
  }
  HX::Backend::makeContextCurrent(theApp->getWindow().glfwWindow);
  int hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frameOfApp();
    state.ResumeTiming();
    hits += pickOnce();
  }
  state.counters["hit"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
// Fixed iterations: the untimed frames would otherwise run until the picks
// alone added up to the minimum time.
BENCHMARK(BM_AppRobotPick)->Iterations(30)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef HX_BENCH_WITH_MUJOCO
// The closing comparison runs only when the filter selected MuJoCo's case
// (not in the smoke test).
bool mujocoCaseRan = false;

// MuJoCo's model, data and renderer on a compatibility-profile window.
class MujocoFrame {
 public:
  MujocoFrame() {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(kWidth, kHeight, "mujoco", nullptr, nullptr);
    if (!window_) return;
    HX::Backend::makeContextCurrent(window_);
    glfwSwapInterval(0);
    char error[1000] = "";
    model_ = mj_loadXML(cassieMjcf().c_str(), nullptr, error, sizeof(error));
    if (!model_) {
      error_ = error;
      return;
    }
    data_ = mj_makeData(model_);
    mj_forward(model_, data_);
    mjv_defaultCamera(&camera_);
    camera_.lookat[2] = 0.6;
    camera_.distance = 3.0;
    camera_.elevation = -20.0;
    camera_.azimuth = 135.0;
    mjv_defaultOption(&option_);
    mjv_defaultScene(&scene_);
    mjv_makeScene(model_, &scene_, 2000);
    mjr_defaultContext(&context_);
    mjr_makeContext(model_, &context_, mjFONTSCALE_100);
    mjr_setBuffer(mjFB_WINDOW, &context_);
  }
  ~MujocoFrame() {
    if (model_) {
      HX::Backend::makeContextCurrent(window_);
      mjr_freeContext(&context_);
      mjv_freeScene(&scene_);
      mj_deleteData(data_);
      mj_deleteModel(model_);
    }
    if (window_) glfwDestroyWindow(window_);
  }
  MujocoFrame(const MujocoFrame&) = delete;
  MujocoFrame& operator=(const MujocoFrame&) = delete;

  bool ready() const { return model_ != nullptr; }
  std::string error() const { return window_ ? error_ : "no OpenGL compatibility context for MuJoCo"; }

  void frame() {
    HX::Backend::makeContextCurrent(window_);
    mj_step(model_, data_);
    mjv_updateScene(model_, data_, &option_, nullptr, &camera_, mjCAT_ALL, &scene_);
    mjr_render(mjrRect{0, 0, kWidth, kHeight}, &scene_, &context_);
    glfwSwapBuffers(window_);
    glfwPollEvents();
  }

 private:
  GLFWwindow* window_ = nullptr;
  mjModel* model_ = nullptr;
  mjData* data_ = nullptr;
  mjvCamera camera_;
  mjvOption option_;
  mjvScene scene_;
  mjrContext context_;
  std::string error_;
};

void BM_MujocoRobotFrame(benchmark::State& state) {
  if (!fs::exists(cassieMjcf())) {
    state.SkipWithError("cassie is not in the corpus (../shared/corpus)");
    return;
  }
  MujocoFrame mujoco;
  if (!mujoco.ready()) {
    state.SkipWithError(mujoco.error().c_str());
    return;
  }
  mujocoCaseRan = true;
  for (auto _ : state) mujoco.frame();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MujocoRobotFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  if (!HX::BenchApp::initialize(argc, argv)) return 1;
  auto app = std::make_unique<RobotApp>();
  try {
    app->initialize(kWidth, kHeight, true, HX::UpAxis::Z, HX::Backend::BackendType::OPENGL,
                    HX::Scene::BackendType::NATIVE, true);
    // The App's destructor terminates GLFW, which would unload the GL
    // libraries before the leak check at exit names Mesa's exit-time blocks.
    HX::Test::pinGlLibraries();
    if (app->isInitialized() && fs::exists(cassieRobot())) {
      app->setVSync(false);
      if (ImGui::GetCurrentContext()) ImGui::GetIO().IniFilename = nullptr;  // leaves no imgui.ini behind
      app->robot.load(*app, cassieRobot().string());
      app->robot.frameCamera(*app);
      theApp = app.get();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cassie in the App: %s\n", e.what());
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef HX_BENCH_WITH_MUJOCO
  if (!theApp || !mujocoCaseRan) return 0;
  double appMs = 0.0, mujocoMs = 0.0, pickUs = 0.0;
  {
    MujocoFrame mujoco;
    if (!mujoco.ready()) return 0;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
      HX::Backend::makeContextCurrent(theApp->getWindow().glfwWindow);
      appMs += 1e3 * HX::BenchApp::secondsPerCall(frameOfApp, 20) / kRounds;
      pickUs += 1e6 * HX::BenchApp::secondsPerCall(pickOnce, 20) / kRounds;
      mujocoMs += 1e3 * HX::BenchApp::secondsPerCall([&] { mujoco.frame(); }, 20) / kRounds;
    }
  }
  std::printf("cassie 640 x 480, step + sync + frame: App %.2f ms, MuJoCo 4.0.1 %.2f ms, ratio %.2f (goal <= 1.5); "
              "one pick %.1f us (poses unchanged)\n",
              appMs, mujocoMs, appMs / mujocoMs, pickUs);
#endif
  return 0;
}
