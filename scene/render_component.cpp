/*
 * Keeps a prim's render settings and reports each change to whoever registered callbacks. Setters
 * check attachment, return early when nothing differs, and otherwise end in markChanged, which
 * raises the version before the change callback runs. Visibility takes another route, through the
 * owning prim. Both callbacks are moved out of their fields before they run, so they may clear or
 * replace the registration meanwhile.
 */
#include "scene/render_component.h"

#include <stdexcept>

#include "scene/prim.h"

namespace HX::Scene {

RenderComponent::RenderComponent(Prim* owner) : ComponentBase(owner, "RenderComponent") {}

void RenderComponent::detach() {
  if (!isAttached()) return;
  if (_detachCallback) {
    // Running from a local keeps the function object alive when the callback clears the
    // registration. It also makes a nested detach() find no callback and go straight to
    // detachBase.
    Callback onDetach = std::move(_detachCallback);
    _detachCallback = nullptr;
    onDetach(*this);  // may inspect the prim and clear the registration
    // The callback may already have detached the component itself.
    if (isAttached()) detachBase();
    return;  // onDetach is destroyed last
  }
  detachBase();
}

bool RenderComponent::isVisible() const {
  requireAttached();
  return owner()->isVisible();
}

void RenderComponent::setVisible(bool visible) {
  requireAttached();
  // An unchanged value must not reach the prim, whose setter would report a change.
  if (visible == owner()->isVisible()) return;
  owner()->setVisible(visible);  // marks this component changed
}

bool RenderComponent::isDoubleSided() const {
  requireAttached();
  return _doubleSided;
}

void RenderComponent::setDoubleSided(bool v) {
  requireAttached();
  if (assignIfChanged(_doubleSided, v)) markChanged();
}

bool RenderComponent::castsShadow() const {
  requireAttached();
  return _castsShadow;
}

void RenderComponent::setCastsShadow(bool v) {
  requireAttached();
  if (assignIfChanged(_castsShadow, v)) markChanged();
}

AlphaMode RenderComponent::alphaMode() const {
  requireAttached();
  return _alphaMode;
}

float RenderComponent::alphaCutoff() const {
  requireAttached();
  return _alphaCutoff;
}

void RenderComponent::setAlphaMode(AlphaMode mode, float cutoff) {
  requireAttached();
  // A NaN cutoff compares unequal even to itself, so setting it again counts as a change each
  // time.
  if (mode == _alphaMode && cutoff == _alphaCutoff) return;
  _alphaMode = mode;
  _alphaCutoff = cutoff;
  markChanged();
}

TransformSource RenderComponent::transformSource() const {
  requireAttached();
  return _transformSource;
}

void RenderComponent::setTransformSource(TransformSource source) {
  requireAttached();
  // Setting the current value again is accepted even while registered, because this return comes
  // before the check.
  if (source == _transformSource) return;
  if (_registered) throw std::runtime_error("cannot change transform source while RenderComponent is registered");
  _transformSource = source;
  markChanged();
}

std::shared_ptr<MeshData> RenderComponent::resolveMeshData() const {
  requireAttached();
  return owner()->resolveMeshData();
}

void RenderComponent::markChanged() {
  bumpVersion();
  if (!_changeCallback) return;
  // The callback may clear or replace the callbacks while it runs: run it
  // from a local and put it back only when nobody installed or cleared
  // callbacks meanwhile (also when it throws).
  struct Restore {
    RenderComponent& self;
    Callback callback;
    uint64_t generation;
    ~Restore() {
      // If the callback clears the registration, the generation goes from, say, 3 to 4; the
      // mismatch keeps the old callback from being put back.
      if (self._callbackGeneration == generation) self._changeCallback = std::move(callback);
    }
  } restore{*this, std::move(_changeCallback), _callbackGeneration};
  // A moved-from std::function has an unspecified value. With an explicit null, a markChanged from
  // inside the callback raises the version and returns without recursing.
  _changeCallback = nullptr;
  restore.callback(*this);
}

void RenderComponent::setRegistrationCallbacks(Callback onDetach, Callback onChange) {
  // Callbacks from an earlier registration are dropped without being run.
  _detachCallback = std::move(onDetach);
  _changeCallback = std::move(onChange);
  _registered = true;
  ++_callbackGeneration;
}

void RenderComponent::clearRegistrationCallbacks() {
  _detachCallback = nullptr;
  _changeCallback = nullptr;
  _registered = false;
  ++_callbackGeneration;
}

}  // namespace HX::Scene
