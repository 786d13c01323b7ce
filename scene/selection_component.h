#pragma once
// The interaction policy every prim carries: whether ray picking may hit it,
// whether it may become the selection, whether the gizmo may move it and
// whether force dragging may grab it, what kind of thing it stands for, and
// optional simulation identifiers and a free tag. Setters are guarded and
// raise the version only when the value differs; accessors also work on a
// detached component (they report the values at detach time).

#include <cstdint>
#include <string>

#include "scene/component_base.h"

namespace HX::Scene {

enum class InteractionKind : int32_t {
  SCENE_PRIM = 0,
  SIM_BODY = 1,
  DEBUG_VISUAL = 2,
  HELPER = 3,
  RESOURCE = 4,
};

// "ScenePrim", "SimBody", "DebugVisual", "Helper", "Resource"; else "Unknown".
const char* interactionKindLabel(InteractionKind kind);

class SelectionComponent : public ComponentBase {
 public:
  explicit SelectionComponent(Prim* owner);
  void detach() { detachBase(); }

  bool isPickable() const { return _pickable; }
  bool isSelectable() const { return _selectable; }
  bool isManipulatable() const { return _manipulatable; }
  bool isForceDraggable() const { return _forceDraggable; }
  InteractionKind interactionKind() const { return _interactionKind; }
  int32_t envId() const { return _envId; }
  int32_t objId() const { return _objId; }
  int32_t bodyId() const { return _bodyId; }
  const std::string& userTag() const { return _userTag; }

  void setPickable(bool v) { setField(_pickable, v); }
  void setSelectable(bool v) { setField(_selectable, v); }
  void setManipulatable(bool v) { setField(_manipulatable, v); }
  void setForceDraggable(bool v) { setField(_forceDraggable, v); }
  void setInteractionKind(InteractionKind v) { setField(_interactionKind, v); }
  void setEnvId(int32_t v) { setField(_envId, v); }
  void setObjId(int32_t v) { setField(_objId, v); }
  void setBodyId(int32_t v) { setField(_bodyId, v); }
  void setUserTag(std::string v) { setField(_userTag, std::move(v)); }

 private:
  bool _pickable = true;
  bool _selectable = true;
  bool _manipulatable = true;
  bool _forceDraggable = true;
  InteractionKind _interactionKind = InteractionKind::SCENE_PRIM;
  int32_t _envId = -1;
  int32_t _objId = -1;
  int32_t _bodyId = -1;
  std::string _userTag;
};

}  // namespace HX::Scene
