#pragma once
// The editor's one modal file browser over std::filesystem: an editable path
// bar, "Up", the directory's sub-directories then files by name (dot-files
// hidden on request), a filter combo, a name field, OK and Cancel (Enter and
// Escape), double-click to enter a directory or confirm a file, and on save
// an overwrite question. One dialog at a time: opening while one is open is
// refused. Paths are absolute and lexically normalised; "" means ".".
//
// Filters: comma-separated extensions (".png,.JPG", matched case-
// insensitively against the last extension), ".*" for every file, and named
// groups "Images{.png,.jpg}"; each top-level item is one combo entry. Other
// forms (regular expressions, wildcards inside names) are not supported and
// match as plain extensions. No filter string: every file is listed.
//
// Loop thread only. `display` draws inside an open UI frame (outside one it
// draws nothing and reports the dialog pending); the rest needs no ImGui.
// Nothing throws: an unreadable directory shows
// "Cannot open directory: <path>: <reason>" and keeps the last listing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

namespace HX::UI {

enum FileBrowserFlags : uint32_t {
  FileBrowserFlags_None = 0,
  FileBrowserFlags_ConfirmOverwrite = 1u << 0,
  FileBrowserFlags_HideDotFiles = 1u << 1,
  FileBrowserFlags_Modal = 1u << 9,
  FileBrowserFlags_NoThumbnails = 1u << 10,
  FileBrowserFlags_ChooseDirectory = 1u << 16,  // result is the shown directory
};

struct FileBrowserConfig {
  std::string path;      // start directory; "" is "."
  std::string fileName;  // proposed name (save dialogs)
  uint32_t flags = FileBrowserFlags_None;
};

struct FileFilter {
  std::string label;                    // as shown in the combo
  std::vector<std::string> extensions;  // lower case, with the dot; ".*" is any
  bool matches(const std::string& fileName) const;
};
std::vector<FileFilter> parseFileFilters(const std::string& filters);

class FileBrowser {
 public:
  struct Entry {
    std::string name;
    bool directory = false;
  };

  static FileBrowser& instance();

  // False (and nothing changes) while a dialog is open.
  bool open(const std::string& key, const std::string& title, const std::string& filters,
            const FileBrowserConfig& config);
  bool isOpen() const { return open_; }
  const std::string& key() const { return key_; }
  // Draws the dialog when it is open under `key`; true in the frame the user
  // confirmed or cancelled it (the dialog then waits for `close`).
  bool display(const std::string& key, ImGuiWindowFlags flags, ImVec2 minSize, ImVec2 maxSize);
  void close();

  bool isOk() const { return ok_; }
  std::string currentPath() const { return directory_.string(); }
  std::string filePathName() const { return (directory_ / fileName_).lexically_normal().string(); }

  // The state the widgets edit, for programs and tests.
  bool navigate(const std::string& path);
  bool goUp() { return navigate(directory_.parent_path().string()); }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<FileFilter>& filters() const { return filters_; }
  void selectFilter(int index);
  void setFileName(const std::string& name);
  const std::string& fileName() const { return fileName_; }
  const std::string& error() const { return error_; }
  // OK: a file dialog needs a name; on save over an existing file with
  // ConfirmOverwrite the question comes first (`overwritePending`).
  void confirm();
  void answerOverwrite(bool yes);
  bool overwritePending() const { return askOverwrite_; }
  void cancel();
  // A double-click on an entry: enters a directory, confirms a file.
  void activate(const Entry& entry);

 private:
  FileBrowser() = default;
  void refresh();
  void finish(bool ok);
  bool chooseDirectory() const { return (flags_ & FileBrowserFlags_ChooseDirectory) != 0; }
  void drawContents();

  bool open_ = false;
  bool finished_ = false;
  bool ok_ = false;
  bool askOverwrite_ = false;
  bool popupRequested_ = false;
  std::string key_;
  std::string title_;
  uint32_t flags_ = 0;
  std::filesystem::path directory_;
  std::vector<Entry> entries_;
  std::vector<FileFilter> filters_;
  int filterIndex_ = 0;
  std::string fileName_;
  std::string selected_;
  std::string error_;
  char pathBar_[1024] = {};
  char nameField_[256] = {};
};

}  // namespace HX::UI
