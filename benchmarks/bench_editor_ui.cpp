// CPU time of one editor UI frame (NewFrame, every panel's build, Render into
// draw lists; no GL) with 1 000 prims in the scene tree, every group
// expanded, a selected light in the inspector and the menu bar, VIEWER
// layout at 1920 x 1080, against a raw Dear ImGui loop that draws the same
// rows and widgets from prepared strings in the same windows. The program
// ends with the median and 95th percentile of both, measured on interleaved
// frames, and the ratio of the medians (goals: <= 2 ms median, <= 1.5x raw).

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
#include "ui/editor_app_services.h"
#include "ui/editor_panels.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGroups = 10;
constexpr int kLeavesPerGroup = 99;  // 10 groups + 990 leaves = 1 000 prims

// The editor: real panels over a scene of 1 000 prims, groups expanded.
class EditorFrame {
 public:
  EditorFrame() : ui_(1920, 1080) {
    HX::addEditorPanels(*ui_.app, ui_.manager());
    auto& s = ui_.scene();
    for (int g = 0; g < kGroups; ++g)
      for (int l = 0; l < kLeavesPerGroup; ++l)
        s.definePrim("/group_" + std::to_string(g) + "/link_" + std::to_string(l), HX::Scene::PrimType::MESH);
    HX::Scene::Prim* light = s.definePrim("/group_0/light", HX::Scene::PrimType::LIGHT);
    light->setPointLight(HX::Scene::PointLight{});
    s.removePrim("/group_0/link_98");  // keeps the count at 1 000 with the light
    HX::UI::selectPrim(*ui_.app, light);
    ui_.frames(3);
    // Open the groups from the bottom up (a click on a row's arrow, where
    // the rows were found), so the rows above keep their places.
    ImGuiWindow* scene = ImGui::FindWindowByName("Scene");
    auto rows = ui_.itemsInWindow(scene, ImGui::GetFrameHeight() * 2.0f);
    rows.erase(rows.begin());  // the column header
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      ui_.click(*it);
      ui_.frames(2);
    }
    ui_.moveTo(ImVec2(900, 500));  // the pointer over the empty centre
  }
  void frame() { ui_.frame(); }
  size_t vertices() const { return ImGui::GetDrawData()->TotalVtxCount; }

 private:
  HX::Test::BareEditorUi ui_;
};

// The same windows and widgets straight from ImGui, from strings prepared
// once: what the panels cost beyond reading the scene is the difference.
class RawFrame {
 public:
  RawFrame() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_DockingEnable;
    io.DisplaySize = ImVec2(1920, 1080);
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    for (int g = 0; g < kGroups; ++g) {
      groups_.push_back("group_" + std::to_string(g));
      for (int l = 0; l < kLeavesPerGroup; ++l) leaves_.push_back("link_" + std::to_string(l));
    }
    for (int i = 0; i < 3; ++i) frame();
  }
  ~RawFrame() { ImGui::DestroyContext(); }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    const ImGuiID dock = ImGui::GetID("MainDockSpace");
    ImGui::DockSpaceOverViewport(dock, ImGui::GetMainViewport(), ImGuiDockNodeFlags_PassthruCentralNode);
    if (!built_) {
      ImGui::DockBuilderRemoveNode(dock);
      ImGui::DockBuilderAddNode(dock, ImGuiDockNodeFlags_DockSpace);
      ImGui::DockBuilderSetNodeSize(dock, ImGui::GetMainViewport()->Size);
      ImGuiID centre = dock;
      const ImGuiID right = ImGui::DockBuilderSplitNode(centre, ImGuiDir_Right, 0.24f, nullptr, &centre);
      ImGuiID top = right;
      const ImGuiID bottom = ImGui::DockBuilderSplitNode(top, ImGuiDir_Down, 0.58f, nullptr, &top);
      ImGui::DockBuilderDockWindow("Scene", top);
      ImGui::DockBuilderDockWindow("Inspector", bottom);
      ImGui::DockBuilderFinish(dock);
      built_ = true;
    }
    menuBar();
    sceneWindow();
    inspectorWindow();
    ImGui::Render();
  }

 private:
  void menuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    for (const char* m : {"File", "Add", "Settings", "View", "Help"})
      if (ImGui::BeginMenu(m)) ImGui::EndMenu();
    for (const char* b : {"Vw##V", "Ed##E", "Ov##O"}) {
      ImGui::Button(b, ImVec2(ImGui::GetFrameHeight(), 0));
      ImGui::SameLine();
    }
    ImGui::TextDisabled("FPS: %d", 60);
    ImGui::EndMainMenuBar();
  }
  void row(const std::string& name, const char* type, bool leaf, bool& open) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(&name);
    bool visible = true;
    ImGui::Checkbox("##Visible", &visible);
    ImGui::SameLine();
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    if (leaf) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    else ImGui::SetNextItemOpen(true);
    open = ImGui::TreeNodeEx("##Prim", flags, "%s", name.c_str());
    ImGui::TableSetColumnIndex(1);
    ImGui::TextDisabled("%s", type);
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
      for (const std::string& g : groups_) {
        bool open = false;
        row(g, "Xform", false, open);
        bool leafOpen = false;
        for (int l = 0; l < kLeavesPerGroup; ++l, ++leaf) row(leaves_[leaf], "Mesh", true, leafOpen);
        if (open) ImGui::TreePop();
      }
      ImGui::EndTable();
    }
    ImGui::End();
  }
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
          ImGui::PushID(a);
          ImGui::TableNextRow();
          ImGui::TableSetColumnIndex(0);
          ImGui::TextWrapped("%s", a);
          ImGui::TableSetColumnIndex(1);
          ImGui::SetNextItemWidth(-FLT_MIN);
          ImGui::DragFloat3("##Value", v_);
          ImGui::PopID();
        }
        ImGui::EndTable();
      }
    }
    ImGui::End();
  }

  std::vector<std::string> groups_, leaves_;
  bool built_ = false;
  bool flag_ = true;
  int policy_ = 0;
  float v_[3] = {0, 2, 2}, c_[3] = {1, 1, 1}, f_ = 1.0f;
};

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median, p95;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// Each kind keeps its own ImGui context; switching is one pointer.
void BM_EditorUiFrame(benchmark::State& state) {
  EditorFrame editor;
  for (auto _ : state) editor.frame();
  state.counters["vertices"] = static_cast<double>(editor.vertices());
}
BENCHMARK(BM_EditorUiFrame)->Unit(benchmark::kMicrosecond);

void BM_RawImGuiFrame(benchmark::State& state) {
  RawFrame raw;
  for (auto _ : state) raw.frame();
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_RawImGuiFrame)->Unit(benchmark::kMicrosecond);

void compareInterleaved(int frames) {
  EditorFrame editor;
  ImGuiContext* editorContext = ImGui::GetCurrentContext();
  RawFrame* raw = nullptr;
  ImGuiContext* rawContext = nullptr;
  {
    ImGui::SetCurrentContext(nullptr);
    raw = new RawFrame();
    rawContext = ImGui::GetCurrentContext();
  }
  std::vector<double> editorTimes, rawTimes;
  for (int i = 0; i < frames; ++i) {
    ImGui::SetCurrentContext(editorContext);
    auto t0 = Clock::now();
    editor.frame();
    editorTimes.push_back(microseconds(Clock::now() - t0));
    ImGui::SetCurrentContext(rawContext);
    t0 = Clock::now();
    raw->frame();
    rawTimes.push_back(microseconds(Clock::now() - t0));
  }
  ImGui::SetCurrentContext(rawContext);
  delete raw;
  ImGui::SetCurrentContext(editorContext);
  const Stats e = stats(editorTimes), r = stats(rawTimes);
  std::printf("editor UI frame, 1000 prims: median %.1f us, p95 %.1f us (goal <= 2000 us median)\n", e.median, e.p95);
  std::printf("raw ImGui frame, same rows:  median %.1f us, p95 %.1f us\n", r.median, r.p95);
  std::printf("editor / raw median ratio: %.2f (goal <= 1.5)\n", e.median / r.median);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The smoke run (a filter on one case) skips the comparison.
  if (ran > 1) compareInterleaved(600);
  return 0;
}
