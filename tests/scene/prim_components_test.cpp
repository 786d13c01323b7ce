/*
 * These tests check the rules by which a prim takes, hands out and gives up its components, and
 * the shortcut methods built on them. Most slots follow one pattern, so a table of functions
 * describes them and a single test body runs the table for every prim type. Transform and
 * selection are handled apart, since the constructor supplies them. A removed or orphaned
 * component lives on as long as someone holds it, but reports itself as detached.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "render/material.h"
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
namespace {

using Test::expectNear;
using Test::messageOf;

// The enum value is used directly as an index, so the names must stay in the order of PrimType,
// and a new type needs an entry here before it is passed in. The names also end up in test names,
// where GoogleTest accepts only letters, digits and underscores.
const char* typeName(PrimType t) {
  static const char* names[] = {"ROOT", "XFORM", "MESH", "MESH_INSTANCE", "CAMERA", "LIGHT", "RESOURCE"};
  return names[static_cast<int>(t)];
}

// One row per component slot: how to add and remove it, which prim types
// accept it and the messages of a refused add.
struct Slot {
  const char* name;
  std::function<bool(Prim&)> add;  // true when the add returned an attached component owned by the prim
  std::function<bool(Prim&)> remove;
  std::function<bool(const Prim&)> has;
  std::function<bool(PrimType)> allowed;
  std::string typeMessage;  // after "Prim '<path>' "
  std::string alreadyMessage;
};

template <class C>
bool ownedBy(const std::shared_ptr<C>& c, const Prim& p) {
  // The null check comes first, so the later calls are made only on a real component. Version 1
  // means that adding a component does not itself count as a change.
  return c && c->isAttached() && c->owner() == &p && c->version() == 1u;
}

// The table is built on the first call and shared afterwards. Rows that accept any type leave the
// type message empty, because it is read only when an add is refused. A new kind of component that
// follows the pattern needs just one more row.
const std::vector<Slot>& slots() {
  auto any = [](PrimType) { return true; };
  static const std::vector<Slot> table = {
      {"Mesh", [](Prim& p) { return ownedBy(p.addMeshComponent(), p); },
       [](Prim& p) { return p.removeMeshComponent(); }, [](const Prim& p) { return p.hasMeshComponent(); },
       [](PrimType t) { return t == PrimType::MESH || t == PrimType::MESH_INSTANCE || t == PrimType::RESOURCE; },
       "must be PrimType::Mesh, MeshInstance, or Resource to add a MeshComponent", "already has a MeshComponent"},
      {"Camera", [](Prim& p) { return ownedBy(p.addCameraComponent(), p); },
       [](Prim& p) { return p.removeCameraComponent(); }, [](const Prim& p) { return p.hasCameraComponent(); },
       [](PrimType t) { return t == PrimType::CAMERA; }, "must be PrimType::Camera to add a CameraComponent",
       "already has a CameraComponent"},
      {"Light", [](Prim& p) { return ownedBy(p.addLightComponent(), p); },
       [](Prim& p) { return p.removeLightComponent(); }, [](const Prim& p) { return p.hasLightComponent(); },
       [](PrimType t) { return t == PrimType::LIGHT; }, "must be PrimType::Light to add a LightComponent",
       "already has a LightComponent"},
      {"Resource", [](Prim& p) { return ownedBy(p.addResourceComponent(), p); },
       [](Prim& p) { return p.removeResourceComponent(); }, [](const Prim& p) { return p.hasResourceComponent(); },
       [](PrimType t) { return t == PrimType::RESOURCE; }, "must be PrimType::Resource to add a ResourceComponent",
       "already has a ResourceComponent"},
      {"Render", [](Prim& p) { return ownedBy(p.addRenderComponent(), p); },
       [](Prim& p) { return p.removeRenderComponent(); }, [](const Prim& p) { return p.hasRenderComponent(); }, any,
       "", "already has a RenderComponent"},
      {"MaterialBinding", [](Prim& p) { return ownedBy(p.addMaterialBindingComponent(), p); },
       [](Prim& p) { return p.removeMaterialBindingComponent(); },
       [](const Prim& p) { return p.hasMaterialBindingComponent(); }, any, "",
       "already has a MaterialBindingComponent"},
      {"Articulation", [](Prim& p) { return ownedBy(p.addArticulationComponent(), p); },
       [](Prim& p) { return p.removeArticulationComponent(); },
       [](const Prim& p) { return p.hasArticulationComponent(); }, any, "", "already has an ArticulationComponent"},
      {"ArticulationBinding", [](Prim& p) { return ownedBy(p.addArticulationBindingComponent(), p); },
       [](Prim& p) { return p.removeArticulationBindingComponent(); },
       [](const Prim& p) { return p.hasArticulationBindingComponent(); }, any, "",
       "already has an ArticulationBindingComponent"},
      {"CollisionShape", [](Prim& p) { return ownedBy(p.addCollisionShapeComponent(), p); },
       [](Prim& p) { return p.removeCollisionShapeComponent(); },
       [](const Prim& p) { return p.hasCollisionShapeComponent(); }, any, "",
       "already has a CollisionShapeComponent"},
  };
  return table;
}

// The parameter is the prim type. Three tests use this suite with seven types, which makes 21
// cases.
class ComponentSlots : public ::testing::TestWithParam<PrimType> {};

TEST_P(ComponentSlots, AddGetRemoveRulesPerPrimType) {
  const PrimType type = GetParam();
  Prim root("", PrimType::ROOT, nullptr);
  // The prim under test is always a child, even for type ROOT, so the expected messages can name
  // it as '/p' throughout.
  Prim& p = *root.addChild("p", type);
  for (const Slot& s : slots()) {
    SCOPED_TRACE(std::string(s.name) + " on " + typeName(type));
    EXPECT_FALSE(s.has(p));
    // Removing from an empty slot returns false and does not throw.
    EXPECT_FALSE(s.remove(p));
    if (!s.allowed(type)) {
      EXPECT_EQ(messageOf([&] { s.add(p); }), "Prim '/p' " + s.typeMessage);
      // A refused add must not leave a component behind. The rest of the row does not apply to
      // this type, hence the continue.
      EXPECT_FALSE(s.has(p));
      continue;
    }
    EXPECT_TRUE(s.add(p));
    EXPECT_TRUE(s.has(p));
    // The slot holds one component, so a second add throws instead of replacing the first.
    EXPECT_EQ(messageOf([&] { s.add(p); }), "Prim '/p' " + s.alreadyMessage);
    // Emptying the slot again lets the next row start from the same prim state, since all rows
    // share one prim.
    EXPECT_TRUE(s.remove(p));
    EXPECT_FALSE(s.has(p));
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ComponentSlots,
                         ::testing::Values(PrimType::ROOT, PrimType::XFORM, PrimType::MESH, PrimType::MESH_INSTANCE,
                                           PrimType::CAMERA, PrimType::LIGHT, PrimType::RESOURCE),
                         [](const auto& info) { return std::string(typeName(info.param)); });

TEST_P(ComponentSlots, ConstructorGivesTransformAndSelectionOnly) {
  const PrimType type = GetParam();
  Prim root("", PrimType::ROOT, nullptr);
  // For ROOT the real root is examined here, not a child of that type, so the path in the message
  // below is "/" instead of "/p".
  Prim& p = type == PrimType::ROOT ? root : *root.addChild("p", type);
  EXPECT_EQ(p.hasTransformComponent(), type != PrimType::RESOURCE);
  EXPECT_EQ(p.isRenderable(), type == PrimType::MESH || type == PrimType::MESH_INSTANCE);
  for (const Slot& s : slots()) EXPECT_FALSE(s.has(p)) << s.name;
  const auto sel = p.getSelectionComponent();
  ASSERT_TRUE(sel);
  // The version shows how many settings the constructor changed. On a root the four flags and the
  // interaction kind differ from the defaults, so 1 + 5 = 6. A resource stays selectable, which
  // leaves four changes and gives 5. Other types keep the defaults and stay at 1.
  const uint64_t expectedVersion = type == PrimType::ROOT ? 6u : type == PrimType::RESOURCE ? 5u : 1u;
  EXPECT_EQ(sel->version(), expectedVersion);
  EXPECT_EQ(sel->isPickable(), type != PrimType::ROOT && type != PrimType::RESOURCE);
  EXPECT_EQ(sel->isSelectable(), type != PrimType::ROOT);
  EXPECT_EQ(sel->isManipulatable(), sel->isPickable());
  EXPECT_EQ(sel->isForceDraggable(), sel->isPickable());
  EXPECT_EQ(sel->interactionKind(), type == PrimType::ROOT       ? InteractionKind::HELPER
                                    : type == PrimType::RESOURCE ? InteractionKind::RESOURCE
                                                                 : InteractionKind::SCENE_PRIM);
  EXPECT_EQ(messageOf([&] { p.addSelectionComponent(); }),
            "Prim '" + p.getPath() + "' already has a SelectionComponent");
  EXPECT_TRUE(p.removeSelectionComponent());
  EXPECT_FALSE(sel->isAttached());
  // The removal itself counts as one change.
  EXPECT_EQ(sel->version(), expectedVersion + 1);
  // Once emptied, the slot accepts a new component.
  EXPECT_TRUE(p.addSelectionComponent());
}

// The selection slot is filled at birth even when nobody has asked for the
// component yet: add refuses, remove empties it, and every get hands out the
// same component.
TEST_P(ComponentSlots, SelectionSlotIsFilledBeforeAnyoneAsks) {
  const PrimType type = GetParam();
  Prim root("", PrimType::ROOT, nullptr);
  Prim& p = type == PrimType::ROOT ? root : *root.addChild("p", type);
  EXPECT_EQ(messageOf([&] { p.addSelectionComponent(); }),
            "Prim '" + p.getPath() + "' already has a SelectionComponent");
  EXPECT_EQ(p.getSelectionComponent(), p.getSelectionComponent());

  Prim& fresh = *root.addChild("fresh", type);
  // No one has asked for this prim's component yet. The removal must still empty the slot for
  // good, so that the get below returns null and does not bring a component into being.
  EXPECT_TRUE(fresh.removeSelectionComponent());
  EXPECT_EQ(fresh.getSelectionComponent(), nullptr);
  EXPECT_FALSE(fresh.removeSelectionComponent());
  const auto added = fresh.addSelectionComponent();
  EXPECT_EQ(fresh.getSelectionComponent(), added);
  // The per-type settings belong to the constructor alone. Even on a root or a resource, a
  // component added later is pickable and starts at version 1.
  EXPECT_EQ(added->version(), 1u);  // an added component has the plain defaults
  EXPECT_TRUE(added->isPickable());
}

TEST(PrimComponents, ResourcePrimHasNoTransform) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* res = root.addChild("res", PrimType::RESOURCE);
  // Setting, computing and the explicit getter all fail with the same message, while the two
  // marking calls further down pass silently.
  EXPECT_EQ(messageOf([&] { res->setLocalTranslation({1, 0, 0}); }), "Prim '/res' has no TransformComponent");
  EXPECT_EQ(messageOf([&] { res->computeWorldMatrix(); }), "Prim '/res' has no TransformComponent");
  EXPECT_EQ(messageOf([&] { res->getTransformComponentOrThrow(); }), "Prim '/res' has no TransformComponent");
  res->markLocalTransformDirty();  // no transform: nothing, no error
  res->markWorldTransformDirtyRecursive();
  // A child under a transform-less prim cannot compute its world matrix.
  Prim* under = res->addChild("under", PrimType::XFORM);
  // The child has a transform of its own, but its world matrix needs that of its parent. The
  // message therefore names '/res', the prim that lacks one, and not the child.
  EXPECT_EQ(messageOf([&] { under->computeWorldMatrix(); }), "Prim '/res' has no TransformComponent");
}

TEST(PrimComponents, RemovedComponentStaysAliveButDetached) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* mesh = root.addChild("mesh", PrimType::MESH);
  const auto mc = mesh->addMeshComponent();
  ASSERT_TRUE(mesh->removeMeshComponent());
  EXPECT_FALSE(mc->isAttached());
  EXPECT_EQ(mc->owner(), nullptr);
  // Version 1 from the add, plus one for the detach.
  EXPECT_EQ(mc->version(), 2u);
  EXPECT_EQ(messageOf([&] { mc->meshData(); }), "MeshComponent is detached from its Prim");
}

TEST(PrimComponents, MeshConveniences) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* xform = root.addChild("x", PrimType::XFORM);
  // The setters create the component when it is missing, so on a transform prim they run into the
  // type rule for adding one.
  EXPECT_EQ(messageOf([&] { xform->setMeshData(std::make_shared<MeshData>()); }),
            "Prim '/x' must be PrimType::Mesh, MeshInstance, or Resource to add a MeshComponent");
  EXPECT_EQ(messageOf([&] { xform->setMeshSourcePath("/m"); }),
            "Prim '/x' must be PrimType::Mesh, MeshInstance, or Resource to add a MeshComponent");
  // The getters create nothing: without a component they return null or an empty path.
  EXPECT_EQ(xform->getMeshData(), nullptr);
  EXPECT_EQ(xform->resolveMeshData(), nullptr);
  EXPECT_EQ(xform->getMeshSourcePath(), "");

  Prim* mesh = root.addChild("m", PrimType::MESH);
  auto data = std::make_shared<MeshData>();
  mesh->setMeshData(data);
  ASSERT_TRUE(mesh->hasMeshComponent());
  EXPECT_EQ(mesh->getMeshData(), data);
  Prim* inst = root.addChild("i", PrimType::MESH_INSTANCE);
  inst->setMeshSourcePath("/m");
  EXPECT_EQ(inst->getMeshSourcePath(), "/m");
  // getMeshData looks only at the prim's own payload, while resolveMeshData follows the source
  // path to "/m".
  EXPECT_EQ(inst->getMeshData(), nullptr);
  EXPECT_EQ(inst->resolveMeshData(), data);
}

TEST(PrimComponents, RemovingTheMeshMarksTheRenderComponentChanged) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* mesh = root.addChild("m", PrimType::MESH);
  auto render = mesh->addRenderComponent();
  EXPECT_FALSE(mesh->removeMeshComponent());
  // There was no mesh component to remove, so the render component must not be told of a change.
  EXPECT_EQ(render->version(), 1u);
  mesh->addMeshComponent();
  EXPECT_TRUE(mesh->removeMeshComponent());
  // Adding and removing the mesh component together raise the version by one, from 1 to 2.
  EXPECT_EQ(render->version(), 2u);
}

TEST(PrimComponents, MaterialConveniences) {
  Prim root("", PrimType::ROOT, nullptr);
  Prim* x = root.addChild("x", PrimType::XFORM);
  EXPECT_EQ(x->getMaterial(), nullptr);
  PhongMaterial phong;
  x->setMaterial(&phong);
  ASSERT_TRUE(x->hasMaterialBindingComponent());
  EXPECT_EQ(x->getMaterial(), &phong);
  x->setMaterial(nullptr);
  EXPECT_EQ(x->getMaterial(), nullptr);
  // Unbinding with null keeps the binding component in its slot: 1 at creation, 2 for the
  // material, 3 for the null.
  EXPECT_EQ(x->getMaterialBindingComponent()->version(), 3u);
}

TEST(PrimComponents, DestroyingAPrimDetachesEveryComponent) {
  // shared_ptr<void> lets components of unrelated types share one list and still destroys each of
  // them correctly.
  std::vector<std::shared_ptr<void>> keep;
  std::vector<std::function<bool()>> attached;
  // The stored function has its own copy of the shared pointer, so it can be called after the
  // prims are gone.
  auto track = [&](auto c) {
    keep.push_back(c);
    attached.push_back([c] { return c->isAttached(); });
  };
  {
    Prim root("", PrimType::ROOT, nullptr);
    // A light prim takes the light component and all those that accept any type. Mesh and resource
    // components go on one RESOURCE prim, which accepts both, and the camera needs a prim of its
    // own.
    Prim* light = root.addChild("l", PrimType::LIGHT);
    track(light->getTransformComponent());
    track(light->getSelectionComponent());
    track(light->addLightComponent());
    track(light->addRenderComponent());
    track(light->addMaterialBindingComponent());
    track(light->addArticulationComponent());
    track(light->addArticulationBindingComponent());
    track(light->addCollisionShapeComponent());
    Prim* res = root.addChild("r", PrimType::RESOURCE);
    track(res->addMeshComponent());
    track(res->addResourceComponent());
    track(root.addChild("c", PrimType::CAMERA)->addCameraComponent());
    // This confirms that everything was attached while the tree existed; otherwise the final loop
    // could pass without the destruction having done anything.
    for (auto& a : attached) EXPECT_TRUE(a());
  }
  for (auto& a : attached) EXPECT_FALSE(a());
}

TEST(PrimComponents, PrimitiveFactoriesForwardToTheBuilders) {
  const MeshData cube = Prim::createCubeData(2.0f);
  // Six faces with four vertices each give 24, so corners are not shared between faces.
  EXPECT_EQ(cube.positions.size(), 24u);
  // Despite its name, createSquareData gives the positions of the cube and not those of a flat
  // quad.
  EXPECT_EQ(Prim::createSquareData(2.0f).positions, cube.positions);
  const MeshData shortArrow = Prim::createArrowData(0.1f, 1.0f, 8);
  // The short overload must match the long one with the Y axis and -1 for both optional sizes. In
  // the long form the segment count comes last, after those sizes.
  const MeshData longArrow = Prim::createArrowData(0.1f, 1.0f, UpAxis::Y, -1.0f, -1.0f, 8);
  EXPECT_EQ(shortArrow.positions, longArrow.positions);
  EXPECT_EQ(shortArrow.indices, longArrow.indices);
  // Leaving out the axis means Y, for the plane as for the cylinder below.
  EXPECT_EQ(Prim::createPlaneData(1.0f).positions, Prim::createPlaneData(1.0f, UpAxis::Y).positions);
  EXPECT_EQ(Prim::createCylinderData(1.0f, 2.0f, 8).positions,
            Prim::createCylinderData(1.0f, 2.0f, UpAxis::Y, 8).positions);
}

}  // namespace
}  // namespace HX::Scene
