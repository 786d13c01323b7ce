#pragma once
// Renderer-independent visual state of a renderable prim (double-sided,
// shadow casting, alpha mode and cutoff, transform source) and the two hooks
// through which the scene render system keeps its registration in step: a
// detach callback run once when the component is detached, and a change
// callback run on every markChanged. Visibility is the owning prim's own
// flag, read and written through the prim.
//
// Guarded ("RenderComponent is detached from its Prim"): every accessor and
// setter and resolveMeshData; not guarded: markChanged, the callback
// installers and detach. Callbacks run synchronously on the caller's thread;
// an exception from the change callback propagates out of the setter (field
// and version already updated); the detach callback must not throw, since it
// also runs while a prim is destroyed.

#include <cstdint>
#include <functional>
#include <memory>

#include "render/renderable_types.h"
#include "scene/component_base.h"
#include "scene/mesh_data.h"

namespace HX::Scene {

class RenderComponent : public ComponentBase {
 public:
  using Callback = std::function<void(RenderComponent&)>;

  explicit RenderComponent(Prim* owner);
  // Runs the detach callback (moved out first, with the owner still set),
  // then raises the version and clears the owner. Once only.
  void detach();

  bool isVisible() const;
  void setVisible(bool visible);
  bool isDoubleSided() const;
  void setDoubleSided(bool v);
  bool castsShadow() const;
  void setCastsShadow(bool v);
  AlphaMode alphaMode() const;
  float alphaCutoff() const;
  // One change when the mode differs or the cutoff does not compare equal;
  // the cutoff is stored unclamped.
  void setAlphaMode(AlphaMode mode, float cutoff);
  TransformSource transformSource() const;
  // Throws std::runtime_error "cannot change transform source while
  // RenderComponent is registered" for a different value while registered.
  void setTransformSource(TransformSource source);
  // The owner's resolved mesh; null without a mesh component.
  std::shared_ptr<MeshData> resolveMeshData() const;

  // Raises the version, then runs the change callback when set.
  void markChanged();
  void setRegistrationCallbacks(Callback onDetach, Callback onChange);
  void clearRegistrationCallbacks();
  bool isRegistered() const { return _registered; }

 private:
  bool _doubleSided = false;
  bool _castsShadow = true;
  AlphaMode _alphaMode = AlphaMode::OPAQUE;
  float _alphaCutoff = 0.5f;
  TransformSource _transformSource = TransformSource::SCENE_GRAPH;
  bool _registered = false;
  Callback _detachCallback;
  Callback _changeCallback;
  uint64_t _callbackGeneration = 0;  // counts installs and clears
};

}  // namespace HX::Scene
