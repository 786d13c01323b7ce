#pragma once
// Modal file-open, file-save and directory dialogs known by string keys, for
// programs that draw the open one every frame and collect its result. One
// process-wide service over the one shared FileBrowser, so at most one
// dialog is on screen; an open request while a dialog is open is ignored
// entirely. Loop thread only; `display` inside the UI frame. Nothing
// throws; a cancelled dialog is reported by a missing path.

#include <optional>
#include <string>
#include <unordered_set>

#include "ui/file_browser.h"

namespace HX {

struct FileDialogResult {
  bool finished = false;            // closed this frame, confirmed or cancelled
  std::optional<std::string> path;  // confirmed: the chosen file or directory
};

class FileDialogService {
 public:
  static FileDialogService& instance();

  // Filters as FileBrowser takes them; "" lists every file. `path` "" is ".".
  void openFile(const std::string& key, const std::string& title, const std::string& filters,
                const std::string& path);
  void openSave(const std::string& key, const std::string& title, const std::string& filters, const std::string& path,
                const std::string& fileName);
  void openDirectory(const std::string& key, const std::string& title, const std::string& path);
  FileDialogResult display(const std::string& key);
  void close();

  bool isDirectoryKey(const std::string& key) const { return directoryKeys.count(key) != 0; }

 private:
  FileDialogService() = default;
  static UI::FileBrowserConfig configFor(const std::string& path, const std::string& fileName);

  std::unordered_set<std::string> directoryKeys;
};

}  // namespace HX
