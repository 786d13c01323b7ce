/*
 * Implements the prim tree: owned children, attributes, optional components and the notices sent
 * to SceneChanges when they change. Each prim owns its children through unique pointers and refers
 * to its parent by a plain pointer. _self is a shared pointer whose deleter does nothing, so it
 * owns nothing and serves as a sign of life: handles and traversals hold weak references to it and
 * see them expire when destruction starts. Code that runs callbacks relies on this, because a
 * callback may remove prims, including the one being worked on.
 */
#include "scene/prim.h"

#include <algorithm>
#include <stdexcept>

#include "render/material.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/camera_component.h"
#include "scene/collision_shape_component.h"
#include "scene/light_component.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/render_component.h"
#include "scene/resource_component.h"
#include "scene/selection_component.h"
#include "scene/transform_component.h"

namespace HX::Scene {

namespace {

// The root's path already ends in a slash and needs its own case: "robot" under "/" gives
// "/robot", and "arm" under that gives "/robot/arm". A prim without a parent is "/" whatever its
// name.
std::string pathUnder(const Prim* parent, const std::string& name) {
  if (parent == nullptr) return "/";
  if (parent->getPath() == "/") return "/" + name;
  return parent->getPath() + "/" + name;
}

const Token& displayColorToken() {
  static const Token token("primvars:displaycolor");
  return token;
}

const Token& displayColorAlphaToken() {
  static const Token token("primvars:displaycolorAlpha");
  return token;
}

}  // namespace

// ---- PrimHandle -------------------------------------------------------------

PrimHandle::PrimHandle(const Prim* prim) {
  // The path is copied so that require can still name the prim after it is gone.
  if (prim != nullptr) {
    _prim = prim->_self;
    _path = prim->_path;
  }
}

Prim& PrimHandle::require() const {
  Prim* prim = get();
  if (prim == nullptr) throw std::runtime_error("Prim '" + _path + "' has been removed");
  return *prim;
}

// ---- Construction and destruction ---------------------------------------------

Prim::Prim(const std::string& name, PrimType type, Prim* parent)
    : _parent(parent),
      _type(type),
      _renderable(type == PrimType::MESH || type == PrimType::MESH_INSTANCE),
      _name(name),
      _path(pathUnder(parent, name)),
      _self(this, [](Prim*) {}) {
  // Resource prims have no transform, so code that reaches for one has to allow for null.
  if (type != PrimType::RESOURCE) _transform = std::make_shared<TransformComponent>(this);
}

// Builds the component on first request, even on a const prim, with settings that depend on the
// prim type.
std::shared_ptr<SelectionComponent> Prim::getSelectionComponent() const {
  if (_selectionPending) {
    auto selection = std::make_shared<SelectionComponent>(const_cast<Prim*>(this));
    if (_type == PrimType::ROOT) {
      selection->setPickable(false);
      selection->setSelectable(false);
      selection->setManipulatable(false);
      selection->setForceDraggable(false);
      selection->setInteractionKind(InteractionKind::HELPER);
    } else if (_type == PrimType::RESOURCE) {
      selection->setPickable(false);
      selection->setManipulatable(false);
      selection->setForceDraggable(false);
      selection->setInteractionKind(InteractionKind::RESOURCE);
    }
    // Stored only once fully set up, so an exception on the way leaves the request pending and the
    // next call starts afresh.
    _selection = std::move(selection);
    _selectionPending = false;
  }
  return _selection;
}

Prim::~Prim() {
  // Handles expire first: from here on the prim is being removed.
  _self.reset();
  // Reported before the teardown below, once the prim's own handles have expired.
  SceneChanges::structure();
  // Detach in slot order; a render component's detach callback still sees
  // this prim alive (its attributes, children and other slots intact).
  if (_transform) _transform->detach();
  if (_rare) {
    // Detaching is separate from the release further down because a component held elsewhere
    // through a shared pointer outlives its slot and must lose its owner first.
    if (_rare->mesh) _rare->mesh->detach();
    if (_rare->render) _rare->render->detach();
    if (_rare->light) _rare->light->detach();
    if (_rare->camera) _rare->camera->detach();
    if (_rare->materialBinding) _rare->materialBinding->detach();
    if (_rare->resource) _rare->resource->detach();
  }
  _selectionPending = false;  // one never asked for has no holder to tell
  if (_selection) _selection->detach();
  if (_rare) {
    if (_rare->articulation) _rare->articulation->detach();
    if (_rare->articulationBinding) _rare->articulationBinding->detach();
    if (_rare->collisionShape) _rare->collisionShape->detach();
  }
  // Release in reverse slot order.
  if (_rare) {
    _rare->collisionShape.reset();
    _rare->articulationBinding.reset();
    _rare->articulation.reset();
  }
  _selection.reset();
  if (_rare) {
    _rare->resource.reset();
    _rare->materialBinding.reset();
    _rare->camera.reset();
    _rare->light.reset();
    _rare->render.reset();
    _rare->mesh.reset();
  }
  _transform.reset();
  _attributes.clear();
  _childIndex.reset();
  // Children in insertion order. The vector is taken out first so that a
  // detach callback running meanwhile sees a consistent (empty) child list.
  std::vector<std::unique_ptr<Prim>> children = std::move(_children);
  _children.clear();
  // Reset one by one because the vector's own destructor promises no order of destruction.
  for (std::unique_ptr<Prim>& child : children) child.reset();
}

// ---- Hierarchy --------------------------------------------------------------

Prim* Prim::addChild(const std::string& name, PrimType type) {
  // Two siblings of one name would share one path, and the first could no
  // longer be found or removed: refuse instead.
  if (getChild(name) != nullptr) {
    throw std::runtime_error("Prim '" + _path + "' already has a child named '" + name + "'");
  }
  // The child receives its parent here, since its path is built from the parent's during
  // construction.
  auto child = std::make_unique<Prim>(name, type, this);
  SceneChanges::structure();
  Prim* raw = child.get();
  _children.push_back(std::move(child));
  try {
    // If indexing throws, the child is taken out again, so the list and the index keep describing
    // the same children.
    indexChild(raw);
  } catch (...) {
    _children.pop_back();
    throw;
  }
  return raw;
}

// Expects the child to be in _children already. The index is created when the count first exceeds
// kIndexedChildCount, and that first build picks up the new child with the rest; later children
// are added singly.
void Prim::indexChild(Prim* child) {
  if (_childIndex) {
    _childIndex->emplace(child->_name, child);
  } else if (_children.size() > kIndexedChildCount) {
    auto index = std::make_unique<ChildIndex>();
    index->reserve(_children.size() * 2);
    for (const std::unique_ptr<Prim>& c : _children) index->emplace(c->_name, c.get());
    _childIndex = std::move(index);
  }
}

bool Prim::removeChild(const std::string& name) {
  Prim* child = getChild(name);
  if (child == nullptr) return false;
  // The index entry has to go while the child, whose name is the key, still exists.
  if (_childIndex) _childIndex->erase(child->_name);
  auto pos = std::find_if(_children.begin(), _children.end(),
                          [child](const std::unique_ptr<Prim>& p) { return p.get() == child; });
  // Taken out of the list before it is destroyed, so a callback during destruction no longer finds
  // it here. The name argument may be the child's own string and must not be read after the reset.
  std::unique_ptr<Prim> doomed = std::move(*pos);
  _children.erase(pos);
  const std::weak_ptr<Prim> alive = _self;
  doomed.reset();
  // A detach callback may in principle have removed this prim as well.
  if (!alive.expired()) markWorldTransformDirtyRecursive();
  return true;
}

Prim* Prim::getChild(std::string_view name) const {
  if (_childIndex) {
    auto it = _childIndex->find(name);
    return it == _childIndex->end() ? nullptr : it->second;
  }
  for (const std::unique_ptr<Prim>& c : _children)
    if (c->_name == name) return c.get();
  return nullptr;
}

// Relative to this prim even with a leading slash: "/a/b" asked of prim P finds b under P's child
// a. An empty path gives the prim itself, and empty segments are skipped.
Prim* Prim::getPrimAtPath(std::string_view path) const {
  Prim* current = const_cast<Prim*>(this);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) {
      current = current->getChild(path.substr(pos, next - pos));
      if (current == nullptr) return nullptr;
    }
    pos = next + 1;
  }
  return current;
}

// A snapshot of borrowed pointers: later additions do not appear in it, and an entry dangles once
// its child is removed.
std::vector<Prim*> Prim::getChildren() const {
  std::vector<Prim*> out;
  out.reserve(_children.size());
  for (const std::unique_ptr<Prim>& c : _children) out.push_back(c.get());
  return out;
}

void Prim::traverse(std::function<void(Prim*)> fn) {
  // Explicit stack of liveness anchors instead of recursion over the live
  // child vectors: the callback may add or destroy prims anywhere.
  std::vector<std::weak_ptr<Prim>> stack{_self};
  while (!stack.empty()) {
    const std::weak_ptr<Prim> anchor = std::move(stack.back());
    stack.pop_back();
    // The locked pointer is dropped at once on purpose. Held across the callback, it would keep
    // the anchor from expiring even after the prim was destroyed, and the check below would miss
    // the removal.
    Prim* prim = anchor.lock().get();
    // Looks at the ancestors too, so prims already on the stack are skipped if the callback
    // deactivates a parent.
    if (prim == nullptr || !prim->isActiveInHierarchy()) continue;
    fn(prim);
    if (anchor.expired()) continue;
    // Pushed in reverse so that the first child is popped first: for children A and B, B goes on,
    // then A, and A is visited next. Reading the list after the callback includes children it has
    // just added.
    for (auto it = prim->_children.rbegin(); it != prim->_children.rend(); ++it) stack.push_back((*it)->_self);
  }
}

void Prim::setVisible(bool visible) {
  if (visible == _visible) return;
  _visible = visible;
  SceneChanges::structure();
  // Marks this prim's render component alone; descendants keep their own flag and find the change
  // when isVisibleInHierarchy walks up.
  if (RenderComponent* render = rareSlot(&RareSlots::render)) render->markChanged();
}

bool Prim::isVisibleInHierarchy() const {
  for (const Prim* p = this; p != nullptr; p = p->_parent)
    if (!p->_visible) return false;
  return true;
}

bool Prim::isActiveInHierarchy() const {
  for (const Prim* p = this; p != nullptr; p = p->_parent)
    if (!p->_active) return false;
  return true;
}

// The nearest prim upwards whose policy is not INHERIT decides. With a mesh on INHERIT under an
// arm on PARENT under a robot, the result is the robot. PARENT on a prim without a parent gives
// that prim, DISABLED gives null, and a chain of nothing but INHERIT gives the starting prim.
const Prim* Prim::resolveManipulationTarget() const {
  for (const Prim* p = this; p != nullptr; p = p->_parent) {
    switch (p->_manipulationPolicy) {
      case ManipulationPolicy::SELF:
      case ManipulationPolicy::ROOT:
        return p;
      case ManipulationPolicy::PARENT:
        return p->_parent ? p->_parent : p;
      case ManipulationPolicy::DISABLED:
        return nullptr;
      case ManipulationPolicy::INHERIT:
        break;
    }
  }
  return this;
}

Prim* Prim::resolveManipulationTarget() {
  // The cast to const selects the other overload; without it this method would call itself
  // forever.
  return const_cast<Prim*>(static_cast<const Prim*>(this)->resolveManipulationTarget());
}

// ---- Attributes -------------------------------------------------------------

void Prim::onAttributeChanged(const Token& token) {
  // A transform op is recorded by the dirty walk (this prim and every
  // descendant whose world matrix it makes stale).
  if (XformTokens::isXformAttribute(token)) {
    markLocalTransformDirty();
  } else {
    SceneChanges::attribute(this);
  }
}

std::optional<glm::vec3> Prim::getDisplayColor() const {
  if (!hasAttribute(displayColorToken())) return std::nullopt;
  return getAttribute<glm::vec3>(displayColorToken());
}

void Prim::setDisplayColor(const glm::vec3& color) { setAttribute<glm::vec3>(displayColorToken(), color); }

std::optional<glm::vec4> Prim::getDisplayColorAlpha() const {
  if (!hasAttribute(displayColorAlphaToken())) return std::nullopt;
  return getAttribute<glm::vec4>(displayColorAlphaToken());
}

void Prim::setDisplayColorAlpha(const glm::vec4& color) {
  setAttribute<glm::vec4>(displayColorAlphaToken(), color);
}

// Writes the list without any notice, so the caller has to report the change. An attribute of
// another type under this token is replaced by a list.
void Prim::storeXformOpOrder(const std::string* names, size_t count) {
  auto it = _attributes.find(XformTokens::opOrder);
  if (it != _attributes.end()) {
    if (auto* list = std::get_if<std::vector<std::string>>(&it->second)) {
      list->assign(names, names + count);  // reuses the list's and the strings' storage
      return;
    }
    it->second = std::vector<std::string>(names, names + count);
    return;
  }
  _attributes.emplace(XformTokens::opOrder, std::vector<std::string>(names, names + count));
}

void Prim::setXformOpOrder(const std::vector<std::string>& order) {
  storeXformOpOrder(order.data(), order.size());
  onAttributeChanged(XformTokens::opOrder);
}

}  // namespace HX::Scene
