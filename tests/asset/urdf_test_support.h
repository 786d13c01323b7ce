#pragma once
// Small helpers shared by the URDF importer tests: fixture documents and an
// environment-variable guard (fixture files: import_test_files.h).

#include <cstdlib>
#include <optional>
#include <string>

#include "import_test_files.h"

namespace HX::Test {

// A URDF document with `body` inside <robot name="r">.
inline std::string robotXml(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n" + body + "\n</robot>\n";
}

// Sets (or unsets, for nullopt) an environment variable for its lifetime and
// restores the previous value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The three package search variables cleared for a test's lifetime, so that
// the machine's own ROS setup cannot change what resolves.
struct ClearedPackageSearchPaths {
  ScopedEnv ros{"ROS_PACKAGE_PATH", std::nullopt};
  ScopedEnv ament{"AMENT_PREFIX_PATH", std::nullopt};
  ScopedEnv colcon{"COLCON_PREFIX_PATH", std::nullopt};
};

}  // namespace HX::Test
