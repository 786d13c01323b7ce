// The prim's component slots, the transform forwarding and the mesh,
// material and primitive-mesh conveniences.
#include <stdexcept>

#include "foundation/primitive_mesh.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/camera_component.h"
#include "scene/collision_shape_component.h"
#include "scene/light_component.h"
#include "scene/material_binding_component.h"
#include "scene/mesh_component.h"
#include "scene/prim.h"
#include "scene/render_component.h"
#include "scene/resource_component.h"
#include "scene/selection_component.h"
#include "scene/transform_component.h"

namespace HX::Scene {

// ---- Slots ----------------------------------------------------------------

std::string Prim::componentError(const char* ending) const { return "Prim '" + _path + "' " + ending; }

// Fills an empty slot, passed by reference so that one body serves both the inline selection slot
// and those in the rare block. The component is built with this prim as its owner. A filled slot
// throws before anything changes, and if the constructor throws, the slot stays empty and no
// structure change is signalled.
template <class C>
std::shared_ptr<C> Prim::addComponent(std::shared_ptr<C>& slot, const char* alreadyHas) {
  if (slot) throw std::runtime_error(componentError(alreadyHas));
  slot = std::make_shared<C>(this);
  SceneChanges::structure();
  return slot;
}

// Counterpart of addComponent. An empty slot returns false and signals nothing, so repeating a
// removal is harmless; structure() runs only after the slot has been emptied.
template <class C>
bool Prim::removeComponent(std::shared_ptr<C>& slot) {
  if (!slot) return false;
  // Keep the component alive through its own detach: a detach callback may
  // re-enter and empty the slot.
  const std::shared_ptr<C> component = slot;
  // The slot is still filled while detach runs, so code called from it can still find the
  // component through the prim. The local reference then lets the reset below be the slot's last
  // act without ending the component mid-call.
  component->detach();
  slot.reset();
  SceneChanges::structure();
  return true;
}

namespace {

// Callers run this before rareSlotForAdd, so a prim of a refused type does not get a slot block
// allocated. It also means the type message wins over the already-has message. The ending
// completes the sentence that starts with the prim's path.
void requireType(const Prim& prim, bool allowed, const char* ending) {
  if (!allowed) throw std::runtime_error("Prim '" + prim.getPath() + "' " + ending);
}

}  // namespace

std::shared_ptr<MeshComponent> Prim::addMeshComponent() {
  requireType(*this, _type == PrimType::MESH || _type == PrimType::MESH_INSTANCE || _type == PrimType::RESOURCE,
              "must be PrimType::Mesh, MeshInstance, or Resource to add a MeshComponent");
  // The reference handed to addComponent points into the heap block, which stays put until the
  // prim is destroyed, so it remains valid even if the component's constructor adds other
  // components to the same prim.
  return addComponent(rareSlotForAdd(&RareSlots::mesh), "already has a MeshComponent");
}

bool Prim::removeMeshComponent() {
  // The null test must come first, because the block exists only once some rare component has been
  // added. Removal empties the slot but keeps the block, so _rare may still be read on the next
  // line.
  if (!_rare || !removeComponent(_rare->mesh)) return false;
  if (_rare->render) _rare->render->markChanged();  // the renderer must notice the lost geometry
  return true;
}

std::shared_ptr<CameraComponent> Prim::addCameraComponent() {
  requireType(*this, _type == PrimType::CAMERA, "must be PrimType::Camera to add a CameraComponent");
  return addComponent(rareSlotForAdd(&RareSlots::camera), "already has a CameraComponent");
}

std::shared_ptr<LightComponent> Prim::addLightComponent() {
  requireType(*this, _type == PrimType::LIGHT, "must be PrimType::Light to add a LightComponent");
  return addComponent(rareSlotForAdd(&RareSlots::light), "already has a LightComponent");
}

std::shared_ptr<ResourceComponent> Prim::addResourceComponent() {
  requireType(*this, _type == PrimType::RESOURCE, "must be PrimType::Resource to add a ResourceComponent");
  return addComponent(rareSlotForAdd(&RareSlots::resource), "already has a ResourceComponent");
}

// No type check here: every prim type may carry a render component. The same holds for the
// material binding, articulation, articulation binding and collision shape adds below, which can
// fail only on a filled slot.
std::shared_ptr<RenderComponent> Prim::addRenderComponent() {
  return addComponent(rareSlotForAdd(&RareSlots::render), "already has a RenderComponent");
}
std::shared_ptr<MaterialBindingComponent> Prim::addMaterialBindingComponent() {
  return addComponent(rareSlotForAdd(&RareSlots::materialBinding), "already has a MaterialBindingComponent");
}
std::shared_ptr<SelectionComponent> Prim::addSelectionComponent() {
  // A pending selection counts as present although _selection is still null. Without this test, a
  // fresh prim would pass the empty-slot check and get a second component where it should report
  // one. On a fresh prim an add throws; after removeSelectionComponent it succeeds, and the next
  // add throws from addComponent.
  if (_selectionPending) throw std::runtime_error(componentError("already has a SelectionComponent"));
  return addComponent(_selection, "already has a SelectionComponent");
}
std::shared_ptr<ArticulationComponent> Prim::addArticulationComponent() {
  return addComponent(rareSlotForAdd(&RareSlots::articulation), "already has an ArticulationComponent");
}
std::shared_ptr<ArticulationBindingComponent> Prim::addArticulationBindingComponent() {
  return addComponent(rareSlotForAdd(&RareSlots::articulationBinding), "already has an ArticulationBindingComponent");
}
std::shared_ptr<CollisionShapeComponent> Prim::addCollisionShapeComponent() {
  return addComponent(rareSlotForAdd(&RareSlots::collisionShape), "already has a CollisionShapeComponent");
}

// The short circuit covers a prim that never had a rare component: no block means nothing to
// remove, so the answer is false without allocating one. The other one-line removals follow the
// same pattern.
bool Prim::removeRenderComponent() { return _rare && removeComponent(_rare->render); }
bool Prim::removeLightComponent() { return _rare && removeComponent(_rare->light); }
bool Prim::removeCameraComponent() { return _rare && removeComponent(_rare->camera); }
bool Prim::removeMaterialBindingComponent() { return _rare && removeComponent(_rare->materialBinding); }
bool Prim::removeResourceComponent() { return _rare && removeComponent(_rare->resource); }
// The slot has three states: pending, made and removed. Removing a pending one only clears the
// flag and returns true, as though a component had been there. A second call finds the flag clear
// and _selection null, so removeComponent returns false.
bool Prim::removeSelectionComponent() {
  if (_selectionPending) {
    // The component nobody was given is simply never made.
    _selectionPending = false;
    return true;
  }
  return removeComponent(_selection);
}
bool Prim::removeArticulationComponent() { return _rare && removeComponent(_rare->articulation); }
bool Prim::removeArticulationBindingComponent() { return _rare && removeComponent(_rare->articulationBinding); }
bool Prim::removeCollisionShapeComponent() { return _rare && removeComponent(_rare->collisionShape); }

// ---- Transform forwarding ---------------------------------------------------

void Prim::throwNoTransform() const { throw std::runtime_error(componentError("has no TransformComponent")); }

// The forwarders below go through this check, so a prim without a transform, such as a RESOURCE
// prim, throws with its path instead of dereferencing null. The reference is borrowed from the
// slot and adds no ownership.
TransformComponent& Prim::getTransformComponentOrThrow() {
  if (!_transform) throwNoTransform();
  return *_transform;
}

const TransformComponent& Prim::getTransformComponentOrThrow() const {
  if (!_transform) throwNoTransform();
  return *_transform;
}

void Prim::setLocalTranslation(const glm::vec3& t) { getTransformComponentOrThrow().setLocalTranslation(t); }
void Prim::setLocalScale(const glm::vec3& s) { getTransformComponentOrThrow().setLocalScale(s); }
void Prim::setLocalRotation(const glm::quat& q) { getTransformComponentOrThrow().setLocalRotation(q); }
void Prim::setLocalRotationAxisAngle(const glm::vec3& axis, float angle) {
  getTransformComponentOrThrow().setLocalRotationAxisAngle(axis, angle);
}
void Prim::setLocalMatrix(const glm::mat4& m) { getTransformComponentOrThrow().setLocalMatrix(m); }
void Prim::setWorldTranslation(const glm::vec3& t) { getTransformComponentOrThrow().setWorldTranslation(t); }
void Prim::setWorldRotation(const glm::quat& q) { getTransformComponentOrThrow().setWorldRotation(q); }
void Prim::setWorldRotationAxisAngle(const glm::vec3& axis, float angle) {
  getTransformComponentOrThrow().setWorldRotationAxisAngle(axis, angle);
}
void Prim::setWorldMatrix(const glm::mat4& m) {
  // The component reaches the attributes through its owner pointer, one
  // dependent load after its own first cache line: starting their loads
  // here lets the misses of a large scene overlap instead of queueing.
  _attributes.prefetch();
  getTransformComponentOrThrow().setWorldMatrix(m);
}
glm::vec3 Prim::getLocalTranslation() { return getTransformComponentOrThrow().getLocalTranslation(); }
glm::vec3 Prim::getWorldTranslation() { return getTransformComponentOrThrow().getWorldTranslation(); }
glm::quat Prim::getLocalRotation() { return getTransformComponentOrThrow().getLocalRotation(); }
glm::quat Prim::getWorldRotation() { return getTransformComponentOrThrow().getWorldRotation(); }
glm::mat4 Prim::computeLocalMatrix() { return getTransformComponentOrThrow().computeLocalMatrix(); }
glm::mat4 Prim::computeWorldMatrix() { return getTransformComponentOrThrow().computeWorldMatrix(); }
glm::mat4 Prim::computeModelMatrix() { return getTransformComponentOrThrow().computeModelMatrix(); }

// Unlike the setters and getters above, the two dirty marks do nothing on a prim without a
// transform, so they can be called on any prim without asking first.
void Prim::markLocalTransformDirty() {
  if (_transform) _transform->markLocalTransformDirty();
}

void Prim::markWorldTransformDirtyRecursive() {
  if (_transform) _transform->markWorldTransformDirtyRecursive(true);
}

// ---- Mesh and material --------------------------------------------------------

std::shared_ptr<MeshData> Prim::getMeshData() const {
  // A raw pointer is enough for the length of the call and avoids touching the reference count.
  // Null is returned both for a missing component and for a component without a payload.
  const MeshComponent* mesh = rareSlot(&RareSlots::mesh);
  return mesh ? mesh->meshData() : nullptr;
}

std::shared_ptr<MeshData> Prim::resolveMeshData() const {
  const MeshComponent* mesh = rareSlot(&RareSlots::mesh);
  return mesh ? mesh->resolveMeshData() : nullptr;
}

const std::string& Prim::getMeshSourcePath() const {
  // The result is a reference, so the no-component case needs a string that outlives the call; a
  // temporary would dangle.
  static const std::string empty;
  const MeshComponent* mesh = rareSlot(&RareSlots::mesh);
  return mesh ? mesh->meshSourcePath() : empty;
}

void Prim::setMeshData(std::shared_ptr<MeshData> mesh) {
  // On a type that cannot hold a mesh this throws before anything is stored. Once past it, the
  // block and its mesh slot are both filled, which is why the next line dereferences them
  // unchecked.
  if (!hasMeshComponent()) addMeshComponent();
  _rare->mesh->setMeshData(std::move(mesh));
  // addComponent signals only when it creates the component, so replacing the payload of an
  // existing one needs its own signal. A first call on a bare MESH prim therefore signals twice, a
  // later call once from here.
  SceneChanges::structure();
}

void Prim::setMeshSourcePath(const std::string& path) {
  if (!hasMeshComponent()) addMeshComponent();
  _rare->mesh->setMeshSourcePath(path);
}

Material* Prim::getMaterial() const {
  const MaterialBindingComponent* binding = rareSlot(&RareSlots::materialBinding);
  return binding ? binding->material() : nullptr;
}

void Prim::setMaterial(Material* material) {
  // Passing null to a prim without a binding still creates one, so hasMaterialBindingComponent is
  // true afterwards while getMaterial returns null. Use removeMaterialBindingComponent to get rid
  // of the binding itself.
  if (!hasMaterialBindingComponent()) addMaterialBindingComponent();
  _rare->materialBinding->setMaterial(material);
}

// ---- Primitive meshes -----------------------------------------------------------

MeshData Prim::createCubeData(float edge) { return Geometry::createCube(edge); }
MeshData Prim::createSquareData(float edge) { return Geometry::createCube(edge); }
// These builders are static and return the mesh by value without touching a prim; to show the
// result, wrap it in a shared_ptr and pass it to setMeshData.
MeshData Prim::createPlaneData(float side) { return Geometry::createPlane(side, UpAxis::Y); }
MeshData Prim::createPlaneData(float side, UpAxis upAxis) { return Geometry::createPlane(side, upAxis); }
MeshData Prim::createSphereData(float radius, int longitudes, int latitudes) {
  return Geometry::createSphere(radius, longitudes, latitudes);
}
// Despite the name, this gives a box with three extents, not a flat rectangle.
MeshData Prim::createRectangleData(float x, float y, float z) { return Geometry::createBox(x, y, z); }
MeshData Prim::createCylinderData(float radius, float height, int segments) {
  return Geometry::createCylinder(radius, height, UpAxis::Y, segments);
}
MeshData Prim::createCylinderData(float radius, float height, UpAxis upAxis, int segments) {
  return Geometry::createCylinder(radius, height, upAxis, segments);
}
MeshData Prim::createCapsuleData(float radius, float height, UpAxis upAxis, int segments) {
  return Geometry::createCapsule(radius, height, upAxis, segments);
}
MeshData Prim::createConeData(float radius, float height, UpAxis upAxis, int segments) {
  return Geometry::createCone(radius, height, upAxis, segments);
}
MeshData Prim::createArrowData(float baseRadius, float baseHeight, int segments) {
  // Arguments (0.1, 1.0, 16) reach the builder as 0.1, 1.0, Y, -1, -1, 16: the axis and cap sizes
  // go in before the segment count, which stays last in both overloads.
  return Geometry::createArrow(baseRadius, baseHeight, UpAxis::Y, -1.0f, -1.0f, segments);
}
MeshData Prim::createArrowData(float baseRadius, float baseHeight, UpAxis upAxis, float capRadius, float capHeight,
                               int segments) {
  return Geometry::createArrow(baseRadius, baseHeight, upAxis, capRadius, capHeight, segments);
}

}  // namespace HX::Scene
