// Skinning palettes (Eigen and GLM) and CPU linear blend skinning against
// hand-computed cases.

#include "animation/skinning.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "animation_test_support.h"

namespace HX::Animation {
namespace {

using Test::near3;

// The offset goes in the last column, so these matrices act on column vectors and in a product A *
// B the right-hand factor is applied first.
Eigen::Matrix4f translation(float x, float y, float z) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3f(x, y, z);
  return m;
}

// The angle is in radians, and a positive one turns +x towards +y.
Eigen::Matrix4f rotationZ(float angle) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  return m;
}

// GLM indexes column first and Eigen row first, so the indices swap while the matrix stays the
// same. The loops write all sixteen elements, which g needs because it is declared without a
// value.
glm::mat4 toGlm(const Eigen::Matrix4f& m) {
  glm::mat4 g;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) g[c][r] = m(r, c);
  return g;
}

// ---- palette ----------------------------------------------------------------

// Globals and inverse binds that do not commute, so G * B and B * G differ.
struct PaletteFixture : ::testing::Test {
  // Two globals against three inverse binds, on purpose: node index 2 lies just past the globals,
  // while slot 2 still has an inverse bind.
  std::vector<Eigen::Matrix4f> globals = {rotationZ(0.5f), translation(1, 2, 3) * rotationZ(-1.0f)};
  std::vector<Eigen::Matrix4f> inverseBinds = {translation(0, -1, 0), translation(-2, 0, 1), translation(5, 5, 5)};
};

TEST_F(PaletteFixture, EigenSlotsAreGlobalTimesInverseBindOrIdentity) {
  struct Case {
    std::vector<int> nodes;
    std::vector<bool> identity;  // per slot
  };
  // In the first row slot 0 takes globals[1] * inverseBinds[0], slot 1 takes globals[0] *
  // inverseBinds[1], and slot 2 stays identity. The last row has a fourth node index with no
  // inverse bind to go with it, and it must not add a slot.
  const Case cases[] = {{{1, 0}, {false, false, true}},     // third slot has no node index
                        {{-1, 2, 0}, {true, true, false}},  // -1 and one beyond the globals
                        {{0, 1, 1, 0}, {false, false, false}}};
  for (const Case& c : cases) {
    const std::vector<Eigen::Matrix4f> palette = Skinning::computeSkinningMatrices(c.nodes, inverseBinds, globals);
    // The palette's length follows the inverse binds, not the node list: two, three and four node
    // indices all give three slots. The check is fatal because the loop below indexes all three.
    ASSERT_EQ(palette.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // The flag is tested before c.nodes[i] is read, which matters for {1, 0}, where slot 2 has
      // no element to read. Wrapping the product in Matrix4f evaluates it, so the conditional does
      // not mix in an unevaluated Eigen expression.
      const Eigen::Matrix4f expected =
          c.identity[i] ? Eigen::Matrix4f::Identity() : Eigen::Matrix4f(globals[c.nodes[i]] * inverseBinds[i]);
      EXPECT_TRUE(palette[i].isApprox(expected, 1e-6f)) << "slot " << i;
    }
  }
}

TEST_F(PaletteFixture, GlmOverloadAgreesAndIntoReusesTheVector) {
  const std::vector<int> nodes = {1, 0};
  const std::vector<Eigen::Matrix4f> eigen = Skinning::computeSkinningMatrices(nodes, inverseBinds, globals);
  std::vector<glm::mat4> glmGlobals, glmInverse;
  for (const auto& m : globals) glmGlobals.push_back(toGlm(m));
  for (const auto& m : inverseBinds) glmInverse.push_back(toGlm(m));
  // Seven zero matrices make the vector both too long and wrong in content, so the call has to
  // shrink it to three and overwrite what remains. Slot 2 has no node here and must become
  // identity rather than keep its zeros.
  std::vector<glm::mat4> out(7, glm::mat4(0.0f));
  Skinning::computeSkinningMatricesInto(nodes, glmInverse, glmGlobals, out);
  ASSERT_EQ(out.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(out[i][c][r], eigen[i](r, c), 1e-6f);
  }
  EXPECT_EQ(Skinning::computeSkinningMatrices(nodes, glmInverse, glmGlobals).size(), 3u);
}

TEST_F(PaletteFixture, FlatArraysInEitherLayoutMatchTheVectorPalette) {
  const std::vector<int32_t> nodes = {1, -1, 0};
  const std::vector<Eigen::Matrix4f> expected = Skinning::computeSkinningMatrices(nodes, inverseBinds, globals);
  for (const bool rowMajor : {false, true}) {
    // Writes 16 floats per matrix. The x offset of a translation, element (0, 3), lands at 3 in
    // row-major order and at 12 in column-major order.
    const auto flatten = [rowMajor](const std::vector<Eigen::Matrix4f>& matrices) {
      std::vector<float> flat(16 * matrices.size());
      for (size_t i = 0; i < matrices.size(); ++i)
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) flat[16 * i + (rowMajor ? 4 * r + c : 4 * c + r)] = matrices[i](r, c);
      return flat;
    };
    const std::vector<float> flatGlobals = flatten(globals), flatInverse = flatten(inverseBinds);
    // The struct takes raw pointers, so the vectors behind them must stay alive and unresized
    // until the call below returns. The counts are in matrices or indices, not floats: 3 node
    // indices, 3 slots and 2 globals.
    SkinningArrays in;
    in.boneNodeIndices = nodes.data();
    in.boneNodeCount = nodes.size();
    in.inverseBindMatrices = flatInverse.data();
    in.slotCount = inverseBinds.size();
    in.globalMatrices = flatGlobals.data();
    in.globalCount = globals.size();
    in.rowMajor = rowMajor;
    // The caller provides the storage, 16 floats for each slot. An element left unwritten would
    // still read -7, which the identity expected for slot 1 cannot match.
    std::vector<float> out(16 * in.slotCount, -7.0f);
    Skinning::computeSkinningMatricesInto(in, out.data());
    // Flattened with the same rowMajor flag as the inputs, so the output layout has to follow the
    // input layout.
    const std::vector<float> want = flatten(expected);
    for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], want[k], 1e-6f) << "row-major " << rowMajor << " at " << k;
  }
}

// ---- cpuSkin --------------------------------------------------------------

struct SkinData {
  // These four arrays run parallel, one element per vertex; an Eigen index or weight vector holds
  // up to four influences.
  std::vector<Eigen::Vector3f> positions, normals;
  std::vector<Eigen::Vector4i> indices;
  std::vector<Eigen::Vector4f> weights;
  // nodes and inverseBinds are indexed by palette slot, globals by the node index that nodes
  // yields. A vertex's bone indices name slots, not nodes.
  std::vector<int32_t> nodes;
  std::vector<Eigen::Matrix4f> inverseBinds, globals;

  // Hands out pointers to this object's own vectors, so the result is usable only while the object
  // lives. The initialisers are positional and must keep the order of the fields in
  // CPUSkinningInput.
  CPUSkinningInput input() const {
    return {&positions, &normals, &indices, &weights, &nodes, &inverseBinds, &globals};
  }
  // Grows all four per-vertex arrays together, which keeps their sizes equal; the mismatch checks
  // further down edit single arrays directly to break that.
  void addVertex(Eigen::Vector3f p, Eigen::Vector3f n, Eigen::Vector4i i, Eigen::Vector4f w) {
    positions.push_back(p);
    normals.push_back(n);
    indices.push_back(i);
    weights.push_back(w);
  }
};

TEST(CpuSkin, HandComputedTwoBoneBlend) {
  // Bone 0: bound at the origin, now translated by (0, 0, 1). Bone 1: bound at
  // (1, 0, 0), now turned a quarter about z around (1, 0, 0).
  SkinData d;
  d.nodes = {0, 1};
  d.inverseBinds = {Eigen::Matrix4f::Identity(), translation(-1, 0, 0)};
  // Read right to left with the inverse bind: (2,0,0) first becomes (1,0,0) relative to the bone,
  // the quarter turn makes it (0,1,0), and the translation puts it at (1,1,0).
  d.globals = {translation(0, 0, 1), translation(1, 0, 0) * rotationZ(static_cast<float>(M_PI / 2))};
  d.addVertex({2, 0, 0}, {1, 0, 0}, {0, 1, -1, -1}, {0.25f, 0.75f, 0, 0});
  const CPUSkinningResult r = Skinning::cpuSkin(d.input());
  // Bone 0 maps (2,0,0) to (2,0,1); bone 1 maps it to (1,1,0).
  EXPECT_TRUE(near3(r.positions[0], Eigen::Vector3f(0.25f * 2 + 0.75f * 1, 0.75f, 0.25f)));
  // Normals (1,0,0) and (0,1,0) blended 1:3, then normalised.
  EXPECT_TRUE(near3(r.normals[0], Eigen::Vector3f(0.25f, 0.75f, 0).normalized()));
}

struct WeightCase {
  const char* label;
  Eigen::Vector4i indices;
  Eigen::Vector4f weights;
  Eigen::Vector3f position;  // bind position (2, 4, -6), identity palette
  Eigen::Vector3f normal;    // bind normal (0, 0, 1)
};

class CpuSkinWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(CpuSkinWeights, UsesWeightsAsGiven) {
  SkinData d;
  // Slot 2 exists but has no node, and index 7 in the cases below lies beyond the three slots.
  // Both influences must be dropped without their weight passing to the others.
  d.nodes = {0, 1, -1};
  d.inverseBinds.assign(3, Eigen::Matrix4f::Identity());
  d.globals.assign(2, Eigen::Matrix4f::Identity());
  d.addVertex({2, 4, -6}, {0, 0, 1}, GetParam().indices, GetParam().weights);
  const CPUSkinningResult r = Skinning::cpuSkin(d.input());
  // Positions are not divided by the weight sum: a total of 0.5 turns (2, 4, -6) into (1, 2, -3),
  // and 0.75 gives (1.5, 3, -4.5). Normals are brought back to unit length, except with no bones
  // at all, where both results are zero.
  EXPECT_TRUE(near3(r.positions[0], GetParam().position));
  EXPECT_TRUE(near3(r.normals[0], GetParam().normal));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpuSkinWeights,
    ::testing::Values(
        WeightCase{"halves_keep_bind", {0, 1, -1, -1}, {0.5f, 0.5f, 0, 0}, {2, 4, -6}, {0, 0, 1}},
        WeightCase{"half_pulls_to_origin", {0, -1, -1, -1}, {0.5f, 0, 0, 0}, {1, 2, -3}, {0, 0, 1}},
        WeightCase{"threshold_weight_ignored", {0, 1, -1, -1}, {0.5f, 1e-6f, 0, 0}, {1, 2, -3}, {0, 0, 1}},
        WeightCase{"above_threshold_used", {0, 1, -1, -1}, {0.5f, 0.25f, 0, 0}, {1.5f, 3, -4.5f}, {0, 0, 1}},
        WeightCase{"no_bones", {-1, -1, -1, -1}, {1, 1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        WeightCase{"slot_without_node_skipped", {2, 0, -1, -1}, {0.5f, 0.5f, 0, 0}, {1, 2, -3}, {0, 0, 1}},
        WeightCase{"slot_beyond_palette_skipped", {7, 0, -1, -1}, {0.5f, 0.5f, 0, 0}, {1, 2, -3}, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CpuSkin, SmallWeightAboveThresholdIsUsed) {
  SkinData d;
  d.nodes = {0};
  d.inverseBinds = {Eigen::Matrix4f::Identity()};
  // The huge offset makes a tiny weight measurable: 2e-6 * 1e6 moves the vertex by 2, whereas a
  // dropped influence would leave x at 0.
  d.globals = {translation(1e6f, 0, 0)};
  d.addVertex({0, 0, 0}, {0, 1, 0}, {0, -1, -1, -1}, {2e-6f, 0, 0, 0});
  EXPECT_NEAR(Skinning::cpuSkin(d.input()).positions[0].x(), 2.0f, 1e-4f);
}

TEST(CpuSkin, ScaledBoneStillGivesUnitNormals) {
  SkinData d;
  d.nodes = {0};
  d.inverseBinds = {Eigen::Matrix4f::Identity()};
  Eigen::Matrix4f scale = Eigen::Matrix4f::Identity() * 2.0f;
  // Doubling the identity doubled the w entry too; setting it back to 1 keeps the matrix affine
  // with a pure scale of 2.
  scale(3, 3) = 1.0f;
  d.globals = {scale * rotationZ(0.3f)};
  d.addVertex({1, 0, 0}, {0, 1, 0}, {0, -1, -1, -1}, {1, 0, 0, 0});
  const CPUSkinningResult r = Skinning::cpuSkin(d.input());
  EXPECT_TRUE(near3(r.positions[0], Eigen::Vector3f(2 * std::cos(0.3f), 2 * std::sin(0.3f), 0)));
  EXPECT_TRUE(near3(r.normals[0], Eigen::Vector3f(-std::sin(0.3f), std::cos(0.3f), 0)));
}

TEST(CpuSkin, RefusesMissingOrMismatchedInputsInOrder) {
  SkinData d;
  d.nodes = {0};
  d.inverseBinds = {Eigen::Matrix4f::Identity()};
  d.globals = {Eigen::Matrix4f::Identity()};
  for (int v = 0; v < 5; ++v) d.addVertex({0, 0, 0}, {0, 0, 1}, {0, -1, -1, -1}, {1, 0, 0, 0});
  // Turns the outcome into text, so a call that does not throw shows up as "accepted" in the
  // comparison. Exceptions not derived from std::runtime_error pass through and fail the test.
  auto message = [](const CPUSkinningInput& in) -> std::string {
    try {
      Skinning::cpuSkin(in);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "accepted";
  };
  using Nuller = void (*)(CPUSkinningInput&);
  // Entry k here and entry k of missing describe the same input, in the order the checks are
  // expected to run. Reordering one list means reordering the other.
  static constexpr Nuller kNullers[] = {
      [](CPUSkinningInput& in) { in.bindPositions = nullptr; },
      [](CPUSkinningInput& in) { in.bindNormals = nullptr; },
      [](CPUSkinningInput& in) { in.boneIndices = nullptr; },
      [](CPUSkinningInput& in) { in.boneWeights = nullptr; },
      [](CPUSkinningInput& in) { in.boneNodeIndices = nullptr; },
      [](CPUSkinningInput& in) { in.inverseBindMatrices = nullptr; },
      [](CPUSkinningInput& in) { in.globalMatrices = nullptr; }};
  const char* missing[] = {"bind positions",    "bind normals",          "bone indices",
                           "bone weights",      "bone node indices",     "inverse bind matrices",
                           "current global matrices"};
  for (int nulled = 0; nulled < 7; ++nulled) {
    // A fresh input for each round, since the nullers write to it. Only its pointers change, so d
    // keeps its data.
    CPUSkinningInput in = d.input();
    // Null this input and every later one: the first missing one is reported.
    for (int k = nulled; k < 7; ++k) kNullers[k](in);
    EXPECT_EQ(message(in), std::string("Skinning::cpuSkin requires ") + missing[nulled]);
  }
  // Indices and weights are both one short, and the message must name the indices. The next case
  // shortens normals and indices, and there the normals come first.
  SkinData bad = d;
  bad.indices.pop_back();
  bad.weights.pop_back();
  EXPECT_EQ(message(bad.input()), "Skinning::cpuSkin bone indices size mismatch");
  bad = d;
  bad.normals.pop_back();
  bad.indices.pop_back();
  EXPECT_EQ(message(bad.input()), "Skinning::cpuSkin bind normals size mismatch");
  bad = d;
  // Too many elements are refused as well: six weights for five vertices.
  bad.weights.push_back(Eigen::Vector4f::Zero());
  EXPECT_EQ(message(bad.input()), "Skinning::cpuSkin bone weights size mismatch");
  EXPECT_EQ(Skinning::cpuSkin(d.input()).positions.size(), 5u);
}

}  // namespace
}  // namespace HX::Animation
