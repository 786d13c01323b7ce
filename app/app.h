#pragma once
// The application object: one per process. Owns the window and its context,
// the graphics device, the scene backend and resource manager, the scene
// render targets, the post-processors, the editor panels, the two cameras,
// the fixed-step clock and the interaction state, and runs the main loop.
//
// Life: construction makes the (hidden) window and everything that needs no
// device; `initialize` makes the device, the scene and the rest, and sets
// `initialized`; `start` runs the paced loop and, when it ends, releases
// every GPU object while the context still exists, then destroys the window
// and terminates GLFW. `renderFrameOnce` runs one frame for programs with a
// loop of their own. One thread: the constructing one, which owns the
// context. Failures of `initialize` print one line on the standard error
// stream; exceptions from device work, shader loading, hooks and GLFW
// callbacks propagate to the caller (callbacks through event polling).
//
// Frames, units: camera and matrices as in HX::Camera; sizes in pixels
// (framebuffer) and screen coordinates (window); times in seconds.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "app/app_types.h"
#include "app/fixed_step_clock.h"
#include "app/frame_pacing.h"
#include "app/gizmo_controller.h"
#include "app/window.h"
#include "animation/skeleton_motion.h"
#include "backend/descriptors.h"
#include "foundation/base_utils.h"
#include "foundation/camera.h"
#include "render/instance_arrays.h"
#include "render/material.h"
#include "render/renderable_types.h"
#include "render/renderer.h"
#include "render/scene_render_system.h"
#include "render/text_renderer.h"
#include "scene/mesh_data.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"
#include "scene/scene_resource_manager.h"
#include "ui/panel_manager.h"

struct GLFWwindow;

namespace HX {

namespace Backend {
class GraphicsDevice;
class Framebuffer;
class Texture;
class TextureView;
class RenderTarget;
}  // namespace Backend
class PostProcessor;
class Rasterizer;
class SelectionOutlineProcessor;
class Panel;

class App {
 public:
  // GLFW's C callbacks reach the registered App here. An exception from an
  // App callback is kept and rethrown after the event poll that ran it, so
  // it never unwinds through GLFW.
  class GLFWCallbackWrapper {
   public:
    static void setApp(App* app) { _app = app; }
    static void framebufferSizeCallbackWrapper(GLFWwindow* window, int width, int height);
    static void scrollCallbackWrapper(GLFWwindow* window, double x, double y);
    static void cursorPositionCallbackWrapper(GLFWwindow* window, double x, double y);
    static void mouseButtonCallbackWrapper(GLFWwindow* window, int button, int action, int mods);
    static void keyCallbackWrapper(GLFWwindow* window, int key, int scancode, int action, int mods);
    // glfwPollEvents, then the first exception a callback raised in it.
    static void pollEvents();

    static App* _app;

   private:
    static std::exception_ptr pending_;
  };

  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Hooks (empty here), in slot order.
  virtual void setup() {}
  virtual void preUpdate() {}
  virtual void fixedUpdate(double /*stepInterval*/) {}
  virtual void preRender() {}
  virtual void render() {}
  virtual void postRender() {}
  virtual void onFrameRenderedInternal() {}
  virtual void onRayPicked(const RayPickResult& /*result*/) {}
  virtual void onRayPickHover(const RayPickResult& /*result*/) {}
  virtual void onForceDragBegin(const RayPickResult& /*result*/, const glm::vec3& /*anchor*/) {}
  virtual void onForceDragUpdate(const RayPickResult& /*result*/, const glm::vec3& /*point*/) {}
  virtual void onForceDragEnd() {}
  // Window callbacks.
  virtual void framebufferSizeCallback(GLFWwindow* window, int width, int height);
  virtual void scrollCallback(GLFWwindow* window, double xOffset, double yOffset);
  virtual void cursorPositionCallback(GLFWwindow* window, double x, double y);
  virtual void mouseButtonCallback(GLFWwindow* window, int button, int action, int mods);
  // Records presses of the latched keys (H, "/", T, Escape) for the next
  // processInput and of the simulation keys (Enter, Space, Backspace) for
  // the next processSimulationHotkeys (GLFW key codes and actions; repeats
  // and other keys are ignored).
  void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);

  // A second call is refused with "App is already initialized" (error
  // stream) and changes nothing. A size outside [1, GL_MAX_TEXTURE_SIZE] is
  // refused with "Invalid window size <w> x <h>: ..." before the window
  // system sees it; that and every other failure leaves the App
  // uninitialised with its line in initializeError().
  void initialize(int width, int height, bool hideUI, UpAxis upAxis, Backend::BackendType graphicsBackend,
                  Scene::BackendType sceneBackend, bool headless);
  void start();
  // Nothing without a window, after a close request or before a successful
  // initialize.
  void renderFrameOnce();
  void coreRender();
  float getDeltaTime() const { return frameTiming->deltaTime; }

  void registerCallbacks();
  bool shouldClose() const;
  void requestClose();
  void setVSync(bool enabled) { window.setVSync(enabled); }
  bool getVSync() const { return window.vsync; }
  // Nothing before a device exists.
  void checkError();

  // At the scene size (below).
  void rebuildSceneRenderTarget();
  void rebuildSceneClearTarget(const glm::vec4& clearColor);
  // The size in pixels the scene is rendered at: the framebuffer's in the
  // direct view; in the editor view the viewport panel's image (as drawn
  // last), so that the image fills the panel at one texel per pixel and
  // the viewer camera's aspect follows the panel.
  int getSceneWidth() const { return sceneWidth; }
  int getSceneHeight() const { return sceneHeight; }
  void registerBuiltinRenderResources();
  // The scene lights, then the renderer's offscreen render from `camera`.
  void renderSceneToFramebuffer(Camera& camera, Backend::Framebuffer* framebuffer, int width, int height, bool clear);

  // Clock forwards.
  void setFixedUpdateHz(double hz) { clock.setStepHz(hz); }
  double getFixedUpdateHz() const { return clock.getStepHz(); }
  void setMaxCatchUpSteps(int n) { clock.setMaxCatchUpSteps(n); }
  int getMaxCatchUpSteps() const { return clock.getMaxCatchUpSteps(); }
  void setMaxFrameDelta(double seconds) { clock.setMaxFrameDelta(seconds); }
  double getMaxFrameDelta() const { return clock.getMaxFrameDelta(); }
  void setSimulationPaused(bool paused) { clock.setPaused(paused); }
  bool isSimulationPaused() const { return clock.isPaused(); }
  void requestSimulationStep() { clock.requestSingleStep(); }
  double getDroppedWallTime() const { return clock.getDroppedWallTime(); }
  // hz > 0, else 0 (NaN too): unpaced.
  void setRenderHz(float hz) { renderHz = hz > 0.0f ? hz : 0.0f; }
  float getRenderHz() const { return renderHz; }
  void setSimulationHotkeysEnabled(bool enabled);
  bool getSimulationHotkeysEnabled() const { return simulationHotkeysEnabled; }
  // The program's reset of its simulation to the initial state: with the
  // simulation hotkeys on, Backspace calls it (once per press, on the App's
  // thread, before the frame's fixed steps) and the help lists it. An empty
  // function removes it. The pause state is left as it is.
  void setSimulationResetHandler(std::function<void()> handler);
  bool hasSimulationResetHandler() const { return static_cast<bool>(simulationResetHandler); }
  // Enter, Space and, with a reset handler, Backspace; nothing while the
  // hotkeys are off.
  void processSimulationHotkeys();

  // Accessors.
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  Camera& getCamera() { return camera; }
  const glm::mat4& getViewMatrix() const { return viewMatrix; }
  const glm::mat4& getProjectionMatrix() const { return projectionMatrix; }
  Backend::GraphicsDevice* getGraphicsDevice() const { return renderer.getDevice(); }
  Scene::SceneBackend* getScene() const { return scene.get(); }
  Scene::SceneResourceManager& getResourceManager() { return resourceManager; }
  Renderer& getRenderer() { return renderer; }
  Scene::SceneRenderSystem& getSceneRenderSystem() { return sceneRenderSystem; }
  Rasterizer* getRasterizer() const { return rasterizer.get(); }
  PanelManager& getPanelManager() { return panelManager; }
  // The viewer's wireframe switch, handed to the rasteriser every frame.
  bool getWireframe() const { return wireframe; }
  void setWireframe(bool enabled) { wireframe = enabled; }
  InteractionMode getInteractionMode() const { return interactionMode; }
  void setInteractionMode(InteractionMode mode) { interactionMode = mode; }
  UILayoutMode getUILayoutMode() const { return panelManager.getLayoutMode(); }
  void setUILayoutMode(UILayoutMode mode) { panelManager.setLayoutMode(mode); }
  GizmoOperation getGizmoOperation() const { return gizmo.operation; }
  void setGizmoOperation(GizmoOperation operation) { gizmo.operation = operation; }
  GizmoSpace getGizmoSpace() const { return gizmo.space; }
  void setGizmoSpace(GizmoSpace space) { gizmo.space = space; }
  bool getExternalForceDragEnabled() const { return externalForceDragEnabled; }
  void setExternalForceDragEnabled(bool enabled) { externalForceDragEnabled = enabled; }
  bool hasActiveSceneCamera() const { return !activeSceneCameraPath_.empty(); }
  const std::string& activeSceneCameraPath() const { return activeSceneCameraPath_; }
  // A selection whose prim was removed counts as none.
  bool hasSelection() const;
  void clearSelection();
  bool getFrameCaptureActive() const { return frameCaptureActive; }
  void setFrameCaptureActive(bool active) { frameCaptureActive = active; }
  bool consumeVideoRecordingToggleRequested();
  float getCameraMoveSpeed() const { return cameraMoveSpeed; }
  // speed > 0 is stored, anything else (NaN too) stores 0.
  void setCameraMoveSpeed(float speed);
  bool isInitialized() const { return initialized; }
  // The line the last failed initialize printed (for a window failure with
  // GLFW's reason appended); "" after a successful one.
  const std::string& initializeError() const { return initializeError_; }
  uint64_t getFrameIndex() const { return frameIndex; }
  float getDisplayedFps() const { return displayedFps; }
  bool isUIHidden() const { return uiHidden; }
  void setUIHidden(bool hidden) { uiHidden = hidden; }
  Backend::Framebuffer* getPresentedFramebuffer() const { return presentedFramebuffer; }
  Backend::RenderTarget* getSceneResolveTarget() const { return sceneResolveTarget.get(); }
  Backend::RenderTarget* getSceneClearTarget() const { return sceneClearTarget.get(); }
  Backend::Texture* getMsaaColorTexture() const { return msaaColorTexture.get(); }
  Backend::Framebuffer* getSceneFramebuffer() const { return sceneFramebuffer.get(); }
  Camera& getSceneViewCamera() { return sceneViewCamera; }
  Window& getWindow() { return window; }
  // Read-back (app_readback.cpp): packed RGB, 3 bytes per pixel, rows
  // tight, first row the top one when flipped (else the bottom one), of the
  // presented framebuffer; empty before the first frame has presented one
  // (also after initialize: the scene framebuffer holds no picture yet).
  // Device read-back errors pass through.
  std::vector<uint8_t> readRgbPixels(bool flipVertically);
  std::vector<uint8_t> readRgbPixelsResized(int width, int height, bool flipVertically);
  Backend::Texture* getPresentedTexture() const;
  // An 8-bit RGB PNG at the presented framebuffer's own size; false when
  // there is nothing to read (no frame yet), the bytes do not match that
  // size (*error 0), or the file cannot be written (*error the errno, e.g.
  // ENOENT for a missing folder; no partial file is left).
  bool writePixelsPNG(const std::string& path, bool flipVertically, int* error = nullptr);
  // ./tmp/{frameIndex}_YYYYmmdd_HHMMSS_mmm.png of the presented image,
  // reported on the standard output; run by the frame when requested.
  bool writeScreenshotFrame();
  // ./tmp/camera_view/camera_view_{frameIndex}_..._mmm.png of the active
  // scene camera's preview, rendered at width x height (aspect <= 0: width /
  // height); false (no directory made) without a preview to render.
  bool writeActiveSceneCameraPreviewPNG(int width, int height, float aspect);

  // ---- Viewer input (app_input.cpp) ----
  // True while the editor UI owns the pointer: the viewport's
  // view-orientation widget is in use, or ImGui wants the mouse and the
  // pointer is not over the editor viewport image. A hidden UI wants nothing.
  bool shouldBlockMouseInput() const;
  // The pointer is over the editor viewport image (UI shown, EDITOR layout,
  // viewport panel open, no popup open, image hovered and of positive size).
  bool isEditorViewportInputActive() const;
  // The cursor in normalised device coordinates (y up): relative to the
  // editor viewport image in the EDITOR layout when it is shown with a
  // positive size, else to the window. (0, 0) for a zero size.
  glm::vec2 getMouseNDC() const;
  // A window point (screen coordinates) in normalised device coordinates.
  glm::vec2 getScreenToNDC(float x, float y) const;
  // Written by the editor viewport panel each time it is drawn.
  ViewportPanelState& getViewportPanelState() { return viewportState; }

  // ---- Picking, selection, force drag and gizmo (app_picking.cpp) ----
  // No hit: handle and instance -1, no prim, SCENE_GRAPH, all else zero.
  static RayPickResult noHit();
  // World-space ray through the cursor from this frame's view and
  // projection. Its direction is zero when the view or the image has no
  // size (or the matrices are singular): such a ray hits nothing.
  Geometry::Ray getMouseRay() const;
  RayPickResult pickMouse() const { return rayPick(getMouseRay()); }
  // Nearest instance hit; no hit without a rasteriser, for a ray without a
  // finite non-zero direction, or on a prim that is not pickable.
  RayPickResult rayPick(const Geometry::Ray& ray) const;
  // Selects the prim (null or not selectable: clears the selection, no
  // hook) and reports it through onRayPicked.
  void selectPrim(Scene::Prim* prim);
  // The world matrix of the pick's manipulation target; false (out
  // untouched) unless the pick hits a SCENE_GRAPH prim whose target exists,
  // is active and neither it nor the picked prim refuses manipulation.
  bool getPickTransform(const RayPickResult& pick, glm::mat4& out) const;
  // Sets that target's world matrix, under the same checks.
  bool setPickTransform(const RayPickResult& pick, const glm::mat4& matrix);
  // The EDIT-mode gizmo of the selection drawn over the rectangle (screen
  // coordinates) into drawList (the foreground list when null); writes each
  // change back. The second form uses the viewer camera and the main
  // viewport.
  void renderSelectionGizmo(Camera& camera, const ImVec2& min, const ImVec2& size, ImDrawList* drawList);
  void renderSelectionGizmo();
  const RayPickResult& getSelection() const { return selection; }
  const RayPickResult& getLastPick() const { return lastPick; }
  bool isForceDragActive() const { return forceDragActive; }
  // Ends an active force drag (onForceDragEnd after the state is reset);
  // nothing without one. For the prim-removal service as well.
  void endForceDrag();
  // lastPick becomes no hit (the prim-removal service uses it).
  void resetLastPick();

  // ---- Scene cameras, preview and overlays (app_scene_camera.cpp) ----
  // The active scene camera is kept by path and looked up at every use.
  Scene::Prim* activeSceneCameraPrim() const;
  // False for null or non-CAMERA prims (the active camera is then kept); a
  // camera prim without a camera component gets one with its defaults.
  bool setActiveSceneCamera(Scene::Prim* prim);
  void clearActiveSceneCamera() { activeSceneCameraPath_.clear(); }
  // Pose and lens of the active camera into sceneViewCamera; false, and the
  // path cleared, when the prim is gone, retyped or has no attached camera.
  bool syncActiveSceneCameraView();
  // The active camera's image at width x height pixels (both at least
  // kMinPreviewSide), post-processed like the main view; aspect <= 0 means
  // width / height. The texture is owned by the App and valid until the next
  // preview. Null before initialisation, without an active camera or for a
  // smaller side.
  static constexpr int kMinPreviewSide = 2;
  Backend::Texture* renderActiveSceneCameraPreview(int width, int height, float aspect);
  // Per-frame debug line batches for the camera prims (glyphs, the selected
  // one's frustum) and the selected light.
  void renderSelectedCameraOverlay();
  void renderSelectedLightOverlay();
  // ImGui windows of the UI step: the "REC" badge while frame capture is
  // active and the keyboard and mouse help while it is toggled on.
  void renderRecordingIndicator();
  void renderShortcutHelp();
  // The badge window's ImGui flags: no title bar, resize, scrollbar,
  // collapse, saved settings, mouse or nav inputs, nav focus or focus on
  // appearing; always auto-resized.
  static int recordingIndicatorWindowFlags();
  bool isShortcutHelpVisible() const { return shortcutHelpVisible; }
  void setShortcutHelpVisible(bool visible) { shortcutHelpVisible = visible; }

  // ---- Scene, renderable, light and text services (app_services.cpp) ----
  // Bad arguments are not errors: each call returns its empty result (null
  // prim and kInvalidRenderable, false, or nothing). Exceptions of the scene,
  // renderer and loaders pass through.
  static constexpr uint32_t kInvalidRenderable = 0xFFFFFFFFu;

  struct MeshPrimDesc {
    Material* material = nullptr;  // required; not owned
    std::string path;              // absolute prim path; required
    Scene::MeshData meshData;      // moved into the prim
    glm::vec3 translation{0.0f};
    glm::vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};  // quaternion (x, y, z, w), normalised on use
    glm::vec3 scale{1.0f};
    glm::vec4 color{1.0f};  // display colour and alpha
    bool doubleSided = false;
    bool castsShadow = true;
  };
  // The prim (null when none was made) and its renderable handle.
  struct MeshPrimResult {
    Scene::Prim* prim = nullptr;
    uint32_t handle = kInvalidRenderable;
  };

  MeshPrimResult addMeshPrim(MeshPrimDesc desc);
  MeshPrimResult addSkinnedMeshPrim(Material* material, const std::string& path, Scene::SkinnedMeshData mesh,
                                    glm::vec3 translation, glm::vec4 color, bool castsShadow);
  uint32_t addRenderable(Material* material, Scene::Prim* prim, TransformSource source);
  uint32_t addSkinnedRenderable(Material* material, Scene::Prim* prim, const Scene::SkinnedMeshData& mesh,
                                TransformSource source);
  // The prim and its subtree with their renderables; clears the selection,
  // the hover and last picks, an active drag on them and an active scene
  // camera inside. The root "/" is never removed.
  bool removePrim(const std::string& path);
  bool removePrim(Scene::Prim* prim);
  // The prim out of one renderable (its render component when that is the
  // renderable's).
  void removePrim(uint32_t handle, Scene::Prim* prim);

  void updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms, const InstanceColors& colors);
  bool getRenderableInstanceTransform(uint32_t handle, int instance, glm::mat4& out) const;
  bool setRenderableInstanceTransform(uint32_t handle, int instance, const glm::mat4& transform);
  void setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc);
  void setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors);
  void setRenderableDoubleSided(uint32_t handle, bool doubleSided);
  void setRenderableCastsShadow(uint32_t handle, bool castsShadow);
  void setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff);
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role);
  void setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot);
  void updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                const std::vector<glm::vec3>& normals);
  void updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices);
  // Raw float arrays (read, never kept): transforms are count column-major
  // 4x4 matrices, colours 0, 1 (repeated) or count RGBA; skinning matrices
  // are row-major. A call whose pointers or counts disagree does nothing.
  void updateRenderableTransforms(uint32_t handle, const float* transforms, const float* colors, size_t count,
                                  size_t colorCount);
  void setRenderableColors(uint32_t handle, const float* rgba, size_t count);
  void updateRenderableGeometry(uint32_t handle, const float* positions, const float* normals, size_t positionCount,
                                size_t normalCount);
  void updateRenderableSkinningMatrices(uint32_t handle, const float* matrices, size_t count);

  // The prim at "/lights/default_directional" (defined when missing), or null.
  Scene::Prim* defaultDirectionalLightPrim();
  // Each changes one field of the default light (normalised direction, colour
  // and ambient clamped to [0, 1], intensity at least 0); a direction shorter
  // than 1e-4 changes nothing.
  void setLightDirection(const glm::vec3& direction);
  void setLightColor(const glm::vec3& color);
  void setLightIntensity(float intensity);
  void setLightAmbient(const glm::vec3& ambient);

  // Debug lines, points, text and skybox of the rasteriser; nothing before
  // initialisation.
  void logDebugLines(const std::string& path, const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                     const std::vector<glm::vec4>& colors, float width, bool hidden);
  void logDebugAxes(const std::string& path, const glm::mat4& transform, float length, float width, bool hidden);
  void logDebugAxes(const std::string& path, const glm::vec3& origin, const glm::vec3& xAxis, const glm::vec3& yAxis,
                    const glm::vec3& zAxis, float length, float width, bool hidden);
  void clearDebugLines(const std::string& path);
  void logDebugPoints(const std::string& path, std::span<const glm::vec3> points, std::span<const glm::vec4> colors,
                      float size, bool hidden, bool overlay);
  void clearDebugPoints(const std::string& path);
  void setWorldText(const std::string& name, const WorldTextDesc& desc);
  void setWorldTextString(const std::string& name, std::string text);
  void setWorldTextPosition(const std::string& name, const glm::vec3& position);
  void setWorldTextHidden(const std::string& name, bool hidden);
  void removeWorldText(const std::string& name);
  void clearWorldText();
  void setScreenText(const std::string& name, const ScreenTextDesc& desc);
  void setScreenTextString(const std::string& name, std::string text);
  void setScreenTextPosition(const std::string& name, const glm::vec2& pixels);
  void setScreenTextHidden(const std::string& name, bool hidden);
  void removeScreenText(const std::string& name);
  void clearScreenText();
  void setSkybox(const std::string& imagePath);
  void setSkybox(const std::vector<std::string>& faceImagePaths);

  // Up-axis conversions: the cyclic permutation that carries from's up
  // component onto to's (a proper rotation); quaternions keep w and are not
  // normalised. The float quaternion forms take w first.
  glm::vec3 axisPos(const glm::vec3& v, UpAxis from, UpAxis to) const;
  glm::vec3 axisPos(float x, float y, float z, UpAxis from, UpAxis to) const;
  glm::vec3 upPos(const glm::vec3& v, UpAxis from) const;
  glm::vec3 upPos(float x, float y, float z, UpAxis from) const;
  glm::quat axisQuat(const glm::quat& q, UpAxis from, UpAxis to) const;
  glm::quat axisQuat(float w, float x, float y, float z, UpAxis from, UpAxis to) const;
  glm::quat upQuat(const glm::quat& q, UpAxis from) const;
  glm::quat upQuat(float w, float x, float y, float z, UpAxis from) const;
  UpAxis getUpAxis() const { return upAxis; }

  // A BVH motion (scale applied to lengths) with one prim per joint under
  // rootPath + "/skeleton_tree"; an empty rootPath becomes "/" plus a safe
  // token of the motion's name or the file's stem. Loader errors propagate;
  // before initialisation std::runtime_error "defineSkeletonTree requires
  // scene".
  Animation::SkeletonMotion loadBVHMotion(const std::string& path, float scale, const std::string& rootPath);

  // The seams of time, sleep and key queries (tests replace them).
  void setSystemHooks(const AppSystemHooks& hooks) { systemHooks = hooks; }

  // The seam through which the editor panels are added at initialisation
  // (step "panels"); the default adds none. Returns the viewport panel, if
  // one was added.
  using PanelFactory = Panel* (*)(App& app, PanelManager& manager);
  static void setPanelFactory(PanelFactory factory) { panelFactory_ = factory; }

 protected:
  // Input of the frame: the keys, then the pointer movement gathered since
  // the last call turned into viewer-camera motion (app_input.cpp).
  virtual void processInput();
  // A key through the key seam; false without a window.
  bool keyDown(int key) const;
  bool shiftKeyDown() const;
  // getMouseNDC's value; false when the area it is relative to has no size.
  bool cursorNDC(glm::vec2& ndc) const;
  // The frame's pointer step: click pick, drag update, hover pick.
  void processPointer();
  // Picks and a drag whose prim was destroyed (the scene API removes prims
  // without the App) become no hit; a drag on such a prim ends.
  void dropRemovedPicks();
  void storeSelection(const RayPickResult& pick);
  void storeLastPick(const RayPickResult& pick);
  Scene::Prim* selectedManipulationTarget() const;
  // Everything that holds GPU names, in reverse declaration order, while the
  // context is current; the device last.
  void releaseGpuObjects();
  void releaseSceneTargets();
  // The scene framebuffer, its multisampled targets, the selection mask,
  // the post-processor and outline at w x h, and the viewer camera's
  // projection for that size; nothing when the size is already that.
  void resizeSceneTargets(int w, int h);
  // At the start of a frame: the scene size this frame's view wants.
  void fitSceneTargets();
  bool directView() const;
  void recordFrameMetadata(Backend::ProfileContext& profile);
  void submitEmptyPass(Backend::RenderTarget* target, const char* profileName);

  int width = 0;
  int height = 0;
  int windowWidth = 0;
  int windowHeight = 0;
  int sceneWidth = 0;
  int sceneHeight = 0;
  bool uiHidden = false;
  bool wireframe = false;
  bool initialized = false;
  std::string initializeError_;
  bool screenshotRequested = false;
  bool videoRecordingToggleRequested = false;
  bool frameCaptureActive = false;
  bool pickRequested = false;
  bool shortcutHelpVisible = false;
  uint64_t frameIndex = 0;
  float cameraMoveSpeed = 15.0f;
  glm::mat4 viewMatrix{1.0f};
  glm::mat4 projectionMatrix{1.0f};
  UpAxis upAxis = UpAxis::Y;
  Window window;
  Camera camera;
  Camera sceneViewCamera;
  PanelManager panelManager;
  float uiScale = 1.0f;
  std::unique_ptr<Backend::GraphicsDevice> device;
  std::unique_ptr<Backend::Framebuffer> sceneFramebuffer;
  std::unique_ptr<Backend::Texture> msaaColorTexture;
  std::unique_ptr<Backend::Texture> msaaDepthStencilTexture;
  std::unique_ptr<Backend::TextureView> msaaColorView;
  std::unique_ptr<Backend::TextureView> resolveColorView;
  std::unique_ptr<Backend::TextureView> msaaDepthStencilView;
  std::unique_ptr<Backend::RenderTarget> sceneClearTarget;
  std::unique_ptr<Backend::RenderTarget> sceneDrawTarget;
  std::unique_ptr<Backend::RenderTarget> sceneResolveTarget;
  std::unique_ptr<Backend::Framebuffer> selectionMaskFramebuffer;
  std::unique_ptr<Backend::Framebuffer> previewFramebuffer;
  std::unique_ptr<PostProcessor> previewPostProcessor;
  int previewSize[2] = {0, 0};
  Backend::Framebuffer* presentedFramebuffer = nullptr;
  std::unique_ptr<Scene::SceneBackend> scene;
  std::unique_ptr<Rasterizer> rasterizer;
  std::unique_ptr<PostProcessor> postProcessor;
  std::unique_ptr<SelectionOutlineProcessor> selectionOutline;
  Renderer renderer;
  Scene::SceneRenderSystem sceneRenderSystem;
  Scene::SceneResourceManager resourceManager;
  InteractionMode interactionMode = InteractionMode::INSPECT;
  RayPickResult lastPick = noHit();
  RayPickResult selection = noHit();
  bool forceDragActive = false;
  RayPickResult forceDragPick = noHit();
  glm::vec3 forceDragAnchor{0.0f};
  glm::vec3 forceDragPlaneNormal{0.0f, 0.0f, 1.0f};
  bool externalForceDragEnabled = false;
  GizmoController gizmo;
  // The prims of selection, lastPick and forceDragPick, checked before use.
  Scene::PrimHandle selectionPrim;
  Scene::PrimHandle lastPickPrim;
  Scene::PrimHandle forceDragPrim;
  // Set by the frame's view step while an active scene camera drives the view.
  bool sceneCameraDrivesView = false;
  Panel* viewportPanel = nullptr;
  ViewportPanelState viewportState;
  std::string activeSceneCameraPath_;
  std::unique_ptr<InputState> inputState;
  std::unique_ptr<FrameTiming> frameTiming;
  float renderHz = 0.0f;
  FixedStepClock clock;
  bool simulationHotkeysEnabled = false;
  bool enterWasDown = false;
  bool spaceWasDown = false;
  bool backspaceWasDown = false;
  std::function<void()> simulationResetHandler;
  float displayedFps = 0.0f;
  double fpsWindowStart = 0.0;
  int fpsFrameCount = 0;

  AppSystemHooks systemHooks = defaultAppSystemHooks();

 private:
  static inline PanelFactory panelFactory_ = nullptr;
};

}  // namespace HX
