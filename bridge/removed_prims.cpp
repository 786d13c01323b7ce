/*
 * Tells whether a checked handle has outlived its prim and prints a warning the first time,
 * remembering each reported path in named_ so that paths at or below it stay quiet.
 */
#include "bridge/removed_prims.h"

#include <algorithm>
#include <iostream>

namespace HX::Bridge {

namespace {

// `path` is `root` or lies below it ("/a/b" under "/a", not "/ab").
bool within(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/' || root == "/");
}

}  // namespace

bool RemovedPrimReport::removed(const Scene::PrimHandle& handle) {
  if (handle.path().empty() || !handle.expired()) return false;
  const std::string& path = handle.path();
  // Only the warning is held back: with "/a" named, "/a/b" still returns true.
  if (std::none_of(named_.begin(), named_.end(), [&](const std::string& root) { return within(path, root); })) {
    std::cerr << "Warning: " << bridge_ << ": prim '" << path
              << "' was removed from the scene; it is no longer updated" << std::endl;
    named_.push_back(path);
  }
  return true;
}

}  // namespace HX::Bridge
