/*
 * Takes App objects from construction through initialize, single frames, resizes and the start
 * loop to destruction, and checks what they print, build and leave behind. Where printed lines
 * matter, a StreamCapture is in place before the call that prints. Tests that need exact frame
 * times or hook order use a subclass that logs its hooks and moves the shared fake clock by a
 * fixed step, so deltas do not depend on the machine. Tests of a missing asset delete it from dir_
 * before initialize reads it.
 */
#include "app/app.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "backend/graphics_device.h"
#include "app_fixture.h"
#include "gl_test_context.h"
#include "scene/prim.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::App;
using HX::UpAxis;
using HX::Backend::BackendType;
using HX::Test::AppTest;
using HX::Test::FakeClock;
using HX::Test::StreamCapture;

// Records the hooks in call order.
class RecordingApp : public App {
 public:
  std::vector<std::string> calls;
  // Counts down in postRender and requests the close on reaching 0, so 3 closes at the end of the
  // third frame; the default of -1 fails the > 0 test and never closes.
  int closeAfterFrames = -1;
  bool throwInPreRender = false;
  bool throwInResize = false;

  void setup() override { calls.push_back("setup"); }
  void preUpdate() override { calls.push_back("pre_update"); }
  // Logs the step as a rounded rate, because 1.0 / t need not be a whole number in floating point:
  // 1/60 s gives "fixed_update(60)".
  void fixedUpdate(double t) override { calls.push_back("fixed_update(" + std::to_string(std::lround(1.0 / t)) + ")"); }
  void preRender() override {
    calls.push_back("pre_render");
    if (throwInPreRender) {
      // Begin without End leaves a window open inside the UI frame when the exception leaves the
      // hook, so the App has both to unwind.
      ImGui::Begin("half drawn");
      throw std::runtime_error("hook failed");
    }
  }
  void render() override { calls.push_back("render"); }
  void postRender() override {
    calls.push_back("post_render");
    if (closeAfterFrames > 0 && --closeAfterFrames == 0) requestClose();
    // The clock moves 50 ms at the end of the frame, after its delta was taken, so the step shows
    // up as the delta of the next frame.
    FakeClock::now += 0.05;
  }
  void onFrameRenderedInternal() override { calls.push_back("frame_rendered"); }
  void framebufferSizeCallback(GLFWwindow* w, int width, int height) override {
    if (throwInResize) throw std::runtime_error("resize failed");
    App::framebufferSizeCallback(w, width, height);
  }
  using App::msaaColorTexture;
  using App::sceneResolveTarget;
};

// An App on which initialize never ran must still answer its getters and accept frame, close and
// rate calls. The text is compared after checkError, renderFrameOnce and start, so it also shows
// that the first two print nothing.
TEST_F(AppTest, ConstructedAppHasDefaultsAndRefusesToRun) {
  StreamCapture err(std::cerr);
  App app;
  EXPECT_EQ(app.getScene(), nullptr);
  EXPECT_EQ(app.getGraphicsDevice(), nullptr);
  EXPECT_FALSE(app.hasSelection());
  EXPECT_EQ(app.getUILayoutMode(), HX::UILayoutMode::VIEWER);
  EXPECT_EQ(app.getCameraMoveSpeed(), 15.0f);
  EXPECT_EQ(app.getRenderHz(), 0.0f);
  EXPECT_TRUE(app.getVSync());
  EXPECT_EQ(app.getGizmoOperation(), HX::GizmoOperation::TRANSLATE_ROTATE);
  EXPECT_EQ(app.getGizmoSpace(), HX::GizmoSpace::WORLD);
  app.checkError();
  app.renderFrameOnce();
  EXPECT_EQ(app.getFrameIndex(), 0u);
  app.start();
  EXPECT_EQ(err.take(), "App was not initialized\n");
  EXPECT_FALSE(app.shouldClose());
  app.requestClose();
  EXPECT_TRUE(app.shouldClose());
  app.setRenderHz(-1.0f);
  EXPECT_EQ(app.getRenderHz(), 0.0f);
  // NaN compares false with every number, so a plain less-than-zero test would let it through; the
  // rate must still read 0.
  app.setRenderHz(std::nanf(""));
  EXPECT_EQ(app.getRenderHz(), 0.0f);
}

// One row per up axis with the camera and light values expected for it. X shares the numbers of Y;
// Z has them cycled from (x, y, z) to (z, x, y), so the eye (0, 5, 10) becomes (10, 0, 5).
struct UpCase {
  const char* name;
  UpAxis up;
  glm::vec3 eye, target, light;
};

class AppInitialize : public AppTest, public ::testing::WithParamInterface<UpCase> {};

TEST_P(AppInitialize, CamerasLightTargetsAndResources) {
  const UpCase& c = GetParam();
  StreamCapture err(std::cerr);
  App app;
  initialize(app, c.up);
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(app.isInitialized());
  EXPECT_EQ(app.getWidth(), 320);
  EXPECT_EQ(app.getHeight(), 240);
  for (HX::Camera* camera : {&app.getCamera(), &app.getSceneViewCamera()}) {
    EXPECT_EQ(camera->getCameraPos(), c.eye);
    EXPECT_EQ(camera->getTargetPos(), c.target);
  }
  HX::Scene::Prim* light = app.getScene()->getPrimAtPath("/lights/default_directional");
  ASSERT_NE(light, nullptr);
  const HX::Scene::DirectionalLight stored = light->getDirectionalLight();
  EXPECT_NEAR(stored.direction.x, c.light.x, 1e-6f);
  EXPECT_NEAR(stored.direction.y, c.light.y, 1e-6f);
  EXPECT_NEAR(stored.direction.z, c.light.z, 1e-6f);
  EXPECT_EQ(stored.intensity, 2.0f);
  // 24 built-in shader sources plus 16 pipelines.
  EXPECT_EQ(app.getResourceManager().size(), 40u);
  ASSERT_NE(app.getSceneResolveTarget(), nullptr);
  EXPECT_EQ(app.getSceneResolveTarget()->getSampleCount(), 4u);
  EXPECT_EQ(app.getSceneClearTarget(), nullptr) << "made by the first frame";
}

INSTANTIATE_TEST_SUITE_P(
    UpAxes, AppInitialize,
    ::testing::Values(UpCase{"Y", UpAxis::Y, {0, 5, 10}, {0, 0.85f, 0}, {0.4402255f, 0.8804509f, 0.1760902f}},
                      UpCase{"X", UpAxis::X, {0, 5, 10}, {0, 0.85f, 0}, {0.4402255f, 0.8804509f, 0.1760902f}},
                      UpCase{"Z", UpAxis::Z, {10, 0, 5}, {0, 0, 0.85f}, {0.1760902f, 0.4402255f, 0.8804509f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The UI font is also the rasteriser's text font (which needs it), so only
// the icon font can be missing from an App's root; the panel manager's own
// test covers both lines.
TEST_F(AppTest, MissingIconFontPrintsItsLineAndInitializeGoesOn) {
  fs::remove_all(dir_.path() / "fonts/IconFont");
  StreamCapture err(std::cerr);
  App app;
  initialize(app);
  const std::string icons = (dir_.path() / "fonts/IconFont/fa-solid-900.ttf").string();
  EXPECT_EQ(err.text(), "Failed to load icon font: " + icons + "\n");
  EXPECT_TRUE(app.isInitialized());
}

TEST_F(AppTest, VulkanPrintsTwoLinesAndLeavesTheAppUninitialized) {
  StreamCapture err(std::cerr);
  App app;
  app.initialize(320, 240, false, UpAxis::Y, BackendType::VULKAN, HX::Scene::BackendType::NATIVE, true);
  // take() has to empty the capture, since the comparison after start expects only the line that
  // start adds.
  EXPECT_EQ(err.take(), "Vulkan backend not implemented yet\nFailed to create graphics device\n");
  EXPECT_FALSE(app.isInitialized());
  EXPECT_EQ(app.initializeError(), "Failed to create graphics device");
  app.start();
  EXPECT_EQ(err.take(), "App was not initialized\n");
}

// Sizes X or the device cannot take are refused before the window system
// sees them (X ends the process on a zero size): one line, the window
// untouched, the App uninitialised with the line as its error.
struct RefusedSize {
  const char* name;
  int width, height;
  // A flag instead of a number, since the limit is known only once a GL context can be asked; with
  // it set, the width of the row is ignored.
  bool widthBeyondLargestTexture = false;  // width = GL_MAX_TEXTURE_SIZE + 1
};
class AppRefusesSize : public HX::Test::AppTest, public ::testing::WithParamInterface<RefusedSize> {};

TEST_P(AppRefusesSize, BeforeTheWindowSystemSeesIt) {
  App app;
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  ASSERT_GT(largest, 0);
  const int w = GetParam().widthBeyondLargestTexture ? largest + 1 : GetParam().width;
  const int h = GetParam().height;
  StreamCapture err(std::cerr);
  app.initialize(w, h, false, UpAxis::Y, BackendType::OPENGL, HX::Scene::BackendType::NATIVE, true);
  const std::string line = "Invalid window size " + std::to_string(w) + " x " + std::to_string(h) +
                           ": width and height must be in [1, " + std::to_string(largest) + "]";
  EXPECT_EQ(err.take(), line + "\n");
  EXPECT_EQ(app.initializeError(), line);
  EXPECT_FALSE(app.isInitialized());
  int ww = 0, wh = 0;
  // The window exists before initialize, at 1920 x 1080; reading that size back shows that the
  // refused one was never applied.
  glfwGetWindowSize(app.getWindow().glfwWindow, &ww, &wh);
  EXPECT_EQ(ww, 1920);
  EXPECT_EQ(wh, 1080);
  initialize(app);
  EXPECT_TRUE(app.isInitialized()) << "a refused size leaves the App ready for a good one";
  EXPECT_EQ(app.initializeError(), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppRefusesSize,
                         ::testing::Values(RefusedSize{"Zero", 0, 0}, RefusedSize{"NegativeWidth", -1, 240},
                                           RefusedSize{"ZeroHeight", 320, 0},
                                           RefusedSize{"BeyondTheLargestTexture", 0, 240, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppTest, WebGpuPlaceholderInitialisesThenThrowsAtTheSceneFramebuffer) {
  App app;  // without a display its window's context names the EGL device on the standard output
  StreamCapture out(std::cout);
  EXPECT_ANY_THROW(
      app.initialize(320, 240, false, UpAxis::Y, BackendType::WEBGPU, HX::Scene::BackendType::NATIVE, true));
  EXPECT_EQ(out.text(), "WebGPU Device skeleton initialized\n");
  EXPECT_FALSE(app.isInitialized());
}

TEST_F(AppTest, SecondInitializeIsRefusedAndChangesNothing) {
  App app;
  initialize(app);
  HX::Backend::GraphicsDevice* device = app.getGraphicsDevice();
  StreamCapture err(std::cerr);
  // A second run that went ahead could replace the device or add resources; the same pointer and
  // the same 40 entries show that it returned early.
  initialize(app);
  EXPECT_EQ(err.text(), "App is already initialized\n");
  EXPECT_EQ(app.getGraphicsDevice(), device);
  EXPECT_EQ(app.getResourceManager().size(), 40u);
}

TEST_F(AppTest, MissingShaderStopsInitializeWithItsPath) {
  fs::remove(dir_.path() / "shaders/shadow.fs");
  App app;
  try {
    initialize(app);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open shader file: " + (dir_.path() / "shaders/shadow.fs").string());
  }
  EXPECT_FALSE(app.isInitialized());
}

// Rate 60, frames 50 ms apart: three fixed steps of 1/60 between the hooks;
// the first frame has no delta and no step.
TEST_F(AppTest, FrameHooksAndFixedSteps) {
  RecordingApp app;
  initialize(app);
  app.setFixedUpdateHz(60.0);
  app.renderFrameOnce();
  EXPECT_EQ(app.getDeltaTime(), 0.0f);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"pre_update", "pre_render", "render", "post_render"}));
  app.calls.clear();
  // The delta of this frame is the 0.05 s that postRender added at the end of the first one. At 60
  // Hz that makes 0.05 * 60 = 3 steps, run after preUpdate and before preRender.
  app.renderFrameOnce();
  EXPECT_NEAR(app.getDeltaTime(), 0.05f, 1e-6f);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"pre_update", "fixed_update(60)", "fixed_update(60)",
                                                 "fixed_update(60)", "pre_render", "render", "post_render"}));
  EXPECT_EQ(app.getFrameIndex(), 2u);
}

// The internal hook depends on the capture flag: two captured frames log it twice, the third, with
// capture off, not at all. After requestClose a frame call returns before the first hook and
// leaves the frame index at 3.
TEST_F(AppTest, CloseRequestStopsFramesAndCaptureRunsTheInternalHookEachFrame) {
  RecordingApp app;
  initialize(app);
  app.setFrameCaptureActive(true);
  app.renderFrameOnce();
  app.renderFrameOnce();
  EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "frame_rendered"), 2);
  app.setFrameCaptureActive(false);
  app.calls.clear();
  app.renderFrameOnce();
  EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "frame_rendered"), 0);
  app.requestClose();
  app.calls.clear();
  app.renderFrameOnce();
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(app.getFrameIndex(), 3u);
}

TEST_F(AppTest, DisplayedFpsStaysZeroInTheFirstSecond) {
  RecordingApp app;
  initialize(app);
  for (int i = 0; i < 19; ++i) app.renderFrameOnce();  // 0.95 s at 50 ms a frame
  EXPECT_EQ(app.getDisplayedFps(), 0.0f);
  // The window closes at the first frame end at least 1 s after its start
  // (20 or 21 frames, depending on how the sum of 0.05 s rounds).
  for (int i = 0; i < 2 && app.getDisplayedFps() == 0.0f; ++i) app.renderFrameOnce();
  // Either frame count gives the same rate: 20 frames in 1.00 s and 21 frames in 1.05 s are both
  // 20 per second.
  EXPECT_NEAR(app.getDisplayedFps(), 20.0f, 1e-3f);
}

// An exception from a hook inside the open UI frame reaches the caller; the
// frame is closed, so the next one runs instead of aborting in ImGui.
TEST_F(AppTest, HookExceptionLeavesNoUIFrameOpen) {
  RecordingApp app;
  initialize(app);
  app.throwInPreRender = true;
  EXPECT_THROW(app.renderFrameOnce(), std::runtime_error);
  EXPECT_EQ(app.getFrameIndex(), 0u);
  app.throwInPreRender = false;
  app.renderFrameOnce();
  EXPECT_EQ(app.getFrameIndex(), 1u);
}

// Callback exceptions never unwind through GLFW: they come out of the poll.
TEST_F(AppTest, CallbackExceptionIsRethrownAfterThePoll) {
  RecordingApp app;
  initialize(app);
  app.throwInResize = true;
  // Called directly, the way GLFW would call it. The wrapper must keep the exception to itself
  // here, or the test would end on this line; the first poll then throws it once and the second
  // finds nothing left.
  App::GLFWCallbackWrapper::framebufferSizeCallbackWrapper(app.getWindow().glfwWindow, 10, 10);
  EXPECT_THROW(App::GLFWCallbackWrapper::pollEvents(), std::runtime_error);
  EXPECT_NO_THROW(App::GLFWCallbackWrapper::pollEvents());
}

TEST_F(AppTest, ResizeRebuildsTargetsAndCamerasAndIgnoresZero) {
  RecordingApp app;
  initialize(app);
  app.renderFrameOnce();
  glfwSetWindowSize(app.getWindow().glfwWindow, 800, 600);
  // The window system applies the new size later, so the test waits for the event in steps of 10
  // ms, about 2 s at most; the assertion after the loop reports a timeout.
  for (int i = 0; i < 200 && app.getWidth() != 800; ++i) {
    glfwWaitEventsTimeout(0.01);
  }
  ASSERT_EQ(app.getWidth(), 800);
  EXPECT_EQ(app.getHeight(), 600);
  EXPECT_EQ(app.msaaColorTexture->getWidth(), 800);
  EXPECT_EQ(app.msaaColorTexture->getHeight(), 600);
  EXPECT_EQ(app.getSceneFramebuffer()->getColorTexture()->getWidth(), 800);
  EXPECT_EQ(app.sceneResolveTarget->getSampleCount(), 4u);
  for (HX::Camera* camera : {&app.getCamera(), &app.getSceneViewCamera()}) {
    // In a perspective matrix [1][1] is f and [0][0] is f / aspect, so their quotient is the
    // aspect ratio, here 800 / 600 = 4/3.
    EXPECT_NEAR(camera->projMatrix[1][1] / camera->projMatrix[0][0], 4.0f / 3.0f, 1e-5f);
  }
  // The resize drops the clear target that the first frame made and does not replace it at once,
  // so code that runs between a resize and the next frame must accept null.
  EXPECT_EQ(app.getSceneClearTarget(), nullptr);
  app.renderFrameOnce();
  EXPECT_NE(app.getSceneClearTarget(), nullptr) << "the next frame builds one";
  HX::Backend::Texture* texture = app.msaaColorTexture.get();
  // GLFW can report 0 x 0 for a minimised window, and no usable target has that size. The callback
  // must keep the old size and texture, which the unchanged pointer shows.
  app.framebufferSizeCallback(app.getWindow().glfwWindow, 0, 0);
  EXPECT_EQ(app.getWidth(), 800);
  EXPECT_EQ(app.msaaColorTexture.get(), texture);
}

TEST_F(AppTest, FrameBuildsTheClearTargetOnceAndAgainOnAColourChange) {
  RecordingApp app;
  initialize(app);
  // The window's first size event (its own size again) rebuilds the targets.
  for (int i = 0; i < 3; ++i) {
    // Three rounds let that event arrive before a pointer is remembered; a late rebuild would
    // otherwise look like one without a colour change.
    glfwWaitEventsTimeout(0.05);
    app.renderFrameOnce();
  }
  HX::Backend::RenderTarget* first = app.getSceneClearTarget();
  ASSERT_NE(first, nullptr);
  app.renderFrameOnce();
  EXPECT_EQ(app.getSceneClearTarget(), first) << "same colour: no rebuild";
  app.getRenderer().backgroundSettings.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
  app.renderFrameOnce();
  HX::Backend::RenderTarget* black = app.getSceneClearTarget();
  EXPECT_EQ(black->getDesc().colorAttachments[0].clearColor, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  app.renderFrameOnce();
  EXPECT_EQ(app.getSceneClearTarget(), black);
  EXPECT_NE(app.getPresentedFramebuffer(), nullptr);
}

TEST_F(AppTest, EmptySceneRendersTheBackgroundOffscreen) {
  App app;
  initialize(app);
  app.getRenderer().backgroundSettings.backgroundColor = {0.25f, 0.5f, 0.75f, 1.0f};
  auto target = app.getGraphicsDevice()->createFramebuffer(
      HX::Backend::FramebufferDesc{32, 32, false, true, 0, HX::Backend::FramebufferColorFormat::RGBA8});
  app.renderSceneToFramebuffer(app.getCamera(), target.get(), 32, 32, true);
  const std::vector<uint8_t> pixels = target->readColorPixels(false);
  ASSERT_GE(pixels.size(), 32u * 32u * 3u);
  // Eight bits cannot hold these values exactly: 0.25 * 255 = 63.75, and a stored 64 reads back as
  // 0.25098. One step of 1/255 is allowed, so both 127 and 128 pass for 0.5; the 1e-9 absorbs
  // rounding in the comparison itself.
  EXPECT_NEAR(pixels[0] / 255.0, 0.25, 1.0 / 255.0 + 1e-9);
  EXPECT_NEAR(pixels[1] / 255.0, 0.5, 1.0 / 255.0 + 1e-9);
  EXPECT_NEAR(pixels[2] / 255.0, 0.75, 1.0 / 255.0 + 1e-9);
}

// Calls the rebuild directly, without a frame, to test its colour comparison alone. The first
// target may be gone after the second call, so its address is compared but never followed.
TEST_F(AppTest, ClearTargetRebuiltOnlyOnAColourChange) {
  App app;
  initialize(app);
  app.rebuildSceneClearTarget({0.2f, 0.3f, 0.4f, 1.0f});
  HX::Backend::RenderTarget* first = app.getSceneClearTarget();
  ASSERT_NE(first, nullptr);
  app.rebuildSceneClearTarget({0.0f, 0.0f, 0.0f, 1.0f});
  HX::Backend::RenderTarget* second = app.getSceneClearTarget();
  EXPECT_NE(second, first);
  app.rebuildSceneClearTarget({0.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_EQ(app.getSceneClearTarget(), second);
  EXPECT_EQ(second->getDesc().label, "main_scene_clear_pass");
}

// start paces at 30 Hz on the fake clock, runs setup once, and when the loop
// ends releases the GPU objects and the window: the handle is null, so the
// App stays inert instead of reaching a terminated GLFW.
TEST_F(AppTest, StartRunsTheLoopThenLeavesNoDanglingWindow) {
  RecordingApp app;
  initialize(app);
  app.setRenderHz(30.0f);
  app.closeAfterFrames = 3;
  app.start();
  EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "setup"), 1);
  EXPECT_EQ(std::count(app.calls.begin(), app.calls.end(), "post_render"), 3);
  EXPECT_EQ(app.getWindow().glfwWindow, nullptr);
  EXPECT_TRUE(app.shouldClose());
  EXPECT_EQ(app.getGraphicsDevice(), nullptr);
  // With the window gone these calls must do nothing harmful; the index stays at the 3 frames that
  // the loop rendered.
  app.requestClose();
  app.renderFrameOnce();
  app.setVSync(false);
  EXPECT_EQ(app.getFrameIndex(), 3u);
}

TEST_F(AppTest, DestructionClearsTheRegisteredApp) {
  {
    // The inner scope ends the life of the App before the last check; a static pointer left set
    // would refer to a destroyed object.
    App app;
    initialize(app);
    EXPECT_EQ(App::GLFWCallbackWrapper::_app, &app);
  }
  EXPECT_EQ(App::GLFWCallbackWrapper::_app, nullptr);
}

}  // namespace
