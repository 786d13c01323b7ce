/*
 * Remembers by path what a bridge adds to a scene, so that it can be taken out again. noteDefine
 * has to run before the prim is defined, because it tells new from existing by looking the path
 * up; removeFrom later removes what was recorded and starts afresh.
 */
#include "bridge/created_prims.h"

#include <algorithm>

#include "app/app.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"

namespace HX::Bridge {

namespace {

// The path's parent: "/a/b" -> "/a"; "" for "/a" and for paths without '/'.
std::string parentPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

bool contains(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

bool CreatedPrims::noteDefine(Scene::SceneBackend* scene, const std::string& path) {
  if (scene == nullptr || path.empty() || scene->getPrimAtPath(path) != nullptr) return false;
  if (!contains(prims_, path)) prims_.push_back(path);
  // Climbs to the first existing ancestor: for "/a/b/c" with only "/a" present, "/a/b" is
  // recorded.
  for (std::string parent = parentPath(path); !parent.empty(); parent = parentPath(parent)) {
    if (scene->getPrimAtPath(parent) != nullptr) break;
    if (!contains(ancestors_, parent)) ancestors_.push_back(parent);
  }
  return true;
}

bool CreatedPrims::owns(const std::string& path) const { return contains(prims_, path); }

bool CreatedPrims::removeFrom(App& app) {
  Scene::SceneBackend* scene = app.getScene();
  bool removed = false;
  if (scene != nullptr) {
    // A prim already gone, perhaps with its parent's subtree, is skipped. removePrim stands left
    // of the || so that it runs even after an earlier success.
    for (auto it = prims_.rbegin(); it != prims_.rend(); ++it)
      if (scene->getPrimAtPath(*it) != nullptr) removed = app.removePrim(*it) || removed;
    // Deepest first, so that a chain of created ancestors empties upwards.
    std::stable_sort(ancestors_.begin(), ancestors_.end(), [](const std::string& a, const std::string& b) {
      // The number of slashes is the depth: "/a/b" (2) goes before "/a" (1).
      return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& path : ancestors_) {
      const Scene::Prim* prim = scene->getPrimAtPath(path);
      if (prim != nullptr && prim->getChildCount() == 0) removed = app.removePrim(path) || removed;
    }
  }
  clear();
  return removed;
}

void CreatedPrims::clear() {
  prims_.clear();
  ancestors_.clear();
}

}  // namespace HX::Bridge
