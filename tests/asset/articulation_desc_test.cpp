/*
 * Pins the values that default-constructed description structs start with, so a loader that leaves
 * a field unset has a known result. It then checks what copying and moving an ArticulationDesc
 * share or separate, and the exact text printImportDiagnostics writes to standard error.
 */
#include "asset/articulation_desc.h"

#include <bit>
#include <cfloat>
#include <cstdint>

#include <gtest/gtest.h>

#include "test_support.h"

namespace HX::Asset {
namespace {

TEST(ArticulationDescDefaults, CollisionGeomIsAZeroSphereWithUnitMaterial) {
  const CollisionGeomDesc c;
  EXPECT_EQ(c.type, CollisionGeomDesc::SPHERE);
  EXPECT_EQ(c.size, Eigen::Vector3f::Zero());
  EXPECT_EQ(c.pos, Eigen::Vector3f::Zero());
  // Eigen stores coefficients as x, y, z, w, so this is the identity rotation.
  EXPECT_TRUE(c.quat.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  EXPECT_EQ(c.friction, 1.0f);
  EXPECT_EQ(c.physics_material.static_friction, 1.0f);
  EXPECT_EQ(c.physics_material.dynamic_friction, 1.0f);
  EXPECT_EQ(c.physics_material.restitution, 0.0f);
  EXPECT_EQ(c.condim, -1);
  EXPECT_EQ(c.margin, -1.0f);
  EXPECT_FALSE(c.is_fallback);
  EXPECT_FALSE(c.has_from_to);
  EXPECT_EQ(c.mesh_data, nullptr);
}

TEST(ArticulationDescDefaults, JointIsAnUnlimitedRevoluteZAxis) {
  const JointDesc j;
  EXPECT_EQ(j.type, JointDesc::REVOLUTE);
  EXPECT_EQ(j.axis, Eigen::Vector3f(0, 0, 1));
  // Compares the bits, so a merely close limit fails: this is about 3.14159, 11 float steps below
  // pi rounded to float (0x40490FDB).
  EXPECT_EQ(std::bit_cast<uint32_t>(j.hi_limit), 0x40490FD0u);
  EXPECT_EQ(j.lo_limit, -j.hi_limit);
  EXPECT_EQ(j.kp, 0.0f);
  EXPECT_EQ(j.kd, 0.0f);
  EXPECT_EQ(j.armature, 0.0f);
  EXPECT_EQ(j.effort_limit, FLT_MAX);
  EXPECT_EQ(j.velocity_limit, FLT_MAX);
}

TEST(ArticulationDescDefaults, InertialAndSite) {
  const InertialDesc i;
  EXPECT_EQ(i.mass, 1.0f);
  EXPECT_EQ(i.com, Eigen::Vector3f::Zero());
  EXPECT_TRUE(i.quat.coeffs().isApprox(Eigen::Vector4f(0, 0, 0, 1)));
  EXPECT_EQ(i.diag_inertia, Eigen::Vector3f::Constant(0.0001f));
  const SiteDesc s;
  EXPECT_EQ(s.type, SiteDesc::SPHERE);
  EXPECT_EQ(s.body_index, -1);
  EXPECT_EQ(s.rgba, Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
  EXPECT_FALSE(s.has_zaxis);
  EXPECT_EQ(s.zaxis, Eigen::Vector3f(0, 0, 1));
}

TEST(ArticulationDesc, CopySharesMeshesAndDeepCopiesTheRest) {
  ArticulationDesc a;
  a.traversal_order = "DFS";
  CollisionGeomDesc c;
  c.type = CollisionGeomDesc::CONVEX_MESH;
  c.mesh_data = std::make_shared<HX::Scene::MeshData>();
  a.collision_geoms[0].push_back(c);
  a.joints[1].push_back(JointDesc{});

  ArticulationDesc b = a;
  // Equal pointers: both descriptions refer to one mesh.
  EXPECT_EQ(b.collision_geoms[0][0].mesh_data, a.collision_geoms[0][0].mesh_data);
  b.traversal_order = "BFS";
  b.joints[1][0].name = "changed";
  // operator[] inserts an empty entry for key 2 in b; the count below shows that a's map did not
  // gain it.
  b.joints[2];
  EXPECT_EQ(a.traversal_order, "DFS");
  EXPECT_EQ(a.joints[1][0].name, "");
  EXPECT_EQ(a.joints.count(2), 0u);

  ArticulationDesc m = std::move(b);
  // A type that fell back to copying would leave "BFS" here; the empty source shows that the
  // string was moved.
  EXPECT_TRUE(b.traversal_order.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(m.traversal_order, "BFS");
}

// An empty list expects no output at all, not a header with a count of 0.
struct WarningBlockCase {
  std::vector<std::string> warnings;
  std::string expected;
};

class WarningBlock : public ::testing::TestWithParam<WarningBlockCase> {};

TEST_P(WarningBlock, PrintsHeaderAndOneIndentedLineEach) {
  ImportDiagnostics d;
  d.warnings = GetParam().warnings;
  HX::Test::StreamCapture err(std::cerr);
  printImportDiagnostics("URDFLoader", "robot.urdf", d);
  EXPECT_EQ(err.text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningBlock,
    ::testing::Values(WarningBlockCase{{}, ""},
                      WarningBlockCase{{"a"}, "URDFLoader robot.urdf warnings (1):\n  warning: a\n"},
                      WarningBlockCase{{"a", "b c"},
                                       "URDFLoader robot.urdf warnings (2):\n  warning: a\n  warning: b c\n"}));

}  // namespace
}  // namespace HX::Asset
