/*
 * Shows the scene's prims as a tree table and lets the user select, hide and delete them.
 * buildPanel starts drawRow on the root's children, and drawRow recurses into open nodes. Deletion
 * runs in stages: a row's context menu stores the prim's path and raises a flag, drawDeleteModal
 * opens the confirmation from that flag, and a confirmed delete looks the path up again before
 * calling the App. deletionBlocker decides both whether the menu entry is enabled and whether the
 * confirmed delete goes ahead.
 */
#include "ui/scene_panel.h"

#include <exception>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene/resource_component.h"
#include "ui/icon_labels.h"
#include "ui/panel_guard.h"
#include "ui/panel_manager.h"
#include "ui/editor_app_services.h"

namespace HX {

namespace {

constexpr const char* kResourceRoot = "/.Resources";
constexpr ImVec4 kExternalTextColor{0.48f, 0.72f, 0.94f, 1.0f};
// A resource component holding this handle is not looked up in the resource manager and so does
// not count as unused.
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

// Pre-order over the prim and all its descendants, whatever their active
// state; stops at the first match.
template <class Pred>
bool anyInSubtree(Scene::Prim& prim, Pred pred) {
  // An explicit stack keeps deep trees off the call stack. The last child pushed is visited first,
  // which does not matter for a yes or no answer.
  std::vector<Scene::Prim*> stack{&prim};
  while (!stack.empty()) {
    Scene::Prim* p = stack.back();
    stack.pop_back();
    if (pred(*p)) return true;
    for (Scene::Prim* c : p->getChildren()) stack.push_back(c);
  }
  return false;
}

}  // namespace

// The labels are indexed by the enum's value, so their order has to follow PrimType. Values 0 to 6
// have a label; -1 or 7 gives "Unknown".
const char* primTypeLabel(Scene::PrimType type) {
  static const char* const kLabels[] = {"Root", "Xform", "Mesh", "MeshInstance", "Camera", "Light", "Resource"};
  const auto i = static_cast<int32_t>(type);
  return i >= 0 && i < static_cast<int32_t>(std::size(kLabels)) ? kLabels[i] : "Unknown";
}

// Matches the root itself and paths below it, not mere name prefixes: "/.Resources" and
// "/.Resources/a" pass, "/.ResourcesOld" fails because the character after the prefix is not a
// slash.
bool isResourceNamespacePath(const std::string& path) {
  const std::string_view root(kResourceRoot);
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// False without an App or a rasterizer, and also when the rasterizer reports no transform source
// for the prim.
bool primIsExternal(const App* app, const Scene::Prim& prim) {
  const Rasterizer* r = app ? app->getRasterizer() : nullptr;
  TransformSource source = TransformSource::SCENE_GRAPH;
  return r && r->getPrimTransformSource(&prim, source) && source == TransformSource::EXTERNAL_BUFFER;
}

bool subtreeHasEngineOwnedPrim(Scene::Prim& prim) {
  return anyInSubtree(prim, [](const Scene::Prim& p) { return p.getPath() == kEngineLightPath; });
}

bool subtreeHasResourceNamespacePrim(Scene::Prim& prim) {
  return anyInSubtree(prim, [](const Scene::Prim& p) { return isResourceNamespacePath(p.getPath()); });
}

bool subtreeHasExternalPrim(const App* app, Scene::Prim& prim) {
  // Without a rasterizer primIsExternal is false for every prim, so the walk can be skipped.
  if (!app || !app->getRasterizer()) return false;
  return anyInSubtree(prim, [app](const Scene::Prim& p) { return primIsExternal(app, p); });
}

// Returns the reason a prim may not be deleted, or null when it may. The first matching test
// supplies the text, so a subtree with both the engine light and an external prim reports the
// light. The subtree walks matter because removing a parent takes its children along.
const char* deletionBlocker(const App* app, Scene::Prim& prim) {
  const std::string& path = prim.getPath();
  if (path == "/") return "Root prim cannot be deleted.";
  if (path == kEngineLightPath || subtreeHasEngineOwnedPrim(prim)) return "Subtree contains engine-owned default light.";
  if (isResourceNamespacePath(path) || subtreeHasResourceNamespacePrim(prim))
    return "Resource mirrors are managed by SceneResourceManager.";
  if (subtreeHasExternalPrim(app, prim)) return "Subtree contains ExternalBuffer prims.";
  return nullptr;
}

ScenePanel::ScenePanel(App* a) : app(a) {
  title = "Scene";
  open = true;
}

void ScenePanel::buildPanel() {
  if (ImGui::Begin(title.c_str(), &open, 0)) {
    UI::guardedPanelBody([&] {
      Scene::SceneBackend* backend = app ? app->getScene() : nullptr;
      Scene::Prim* root = backend ? backend->getRootPrim() : nullptr;
      if (root && ImGui::BeginTable("ScenePrimTree", 2,
                                    ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV,
                                    ImVec2(0, 0), 0.0f)) {
        ImGui::TableSetupColumn("Scene", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 96.0f);
        ImGui::TableHeadersRow();
        // The root gets no row of its own; its children form the top level.
        for (Scene::Prim* child : root->getChildren()) drawRow(*child);
        ImGui::EndTable();
      }
    });
    // Runs after the table has ended and outside any row's ID scope. ImGui derives a popup's ID
    // from the current ID stack, so opening it inside drawRow would not match the BeginPopupModal
    // here.
    drawDeleteModal();
  }
  ImGui::End();
}

void ScenePanel::drawRow(Scene::Prim& prim) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  // The widgets in each row reuse the labels "##Visible" and "##Prim"; the prim's address keeps
  // their IDs apart, even for prims sharing a name.
  ImGui::PushID(&prim);

  const std::string& path = prim.getPath();
  const bool inNamespace = isResourceNamespacePath(path);
  bool visible = prim.isVisible();
  if (inNamespace) ImGui::BeginDisabled(true);
  if (ImGui::Checkbox("##Visible", &visible)) prim.setVisible(visible);
  if (inNamespace) ImGui::EndDisabled();
  ImGui::SameLine(0.0f, -1.0f);

  // Read after the checkbox, so a row hidden by this click is dimmed in the same frame.
  const bool dimmedByHierarchy = !(prim.isActiveInHierarchy() && prim.isVisibleInHierarchy());
  const bool external = primIsExternal(app, prim);
  bool unusedResource = false;
  bool namespaceDim = inNamespace;
  if (prim.getType() == Scene::PrimType::RESOURCE && prim.hasResourceComponent()) {
    // A resource prim with a component is not dimmed just for its path. It dims when its usage
    // count is 0, or when it is inactive or invisible in the hierarchy.
    namespaceDim = false;
    const uint32_t handle = prim.getResourceComponent()->handle();
    unusedResource = handle != kNoHandle && app && app->getResourceManager().usageCount(handle) == 0;
  }
  const bool dimmed = namespaceDim || unusedResource || dimmedByHierarchy;
  const bool pushed = dimmed || external;
  if (pushed)
    ImGui::PushStyleColor(ImGuiCol_Text, dimmed ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled) : kExternalTextColor);

  // Held as a local copy, so the leaf flag and the recursion further down work from the same list.
  const std::vector<Scene::Prim*> children = prim.getChildren();
  ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_OpenOnDoubleClick | ImGuiTreeNodeFlags_SpanAvailWidth;
  const bool selected = app && UI::selectedPrim(*app) == &prim;
  if (selected) flags |= ImGuiTreeNodeFlags_Selected;
  // A leaf pushes nothing on the tree stack, which is why TreePop below is also tied to a
  // non-empty child list.
  if (children.empty()) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
  // The theme's header colour is the rows' own, so the selected row wears
  // the accent instead.
  if (selected) {
    for (ImGuiCol col : {ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive})
      ImGui::PushStyleColor(col, PanelManager::kAccent);
  }
  // The name is passed as an argument to "%s", so a percent sign in it prints as it is.
  const bool isOpen = external ? ImGui::TreeNodeEx("##Prim", flags, "%s  %s", UI::iconText(UI::Icon::LOCK),
                                                   prim.getName().c_str())
                               : ImGui::TreeNodeEx("##Prim", flags, "%s", prim.getName().c_str());
  // Popped before the child rows are drawn, so the accent stays on this row; the 3 has to match
  // the loop above.
  if (selected) ImGui::PopStyleColor(3);
  // A click on the arrow only opens or closes the node.
  if (ImGui::IsItemClicked(0) && !ImGui::IsItemToggledOpen() && app) app->selectPrim(&prim);

  if (ImGui::BeginPopupContextItem("PrimContextMenu", ImGuiPopupFlags_MouseButtonRight)) {
    // Evaluated only while this row's menu is open, which spares every other row the subtree
    // walks.
    const char* blocker = deletionBlocker(app, prim);
    if (blocker) ImGui::BeginDisabled(true);
    if (ImGui::MenuItem("Delete...", nullptr, false, true)) {
      // Stores a path rather than a pointer, since the prim may be gone by the time the user
      // confirms.
      pendingDeletePath = path;
      openDeletePopup = true;
    }
    if (blocker) {
      ImGui::EndDisabled();
      ImGui::TextDisabled("%s", blocker);
    }
    ImGui::EndPopup();
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayShort)) {
    if (external) ImGui::SetTooltip("External Buffer (read-only transform)");
    // SetTooltip replaces an earlier one, so this text wins when both apply.
    if (unusedResource) ImGui::SetTooltip("Unused resource");
  }

  ImGui::TableSetColumnIndex(1);
  ImGui::TextDisabled("%s", primTypeLabel(prim.getType()));
  if (pushed) ImGui::PopStyleColor();

  if (isOpen && !children.empty()) {
    for (Scene::Prim* child : children) drawRow(*child);
    ImGui::TreePop();
  }
  ImGui::PopID();
}

void ScenePanel::drawDeleteModal() {
  if (openDeletePopup) {
    ImGui::OpenPopup("Delete Prim");
    // Cleared at once, so OpenPopup runs once per request and the popup can be closed again.
    openDeletePopup = false;
  }
  if (!ImGui::BeginPopupModal("Delete Prim", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted("Delete this prim and all children?");
  ImGui::Spacing();
  ImGui::TextWrapped("%s", pendingDeletePath.c_str());
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(0, 0))) {
    pendingDeletePath.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine(0.0f, -1.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  if (ImGui::Button("Delete", ImVec2(0, 0))) {
    // The guards are checked again: the scene may have changed since the
    // menu was shown (a prim moved in, another panel re-parented it).
    Scene::SceneBackend* backend = app ? app->getScene() : nullptr;
    UI::guardedPanelBody([&] {
      Scene::Prim* target = backend && !pendingDeletePath.empty() ? backend->getPrimAtPath(pendingDeletePath) : nullptr;
      // A non-null target implies a non-null app, since the backend came from it. If the path no
      // longer resolves or a blocker now applies, nothing is removed and the popup still closes.
      if (target && !deletionBlocker(app, *target)) app->removePrim(pendingDeletePath);
    });
    pendingDeletePath.clear();
    ImGui::CloseCurrentPopup();
  }
  ImGui::PopStyleColor();
  ImGui::EndPopup();
}

}  // namespace HX
