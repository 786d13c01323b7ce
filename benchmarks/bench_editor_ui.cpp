// CPU time of one editor UI frame (NewFrame, every panel's build, Render into
// draw lists; no GL) with the App's seven panels in the EDITOR layout at
// 1920 x 1080 (menu bar, viewport with toolbox and view widget, camera view
// on a scene camera, 1 002 prims in the scene tree with every group
// expanded, performance, renderer debug, a selected light in the inspector)
// and a 3-track motion sequencer, against a raw Dear ImGui loop that draws
// the same rows, widgets and shapes from prepared strings in the same
// windows. The program ends with the median and 95th percentile of both,
// measured on interleaved frames, and the ratio of the medians (goals:
// <= 2 ms median, <= 1.5x raw).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "bare_editor_ui.h"
#include "scene/light_component.h"
#include "ui/editor_panels.h"
#include "ui/motion_sequencer_panel.h"
#include "ui/panel_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Few enough groups that every one is in view, and opened, before the tree
// grows: 6 groups + 996 leaves (one of them the light) = 1 002 rows.
constexpr int kGroups = 6;
constexpr int kLeavesPerGroup = 166;

// The editor: real panels over a scene of 1 002 prims, groups expanded.
class EditorFrame {
 public:
  // Does all the setup, so that frame() measures a settled UI only. compareInterleaved() reads the
  // current ImGui context right after this returns, so the editor's context has to be left current
  // here.
  EditorFrame() : ui_(1920, 1080) {
    HX::addEditorPanels(*ui_.app, ui_.manager());
    auto sequencer = std::make_unique<HX::MotionSequencerPanel>();
    // The lengths 240, 180 and 120 are the ones RawFrame::sequencerWindow() draws as bars; change
    // both together, or the two timelines no longer show the same shapes.
    sequencer->setMotions({"walk", "run", "jump"}, {240, 180, 120}, {30.0f, 30.0f, 30.0f});
    ui_.manager().addPanel(std::move(sequencer));
    ui_.manager().setLayoutMode(HX::UILayoutMode::EDITOR);
    auto& s = ui_.scene();
    HX::Scene::Prim* camera = s.definePrim("/cams/main", HX::Scene::PrimType::CAMERA);
    camera->addCameraComponent();
    ui_.app->setActiveSceneCamera(camera);
    ui_.manager().setPanelOpen("Camera View", true);
    // Group 0 gets 165 links because the light defined below takes its last place: 165 + 1 + 5 x
    // 166 = 996 leaves.
    for (int g = 0; g < kGroups; ++g)
      for (int l = 0; l < kLeavesPerGroup - (g == 0 ? 1 : 0); ++l)
        s.definePrim("/group_" + std::to_string(g) + "/link_" + std::to_string(l), HX::Scene::PrimType::MESH);
    HX::Scene::Prim* light = s.definePrim("/group_0/light", HX::Scene::PrimType::LIGHT);
    light->setPointLight(HX::Scene::PointLight{});
    ui_.app->selectPrim(light);
    // The panels must have been built at least once before the lookup below, since ImGui knows a
    // window by name only after its first Begin.
    ui_.frames(3);
    // Open the groups from the bottom up (a click on a row's arrow, where
    // the rows were found), so the rows above keep their places.
    ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    auto rows = ui_.itemsInWindow(scene, ImGui::GetFrameHeight() * 2.0f);
    rows.erase(rows.begin());  // the column header
    // Row places were recorded once, with the groups closed. Opening group_0 first would insert
    // its 166 children above group_1 and leave the later recorded places pointing at the wrong
    // rows.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      ui_.click(*it);
      ui_.frames(2);
    }
    ui_.moveTo(ImVec2(900, 500));  // the pointer over the empty centre
  }
  void frame() { ui_.frame(); }
  // ImGui keeps draw data per context and only from Render to the next NewFrame, so call this
  // after frame() and with the editor's context current.
  size_t vertices() const { return ImGui::GetDrawData()->TotalVtxCount; }

 private:
  HX::Test::BareEditorUi ui_;
};

// The same windows and widgets straight from ImGui, from strings prepared
// once: what the panels cost beyond reading the scene is the difference.
class RawFrame {
 public:
  // CreateContext makes the new context current only when there is none; otherwise it restores the
  // previous one. The caller must therefore clear the current context first, or the settings below
  // would land in the other UI.
  RawFrame() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file no saved layout is read or written, so window places come from the dock
    // layout in frame() alone and runs stay comparable.
    io.IniFilename = nullptr;
    // DockSpaceOverViewport does nothing unless docking is enabled, and the windows would then
    // float instead of filling the layout.
    io.ConfigFlags |= ImGuiConfigFlags_DockingEnable;
    io.DisplaySize = ImVec2(1920, 1080);
    io.Fonts->AddFontDefault();
    // NewFrame needs a built font atlas, and this loop has no renderer backend that would build
    // it.
    io.Fonts->Build();
    for (int g = 0; g < kGroups; ++g) {
      groups_.push_back("group_" + std::to_string(g));
      // One flat list for all groups: the leaves of group g start at index 166 * g, which is the
      // order sceneWindow() walks them in. Names repeat from group to group, but each row has its
      // own string object.
      for (int l = 0; l < kLeavesPerGroup; ++l) leaves_.push_back("link_" + std::to_string(l));
    }
    // The first frame builds the dock layout and the next ones let window sizes settle, so neither
    // cost falls into the measured frames.
    for (int i = 0; i < 3; ++i) frame();
  }
  // Without an argument this destroys whichever context is current, so the raw context must be
  // current when the object is deleted.
  ~RawFrame() { ImGui::DestroyContext(); }

  // Builds one whole frame in the order ImGui needs: the dock space before the windows docked into
  // it, and Render last to turn them into draw lists. Nothing draws those lists, so only CPU work
  // is counted.
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    // No platform backend supplies the time. ImGui requires a positive step, and a constant one
    // keeps the frames alike.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    const ImGuiID dock = ImGui::GetID("MainDockSpace");
    ImGui::DockSpaceOverViewport(dock, ImGui::GetMainViewport(), ImGuiDockNodeFlags_PassthruCentralNode);
    // The layout is built once, before the first Begin of the windows it names, so they appear
    // docked from the start. Repeating it each frame would tear the nodes down again and add that
    // cost to the measurement.
    if (!built_) {
      ImGui::DockBuilderRemoveNode(dock);
      ImGui::DockBuilderAddNode(dock, ImGuiDockNodeFlags_DockSpace);
      ImGui::DockBuilderSetNodeSize(dock, ImGui::GetMainViewport()->Size);
      ImGuiID centre = dock;
      // The split writes the remaining part back into centre. Of 1920 pixels the right column
      // takes 24 %, about 460, and the rest stays for the viewport and camera view.
      const ImGuiID right = ImGui::DockBuilderSplitNode(centre, ImGuiDir_Right, 0.24f, nullptr, &centre);
      ImGuiID top = right;
      const ImGuiID bottom = ImGui::DockBuilderSplitNode(top, ImGuiDir_Down, 0.58f, nullptr, &top);
      // Windows docked into the same node become tabs. Begin returns false for a tab that is
      // hidden, and the body of that window is then skipped.
      ImGui::DockBuilderDockWindow("Scene", top);
      ImGui::DockBuilderDockWindow("Performance", top);
      ImGui::DockBuilderDockWindow("Renderer Debug", bottom);
      ImGui::DockBuilderDockWindow("Inspector", bottom);
      ImGuiID upper = centre;
      // Camera View takes the lower 32 % of the centre and Viewport keeps the upper 68 %.
      const ImGuiID lower = ImGui::DockBuilderSplitNode(upper, ImGuiDir_Down, 0.32f, nullptr, &upper);
      ImGui::DockBuilderDockWindow("Viewport", upper);
      ImGui::DockBuilderDockWindow("Camera View", lower);
      ImGui::DockBuilderFinish(dock);
      built_ = true;
    }
    menuBar();
    viewportWindow();
    cameraViewWindow();
    sceneWindow();
    performanceWindow();
    rendererDebugWindow();
    inspectorWindow();
    sequencerWindow();
    ImGui::Render();
  }

 private:
  void menuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    // BeginMenu returns true only while the menu is open, and EndMenu may be called only then.
    // With no input the menus stay closed and just their titles are drawn. The combos in
    // cameraViewWindow() follow the same rule.
    for (const char* m : {"File", "Add", "Settings", "View", "Help"})
      if (ImGui::BeginMenu(m)) ImGui::EndMenu();
    // ImGui shows only the text before "##" but hashes the whole label, so the suffix is part of
    // the button's identity and takes no space.
    for (const char* b : {"Vw##V", "Ed##E", "Ov##O"}) {
      ImGui::Button(b, ImVec2(ImGui::GetFrameHeight(), 0));
      ImGui::SameLine();
    }
    ImGui::TextDisabled("FPS: %d", 60);
    ImGui::EndMainMenuBar();
  }
  // Draws one tree row in the current two-column table. For a group, open tells the caller whether
  // a TreePop is due; for a leaf it can be ignored, because leaves push nothing.
  void row(const std::string& name, const char* type, bool leaf, bool& open) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // Every row uses the same two widget labels, and link names repeat between groups, so the
    // address of the string tells rows apart. The strings must therefore stay where they are
    // between frames.
    ImGui::PushID(&name);
    bool visible = true;
    ImGui::Checkbox("##Visible", &visible);
    ImGui::SameLine();
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    // NoTreePushOnOpen spares the caller a TreePop per leaf. Groups take the other branch, which
    // forces them open on each frame, so no click is needed here as it is in EditorFrame.
    if (leaf) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    else ImGui::SetNextItemOpen(true);
    open = ImGui::TreeNodeEx("##Prim", flags, "%s", name.c_str());
    ImGui::TableSetColumnIndex(1);
    ImGui::TextDisabled("%s", type);
    // An open group has pushed an ID of its own in TreeNodeEx, so this pop removes that one and
    // the caller's TreePop removes the address. The ID stack balances only if the caller pops each
    // open group.
    ImGui::PopID();
  }
  void sceneWindow() {
    if (ImGui::Begin("Scene") &&
        ImGui::BeginTable("ScenePrimTree", 2,
                          ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV)) {
      ImGui::TableSetupColumn("Scene", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 96.0f);
      ImGui::TableHeadersRow();
      size_t leaf = 0;
      // There is no list clipper: all 1 002 rows are submitted, including those scrolled out of
      // view.
      for (const std::string& g : groups_) {
        bool open = false;
        row(g, "Xform", false, open);
        bool leafOpen = false;
        for (int l = 0; l < kLeavesPerGroup; ++l, ++leaf) row(leaves_[leaf], "Mesh", true, leafOpen);
        if (open) ImGui::TreePop();
      }
      ImGui::EndTable();
    }
    // End must follow Begin whatever Begin returned, whereas EndTable is due only when BeginTable
    // returned true. The other windows keep to the same pairing.
    ImGui::End();
  }
  // Adds one label and value row; the caller must have a table with at least two columns open.
  static void property(const char* label, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("%s", label);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
  }
  void inspectorWindow() {
    if (ImGui::Begin("Inspector")) {
      ImGui::SeparatorText("Prim");
      if (ImGui::BeginTable("PrimSummary", 2, ImGuiTableFlags_SizingStretchProp)) {
        for (const auto& [l, v] : {std::pair{"Name", "light"}, {"Path", "/group_0/light"}, {"Type", "Light"},
                                   {"Source", "SceneGraph"}, {"Parent", "/group_0"}, {"Renderable", "No"}})
          property(l, v);
        ImGui::EndTable();
      }
      ImGui::SeparatorText("State");
      ImGui::Checkbox("Active", &flag_);
      ImGui::Checkbox("Visible", &flag_);
      const char* policies[] = {"Inherit", "Self", "Parent", "Root", "Disabled"};
      ImGui::Combo("Manipulation", &policy_, policies, 5);
      ImGui::SeparatorText("Selection");
      ImGui::TextDisabled("No SelectionComponent");
      ImGui::SeparatorText("Transform");
      ImGui::Text("Component: attached=%s version=%llu", "true", 3ull);
      ImGui::BeginDisabled(true);
      ImGui::DragFloat3("Position", v_);
      ImGui::DragFloat3("Rotation(deg)", v_);
      ImGui::DragFloat3("Scale", v_);
      ImGui::EndDisabled();
      ImGui::SeparatorText("Light");
      for (const char* l : {"Type", "Source", "Version"}) {
        ImGui::TextDisabled("%s", l);
        ImGui::SameLine();
        ImGui::TextUnformatted("Point");
      }
      // This window already has a "Position" widget under Transform. The ID scope keeps the two
      // from sharing one identity.
      ImGui::PushID("LightComponent");
      ImGui::DragFloat3("Position", v_, 0.01f);
      ImGui::ColorEdit3("Color", c_);
      ImGui::SliderFloat("Intensity", &f_, 0.0f, 10.0f);
      ImGui::DragFloat("Range", &f_, 0.05f);
      ImGui::PopID();
      ImGui::SeparatorText("Attributes");
      if (ImGui::BeginTable("PrimAttributes", 2,
                            ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_Resizable)) {
        ImGui::TableSetupColumn("Property", ImGuiTableColumnFlags_WidthStretch, 0.42f);
        ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.58f);
        ImGui::TableHeadersRow();
        for (const char* a : {"light:color", "light:intensity", "light:range", "light:type", "xformOp:translate"}) {
          // All five value widgets are labelled "##Value", so the attribute name, hashed as text,
          // sets them apart.
          ImGui::PushID(a);
          ImGui::TableNextRow();
          ImGui::TableSetColumnIndex(0);
          ImGui::TextWrapped("%s", a);
          ImGui::TableSetColumnIndex(1);
          // A tiny negative width is ImGui's way to stretch the widget to the right edge of the
          // column.
          ImGui::SetNextItemWidth(-FLT_MIN);
          ImGui::DragFloat3("##Value", v_);
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
    }
    ImGui::End();
  }

  // Paints the background through the draw list, then moves the cursor back to lay the toolbox,
  // camera name and axis widget over it. Position and size are read first because Dummy moves the
  // cursor.
  void viewportWindow() {
    if (ImGui::Begin("Viewport")) {
      const ImVec2 p = ImGui::GetCursorScreenPos(), size = ImGui::GetContentRegionAvail();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(ImGuiCol_WindowBg));
      dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(ImGuiCol_Border));
      ImGui::Dummy(size);
      // With the default 13 pixel font and frame padding of 3 the frame height is 19, so b is 27
      // and the toolbox below measures 43 x 167.
      const float b = ImGui::GetFrameHeight() + 8.0f;
      ImGui::SetCursorScreenPos(ImVec2(p.x + 8, p.y + 8));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
      // The condition covers only the button loop. Unlike EndTable, EndChild must be called even
      // when BeginChild returns false.
      if (ImGui::BeginChild("ViewportToolbox", ImVec2(b + 16, 5 * b + 32), ImGuiChildFlags_Borders,
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        for (const char* label : {"I##InspectMode", "E##EditMode", "F##ForceMode"}) {
          // ChildBg was overridden with the window background above, so the buttons take that
          // colour too and blend into the toolbox.
          ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ChildBg]);
          ImGui::Button(label, ImVec2(b, b));
          ImGui::PopStyleColor();
        }
      ImGui::EndChild();
      ImGui::PopStyleColor();
      ImGui::SetCursorScreenPos(ImVec2(p.x + b + 32, p.y + 12));
      ImGui::TextDisabled("%s", "Main Camera");
      const ImVec2 c(p.x + size.x - 80, p.y + 80);
      // Offsets from the widget's centre in screen pixels, where y grows downwards, so Y points up
      // with -64. Positive ends sit at even indices, and only those get a line to the centre. The
      // centre lies 80 pixels in from the corner, so the farthest circle, reaching 64 + 7.5, stays
      // inside the viewport.
      const ImVec2 ends[6] = {{64, 0}, {-64, 0}, {0, -64}, {0, 64}, {2, 2}, {-2, -2}};
      const char* labels[6] = {"X", "-X", "Y", "-Y", "Z", "-Z"};
      for (int i = 0; i < 6; ++i) {
        const ImVec2 e(c.x + ends[i].x, c.y + ends[i].y);
        if (i % 2 == 0) dl->AddLine(c, e, IM_COL32(233, 62, 85, 255), 3.0f);
        dl->AddCircleFilled(e, 7.5f, IM_COL32(140, 206, 40, 255));
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 0.8f, e, IM_COL32(20, 20, 20, 255), labels[i]);
      }
    }
    ImGui::End();
  }
  void cameraViewWindow() {
    if (ImGui::Begin("Camera View")) {
      ImGui::SetNextItemWidth(360);
      if (ImGui::BeginCombo("Camera", "/cams/main")) ImGui::EndCombo();
      for (const char* combo : {"Aspect", "Capture"}) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(120);
        if (ImGui::BeginCombo(combo, "Free")) ImGui::EndCombo();
      }
      ImGui::SameLine();
      ImGui::Button("C##CameraViewScreenshot");
      ImGui::TextDisabled("Camera preview unavailable");
    }
    ImGui::End();
  }
  void performanceWindow() {
    if (ImGui::Begin("Performance")) {
      ImGui::Checkbox("VSync", &flag_);
      ImGui::Text("FPS: %.1f", 60.0);
      ImGui::TextDisabled("Enable Renderer Profiler to collect frame timings.");
    }
    ImGui::End();
  }
  void rendererDebugWindow() {
    if (ImGui::Begin("Renderer Debug")) {
      if (ImGui::CollapsingHeader("Controls", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Checkbox("Wireframe", &flag_);
        ImGui::SeparatorText("Background");
        ImGui::Checkbox("Show Grid", &flag_);
        for (const char* l : {"Grid Color", "Background Color", "Checker A", "Checker B"}) ImGui::ColorEdit4(l, rgba_);
        const char* shading[] = {"Phong", "PBR"};
        ImGui::Combo("Ground Shading", &policy_, shading, 2);
        ImGui::SliderFloat("Ground Metallic", &f_, 0.0f, 1.0f);
        ImGui::SliderFloat("Ground Roughness", &f_, 0.04f, 1.0f);
        ImGui::DragFloat("Grid Scale", &f_, 0.05f, 0.05f, 20.0f);
        ImGui::DragFloat("Grid Line Width", &f_, 0.001f, 0.001f, 0.49f);
        ImGui::SliderFloat("Grid Emission", &f_, 0.0f, 2.0f);
        ImGui::SeparatorText("Interaction");
        const char* modes[] = {"Inspect", "Edit", "Force"};
        ImGui::Combo("Interaction Mode", &policy_, modes, 3);
        ImGui::DragFloat("Camera Move Speed", &f_, 0.2f, 0.0f, 500.0f, "%.2f");
      }
      if (ImGui::CollapsingHeader("Post Processing", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::SliderFloat("Gamma Correction", &f_, 0.0f, 5.0f);
        const char* maps[] = {"None", "Reinhard Simple", "Exponential", "ACES Narkowicz", "ACES Hill"};
        ImGui::Combo("Tone Mapping", &policy_, maps, 5);
        ImGui::Checkbox("Bloom", &off_);
      }
      // Without DefaultOpen this header stays closed, so it costs one bar and has no body to draw.
      ImGui::CollapsingHeader("Selection");
    }
    ImGui::End();
  }
  // A 3-track timeline of the same shapes: ruler ticks and numbers, the
  // tracks' rows, labels and bars, the cursor.
  void sequencerWindow() {
    // The window is not part of the dock layout; it is placed anew on each frame and floats over
    // the docked ones. At 1920 x 1080 it starts at (20, 880) and measures 1344 x 180, leaving 20
    // pixels below it.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + 20, vp->Pos.y + vp->Size.y - 200));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x * 0.7f, 180));
    ImGui::Begin("Motion Sequencer", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
    for (const char* b : {"Fold", "Play", "Reset"}) {
      ImGui::Button(b);
      ImGui::SameLine();
    }
    ImGui::Checkbox("Loop", &flag_);
    ImGui::SameLine();
    ImGui::Checkbox("fit whole motion", &flag_);
    for (const char* b : {"0.25x", "0.5x", "1x", "2x"}) {
      ImGui::SameLine();
      ImGui::Button(b);
    }
    ImGui::SameLine();
    ImGui::SliderFloat("Speed", &f_, 0.0f, 4.0f);
    if (ImGui::BeginChild("timeline", ImVec2(0, 0), ImGuiChildFlags_FrameStyle)) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 o = ImGui::GetCursorScreenPos();
      // The left 160 pixels hold the track labels and w is what remains for 240 frames. Frame f
      // lies at o.x + 160 + w * f / 240, so frame 60 is a quarter of the way along.
      const float w = ImGui::GetContentRegionAvail().x - 160;
      dl->AddRectFilled(o, ImVec2(o.x + w + 160, o.y + 20), IM_COL32(50, 50, 50, 255));
      char number[16];
      // Gives 49 ticks. Multiples of 10 get a 12 pixel tick and a number, 25 in all; those in
      // between get a 6 pixel tick only.
      for (int f = 0; f <= 240; f += 5) {
        const float x = o.x + 160 + w * f / 240.0f;
        dl->AddLine(ImVec2(x, o.y + (f % 10 ? 14 : 8)), ImVec2(x, o.y + 20), IM_COL32(190, 190, 190, 255));
        if (f % 10 == 0) {
          std::snprintf(number, sizeof number, "%d", f);
          dl->AddText(ImVec2(x + 3, o.y), IM_COL32(190, 190, 190, 255), number);
        }
      }
      const char* tracks[3] = {"walk", "run", "jump"};
      const int lengths[3] = {240, 180, 120};
      // Rows are 20 pixels high at a pitch of 22, starting at 24, 46 and 68 below the origin. Bars
      // scale with the 240 frame ruler: "run" fills 180 / 240, three quarters of the width, and
      // "jump" half.
      for (int t = 0; t < 3; ++t) {
        const float y = o.y + 24 + 22.0f * t;
        dl->AddRectFilled(ImVec2(o.x, y), ImVec2(o.x + w + 160, y + 20), IM_COL32(60, 60, 60, 255));
        dl->AddText(ImVec2(o.x + 4, y + 2), IM_COL32(255, 255, 255, 255), tracks[t]);
        dl->AddRectFilled(ImVec2(o.x + 160, y + 2), ImVec2(o.x + 160 + w * lengths[t] / 240.0f, y + 18),
                          IM_COL32(70, 120, 200, 255), 2.0f);
      }
      // The cursor stands at 40 % of the ruler, frame 96, and reaches just past the last row,
      // which ends at 88.
      dl->AddLine(ImVec2(o.x + 160 + w * 0.4f, o.y), ImVec2(o.x + 160 + w * 0.4f, o.y + 90), IM_COL32(255, 64, 64, 255), 2.0f);
    }
    ImGui::EndChild();
    ImGui::End();
  }

  // Filled in the constructor and left alone afterwards, because row() uses the address of each
  // string as its ID.
  std::vector<std::string> groups_, leaves_;
  bool built_ = false;
  // Kept apart from flag_ so that the Bloom box is drawn unticked while the others show a tick
  // mark.
  bool off_ = false;
  float rgba_[4] = {0.2f, 0.3f, 0.3f, 1.0f};
  // Many widgets share this and the values below. That works because the class feeds ImGui no
  // mouse or keyboard input, so no widget edits them and successive frames stay the same.
  bool flag_ = true;
  int policy_ = 0;
  float v_[3] = {0, 2, 2}, c_[3] = {1, 1, 1}, f_ = 1.0f;
};

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median, p95;
};
// Takes a copy because it sorts. The list must hold at least one sample. For 600 samples the
// median is element 300, the upper of the two middle ones, and the 95th percentile is element 570.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// Each kind keeps its own ImGui context; switching is one pointer.
void BM_EditorUiFrame(benchmark::State& state) {
  // Built outside the timed loop, so scene setup and opening the groups are not measured. The
  // library may call this function several times to settle the iteration count, and each call
  // starts from a new editor.
  EditorFrame editor;
  for (auto _ : state) editor.frame();
  state.counters["vertices"] = static_cast<double>(editor.vertices());
}
BENCHMARK(BM_EditorUiFrame)->Unit(benchmark::kMicrosecond);

void BM_RawImGuiFrame(benchmark::State& state) {
  // No other ImGui context may be current at this point, or RawFrame's new one would not become
  // current.
  RawFrame raw;
  for (auto _ : state) raw.frame();
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_RawImGuiFrame)->Unit(benchmark::kMicrosecond);

// Alternates one editor frame with one raw frame, so that changes in clock speed or machine load
// during the run affect both medians alike. frames must be at least 1, since stats() needs a
// sample.
void compareInterleaved(int frames) {
  EditorFrame editor;
  ImGuiContext* editorContext = ImGui::GetCurrentContext();
  RawFrame* raw = nullptr;
  ImGuiContext* rawContext = nullptr;
  {
    // With the editor's context still current, CreateContext would switch back to it, and RawFrame
    // would set up and draw into the editor's UI.
    ImGui::SetCurrentContext(nullptr);
    raw = new RawFrame();
    rawContext = ImGui::GetCurrentContext();
  }
  std::vector<double> editorTimes, rawTimes;
  for (int i = 0; i < frames; ++i) {
    // The context is switched before the clock is read, so the switch is not charged to either
    // side.
    ImGui::SetCurrentContext(editorContext);
    auto t0 = Clock::now();
    editor.frame();
    // The elapsed time is computed before push_back runs, so growth of the vector is not counted.
    editorTimes.push_back(microseconds(Clock::now() - t0));
    ImGui::SetCurrentContext(rawContext);
    t0 = Clock::now();
    raw->frame();
    rawTimes.push_back(microseconds(Clock::now() - t0));
  }
  // RawFrame's destructor destroys the current context, so this must select the raw one. That is
  // also why raw is deleted by hand here, not left to the end of the scope.
  ImGui::SetCurrentContext(rawContext);
  delete raw;
  // No context is current after the deletion. The editor's is restored so that the editor,
  // destroyed at the end of this function, is torn down with its own context.
  ImGui::SetCurrentContext(editorContext);
  const Stats e = stats(editorTimes), r = stats(rawTimes);
  std::printf("editor UI frame, seven panels, 1002 prims, 3-track sequencer: median %.1f us, p95 %.1f us (goal <= 2000 us median)\n", e.median, e.p95);
  std::printf("raw ImGui frame, same rows:  median %.1f us, p95 %.1f us\n", r.median, r.p95);
  std::printf("editor / raw median ratio: %.2f (goal <= 1.5)\n", e.median / r.median);
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags the benchmark library knows from argv; whatever is left over counts as
  // unrecognized and ends the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Returns how many benchmarks matched the filter. Two are registered here, so 2 means both ran,
  // and a filter on one gives 1.
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The smoke run (a filter on one case) skips the comparison.
  if (ran > 1) compareInterleaved(600);
  return 0;
}
