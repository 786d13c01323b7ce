#pragma once
// What a bridge put into a scene, so that taking the bridge out removes only
// that: every prim it defined where none existed (with its subtree and the
// renderables registered on it) and the missing ancestors that defining it
// made on the way, the latter only while they are empty when the bridge is
// removed. A prim that already existed when the bridge defined it stays in
// the scene; its owner bridge detaches only the renderable it registered.
//
// Paths only: nothing here points into the scene, so prims removed by
// someone else are simply no longer found. One thread (the App's).

#include <string>
#include <vector>

namespace HX {
class App;
}
namespace HX::Scene {
class SceneBackend;
}

namespace HX::Bridge {

class CreatedPrims {
 public:
  // Call right before `path` is defined in `scene`. Returns true when no prim
  // is there yet, so that the one defined will be the bridge's own; records
  // it and its missing ancestors. Nothing for a null scene.
  bool noteDefine(Scene::SceneBackend* scene, const std::string& path);
  bool owns(const std::string& path) const;
  // Removes the recorded prims still in the App's scene through
  // HX::App::removePrim (latest first), then the recorded ancestors that
  // have no children, deepest first, and forgets them all. True when it
  // removed at least one prim.
  bool removeFrom(App& app);
  void clear();

 private:
  std::vector<std::string> prims_;
  std::vector<std::string> ancestors_;
};

}  // namespace HX::Bridge
