/*
 * Runs the windowed application from setup through the frame loop to teardown. initialize creates
 * the device, scene, window, render targets, UI and renderer in an order where each step relies on
 * earlier ones, and sets `initialized` last. start then drives renderFrameOnce, which takes input,
 * steps the simulation, draws the scene into multisampled attachments, resolves and post-processes
 * the image, draws the UI, swaps and polls events. GLFW events come in through static wrappers
 * that forward to one registered App and hold back exceptions until the poll returns. GPU objects
 * are released while the context still exists.
 */
#include "app/app.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "app/builtin_render_resources.h"
#include "backend/graphics_device.h"
#include "backend/opengl_device.h"
#include "backend/webgpu_device.h"
#include "render/post_processor.h"
#include "render/rasterizer.h"
#include "render/selection_outline_processor.h"
#include "render/shader_library.h"
#include "scene/camera_component.h"
#include "scene/light_component.h"
#include "scene/prim.h"
#include "scene/scene_factory.h"
#include "ui/panel.h"

namespace HX {

using namespace Backend;

// The App that receives GLFW events. The wrappers ignore events while it is null, as it is before
// registerCallbacks has run and after the registered App is destroyed.
App* App::GLFWCallbackWrapper::_app = nullptr;
// Holds an exception thrown inside a callback, since it must not unwind through GLFW's C code.
std::exception_ptr App::GLFWCallbackWrapper::pending_;

namespace {

constexpr const char* kDefaultLightPath = "/lights/default_directional";

// Runs one App callback; the first exception of a poll is kept for
// GLFWCallbackWrapper::pollEvents, later ones of the same poll are dropped.
template <typename Call>
void guarded(std::exception_ptr& pending, Call&& call) {
  // While a failure is held, further callbacks are not run at all, so the exception that gets
  // reported is the first cause and not a consequence of it.
  if (pending) return;
  try {
    call();
  } catch (...) {
    pending = std::current_exception();
  }
}

// The scene passes share the multisampled attachments; they differ in the
// load operation (load to draw on, clear for the clear pass), the clear
// colour and whether colour resolves into the scene framebuffer.
RenderPassDesc scenePassDesc(TextureView* colour, TextureView* depthStencil, TextureView* resolve, LoadOp load,
                             const std::array<float, 4>& clearColor, const char* label) {
  RenderPassDesc pass;
  ColorAttachmentDesc c;
  c.view = colour;
  c.resolveTarget = resolve;
  c.loadOp = load;
  // The contents must outlive the pass, because the clear, draw and resolve passes run one after
  // another on the same attachments. Depth and stencil are stored for the same reason.
  c.storeOp = StoreOp::STORE;
  c.clearColor = clearColor;
  pass.colorAttachments.push_back(c);
  DepthStencilAttachmentDesc d;
  d.view = depthStencil;
  d.depthLoadOp = load;
  d.depthStoreOp = StoreOp::STORE;
  // 1.0 is the farthest depth. This value and the other clear values take effect only when `load`
  // is CLEAR.
  d.depthClearValue = 1.0f;
  d.stencilLoadOp = load;
  d.stencilStoreOp = StoreOp::STORE;
  d.stencilClearValue = 0;
  pass.depthStencilAttachment = d;
  pass.label = label;
  return pass;
}

}  // namespace

// ---- GLFW callbacks ----

void App::GLFWCallbackWrapper::framebufferSizeCallbackWrapper(GLFWwindow* window, int width, int height) {
  if (_app) guarded(pending_, [&] { _app->framebufferSizeCallback(window, width, height); });
}

void App::GLFWCallbackWrapper::scrollCallbackWrapper(GLFWwindow* window, double x, double y) {
  if (_app) guarded(pending_, [&] { _app->scrollCallback(window, x, y); });
}

void App::GLFWCallbackWrapper::cursorPositionCallbackWrapper(GLFWwindow* window, double x, double y) {
  if (_app) guarded(pending_, [&] { _app->cursorPositionCallback(window, x, y); });
}

void App::GLFWCallbackWrapper::mouseButtonCallbackWrapper(GLFWwindow* window, int button, int action, int mods) {
  if (_app) guarded(pending_, [&] { _app->mouseButtonCallback(window, button, action, mods); });
}

void App::GLFWCallbackWrapper::keyCallbackWrapper(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (_app) guarded(pending_, [&] { _app->keyCallback(window, key, scancode, action, mods); });
}

void App::GLFWCallbackWrapper::pollEvents() {
  glfwPollEvents();
  // The exchange empties pending_ before the throw. If it stayed set, guarded would skip the
  // callbacks of later polls and the same exception would be thrown again.
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

// ---- Construction and destruction ----

App::App() : inputState(std::make_unique<InputState>()), frameTiming(std::make_unique<FrameTiming>()) {}

App::~App() {
  // Another App may have registered since, and its registration must survive this one's end.
  if (GLFWCallbackWrapper::_app == this) GLFWCallbackWrapper::_app = nullptr;
  // An App that never ran start still has its window: its GPU objects and the
  // UI backends go while the context exists, then the window.
  if (window.glfwWindow) {
    releaseGpuObjects();
    panelManager.shutdown();
    window.destroy();
  }
}

// Called by start after the loop and by the destructor when the window is still there. Both call
// it before panelManager.shutdown and window.destroy.
void App::releaseGpuObjects() {
  // OpenGL deletes names in the context that is current, so this window's context has to be
  // current before the first object goes.
  window.makeCurrent();
  // A plain pointer into sceneFramebuffer or the post-processor, cleared before its target is
  // freed.
  presentedFramebuffer = nullptr;
  // The render system's renderables, then the renderer with its offscreen
  // targets (a fresh, unbound renderer takes its place: its lifetime token
  // expires, so nothing keeps reaching the old one).
  sceneRenderSystem.clear();
  // Destroying and constructing in place keeps the renderer's address, so the pointer given to
  // sceneRenderSystem.bind still refers to a live object. This also comes before the rasterizer
  // and processors go, as the old renderer was bound to them by raw pointer.
  std::destroy_at(&renderer);
  std::construct_at(&renderer);
  selectionOutline.reset();
  postProcessor.reset();
  rasterizer.reset();
  previewPostProcessor.reset();
  previewFramebuffer.reset();
  selectionMaskFramebuffer.reset();
  releaseSceneTargets();
  sceneFramebuffer.reset();
  // The device goes last because the objects above were created from it or were given its raw
  // pointer.
  device.reset();
}

// ---- initialize ----

void App::initialize(int w, int h, bool hideUI, UpAxis axis, BackendType graphicsBackend,
                     Scene::BackendType sceneBackend, bool headless) {
  // A second run would free the device under its objects and add the panels
  // and fonts again.
  if (initialized || panelManager.initialized()) {
    std::cerr << "App is already initialized" << std::endl;
    return;
  }
  // Each failure prints its line and keeps it for initializeError().
  initializeError_.clear();
  auto fail = [this](std::string line) {
    std::cerr << line << std::endl;
    initializeError_ = std::move(line);
  };
  // X refuses a zero size with a protocol error that ends the process, and
  // the scene targets cannot exceed the largest texture: both are refused
  // before the window system or the device sees them.
  const int largest = window.maxFramebufferSize();
  if (w <= 0 || h <= 0 || (largest > 0 && (w > largest || h > largest))) {
    fail("Invalid window size " + std::to_string(w) + " x " + std::to_string(h) + ": width and height must be in [1, " +
         (largest > 0 ? std::to_string(largest) : std::string("the maximum texture size")) + "]");
    return;
  }
  width = w;
  height = h;
  uiHidden = hideUI;
  upAxis = axis;

  std::unique_ptr<GraphicsDevice> created;
  switch (graphicsBackend) {
    case BackendType::OPENGL:
      created = std::make_unique<OpenGLDevice>();
      break;
    case BackendType::WEBGPU:
      created = std::make_unique<WebGPUDevice>();
      break;
    case BackendType::VULKAN:
      fail("Vulkan backend not implemented yet");
      break;
    default:
      fail("Unknown backend type");
      break;
  }
  device = std::move(created);
  if (!device) {
    fail("Failed to create graphics device");
    return;
  }

  scene = Scene::SceneFactory::createBackend(sceneBackend);
  if (!scene) {
    fail("Failed to create scene");
    return;
  }
  // Only a raw pointer is passed on; the App keeps ownership of the scene.
  resourceManager.bindScene(scene.get());

  if (window.windowlessContextFailed() && headless) {
    // No window was asked for and the context's reason is already on the
    // error stream: it is the failure, said once. (A window asked for fails
    // for want of a display below, whatever the context would have done.)
    initializeError_ = Window::lastGlfwError();
    return;
  }
  if (!window.init(w, h, headless)) {
    fail("Failed to initialize window");
    // GLFW's own reason (or the window's), already printed.
    const std::string reason = Window::lastGlfwError();
    if (!reason.empty()) initializeError_ += " (" + reason + ")";
    return;
  }
  registerCallbacks();
  // From here width and height are framebuffer pixels, and windowWidth and windowHeight are screen
  // coordinates. They can differ on a high-density display, and fitSceneTargets uses their ratio
  // to size the scene for its panel.
  glfwGetFramebufferSize(window.glfwWindow, &width, &height);
  glfwGetWindowSize(window.glfwWindow, &windowWidth, &windowHeight);

  // The device object was made earlier, but its initialisation waits for window.init, because
  // OpenGL calls need a current context.
  device->initialize();
  // Set before rebuildSceneRenderTarget, which returns without building anything while the scene
  // size is 0.
  sceneWidth = width;
  sceneHeight = height;
  // The half-float colour format keeps values above 1 until exposure and tone mapping are applied
  // in post-processing.
  sceneFramebuffer = device->createFramebuffer(FramebufferDesc{width, height, false, true, 0,
                                                               FramebufferColorFormat::RGBA16F});
  rebuildSceneRenderTarget();
  selectionMaskFramebuffer =
      device->createFramebuffer(FramebufferDesc{width, height, false, false, 0, FramebufferColorFormat::RGBA8});

  const bool zUp = upAxis == UpAxis::Z;
  // Both conventions give the same view. The y-up vectors are the z-up ones with (x, y, z) turned
  // into (y, z, x), so (10, 0, 5) becomes (0, 5, 10). The light direction further down follows the
  // same rule.
  const glm::vec3 eye = zUp ? glm::vec3(10.0f, 0.0f, 5.0f) : glm::vec3(0.0f, 5.0f, 10.0f);
  const glm::vec3 target = zUp ? glm::vec3(0.0f, 0.0f, 0.85f) : glm::vec3(0.0f, 0.85f, 0.0f);
  for (Camera* c : {&camera, &sceneViewCamera}) {
    c->init(eye, target, upAxis);
    c->updateProjMatrix(width, height);
  }

  fpsWindowStart = systemHooks.now();
  fpsFrameCount = 0;
  displayedFps = 0.0f;

  // After registerCallbacks: the UI's GLFW backend chains the App's callbacks.
  panelManager.init(window.glfwWindow);
  // The editor keeps its layout where a desktop program keeps settings; a
  // headless or hidden-UI App (a script rendering frames) leaves no file and
  // reads none, so its frames do not depend on the user's layout.
  panelManager.setSettingsFile(headless || hideUI ? std::string() : getUserConfigPath("imgui.ini"));
  panelManager.loadFont(getAssetPath("fonts/dejavu/DejaVuSans.ttf"), true);
  panelManager.mergeIconFont(getAssetPath("fonts/IconFont/fa-solid-900.ttf"));
  // Without a factory viewportPanel is not set here. While it is null, fitSceneTargets gives the
  // scene the window's full size.
  if (panelFactory_) viewportPanel = panelFactory_(*this, panelManager);

  device->setDepthTest(true);
  device->setStencilTest(false);

  rasterizer = std::make_unique<Rasterizer>(device.get());
  postProcessor = std::make_unique<PostProcessor>();
  postProcessor->init(device.get(), width, height);
  previewPostProcessor = std::make_unique<PostProcessor>();
  previewPostProcessor->init(device.get(), width, height);
  // previewSize records the size previewPostProcessor was last given, so the two must change
  // together, as they do in framebufferSizeCallback.
  previewSize[0] = width;
  previewSize[1] = height;
  selectionOutline = std::make_unique<SelectionOutlineProcessor>();
  selectionOutline->init(device.get(), width, height);

  // The renderer receives raw pointers, so this has to follow the creation of all four objects,
  // and they must stay alive for as long as the renderer is bound to them.
  renderer.bind(device.get(), rasterizer.get(), postProcessor.get(), selectionOutline.get());
  renderer.setViewportSize(width, height);
  sceneRenderSystem.bind(&renderer);

  // Needs the rasterizer, whose shader library receives the resources.
  registerBuiltinRenderResources();

  Scene::DirectionalLight light;
  light.direction = zUp ? glm::vec3(0.1760902f, 0.4402255f, 0.8804509f) : glm::vec3(0.4402255f, 0.8804509f, 0.1760902f);
  light.color = glm::vec3(1.0f);
  light.intensity = 2.0f;
  light.ambient = glm::vec3(0.15f);
  // The light becomes a prim, so that it is part of the scene. If the prim cannot be defined, the
  // light goes to the renderer directly.
  if (Scene::Prim* prim = scene->definePrim(kDefaultLightPath, Scene::PrimType::LIGHT)) {
    prim->setDirectionalLight(light);
  } else {
    renderer.setLight(light);
  }

  // Set only once everything above has succeeded. After an early return or an exception, start and
  // renderFrameOnce refuse to run.
  initialized = true;
}

void App::registerBuiltinRenderResources() {
  // The qualification is needed: inside the class the plain name finds this member function, which
  // takes no arguments, and not the free function.
  HX::registerBuiltinRenderResources(resourceManager, rasterizer->shaderLibrary());
}

void App::registerCallbacks() {
  // Comes before the callbacks are installed, so that each event already finds its App.
  GLFWCallbackWrapper::setApp(this);
  glfwSetWindowUserPointer(window.glfwWindow, this);
  glfwSetFramebufferSizeCallback(window.glfwWindow, GLFWCallbackWrapper::framebufferSizeCallbackWrapper);
  glfwSetScrollCallback(window.glfwWindow, GLFWCallbackWrapper::scrollCallbackWrapper);
  glfwSetCursorPosCallback(window.glfwWindow, GLFWCallbackWrapper::cursorPositionCallbackWrapper);
  glfwSetMouseButtonCallback(window.glfwWindow, GLFWCallbackWrapper::mouseButtonCallbackWrapper);
  glfwSetKeyCallback(window.glfwWindow, GLFWCallbackWrapper::keyCallbackWrapper);
}

// ---- Window state ----

bool App::shouldClose() const { return !window.glfwWindow || glfwWindowShouldClose(window.glfwWindow); }

void App::requestClose() {
  if (window.glfwWindow) glfwSetWindowShouldClose(window.glfwWindow, GLFW_TRUE);
}

void App::checkError() {
  if (initialized && device) device->checkError();
}

void App::setSimulationHotkeysEnabled(bool enabled) {
  simulationHotkeysEnabled = enabled;
  enterWasDown = false;
  spaceWasDown = false;
  backspaceWasDown = false;
}

void App::setSimulationResetHandler(std::function<void()> handler) {
  simulationResetHandler = std::move(handler);
  // With the latch cleared, a Backspace key that is still held counts as a new press in the next
  // scan and calls the new handler.
  backspaceWasDown = false;
}

void App::processSimulationHotkeys() {
  // The presses recorded since the last frame are taken whatever happens next.
  InputState& in = *inputState;
  // Taking the count before the enabled check drops presses made while the hotkeys are off,
  // instead of letting them act once the hotkeys are switched on.
  const int pressCount = std::exchange(in.simulationKeyPressCount, 0);
  if (!simulationHotkeysEnabled || !window.glfwWindow) return;
  // Recorded presses act first, in order, each latching its key: a tap
  // shorter than a frame acts once, and the scan below does not act again on
  // a key still held. Two Space taps within one paused frame ask for its one
  // step.
  for (int i = 0; i < pressCount; ++i) {
    const int key = in.simulationKeyPresses[i];
    if (key == GLFW_KEY_BACKSPACE) {
      if (simulationResetHandler) simulationResetHandler();
      backspaceWasDown = true;
      continue;
    }
    pressSimulationKey(clock, key);
    (key == GLFW_KEY_SPACE ? spaceWasDown : enterWasDown) = true;
  }
  // Scans the keys' present state, with the latches set above marking the presses already handled.
  // The HX:: prefix selects the free function over this member of the same name.
  HX::processSimulationHotkeys(clock, enterWasDown, spaceWasDown, systemHooks.getKey, window.glfwWindow);
  const bool down = keyDown(GLFW_KEY_BACKSPACE);
  // Acts on the change from up to down only. A key seen as down, down, up, down over four frames
  // resets in the first and the fourth.
  const bool pressed = down && !backspaceWasDown;
  backspaceWasDown = down;
  if (pressed && simulationResetHandler) simulationResetHandler();
}

// Returns the request and clears it in one step, so a request is reported once.
bool App::consumeVideoRecordingToggleRequested() { return std::exchange(videoRecordingToggleRequested, false); }

// ---- Main loop ----

void App::start() {
  if (!initialized) {
    std::cerr << "App was not initialized" << std::endl;
    return;
  }
  setup();
  // Zero marks that there is no earlier frame. The first frame then gets a delta of 0, and the
  // time spent in setup is not fed to the simulation.
  frameTiming->lastFrameStart = 0.0;
  clock.reset();

  // Adapts this App to the interface the paced loop expects. Polling goes through the wrapper, so
  // an exception held back from a callback is rethrown inside the loop.
  struct Host final : PacedLoopHost {
    explicit Host(App& a) : app(a) {}
    bool loopOpen() override { return !app.shouldClose(); }
    void renderFrame() override { app.renderFrameOnce(); }
    void pollEvents() override { GLFWCallbackWrapper::pollEvents(); }
    App& app;
  } host(*this);
  // If a frame or a callback throws, the cleanup below is not reached. The window handle is then
  // still set, and the destructor does the same cleanup.
  runPacedLoop(host, systemHooks, renderHz, frameTiming->lastFrameStart);

  // GPU names and the UI backends go while the context still exists; then
  // the handle is nulled, so nothing reaches the terminated GLFW.
  releaseGpuObjects();
  panelManager.shutdown();
  window.destroy();
}

// True when the scene is copied straight to the window, which happens with the UI hidden or in a
// layout other than the editor's. Otherwise the window is cleared for the UI, and the scene may
// take the size of the viewport panel.
bool App::directView() const { return uiHidden || panelManager.getLayoutMode() != UILayoutMode::EDITOR; }

// Attaches the settings that influence a frame's cost to its profile. The device and the window
// must exist, which renderFrameOnce has checked before it calls this.
void App::recordFrameMetadata(ProfileContext& profile) {
  auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  auto fixed = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return std::string(text);
  };
  if (device->profilerCapabilities().pass_timestamps) {
    profile.setMetadata("gpu_timing_exclusions", "present,cuda,worker_recording");
    profile.setMetadata("gpu_frame_semantics", "gl_interval_before_swap_includes_idle_gaps");
  }
  profile.setMetadata("width", std::to_string(width));
  profile.setMetadata("height", std::to_string(height));
  profile.setMetadata("vsync", yes(getVSync()));
  profile.setMetadata("ui", yes(!uiHidden));
  profile.setMetadata("window_visible", yes(glfwGetWindowAttrib(window.glfwWindow, GLFW_VISIBLE) == GLFW_TRUE));
  profile.setMetadata("render_hz", fixed(renderHz));
  profile.setMetadata("pacing_coverage", "outside_frame_excluded");
  profile.setMetadata("tone_map_mode", std::to_string(static_cast<int>(renderer.toneMapMode)));
  profile.setMetadata("bloom", yes(renderer.bloom.enabled));
  profile.setMetadata("scene_msaa", std::to_string(sceneResolveTarget ? sceneResolveTarget->getSampleCount() : 0));
  profile.setMetadata("shadow_distance", fixed(rasterizer ? rasterizer->shadowDistance : 0.0f));
  profile.setMetadata("shadow_cascades", std::to_string(rasterizer ? rasterizer->cascadeCount : 0));
  profile.setMetadata("culling", yes(rasterizer && rasterizer->frustumCulling));
  profile.setMetadata("ui_layout", std::to_string(static_cast<int>(panelManager.getLayoutMode())));
}

// Records a pass without draw calls. Its whole effect comes from the target's load, store and
// resolve operations, which is how renderFrameOnce clears the attachments and later resolves them.
void App::submitEmptyPass(RenderTarget* target, const char* profileName) {
  std::unique_ptr<CommandEncoder> encoder = device->createCommandEncoder();
  encoder->beginRenderPass(target, ProfilePassOptions{device->profileContext().get(), profileName})->end();
  std::unique_ptr<CommandBuffer> commands = encoder->finish();
  device->submit(*commands);
}

void App::renderFrameOnce() {
  // `initialized` stays true after start has returned, so the device and window tests are what
  // make a later call do nothing.
  if (!initialized || !device || shouldClose()) return;
  ProfileContext& profile = *device->profileContext();
  RendererProfiler::FrameScope profiledFrame = renderer.getProfiler().frame(frameIndex, device->getBackendType());
  std::unique_ptr<ExternalProfileScope> frameScope = device->profileExternalScope("frame");
  const bool profiling = renderer.profilerEnabled() && profile.isRecordingOnThisThread();
  if (profiling) recordFrameMetadata(profile);

  const double now = systemHooks.now();
  // The first frame has no predecessor and gets 0, so it asks the clock to advance by no time.
  const double delta = frameTiming->lastFrameStart > 0.0 ? now - frameTiming->lastFrameStart : 0.0;
  frameTiming->deltaTime = static_cast<float>(delta);
  frameTiming->lastFrameStart = now;
  if (profiling && delta > 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", delta * 1000.0);
    profile.setMetadata("frame_interval_ms", text);
  }

  // Comes first, so that input handling, the camera matrices and the passes of this frame all work
  // with one scene size.
  fitSceneTargets();
  processInput();
  processSimulationHotkeys();
  {
    auto scope = profile.cpuScope("simulation/pre_update");
    preUpdate();
  }
  // The clock turns the frame's duration into whole steps, and each gets the same interval however
  // long the frame took. With a result of 3, fixedUpdate runs three times; with 0, the frame is
  // drawn without a step.
  const int steps = clock.advance(delta);
  const double interval = clock.getStepInterval();
  for (int i = 0; i < steps; ++i) {
    auto scope = profile.cpuScope("simulation/fixed_update");
    fixedUpdate(interval);
  }
  if (profiling) profile.setMetadata("fixed_update_count", std::to_string(steps));

  const bool uiShown = !uiHidden;
  const bool direct = directView();
  // In the direct view an active scene camera drives the frame.
  sceneCameraDrivesView = false;
  if (direct && syncActiveSceneCameraView()) {
    if (Scene::Prim* prim = activeSceneCameraPrim()) {
      const auto component = prim->getCameraComponent();
      viewMatrix = component->viewMatrix();
      // The cast makes the division a floating-point one: 1920 by 1080 gives about 1.78, where
      // integers would give 1. A height of 0 falls back to a square aspect.
      projectionMatrix =
          component->projectionMatrix(sceneHeight > 0 ? static_cast<float>(sceneWidth) / sceneHeight : 1.0f);
      sceneCameraDrivesView = true;
    }
  }
  if (!sceneCameraDrivesView) {
    viewMatrix = camera.viewMatrix;
    projectionMatrix = camera.projMatrix;
  }
  if (uiShown) panelManager.preRender();
  // panelManager.preRender may have opened a UI frame that only postRender closes, so everything
  // between them is covered by the catch block.
  try {
    {
      auto scope = profile.cpuScope("simulation/pre_render");
      preRender();
    }
    renderSelectedLightOverlay();
    renderSelectedCameraOverlay();
    if (rasterizer) {
      {
        auto scope = profile.cpuScope("scene_sync");
        renderer.syncSceneLights(scene.get());
        rasterizer->updateFrameData(viewMatrix, projectionMatrix);
      }
      processPointer();
      rasterizer->renderShadowMap(sceneCameraDrivesView ? sceneViewCamera : camera, upAxis, sceneWidth, sceneHeight);
    }
    // Runs on each frame but creates a new target only when the background colour has changed or
    // the targets were released.
    rebuildSceneClearTarget(renderer.backgroundSettings.backgroundColor);
    submitEmptyPass(sceneClearTarget.get(), "render/clear");
    {
      auto scope = profile.cpuScope("render/scene");
      coreRender();
      render();
    }
    // sceneDrawTarget has no resolve target, so what coreRender and render have drawn reaches
    // sceneFramebuffer only through this pass. It has to stay after the last scene draw and before
    // sceneFramebuffer is read below.
    submitEmptyPass(sceneResolveTarget.get(), "render/final_resolve");

    if (!postProcessor) {
      presentedFramebuffer = sceneFramebuffer.get();
      if (direct) {
        auto scope = profile.cpuScope("render/native_blit");
        auto external = device->profileExternalScope("render/native_blit");
        sceneFramebuffer->blitToScreen(width, height);
      }
    } else {
      Texture* input = sceneFramebuffer->getColorTexture();
      if (selectionOutline && selectionOutline->enabled && selectionMaskFramebuffer && rasterizer && selection.hit &&
          selection.handle != 0xFFFFFFFFu && selection.instance_index >= 0) {
        rasterizer->renderSelectionMaskPass(selection, selectionMaskFramebuffer.get(), sceneWidth, sceneHeight);
        selectionOutline->renderOutlineCompositePass(input, selectionMaskFramebuffer->getColorTexture());
        // The outlined image replaces the input, so tone mapping, gamma and bloom are applied to
        // the outline along with the scene.
        input = selectionOutline->getResult();
      }
      {
        auto scope = profile.cpuScope("render/post");
        postProcessor->process(input, renderer.gamma, renderer.toneMapMode, renderer.exposure, renderer.bloom);
        // Set in both views, so the finished image can be found here even when it is not copied to
        // the window.
        presentedFramebuffer = postProcessor->getOutputFramebuffer();
        if (direct) {
          auto blit = profile.cpuScope("render/native_blit");
          auto external = device->profileExternalScope("render/native_blit");
          postProcessor->blitToScreen(width, height);
        }
      }
    }
    if (!direct) {
      auto scope = device->profileExternalScope("render/ui_clear");
      // No scene image has been copied to the window in this case, so it is cleared over its full
      // size before the UI is drawn.
      device->setViewport(0, 0, width, height);
      device->clear(0.1f, 0.1f, 0.13f, 1.0f);
    }
    // The image after post-processing, before any UI is drawn over it.
    if (screenshotRequested) {
      writeScreenshotFrame();
      screenshotRequested = false;
    }
    if (uiShown) {
      auto scope = profile.cpuScope("render/ui");
      panelManager.render();
      renderShortcutHelp();
      renderRecordingIndicator();
      if (direct) renderSelectionGizmo();
      auto external = device->profileExternalScope("render/ui");
      panelManager.postRender();
    }
  } catch (...) {
    // ImGui aborts on the next NewFrame if this frame stays open.
    panelManager.abandonFrame();
    throw;
  }
  {
    auto scope = profile.cpuScope("render/post_callback");
    postRender();
  }
  // Must stay before swapBuffers: the contents of the back buffer are undefined after a swap.
  if (videoRecordingToggleRequested || frameCaptureActive) onFrameRenderedInternal();
  // Drops a request that nobody consumed in this frame. As this comes before the poll, a request
  // raised by an event in that poll still lasts until the next frame.
  videoRecordingToggleRequested = false;
  // Ends the frame's device-side profiling interval here, so that the swap and the event poll are
  // left out of it.
  frameScope.reset();
  {
    auto scope = profile.cpuScope("present");
    window.swapBuffers();
  }
  {
    auto scope = profile.cpuScope("event_poll");
    GLFWCallbackWrapper::pollEvents();
  }

  ++frameIndex;
  ++fpsFrameCount;
  const double end = systemHooks.now();
  // Averages over at least one second and then starts a new window: 61 frames in 1.02 seconds show
  // as about 59.8.
  if (end - fpsWindowStart >= 1.0) {
    displayedFps = static_cast<float>(fpsFrameCount / (end - fpsWindowStart));
    fpsWindowStart = end;
    fpsFrameCount = 0;
  }
}

void App::renderSceneToFramebuffer(Camera& view, Framebuffer* framebuffer, int w, int h, bool clear) {
  // The lights are synchronised here too, so that a view drawn outside the normal frame sequence
  // uses the scene's present lights.
  renderer.syncSceneLights(scene.get());
  renderer.renderSceneToFramebuffer(view, framebuffer, w, h, clear);
}

void App::coreRender() {
  if (!rasterizer) return;
  // The wireframe flag and the background settings are handed over on each frame, so a change to
  // them shows in the next scene pass without a further call.
  rasterizer->wireframe = wireframe;
  renderer.applyBackgroundSettings();
  rasterizer->render(viewMatrix, projectionMatrix, sceneDrawTarget.get());
}

// ---- Scene render targets ----

// Targets first, then views, then textures: each holder goes before what
// it references.
void App::releaseSceneTargets() {
  sceneResolveTarget.reset();
  sceneDrawTarget.reset();
  sceneClearTarget.reset();
  msaaDepthStencilView.reset();
  resolveColorView.reset();
  msaaColorView.reset();
  msaaDepthStencilTexture.reset();
  msaaColorTexture.reset();
}

void App::rebuildSceneRenderTarget() {
  // Checked before the release, so a call that cannot build new targets leaves the old ones in
  // place.
  if (!device || !sceneFramebuffer || sceneWidth <= 0 || sceneHeight <= 0) return;
  releaseSceneTargets();

  TextureResourceDesc texture;
  texture.width = static_cast<uint32_t>(sceneWidth);
  texture.height = static_cast<uint32_t>(sceneHeight);
  texture.depthOrArrayLayers = 1;
  texture.format = TextureFormat::RGBA16_FLOAT;
  texture.usage = TextureUsage::RENDER_ATTACHMENT;
  texture.mipLevelCount = 1;
  // One descriptor serves for both textures, which keeps their size and sample count equal, as
  // attachments of the same pass need to be.
  texture.sampleCount = 4;
  texture.label = "main_scene_msaa_color";
  msaaColorTexture = device->createTexture(texture, nullptr);
  texture.format = TextureFormat::DEPTH24_STENCIL8;
  texture.label = "main_scene_msaa_depth_stencil";
  msaaDepthStencilTexture = device->createTexture(texture, nullptr);

  auto viewOf = [](TextureFormat format, const char* label) {
    TextureViewDesc view;
    view.format = format;
    view.baseMipLevel = 0;
    view.mipLevelCount = 1;
    view.baseArrayLayer = 0;
    view.arrayLayerCount = 1;
    view.label = label;
    return view;
  };
  // The resolve view refers to the framebuffer's own texture. Whenever sceneFramebuffer is resized
  // this function must run again, as resizeSceneTargets makes sure.
  Texture* resolveTexture = sceneFramebuffer->getColorTexture();
  msaaColorView = device->createTextureView(msaaColorTexture.get(),
                                            viewOf(TextureFormat::RGBA16_FLOAT, "main_scene_msaa_color_view"));
  resolveColorView = device->createTextureView(resolveTexture, viewOf(resolveTexture->getFormat(),
                                                                      "main_scene_resolve_color_view"));
  msaaDepthStencilView = device->createTextureView(
      msaaDepthStencilTexture.get(), viewOf(TextureFormat::DEPTH24_STENCIL8, "main_scene_msaa_depth_stencil_view"));

  // LOAD keeps what earlier passes left in the attachments, so the colour given here is not used.
  // Clearing is the task of sceneClearTarget, which the release above dropped and the next frame
  // builds again on the new views.
  RenderPassDesc pass = scenePassDesc(msaaColorView.get(), msaaDepthStencilView.get(), resolveColorView.get(),
                                      LoadOp::LOAD, {0.0f, 0.0f, 0.0f, 0.0f}, "main_scene_msaa_pass");
  sceneResolveTarget = device->createRenderTarget(pass);
  // The draw target is the same pass without the resolve, so several draws can follow one another
  // without resolving each time.
  pass.colorAttachments[0].resolveTarget = nullptr;
  pass.label = "main_scene_msaa_draw_pass";
  sceneDrawTarget = device->createRenderTarget(pass);
}

void App::rebuildSceneClearTarget(const glm::vec4& clearColor) {
  if (!msaaColorView || !msaaDepthStencilView) return;
  if (sceneClearTarget) {
    const auto& attachments = sceneClearTarget->getDesc().colorAttachments;
    if (!attachments.empty()) {
      const auto& c = attachments[0].clearColor;
      // The clear colour is part of the target's description, so another colour needs another
      // target. Exact comparison is enough, because an unchanged setting gives the same floats
      // again.
      if (c[0] == clearColor.r && c[1] == clearColor.g && c[2] == clearColor.b && c[3] == clearColor.a) return;
    }
  }
  const RenderPassDesc pass =
      scenePassDesc(msaaColorView.get(), msaaDepthStencilView.get(), nullptr, LoadOp::CLEAR,
                    {clearColor.r, clearColor.g, clearColor.b, clearColor.a}, "main_scene_clear_pass");
  sceneClearTarget = device->createRenderTarget(pass);
}

void App::framebufferSizeCallback(GLFWwindow* /*window*/, int w, int h) {
  // A minimised window can report a zero size. The previous sizes and targets are kept until a
  // usable size arrives.
  if (w <= 0 || h <= 0) return;
  width = w;
  height = h;
  if (window.glfwWindow) glfwGetWindowSize(window.glfwWindow, &windowWidth, &windowHeight);
  if (device) device->setViewport(0, 0, w, h);
  sceneViewCamera.updateProjMatrix(w, h);
  // The window's size until the next frame fits the scene to its view.
  sceneWidth = sceneHeight = 0;
  resizeSceneTargets(w, h);
  if (previewPostProcessor) {
    previewPostProcessor->resize(w, h);
    previewSize[0] = w;
    previewSize[1] = h;
  }
}

void App::resizeSceneTargets(int w, int h) {
  // fitSceneTargets calls this on each frame, so the usual case of an unchanged size has to return
  // before anything is allocated.
  if (w <= 0 || h <= 0 || (w == sceneWidth && h == sceneHeight)) return;
  sceneWidth = w;
  sceneHeight = h;
  camera.updateProjMatrix(w, h);
  if (sceneFramebuffer) {
    // The framebuffer is resized before the rebuild, which makes a view of its colour texture and
    // has to see the new one.
    sceneFramebuffer->resize(w, h);
    rebuildSceneRenderTarget();
  }
  if (selectionMaskFramebuffer) selectionMaskFramebuffer->resize(w, h);
  if (postProcessor) postProcessor->resize(w, h);
  if (selectionOutline) selectionOutline->resize(w, h);
  renderer.setViewportSize(w, h);
}

void App::fitSceneTargets() {
  int w = width, h = height;
  // The window size is tested because it is the divisor below.
  if (!directView() && viewportPanel && viewportPanel->open && viewportState.open && windowWidth > 0 &&
      windowHeight > 0) {
    // The panel's image in screen coordinates, to framebuffer pixels.
    const int panelW = static_cast<int>(std::lround(viewportState.imageSize[0] * width / windowWidth));
    // A panel image 450 units high, in a window 900 units high whose framebuffer has 1800 pixels,
    // gives 450 * 1800 / 900 = 900 pixels.
    const int panelH = static_cast<int>(std::lround(viewportState.imageSize[1] * height / windowHeight));
    // A panel squeezed to a pixel or less is not used; the scene then keeps the window's size.
    if (panelW > 1 && panelH > 1) {
      w = panelW;
      h = panelH;
    }
  }
  resizeSceneTargets(w, h);
  // A program may have reset the projection for another size.
  if (camera.viewportWidth != sceneWidth || camera.viewportHeight != sceneHeight) {
    camera.updateProjMatrix(sceneWidth, sceneHeight);
  }
}


}  // namespace HX
