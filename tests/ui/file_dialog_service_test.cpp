/*
 * Tests the file dialog in two ways: by calling the browser directly with no frame drawn, and by
 * sending mouse and key input to the dialog drawn in a bare ImGui frame. A test opens a dialog
 * under a key through the service, acts on the browser, then reads the outcome from display with
 * the same key. In the drawn tests a panel makes that display call and collects what finishes. The
 * service and the browser are single shared objects that outlive each test, so the fixture closes
 * the dialog as well as removing its directory.
 */
#include "ui/file_dialog_service.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "bare_editor_ui.h"
#include "ui/file_browser.h"

namespace {

namespace fs = std::filesystem;
using HX::FileDialogService;
using HX::UI::FileBrowser;

// ".hidden", "a.txt", "b.png" and "sub/" in a fresh directory.
class FileDialogTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. A parameterised test's name contains a
  // slash, so its dir is two levels deep, which create_directories allows.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("hx_file_dialog_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // "sub" has to exist by now, because ofstream creates no directories. Each temporary stream
    // closes within its own turn of the loop, so the files are on disk before a dialog lists them.
    for (const char* name : {".hidden", "a.txt", "b.png", "sub/inner.txt"}) std::ofstream(dir / name) << "x";
  }
  // Closing comes first because a dialog left open would make the next test's open call be
  // ignored.
  void TearDown() override {
    FileDialogService::instance().close();
    fs::remove_all(dir);
  }
  // Keeps the browser's order, so comparing the result checks sorting as well as content.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : FileBrowser::instance().entries()) out.push_back(e.name);
    return out;
  }
  const FileBrowser::Entry& entry(const std::string& name) {
    for (const auto& e : FileBrowser::instance().entries())
      if (e.name == name) return e;
    // A reference cannot say "not found", so a missing name throws and GoogleTest fails the test.
    throw std::runtime_error("no entry " + name);
  }
  FileDialogService& service = FileDialogService::instance();
  FileBrowser& browser = FileBrowser::instance();
  fs::path dir;
};

struct ListingCase {
  const char* name;
  const char* filters;
  std::vector<std::string> listed;
};

class FileDialogListingTest : public FileDialogTest, public ::testing::WithParamInterface<ListingCase> {};

// No frame is drawn here: opening the dialog already fills the listing.
TEST_P(FileDialogListingTest, DirectoriesThenFilesByNameDotFilesHidden) {
  service.openFile("k", "Open", GetParam().filters, dir.string());
  EXPECT_EQ(names(), GetParam().listed);
}

// Only the first item of a filter list is in force on opening: ".PNG,.txt" leaves out a.txt. The
// comma inside "Images{.png,.jpg}" does not end the item, and "sub" passes every filter because
// directories are not filtered.
INSTANTIATE_TEST_SUITE_P(
    Filters, FileDialogListingTest,
    ::testing::Values(ListingCase{"NoFilterListsAllFiles", "", {"sub", "a.txt", "b.png"}},
                      ListingCase{"Extension", ".png", {"sub", "b.png"}},
                      ListingCase{"CaseInsensitive", ".PNG,.txt", {"sub", "b.png"}},
                      ListingCase{"AnyFile", ".*", {"sub", "a.txt", "b.png"}},
                      ListingCase{"NamedGroup", "Images{.png,.jpg},.*", {"sub", "b.png"}}),
    [](const auto& info) { return info.param.name; });

// The input has four commas, but the one inside the braces does not split and the blank item is
// dropped, which leaves three filters. Extensions are trimmed and put in lower case, while the
// label stays as written.
TEST(FileFilters, ParsesTopLevelItemsAndGroups) {
  const auto f = HX::UI::parseFileFilters("Images{.PNG, .jpg},.txt , ,.*");
  // Fatal on a wrong count, since the lines below index up to f[2].
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].label, "Images{.PNG, .jpg}");
  EXPECT_EQ(f[0].extensions, (std::vector<std::string>{".png", ".jpg"}));
  EXPECT_TRUE(f[0].matches("photo.JPG"));
  EXPECT_FALSE(f[0].matches("photo.jpeg"));
  EXPECT_TRUE(f[1].matches("notes.txt"));
  EXPECT_TRUE(f[2].matches("anything"));
  EXPECT_TRUE(HX::UI::parseFileFilters("").empty());
}

TEST_F(FileDialogTest, PathsAreAbsoluteAndNormalised) {
  // An empty start directory means the working directory.
  service.openFile("k", "Open", "", "");
  EXPECT_EQ(browser.currentPath(), fs::current_path().lexically_normal().string());
  service.close();
  // Builds a path ending in "sub/../". Lexical normalising alone would leave a trailing slash on
  // dir; the browser must report it without one.
  service.openFile("k", "Open", "", (dir / "sub" / ".." / "").string());
  EXPECT_EQ(browser.currentPath(), dir.string());
  browser.activate(entry("sub"));
  EXPECT_EQ(browser.currentPath(), (dir / "sub").string());
  EXPECT_TRUE(browser.goUp());
  EXPECT_EQ(browser.currentPath(), dir.string());
}

// A failed navigate returns false and sets the error, but must leave both the entries and the
// current path as they were.
TEST_F(FileDialogTest, UnreadableDirectoryKeepsTheListingAndSaysWhy) {
  service.openFile("k", "Open", "", dir.string());
  const auto before = names();
  EXPECT_FALSE(browser.navigate((dir / "missing").string()));
  // rfind with position 0 is a prefix test. The text after the last colon is the system's reason,
  // so it is not compared.
  EXPECT_EQ(browser.error().rfind("Cannot open directory: " + (dir / "missing").string() + ": ", 0), 0u)
      << browser.error();
  EXPECT_EQ(names(), before);
  EXPECT_EQ(browser.currentPath(), dir.string());
}

// The service's result rules, the browser driven through its own state.
TEST_F(FileDialogTest, ResultRulesByKeyKind) {
  // A directory dialog gives the shown directory.
  service.openDirectory("k", "Folder", dir.string());
  // A directory dialog lists no files, so a.txt and b.png are absent.
  EXPECT_EQ(names(), (std::vector<std::string>{"sub"}));
  browser.activate(entry("sub"));
  browser.confirm();
  // confirm only settles the browser's state; the result is handed out by display, which also
  // drops the key's directory mark.
  HX::FileDialogResult r = service.display("k");
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.path, (dir / "sub").string());
  EXPECT_FALSE(service.isDirectoryKey("k"));

  // Reopened as a file dialog under the same key: read as a file.
  service.openDirectory("k", "Folder", dir.string());
  service.close();
  EXPECT_TRUE(service.isDirectoryKey("k")) << "close leaves the key";
  service.openFile("k", "Open", "", dir.string());
  EXPECT_FALSE(service.isDirectoryKey("k"));
  // Activating a file confirms it, so no confirm call is needed, whereas activating a directory
  // only enters it.
  browser.activate(entry("a.txt"));
  r = service.display("k");
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.path, (dir / "a.txt").string());

  // No dialog under a key: nothing; cancelled: finished without a path.
  EXPECT_FALSE(service.display("other").finished);
  service.openFile("k", "Open", "", dir.string());
  // Asking under another key must not use up the open dialog's result: the cancel below still
  // reaches "k".
  EXPECT_FALSE(service.display("other").finished);
  browser.cancel();
  r = service.display("k");
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.path.has_value());
  // A result is given once; the next display call under the key reports nothing.
  EXPECT_FALSE(service.display("k").finished);
}

TEST_F(FileDialogTest, AnIgnoredOpenChangesNothing) {
  service.openFile("a", "Open", "", dir.string());
  // While "a" is open this call is dropped whole: it neither marks "b" as a directory key nor
  // moves the browser to "sub".
  service.openDirectory("b", "Folder", (dir / "sub").string());
  EXPECT_FALSE(service.isDirectoryKey("b"));
  EXPECT_EQ(browser.key(), "a");
  EXPECT_EQ(browser.currentPath(), dir.string());
  service.close();
  service.openDirectory("a", "Folder", dir.string());
  service.openFile("a", "Open", "", dir.string());  // ignored: "a" stays a directory dialog
  EXPECT_TRUE(service.isDirectoryKey("a"));
}

// Confirming a name that exists raises a question instead of finishing. Answering false returns to
// the open dialog, where a name not yet on disk goes through without a question.
TEST_F(FileDialogTest, SaveOverAnExistingFileAsks) {
  service.openSave("s", "Save", ".txt", dir.string(), "a.txt");
  browser.confirm();
  EXPECT_TRUE(browser.overwritePending());
  EXPECT_FALSE(service.display("s").finished);
  browser.answerOverwrite(false);
  EXPECT_FALSE(service.display("s").finished);
  browser.setFileName("new.txt");
  browser.confirm();
  EXPECT_FALSE(browser.overwritePending());
  const HX::FileDialogResult r = service.display("s");
  EXPECT_EQ(r.path, (dir / "new.txt").string());
}

// The dialog drawn in a bare UI frame and used with the mouse and keys.
class DialogPanel : public HX::Panel {
 public:
  explicit DialogPanel(std::string key) : key_(std::move(key)) { title = "Dialog Host"; }
  // Since display hands out a result once, the size of results counts the finished dialogs.
  void buildPanel() override {
    const HX::FileDialogResult r = FileDialogService::instance().display(key_);
    if (r.finished) results.push_back(r);
  }
  std::vector<HX::FileDialogResult> results;

 private:
  std::string key_;
};

class FileDialogUiTest : public FileDialogTest {
 protected:
  void SetUp() override {
    FileDialogTest::SetUp();
    auto panel = std::make_unique<DialogPanel>("k");
    // The manager takes ownership on the next line, so the raw pointer is taken first. It stays
    // usable while ui lives.
    host = panel.get();
    ui.manager().addPanel(std::move(panel));
  }
  // ImGui builds a child window's name from its parent's, hence the substring search, and keeps
  // windows that are no longer drawn, hence the Active check. With no list on screen the result is
  // empty, so callers assert the size before indexing.
  std::vector<ImVec2> rows() {
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).find("##Entries") != std::string::npos && w->Active) list = w;
    return list ? ui.itemsInWindow(list, 20.0f) : std::vector<ImVec2>{};
  }
  HX::Test::BareEditorUi ui;
  DialogPanel* host = nullptr;
};

TEST_F(FileDialogUiTest, DoubleClickEntersAndConfirms) {
  service.openFile("k", "Open", "", dir.string());
  ui.frames(3);
  auto items = rows();
  ASSERT_EQ(items.size(), 3u);  // sub, a.txt, b.png
  ui.doubleClick(items[0]);
  ui.frames(2);
  EXPECT_EQ(browser.currentPath(), (dir / "sub").string());
  items = rows();
  ASSERT_EQ(items.size(), 1u);  // inner.txt
  // Lets ImGui's double-click time run out. Otherwise the next two clicks could count as the third
  // and fourth of one series, not as a new double-click.
  ui.frames(30);
  ui.doubleClick(items[0]);
  ui.frames(2);
  ASSERT_EQ(host->results.size(), 1u);
  EXPECT_EQ(host->results[0].path, (dir / "sub" / "inner.txt").string());
  EXPECT_FALSE(browser.isOpen());
}

TEST_F(FileDialogUiTest, EscapeCancelsAndSaveAsksBeforeOverwriting) {
  service.openFile("k", "Open", "", dir.string());
  ui.frames(3);
  ui.key(ImGuiKey_Escape);
  ASSERT_EQ(host->results.size(), 1u);
  EXPECT_FALSE(host->results[0].path.has_value());

  service.openSave("k", "Save", "", dir.string(), "a.txt");
  ui.frames(3);
  ui.key(ImGuiKey_Enter);
  ui.frames(2);
  EXPECT_TRUE(browser.overwritePending());
  ImGuiWindow* question = HX::Test::BareEditorUi::topPopup();
  ASSERT_NE(question, nullptr);
  EXPECT_NE(ui.frameText().find("a.txt already exists. Overwrite it?"), std::string::npos);
  const ImRect r = question->InnerRect;
  // Aims at the middle of the popup's last line, where the buttons are. With a bottom edge at 200
  // and a frame height of 19, y is 200 - 9.5 - 1 = 189.5.
  const float y = r.Max.y - ImGui::GetFrameHeight() * 0.5f - 1.0f;
  const auto buttons = ui.itemsAlong(ImVec2(r.Min.x + 1, y), ImVec2(r.Max.x - 1, y));
  ASSERT_EQ(buttons.size(), 2u);  // Yes, No
  ui.click(buttons[0]);
  ui.frames(2);
  ASSERT_EQ(host->results.size(), 2u);
  EXPECT_EQ(host->results[1].path, (dir / "a.txt").string());
}

// The service closes the dialog between frames, so the drawing code has to take the modal off
// ImGui's popup stack afterwards; one left there would block input to the windows below. A dialog
// closed this way yields no result.
TEST_F(FileDialogUiTest, ClosingFromTheProgramLeavesNoModalBehind) {
  service.openFile("k", "Open", "", dir.string());
  ui.frames(3);
  ASSERT_NE(ImGui::GetTopMostAndVisiblePopupModal(), nullptr);
  service.close();
  ui.frames(3);
  EXPECT_EQ(ImGui::GetTopMostAndVisiblePopupModal(), nullptr);
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  EXPECT_TRUE(host->results.empty());
}

// A dialog still open when its App ends is closed with that App's UI: the
// next App opens and finishes its own.
TEST_F(FileDialogTest, AnAppEndingWithItsDialogOpenLeavesTheNextAppFree) {
  // Held by pointer so that the test can end this UI while its dialog is still open.
  auto first = std::make_unique<HX::Test::BareEditorUi>();
  first->manager().addPanel(std::make_unique<DialogPanel>("k1"));
  service.openFile("k1", "Open", "", dir.string());
  first->frames(3);
  ASSERT_EQ(browser.key(), "k1");
  first.reset();
  EXPECT_FALSE(browser.isOpen());

  HX::Test::BareEditorUi second;
  auto panel = std::make_unique<DialogPanel>("k2");
  DialogPanel* host = panel.get();
  second.manager().addPanel(std::move(panel));
  service.openFile("k2", "Open", "", dir.string());
  // Were "k1" still open, this open would have been ignored and the key would still be "k1".
  EXPECT_EQ(browser.key(), "k2");
  second.frames(3);
  second.key(ImGuiKey_Escape);
  ASSERT_EQ(host->results.size(), 1u);
  EXPECT_TRUE(host->results[0].finished);
}

}  // namespace
