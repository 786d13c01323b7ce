/*
 * Turns string-keyed dialog requests into calls on the one shared FileBrowser and its end state
 * into a result. An open call notes in directoryKeys whether the key asks for a directory, then
 * passes the browser a config. The per-frame display call uses that note to choose which path to
 * return, then drops it and closes the browser so that the next request can be taken.
 */
#include "ui/file_dialog_service.h"

#include <cfloat>

namespace HX {

namespace {

UI::FileBrowser& browser() { return UI::FileBrowser::instance(); }

}  // namespace

FileDialogService& FileDialogService::instance() {
  static FileDialogService service;
  return service;
}

UI::FileBrowserConfig FileDialogService::configFor(const std::string& path, const std::string& fileName) {
  UI::FileBrowserConfig config;
  config.path = path.empty() ? "." : path;
  config.fileName = fileName;
  config.flags = UI::FileBrowserFlags_HideDotFiles | UI::FileBrowserFlags_Modal | UI::FileBrowserFlags_NoThumbnails;
  return config;
}

// Each open leaves the key set alone when the browser refuses the request
// (a dialog is open): the open dialog's result must be read as it was opened.
void FileDialogService::openFile(const std::string& key, const std::string& title, const std::string& filters,
                                 const std::string& path) {
  if (browser().isOpen()) return;
  // close() leaves directoryKeys alone, so a key last used for a directory may still be in the
  // set; left there, display would return the shown directory instead of the file.
  directoryKeys.erase(key);
  browser().open(key, title, filters, configFor(path, ""));
}

void FileDialogService::openSave(const std::string& key, const std::string& title, const std::string& filters,
                                 const std::string& path, const std::string& fileName) {
  if (browser().isOpen()) return;
  directoryKeys.erase(key);
  UI::FileBrowserConfig config = configFor(path, fileName);
  config.flags |= UI::FileBrowserFlags_ConfirmOverwrite;
  browser().open(key, title, filters, config);
}

void FileDialogService::openDirectory(const std::string& key, const std::string& title, const std::string& path) {
  if (browser().isOpen()) return;
  directoryKeys.insert(key);
  UI::FileBrowserConfig config = configFor(path, "");
  config.flags |= UI::FileBrowserFlags_ChooseDirectory;
  browser().open(key, title, "", config);
}

FileDialogResult FileDialogService::display(const std::string& key) {
  FileDialogResult result;
  if (!browser().display(key, ImGuiWindowFlags_NoCollapse, ImVec2(0, 0), ImVec2(FLT_MAX, FLT_MAX))) return result;
  result.finished = true;
  // Both reads must come before the erase and the close below. A cancel leaves path unset.
  if (browser().isOk()) result.path = directoryKeys.count(key) ? browser().currentPath() : browser().filePathName();
  directoryKeys.erase(key);
  browser().close();
  return result;
}

void FileDialogService::close() { browser().close(); }

}  // namespace HX
