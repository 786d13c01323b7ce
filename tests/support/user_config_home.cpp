// Compiled into every test program: the process keeps user settings (the
// shown editor's imgui.ini, under $XDG_CONFIG_HOME) in a folder of its own,
// removed at exit. CTest runs each case as its own process, so no test reads
// a layout another one saved, and none writes to the user's ~/.config. A test
// that sets XDG_CONFIG_HOME itself overrides this.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

struct UserConfigHome {
  UserConfigHome() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    path = (error ? std::filesystem::path("/tmp") : base) / ("halvex-test-config-" + std::to_string(::getpid()));
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~UserConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const UserConfigHome userConfigHome;

}  // namespace
