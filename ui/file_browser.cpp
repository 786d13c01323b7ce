/*
 * Runs one modal dialog for choosing a file or directory, as a state machine spread over UI
 * frames. open resets the state and requests the popup; display, called each frame with the same
 * key, draws it until finish records the outcome, then keeps returning true until close allows
 * another open. Buttons, keys and double-clicks end in confirm, cancel or navigate. navigate
 * replaces directory_ only once the target can be opened, then lists it again through refresh.
 */
#include "ui/file_browser.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <imgui_internal.h>

#include "ui/utf8_text.h"

namespace HX::UI {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Splits at commas outside braces.
std::vector<std::string> splitTopLevel(const std::string& s) {
  // "Images{.png,.jpg}, .txt" gives "Images{.png,.jpg}" and ".txt", because the first comma is met
  // at depth 1. A stray closing brace is ignored, so depth never goes negative.
  std::vector<std::string> items;
  std::string current;
  int depth = 0;
  for (char c : s) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      items.push_back(trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  items.push_back(trim(current));
  // Drops blank items, such as those from doubled or trailing commas.
  items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
  return items;
}

fs::path normalised(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), ec);
  if (ec) p = fs::path(path);
  // Works on the text alone: a ".." after a symbolic link removes the link's name instead of
  // following it.
  p = p.lexically_normal();
  // "/a/b/" and "/a/b" are one directory; the root keeps its slash.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

bool FileFilter::matches(const std::string& fileName) const {
  // Only the last suffix counts, so "a.tar.gz" is tested as ".gz". Lowering it here matches the
  // extensions that parseFileFilters stored in lower case.
  const std::string ext = lower(fs::path(fileName).extension().string());
  for (const std::string& e : extensions)
    if (e == ".*" || e == ext) return true;
  return false;
}

// "Images{.PNG,.jpg},.txt" becomes two filters: one labelled with the whole braced item and
// matching .png and .jpg, and one labelled ".txt" matching itself.
std::vector<FileFilter> parseFileFilters(const std::string& filters) {
  std::vector<FileFilter> out;
  for (const std::string& item : splitTopLevel(filters)) {
    FileFilter f;
    f.label = item;
    const size_t open = item.find('{');
    const size_t close = item.rfind('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      for (const std::string& e : splitTopLevel(item.substr(open + 1, close - open - 1))) f.extensions.push_back(lower(e));
    } else {
      f.extensions.push_back(lower(item));
    }
    // Empty braces leave no extension to match, so such an item is left out.
    if (!f.extensions.empty()) out.push_back(std::move(f));
  }
  return out;
}

FileBrowser& FileBrowser::instance() {
  static FileBrowser browser;
  return browser;
}

bool FileBrowser::open(const std::string& key, const std::string& title, const std::string& filters,
                       const FileBrowserConfig& config) {
  // A finished dialog still counts as open, so close must come before the next open.
  if (open_) return false;
  open_ = true;
  finished_ = ok_ = askOverwrite_ = false;
  popupRequested_ = true;
  key_ = key;
  title_ = title;
  flags_ = config.flags;
  // Flags, filters and the filter index must be set before navigate below, because refresh reads
  // them while listing.
  filters_ = parseFileFilters(filters);
  filterIndex_ = 0;
  selected_.clear();
  error_.clear();
  entries_.clear();
  setFileName(config.fileName);
  // Set before navigate, which on failure keeps directory_ and writes it to the path bar.
  directory_ = normalised(config.path);
  if (!navigate(directory_.string())) {
    // A start directory that cannot be listed still is where the dialog
    // stands; the error line says why it is empty.
    copyTruncatedUtf8(directory_.string(), pathBar_, sizeof pathBar_);
  }
  return true;
}

void FileBrowser::close() {
  open_ = finished_ = ok_ = askOverwrite_ = popupRequested_ = false;
  key_.clear();
  entries_.clear();
}

bool FileBrowser::navigate(const std::string& path) {
  const fs::path target = normalised(path);
  std::error_code ec;
  // Opened only to test access. Without skip_permission_denied a forbidden directory reports an
  // error here instead of looking empty.
  fs::directory_iterator it(target, fs::directory_options::none, ec);
  if (ec) {
    error_ = "Cannot open directory: " + target.string() + ": " + ec.message();
    // Undoes what was typed in the path bar. The current directory, its entries and the selection
    // stay as they were.
    copyTruncatedUtf8(directory_.string(), pathBar_, sizeof pathBar_);
    return false;
  }
  directory_ = target;
  error_.clear();
  selected_.clear();
  refresh();
  copyTruncatedUtf8(directory_.string(), pathBar_, sizeof pathBar_);
  return true;
}

void FileBrowser::refresh() {
  entries_.clear();
  std::error_code ec;
  // increment with an error code does not throw; an error ends the loop and keeps the entries read
  // so far.
  for (fs::directory_iterator it(directory_, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if ((flags_ & FileBrowserFlags_HideDotFiles) && !name.empty() && name[0] == '.') continue;
    std::error_code typeError;
    // When the type cannot be read this is false, so the entry is treated as a file.
    const bool directory = it->is_directory(typeError);
    if (!directory && chooseDirectory()) continue;
    // Directories skip the filter, so they stay available for navigation. filterIndex_ is valid
    // whenever filters_ is not empty: open sets it to 0 and selectFilter checks the range.
    if (!directory && !filters_.empty() && !filters_[filterIndex_].matches(name)) continue;
    entries_.push_back({std::move(name), directory});
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    // Directories come first, then names in byte order, which puts "Zoo" before "apple".
    return a.directory != b.directory ? a.directory : a.name < b.name;
  });
}

void FileBrowser::selectFilter(int index) {
  if (index < 0 || index >= static_cast<int>(filters_.size()) || index == filterIndex_) return;
  filterIndex_ = index;
  refresh();
}

void FileBrowser::setFileName(const std::string& name) {
  fileName_ = name;
  // fileName_ keeps the full name even when the field's copy is cut. Editing the field later
  // replaces fileName_ with the field's text.
  copyTruncatedUtf8(fileName_, nameField_, sizeof nameField_);
}

void FileBrowser::finish(bool ok) {
  finished_ = true;
  ok_ = ok;
  askOverwrite_ = false;
}

void FileBrowser::confirm() {
  if (!open_ || finished_) return;
  if (chooseDirectory()) return finish(true);
  if (fileName_.empty()) return;
  std::error_code ec;
  const fs::path target = directory_ / fileName_;
  // A name that is a directory is entered and not returned. An absolute name replaces directory_
  // in the join above.
  if (fs::is_directory(target, ec)) {
    navigate(target.string());
    setFileName("");
    return;
  }
  if ((flags_ & FileBrowserFlags_ConfirmOverwrite) && fs::exists(target, ec)) {
    // Leaves the dialog unfinished; drawContents shows the question and answerOverwrite finishes
    // only on yes. After a no, the user can choose another name.
    askOverwrite_ = true;
    return;
  }
  finish(true);
}

void FileBrowser::answerOverwrite(bool yes) {
  if (!askOverwrite_) return;
  askOverwrite_ = false;
  if (yes) finish(true);
}

void FileBrowser::cancel() {
  if (open_ && !finished_) finish(false);
}

void FileBrowser::activate(const Entry& entry) {
  if (entry.directory) {
    navigate((directory_ / entry.name).string());
    return;
  }
  setFileName(entry.name);
  // Going through confirm makes a double-click ask the overwrite question just as OK does.
  confirm();
}

bool FileBrowser::display(const std::string& key, ImGuiWindowFlags flags, ImVec2 minSize, ImVec2 maxSize) {
  if (!open_ || key != key_) return false;
  if (finished_) return true;
  if (!ImGui::GetCurrentContext() || !ImGui::GetCurrentContext()->WithinFrameScope) return false;  // outside a UI frame
  const std::string id = title_ + "##FileBrowser";
  if (popupRequested_) {
    // Delayed until now because open may run outside a UI frame, while OpenPopup needs one and
    // must share the ID scope of BeginPopupModal below.
    ImGui::OpenPopup(id.c_str());
    popupRequested_ = false;
  }
  ImGui::SetNextWindowSizeConstraints(minSize, maxSize);
  ImGui::SetNextWindowSize(ImVec2(640, 420), ImGuiCond_Appearing);
  if (ImGui::BeginPopupModal(id.c_str(), nullptr, flags)) {
    drawContents();
    if (finished_) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else if (!finished_) {
    // The modal went away without our buttons (closed by ImGui): cancelled.
    finish(false);
  }
  return finished_;
}

void FileBrowser::drawContents() {
  if (ImGui::Button("Up")) goUp();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::InputText("##Path", pathBar_, sizeof pathBar_, ImGuiInputTextFlags_EnterReturnsTrue)) navigate(pathBar_);
  if (!error_.empty()) ImGui::TextDisabled("%s", error_.c_str());

  // Height kept free below the list for the filter and name row and the button row.
  const float footer = ImGui::GetFrameHeightWithSpacing() * 2.0f + ImGui::GetStyle().ItemSpacing.y;
  if (ImGui::BeginChild("##Entries", ImVec2(0, -footer), ImGuiChildFlags_Borders)) {
    // Entries may change under the loop (a double-click navigates): act
    // after drawing.
    const Entry* activated = nullptr;
    for (const Entry& e : entries_) {
      const bool selected = e.name == selected_;
      const std::string label = e.directory ? e.name + "##dir" : e.name;
      if (e.directory) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_CheckMark));
      if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
        selected_ = e.name;
        if (!e.directory) setFileName(e.name);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) activated = &e;
      }
      if (e.directory) ImGui::PopStyleColor();
    }
    if (activated) {
      // Copied because activated points into entries_, which navigate clears and refills.
      const Entry entry = *activated;
      activate(entry);
    }
  }
  // EndChild is due whatever BeginChild returned, so it stands outside the if.
  ImGui::EndChild();

  if (!filters_.empty()) {
    ImGui::SetNextItemWidth(160.0f);
    if (ImGui::BeginCombo("##Filter", filters_[filterIndex_].label.c_str())) {
      for (int i = 0; i < static_cast<int>(filters_.size()); ++i)
        if (ImGui::Selectable(filters_[i].label.c_str(), i == filterIndex_)) selectFilter(i);
      ImGui::EndCombo();
    }
    ImGui::SameLine();
  }
  if (!chooseDirectory()) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::InputText("##FileName", nameField_, sizeof nameField_)) fileName_ = nameField_;
  }
  if (ImGui::Button("OK")) confirm();
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) cancel();

  // Repeated on each frame while the question stands, so the popup stays up until answerOverwrite
  // clears the flag.
  if (askOverwrite_) ImGui::OpenPopup("Overwrite?##FileBrowser");
  if (ImGui::BeginPopupModal("Overwrite?##FileBrowser", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("%s already exists. Overwrite it?", fileName_.c_str());
    const bool yes = ImGui::Button("Yes");
    ImGui::SameLine();
    // The button comes first in the condition, so it is drawn even on the frame Escape is pressed.
    const bool no = ImGui::Button("No") || ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    if (yes || no) {
      answerOverwrite(yes);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    // Skips the keys below, so the Escape that answers no here does not also cancel the whole
    // dialog.
    return;
  }
  // Keys act when no text field has them (Enter in the path bar navigates).
  if (!ImGui::IsAnyItemActive()) {
    if (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)) confirm();
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) cancel();
  }
}

}  // namespace HX::UI
