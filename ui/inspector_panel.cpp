/*
 * Draws the inspector window for the current selection. buildPanel tells apart no hit, a hit with
 * no prim behind it and a picked prim. drawPrim then works out whether an external buffer owns the
 * prim's transform and passes that flag to the transform, light, camera and attribute sections,
 * which lock their editing by it. Editable sections copy values into locals for the widgets and
 * store them in frames where a widget reports a change. Tables, pushed ids and disabled blocks
 * share ImGui's stacks, so whatever is opened here must be closed before returning.
 */
#include "ui/inspector_panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <imgui.h>

#include "app/app.h"
#include "render/rasterizer.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/camera_component.h"
#include "scene/collision_shape_component.h"
#include "scene/light_component.h"
#include "scene/mesh_component.h"
#include "scene/prim.h"
#include "scene/selection_component.h"
#include "scene/transform_component.h"
#include "ui/editor_app_services.h"
#include "ui/icon_labels.h"
#include "ui/inspector_editors.h"
#include "ui/menu_bar_panel.h"
#include "ui/panel_guard.h"
#include "ui/scene_panel.h"

namespace HX {

namespace {

constexpr ImVec4 kBadgeColor{0.48f, 0.72f, 0.94f, 1.0f};
constexpr ImVec4 kWarningColor{0.95f, 0.45f, 0.35f, 1.0f};
constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kEulerEpsilon = 1.1920929e-7f;
constexpr float kMinDirection = 1e-4f;
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

void badge(const char* text) { ImGui::TextColored(kBadgeColor, "%s  %s", UI::iconText(UI::Icon::LOCK), text); }

// The two-column property table: label in disabled text, value drawn by the
// caller in column 1.
class PropertyTable {
 public:
  // BeginTable returns false when the table is clipped, and EndTable may be called only after
  // true, so the result is kept for the destructor. Let the object's scope end before drawing
  // anything meant to go below the table.
  explicit PropertyTable(const char* id) : open_(ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp, ImVec2(0, 0), 0.0f)) {}
  ~PropertyTable() {
    if (open_) ImGui::EndTable();
  }
  PropertyTable(const PropertyTable&) = delete;
  PropertyTable& operator=(const PropertyTable&) = delete;
  // Starts a row and leaves the cursor in the value column. False means that no table is open, so
  // the caller must skip drawing the value, or it would land in the window outside the table.
  bool row(const char* label) {
    if (!open_) return false;
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("%s", label);
    ImGui::TableSetColumnIndex(1);
    return true;
  }
  void yesNo(const char* label, bool v) {
    if (row(label)) ImGui::TextUnformatted(v ? "Yes" : "No");
  }
  void wrapped(const char* label, const std::string& v) {
    if (row(label)) ImGui::TextWrapped("%s", v.empty() ? "<none>" : v.c_str());
  }
  void vec3(const char* label, const glm::vec3& v) {
    if (row(label)) ImGui::Text("%.4f, %.4f, %.4f", v.x, v.y, v.z);
  }

 private:
  bool open_;
};

void infoLine(const char* label, const char* value) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::TextUnformatted(value);
}

void versionLine(unsigned long long version) {
  ImGui::TextDisabled("Version");
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::Text("%llu", version);
}

// A direction edit keeps the record's direction when dragged to (near) zero.
glm::vec3 editedDirection(const glm::vec3& edited, const glm::vec3& original) {
  // A vector this short has no usable direction to normalise. An edit to (0, 0, 2) becomes (0, 0,
  // 1), while one to (0, 0, 0) gives back the original.
  return glm::length(edited) > kMinDirection ? glm::normalize(edited) : original;
}

// The op names in effect: a string-list "xformOpOrder", else the default
// order (also for a value of another kind, which the transform ignores too).
std::unordered_set<std::string> activeOpNames(const Scene::Prim& prim) {
  std::unordered_set<std::string> names;
  const Scene::AttributeMap& attributes = prim.attributes();
  auto it = attributes.find(Scene::XformTokens::opOrder);
  if (it != attributes.end())
    if (const auto* list = std::get_if<std::vector<std::string>>(&(*it).second)) {
      // An empty list returns here too, so it means no active ops rather than the default order.
      names.insert(list->begin(), list->end());
      return names;
    }
  for (const Scene::Token& t : Scene::XformTokens::defaultOpOrder) names.insert(t.str());
  return names;
}

void drawSelectionSection(const Scene::Prim& prim) {
  ImGui::SeparatorText("Selection");
  const auto sel = prim.getSelectionComponent();
  if (!sel) {
    ImGui::TextDisabled("No SelectionComponent");
    return;
  }
  drawComponentHeader(sel->isAttached(), sel->version());
  {
    // The enclosing braces end the table before the Metadata line, which would otherwise be drawn
    // inside its last cell.
    PropertyTable t("SelectionPolicy");
    t.yesNo("Pickable", sel->isPickable());
    t.yesNo("Selectable", sel->isSelectable());
    t.yesNo("Manipulatable", sel->isManipulatable());
    t.yesNo("Force Draggable", sel->isForceDraggable());
    if (t.row("Interaction Kind")) ImGui::TextUnformatted(Scene::interactionKindLabel(sel->interactionKind()));
  }
  ImGui::Text("Metadata: env=%d obj=%d body=%d", sel->envId(), sel->objId(), sel->bodyId());
  if (!sel->userTag().empty()) ImGui::TextWrapped("Tag: %s", sel->userTag().c_str());
}

// The three components are independent, so a prim can show none or several of these sections. Each
// table is local to its if block and so is closed before the next section's separator.
void drawArticulationSections(const Scene::Prim& prim) {
  if (const auto a = prim.getArticulationComponent()) {
    ImGui::SeparatorText("Articulation");
    drawComponentHeader(a->isAttached(), a->version());
    PropertyTable t("ArticulationComponent");
    t.wrapped("Root", a->rootPath());
    t.wrapped("Asset", a->assetPath());
    t.wrapped("Mesh Assets", a->meshAssetBasePath());
    if (t.row("Bodies")) ImGui::Text("%d", a->bodyCount());
    if (t.row("Render Prims")) ImGui::Text("%d", a->renderPrimCount());
    t.yesNo("Split Visual Geoms", a->splitVisualGeoms());
  }
  if (const auto b = prim.getArticulationBindingComponent()) {
    ImGui::SeparatorText("Articulation Binding");
    drawComponentHeader(b->isAttached(), b->version());
    PropertyTable t("ArticulationBinding");
    if (t.row("Role")) ImGui::TextUnformatted(Scene::articulationPrimRoleLabel(b->role()));
    if (t.row("Body Index")) ImGui::Text("%d", b->bodyIndex());
    if (t.row("Body Name")) ImGui::TextUnformatted(b->bodyName().empty() ? "<none>" : b->bodyName().c_str());
    t.wrapped("Root", b->articulationRootPath());
  }
  if (const auto c = prim.getCollisionShapeComponent()) {
    ImGui::SeparatorText("Collision Shape");
    drawComponentHeader(c->isAttached(), c->version());
    PropertyTable t("CollisionShape");
    if (t.row("Shape")) ImGui::Text("%s", Scene::collisionShapeTypeLabel(c->shapeType()));
    if (t.row("Source Geom")) {
      // A negative index means there is no source geom number to show; condim and margin below
      // treat negative values as absent in the same way.
      if (c->sourceGeomIndex() < 0)
        ImGui::Text("Fallback");
      else
        ImGui::Text("%d", c->sourceGeomIndex());
    }
    t.vec3("Size", c->size());
    t.vec3("Local Pos", c->localPosition());
    const glm::quat q = c->localRotation();
    if (t.row("Local Rot")) ImGui::Text("w %.4f, x %.4f, y %.4f, z %.4f", q.w, q.x, q.y, q.z);
    t.yesNo("From/To", c->hasFromTo());
    if (c->hasFromTo()) {
      t.vec3("From", c->fromPosition());
      t.vec3("To", c->toPosition());
    }
    if (t.row("Friction")) ImGui::Text("static %.4f, dynamic %.4f", c->staticFriction(), c->dynamicFriction());
    if (t.row("Restitution")) ImGui::Text("%.4f", c->restitution());
    if (t.row("Condim( Unused )")) {
      if (c->condim() < 0)
        ImGui::Text("<none>");
      else
        ImGui::Text("%d", c->condim());
    }
    if (t.row("Margin")) {
      if (c->margin() >= 0.0f)
        ImGui::Text("%.4f", c->margin());
      else
        ImGui::Text("<none>");
    }
  }
}

// Shows the world transform, split into position, rotation and scale, for reading only: the drags
// point at locals that are never stored. With an external owner it stops before the split, as the
// component does not own the transform then.
void drawTransformSection(Scene::Prim& prim, bool external) {
  ImGui::SeparatorText("Transform");
  const auto transform = prim.getTransformComponent();
  if (transform)
    drawComponentHeader(transform->isAttached(), transform->version());
  else
    ImGui::TextColored(kWarningColor, "Missing TransformComponent");
  if (external) {
    badge("Owned by ExternalBuffer");
    return;
  }
  if (!transform) {
    ImGui::TextDisabled("No transform data");
    return;
  }
  glm::vec3 scale, translation, skew;
  glm::vec4 perspective;
  glm::quat rotation;
  // The split fails for a matrix that cannot be inverted, such as one with zero scale on an axis;
  // the outputs are not usable then and must not be shown.
  if (!glm::decompose(transform->computeWorldMatrix(), scale, rotation, translation, skew, perspective)) {
    ImGui::TextDisabled("Transform decomposition unavailable");
    return;
  }
  glm::vec3 euler = eulerDegrees(rotation);
  ImGui::BeginDisabled(true);
  ImGui::DragFloat3("Position", glm::value_ptr(translation), 0.01f, 0.0f, 0.0f, "%.3f");
  ImGui::DragFloat3("Rotation(deg)", glm::value_ptr(euler), 0.1f, 0.0f, 0.0f, "%.2f");
  ImGui::DragFloat3("Scale", glm::value_ptr(scale), 0.01f, 0.0f, 0.0f, "%.3f");
  ImGui::EndDisabled();
}

void drawMeshSection(const Scene::Prim& prim) {
  const auto mesh = prim.resolveMeshData();
  // Without mesh data there is no section at all. Data may be found without a mesh component on
  // the prim, hence the separate check below.
  if (!mesh) return;
  ImGui::SeparatorText("Mesh");
  if (const auto component = prim.getMeshComponent()) {
    drawComponentHeader(component->isAttached(), component->version());
    if (component->resourceHandle() != kNoHandle) ImGui::Text("Resource Handle: %u", component->resourceHandle());
    if (!component->meshSourcePath().empty()) ImGui::TextWrapped("Source: %s", component->meshSourcePath().c_str());
  }
  ImGui::Text("Vertices: %zu", mesh->positions.size());
  ImGui::Text("Indices: %zu", mesh->indices.size());
  ImGui::Text("Triangles: %zu", mesh->indices.size() / 3);
}

void drawLightSection(Scene::Prim& prim, bool external) {
  ImGui::SeparatorText("Light");
  auto light = prim.getLightComponent();
  // A light prim without the component gets one here, so merely showing the prim can change it.
  // The check below covers a null result as well.
  if (!light) light = prim.addLightComponent();
  if (!light || !light->isAttached()) return;
  // Keeps ids such as "Position" apart from the same labels in the Transform section, which ImGui
  // would otherwise treat as one item.
  ImGui::PushID("LightComponent");
  if (external) ImGui::BeginDisabled(true);
  const Scene::LightType type = light->type();
  static const char* const kTypes[] = {"Directional", "Point", "Spot"};
  const auto ti = static_cast<int32_t>(type);
  infoLine("Type", ti >= 0 && ti < 3 ? kTypes[ti] : "Unknown");
  infoLine("Source", "LightComponent");
  versionLine(light->version());
  // Edits go to a copy that is stored whole through the prim. The |= does not short-circuit, so
  // later widgets are still drawn after an earlier one has changed; with || they would vanish for
  // that frame.
  bool changed = false;
  if (type == Scene::LightType::DIRECTIONAL) {
    Scene::DirectionalLight d = light->directionalLight();
    const glm::vec3 original = d.direction;
    changed |= ImGui::DragFloat3("Direction", glm::value_ptr(d.direction), 0.02f, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::ColorEdit3("Color", glm::value_ptr(d.color), 0);
    changed |= ImGui::SliderFloat("Intensity", &d.intensity, 0.0f, 5.0f, "%.3f");
    changed |= ImGui::ColorEdit3("Ambient", glm::value_ptr(d.ambient), 0);
    if (changed) {
      d.direction = editedDirection(d.direction, original);
      prim.setDirectionalLight(d);
    }
  } else if (type == Scene::LightType::POINT) {
    Scene::PointLight p = light->pointLight();
    changed |= ImGui::DragFloat3("Position", glm::value_ptr(p.position), 0.01f, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::ColorEdit3("Color", glm::value_ptr(p.color), 0);
    changed |= ImGui::SliderFloat("Intensity", &p.intensity, 0.0f, 10.0f, "%.3f");
    changed |= ImGui::DragFloat("Range", &p.range, 0.05f, 0.0f, FLT_MAX, "%.3f");
    if (changed) prim.setPointLight(p);
  } else if (type == Scene::LightType::SPOT) {
    Scene::SpotLight s = light->spotLight();
    const glm::vec3 original = s.direction;
    // The record holds radians and the sliders work in degrees: 0.5236 is shown as 30.0.
    float inner = s.innerConeAngle * kRadToDeg;
    float outer = s.outerConeAngle * kRadToDeg;
    changed |= ImGui::DragFloat3("Position", glm::value_ptr(s.position), 0.01f, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::DragFloat3("Direction", glm::value_ptr(s.direction), 0.02f, 0.0f, 0.0f, "%.3f");
    changed |= ImGui::ColorEdit3("Color", glm::value_ptr(s.color), 0);
    changed |= ImGui::SliderFloat("Intensity", &s.intensity, 0.0f, 10.0f, "%.3f");
    changed |= ImGui::DragFloat("Range", &s.range, 0.05f, 0.0f, FLT_MAX, "%.3f");
    changed |= ImGui::SliderFloat("Inner Cone", &inner, 0.0f, 179.0f, "%.1f deg");
    changed |= ImGui::SliderFloat("Outer Cone", &outer, 0.0f, 179.0f, "%.1f deg");
    if (changed) {
      s.direction = editedDirection(s.direction, original);
      inner = std::max(inner, 0.0f);
      // The outer cone is raised to the inner one, never the inner lowered: inner 40 with outer 30
      // is stored as 40 and 40. Both go back to radians in edited frames alone, so an untouched
      // light does not drift through rounding.
      outer = std::max(outer, inner);
      s.innerConeAngle = inner * kDegToRad;
      s.outerConeAngle = outer * kDegToRad;
      prim.setSpotLight(s);
    }
  }
  if (external) ImGui::EndDisabled();
  ImGui::PopID();
}

void drawCameraSection(App* app, Scene::Prim& prim, bool external) {
  ImGui::SeparatorText("Camera");
  auto camera = prim.getCameraComponent();
  // As with lights, showing a camera prim that lacks its component adds one.
  if (!camera) camera = prim.addCameraComponent();
  if (!camera || !camera->isAttached()) return;
  ImGui::PushID("CameraComponent");
  if (external) ImGui::BeginDisabled(true);
  infoLine("Source", "CameraComponent");
  const auto projectionType = static_cast<int32_t>(camera->projectionType());
  infoLine("Type", projectionType == 0 ? "Perspective" : projectionType == 1 ? "Orthographic" : "Unknown");
  versionLine(camera->version());
  if (app) {
    const bool active = app->activeSceneCameraPath() == prim.getPath();
    infoLine("Scene View", active ? "Camera View / Viewer Source" : "Editor View");
    // Both buttons fall inside the disabled block, so they cannot be pressed while an external
    // buffer owns the prim.
    if (active) {
      if (ImGui::Button("Clear Scene Camera", ImVec2(0, 0))) UI::clearActiveSceneCamera(*app);
    } else if (ImGui::Button("Use as Scene Camera", ImVec2(0, 0))) {
      UI::setActiveSceneCamera(*app, prim);
    }
  }
  static const char* const kProjections[] = {"Perspective", "Orthographic"};
  // A type other than orthographic is offered as perspective in the combo, but it is stored as
  // such only when one of the lens widgets changes.
  int projection = projectionType == 1 ? 1 : 0;
  float fov = camera->verticalFovDegrees();
  float size = camera->orthographicSize();
  float nearPlane = camera->nearPlane();
  float farPlane = camera->farPlane();
  bool changed = ImGui::Combo("Projection", &projection, kProjections, 2, -1);
  if (projection == 0)
    changed |= ImGui::SliderFloat("Vertical FOV", &fov, 1.0f, 179.0f, "%.1f deg");
  else
    changed |= ImGui::DragFloat("Orthographic Size", &size, 0.05f, 0.001f, FLT_MAX, "%.3f");
  changed |= ImGui::DragFloat("Near Plane", &nearPlane, 0.01f, 0.001f, FLT_MAX, "%.3f");
  changed |= ImGui::DragFloat("Far Plane", &farPlane, 0.1f, 0.001f, FLT_MAX, "%.3f");
  if (changed) {
    // The setters take the lens as a whole, so changing one field stores the others with it. A
    // switch to orthographic starts from the size the camera already reports.
    if (projection == 1)
      camera->setOrthographic(size, nearPlane, farPlane);
    else
      camera->setPerspective(fov, nearPlane, farPlane);
  }
  glm::vec3 p = camera->position();
  glm::vec3 f = camera->forward();
  glm::vec3 u = camera->up();
  if (ImGui::DragFloat3("Position", glm::value_ptr(p), 0.01f, 0.0f, 0.0f, "%.3f")) prim.setWorldTranslation(p);
  // Forward and up are sent as a pair, since forward alone leaves the roll about the view axis
  // open. An edit to one carries the current value of the other.
  if (ImGui::DragFloat3("Forward", glm::value_ptr(f), 0.01f, 0.0f, 0.0f, "%.3f")) setCameraWorldOrientation(prim, f, u);
  if (ImGui::DragFloat3("Up", glm::value_ptr(u), 0.01f, 0.0f, 0.0f, "%.3f")) setCameraWorldOrientation(prim, f, u);
  if (external) ImGui::EndDisabled();
  ImGui::PopID();
}

void drawAttributesSection(Scene::Prim& prim, bool external) {
  ImGui::SeparatorText("Attributes");
  const std::unordered_set<std::string> activeOps = activeOpNames(prim);
  // Rows are drawn from a copy, which can be sorted by name, gives the widgets something to edit
  // and stays put if a write below affects the prim's attributes during the loop.
  std::vector<std::pair<Scene::Token, Scene::AttributeValue>> list;
  list.reserve(prim.attributes().size());
  for (const auto& [token, value] : prim.attributes()) list.emplace_back(token, value);
  if (list.empty()) {
    ImGui::TextDisabled("No attributes");
    return;
  }
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first.str() < b.first.str(); });
  if (!ImGui::BeginTable("PrimAttributes", 2,
                         ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_Resizable,
                         ImVec2(0, 0), 0.0f))
    return;
  ImGui::TableSetupColumn("Property", ImGuiTableColumnFlags_WidthStretch, 0.42f);
  ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.58f);
  ImGui::TableHeadersRow();
  for (auto& [token, value] : list) {
    // The value editors share the id "##Value", so the token id is pushed to keep rows apart;
    // without it ImGui would mix up their edits.
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(token.id())));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    const std::string& name = token.str();
    const bool xform = Scene::XformTokens::isXformAttribute(token);
    // An op attribute may be present yet left out of the order in effect, and is marked for that.
    // The order attribute itself is no op, so it is exempt.
    if (xform && token != Scene::XformTokens::opOrder && !activeOps.count(name))
      ImGui::TextDisabled("%s  (inactive)", name.c_str());
    else
      ImGui::TextWrapped("%s", name.c_str());
    ImGui::TableSetColumnIndex(1);
    // Transform attributes stay read-only here for every prim, whoever owns the transform.
    if (drawAttributeValue(name, value, !external && !xform)) {
      // Stored first and announced second, so that whatever reacts to the change can read the new
      // value.
      prim.attributes().at(token) = value;
      prim.onAttributeChanged(token);
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

}  // namespace

// Turns a rotation into degrees about x, y and z. A turn of 90 about x has x = w = 0.707, so py is
// 1 and px is 0, and atan2 gives pitch 90 with yaw and roll 0. A turn of 90 about y makes both
// arguments zero (gimbal lock), where pitch and roll cannot be told apart: the special cases put
// the remaining turn into pitch and set roll to 0.
glm::vec3 eulerDegrees(glm::quat q) {
  const float len = glm::length(q);
  // The formulas need a unit quaternion; a zero one cannot be scaled to that and counts as no
  // rotation.
  q = len > 0.0f ? q / len : glm::identity<glm::quat>();
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const auto nearZero = [](float a, float b) { return std::fabs(a) < kEulerEpsilon && std::fabs(b) < kEulerEpsilon; };
  float py = 2.0f * (y * z + w * x), px = w * w - x * x - y * y + z * z;
  const float pitch = nearZero(px, py) ? 2.0f * std::atan2(x, w) : std::atan2(py, px);
  // Rounding can push the product slightly past 1, for which asin would return NaN.
  const float yaw = std::asin(std::clamp(-2.0f * (x * z - w * y), -1.0f, 1.0f));
  float ry = 2.0f * (x * y + w * z), rx = w * w + x * x - y * y - z * z;
  const float roll = nearZero(rx, ry) ? 0.0f : std::atan2(ry, rx);
  // + 0: an angle of -0 reads as 0.
  return glm::vec3(pitch, yaw, roll) * kRadToDeg + glm::vec3(0.0f);
}

InspectorPanel::InspectorPanel(App* a) : app(a) {
  title = "Inspector";
  open = true;
}

void InspectorPanel::buildPanel() {
  if (ImGui::Begin(title.c_str(), &open, 0)) {
    UI::guardedPanelBody([&] {
      // drawPrim uses app without a check; that holds because a null app gives a null selection,
      // which never gets that far.
      const RayPickResult* selection = app ? &UI::currentSelection(*app) : nullptr;
      if (!selection || !selection->hit) {
        ImGui::TextDisabled("No selection");
      } else if (!selection->prim) {
        ImGui::SeparatorText("Selection");
        badge("ExternalBuffer");
        ImGui::Text("Handle: %u", selection->handle);
        ImGui::Text("Instance: %d", selection->instance_index);
      } else {
        drawPrim(*selection->prim);
      }
    });
  }
  // ImGui requires End even when Begin returned false for a collapsed window, so it stays outside
  // the if.
  ImGui::End();
}

void InspectorPanel::drawPrim(Scene::Prim& prim) {
  TransformSource source = UI::currentSelection(*app).transform_source;
  if (const Rasterizer* r = app->getRasterizer()) {
    // The selection's source is the starting value, and a record the rasterizer has for this prim
    // overrides it. The separate variable keeps the starting value when the lookup reports
    // nothing, whatever it wrote.
    TransformSource registered = source;
    if (r->getPrimTransformSource(&prim, registered)) source = registered;
  }
  const bool external = source == TransformSource::EXTERNAL_BUFFER;
  const bool resourceMirror = isResourceNamespacePath(prim.getPath());
  const bool readOnlyState = external || resourceMirror;

  ImGui::SeparatorText("Prim");
  {
    PropertyTable t("PrimSummary");
    if (t.row("Name")) ImGui::TextUnformatted(prim.getName().c_str());
    if (t.row("Path")) ImGui::TextWrapped("%s", prim.getPath().c_str());
    if (t.row("Type")) ImGui::TextUnformatted(primTypeLabel(prim.getType()));
    if (t.row("Source")) {
      if (external)
        badge("ExternalBuffer");
      else
        ImGui::TextUnformatted("SceneGraph");
    }
    if (t.row("Parent")) ImGui::TextUnformatted(prim.getParent() ? prim.getParent()->getPath().c_str() : "None");
    t.yesNo("Renderable", prim.isRenderable());
  }

  ImGui::SeparatorText("State");
  if (readOnlyState) ImGui::BeginDisabled(true);
  bool active = prim.isActive();
  if (ImGui::Checkbox("Active", &active)) prim.setActive(active);
  bool visible = prim.isVisible();
  if (ImGui::Checkbox("Visible", &visible)) prim.setVisible(visible);
  static const char* const kPolicies[] = {"Inherit", "Self", "Parent", "Root", "Disabled"};
  // Combo works on an int, so the value is converted both ways; the labels must stay in the enum's
  // order or a pick would store another policy.
  int policy = static_cast<int>(prim.getManipulationPolicy());
  if (ImGui::Combo("Manipulation", &policy, kPolicies, 5, -1))
    prim.setManipulationPolicy(static_cast<Scene::ManipulationPolicy>(policy));
  if (readOnlyState) {
    ImGui::EndDisabled();
    if (resourceMirror) ImGui::TextDisabled("Resource mirrors are managed by SceneResourceManager.");
  }

  drawSelectionSection(prim);
  drawArticulationSections(prim);
  drawTransformSection(prim, external);
  drawMeshSection(prim);
  if (prim.hasMaterialBindingComponent()) drawMaterialInspector(prim);
  // At most one type-specific section follows the shared ones. The light and camera cases can add
  // a component, so they must be reached only for prims of that type.
  switch (prim.getType()) {
    case Scene::PrimType::LIGHT: drawLightSection(prim, external); break;
    case Scene::PrimType::CAMERA: drawCameraSection(app, prim, external); break;
    case Scene::PrimType::RESOURCE:
      ImGui::SeparatorText("Resource");
      drawResourceComponentEditor(app, prim);
      break;
    default: break;
  }
  drawAttributesSection(prim, external);
}

}  // namespace HX
