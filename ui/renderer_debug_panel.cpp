/*
 * Draws a window of live controls over renderer, light, shadow and post-processing settings, plus
 * shadow map thumbnails. buildPanel restarts the label column, then runs the section builders,
 * leaving out the rasterizer ones when there is no rasterizer. Settings take two routes: many
 * fields are bound to a widget by address and change in place, while values that need a setter, a
 * cast or a range check are copied to a local and written back only when the widget reports an
 * edit. The section builders use the App without a null check, because buildPanel has already made
 * one.
 */
#include "ui/renderer_debug_panel.h"

#include <algorithm>

#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "app/app.h"
#include "backend/graphics_device.h"
#include "render/post_processor.h"
#include "render/rasterizer.h"
#include "render/selection_outline_processor.h"
#include "ui/panel_guard.h"

namespace HX {

namespace {

// A value typed into a slider (Ctrl+click) is held to the slider's range:
// ranges here are the settings' valid domains (a bloom downsample of 0 or a
// negative iteration count are not).
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp;
// Drawn size of a thumbnail in both directions, whatever the texture's own size, so a map that is
// not square is stretched into one.
constexpr float kPreviewSide = 128.0f;

// A depth texture drawn flipped (its first row is the bottom one).
void shadowPreview(Backend::Texture* depth) {
  // The corner coordinates go from (0,1) at the top left to (1,0) at the bottom right: v falls
  // from 1 to 0 down the image while u still runs left to right, so only the vertical is mirrored.
  ImGui::Image(static_cast<ImTextureID>(depth->getNativeHandle()), ImVec2(kPreviewSide, kPreviewSide), ImVec2(0, 1),
               ImVec2(1, 0));
}

}  // namespace

RendererDebugPanel::RendererDebugPanel(App* a) : app(a) {
  title = "Renderer Debug";
  open = true;
}

void RendererDebugPanel::buildPanel() {
  if (!app) return;
  if (!ImGui::Begin(title.c_str(), &open, 0)) {
    // ImGui wants an End for every Begin, even one that returns false for a collapsed or fully
    // clipped window.
    ImGui::End();
    return;
  }
  // End stays outside the guarded body, so a return from inside the lambda cannot leave the window
  // open on ImGui's stack.
  UI::guardedPanelBody([&] {
    labels_.beginFrame();
    if (ImGui::CollapsingHeader("Controls", ImGuiTreeNodeFlags_DefaultOpen)) buildControls();
    if (ImGui::CollapsingHeader("Post Processing", ImGuiTreeNodeFlags_DefaultOpen)) buildPostProcessing();
    if (ImGui::CollapsingHeader("Selection", 0)) buildSelection();
    if (app->getRasterizer()) buildRasterizerSections();
  });
  ImGui::End();
}

void RendererDebugPanel::buildControls() {
  Renderer& renderer = app->getRenderer();
  BackgroundSettings& bg = renderer.backgroundSettings;
  bool wireframe = app->getWireframe();
  if (ImGui::Checkbox("Wireframe", &wireframe)) app->setWireframe(wireframe);
  ImGui::SeparatorText("Background");
  ImGui::Checkbox("Show Grid", &bg.showGrid);
  ImGui::ColorEdit4(labels_.item("Grid Color", 12.0f).c_str(), glm::value_ptr(bg.gridColor), 0);
  ImGui::ColorEdit4(labels_.item("Background Color", 12.0f).c_str(), glm::value_ptr(bg.backgroundColor), 0);
  ImGui::ColorEdit4(labels_.item("Checker A", 12.0f).c_str(), glm::value_ptr(bg.checkerA), 0);
  ImGui::ColorEdit4(labels_.item("Checker B", 12.0f).c_str(), glm::value_ptr(bg.checkerB), 0);
  static const char* const kShading[] = {"Phong", "PBR"};
  // The stored number is folded to 0 or 1 to index the two labels: a stored 7 shows as Phong. Only
  // the local is folded, so the setting keeps its 7 until the user picks an entry.
  int shading = bg.groundShading == 1 ? 1 : 0;
  if (ImGui::Combo(labels_.item("Ground Shading").c_str(), &shading, kShading, 2, -1)) bg.groundShading = shading;
  ImGui::SliderFloat(labels_.item("Ground Metallic").c_str(), &bg.metallic, 0.0f, 1.0f, "%.3f", kClamp);
  ImGui::SliderFloat(labels_.item("Ground Roughness").c_str(), &bg.roughness, 0.04f, 1.0f, "%.3f", kClamp);
  // A drag takes its speed before its limits: here 0.05 per pixel of mouse travel, within 0.05 to
  // 20.
  ImGui::DragFloat(labels_.item("Grid Scale").c_str(), &bg.gridScale, 0.05f, 0.05f, 20.0f, "%.3f", kClamp);
  ImGui::DragFloat(labels_.item("Grid Line Width").c_str(), &bg.lineWidth, 0.001f, 0.001f, 0.49f, "%.3f", kClamp);
  ImGui::SliderFloat(labels_.item("Grid Emission").c_str(), &bg.gridEmission, 0.0f, 2.0f, "%.3f", kClamp);
  ImGui::SeparatorText("Interaction");
  static const char* const kModes[] = {"Inspect", "Edit", "Force"};
  // Keeps the index inside the three labels: a mode numbered 5 would show as Force. The cast back
  // below relies on the labels standing in the order of the enum's values 0 to 2.
  int mode = std::clamp(static_cast<int>(app->getInteractionMode()), 0, 2);
  if (ImGui::Combo(labels_.item("Interaction Mode").c_str(), &mode, kModes, 3, -1))
    app->setInteractionMode(static_cast<InteractionMode>(mode));
  float speed = app->getCameraMoveSpeed();
  if (ImGui::DragFloat(labels_.item("Camera Move Speed").c_str(), &speed, 0.2f, 0.0f, 500.0f, "%.2f", kClamp))
    app->setCameraMoveSpeed(speed);
}

void RendererDebugPanel::buildPostProcessing() {
  Renderer& renderer = app->getRenderer();
  ImGui::SliderFloat(labels_.item("Gamma Correction").c_str(), &renderer.gamma, 0.0f, 5.0f, "%.3f", kClamp);
  static const char* const kToneMaps[] = {"None", "Reinhard Simple", "Exponential", "ACES Narkowicz", "ACES Hill"};
  // Same scheme as the interaction mode: the clamp protects the label lookup, and the label order
  // has to follow ToneMapMode's values 0 to 4.
  int toneMap = std::clamp(static_cast<int>(renderer.toneMapMode), 0, 4);
  if (ImGui::Combo(labels_.item("Tone Mapping").c_str(), &toneMap, kToneMaps, 5, -1))
    renderer.toneMapMode = static_cast<ToneMapMode>(toneMap);
  // Tests the setting after the combo has written it, so the exposure slider appears or vanishes
  // in the same frame as the choice.
  if (renderer.toneMapMode != ToneMapMode::OFF)
    ImGui::SliderFloat(labels_.item("Tone Map Exposure").c_str(), &renderer.exposure, 0.0f, 5.0f, "%.3f", kClamp);
  BloomConfig& bloom = renderer.bloom;
  ImGui::Checkbox("Bloom", &bloom.enabled);
  // Everything after this return belongs to bloom; a control for another effect has to go above
  // it.
  if (!bloom.enabled) return;
  ImGui::SliderFloat(labels_.item("Bloom Threshold").c_str(), &bloom.threshold, 0.0f, 10.0f, "%.3f", kClamp);
  ImGui::SliderFloat(labels_.item("Bloom Intensity").c_str(), &bloom.intensity, 0.0f, 2.0f, "%.3f", kClamp);
  ImGui::SliderInt(labels_.item("Bloom Iterations").c_str(), &bloom.iterations, 0, 16, "%d", kClamp);
  ImGui::SliderInt(labels_.item("Bloom Downsample").c_str(), &bloom.downsample, 1, 8, "%d", kClamp);
}

void RendererDebugPanel::buildSelection() {
  SelectionOutlineProcessor* outline = app->getRenderer().getSelectionOutlineProcessor();
  if (!outline) return;
  ImGui::Checkbox("Selection Outline", &outline->enabled);
  // Edited as a copy, so the processor's colour is assigned only on a real change.
  std::array<float, 4> color = outline->color;
  if (ImGui::ColorEdit4(labels_.item("Selection Outline Color", 12.0f).c_str(), color.data(), 0)) outline->color = color;
  ImGui::SliderFloat(labels_.item("Selection Outline Radius").c_str(), &outline->radius, 1.0f, 8.0f, "%.1f px", kClamp);
}

void RendererDebugPanel::buildRasterizerSections() {
  Rasterizer& r = *app->getRasterizer();
  // A local copy of the light. The widgets edit its fields, and each edit hands just that one
  // field to its App setter; changing the copy alone has no effect on the scene.
  Scene::DirectionalLight light = app->getRenderer().light();
  if (ImGui::CollapsingHeader("Lighting", ImGuiTreeNodeFlags_DefaultOpen)) {
    // Equal limits of 0 and 0 mean no limits to ImGui, so components can be negative or exceed 1.
    if (ImGui::DragFloat3(labels_.item("Sun Direction (toward light)", 12.0f).c_str(), glm::value_ptr(light.direction),
                          0.02f, 0.0f, 0.0f, "%.3f", 0))
      app->setLightDirection(light.direction);
    if (ImGui::ColorEdit3(labels_.item("Light Color", 12.0f).c_str(), glm::value_ptr(light.color), 0))
      app->setLightColor(light.color);
    if (ImGui::SliderFloat(labels_.item("Light Intensity").c_str(), &light.intensity, 0.0f, 10.0f, "%.3f", kClamp))
      app->setLightIntensity(light.intensity);
    if (ImGui::ColorEdit3(labels_.item("Ambient", 12.0f).c_str(), glm::value_ptr(light.ambient), 0))
      app->setLightAmbient(light.ambient);
  }

  float distance = r.shadowDistance;
  int pcf = r.pcfSamples;
  bool cascades = r.useCascades;
  if (ImGui::CollapsingHeader("Shadows", 0)) {
    // Editing a copy lets the result be filtered first: anything not above 0, NaN included, is
    // stored as exactly 0.
    if (ImGui::SliderFloat(labels_.item("Shadow Distance (0 disables shadow)").c_str(), &distance, 0.0f, 300.0f, "%.3f",
                           kClamp))
      r.shadowDistance = distance > 0.0f ? distance : 0.0f;
    if (ImGui::SliderInt(labels_.item("Shadow PCF Samples").c_str(), &pcf, 1, 16, "%d", kClamp)) {
      r.pcfSamples = std::clamp(pcf, 1, 16);
      // The new sample count is followed by an update of the shadow uniform data, which is given
      // an extent of 0 while no shadow texture exists.
      r.updateShadowUBO(r.shadowTexture ? r.shadowExtent : 0.0f);
    }
    if (ImGui::Checkbox("Use CSM", &cascades)) r.useCascades = cascades;
    // Looks at the local the checkbox has just changed, so the cascade options follow the switch
    // without a frame's delay.
    if (cascades) {
      int count = r.cascadeCount;
      // The slider works on a copy and the clamp repeats its limits, so what this control writes
      // to the cascade count lies in 1 to 4.
      if (ImGui::SliderInt(labels_.item("CSM Cascade Count").c_str(), &count, 1, 4, "%d", kClamp))
        r.cascadeCount = std::clamp(count, 1, 4);
      float lambda = r.cascadeLambda;
      if (ImGui::SliderFloat(labels_.item("CSM Cascade Lambda").c_str(), &lambda, 0.0f, 1.0f, "%.3f", kClamp))
        r.cascadeLambda = std::clamp(lambda, 0.0f, 1.0f);
      ImGui::Checkbox("Tight Shadow Fit", &r.tightShadowFit);
      ImGui::Checkbox("Debug CSM Cascade Tint", &r.debugCascadeTint);
    }
  }

  if (ImGui::CollapsingHeader("Diagnostics", 0)) {
    ImGui::Checkbox("Frustum Culling", &r.frustumCulling);
    ImGui::Checkbox("Show Render AABB", &r.showRenderAABB);
    if (r.frustumCulling) {
      // The casts make the arguments match %d, whatever integer type the counters have.
      ImGui::Text("Culled Batches %d / %d", static_cast<int>(r.culledBatches), static_cast<int>(r.totalBatches));
      ImGui::Text("Culled Instances %d / %d", static_cast<int>(r.culledInstances), static_cast<int>(r.totalInstances));
    }
  }

  // The preview is the last section, so a closed header can simply leave the function.
  if (!ImGui::CollapsingHeader("Shadow Map Preview", 0)) return;
  if (r.useCascades) {
    ImGui::Text("CSM Shadow Maps");
    const int n = r.cascadeCount;
    // EndTable may only follow a BeginTable that returned true, hence its place inside this
    // branch.
    if (ImGui::BeginTable("CSMShadowMapPreview", 2, 0, ImVec2(0, 0), 0)) {
      for (int i = 0; i < std::min(n, 4); ++i) {
        Backend::Framebuffer* fb = r.cascadeFramebuffer(i);
        Backend::Texture* depth = fb ? fb->getDepthTexture() : nullptr;
        // Skipping before TableNextColumn leaves no empty cell. With cascade 1 missing out of
        // four, the first row holds cascades 0 and 2 and the second holds 3; the captions still
        // carry the real index.
        if (!depth) continue;
        ImGui::TableNextColumn();
        ImGui::Text("Cascade %d %dx%d", i, depth->getWidth(), depth->getHeight());
        shadowPreview(depth);
      }
      ImGui::EndTable();
    }
  } else if (Backend::Framebuffer* fb = r.shadowFramebuffer()) {
    if (Backend::Texture* depth = fb->getDepthTexture()) {
      ImGui::Text("Shadow Map %dx%d", depth->getWidth(), depth->getHeight());
      shadowPreview(depth);
    }
  }
}

}  // namespace HX
