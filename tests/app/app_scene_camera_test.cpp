/*
 * Checks how the App's view follows a scene camera, how the camera preview is sized, which line
 * segments the camera and light overlays draw, and when the recording badge and the shortcut help
 * appear. A test initialises an App, changes the scene, the selection or a UI switch, then calls a
 * render method and reads the result back from the debug renderer's line batches, the preview
 * framebuffer or ImGui's own window records. CameraApp opens the selection and the preview
 * framebuffer to the tests, and HelpLogApp captures a frame's text. The overlay tests count
 * segments by colour, so the order in which glyphs are drawn matters to them.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/app.h"
#include "app_fixture.h"
#include "backend/graphics_device.h"
#include "render/rasterizer.h"
#include "scene/camera_component.h"
#include "scene/light_component.h"
#include "scene/prim.h"

namespace {

using HX::App;
using HX::Scene::Prim;
using HX::Scene::PrimType;
using HX::Test::AppTest;
using glm::vec3;
using glm::vec4;

// Keys of the debug renderer's line batches; the helpers below look the overlays up by these exact
// strings.
constexpr const char* kCameraOverlay = "/__editor__/selected_camera_overlay";
constexpr const char* kLightOverlay = "/__editor__/selected_light_overlay";

// Widens access to selection and preview state, so that a test can select a prim without casting a
// ray.
class CameraApp : public App {
 public:
  void select(Prim* prim) {
    if (prim == nullptr) {
      clearSelection();
      return;
    }
    // Starts from a miss and sets just the hit flag and the prim, so the other fields keep their
    // no-hit values.
    HX::RayPickResult pick = noHit();
    pick.hit = true;
    pick.prim = prim;
    storeSelection(pick);
  }
  HX::Backend::Framebuffer* preview() const { return previewFramebuffer.get(); }
};

class AppSceneCamera : public AppTest {
 protected:
  // The overlay batch's segments as (colour, count) runs; empty when absent.
  static std::vector<std::pair<vec4, size_t>> runs(App& app, const char* path) {
    // Two vertices make one segment, and the first vertex gives its colour. Neighbouring segments
    // of equal colour merge into one run, so 8 green segments followed by 20 blue ones give
    // {green, 8}, {blue, 20}. The same colour coming back later starts a new run, which makes the
    // result sensitive to drawing order.
    const auto& batches = app.getRasterizer()->debugRenderer().lineBatches();
    std::vector<std::pair<vec4, size_t>> out;
    const auto it = batches.find(path);
    if (it == batches.end()) return out;
    const auto& vertices = it->second.vertices;
    // Written as v + 1 < size because size - 1 would wrap around for an empty batch; an unpaired
    // last vertex is left out.
    for (size_t v = 0; v + 1 < vertices.size(); v += 2) {
      if (out.empty() || out.back().first != vertices[v].color) out.emplace_back(vertices[v].color, 0);
      ++out.back().second;
    }
    return out;
  }
  static size_t segments(App& app, const char* path) {
    // An absent batch and an empty one both count as 0, so a zero here does not tell them apart.
    size_t n = 0;
    for (const auto& run : runs(app, path)) n += run.second;
    return n;
  }
  static float lineWidth(App& app, const char* path) {
    // at() throws for an absent batch, so callers ask for the width once segments are known to
    // exist.
    return app.getRasterizer()->debugRenderer().lineBatches().at(path).width;
  }
};

TEST_F(AppSceneCamera, ActiveCameraByPathAndItsLens) {
  CameraApp app;
  initialize(app, HX::UpAxis::Y, true);
  Prim* xform = app.getScene()->definePrim("/rig", PrimType::XFORM);
  Prim* camera = app.getScene()->definePrim("/rig/cam", PrimType::CAMERA);
  // Null and a prim of another type are both refused, and a refusal leaves no active camera
  // behind.
  EXPECT_FALSE(app.setActiveSceneCamera(nullptr));
  EXPECT_FALSE(app.setActiveSceneCamera(xform));
  EXPECT_FALSE(app.hasActiveSceneCamera());

  ASSERT_TRUE(app.setActiveSceneCamera(camera));
  EXPECT_EQ(app.activeSceneCameraPath(), "/rig/cam");
  EXPECT_EQ(app.activeSceneCameraPrim(), camera);
  // The prim was defined without a component; activating it adds one with the default lens checked
  // below.
  const auto component = camera->getCameraComponent();
  ASSERT_NE(component, nullptr) << "a camera component is added";
  EXPECT_EQ(component->verticalFovDegrees(), 45.0f);
  EXPECT_FLOAT_EQ(component->nearPlane(), 0.1f);
  EXPECT_EQ(component->farPlane(), 100.0f);
  EXPECT_FALSE(app.setActiveSceneCamera(xform)) << "an XFORM keeps the previous camera";
  EXPECT_EQ(app.activeSceneCameraPath(), "/rig/cam");

  // The lens is kept outside the viewer camera's [10, 90] degrees.
  struct Lens {
    float fov, nearPlane, farPlane;
  };
  // 120 lies above the viewer camera's limit of 90 degrees and 5 below its limit of 10, so a clamp
  // on either side would break the exact comparisons.
  for (const Lens lens : {Lens{120.0f, 0.5f, 40.0f}, Lens{5.0f, 0.01f, 1000.0f}}) {
    component->setPerspective(lens.fov, lens.nearPlane, lens.farPlane);
    camera->setLocalTranslation(vec3(1, 2, 3));
    ASSERT_TRUE(app.syncActiveSceneCameraView());
    HX::Camera& view = app.getSceneViewCamera();
    EXPECT_EQ(view.fov, lens.fov);
    EXPECT_EQ(view.getNearPlane(), lens.nearPlane);
    EXPECT_EQ(view.getFarPlane(), lens.farPlane);
    EXPECT_EQ(view.getCameraPos(), component->position());
    EXPECT_EQ(view.getTargetPos(), component->position() + component->forward());
  }

  // The hidden UI is the direct view: the scene camera drives the frame.
  app.renderFrameOnce();
  EXPECT_EQ(app.getViewMatrix(), component->viewMatrix());
  // The aspect is that of a 320 by 240 frame, about 1.333; the float literals keep the division
  // from truncating to 1.
  EXPECT_EQ(app.getProjectionMatrix(), component->projectionMatrix(320.0f / 240.0f));

  // Removed behind the App's back: the next sync gives the view back.
  ASSERT_TRUE(app.getScene()->removePrim("/rig"));
  EXPECT_FALSE(app.syncActiveSceneCameraView());
  EXPECT_FALSE(app.hasActiveSceneCamera());
  app.renderFrameOnce();
  EXPECT_EQ(app.getViewMatrix(), app.getCamera().viewMatrix);
}

// A camera prim whose pose is not finite cannot drive the view: the frame
// runs on the viewer camera (no exception from the frame), and the scene
// camera drives again once its pose is finite.
TEST_F(AppSceneCamera, ANonFinitePoseLeavesTheViewToTheViewerCamera) {
  CameraApp app;
  initialize(app, HX::UpAxis::Y, true);
  Prim* camera = app.getScene()->definePrim("/cam", PrimType::CAMERA);
  ASSERT_TRUE(app.setActiveSceneCamera(camera));
  // A copy, not a reference: it keeps the pose from before the bad translation for the comparison
  // below.
  const HX::Camera before = app.getSceneViewCamera();
  camera->setLocalTranslation(vec3(std::nanf(""), 0, 0));
  EXPECT_FALSE(app.syncActiveSceneCameraView());
  EXPECT_TRUE(app.hasActiveSceneCamera()) << "still the active camera";
  // NaN compares unequal to itself, so this would fail if the bad position had reached the view
  // camera.
  EXPECT_EQ(app.getSceneViewCamera().getCameraPos(), before.getCameraPos());
  app.renderFrameOnce();
  EXPECT_EQ(app.getViewMatrix(), app.getCamera().viewMatrix);

  camera->setLocalTranslation(vec3(0, 1, 4));
  // No explicit sync call comes before this frame; rendering it is enough to pick up the repaired
  // pose.
  app.renderFrameOnce();
  EXPECT_EQ(app.getViewMatrix(), camera->getCameraComponent()->viewMatrix());
}

TEST_F(AppSceneCamera, PreviewIsMadeOnceAndFollowsTheRequestedSize) {
  CameraApp app;
  EXPECT_EQ(app.renderActiveSceneCameraPreview(640, 480, 0.0f), nullptr) << "before initialisation";
  initialize(app);
  EXPECT_EQ(app.renderActiveSceneCameraPreview(640, 480, 0.0f), nullptr) << "no active camera";
  ASSERT_TRUE(app.setActiveSceneCamera(app.getScene()->definePrim("/cam", PrimType::CAMERA)));
  // A side of 1 is refused in either direction, and the refusal comes before any framebuffer is
  // made, as the null preview() shows.
  EXPECT_EQ(app.renderActiveSceneCameraPreview(1, 100, 0.0f), nullptr);
  EXPECT_EQ(app.renderActiveSceneCameraPreview(100, 1, 0.0f), nullptr);
  EXPECT_EQ(app.preview(), nullptr);

  // The smallest preview: what the camera view's capture limit raises a side to.
  constexpr int kMin = HX::App::kMinPreviewSide;
  HX::Backend::Texture* image = app.renderActiveSceneCameraPreview(kMin, kMin, 0.0f);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), kMin);
  image = app.renderActiveSceneCameraPreview(640, 480, 0.0f);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), 640);
  EXPECT_EQ(image->getHeight(), 480);
  // Kept to compare addresses after the next size change: the same framebuffer must be resized in
  // place.
  HX::Backend::Framebuffer* framebuffer = app.preview();
  ASSERT_NE(framebuffer, nullptr);
  // The third argument changes from 0 to 2 here, yet the image still has exactly the requested 200
  // by 100.
  image = app.renderActiveSceneCameraPreview(200, 100, 2.0f);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), 200);
  EXPECT_EQ(image->getHeight(), 100);
  EXPECT_EQ(app.preview(), framebuffer) << "resized, not made again";
  EXPECT_EQ(framebuffer->getColorTexture()->getWidth(), 200);
}

TEST_F(AppSceneCamera, CameraOverlayGlyphsAndTheSelectedFrustum) {
  CameraApp app;
  initialize(app);
  auto camera = [&](const char* path, vec3 at) {
    Prim* prim = app.getScene()->definePrim(path, PrimType::CAMERA);
    prim->addCameraComponent();
    prim->setLocalTranslation(at);
    return prim;
  };
  Prim* active = camera("/active", vec3(0, 0, 5));
  Prim* selected = camera("/selected", vec3(3, 0, 5));
  // Neither the inactive nor the hidden camera adds segments, so the run lists below hold two
  // glyphs and not four.
  camera("/inactive", vec3(6, 0, 5))->setActive(false);
  camera("/hidden", vec3(9, 0, 5))->setVisible(false);
  ASSERT_TRUE(app.setActiveSceneCamera(active));
  app.select(selected);
  app.renderSelectedCameraOverlay();
  const vec4 blue(0.34f, 0.74f, 1.0f, 1.0f), green(0.42f, 0.96f, 0.74f, 1.0f), grey(0.54f, 0.62f, 0.72f, 1.0f);
  // A glyph takes 8 segments. The selected camera adds the 12 edges of its frustum, hence 8 + 12 =
  // 20 blue ones after the 8 green ones of the active camera.
  EXPECT_EQ(runs(app, kCameraOverlay), (std::vector<std::pair<vec4, size_t>>{{green, 8}, {blue, 20}}));
  EXPECT_EQ(lineWidth(app, kCameraOverlay), 1.5f);

  // Glyph sizes: 0.42 for the active and selected ones, 0.32 for the rest
  // (the view line of a glyph is 0.72 of its size long).
  const auto& vertices = app.getRasterizer()->debugRenderer().lineBatches().at(kCameraOverlay).vertices;
  // Vertices 8 and 9 are the fifth segment of the first glyph, its view line: 0.72 * 0.42 = 0.3024
  // here, and 0.72 * 0.32 = 0.2304 once that camera is neither active nor selected.
  EXPECT_NEAR(glm::length(vertices[9].position - vertices[8].position), 0.72f * 0.42f, 1e-5f);
  app.select(nullptr);
  ASSERT_TRUE(app.setActiveSceneCamera(selected));
  app.renderSelectedCameraOverlay();
  EXPECT_EQ(runs(app, kCameraOverlay), (std::vector<std::pair<vec4, size_t>>{{grey, 8}, {green, 8}}));
  EXPECT_NEAR(glm::length(vertices[9].position - vertices[8].position), 0.72f * 0.32f, 1e-5f);

  // An orthographic selection has its box; hiding the UI clears the batch.
  selected->getCameraComponent()->setOrthographic(4.0f, 0.1f, 10.0f);
  app.select(selected);
  app.renderSelectedCameraOverlay();
  // The camera is now both active and selected: 8 for the other glyph, 8 for its own and 12 for
  // the box make 28.
  EXPECT_EQ(segments(app, kCameraOverlay), 28u);
  app.setUIHidden(true);
  app.renderSelectedCameraOverlay();
  EXPECT_EQ(segments(app, kCameraOverlay), 0u);
}

TEST_F(AppSceneCamera, LightOverlayFollowsTheSelectedLight) {
  CameraApp app;
  initialize(app);
  Prim* spot = app.getScene()->definePrim("/spot", PrimType::LIGHT);
  HX::Scene::SpotLight spotLight;
  spotLight.range = 10.0f;
  spotLight.outerConeAngle = 0.5236f;
  spotLight.innerConeAngle = 0.3f;
  spot->setSpotLight(spotLight);
  Prim* point = app.getScene()->definePrim("/point", PrimType::LIGHT);
  point->setPointLight(HX::Scene::PointLight{});
  Prim* mesh = app.getScene()->definePrim("/mesh", PrimType::MESH);

  struct Case {
    Prim* selected;
    size_t segments;
  };
  // The cases without a light come last on purpose of the check: the batch is full from the case
  // before, so 0 segments proves that stale lines are cleared. The counts are 64 + 5 = 69 for the
  // spot, 3 * 64 = 192 for the point light and 5 for the directional light.
  const Case cases[] = {{spot, 64 + 5}, {point, 3 * 64}, {app.defaultDirectionalLightPrim(), 5}, {mesh, 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    app.select(c.selected);
    app.renderSelectedLightOverlay();
    const auto r = runs(app, kLightOverlay);
    EXPECT_EQ(segments(app, kLightOverlay), c.segments) << (c.selected ? c.selected->getPath() : "none");
    // With no segments there may be no run to index and no batch for lineWidth() to find.
    if (c.segments > 0) {
      EXPECT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].first, vec4(1.0f, 0.83f, 0.22f, 1.0f));
      EXPECT_EQ(lineWidth(app, kLightOverlay), 1.5f);
    }
  }
  // The spot cone is as long as the light's range.
  app.select(spot);
  app.renderSelectedLightOverlay();
  const auto& vertices = app.getRasterizer()->debugRenderer().lineBatches().at(kLightOverlay).vertices;
  // The last two vertices form the batch's final segment, whose length must equal the range of 10
  // set above.
  EXPECT_NEAR(glm::length(vertices.back().position - vertices[vertices.size() - 2].position), 10.0f, 1e-4f);
  // The frame draws both overlays; a hidden UI clears them.
  app.setUIHidden(true);
  app.renderFrameOnce();
  EXPECT_EQ(segments(app, kLightOverlay), 0u);
}

// The expected value is a literal, so adding, dropping or swapping a flag fails the test. It has
// ten bits set: 1 + 2 + 8 + 32 + 64 + 256 + 512 + 4096 + 65536 + 131072 = 201579.
TEST(RecordingIndicatorFlags, AreTheTenNamedFlags) { EXPECT_EQ(App::recordingIndicatorWindowFlags(), 201579); }

TEST_F(AppSceneCamera, BadgeAndHelpAreDrawnWithTheUIOnly) {
  CameraApp app;
  initialize(app);
  app.setFrameCaptureActive(true);
  app.setShortcutHelpVisible(true);
  app.renderFrameOnce();
  app.renderFrameOnce();  // auto-resized windows take their size in their second frame
  // Number of the last frame that drew both windows; the end of the test compares against it
  // again.
  const int frame = ImGui::GetFrameCount();
  ImGuiWindow* badge = ImGui::FindWindowByName("##RecordingIndicator");
  ImGuiWindow* help = ImGui::FindWindowByName("Keyboard & Mouse Help");
  ASSERT_NE(badge, nullptr);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(badge->LastFrameActive, frame);
  EXPECT_EQ(help->LastFrameActive, frame);
  // Masked, because ImGui may set further flags of its own on a window.
  EXPECT_EQ(badge->Flags & App::recordingIndicatorWindowFlags(), App::recordingIndicatorWindowFlags());
  // Top-right corner 18 px inside the work area.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // With a work area starting at x = 0 and 320 wide, the badge's right edge would be at 302. The
  // position depends on the badge's width, so it needs the settled size of the second frame.
  EXPECT_FLOAT_EQ(badge->Pos.x + badge->Size.x, viewport->WorkPos.x + viewport->WorkSize.x - 18.0f);
  EXPECT_FLOAT_EQ(badge->Pos.y, viewport->WorkPos.y + 18.0f);
  EXPECT_GE(help->Size.x, 360.0f);
  // The table's ID is hashed from the window's ID, so the lookup finds it only while the table is
  // begun with no extra ID pushed inside the help window.
  EXPECT_NE(ImGui::TableFindByID(help->GetID("ShortcutHelpTable")), nullptr);

  // Hidden UI: neither window is drawn.
  app.setUIHidden(true);
  // Two frames follow, one with the UI hidden and both switches on, one with the UI shown and both
  // switches off. LastFrameActive still holding the old frame number covers both reasons for not
  // drawing.
  app.renderFrameOnce();
  app.setUIHidden(false);
  app.setFrameCaptureActive(false);
  app.setShortcutHelpVisible(false);
  app.renderFrameOnce();
  EXPECT_EQ(badge->LastFrameActive, frame);
  EXPECT_EQ(help->LastFrameActive, frame);
}

// The help as drawn: ImGui's text log of the frame's UI from the
// `preRender` hook, read as the UI frame ends.
class HelpLogApp : public App {
 public:
  void preRender() override {
    // The hook is added once per object. A second one would run after the first had emptied the
    // log, and would overwrite the text with an empty string.
    if (!hooked) {
      ImGuiContextHook hook;
      hook.Type = ImGuiContextHookType_EndFramePre;
      // ImGui takes a plain function pointer, so the lambda captures nothing and gets the object
      // through UserData.
      hook.Callback = [](ImGuiContext* context, ImGuiContextHook* self) {
        // The copy must come before LogFinish(), which clears the buffer. Finishing in turn lets
        // the next frame's LogToBuffer() start a new log, as it does nothing while one is running.
        static_cast<HelpLogApp*>(self->UserData)->text = context->LogBuffer.c_str();
        ImGui::LogFinish();
      };
      hook.UserData = this;
      ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
      hooked = true;
    }
    ImGui::LogToBuffer(0);
  }
  std::string text;
  bool hooked = false;
};

// The "Simulation" section: "Enter / Space" "Disabled" with the hotkeys off;
// Enter and Space with them on; Backspace too while a reset handler is set.
TEST_F(AppSceneCamera, TheHelpListsTheSimulationKeysThatAct) {
  HelpLogApp app;
  initialize(app);
  app.setShortcutHelpVisible(true);
  struct Row {
    const char* input;
    const char* action;
  };
  const auto shows = [&](const Row& row) {
    // The action is searched from the input's first appearance to the end of the text, not just
    // within its row. "Enter" also matches inside "Enter / Space", which is why the tests check
    // the disabled row separately.
    const size_t at = app.text.find(row.input);
    return at != std::string::npos && app.text.find(row.action, at) != std::string::npos;
  };
  // Twice: an auto-resized window draws its items from its second frame.
  const auto draw = [&] {
    app.renderFrameOnce();
    app.renderFrameOnce();
  };
  const Row disabled{"Enter / Space", "Disabled"}, enter{"Enter", "Pause / Resume"}, space{"Space", "Pause / Step"},
      reset{"Backspace", "Reset Simulation"};

  draw();
  EXPECT_TRUE(shows(disabled)) << app.text;
  EXPECT_FALSE(shows(reset));
  // A handler alone is not enough to list Backspace; the hotkeys must be on as well.
  app.setSimulationResetHandler([] {});
  draw();
  EXPECT_FALSE(shows(reset)) << "a reset the hotkeys do not reach";
  app.setSimulationHotkeysEnabled(true);
  draw();
  EXPECT_FALSE(shows(disabled));
  EXPECT_TRUE(shows(enter) && shows(space) && shows(reset)) << app.text;
  // An empty handler takes the reset away again while the hotkeys stay on.
  app.setSimulationResetHandler({});
  draw();
  EXPECT_TRUE(shows(enter) && shows(space));
  EXPECT_FALSE(shows(reset));
}

}  // namespace
