// Convex cooking: validation, vertex limit, compounds, the mesh cache and the
// render mesh of a convex shape.

#include <cmath>

#include <gtest/gtest.h>
#include <glm/gtc/constants.hpp>

#include "physics/detail/bullet_world.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Physics::ConvexCookingOptions;
using Physics::ConvexMeshPart;
using Test::kIdentity;
using Test::QuietWorld;
using Test::run;

// The offset goes into the part's local pose and the vertices stay centred on the part's own
// origin, so callers that test offsets exercise the pose and not shifted points. No indices are
// set: the hull comes from the points alone.
ConvexMeshPart cube(float half = 0.5f, glm::vec3 offset = glm::vec3(0.0f)) {
  ConvexMeshPart p;
  // Each bit of i picks the sign on one axis: i = 5 (binary 101) gives (half, -half, half).
  for (int i = 0; i < 8; ++i) p.vertices.emplace_back(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
  p.local_position = offset;
  return p;
}

// Points on a sphere (a Fibonacci lattice), far more than any vertex limit.
ConvexMeshPart ball(int n, float radius) {
  // Heights step evenly by 2/n from just below +1 to just above -1, so no point lands on a pole:
  // with n = 2000 the first z is 0.9995. r is the radius of the circle at that height, which keeps
  // every point at the given radius from the centre.
  ConvexMeshPart p;
  for (int i = 0; i < n; ++i) {
    const float z = 1.0f - 2.0f * (i + 0.5f) / n, r = std::sqrt(1.0f - z * z), phi = 2.39996323f * i;
    p.vertices.emplace_back(radius * r * std::cos(phi), radius * r * std::sin(phi), radius * z);
  }
  return p;
}

// One input that cooking must reject, with the exact text of the exception. The name becomes part
// of the test's name, so it may hold only letters, digits and underscores.
struct Refusal {
  const char* name;
  std::vector<ConvexMeshPart> parts;
  ConvexCookingOptions options;
  const char* message;
};

class ConvexCookingRefuses : public ::testing::TestWithParam<Refusal> {};

// Some cases break two rules at once to pin which check comes first: "empty" also has a limit of 7
// yet must report the missing parts, and "limit_high" (256, GPU) must report the general range
// before the GPU limit.
TEST_P(ConvexCookingRefuses, WithTheMessageInCheckOrder) {
  QuietWorld w;
  const Refusal& r = GetParam();
  try {
    w.world.createDynamicConvexCompound(r.parts, glm::vec3(0), kIdentity, 1.0f, r.options, {}, 0, 0.02f, 0.0f);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), r.message);
  }
  // A refused compound must leave no actor behind in the world.
  EXPECT_EQ(w.world.numBodyActors(), 0u);
}

// Spoils the second of two cubes, so the expected message has to name part 1: a check that stopped
// at the first part or always reported index 0 would fail.
std::vector<ConvexMeshPart> withPart1(void (*edit)(ConvexMeshPart&)) {
  std::vector<ConvexMeshPart> parts{cube(), cube()};
  edit(parts[1]);
  return parts;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ConvexCookingRefuses,
    ::testing::Values(
        Refusal{"empty", {}, {7, false}, "create convex compound requires at least one part"},
        Refusal{"limit_low", {cube()}, {7, false}, "convex vertex_limit must be in [8, 255]"},
        Refusal{"limit_high", {cube()}, {256, true}, "convex vertex_limit must be in [8, 255]"},
        Refusal{"gpu_limit", {cube()}, {65, true}, "GPU-compatible convex vertex_limit must be <= 64"},
        Refusal{"three_vertices", withPart1([](ConvexMeshPart& p) { p.vertices.resize(3); }), {},
                "convex part 1 requires at least four vertices"},
        Refusal{"indices", [] {
                  // Four indices are all in range for a cube's eight vertices but are no multiple
                  // of three, so only the triangle check can refuse them. The "index_range" case
                  // is the reverse: three indices, with 8 one past the last valid one.
                  std::vector<ConvexMeshPart> parts{cube()};
                  parts[0].indices = {0, 1, 2, 3};
                  return parts;
                }(), {}, "convex part 0 indices must contain triangles"},
        Refusal{"index_range", withPart1([](ConvexMeshPart& p) { p.indices = {0, 1, 8}; }), {},
                "convex part 1 contains an out-of-range index"},
        Refusal{"non_finite", withPart1([](ConvexMeshPart& p) { p.vertices[2].y = NAN; }), {},
                "convex part 1 contains a non-finite vertex"},
        Refusal{"rotation", withPart1([](ConvexMeshPart& p) { p.local_rotation_xyzw = glm::vec4(0.0f); }), {},
                "convex part 1 local_rotation_xyzw must be a finite, non-zero quaternion"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four points satisfy the vertex count, so the flat part gets through validation and fails in
// cooking itself. That is a std::runtime_error; a std::invalid_argument would not be caught here
// and would fail the test.
TEST(ConvexCooking, CoplanarPointsFailToCook) {
  QuietWorld w;
  ConvexMeshPart flat;
  flat.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  try {
    w.world.createStaticConvexCompound({cube(), flat}, glm::vec3(0), kIdentity, {}, {}, 0, 0.02f, 0.0f, false);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to cook convex part 1: its points span no volume");
  }
}

TEST(ConvexCooking, HullRespectsTheVertexLimit) {
  QuietWorld w;
  // Both ends of the accepted range and a value between them; the 2000 input points exceed each,
  // so the hull has to be reduced every time.
  for (uint32_t limit : {8u, 32u, 255u}) {
    RigidDynamic body = w.world.createDynamicConvexCompound({ball(2000, 1.0f)}, glm::vec3(0, 0, 5), kIdentity, 1.0f,
                                                            {limit, false}, {}, 0, 0.02f, 0.0f);
    const auto& hull = body.getShape(0).getGeometry().convex_mesh;
    ASSERT_TRUE(hull);
    EXPECT_LE(hull->vertices.size(), limit);
    EXPECT_GE(hull->vertices.size(), std::min<size_t>(limit, 8));
    // So does the shrunk collision hull, whose corners shrinking splits.
    EXPECT_LE(static_cast<const btConvexHullShape&>(*hull->collision_shape).getNumPoints(), static_cast<int>(limit));
    // The reduced hull still spans most of the sphere.
    EXPECT_GT(hull->volume, (limit >= 32 ? 0.7f : 0.3f) * 4.0f / 3.0f * glm::pi<float>());
  }
  // GPU limits: at most 64 vertices.
  RigidDynamic gpu = w.world.createDynamicConvexCompound({ball(500, 1.0f)}, glm::vec3(0, 0, 5), kIdentity, 1.0f,
                                                         {64, true}, {}, 0, 0.02f, 0.0f);
  // 64 is the largest limit accepted for the GPU; the refusal cases cover 65.
  EXPECT_TRUE(gpu.getShape(0).getGeometry().convex_mesh->gpu_compatible);
}

// A large hull finds its support points by climbing its edges: they must be
// the extreme points a scan over every vertex finds, also when scaled.
TEST(ConvexCooking, LargeHullSupportPointsMatchAScan) {
  std::vector<btVector3> points;
  // Stretches the sphere into an ellipsoid with half-axes 2, 1 and 0.5, so the extreme point along
  // a direction is not simply the point nearest to that direction.
  for (const glm::vec3& v : ball(600, 1.0f).vertices) points.emplace_back(2.0 * v.x, v.y, 0.5 * v.z);
  const std::shared_ptr<btConvexHullShape> shape = Detail::makeHullShape(points.data(), static_cast<int>(points.size()));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->getShapeType(), CUSTOM_POLYHEDRAL_SHAPE_TYPE);  // the climbing hull, not Bullet's scan
  // The same shape is rescaled after it was built, the second time unevenly, so the search must
  // take the scale into account when it picks a vertex, not just apply it to the result.
  for (const btVector3& scale : {btVector3(1, 1, 1), btVector3(0.5, 2, 3)}) {
    shape->setLocalScaling(scale);
    for (const glm::vec3& d : ball(500, 1.0f).vertices) {
      const btVector3 direction(d.x, d.y + 0.01, d.z);  // off the lattice of the hull's own points
      btScalar best = -1e30;
      for (int i = 0; i < shape->getNumPoints(); ++i)
        best = std::max(best, (shape->getUnscaledPoints()[i] * scale).dot(direction));
      // Compares the distance reached along the direction, not the vertex itself, so two vertices
      // that tie are both accepted.
      EXPECT_NEAR(shape->localGetSupportingVertexWithoutMargin(direction).dot(direction), best, 1e-12);
    }
  }
}

TEST(ConvexCompound, TwoOffsetCubesMakeOneBody) {
  QuietWorld w;
  RigidDynamic body = w.world.createDynamicConvexCompound({cube(0.5f, {-1, 0, 0}), cube(0.5f, {1, 0, 0})},
                                                          glm::vec3(0, 0, 3), kIdentity, 500.0f, {}, {0.4f, 0.3f, 0.0f},
                                                          0, 0.01f, 0.02f);
  EXPECT_EQ(body.getNbShapes(), 2u);
  // Two unit cubes at density 500 weigh 500 each; placed symmetrically at x = -1 and x = 1, they
  // have their common centre of mass at the body's origin.
  EXPECT_NEAR(body.getMass(), 1000.0f, 1e-2f);
  EXPECT_NEAR(glm::length(body.getCMassLocalPose().position), 0.0f, 1e-5f);
  // Parallel axes: I_yy = 2 (m/6 + m · 1²) with m = 500.
  const glm::vec3 inertia = body.getMassSpaceInertiaTensor();
  EXPECT_NEAR(inertia.y, 2 * (500.0f / 6 + 500.0f), 0.5f);
  // The offsets lie along x, so they add nothing about that axis: 2 · 500/6 ≈ 166.7, against about
  // 1166.7 about y.
  EXPECT_NEAR(inertia.x, 2 * 500.0f / 6, 0.5f);
  const PhysicsShape s = body.getShape(1);
  EXPECT_EQ(s.getLocalPose().position, glm::vec3(1, 0, 0));
  EXPECT_FLOAT_EQ(s.getRestOffset(), 0.02f);
  // The contact offset passed in, 0.01, is below the rest offset of 0.02, so it is raised to just
  // above the rest offset: 0.02 + 0.0001.
  EXPECT_FLOAT_EQ(s.getContactOffset(), 0.0201f);
  // Asking again for the same description must give the material the shape already has.
  EXPECT_EQ(s.getMaterial(), w.world.materialForDesc({0.4f, 0.3f, 0.0f}));
}

// Mass and inertia must match a box primitive of the same size: 1000 for the mass and 1000/6 ≈
// 166.7 about each axis. The two bodies stand 3 apart so that they cannot touch, and the hull must
// settle with its centre half a side above the ground.
TEST(ConvexCompound, HullOfACubeBehavesAsTheBox) {
  QuietWorld w;
  w.world.addDefaultGround();
  RigidDynamic hull = w.world.createDynamicConvexCompound({cube()}, glm::vec3(0, 0, 1.5f), kIdentity, 1000.0f, {}, {},
                                                          0, 0.02f, 0.0f);
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(3, 0, 1.5f), kIdentity, 1000.0f);
  EXPECT_NEAR(hull.getMass(), box.getMass(), 1e-2f);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(hull.getMassSpaceInertiaTensor()[i], box.getMassSpaceInertiaTensor()[i], 1e-2f);
  run(w.world, 120);
  EXPECT_NEAR(hull.getGlobalPose().position.z, 0.5f, 0.02f);
}

TEST(ConvexCompound, StaticCompoundCanBeGround) {
  QuietWorld w;
  // A cube of half-size 2 centred at z = -2 has its top at z = 0, so the box dropped below must
  // come to rest with its centre at 0.5. The 7 passed here must come back as the third word of the
  // filter data.
  RigidStatic floor = w.world.createStaticConvexCompound({cube(2.0f)}, glm::vec3(0, 0, -2), kIdentity, {}, {}, 7,
                                                         0.02f, 0.0f, true);
  EXPECT_TRUE(w.world.isGroundActor(floor));
  EXPECT_EQ(floor.getShape(0).getSimulationFilterData(), (FilterData{0, 0, 7, 1}));
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0, 0, 1), kIdentity, 10.0f);
  run(w.world, 90);
  EXPECT_NEAR(box.getGlobalPose().position.z, 0.5f, 0.03f);
}

// The cache is keyed by the identity of the mesh object together with the options, not by the
// mesh's contents. One mesh with two sets of options plus an equal copy therefore makes three
// entries, while a repeated request returns the same cooked mesh.
TEST(ConvexMeshCache, CooksOncePerMeshObjectAndOptions) {
  QuietWorld w;
  auto mesh = std::make_shared<Scene::MeshData>();
  mesh->positions = cube().vertices;
  EXPECT_THROW(w.world.getOrCreateConvexMesh(nullptr, {}), std::invalid_argument);
  auto a = w.world.getOrCreateConvexMesh(mesh, {});
  EXPECT_EQ(a, w.world.getOrCreateConvexMesh(mesh, {}));
  // Still one entry: neither the refused null mesh nor the repeated request added any.
  EXPECT_EQ(w.world.numCachedConvexMeshes(), 1u);
  auto b = w.world.getOrCreateConvexMesh(mesh, {64, true});
  EXPECT_NE(a, b);
  auto copy = std::make_shared<Scene::MeshData>(*mesh);
  EXPECT_NE(a, w.world.getOrCreateConvexMesh(copy, {}));
  EXPECT_EQ(w.world.numCachedConvexMeshes(), 3u);
  auto bad = std::make_shared<Scene::MeshData>();
  bad->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // A mesh cooked through the cache goes through the same validation as a compound and is reported
  // as part 0.
  try {
    w.world.getOrCreateConvexMesh(bad, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "convex part 0 requires at least four vertices");
  }
}

TEST(ConvexCollisionMesh, CubeGivesTwelveFlatTrianglesInTheActorFrame) {
  QuietWorld w;
  RigidDynamic body = w.world.createDynamicConvexCompound({cube(0.5f, {0, 0, 2})}, glm::vec3(10, 0, 0), kIdentity, 1.0f,
                                                          {}, {}, 0, 0.02f, 0.0f);
  auto mesh = Physics::buildConvexCollisionMesh(body.getShape(0));
  ASSERT_TRUE(mesh);
  // Six faces of two triangles with three corners each make 36; positions are not shared between
  // triangles, so each corner can carry its own face's normal.
  EXPECT_EQ(mesh->indices.size(), 36u);
  EXPECT_EQ(mesh->positions.size(), 36u);
  EXPECT_TRUE(mesh->tangents.empty());
  for (size_t t = 0; t < 12; ++t) {
    const glm::vec3 n = mesh->normals[3 * t];
    const glm::vec3 centre = (mesh->positions[3 * t] + mesh->positions[3 * t + 1] + mesh->positions[3 * t + 2]) / 3.0f;
    EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
    // A unit vector whose largest component is 1 must lie along an axis, as every face normal of
    // this cube does.
    EXPECT_NEAR(std::max({std::abs(n.x), std::abs(n.y), std::abs(n.z)}), 1.0f, 1e-5f) << "along a face normal";
    // Only the part's offset (0, 0, 2) is subtracted, so this also proves the frame. Had the
    // actor's x = 10 leaked in, the face with normal (-1, 0, 0) would have its centre at x = 9.5
    // and the dot product would be negative.
    EXPECT_GT(glm::dot(n, centre - glm::vec3(0, 0, 2)), 0.0f) << "pointing outwards";
    EXPECT_EQ(mesh->uvs[3 * t], glm::vec2(0.0f));
  }
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.5f), glm::vec3(0), kIdentity, 1.0f);
  // A box primitive and an empty shape handle have no convex mesh to draw, and both give a null
  // result instead of an exception.
  EXPECT_FALSE(Physics::buildConvexCollisionMesh(box.getShape(0)));
  EXPECT_FALSE(Physics::buildConvexCollisionMesh(PhysicsShape()));
}

}  // namespace
}  // namespace HX
