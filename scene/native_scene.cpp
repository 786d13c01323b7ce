/*
 * Keeps a prim tree in memory and addresses it by path. The scene holds just the root; path
 * lookups walk down from it by child name, and removal goes through the parent because the parent
 * owns the child. Prim pointers handed out are borrowed and end with the prim.
 */
#include "scene/native_scene.h"

#include <iostream>
#include <string_view>

namespace HX::Scene {

NativeScene::NativeScene() : root_(std::make_unique<Prim>("", PrimType::ROOT, nullptr)) {}

NativeScene::~NativeScene() = default;

bool NativeScene::loadScene(const std::string& /*path*/) {
  std::cout << "NativeScene::loadScene - not implemented yet" << std::endl;
  return false;
}

bool NativeScene::saveScene(const std::string& /*path*/) {
  std::cout << "NativeScene::saveScene - not implemented yet" << std::endl;
  return false;
}

MeshData NativeScene::loadMesh(const std::string& primPath) {
  const Prim* prim = getPrimAtPath(primPath);
  if (prim == nullptr || (prim->getType() != PrimType::MESH && prim->getType() != PrimType::MESH_INSTANCE)) {
    return {};
  }
  const std::shared_ptr<MeshData> mesh = prim->resolveMeshData();
  // Copied out, so the caller can edit the result without touching the payload that prims share.
  return mesh ? *mesh : MeshData{};
}

std::vector<std::string> NativeScene::listMeshes() {
  std::vector<std::string> paths;
  // The traversal passes over inactive prims together with their subtrees.
  root_->traverse([&paths](Prim* prim) {
    if (prim->getType() == PrimType::MESH) paths.push_back(prim->getPath());
  });
  return paths;
}

Prim* NativeScene::definePrim(const std::string& path, PrimType type) {
  // Segments are split exactly as Prim::getPrimAtPath splits them (empty
  // segments skipped), so every prim this creates can be found again by the
  // path that created it.
  Prim* current = root_.get();
  const std::string_view full(path);
  size_t begin = 0;
  while (begin < full.size()) {
    size_t end = full.find('/', begin);
    if (end == std::string_view::npos) end = full.size();
    if (end > begin) {
      const std::string_view name = full.substr(begin, end - begin);
      Prim* child = current->getChild(name);
      if (child == nullptr) {
        // Trailing slashes do not count as a further segment: in "a/b//" nothing but slashes
        // follows b, so b gets the requested type, while a, if missing, becomes an XFORM.
        const bool last = full.find_first_not_of('/', end) == std::string_view::npos;
        child = current->addChild(std::string(name), last ? type : PrimType::XFORM);
      }
      current = child;
    }
    begin = end + 1;
  }
  return current;
}

Prim* NativeScene::getPrimAtPath(const std::string& path) { return root_->getPrimAtPath(path); }

bool NativeScene::removePrim(const std::string& path) {
  Prim* prim = getPrimAtPath(path);
  // The root (reached by "", "/", "//", ...) has no parent and stays.
  if (prim == nullptr || prim->getParent() == nullptr) return false;
  return prim->getParent()->removeChild(prim->getName());
}

}  // namespace HX::Scene
