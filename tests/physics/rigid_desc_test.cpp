// Rigid bodies built from robot descriptions: the source body, shapes per
// geometry type, contact offsets and collision material overrides.

#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Asset::ArticulationDesc;
using Asset::CollisionGeomDesc;
using Physics::CollisionMaterialOverride;
using Test::kIdentity;
using Test::QuietWorld;

// The name is set because material overrides select by it and error messages quote it. Margin and
// segment fields keep their defaults.
CollisionGeomDesc geom(CollisionGeomDesc::Type type, const char* name, Eigen::Vector3f size,
                       Eigen::Vector3f pos = Eigen::Vector3f::Zero(),
                       Eigen::Quaternionf quat = Eigen::Quaternionf::Identity()) {
  CollisionGeomDesc g;
  g.type = type;
  g.name = name;
  g.size = size;
  g.pos = pos;
  g.quat = quat;
  return g;
}

// Builds a flat skeleton: node 0 is the root, with parent -1, and the other nodes hang directly
// below it. At least one name is required, since parents[0] is written unconditionally.
std::shared_ptr<const Animation::SkeletonTree> tree(std::vector<std::string> names) {
  // The count is read first because names is moved from in the constructor call, where n is still
  // used.
  const size_t n = names.size();
  std::vector<int> parents(n, 0);
  parents[0] = -1;
  return std::make_shared<Animation::SkeletonTree>(std::move(names), std::move(parents),
                                                   std::vector<Eigen::Vector3f>(n, Eigen::Vector3f::Zero()),
                                                   std::vector<Eigen::Quaternionf>(n, Eigen::Quaternionf::Identity()),
                                                   std::vector<int>(n, 0));
}

// Both geometries get the same turn of 0.5 rad about z, so the test can show that the box keeps it
// and the sphere drops it.
TEST(RigidFromDesc, BoxAndSphereOfBodyZero) {
  QuietWorld w;
  ArticulationDesc d;
  const Eigen::Quaternionf turn(Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()));
  d.collision_geoms[0] = {geom(CollisionGeomDesc::BOX, "box", {0.1f, 0.2f, 0.3f}, {1, 0, 0}, turn),
                          geom(CollisionGeomDesc::SPHERE, "ball", {0.25f, 0, 0}, {0, 1, 0}, turn)};
  // Body 0 has geometries of its own, so this sphere on body 2 must not add a third shape.
  d.collision_geoms[2] = {geom(CollisionGeomDesc::SPHERE, "ignored", {1, 0, 0})};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0, 0, 1), kIdentity, 100.0f, 0, 0.02f, 0.0f);
  ASSERT_EQ(body.getNbShapes(), 2u);
  const PhysicsShape box = body.getShape(0), sphere = body.getShape(1);
  EXPECT_EQ(box.getGeometryType(), GeometryType::BOX);
  EXPECT_EQ(box.getGeometry().half_extents, glm::vec3(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(box.getLocalPose().position, glm::vec3(1, 0, 0));
  // A turn by θ about z has the quaternion component z = sin(θ/2), so 0.5 rad gives sin(0.25),
  // about 0.247.
  EXPECT_NEAR(box.getLocalPose().rotation.z, std::sin(0.25f), 1e-6f);
  EXPECT_EQ(sphere.getGeometryType(), GeometryType::SPHERE);
  EXPECT_FLOAT_EQ(sphere.getGeometry().radius, 0.25f);
  EXPECT_EQ(sphere.getLocalPose().position, glm::vec3(0, 1, 0));
  EXPECT_FLOAT_EQ(sphere.getLocalPose().rotation.w, 1.0f) << "sphere orientation is ignored";
}

// Body 0 has an entry but no geometries, so the shapes come from body 3. Overrides are then
// matched against that body's index and name, not against body 0.
TEST(RigidFromDesc, UsesTheOnlyBodyWithShapesForOverrides) {
  QuietWorld w;
  ArticulationDesc d;
  d.skeleton_tree = tree({"base", "a", "b", "hand"});
  d.collision_geoms[0] = {};
  d.collision_geoms[3] = {geom(CollisionGeomDesc::SPHERE, "palm", {0.1f, 0, 0})};
  // The fields are body index, body name, geometry index, geometry name and material. An index of
  // -1 does not restrict the match.
  CollisionMaterialOverride by_index{3, "", -1, "", {0.3f, 0.3f, 0.0f}};
  // Listed last on purpose: a later match wins, so the material would become 0.7 if the shape were
  // taken to belong to body 0.
  CollisionMaterialOverride wrong{0, "", -1, "", {0.7f, 0.7f, 0.0f}};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1.0f, 0, 0.02f, 0.0f, {by_index, wrong});
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.materialForDesc({0.3f, 0.3f, 0.0f}));
  CollisionMaterialOverride by_name{-1, "hand", -1, "palm", {0.4f, 0.4f, 0.0f}};
  CollisionMaterialOverride unknown{-1, "nobody", -1, "", {0.9f, 0.9f, 0.0f}};
  // The result is 1 for two overrides, of which the one naming an absent body matches nothing and
  // raises no error.
  EXPECT_EQ(w.world.setRigidCollisionMaterialOverrides(body, d, {by_name, unknown}), 1u);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.materialForDesc({0.4f, 0.4f, 0.0f}));
  // An empty list still returns 1, so the count is of shapes given a material, not of overrides
  // that matched. Earlier overrides do not persist between calls.
  EXPECT_EQ(w.world.setRigidCollisionMaterialOverrides(body, d, {}), 1u);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.defaultMaterial()) << "back to the geometry's own material";
}

// A description without geometries still yields one shape, a sphere of radius 0.1, and material
// overrides can reach it.
TEST(RigidFromDesc, FallbackSphereWithoutCollisionShapes) {
  QuietWorld w;
  ArticulationDesc d;
  d.skeleton_tree = tree({"base"});
  const CollisionMaterialOverride all{-1, "", -1, "", {0.2f, 0.2f, 0.0f}};
  // The fallback sphere can be selected by this fixed geometry name.
  const CollisionMaterialOverride by_geom_name{-1, "", -1, "__fallback_sphere", {0.3f, 0.3f, 0.0f}};
  const CollisionMaterialOverride by_body_name{-1, "base", -1, "", {0.4f, 0.4f, 0.0f}};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1.0f, 0, 0.02f, 0.0f, {all});
  ASSERT_EQ(body.getNbShapes(), 1u);
  EXPECT_FLOAT_EQ(body.getShape(0).getGeometry().radius, 0.1f);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.materialForDesc({0.2f, 0.2f, 0.0f}));
  // The body name override comes last and would win with 0.4 if it matched. The result of 0.3
  // shows that the fallback sphere does not match by body name, even though the skeleton has a
  // node called base.
  EXPECT_EQ(w.world.setRigidCollisionMaterialOverrides(body, d, {by_geom_name, by_body_name}), 1u);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.materialForDesc({0.3f, 0.3f, 0.0f}));
}

TEST(RigidFromDesc, CapsulesFromSegmentsAndMjcfAxes) {
  QuietWorld w;
  ArticulationDesc d;
  // The half length of 5 is a decoy: with has_from_to set, the length must come from the end
  // points.
  CollisionGeomDesc segment = geom(CollisionGeomDesc::CAPSULE, "seg", {0.1f, 5.0f, 0});
  segment.has_from_to = true;
  segment.to_pos = Eigen::Vector3f(0, 0, 2);
  CollisionGeomDesc point = segment;
  // Both ends now coincide, which leaves no direction to derive a rotation from. The result must
  // be half height 0 with the identity rotation, not NaN.
  point.to_pos = Eigen::Vector3f::Zero();
  CollisionGeomDesc cylinder = geom(CollisionGeomDesc::CYLINDER, "cyl", {0.2f, 0.3f, 0}, {0, 0, 1});
  d.collision_geoms[0] = {segment, point, cylinder};
  RigidStatic body = w.world.createStaticRigid(d, glm::vec3(0), kIdentity, 0, 0.02f, 0.0f);
  ASSERT_EQ(body.getNbShapes(), 3u);
  const PhysicsShape s = body.getShape(0);
  EXPECT_EQ(s.getGeometryType(), GeometryType::CAPSULE);
  // The segment runs from the origin to z = 2, so its half height is 1 and its centre lies at z =
  // 1.
  EXPECT_FLOAT_EQ(s.getGeometry().half_height, 1.0f);
  EXPECT_EQ(s.getLocalPose().position, glm::vec3(0, 0, 1));
  // PhysX capsules extend along their local x axis, while this segment runs along z. The shape's
  // rotation therefore has to carry x onto z.
  EXPECT_NEAR(glm::length(s.getLocalPose().rotation * glm::vec3(1, 0, 0) - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(body.getShape(1).getGeometry().half_height, 0.0f);
  EXPECT_FLOAT_EQ(body.getShape(1).getLocalPose().rotation.w, 1.0f);
  const PhysicsShape c = body.getShape(2);
  EXPECT_EQ(c.getGeometryType(), GeometryType::CAPSULE) << "cylinders are simulated as capsules";
  // Without end points the size is used directly: the first value is the radius and the second the
  // half height, along the geometry's z axis.
  EXPECT_FLOAT_EQ(c.getGeometry().radius, 0.2f);
  EXPECT_FLOAT_EQ(c.getGeometry().half_height, 0.3f);
  EXPECT_NEAR(glm::length(c.getLocalPose().rotation * glm::vec3(1, 0, 0) - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
  // Being static does not make a body ground; it has to be registered separately.
  EXPECT_FALSE(w.world.isGroundActor(body));
}

// The expected value is the contact offset the shape should end up with, given the geometry's
// margin and the two offsets passed at creation.
struct OffsetCase {
  float margin, rest_offset, contact_offset, expected;
};

class RigidContactOffsets : public ::testing::TestWithParam<OffsetCase> {};

// A non-negative margin replaces the contact offset passed in, and a negative one leaves it in
// force. The rest offset reaches the shape unchanged.
TEST_P(RigidContactOffsets, MarginOrContactOffsetAboveRestOffset) {
  const OffsetCase& c = GetParam();
  QuietWorld w;
  ArticulationDesc d;
  CollisionGeomDesc g = geom(CollisionGeomDesc::BOX, "b", {0.1f, 0.1f, 0.1f});
  g.margin = c.margin;
  d.collision_geoms[0] = {g};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1.0f, 0, c.contact_offset, c.rest_offset);
  EXPECT_FLOAT_EQ(body.getShape(0).getContactOffset(), c.expected);
  EXPECT_FLOAT_EQ(body.getShape(0).getRestOffset(), c.rest_offset);
}

// In the first case the margin 0.005 is used as is. In the second it lies below the rest offset
// 0.01 and is raised to 0.0101, because PhysX requires the contact offset to exceed the rest
// offset. In the third the margin is -1, so the passed 0.03 applies.
INSTANTIATE_TEST_SUITE_P(Offsets, RigidContactOffsets,
                         ::testing::Values(OffsetCase{0.005f, 0.0f, 0.02f, 0.005f},
                                           OffsetCase{0.005f, 0.01f, 0.02f, 0.0101f},
                                           OffsetCase{-1.0f, 0.0f, 0.03f, 0.03f}));

TEST(RigidFromDesc, LaterOverrideWinsAndGroupsAreWritten) {
  QuietWorld w;
  ArticulationDesc d;
  d.collision_geoms[0] = {geom(CollisionGeomDesc::BOX, "a", {0.1f, 0.1f, 0.1f}),
                          geom(CollisionGeomDesc::BOX, "b", {0.1f, 0.1f, 0.1f}, {0, 0, 1})};
  // Both entries select the second box, one by geometry index and one by name, so the later 0.6
  // replaces 0.5. The first box matches neither and keeps the default material.
  const std::vector<CollisionMaterialOverride> overrides{{-1, "", 1, "", {0.5f, 0.5f, 0.0f}},
                                                         {-1, "", -1, "b", {0.6f, 0.6f, 0.0f}}};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1.0f, 9, 0.02f, 0.0f, overrides);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.defaultMaterial());
  EXPECT_EQ(body.getShape(1).getMaterial(), w.world.materialForDesc({0.6f, 0.6f, 0.0f}));
  // The collision group 9 passed at creation appears in the third word of the filter data.
  EXPECT_EQ(body.getShape(1).getSimulationFilterData(), (FilterData{0, 0, 9, 1}));
  // This call takes no selector and writes both shapes, hence the count of 2. It also replaces the
  // material set by the override.
  EXPECT_EQ(w.world.setRigidCollisionMaterial(body, {0.1f, 0.1f, 0.0f}), 2u);
  EXPECT_EQ(body.getShape(0).getMaterial(), w.world.materialForDesc({0.1f, 0.1f, 0.0f}));
}

TEST(RigidFromDesc, ConvexMeshGeometriesUseTheCacheAndFailWithoutMesh) {
  QuietWorld w;
  auto mesh = std::make_shared<Scene::MeshData>();
  // The three low bits of i choose the signs of x, y and z, which gives the 8 corners of a cube
  // with side 0.4. For example, i = 5 is (0.2, -0.2, 0.2). No triangles are needed, as the hull is
  // built from the points.
  for (int i = 0; i < 8; ++i) mesh->positions.emplace_back(i & 1 ? 0.2f : -0.2f, i & 2 ? 0.2f : -0.2f, i & 4 ? 0.2f : -0.2f);
  ArticulationDesc d;
  CollisionGeomDesc hull = geom(CollisionGeomDesc::CONVEX_MESH, "hull", {});
  hull.mesh_data = mesh;
  // Both geometries share one mesh, so two shapes are made from a single cached convex mesh.
  d.collision_geoms[0] = {hull, hull};
  RigidDynamic body = w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1000.0f, 0, 0.02f, 0.0f);
  EXPECT_EQ(body.getNbShapes(), 2u);
  EXPECT_EQ(w.world.numCachedConvexMeshes(), 1u);
  // The hulls coincide completely, yet overlapping volume is counted once per shape: 2 · 1000 ·
  // 0.064 = 128 kg.
  EXPECT_NEAR(body.getMass(), 2 * 1000.0f * 0.064f, 1e-3f);
  // Just the second geometry loses its mesh, so creation fails although the first one is valid.
  d.collision_geoms[0][1].mesh_data = nullptr;
  try {
    w.world.createDynamicRigid(d, glm::vec3(0), kIdentity, 1.0f, 0, 0.02f, 0.0f);
    FAIL();
  } catch (const std::invalid_argument& e) {
    // The message names the calling function and the geometry, so a bad description can be traced
    // to its source.
    EXPECT_STREQ(e.what(), "PhysicsWorld::createDynamicRigid: collision geom 'hull': convex collision mesh is null");
  }
  // The one remaining actor is the body created before the failure.
  EXPECT_EQ(w.world.numBodyActors(), 1u) << "nothing half-built is left behind";
}

}  // namespace
}  // namespace HX
