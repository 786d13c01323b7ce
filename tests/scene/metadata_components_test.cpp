/*
 * These tests cover the components that mostly carry descriptive data, along with the label
 * functions for their enums. Setters compare with the stored value first, and a setter that takes
 * several fields counts as a single version step however many of them differ. The components part
 * ways after removal: the resource component refuses the read tried here, while the selection and
 * articulation binding components still answer reads and refuse writes.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "scene_test_helpers.h"

#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/collision_shape_component.h"
#include "scene/prim.h"
#include "scene/resource_component.h"
#include "scene/selection_component.h"

namespace HX::Scene {
namespace {

using Test::expectNear;
using Test::messageOf;

TEST(ComponentLabels, TablesAndUnknownValues) {
  EXPECT_STREQ(resourceTypeLabel(ResourceType::SHADER_SOURCE), "Shader Source");
  EXPECT_STREQ(resourceTypeLabel(ResourceType::UNKNOWN), "Unknown");
  // Numbers cast from outside the enum must give "Unknown" instead of reading beyond a label
  // table. The -1 below checks the lower end as well as the upper.
  EXPECT_STREQ(resourceTypeLabel(static_cast<ResourceType>(6)), "Unknown");
  EXPECT_STREQ(interactionKindLabel(InteractionKind::DEBUG_VISUAL), "DebugVisual");
  EXPECT_STREQ(interactionKindLabel(static_cast<InteractionKind>(5)), "Unknown");
  EXPECT_STREQ(interactionKindLabel(static_cast<InteractionKind>(-1)), "Unknown");
  EXPECT_STREQ(collisionShapeTypeLabel(CollisionShapeType::CONVEX_MESH), "Convex Mesh");
  EXPECT_STREQ(articulationPrimRoleLabel(ArticulationPrimRole::COLLISION_GEOM), "CollisionGeom");
  EXPECT_STREQ(articulationPrimRoleLabel(static_cast<ArticulationPrimRole>(4)), "Unknown");
}

class Components : public ::testing::Test {
 protected:
  Prim root{"", PrimType::ROOT, nullptr};
  Prim* prim = root.addChild("p", PrimType::XFORM);
  // A separate prim is needed because a ResourceComponent is accepted only on a RESOURCE prim.
  Prim* res = root.addChild("res", PrimType::RESOURCE);
};

TEST_F(Components, ResourceComponentIsFullyGuarded) {
  const auto rc = res->addResourceComponent();
  EXPECT_EQ(rc->type(), ResourceType::UNKNOWN);
  EXPECT_EQ(rc->handle(), 0xFFFFFFFFu);
  // Both calls repeat the starting values, so the version stays at 1.
  rc->setHandle(0xFFFFFFFFu);
  rc->setUri("");
  EXPECT_EQ(rc->version(), 1u);
  rc->setType(ResourceType::MESH);
  rc->setUri("file.obj");
  rc->setDisplayName("mesh");
  rc->setDisplayName("mesh");
  // Type, URI and display name add one each to the initial 1; the repeated name adds nothing.
  EXPECT_EQ(rc->version(), 4u);
  ASSERT_TRUE(res->removeResourceComponent());
  EXPECT_EQ(messageOf([&] { rc->uri(); }), "ResourceComponent is detached from its Prim");
}

TEST_F(Components, SelectionAccessorsOutliveThePrim) {
  const auto sel = prim->getSelectionComponent();
  sel->setUserTag("tag");
  sel->setUserTag("tag");
  sel->setBodyId(3);
  EXPECT_EQ(sel->version(), 3u);
  sel->setPickable(false);
  // This destroys the prim, and `prim` must not be used afterwards. The component lives on through
  // `sel` with the values it last held.
  ASSERT_TRUE(root.removeChild("p"));
  EXPECT_FALSE(sel->isPickable());
  EXPECT_EQ(sel->bodyId(), 3);
  EXPECT_EQ(sel->userTag(), "tag");
  EXPECT_EQ(messageOf([&] { sel->setPickable(true); }), "SelectionComponent is detached from its Prim");
}

TEST_F(Components, ArticulationMetadataTakesRootPathFirst) {
  const auto ac = prim->addArticulationComponent();
  // The root path and the asset path are both strings, so swapped arguments would still compile.
  // The two checks below are what fix the order.
  ac->setArticulationMetadata("/robot", "robot.urdf", "/.Resources/robot", 4, 7, true);
  EXPECT_EQ(ac->rootPath(), "/robot");
  EXPECT_EQ(ac->assetPath(), "robot.urdf");
  EXPECT_EQ(ac->bodyCount(), 4);
  // Six fields changed, but in one call, so the version goes from 1 to 2.
  EXPECT_EQ(ac->version(), 2u);
  ac->setArticulationMetadata("/robot", "robot.urdf", "/.Resources/robot", 4, 7, true);
  EXPECT_EQ(ac->version(), 2u);
  ac->setBodyCount(-3);  // no range checks
  EXPECT_EQ(ac->bodyCount(), -3);
  EXPECT_EQ(ac->version(), 3u);
}

TEST_F(Components, BindingCompoundSetterAndDetachedReads) {
  const auto b = prim->addArticulationBindingComponent();
  EXPECT_EQ(b->role(), ArticulationPrimRole::BODY_FRAME);
  EXPECT_EQ(b->bodyIndex(), -1);
  // These are the values of a new binding, so the call changes nothing.
  b->setBinding(ArticulationPrimRole::BODY_FRAME, -1, "", "");
  EXPECT_EQ(b->version(), 1u);
  b->setBinding(ArticulationPrimRole::VISUAL_GEOM, 2, "link2", "/robot");
  b->setBinding(ArticulationPrimRole::VISUAL_GEOM, 2, "link2", "/robot2");
  // The first call changes all four fields and the second only the root path; each is one step,
  // which gives 3.
  EXPECT_EQ(b->version(), 3u);
  ASSERT_TRUE(prim->removeArticulationBindingComponent());
  // Reading still works after the removal and returns the last index set.
  EXPECT_EQ(b->bodyIndex(), 2);
  EXPECT_EQ(messageOf([&] { b->setBodyIndex(1); }), "ArticulationBindingComponent is detached from its Prim");
}

TEST_F(Components, CollisionShapeDefaultsAndChangeRules) {
  const auto c = prim->addCollisionShapeComponent();
  EXPECT_EQ(c->shapeType(), CollisionShapeType::SPHERE);
  EXPECT_EQ(c->localRotation(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(c->staticFriction(), 1.0f);
  EXPECT_EQ(c->restitution(), 0.0f);
  EXPECT_EQ(c->condim(), -1);
  EXPECT_EQ(c->margin(), -1.0f);
  EXPECT_EQ(c->sourceGeomIndex(), -1);

  // Two end points at the origin are still a stored pair. Having one differs from having none, so
  // this counts even though the coordinates are all zero.
  c->setFromTo({0, 0, 0}, {0, 0, 0});
  EXPECT_TRUE(c->hasFromTo());
  EXPECT_EQ(c->version(), 2u);
  c->setFromTo({0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(c->version(), 2u);
  c->clearFromTo();
  c->clearFromTo();
  // Only the first clear had something to remove, which takes the version from 2 to 3.
  EXPECT_EQ(c->version(), 3u);

  c->setStaticFriction(NAN);
  c->setStaticFriction(NAN);
  // NaN differs from itself, so the repeated call counts too: 3 plus 2 is 5.
  EXPECT_EQ(c->version(), 5u);
  c->setRestitution(-0.0f);  // equals +0
  EXPECT_EQ(c->version(), 5u);

  c->setFromTo({1, 0, 0}, {2, 0, 0});
  const uint64_t v = c->version();
  // Ten values are set in one step, and the end points stored above are not among them, so they
  // must survive the call.
  c->setShapeMetadata(CollisionShapeType::CAPSULE, {0.1f, 0.5f, 0}, {0, 0, 1}, glm::quat(1, 0, 0, 0), 0.8f, 0.6f,
                      0.1f, 3, 0.01f, 2);
  EXPECT_EQ(c->version(), v + 1);
  EXPECT_TRUE(c->hasFromTo());
  EXPECT_EQ(c->toPosition(), glm::vec3(2, 0, 0));
  c->setShapeMetadata(CollisionShapeType::CAPSULE, {0.1f, 0.5f, 0}, {0, 0, 1}, glm::quat(1, 0, 0, 0), 0.8f, 0.6f,
                      0.1f, 3, 0.01f, 2);
  // Every value matches this time, so nothing is counted. That works only because none of them is
  // NaN.
  EXPECT_EQ(c->version(), v + 1);
}

}  // namespace
}  // namespace HX::Scene
