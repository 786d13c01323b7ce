/*
 * Draws the inspector's value cells, material section and resource section with ImGui, reading the
 * data afresh on each call. Attribute edits go into a value the caller owns, and the returned flag
 * tells the caller to store it. Material edits have no such step, since the widgets hold pointers
 * into the live material and change it in place. The resource section shows greyed-out copies of
 * the component's identity, then asks the resource manager about the handle for shader or pipeline
 * details and usage paths.
 */
#include "ui/inspector_editors.h"

#include <cfloat>
#include <cmath>
#include <typeinfo>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "app/app.h"
#include "render/material.h"
#include "scene/material_binding_component.h"
#include "scene/prim.h"
#include "scene/resource_component.h"
#include "scene/scene_resource_manager.h"
#include "ui/utf8_text.h"

namespace HX {

namespace {

constexpr ImVec4 kBoundColor{0.45f, 0.82f, 0.52f, 1.0f};
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
// Quaternions no longer than this are refused, since dividing by such a length would give huge or
// undefined components.
constexpr float kMinQuatLength = 1e-6f;

// The match is case-sensitive and finds the word anywhere, so "color" and "base_color" get a
// colour picker while "baseColor" gets plain drag fields.
bool nameHasColor(const std::string& name) { return name.find("color") != std::string::npos; }

// A tiny negative width makes ImGui stretch the next item to the right edge. It applies to one
// item, so it is called right before that item.
void fullWidth() { ImGui::SetNextItemWidth(-FLT_MIN); }

// One value kind's editor; the overload set is the table of kinds.
struct ValueEditor {
  const std::string& name;
  bool operator()(bool& v) const { return ImGui::Checkbox("##Value", &v); }
  bool operator()(int32_t& v) const {
    fullWidth();
    // Equal minimum and maximum (0, 0) tell ImGui not to clamp, so negative and large values can
    // be entered; the float and vector drags below rely on the same rule.
    return ImGui::DragInt("##Value", &v, 1.0f, 0, 0, "%d");
  }
  bool operator()(float& v) const {
    fullWidth();
    return ImGui::DragFloat("##Value", &v, 0.01f, 0.0f, 0.0f, "%.3f");
  }
  bool operator()(std::string& s) const {
    ImGui::TextWrapped("%s", s.c_str());
    return false;
  }
  bool operator()(glm::vec3& v) const {
    fullWidth();
    return nameHasColor(name) ? ImGui::ColorEdit3("##Value", glm::value_ptr(v), 0)
                              : ImGui::DragFloat3("##Value", glm::value_ptr(v), 0.01f, 0.0f, 0.0f, "%.3f");
  }
  bool operator()(glm::vec4& v) const {
    fullWidth();
    return nameHasColor(name) ? ImGui::ColorEdit4("##Value", glm::value_ptr(v), 0)
                              : ImGui::DragFloat4("##Value", glm::value_ptr(v), 0.01f, 0.0f, 0.0f, "%.3f");
  }
  // glm stores columns first, so m[column][row] with a fixed row prints the matrix as written on
  // paper: a translation shows up in the last column.
  bool operator()(glm::mat4& m) const {
    for (int row = 0; row < 4; ++row)
      ImGui::Text("%.3f  %.3f  %.3f  %.3f", m[0][row], m[1][row], m[2][row], m[3][row]);
    return false;
  }
  // Edits a copy in x, y, z, w order and writes back a unit quaternion. Dragging x of the identity
  // to 1 gives (1, 0, 0, 1) with length 1.414, stored as about (0.707, 0, 0, 0.707). Normalising
  // rescales the other parts too, so their fields can move while one is dragged.
  bool operator()(glm::quat& q) const {
    float xyzw[4] = {q.x, q.y, q.z, q.w};
    fullWidth();
    if (!ImGui::DragFloat4("##Value", xyzw, 0.01f, 0.0f, 0.0f, "%.3f")) return false;
    const float length = std::sqrt(xyzw[0] * xyzw[0] + xyzw[1] * xyzw[1] + xyzw[2] * xyzw[2] + xyzw[3] * xyzw[3]);
    // Written as a negation so that a NaN length is refused too; q then keeps its old value and no
    // change is reported.
    if (!(length > kMinQuatLength)) return false;
    q = glm::quat(xyzw[3] / length, xyzw[0] / length, xyzw[1] / length, xyzw[2] / length);  // w, x, y, z
    return true;
  }
  bool operator()(std::vector<std::string>& list) const {
    if (list.empty()) ImGui::TextDisabled("(empty)");
    for (const std::string& s : list) ImGui::TextUnformatted(s.c_str());
    return false;
  }
};

void infoLine(const char* label, const char* value) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::TextUnformatted(value);
}

// dynamic_cast also matches derived classes, so a class derived from one of these must be tested
// before its base to get its own label. An unlisted material reads "Material".
const char* materialTypeLabel(const Material* material) {
  if (!material) return "None";
  if (dynamic_cast<const PBRMaterial*>(material)) return "PBRMaterial";
  if (dynamic_cast<const PhongMaterial*>(material)) return "PhongMaterial";
  if (dynamic_cast<const VertexColorMaterial*>(material)) return "VertexColorMaterial";
  return "Material";
}

const char* shaderStageLabel(Backend::ShaderType stage) {
  static const char* const kStages[] = {"Vertex", "Fragment", "Geometry", "Compute"};
  const auto i = static_cast<int32_t>(stage);
  // The stage's number picks the label, so the array must keep the enum's order; a number outside
  // 0 to 3 reads "Vertex".
  return i >= 0 && i < 4 ? kStages[i] : "Vertex";
}

void drawShaderSource(const Scene::ShaderSourceResource& shader) {
  ImGui::SeparatorText("Shader Source");
  ImGui::Text("Language: %s", shader.language == Scene::ShaderLanguage::WGSL ? "WGSL" : "GLSL");
  ImGui::Text("Stage: %s", shaderStageLabel(shader.stage));
  ImGui::Text("Entry point: %s", shader.entry_point.c_str());
  if (ImGui::CollapsingHeader("Source", 0)) ImGui::TextUnformatted(shader.source.c_str());
}

// The counts are part of the header labels, and ImGui derives an item's id from its label. When a
// count goes from 2 to 3 the header is a new item and starts closed.
void drawPipeline(const Scene::SceneResourceManager& manager, const Scene::PipelineResource& pipeline) {
  ImGui::SeparatorText("Pipeline");
  ImGui::Text("Type: %s", pipeline.type == Scene::AuthoredPipelineType::COMPUTE ? "Compute" : "Graphics");
  ImGui::Text("Shader stages: %zu", pipeline.shader_sources.size());
  if (!pipeline.shader_sources.empty() &&
      ImGui::CollapsingHeader(("Shader Sources (" + std::to_string(pipeline.shader_sources.size()) + ")").c_str(), 0)) {
    for (uint32_t handle : pipeline.shader_sources) {
      // A handle without an entry gives null, which is listed as missing instead of being dropped,
      // so the rows still match the stage count.
      const Scene::SceneResourceManager::Entry* e = manager.entry(handle);
      ImGui::BulletText("%s", e ? e->name.c_str() : "<missing>");
    }
  }
  if (!pipeline.state_summary.empty()) ImGui::TextWrapped("State: %s", pipeline.state_summary.c_str());
  if (!pipeline.variants.empty() &&
      ImGui::CollapsingHeader(("Variants (" + std::to_string(pipeline.variants.size()) + ")").c_str(), 0)) {
    for (const std::string& v : pipeline.variants) ImGui::BulletText("%s", v.c_str());
  }
}

}  // namespace

void drawComponentHeader(bool attached, unsigned long long version) {
  ImGui::Text("Component: attached=%s version=%llu", attached ? "true" : "false", version);
}

bool drawAttributeValue(const std::string& name, Scene::AttributeValue& value, bool editable) {
  if (!editable) ImGui::BeginDisabled(true);
  // The visit picks the overload for the kind held; a new kind in AttributeValue will not compile
  // until ValueEditor has an overload for it.
  const bool changed = std::visit(ValueEditor{name}, value);
  if (!editable) ImGui::EndDisabled();
  return editable && changed;
}

void drawTextureStatus(const char* label, const Backend::Texture* texture) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(0.0f, -1.0f);
  if (texture)
    ImGui::TextColored(kBoundColor, "Bound");
  else
    ImGui::TextDisabled("None");
}

void drawMaterialInspector(Scene::Prim& prim) {
  const auto binding = prim.getMaterialBindingComponent();
  Material* material = prim.getMaterial();
  ImGui::SeparatorText("Material");
  if (!binding || !binding->isAttached()) {
    ImGui::TextDisabled("No MaterialBindingComponent");
    return;
  }
  infoLine("Source", "MaterialBindingComponent");
  ImGui::TextDisabled("Version");
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::Text("%llu", static_cast<unsigned long long>(binding->version()));
  infoLine("Type", materialTypeLabel(material));
  ImGui::TextDisabled("Material*");
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::Text("%p", static_cast<void*>(material));
  // Checked this late so that a prim with a binding but no material still shows the version and
  // the type "None".
  if (!material) {
    ImGui::TextDisabled("No material bound");
    return;
  }
  ImGui::TextWrapped("Editing this material changes every Prim that shares the same Material*.");
  // The widgets write through these pointers into the material itself, and their return values are
  // ignored because there is no copy to store.
  if (auto* phong = dynamic_cast<PhongMaterial*>(material)) {
    ImGui::SeparatorText("Phong Parameters");
    ImGui::ColorEdit3("Ambient", glm::value_ptr(phong->ambient), 0);
    ImGui::ColorEdit3("Diffuse", glm::value_ptr(phong->diffuse), 0);
    ImGui::ColorEdit3("Specular", glm::value_ptr(phong->specular), 0);
    ImGui::DragFloat("Shininess", &phong->shininess, 0.25f, 1.0f, 512.0f, "%.3f");
    const std::pair<const char*, const Backend::Texture*> maps[] = {{"Diffuse Map", phong->diffuseMap},
                                                                    {"Specular Map", phong->specularMap},
                                                                    {"Alpha Map", phong->alphaMap},
                                                                    {"Normal Map", phong->normalMap}};
    for (const auto& [label, texture] : maps) drawTextureStatus(label, texture);
  } else if (auto* pbr = dynamic_cast<PBRMaterial*>(material)) {
    ImGui::SeparatorText("PBR Parameters");
    ImGui::ColorEdit4("Base Color", glm::value_ptr(pbr->baseColor), 0);
    ImGui::SliderFloat("Metallic", &pbr->metallic, 0.0f, 1.0f, "%.3f");
    ImGui::SliderFloat("Roughness", &pbr->roughness, 0.02f, 1.0f, "%.3f");
    ImGui::ColorEdit3("Emissive Color", glm::value_ptr(pbr->emissiveColor), 0);
    ImGui::DragFloat("Emissive Strength", &pbr->emissiveStrength, 0.05f, 0.0f, 100.0f, "%.3f");
    const std::pair<const char*, const Backend::Texture*> maps[] = {
        {"Base Color Map", pbr->baseColorTexture}, {"Normal Map", pbr->normalTexture},
        {"MetallicRoughness Map", pbr->metallicRoughnessTexture}, {"Metallic Map", pbr->metallicTexture},
        {"Roughness Map", pbr->roughnessTexture}, {"AO Map", pbr->aoTexture},
        {"ORM Map", pbr->ormTexture}, {"Emissive Map", pbr->emissiveTexture}};
    for (const auto& [label, texture] : maps) drawTextureStatus(label, texture);
  } else if (dynamic_cast<VertexColorMaterial*>(material)) {
    ImGui::TextWrapped(
        "Compatibility wrapper for legacy shader-only renderables. Surface color comes from per-instance "
        "display/base color.");
  }
}

void drawResourceComponentEditor(App* app, Scene::Prim& prim) {
  const auto component = prim.getResourceComponent();
  if (!component) {
    ImGui::TextDisabled("No ResourceComponent");
    return;
  }
  const uint32_t handle = component->handle();
  // Everything up to EndDisabled shows local copies, so the widgets have storage to point at while
  // the component stays untouched.
  ImGui::BeginDisabled(true);
  drawComponentHeader(component->isAttached(), component->version());
  ImGui::Text("Handle: %u", handle);
  static const char* const kKinds[] = {"Unknown", "Mesh", "Material", "Texture", "Shader Source", "Pipeline"};
  // The number is used as an index into kKinds, whose order must follow the component's type enum.
  int kind = static_cast<int>(component->type());
  ImGui::Combo("Kind", &kind, kKinds, 6, -1);
  char name[256];
  // InputText needs a writable char buffer; a long name is cut to fit the 256 bytes, which affects
  // the display alone.
  UI::copyTruncatedUtf8(component->displayName(), name, sizeof name);
  ImGui::InputText("Display Name", name, sizeof name, 0);
  char uri[512];
  UI::copyTruncatedUtf8(component->uri(), uri, sizeof uri);
  ImGui::InputText("URI", uri, sizeof uri, 0);
  ImGui::EndDisabled();

  if (!app) {
    ImGui::SeparatorText("Usage");
    ImGui::TextDisabled("No resource manager handle");
    return;
  }
  const Scene::SceneResourceManager& manager = app->getResourceManager();
  if (handle != kNoHandle) {
    // The manager is asked for a shader source first, then for a pipeline; a handle that is
    // neither goes straight on to the usage block.
    if (const Scene::ShaderSourceResource* shader = manager.shaderSource(handle))
      drawShaderSource(*shader);
    else if (const Scene::PipelineResource* pipeline = manager.pipeline(handle))
      drawPipeline(manager, *pipeline);
  }
  ImGui::SeparatorText("Usage");
  if (handle == kNoHandle) {
    ImGui::TextDisabled("No resource manager handle");
    return;
  }
  const std::vector<std::string>& paths = manager.usagePaths(handle);
  ImGui::Text("Usage count: %zu", paths.size());
  if (paths.empty()) {
    ImGui::TextDisabled("Unused");
    return;
  }
  if (ImGui::BeginTable("ResourceUsagePaths", 1,
                        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_RowBg,
                        ImVec2(0, 0), 0.0f)) {
    ImGui::TableSetupColumn("Used By", 0);
    ImGui::TableHeadersRow();
    for (const std::string& path : paths) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextUnformatted(path.c_str());
    }
    ImGui::EndTable();
  }
}

}  // namespace HX
