#pragma once
// Small helpers shared by the URDF importer tests: fixture documents and the
// package search variables cleared (fixture files: import_test_files.h).

#include <optional>
#include <string>

#include "import_test_files.h"
#include "test_support.h"

namespace HX::Test {

// A URDF document with `body` inside <robot name="r">.
inline std::string robotXml(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n" + body + "\n</robot>\n";
}

// The three package search variables cleared for a test's lifetime, so that
// the machine's own ROS setup cannot change what resolves.
struct ClearedPackageSearchPaths {
  ScopedEnv ros{"ROS_PACKAGE_PATH", std::nullopt};
  ScopedEnv ament{"AMENT_PREFIX_PATH", std::nullopt};
  ScopedEnv colcon{"COLCON_PREFIX_PATH", std::nullopt};
};

}  // namespace HX::Test
