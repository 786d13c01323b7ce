// The file dialog in the App's own window, driven as a user drives it: the
// listing of ".hidden", "a.txt", "b.png" and "sub/", a click on a file and
// OK, double-clicks that enter a directory and confirm a file, Cancel and
// Escape, and the overwrite question of a save over an existing file.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor_window_fixture.h"
#include "ui/file_browser.h"
#include "ui/file_dialog_service.h"

namespace {

namespace fs = std::filesystem;
using HX::FileDialogService;
using HX::Test::BareEditorUi;

// Shows the dialog opened under "k" every frame, probe frames included, and
// keeps the result of the frame it finished.
class DialogHostPanel : public HX::Panel {
 public:
  DialogHostPanel() {
    title = "Dialog Host";
    open = true;
  }
  // Stores finished results only. The frames after the finishing one report an unfinished result,
  // which would otherwise overwrite the path before the test reads it.
  void buildPanel() override {
    const HX::FileDialogResult r = FileDialogService::instance().display("k");
    if (r.finished) result = r;
  }
  // Static because the panel is created inside the factory and the test gets no pointer to it. The
  // value therefore outlives a test and has to be reset before each use.
  static inline std::optional<HX::FileDialogResult> result;
};

HX::Panel* dialogHost(HX::App&, HX::PanelManager& m) {
  m.addPanel(std::make_unique<DialogHostPanel>());
  return nullptr;
}

class FileDialogWindowTest : public HX::Test::EditorWindowFixture {
 protected:
  void SetUp() override {
    HX::Test::EditorWindowFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before going on.
    if (HasFatalFailure()) return;
    DialogHostPanel::result.reset();
    // A subdirectory of its own keeps anything else in the fixture's directory out of the listing.
    files = dir_.path() / "files";
    fs::create_directories(files / "sub");
    for (const char* name : {".hidden", "a.txt", "b.png", "sub/inner.txt"}) std::ofstream(files / name) << "x";
  }
  HX::App::PanelFactory panelFactory() const override { return &dialogHost; }

  // Matches the whole ImGui name, including the part after "##" that is not shown on screen. ImGui
  // keeps windows it no longer draws, so without the Active check a closed dialog would still be
  // found.
  static ImGuiWindow* activeWindow(const std::string& name) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && name == w->Name) return w;
    return nullptr;
  }
  // The parent check ties the list to this modal. The name is searched for a part only, because
  // ImGui puts the parent's name and an id around a child's label.
  static ImGuiWindow* entriesChild(ImGuiWindow* modal) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && w->ParentWindow == modal && std::string(w->Name).find("##Entries") != std::string::npos)
        return w;
    return nullptr;
  }
  // The listed rows, top to bottom, as (label id, midpoint).
  std::vector<std::pair<ImGuiID, ImVec2>> rows(ImGuiWindow* modal) {
    ImGuiWindow* child = entriesChild(modal);
    if (!child) return {};
    const float x = child->InnerRect.Min.x + 30.0f;
    return itemsAlong(ImVec2(x, child->InnerRect.Min.y + 1), ImVec2(x, child->InnerRect.Max.y - 1));
  }
  // The label must be the full ImGui label, "sub##dir" for a directory, because the id is a hash
  // of all of it. Call this only while the modal's list is drawn, as the id also depends on that
  // child window. A label that is not listed gives (-1, -1), so callers check that x is not
  // negative.
  ImVec2 row(ImGuiWindow* modal, const char* label) {
    const ImGuiID id = BareEditorUi::widgetId(entriesChild(modal), {}, label);
    for (const auto& [rowId, mid] : rows(modal))
      if (rowId == id) return mid;
    return ImVec2(-1, -1);
  }
  // A button on the line that `first` ("OK", "Yes") begins at the window's
  // left: down the left edge to that line, then along it.
  ImVec2 button(ImGuiWindow* window, const char* first, const char* label) {
    const ImRect r = window->InnerRect;
    // Just inside the first button: a left edge at 100 with a padding of 8 gives x = 112.
    const float x = r.Min.x + ImGui::GetStyle().WindowPadding.x + 4.0f;
    const ImVec2 start = find(BareEditorUi::widgetId(window, {}, first), ImVec2(x, r.Min.y + 1), ImVec2(x, r.Max.y - 1));
    // Ends here if the first button was not found, which passes the negative position on to the
    // caller, or if it is the button asked for.
    if (start.x < 0.0f || std::string(first) == label) return start;
    return find(BareEditorUi::widgetId(window, {}, label), ImVec2(r.Min.x + 1, start.y), ImVec2(r.Max.x - 1, start.y));
  }
  // Puts the expected path in the normalised form that the dialog reports.
  std::string path(const fs::path& p) const { return p.lexically_normal().string(); }

  fs::path files;
};

struct ListingCase {
  const char* name;
  const char* filters;
  std::vector<const char*> labels;  // directories carry "##dir"
};

class FileDialogWindowListing : public FileDialogWindowTest, public ::testing::WithParamInterface<ListingCase> {};

// Compares widget ids, since probing yields ids and not text. Equal vectors mean the same rows in
// the same order, so an extra row such as ".hidden" fails the test.
TEST_P(FileDialogWindowListing, DirectoriesThenFilesDotFilesHidden) {
  FileDialogService::instance().openFile("k", "Open Asset", GetParam().filters, files.string());
  // Gives the new modal time to open and be laid out before its position is probed.
  frames(3);
  ImGuiWindow* modal = activeWindow("Open Asset##FileBrowser");
  ASSERT_NE(modal, nullptr);
  ImGuiWindow* child = entriesChild(modal);
  ASSERT_NE(child, nullptr);
  std::vector<ImGuiID> want;
  for (const char* label : GetParam().labels) want.push_back(BareEditorUi::widgetId(child, {}, label));
  std::vector<ImGuiID> got;
  for (const auto& r : rows(modal)) got.push_back(r.first);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Filters, FileDialogWindowListing,
                         ::testing::Values(ListingCase{"AllFiles", "", {"sub##dir", "a.txt", "b.png"}},
                                           ListingCase{"Png", ".png", {"sub##dir", "b.png"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDialogWindowTest, AClickOnAFileThenOkGivesItsPath) {
  FileDialogService::instance().openFile("k", "Open Asset", "", files.string());
  frames(3);
  ImGuiWindow* modal = activeWindow("Open Asset##FileBrowser");
  ASSERT_NE(modal, nullptr);
  const ImVec2 a = row(modal, "a.txt");
  ASSERT_GE(a.x, 0.0f) << "no a.txt row";
  // A single click only puts the name in the file name field; the dialog stays open without a
  // result until OK.
  click(a);
  EXPECT_EQ(HX::UI::FileBrowser::instance().fileName(), "a.txt");
  EXPECT_FALSE(DialogHostPanel::result.has_value());
  const ImVec2 ok = button(modal, "OK", "OK");
  ASSERT_GE(ok.x, 0.0f) << "no OK button";
  click(ok);
  // One more frame, so that the panel calls display after the click has confirmed the dialog.
  frames(1);
  ASSERT_TRUE(DialogHostPanel::result.has_value());
  EXPECT_EQ(DialogHostPanel::result->path, path(files / "a.txt"));
  EXPECT_FALSE(HX::UI::FileBrowser::instance().isOpen());
}

TEST_F(FileDialogWindowTest, DoubleClicksEnterADirectoryAndConfirmAFile) {
  FileDialogService::instance().openFile("k", "Open Asset", "", files.string());
  frames(3);
  ImGuiWindow* modal = activeWindow("Open Asset##FileBrowser");
  ASSERT_NE(modal, nullptr);
  const ImVec2 sub = row(modal, "sub##dir");
  ASSERT_GE(sub.x, 0.0f);
  doubleClick(sub);
  // The list has to be drawn with the contents of "sub" before its rows are probed again.
  frames(1);
  EXPECT_EQ(HX::UI::FileBrowser::instance().currentPath(), path(files / "sub"));
  EXPECT_FALSE(DialogHostPanel::result.has_value());
  // Looked up afresh because the rows changed with the directory. The modal pointer still holds,
  // as entering a directory keeps the same window.
  const ImVec2 inner = row(modal, "inner.txt");
  ASSERT_GE(inner.x, 0.0f) << "sub's listing has no inner.txt";
  doubleClick(inner);
  frames(1);
  ASSERT_TRUE(DialogHostPanel::result.has_value());
  EXPECT_EQ(DialogHostPanel::result->path, path(files / "sub" / "inner.txt"));
}

TEST_F(FileDialogWindowTest, CancelAndEscapeGiveNoPath) {
  for (const bool escape : {false, true}) {
    // The result of the Cancel pass would otherwise satisfy the checks of the Escape pass.
    DialogHostPanel::result.reset();
    FileDialogService::instance().openFile("k", "Open Asset", "", files.string());
    frames(3);
    ImGuiWindow* modal = activeWindow("Open Asset##FileBrowser");
    ASSERT_NE(modal, nullptr);
    if (escape) {
      key(GLFW_KEY_ESCAPE);
    } else {
      // "OK" serves only to find the line of buttons; "Cancel" is then searched for along it.
      const ImVec2 cancel = button(modal, "OK", "Cancel");
      ASSERT_GE(cancel.x, 0.0f);
      click(cancel);
    }
    frames(1);
    ASSERT_TRUE(DialogHostPanel::result.has_value()) << (escape ? "Escape" : "Cancel");
    // A cancelled dialog does finish, but with an empty path, which differs from having no result
    // at all.
    EXPECT_FALSE(DialogHostPanel::result->path.has_value());
  }
}

TEST_F(FileDialogWindowTest, SavingOverAFileAsksFirst) {
  FileDialogService::instance().openSave("k", "Save As", ".txt", files.string(), "a.txt");
  frames(3);
  ImGuiWindow* modal = activeWindow("Save As##FileBrowser");
  ASSERT_NE(modal, nullptr);
  // This position is used for both clicks on OK, which works because the dialog stays in place
  // while the question comes and goes.
  const ImVec2 ok = button(modal, "OK", "OK");
  ASSERT_GE(ok.x, 0.0f);
  // "No" keeps the dialog open, unanswered.
  click(ok);
  frames(1);
  ImGuiWindow* question = activeWindow("Overwrite?##FileBrowser");
  ASSERT_NE(question, nullptr) << "no overwrite question";
  EXPECT_TRUE(HX::UI::FileBrowser::instance().overwritePending());
  const ImVec2 no = button(question, "Yes", "No");
  ASSERT_GE(no.x, 0.0f);
  click(no);
  frames(1);
  // "No" removes the question alone: there is still no result, and the save dialog is still on
  // screen.
  EXPECT_EQ(activeWindow("Overwrite?##FileBrowser"), nullptr);
  EXPECT_FALSE(DialogHostPanel::result.has_value());
  ASSERT_NE(activeWindow("Save As##FileBrowser"), nullptr);
  // "Yes" confirms the save over the file.
  click(ok);
  frames(1);
  // The earlier "No" is not remembered, so a second OK has to raise the question again. Its window
  // is looked up anew after having been closed.
  question = activeWindow("Overwrite?##FileBrowser");
  ASSERT_NE(question, nullptr);
  const ImVec2 yes = button(question, "Yes", "Yes");
  ASSERT_GE(yes.x, 0.0f);
  click(yes);
  frames(1);
  ASSERT_TRUE(DialogHostPanel::result.has_value());
  EXPECT_EQ(DialogHostPanel::result->path, path(files / "a.txt"));
}

}  // namespace
