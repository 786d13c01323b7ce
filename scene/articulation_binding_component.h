#pragma once
// Sits on the prims made for a robot's bodies and geometries: the role the
// prim plays and the body (index, name) of the robot (root path) it belongs
// to. Setters are guarded and raise the version only on a change (setBinding
// once); accessors also work on a detached component.

#include <cstdint>
#include <string>

#include "scene/component_base.h"

namespace HX::Scene {

enum class ArticulationPrimRole : int32_t {
  ROOT = 0,
  BODY_FRAME = 1,
  VISUAL_GEOM = 2,
  COLLISION_GEOM = 3,
};

// "Root", "BodyFrame", "VisualGeom", "CollisionGeom"; else "Unknown".
const char* articulationPrimRoleLabel(ArticulationPrimRole role);

class ArticulationBindingComponent : public ComponentBase {
 public:
  explicit ArticulationBindingComponent(Prim* owner);
  void detach() { detachBase(); }

  ArticulationPrimRole role() const { return _role; }
  int32_t bodyIndex() const { return _bodyIndex; }
  const std::string& bodyName() const { return _bodyName; }
  const std::string& articulationRootPath() const { return _articulationRootPath; }

  void setRole(ArticulationPrimRole v) { setField(_role, v); }
  void setBodyIndex(int32_t v) { setField(_bodyIndex, v); }
  void setBodyName(std::string v) { setField(_bodyName, std::move(v)); }
  void setArticulationRootPath(std::string v) { setField(_articulationRootPath, std::move(v)); }
  void setBinding(ArticulationPrimRole role, int32_t bodyIndex, std::string bodyName,
                  std::string articulationRootPath);

 private:
  ArticulationPrimRole _role = ArticulationPrimRole::BODY_FRAME;
  int32_t _bodyIndex = -1;
  std::string _bodyName;
  std::string _articulationRootPath;
};

}  // namespace HX::Scene
