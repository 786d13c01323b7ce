/*
 * Exercises the simulation records on the CPU. A SimModel ties shapes to bodies and groups bodies
 * into objects, and a SimState holds one pose per environment and body in flat vectors. A
 * SimVisualBatch loads the model first, then turns a state into one list of world matrices per
 * shape, which an external buffer descriptor shares without copying. The tests cover the results,
 * the refusal of inconsistent input with what is left behind after it, and how long shared
 * matrices stay valid.
 */
#include "sim/sim_records.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

namespace HX {
namespace {

// E is named by the caller and F is deduced. An exception of another type is not caught here, so
// it escapes to GoogleTest and fails the test. The message is a std::string, which makes the
// comparison with what() one of text rather than of pointers.
template <typename E, typename F>
void expectThrowWith(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  }
}

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);  // glm's (w, x, y, z)

// The floats lie column by column, so elements 12 to 14 in a failure message are the translation.
// A tolerance of 0 demands equal values.
void expectMatNear(const glm::mat4& a, const glm::mat4& b, float tol = 1e-6f) {
  const float* pa = glm::value_ptr(a);
  const float* pb = glm::value_ptr(b);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(pa[i], pb[i], tol) << "element " << i;
}

TEST(SimModel, SetBodyRenderablesBuildsOneBodyAndShapePerHandle) {
  SimModel m;
  // A shape on body 4 raises the body count to 5, so the count of 2 below can only come from a
  // full rebuild.
  m.addShape(4, glm::vec3(1.0f), kIdentity, 3, "old");  // replaced entirely
  m.body_names = {"a"};
  m.setBodyRenderables({7, 9});
  EXPECT_TRUE(m.isValid());
  EXPECT_EQ(m.bodyCount(), 2);
  EXPECT_EQ(m.shapeCount(), 2);
  EXPECT_EQ(m.shape_body_ids, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(m.shape_renderable_handles, (std::vector<uint32_t>{7, 9}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m.shape_local_positions[i], glm::vec3(0.0f));
    EXPECT_EQ(m.shape_local_rotations[i].w, 1.0f);
    EXPECT_EQ(m.shape_local_rotations[i].x, 0.0f);
    EXPECT_EQ(m.shape_names[i], "");
  }
  EXPECT_TRUE(m.body_names.empty());
  // The bodies form one unnamed object, starting at body 0 and spanning both of them.
  EXPECT_EQ(m.object_body_starts, (std::vector<int32_t>{0}));
  EXPECT_EQ(m.object_body_counts, (std::vector<int32_t>{2}));
  EXPECT_EQ(m.object_names, (std::vector<std::string>{""}));

  // An empty list still leaves one object, now with zero bodies, and the model stays valid.
  m.setBodyRenderables({});
  EXPECT_TRUE(m.isValid());
  EXPECT_EQ(m.bodyCount(), 0);
  EXPECT_EQ(m.shapeCount(), 0);
  EXPECT_EQ(m.object_body_starts, (std::vector<int32_t>{0}));
  EXPECT_EQ(m.object_body_counts, (std::vector<int32_t>{0}));
}

TEST(SimModel, ObjectBoundariesAreCheckedAgainstTheBodyCount) {
  SimModel m;
  m.setBodyRenderables({1, 2, 3});
  // The result is the new object's index: setBodyRenderables already made object 0, so this one is
  // 1.
  EXPECT_EQ(m.addObjectBoundary(0, m.body_count, "all"), 1);
  EXPECT_EQ(m.addObjectBoundary(1, 1, "mid"), 2);  // overlaps are fine
  // Start 1 plus count 3 ends at 4, one past the three bodies.
  expectThrowWith<std::out_of_range>([&] { m.addObjectBoundary(1, m.body_count, "x"); },
                                     "SimModel object boundary exceeds body count");
  expectThrowWith<std::invalid_argument>([&] { m.addObjectBoundary(-1, 0, "x"); },
                                         "SimModel object boundary must be non-negative");
  expectThrowWith<std::invalid_argument>([&] { m.addObjectBoundary(0, -1, "x"); },
                                         "SimModel object boundary must be non-negative");
  // A sum that wraps in 32 bits is still past the body count.
  expectThrowWith<std::out_of_range>(
      [&] { m.addObjectBoundary(std::numeric_limits<int32_t>::max(), 2, "x"); },
      "SimModel object boundary exceeds body count");
  // The object made by setBodyRenderables and the two accepted ones; the refused calls added
  // nothing.
  EXPECT_EQ(m.object_body_starts.size(), 3u);
  EXPECT_TRUE(m.isValid());
}

TEST(SimModel, AddShapeRaisesTheBodyCountAndRefusesNegativeBodies) {
  SimModel m;
  // The count becomes the highest body index plus one, here 2 + 1 = 3. The later shape on body 0
  // does not lower it, and body 1 may go without a shape.
  m.addShape(2, glm::vec3(0.0f), kIdentity, 5, "s");
  m.addShape(0, glm::vec3(0.0f), kIdentity, 6, "t");
  EXPECT_EQ(m.body_count, 3);
  EXPECT_EQ(m.shapeCount(), 2);
  expectThrowWith<std::invalid_argument>([&] { m.addShape(-1, glm::vec3(0.0f), kIdentity, 1, ""); },
                                         "SimModel shape body index must be non-negative");
  EXPECT_EQ(m.shapeCount(), 2);
  EXPECT_TRUE(m.isValid());
}

// One change to a valid model and the verdict expected after it. The spoil member is a plain
// function pointer, so its lambdas cannot capture, and the label becomes part of the test name, so
// it must be unique and use only letters, digits and underscores.
struct ValidityCase {
  const char* label;
  void (*spoil)(SimModel&);
  bool valid;
};

class SimModelValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(SimModelValidity, FollowsTheConsistencyRules) {
  SimModel m;
  // The starting point has two shapes on bodies 0 and 1 and one object over both, so body id 2 or
  // an object count of 3 is the first value out of range.
  m.setBodyRenderables({1, 2});
  GetParam().spoil(m);
  EXPECT_EQ(m.isValid(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimModelValidity,
    ::testing::Values(ValidityCase{"untouched", [](SimModel&) {}, true},
                      ValidityCase{"no_body_names", [](SimModel& m) { m.body_names.clear(); }, true},
                      ValidityCase{"shape_names_short", [](SimModel& m) { m.shape_names.pop_back(); }, false},
                      ValidityCase{"positions_short", [](SimModel& m) { m.shape_local_positions.pop_back(); }, false},
                      ValidityCase{"body_past_count", [](SimModel& m) { m.shape_body_ids[1] = 2; }, false},
                      ValidityCase{"negative_body", [](SimModel& m) { m.shape_body_ids[0] = -1; }, false},
                      ValidityCase{"object_names_short", [](SimModel& m) { m.object_names.clear(); }, false},
                      ValidityCase{"object_past_count", [](SimModel& m) { m.object_body_counts[0] = 3; }, false},
                      ValidityCase{"negative_object_start", [](SimModel& m) { m.object_body_starts[0] = -1; }, false}),
    [](const auto& info) { return info.param.label; });

TEST(SimState, ResizeGivesZeroPositionsAndAllZeroQuaternions) {
  SimState s;
  s.resize(2, 3);
  EXPECT_EQ(s.num_envs, 2);
  EXPECT_EQ(s.num_bodies, 3);
  ASSERT_EQ(s.positions.size(), 6u);
  ASSERT_EQ(s.rotations.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(s.positions[i], glm::vec3(0.0f));
    // A fresh rotation has w = 0, so it is not the identity quaternion; it marks a body whose pose
    // was never set.
    EXPECT_EQ(s.rotations[i].x, 0.0f);
    EXPECT_EQ(s.rotations[i].w, 0.0f);
  }
  // Bodies of one environment lie next to each other: 1 * 3 + 2 = 5, the last of the six entries.
  EXPECT_EQ(s.bodyIndex(1, 2), 5);
  expectThrowWith<std::out_of_range>([&] { s.bodyIndex(2, 0); }, "SimState env index out of range");
  expectThrowWith<std::out_of_range>([&] { s.bodyIndex(0, -1); }, "SimState body index out of range");
}

TEST(SimState, ResizeRefusesBadCountsBeforeChangingAnything) {
  SimState s;
  s.resize(2, 3);
  // Flat index 4 is environment 1, body 1, as 1 * 3 + 1 = 4.
  s.positions[4] = glm::vec3(4.0f);
  EXPECT_THROW(s.resize(-1, 3), std::invalid_argument);
  EXPECT_THROW(s.resize(3, -1), std::invalid_argument);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and pass for an empty state.
  EXPECT_THROW(s.resize(65536, 65536), std::length_error);  // product past 32 bits
  EXPECT_EQ(s.num_envs, 2);
  EXPECT_EQ(s.num_bodies, 3);
  EXPECT_EQ(s.positions.size(), 6u);
  // Growing keeps flat indices.
  s.resize(3, 3);
  // Only the environment count grew, so index 4 still means environment 1, body 1. The body count
  // is the factor in the index, so changing it would give old entries a new meaning.
  EXPECT_EQ(s.positions[4], glm::vec3(4.0f));
  EXPECT_EQ(s.positions.size(), 9u);
}

SimModel oneShapeModel(int32_t body, glm::vec3 local, glm::quat localRot = kIdentity) {
  SimModel m;
  m.addShape(body, local, localRot, 11, "shape");
  return m;
}

TEST(SimVisualBatch, LoadModelCopiesShapesAndPrepareMakesOneListPerShape) {
  SimVisualBatch batch;
  SimModel bad = oneShapeModel(0, glm::vec3(0.0f));
  bad.shape_names.clear();
  expectThrowWith<std::invalid_argument>([&] { batch.loadModel(bad); }, "SimVisualBatch received invalid SimModel");

  SimModel m;
  m.setBodyRenderables({7, 9});
  batch.loadModel(m);
  EXPECT_EQ(batch.renderableCount(), 2);
  // Loading only takes over the shapes; the matrix lists appear with prepareFromState.
  EXPECT_TRUE(batch.shape_transforms.empty());
  EXPECT_EQ(batch.renderable(1), 9u);
  expectThrowWith<std::out_of_range>([&] { batch.renderable(2); }, "SimVisualBatch shape index out of range");

  SimState s;
  s.resize(3, 2);
  batch.prepareFromState(s);
  // One matrix for each of the three environments.
  EXPECT_EQ(batch.shape_transforms[1]->size(), 3u);
  batch.loadModel(m);
  // Loading again drops the prepared lists, even for the same model.
  EXPECT_TRUE(batch.shape_transforms.empty());
  batch.clear();
  EXPECT_EQ(batch.renderableCount(), 0);
  EXPECT_TRUE(batch.shape_renderable_handles.empty());
}

TEST(SimVisualBatch, UnsetBodiesPrepareToTheShapeOffset) {
  SimVisualBatch batch;
  batch.loadModel(oneShapeModel(0, glm::vec3(0.5f, -2.0f, 3.0f)));
  SimState s;
  // The quaternions stay all zero. Their products vanish from the rotation matrix and leave ones
  // on the diagonal, so an unset body acts like an identity pose and the offset comes through
  // exactly. The state may also hold more bodies than the model uses.
  s.resize(2, 3);
  batch.prepareFromState(s);
  const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, -2.0f, 3.0f));
  for (const glm::mat4& world : *batch.shape_transforms[0]) expectMatNear(world, expected, 0.0f);
}

TEST(SimVisualBatch, WorldIsBodyTimesLocal) {
  SimVisualBatch batch;
  batch.loadModel(oneShapeModel(0, glm::vec3(1.0f, 0.0f, 0.0f)));
  SimState s;
  s.resize(4, 1);
  const float h = std::sqrt(0.5f);
  for (int e = 0; e < 4; ++e) {
    s.positions[e] = glm::vec3(1.0f, 0.0f, 0.0f);
    s.rotations[e] = glm::quat(h, 0.0f, 0.0f, h);  // 90 degrees about z
  }
  batch.prepareFromState(s);
  ASSERT_EQ(batch.shape_transforms[0]->size(), 4u);
  const glm::mat4 rotation = glm::mat4_cast(glm::quat(h, 0.0f, 0.0f, h));
  for (const glm::mat4& world : *batch.shape_transforms[0]) {
    // The body's turn carries the local offset (1, 0, 0) to (0, 1, 0), and adding the body
    // position gives (1, 1, 0). Multiplying in the other order would give (2, 0, 0).
    EXPECT_NEAR(world[3][0], 1.0f, 1e-6f);
    EXPECT_NEAR(world[3][1], 1.0f, 1e-6f);
    EXPECT_NEAR(world[3][2], 0.0f, 1e-6f);
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(world[c][r], rotation[c][r], 1e-6f);
    }
  }
}

TEST(SimVisualBatch, UnnormalisedQuaternionsAreNotNormalised) {
  // (x, y, z, w) = (1, 0, 0, 2): the terms scale with the squared norm 5.
  const glm::mat4 m = poseMatrix(glm::vec3(0.0f), glm::quat(2.0f, 1.0f, 0.0f, 0.0f));
  // This gives 4, where a normalised quaternion would give 4 / 5 = 0.8; the diagonal term below is
  // -1 instead of 0.6.
  EXPECT_FLOAT_EQ(m[1][2], 2.0f * (0.0f + 2.0f * 1.0f));  // c1.z = 2(yz + wx)
  EXPECT_FLOAT_EQ(m[1][1], 1.0f - 2.0f * 1.0f);
}

TEST(SimVisualBatch, PrepareRefusesBodiesOutsideTheStateAndKeepsEarlierShapes) {
  SimModel m;
  m.addShape(0, glm::vec3(1.0f, 0.0f, 0.0f), kIdentity, 1, "a");
  m.addShape(2, glm::vec3(0.0f), kIdentity, 2, "b");
  SimVisualBatch batch;
  batch.loadModel(m);
  SimState s;
  // Two bodies per environment, so body 0 exists but body 2 of the second shape does not.
  s.resize(2, 2);
  expectThrowWith<std::out_of_range>([&] { batch.prepareFromState(s); },
                                     "SimVisualBatch shape body index is outside SimState");
  ASSERT_EQ(batch.renderableCount(), 2);
  // Shapes are filled in order, so the first has its two matrices before the second one throws.
  // The second list exists but stays empty.
  EXPECT_EQ(batch.shape_transforms[0]->size(), 2u);
  EXPECT_TRUE(batch.shape_transforms[1]->empty());
}

TEST(SimVisualBatch, PrepareRefusesStateVectorsShorterThanItsCounts) {
  SimVisualBatch batch;
  batch.loadModel(oneShapeModel(0, glm::vec3(0.0f)));
  SimState s;
  s.resize(2, 2);
  // 100 * 2 asks for 200 poses where the vectors hold 4.
  s.num_envs = 100;  // public fields out of step with the vectors
  EXPECT_THROW(batch.prepareFromState(s), std::out_of_range);
  s.num_envs = 2;
  s.rotations.pop_back();
  EXPECT_THROW(batch.prepareFromState(s), std::out_of_range);
  // Restores the fourth rotation, so that the negative count is the only thing left to refuse.
  s.rotations.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
  s.num_envs = -1;
  EXPECT_THROW(batch.prepareFromState(s), std::out_of_range);
  // These checks come before any list is created, unlike the body index check, which can leave
  // earlier shapes filled.
  EXPECT_TRUE(batch.shape_transforms.empty());
}

TEST(SimVisualBatch, ExternalTransformDescSharesThePreparedMatrices) {
  SimVisualBatch batch;
  batch.loadModel(oneShapeModel(0, glm::vec3(0.0f)));
  expectThrowWith<std::runtime_error>([&] { batch.externalTransformDesc(0, 1, "t"); },
                                      "SimVisualBatch transforms are not prepared for this shape");
  expectThrowWith<std::out_of_range>([&] { batch.externalTransformDesc(1, 1, "t"); },
                                     "SimVisualBatch shape index out of range");

  SimState s;
  // Zero environments still count as prepared: the descriptor is valid with a leading dimension of
  // 0, not an error.
  s.resize(0, 1);
  batch.prepareFromState(s);
  ExternalBufferDesc empty = batch.externalTransformDesc(0, 3, "none");
  EXPECT_EQ(empty.view.shape, (std::vector<int64_t>{0, 4, 4}));
  EXPECT_EQ(empty.count, 0);

  s.resize(5, 1);
  batch.prepareFromState(s);
  const ExternalBufferDesc d = batch.externalTransformDesc(0, 42, "shape0");
  EXPECT_EQ(d.view.data, static_cast<const void*>(batch.shape_transforms[0]->data()));
  EXPECT_EQ(d.view.memory_type, Sim::SimMemoryType::CPU_HOST);
  EXPECT_EQ(d.view.dtype, Sim::SimDType::FLOAT32);
  EXPECT_EQ(d.view.lifetime, Sim::SimLifetimePolicy::EXTERNAL_OWNER);
  EXPECT_EQ(d.view.device_id, -1);
  EXPECT_EQ(d.view.shape, (std::vector<int64_t>{5, 4, 4}));
  // Strides count floats, not bytes: 16 to the next matrix, 4 to the next column, 1 to the next
  // element.
  EXPECT_EQ(d.view.strides, (std::vector<int64_t>{16, 4, 1}));
  EXPECT_EQ(d.view.version, 42u);
  EXPECT_EQ(d.view.stream_handle, 0u);
  EXPECT_EQ(d.view.ready_event_handle, 0u);
  EXPECT_TRUE(d.view.hasOwner());
  EXPECT_EQ(d.view.name, "shape0");
  EXPECT_EQ(d.format, ExternalBufferFormat::MAT4);
  EXPECT_EQ(d.count, 5);
  EXPECT_EQ(d.stride_bytes, 0);
  EXPECT_EQ(d.sync_policy, ExternalSyncPolicy::VERSIONED);

  // The same env count writes in place; another one, a clear or the batch's
  // end leaves the descriptor on its own block (old matrices, never freed).
  s.positions[0] = glm::vec3(1.0f, 2.0f, 3.0f);
  batch.prepareFromState(s);
  const float* m = static_cast<const float*>(d.view.data);
  // Element 12 is the x translation. The descriptor was taken before this prepare, so seeing 1
  // proves that the matrices were rewritten in place.
  EXPECT_EQ(m[12], 1.0f);
  s.resize(6, 1);
  batch.prepareFromState(s);
  EXPECT_NE(static_cast<const void*>(batch.shape_transforms[0]->data()), d.view.data);
  auto owned = std::make_unique<SimVisualBatch>(batch);  // a copy owns copies of the blocks
  EXPECT_NE(owned->shape_transforms[0], batch.shape_transforms[0]);
  ExternalBufferDesc kept = owned->externalTransformDesc(0, 1, "kept");
  // From here only the descriptor keeps the copied block alive.
  owned.reset();
  batch.clear();
  EXPECT_EQ(m[12], 1.0f);
  EXPECT_EQ(static_cast<const float*>(kept.view.data)[13], 2.0f);
}

}  // namespace
}  // namespace HX
