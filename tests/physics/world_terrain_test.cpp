// Height fields and triangle meshes: validation, sample encoding, placement
// along the up axis, the triangle-mesh cache and friction on a ramp.

#include <cmath>

#include <gtest/gtest.h>

#include "physics/detail/bullet_world.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Test::kIdentity;
using Test::QuietWorld;
using Test::run;

// Each call breaks one thing and leaves the other arguments valid, so the exact message shows
// which check refused it. The final count shows that a refused grid leaves no height field
// registered in the world.
TEST(HeightField, RefusesBadGridsAndHeights) {
  QuietWorld w;
  const std::vector<float> h(16, 0.0f);
  const auto refuse = [&](const float* data, int rows, int cols, float scale, const char* message) {
    try {
      w.world.createStaticHeightField(data, rows, cols, scale, {}, UpAxis::Z, false, false);
      // A non-fatal failure, so one wrongly accepted grid does not stop the remaining cases from
      // being tried.
      ADD_FAILURE() << "accepted " << rows << "x" << cols;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  const char* dims = "invalid heightfield dimensions or horizontal_scale";
  refuse(nullptr, 2, 2, 1.0f, dims);
  // 1 × 16 matches the 16 values in h, so only the single row can be the reason for the refusal.
  refuse(h.data(), 1, 16, 1.0f, dims);
  refuse(h.data(), 4, 4, 0.0f, dims);
  refuse(h.data(), 4, 4, NAN, dims);
  // 65536 × 65536 is 2^32, which wraps to 0 in 32 bits. As h holds only 16 values, the refusal has
  // to come before any height is read.
  refuse(h.data(), 65536, 65536, 1.0f, dims);  // the product overflows 32 bits
  std::vector<float> nan = h;
  nan[5] = NAN;
  refuse(nan.data(), 4, 4, 1.0f, "heightfield heights must be finite");
  EXPECT_EQ(w.world.numHeightFields(), 0u);
}

// The pointer is followed unchecked, so the actor must have a shape 0 whose geometry is a height
// field.
const HeightField& fieldOf(const RigidStatic& actor) { return *actor.getShape(0).getGeometry().height_field; }

// Heights are stored as 16-bit samples times a per-field scale, the largest magnitude divided by
// 32767. The range is symmetric: -1 becomes -32767, not -32768.
TEST(HeightField, EncodesSamplesWithTheLargestHeight) {
  QuietWorld w;
  const std::vector<float> zeros(4, 0.0f);
  RigidStatic flat = w.world.createStaticHeightField(zeros.data(), 2, 2, 1.0f, {}, UpAxis::Y, false, true);
  // A flat field has a largest height of 0, which would make the scale 0; it gets 1 instead.
  EXPECT_FLOAT_EQ(flat.getShape(0).getGeometry().height_scale, 1.0f);
  EXPECT_EQ(fieldOf(flat).samples, std::vector<int16_t>(4, 0));
  EXPECT_TRUE(w.world.isGroundActor(flat));
  const std::vector<float> unit{-1.0f, 0.0f, 0.5f, 1.0f};
  RigidStatic ranged = w.world.createStaticHeightField(unit.data(), 2, 2, 1.0f, {}, UpAxis::Y, false, false);
  EXPECT_FLOAT_EQ(ranged.getShape(0).getGeometry().height_scale, 1.0f / 32767.0f);
  EXPECT_EQ(fieldOf(ranged).min_sample, -32767);
  EXPECT_EQ(fieldOf(ranged).max_sample, 32767);
  EXPECT_EQ(w.world.numHeightFields(), 2u);
}

// 5 × 5 samples 1 m apart: a plateau of height 1 over rows and columns 2..4.
std::vector<float> plateau() {
  // Row-major, five values to a row. Heights climb from 0 to 1 between index 1 and index 2 on both
  // axes, so cells below index 1 are flat ground.
  std::vector<float> h(25, 0.0f);
  for (int r = 2; r < 5; ++r)
    for (int c = 2; c < 5; ++c) h[r * 5 + c] = 1.0f;
  return h;
}

struct Placement {
  const char* name;
  UpAxis up;
  bool center;
};

class HeightFieldPlacement : public ::testing::TestWithParam<Placement> {};

// Rows run along +Y (Z-up) or +Z (Y-up), columns along +X; a sphere rests at
// the sampled height wherever it is dropped.
TEST_P(HeightFieldPlacement, SphereRestsAtTheSampledHeight) {
  const Placement& p = GetParam();
  // The world's up axis must match the field's, or gravity would not pull the spheres onto it.
  PhysicsConfig c = p.up == UpAxis::Z ? PhysicsConfig::zUp() : PhysicsConfig::yUp();
  QuietWorld w(c);
  const std::vector<float> h = plateau();
  ASSERT_TRUE(w.world.createStaticHeightField(h.data(), 5, 5, 1.0f, {}, p.up, p.center, true));
  // Five samples 1 m apart span 4 m, so centring moves the first sample from 0 to -2.
  const float shift = p.center ? -2.0f : 0.0f;
  const auto at = [&](float column_x, float row) {
    const glm::vec3 pos = p.up == UpAxis::Z ? glm::vec3(column_x + shift, row + shift, 2.0f)
                                            : glm::vec3(column_x + shift, 2.0f, row + shift);
    return w.world.createDynamicSphere(0.2f, pos, kIdentity, 100.0f);
  };
  // One sphere lands on the plateau and two on the flat cells before it, one along each axis. They
  // start at least 2.5 m apart, so they do not disturb each other.
  RigidDynamic on_plateau = at(3.0f, 3.0f), before_columns = at(0.5f, 3.0f), before_rows = at(3.0f, 0.5f);
  run(w.world, 120);
  const auto height = [&](const RigidDynamic& b) {
    const glm::vec3 q = b.getGlobalPose().position;
    return p.up == UpAxis::Z ? q.z : q.y;
  };
  // The centre rests one radius above the surface: 1.0 + 0.2 on the plateau, 0 + 0.2 elsewhere.
  EXPECT_NEAR(height(on_plateau), 1.2f, 0.03f);
  EXPECT_NEAR(height(before_columns), 0.2f, 0.03f);
  EXPECT_NEAR(height(before_rows), 0.2f, 0.03f);
}

INSTANTIATE_TEST_SUITE_P(Axes, HeightFieldPlacement,
                         ::testing::Values(Placement{"z_up", UpAxis::Z, false}, Placement{"z_up_centred", UpAxis::Z, true},
                                           Placement{"y_up", UpAxis::Y, false}, Placement{"y_up_centred", UpAxis::Y, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two triangles sharing the diagonal from vertex 0 to 2, wound anticlockwise seen from +Z. Every
// call returns a new object, which matters to the cache tests.
std::shared_ptr<Scene::MeshData> quad(float half) {
  auto m = std::make_shared<Scene::MeshData>();
  m->positions = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
  m->indices = {0, 1, 2, 0, 2, 3};
  return m;
}

RigidStatic place(PhysicsWorld& world, std::shared_ptr<const Scene::MeshData> mesh, bool gpu = false,
                  uint32_t leaf = 4, float weld = 0.0f, glm::quat rotation = kIdentity, float contact = 0.02f,
                  float rest = 0.0f) {
  return world.createStaticTriangleMesh(std::move(mesh), glm::vec3(0), rotation, {}, gpu, contact, rest, false, leaf,
                                        weld);
}

// The cache key is the mesh object plus the gpu flag, leaf size and weld tolerance. Three
// placements each change one of these, taking the count from 1 to 4, and a second mesh object
// makes it 5.
TEST(TriangleMesh, CachesPerMeshObjectAndCookingParameters) {
  QuietWorld w;
  auto mesh = quad(1.0f);
  place(w.world, mesh);
  place(w.world, mesh, false, 4, 0.0f, glm::angleAxis(0.3f, glm::vec3(0, 0, 1)), 0.05f, 0.01f);
  EXPECT_EQ(w.world.numCachedTriangleMeshes(), 1u) << "pose and offsets do not cook again";
  place(w.world, mesh, false, 4, 0.01f);
  place(w.world, mesh, true);
  place(w.world, mesh, false, 5);
  EXPECT_EQ(w.world.numCachedTriangleMeshes(), 4u);
  place(w.world, quad(1.0f));
  EXPECT_EQ(w.world.numCachedTriangleMeshes(), 5u) << "equal contents, different object";
}

// The null mesh is itself invalid, so getting the leaf or pose message proves those checks run
// before the mesh is looked at.
TEST(TriangleMesh, RefusesInCheckOrder) {
  QuietWorld w;
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "accepted";
  };
  const std::string leaf = "triangle mesh cooking requires leaf size 2..15 and finite nonnegative weld tolerance";
  const std::string pose = "invalid triangle mesh pose or contact offsets";
  const std::string mesh = "triangle collision mesh requires vertices and triangle indices";
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 1); }), leaf);
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 16); }), leaf);
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 4, -1.0f); }), leaf);
  // A quaternion of length 1.002 already counts as not normalised.
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 4, 0.0f, glm::quat(1.002f, 0, 0, 0)); }), pose);
  // Equal offsets are refused: contact must be strictly greater than rest.
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 4, 0.0f, kIdentity, 0.02f, 0.02f); }), pose);
  // Here contact 0 does exceed rest -0.01, so the refusal cannot come from comparing the two.
  EXPECT_EQ(message([&] { place(w.world, nullptr, false, 4, 0.0f, kIdentity, 0.0f, -0.01f); }), pose);
  EXPECT_EQ(message([&] { place(w.world, nullptr); }), mesh);
  auto odd = quad(1.0f);
  // Five indices no longer divide into triangles.
  odd->indices.pop_back();
  EXPECT_EQ(message([&] { place(w.world, odd); }), mesh);
  auto nan = quad(1.0f);
  nan->positions[1].x = NAN;
  EXPECT_EQ(message([&] { place(w.world, nan); }), "triangle collision vertices must be finite");
  EXPECT_EQ(w.world.numCachedTriangleMeshes(), 0u);
}

TEST(TriangleMesh, IndexRangeIsCheckedOnFirstPlacementOnly) {
  QuietWorld w;
  auto mesh = std::make_shared<Scene::MeshData>(*quad(1.0f));
  // The quad has vertices 0 to 3, so 4 is the first index out of range. The failed placement must
  // leave nothing cached, so that the same object can be placed once corrected.
  mesh->indices[5] = 4;
  EXPECT_THROW(place(w.world, mesh), std::invalid_argument);
  mesh->indices[5] = 3;
  place(w.world, mesh);
  EXPECT_EQ(w.world.numCachedTriangleMeshes(), 1u);
}

// A box on a 20° ramp (tan 20° ≈ 0.36) of the given friction.
float rampTravel(float static_friction, float dynamic_friction) {
  QuietWorld w;
  const glm::quat tilt = glm::angleAxis(glm::radians(20.0f), glm::vec3(0, 1, 0));
  w.world.createStaticTriangleMesh(quad(5.0f), glm::vec3(0), tilt, {static_friction, dynamic_friction, 0.0f}, false, 0.02f, 0.0f,
                                   true, 4, 0.0f);
  // The tilt about +Y leans the normal towards +X, which is therefore downhill.
  const glm::vec3 normal = tilt * glm::vec3(0, 0, 1);
  // The box's half height is 0.1 along the normal, so it starts flush with the ramp and the
  // distance measured holds no drop.
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.2f, 0.2f, 0.1f), normal * 0.1f, tilt, 200.0f);
  const glm::vec3 start = box.getGlobalPose().position;
  run(w.world, 120);
  return glm::length(box.getGlobalPose().position - start);
}

TEST(TriangleMesh, BoxSlidesOnlyWhenFrictionIsBelowTheSlope) {
  // At 0.2 the slope wins: 9.81 × (sin 20° - 0.2 cos 20°) is about 1.5 m/s² downhill.
  EXPECT_GT(rampTravel(0.2f, 0.2f), 0.5f);
  EXPECT_LT(rampTravel(0.6f, 0.6f), 0.02f);
  // At rest the static coefficient holds, however low the dynamic one.
  EXPECT_LT(rampTravel(0.6f, 0.1f), 0.02f);
}

}  // namespace
}  // namespace HX
