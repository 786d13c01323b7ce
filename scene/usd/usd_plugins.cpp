#include "scene/usd/usd_plugins.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pxr/plug/plugin.h>
#include <pxr/plug/registry.h>
#include <pxr/tf/diagnosticMgr.h>

#include "scene/usd/usd_exit_gate.h"

namespace HX::Scene::Usd {

namespace {

// Folders holding the plugInfo.json files the layer level needs: the
// corrected sdf / ar descriptions and the engine's metadata plugin. An
// installed module carries them in halvex_usd_plugins/ beside itself (they
// reach OpenUSD's packages by relative paths); a build tree uses the
// configure-time copies and the sources. An installed build never falls back
// to the folders of the tree it was built in.
std::vector<std::string> pluginFolders() {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ensurePluginsRegistered), &info) != 0 && info.dli_fname != nullptr) {
    const fs::path installed = fs::path(info.dli_fname).parent_path() / "halvex_usd_plugins";
    if (HX_USD_INSTALLED || fs::is_directory(installed)) {
      return {(installed / "sdf/resources").string(), (installed / "ar/resources").string(),
              (installed / "halvex_usd_metadata").string()};
    }
  }
  return {HX_USD_PLUGIN_DIR "/sdf/resources", HX_USD_PLUGIN_DIR "/ar/resources",
          HX_USD_ASSET_DIR "/halvex_usd_metadata"};
}

// While the engine loads the sdf / ar libraries, OpenUSD's script-module
// loader sees a running interpreter (the Python module) and tries to import
// pxr.<Lib> for each library the engine carries without bindings: ten
// warnings that say nothing to the user. This delegate drops those and
// prints every other diagnostic as OpenUSD would.
class ScriptModuleWarningFilter final : public pxr::TfDiagnosticMgr::Delegate {
 public:
  ScriptModuleWarningFilter() { pxr::TfDiagnosticMgr::GetInstance().AddDelegate(this); }
  ~ScriptModuleWarningFilter() override { pxr::TfDiagnosticMgr::GetInstance().RemoveDelegate(this); }
  ScriptModuleWarningFilter(const ScriptModuleWarningFilter&) = delete;
  ScriptModuleWarningFilter& operator=(const ScriptModuleWarningFilter&) = delete;

  void IssueStatus(const pxr::TfStatus& status) override { print(status); }
  void IssueWarning(const pxr::TfWarning& warning) override {
    const std::string file = warning.GetSourceFileName();
    if (file.ends_with("scriptModuleLoader.cpp")) return;
    print(warning);
  }
  void IssueError(const pxr::TfError& error) override { print(error); }
  void IssueFatalError(const pxr::TfCallContext& context, const std::string& message) override {
    std::fputs(pxr::TfDiagnosticMgr::FormatDiagnostic(pxr::TF_DIAGNOSTIC_FATAL_ERROR_TYPE, context, message,
                                                      pxr::TfDiagnosticInfo())
                   .c_str(),
               stderr);
    _UnhandledAbort();
  }

 private:
  static void print(const pxr::TfDiagnosticBase& diagnostic) {
    std::fputs(pxr::TfDiagnosticMgr::FormatDiagnostic(diagnostic.GetDiagnosticCode(), diagnostic.GetContext(),
                                                      diagnostic.GetCommentary(), pxr::TfDiagnosticInfo())
                   .c_str(),
               stderr);
  }
};

}  // namespace

void ensurePluginsRegistered() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    // Before the engine makes (and so may drop) its first layer.
    synchronizeOpenUsdDestruction();
    const std::vector<std::string> folders = pluginFolders();
    // A missing sdf or ar plugin makes the first open a Tf fatal error that
    // ends the process, so the files are checked before OpenUSD sees them.
    for (const std::string& folder : folders) {
      if (!std::filesystem::is_regular_file(std::filesystem::path(folder) / "plugInfo.json")) {
        failure = "OpenUSD plugin description missing: " + folder + "/plugInfo.json (run `make setup` and rebuild)";
        return;
      }
    }
    pxr::PlugRegistry::GetInstance().RegisterPlugins(folders);
    ScriptModuleWarningFilter filter;
    for (const char* name : {"sdf", "ar"}) {
      const pxr::PlugPluginPtr plugin = pxr::PlugRegistry::GetInstance().GetPluginWithName(name);
      if (!plugin) {
        failure = std::string("OpenUSD plugin '") + name + "' could not be registered from " + folders.front();
        return;
      }
      plugin->Load();
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace HX::Scene::Usd
