#pragma once
// The node of the scene graph: a named prim with an absolute path, a type
// fixed at construction, a parent, owned children, typed attributes keyed by
// Token and eleven component slots. Storage is sized for scenes of 10^5
// prims: the attributes sit in two flat arrays, the nine rarely used slots
// in a block made on first use, the child-name index exists only for prims
// with many children, and the selection component is made when first asked.
//
// Ownership: a prim owns its children (unique ownership) and is owned by its
// parent or by a scene backend; it lives at a fixed address and is handed out
// as a non-owning pointer. Components are held through std::shared_ptr and
// point back to the prim without owning it; destroying a prim detaches all of
// its components first (slot order), then destroys its children in insertion
// order. Holders that may outlive a prim (Python objects, caches) keep a
// PrimHandle, which detects a destroyed prim instead of dangling.
//
// Transforms: column-major float matrices acting on column vectors; a prim's
// world matrix is its parent's world matrix times its local matrix. Axis-angle
// angles are radians.
//
// Errors: misuse is std::runtime_error naming the prim ("Prim '<path>' has no
// TransformComponent"); reading an absent attribute is std::out_of_range and
// reading it as another type std::bad_variant_access. Lookups by name or path
// report absence as null or false.
//
// No locks: a scene and its prims belong to one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "foundation/base_utils.h"
#include "scene/attribute_map.h"
#include "scene/light_component.h"
#include "scene/mesh_data.h"
#include "scene/scene_changes.h"
#include "scene/xform_token.h"

namespace HX {
class Material;
}

namespace HX::Scene {

class SceneBackend;
class TransformComponent;
class MeshComponent;
class RenderComponent;
class LightComponent;
class CameraComponent;
class MaterialBindingComponent;
class ResourceComponent;
class SelectionComponent;
class ArticulationComponent;
class ArticulationBindingComponent;
class CollisionShapeComponent;

enum class PrimType : int32_t {
  ROOT = 0,
  XFORM = 1,
  MESH = 2,
  MESH_INSTANCE = 3,
  CAMERA = 4,
  LIGHT = 5,
  RESOURCE = 6,
};

// How viewport manipulation resolves from a picked prim.
enum class ManipulationPolicy : int32_t {
  INHERIT = 0,
  SELF = 1,
  PARENT = 2,
  ROOT = 3,
  DISABLED = 4,
};

// A checked, non-owning reference to a prim: get() is null once the prim has
// been destroyed, and require() throws instead of returning a stale pointer.
class PrimHandle {
 public:
  PrimHandle() = default;
  explicit PrimHandle(const Prim* prim);

  // The prim, or null when it was destroyed (or the handle is empty).
  Prim* get() const { return _prim.lock().get(); }
  bool expired() const { return _prim.expired(); }
  // The prim; std::runtime_error "Prim '<path>' has been removed" when it is gone.
  Prim& require() const;
  const std::string& path() const { return _path; }

 private:
  std::weak_ptr<Prim> _prim;
  std::string _path;
};

class Prim {
 public:
  // A prim without a parent has the path "/" whatever its name. Every type
  // but RESOURCE gets a TransformComponent; every type a SelectionComponent.
  Prim(const std::string& name, PrimType type, Prim* parent);
  ~Prim();
  Prim(const Prim&) = delete;
  Prim& operator=(const Prim&) = delete;

  const std::string& getName() const { return _name; }
  const std::string& getPath() const { return _path; }
  PrimType getType() const { return _type; }
  Prim* getParent() const { return _parent; }
  bool isRenderable() const { return _renderable; }
  PrimHandle handle() const { return PrimHandle(this); }

  // ---- Hierarchy -------------------------------------------------------
  // Creates and owns a child. Names are unique among siblings: a name already
  // in use throws std::runtime_error "Prim '<path>' already has a child named
  // '<name>'" and changes nothing.
  Prim* addChild(const std::string& name, PrimType type);
  // Destroys the named child with its subtree; false when there is none.
  bool removeChild(const std::string& name);
  Prim* getChild(std::string_view name) const;
  // Descendant by relative path; "" and "/" give this prim; empty segments
  // are skipped; "." and ".." are plain names.
  Prim* getPrimAtPath(std::string_view path) const;
  std::vector<Prim*> getChildren() const;
  size_t getChildCount() const { return _children.size(); }
  // Pre-order walk of the active prims from here. The walk works on a
  // snapshot of each prim's children taken after the callback returns for
  // that prim: children the callback adds there are visited, prims it
  // destroys are skipped, and nothing it does invalidates the walk.
  void traverse(std::function<void(Prim*)> fn);

  bool isVisible() const { return _visible; }
  bool isActive() const { return _active; }
  // Notifies the render component on a change.
  void setVisible(bool visible);
  void setActive(bool active) {
    if (active != _active) SceneChanges::structure();
    _active = active;
  }
  bool isVisibleInHierarchy() const;
  bool isActiveInHierarchy() const;

  ManipulationPolicy getManipulationPolicy() const { return _manipulationPolicy; }
  void setManipulationPolicy(ManipulationPolicy p) { _manipulationPolicy = p; }
  Prim* resolveManipulationTarget();
  const Prim* resolveManipulationTarget() const;
  // Defines an XFORM prim through the backend and gives it the ROOT policy;
  // null for a null backend or one that defines no prims. Defined with the
  // scene backends.
  static Prim* defineManipulationGroup(SceneBackend* backend, const std::string& path);

  // ---- Attributes ------------------------------------------------------
  // Every name is interned on use, reads included.
  bool hasAttribute(const std::string& name) const { return hasAttribute(Token(name)); }
  bool hasAttribute(const Token& token) const { return _attributes.count(token) != 0; }
  // A copy of the value: a later write may replace the stored alternative.
  template <AttributeType T>
  T getAttribute(const std::string& name) const {
    return getAttribute<T>(Token(name));
  }
  template <AttributeType T>
  T getAttribute(const Token& token) const {
    return std::get<T>(_attributes.at(token));
  }
  // Stores (replacing any alternative), then calls onAttributeChanged.
  template <AttributeType T>
  void setAttribute(const std::string& name, T value) {
    setAttribute<T>(Token(name), std::move(value));
  }
  template <AttributeType T>
  void setAttribute(const Token& token, T value) {
    storeAttribute(token, std::move(value));
    onAttributeChanged(token);
  }
  void setAttribute(const std::string& name, const char* value) { setAttribute<std::string>(name, value); }
  // In insertion order. Whoever writes through the non-const form calls
  // onAttributeChanged afterwards; references into the map last until the
  // next attribute is added or erased.
  AttributeMap& attributes() { return _attributes; }
  const AttributeMap& attributes() const { return _attributes; }
  // Change hook after every attribute write: a transform-op attribute marks
  // the local transform dirty.
  void onAttributeChanged(const Token& token);

  std::optional<glm::vec3> getDisplayColor() const;
  void setDisplayColor(const glm::vec3& color);
  std::optional<glm::vec4> getDisplayColorAlpha() const;
  void setDisplayColorAlpha(const glm::vec4& color);

  // ---- Component slots -------------------------------------------------
  // add* create the component with this prim as owner and throw
  // std::runtime_error when the prim type does not allow it or the slot is
  // filled; remove* detach it and return false when the slot was empty.
  bool hasTransformComponent() const { return _transform != nullptr; }
  std::shared_ptr<TransformComponent> getTransformComponent() const { return _transform; }
  TransformComponent& getTransformComponentOrThrow();
  const TransformComponent& getTransformComponentOrThrow() const;

#define HX_PRIM_COMPONENT_SLOT(Name, member)                                        \
  bool has##Name() const { return rareSlot(&RareSlots::member) != nullptr; }         \
  std::shared_ptr<Name> get##Name() const { return _rare ? _rare->member : nullptr; } \
  std::shared_ptr<Name> add##Name();                                                 \
  bool remove##Name();

  HX_PRIM_COMPONENT_SLOT(MeshComponent, mesh)
  HX_PRIM_COMPONENT_SLOT(RenderComponent, render)
  HX_PRIM_COMPONENT_SLOT(LightComponent, light)
  HX_PRIM_COMPONENT_SLOT(CameraComponent, camera)
  HX_PRIM_COMPONENT_SLOT(MaterialBindingComponent, materialBinding)
  HX_PRIM_COMPONENT_SLOT(ResourceComponent, resource)
  HX_PRIM_COMPONENT_SLOT(ArticulationComponent, articulation)
  HX_PRIM_COMPONENT_SLOT(ArticulationBindingComponent, articulationBinding)
  HX_PRIM_COMPONENT_SLOT(CollisionShapeComponent, collisionShape)
#undef HX_PRIM_COMPONENT_SLOT
  // The selection slot is filled by the constructor and has no has-query.
  std::shared_ptr<SelectionComponent> getSelectionComponent() const;
  std::shared_ptr<SelectionComponent> addSelectionComponent();
  bool removeSelectionComponent();

  // ---- Transform forwarding (throw "Prim '<path>' has no TransformComponent") ----
  void setLocalTranslation(const glm::vec3& t);
  void setLocalScale(const glm::vec3& s);
  void setLocalRotation(const glm::quat& q);
  void setLocalRotationAxisAngle(const glm::vec3& axis, float angleRadians);
  void setLocalMatrix(const glm::mat4& m);
  void setWorldTranslation(const glm::vec3& t);
  void setWorldRotation(const glm::quat& q);
  void setWorldRotationAxisAngle(const glm::vec3& axis, float angleRadians);
  void setWorldMatrix(const glm::mat4& m);
  glm::vec3 getLocalTranslation();
  glm::vec3 getWorldTranslation();
  glm::quat getLocalRotation();
  glm::quat getWorldRotation();
  glm::mat4 computeLocalMatrix();
  glm::mat4 computeWorldMatrix();
  glm::mat4 computeModelMatrix();
  void markLocalTransformDirty();
  void markWorldTransformDirtyRecursive();

  // Stores the list as "xformOpOrder" (no validation), then onAttributeChanged.
  void setXformOpOrder(const std::vector<std::string>& order);
  void addTranslateOp(const glm::vec3& t) { setLocalTranslation(t); }
  void addScaleOp(const glm::vec3& s) { setLocalScale(s); }
  void addRotateQuaternionOp(const glm::quat& q) { setLocalRotation(q); }

  // ---- Mesh and material conveniences ----------------------------------
  std::shared_ptr<MeshData> getMeshData() const;
  // The own payload, or the source prim's for a mesh instance; null without one.
  std::shared_ptr<MeshData> resolveMeshData() const;
  const std::string& getMeshSourcePath() const;
  // Add a mesh component first when missing (so they throw its type message).
  void setMeshData(std::shared_ptr<MeshData> mesh);
  void setMeshSourcePath(const std::string& path);
  // The bound material; null without a binding or once the material is destroyed.
  Material* getMaterial() const;
  // Adds a material binding when missing. Not owned; null allowed.
  void setMaterial(Material* material);

  // ---- Primitive meshes (the HX::Geometry builders; up axis Y where not given) ----
  static MeshData createCubeData(float edge);
  static MeshData createSquareData(float edge);  // same as createCubeData
  static MeshData createPlaneData(float side);
  static MeshData createPlaneData(float side, UpAxis upAxis);
  static MeshData createSphereData(float radius, int longitudes, int latitudes);
  static MeshData createRectangleData(float x, float y, float z);
  static MeshData createCylinderData(float radius, float height, int segments);
  static MeshData createCylinderData(float radius, float height, UpAxis upAxis, int segments);
  static MeshData createCapsuleData(float radius, float height, UpAxis upAxis, int segments);
  static MeshData createConeData(float radius, float height, UpAxis upAxis, int segments);
  // Cap radius and cap height -1 (the builder's defaults).
  static MeshData createArrowData(float baseRadius, float baseHeight, int segments);
  static MeshData createArrowData(float baseRadius, float baseHeight, UpAxis upAxis, float capRadius,
                                  float capHeight, int segments);

  // ---- Lights ------------------------------------------------------------
  LightType getLightType(LightType fallback) const;
  void setDirectionalLight(const DirectionalLight& light);
  void setPointLight(const PointLight& light);
  void setSpotLight(const SpotLight& light);
  DirectionalLight getDirectionalLight();
  PointLight getPointLight();
  SpotLight getSpotLight();

 private:
  friend class TransformComponent;

  template <class T>
  void storeAttribute(const Token& token, T&& value) {
    _attributes.insert_or_assign(token, std::forward<T>(value));
  }
  // Writes "xformOpOrder" reusing the stored list's storage when possible.
  void storeXformOpOrder(const std::string* names, size_t count);
  [[noreturn]] void throwNoTransform() const;
  std::string componentError(const char* ending) const;
  template <class C>
  std::shared_ptr<C> addComponent(std::shared_ptr<C>& slot, const char* alreadyHas);
  template <class C>
  bool removeComponent(std::shared_ptr<C>& slot);

  // The nine slots that most prims leave empty, in slot order (Selection,
  // between Resource and Articulation, stays inline). The block is
  // allocated by the first add and kept until the prim is destroyed.
  struct RareSlots {
    std::shared_ptr<MeshComponent> mesh;
    std::shared_ptr<RenderComponent> render;
    std::shared_ptr<LightComponent> light;
    std::shared_ptr<CameraComponent> camera;
    std::shared_ptr<MaterialBindingComponent> materialBinding;
    std::shared_ptr<ResourceComponent> resource;
    std::shared_ptr<ArticulationComponent> articulation;
    std::shared_ptr<ArticulationBindingComponent> articulationBinding;
    std::shared_ptr<CollisionShapeComponent> collisionShape;
  };
  // The component in a rare slot, or null; no reference counting.
  template <class C>
  C* rareSlot(std::shared_ptr<C> RareSlots::*member) const {
    return _rare ? ((*_rare).*member).get() : nullptr;
  }
  // The rare slot itself, allocating the block on first use.
  template <class C>
  std::shared_ptr<C>& rareSlotForAdd(std::shared_ptr<C> RareSlots::*member) {
    if (!_rare) _rare = std::make_unique<RareSlots>();
    return (*_rare).*member;
  }

  // Children are found by a scan of their names up to this count and
  // through a hash index above it.
  static constexpr size_t kIndexedChildCount = 16;
  using ChildIndex = std::unordered_map<std::string_view, Prim*>;
  void indexChild(Prim* child);

  // The fields a world-matrix read touches (parent, transform slot, the
  // attribute arrays' pointers) come first, within 64 bytes; the children
  // follow for the dirty walk.
  Prim* _parent;
  std::shared_ptr<TransformComponent> _transform;
  AttributeMap _attributes;
  std::vector<std::unique_ptr<Prim>> _children;
  PrimType _type;
  bool _renderable;
  bool _visible = true;
  bool _active = true;
  ManipulationPolicy _manipulationPolicy = ManipulationPolicy::INHERIT;
  // Keys view the children's own names; null until the child count exceeds
  // kIndexedChildCount.
  std::unique_ptr<ChildIndex> _childIndex;
  std::unique_ptr<RareSlots> _rare;
  // Every prim is born with a selection component, but most are never asked
  // for it: while _selectionPending is set the component is made on first
  // access, with the settings the constructor would have given it, which no
  // caller can tell apart from making it at birth.
  mutable std::shared_ptr<SelectionComponent> _selection;
  mutable bool _selectionPending = true;
  std::string _name;
  std::string _path;
  // Liveness anchor for PrimHandle: never owns the prim (no-op deleter);
  // released first thing in the destructor.
  std::shared_ptr<Prim> _self;

  friend class PrimHandle;
};

}  // namespace HX::Scene
