// The mesh instancer's upload: mesh completion (uvs, normals, tangents),
// skinning limits and bone-index clamping, instance capacity, instances from
// prims and from explicit lists, and display colours of any attribute type.

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "../backend/gl_device_fixture.h"
#include "foundation/tangents.h"
#include "render/mesh_instancer.h"
#include "scene/prim.h"

namespace HX {
namespace {

using Scene::MeshData;
using Test::messageOf;

// Only the tangents are removed: positions, uvs, normals and indices stay, so completion has
// nothing but the tangents to derive.
MeshData planeWithoutTangents() {
  MeshData plane = Scene::Prim::createPlaneData(2.0f);
  plane.tangents.clear();
  return plane;
}

// Surface direction of growing u on the first triangle of a flat mesh.
glm::vec3 directionOfU(const MeshData& mesh) {
  // Reads the first three indices, so the mesh needs at least one triangle and one uv per
  // position.
  const uint32_t a = mesh.indices[0], b = mesh.indices[1], c = mesh.indices[2];
  const glm::vec3 e1 = mesh.positions[b] - mesh.positions[a], e2 = mesh.positions[c] - mesh.positions[a];
  const glm::vec2 d1 = mesh.uvs[b] - mesh.uvs[a], d2 = mesh.uvs[c] - mesh.uvs[a];
  // Each edge is a mix of the u and v directions: e1 = d1.x*U + d1.y*V, and likewise e2. Weighting
  // by d2.y and d1.y and subtracting cancels V, leaving U times the determinant. Dividing by the
  // determinant, rather than only normalizing, keeps the sign right when the uvs are mirrored. It
  // must not be zero, so equal or collinear uvs are not allowed here.
  return glm::normalize((e1 * d2.y - e2 * d1.y) / (d1.x * d2.y - d2.x * d1.y));
}

TEST(MeshInstancerCompletion, PlaneTangentsAreUnitOrthogonalSignedAndAlongU) {
  const MeshData plane = planeWithoutTangents();
  const MeshData done = MeshInstancer::completeMesh(plane);
  // Fatal on mismatch, because the loop below indexes the tangents and normals side by side.
  ASSERT_EQ(done.tangents.size(), plane.positions.size());
  const glm::vec3 u = directionOfU(plane);
  for (size_t i = 0; i < done.tangents.size(); ++i) {
    const glm::vec3 t(done.tangents[i]);
    EXPECT_NEAR(glm::length(t), 1.0f, 1e-5f) << i;
    EXPECT_NEAR(glm::dot(t, done.normals[i]), 0.0f, 1e-5f) << i;
    // w holds only the handedness of the tangent frame, so it must be exactly 1 or -1, with no
    // tolerance.
    EXPECT_EQ(std::abs(done.tangents[i].w), 1.0f) << i;
    // A dot product of 0.999 between unit vectors allows about 2.6 degrees of deviation, and a
    // tangent pointing along falling u fails because its dot is negative.
    EXPECT_GT(glm::dot(t, u), 0.999f) << i;
  }
  // Exact equality: streams that were already present must pass through untouched, not be
  // recomputed to nearly the same values.
  EXPECT_EQ(done.normals, plane.normals);
  EXPECT_EQ(done.uvs, plane.uvs);
}

TEST(MeshInstancerCompletion, BrokenTriangleListGetsTheFallbackTangents) {
  MeshData plane = planeWithoutTangents();
  plane.indices.resize(4);  // not a whole triangle list
  // Copied after the index list is cut to 4, so the direct fallback call and completeMesh start
  // from the same broken mesh.
  MeshData expected = plane;
  Geometry::computeFallbackTangents(expected);
  // Without this size check, two empty tangent lists would compare equal and the test would prove
  // nothing.
  ASSERT_EQ(expected.tangents.size(), plane.positions.size());
  EXPECT_EQ(MeshInstancer::completeMesh(plane).tangents, expected.tangents);
}

TEST(MeshInstancerCompletion, MissingUvsAndNormalsAreFilled) {
  MeshData plane = planeWithoutTangents();
  plane.uvs.clear();
  plane.normals.clear();
  const MeshData done = MeshInstancer::completeMesh(plane);
  ASSERT_EQ(done.uvs.size(), plane.positions.size());
  for (const glm::vec2& uv : done.uvs) EXPECT_EQ(uv, glm::vec2(0.0f));
  ASSERT_EQ(done.normals.size(), plane.positions.size());
  const MeshData reference = Scene::Prim::createPlaneData(2.0f);
  // The rebuilt normals are compared with the ones the plane is created with. A dot near 1 also
  // rejects normals rebuilt with the opposite facing, which would give -1.
  for (size_t i = 0; i < done.normals.size(); ++i) EXPECT_NEAR(glm::dot(done.normals[i], reference.normals[i]), 1.0f, 1e-5f);
  // Zero uvs give no texture-space direction: the fixed tangent stands in.
  ASSERT_EQ(done.tangents.size(), plane.positions.size());
}

TEST(MeshInstancerCompletion, CompleteMeshComesBackUnchanged) {
  // Completing once first guarantees that no stream is missing, so the second completion has no
  // reason to change anything.
  MeshData plane = MeshInstancer::completeMesh(Scene::Prim::createPlaneData(2.0f));
  plane.tangents.assign(plane.positions.size(), glm::vec4(0.0f, 0.0f, 1.0f, -1.0f));  // kept, not rebuilt
  const MeshData done = MeshInstancer::completeMesh(plane);
  EXPECT_EQ(done.tangents, plane.tangents);
  EXPECT_EQ(done.normals, plane.normals);
}

class MeshInstancerTest : public Test::GLDeviceTest {
 protected:
  // The default cube is a temporary that lives only until the call to this helper has ended.
  void init(MeshInstancer& instancer, const MeshData& mesh = Scene::Prim::createCubeData(1.0f)) {
    instancer.init(&device(), mesh, TransformSource::SCENE_GRAPH, nullptr);
  }
  // Matrix i moves by i along x, so the instances of one list differ from each other; a count of 0
  // gives an empty list.
  static std::vector<glm::mat4> translations(int count) {
    std::vector<glm::mat4> list;
    for (int i = 0; i < count; ++i) list.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(i), 0.0f, 0.0f)));
    return list;
  }
  // Each vertex follows bone 0 with full weight, and the three unused slots hold index -1 with
  // weight 0. The two bone counts are separate parameters so that a test can make the lists
  // disagree in length.
  Scene::SkinnedMeshData skinnedCube(size_t inverseBinds, size_t nodes) {
    Scene::SkinnedMeshData skinned;
    skinned.mesh = Scene::Prim::createCubeData(1.0f);
    skinned.boneIndices.assign(skinned.mesh.positions.size(), glm::ivec4(0, -1, -1, -1));
    skinned.boneWeights.assign(skinned.mesh.positions.size(), glm::vec4(1, 0, 0, 0));
    skinned.inverseBindMatrices.assign(inverseBinds, glm::mat4(1.0f));
    skinned.boneNodeIndices.assign(nodes, 0);
    return skinned;
  }
};

TEST_F(MeshInstancerTest, StreamsFollowTheLocationTable) {
  MeshInstancer instancer;
  init(instancer);
  // Must hold before the loop, which indexes four bindings.
  ASSERT_EQ(instancer.vertexBindings.size(), 4u);
  const uint32_t locations[] = {0, 1, 2, 10};
  // Bytes per vertex of tightly packed floats: 12 for three, 8 for two, 16 for four. Each buffer
  // is therefore exactly its stride times the vertex count, with no padding.
  const uint64_t strides[] = {12, 12, 8, 16};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(instancer.vertexBindings[i].location, locations[i]);
    EXPECT_EQ(instancer.vertexBindings[i].stride, strides[i]);
    EXPECT_EQ(instancer.vertexBindings[i].buffer->getSize(), strides[i] * instancer.vertexCount);
  }
  EXPECT_TRUE(instancer.hasTangents);
  // Indices take 4 bytes each, and the override buffer checked next holds one 4x4 float matrix, 16
  // * 4 = 64 bytes.
  EXPECT_EQ(instancer.indexBuffer->getSize(), 4u * instancer.indexCount);
  EXPECT_EQ(instancer.overrideTransformBuffer->getSize(), 64u);
  EXPECT_EQ(instancer.alphaParamsBuffer->getSize(), 16u);
}

TEST_F(MeshInstancerTest, CapacityDoublesWhenExceededAndNeverShrinks) {
  MeshInstancer instancer;
  init(instancer);
  // An empty list is valid input and reserves no instance space.
  instancer.updateFromTransforms(translations(0), nullptr);
  EXPECT_EQ(instancer.instanceCapacity, 0);
  instancer.updateFromTransforms(translations(5), nullptr);
  // Growth gives twice the requested count, 2 * 5 = 10, not twice the old capacity, which was 0.
  // The buffers are sized by capacity: 10 * 64 = 640 bytes of matrices and 10 * 16 = 160 bytes of
  // colours.
  EXPECT_EQ(instancer.instanceCapacity, 10);
  EXPECT_EQ(instancer.instanceTransformBuffer->getSize(), 640u);
  EXPECT_EQ(instancer.instanceColorBuffer->getSize(), 160u);
  // Two instances fit in the capacity of 10, so only the count drops and the buffer keeps its
  // size.
  instancer.updateFromTransforms(translations(2), nullptr);
  EXPECT_EQ(instancer.instanceCount, 2);
  EXPECT_EQ(instancer.instanceCapacity, 10);
  EXPECT_EQ(instancer.instanceTransformBuffer->getSize(), 640u);
}

TEST_F(MeshInstancerTest, OneColourForThreeTransformsGivesWhiteAndSetColorsPads) {
  MeshInstancer instancer;
  init(instancer);
  const std::vector<glm::vec4> one{glm::vec4(1, 0, 0, 0.5f)};
  // A colour list whose length differs from the transform count is dropped as a whole: even
  // instance 0 turns white, and the alpha of 0.5 no longer makes the instancer transparent.
  instancer.updateFromTransforms(translations(3), &one);
  EXPECT_EQ(instancer.colors, std::vector<glm::vec4>(3, glm::vec4(1.0f)));
  EXPECT_FALSE(instancer.transparent);
  // setColors treats a short list differently: the given colour stays on instance 0, the other two
  // are filled with white, and the single alpha of 0.5 is enough to make the instancer
  // transparent. The instance count is still set by the transforms.
  instancer.setColors(one);
  EXPECT_EQ(instancer.colors, (std::vector<glm::vec4>{one[0], glm::vec4(1.0f), glm::vec4(1.0f)}));
  EXPECT_TRUE(instancer.transparent);
  EXPECT_EQ(instancer.instanceCount, 3);
}

// What the instance colour buffer holds for the first `count` instances.
std::vector<glm::vec4> deviceColors(MeshInstancer& instancer, size_t count) {
  std::vector<glm::vec4> out(count);
  instancer.instanceColorBuffer->bind();
  // The range read must lie within the allocated buffer. Otherwise GL raises GL_INVALID_VALUE and
  // writes nothing to the output.
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(glm::vec4)), out.data());
  instancer.instanceColorBuffer->unbind();
  return out;
}

// Transforms without colours keep the colours while the count stays and
// whiten them when it changes; the colour buffer holds the colours after
// every step, kept (not written again) or grown (reallocated).
TEST_F(MeshInstancerTest, ColoursAreKeptOrWhitenedAcrossCountChangesOnTheDevice) {
  MeshInstancer instancer;
  init(instancer);
  const glm::vec4 red(1, 0, 0, 0.5f), white(1.0f);
  const std::vector<glm::vec4> reds(4, red);
  // A null colour pointer stands for an update that brings transforms only.
  struct Step {
    int count;
    const std::vector<glm::vec4>* colors;
    glm::vec4 expected;
  };
  // The steps run on one instancer, so each expectation depends on the step before it. Four reds
  // stay red when four transforms follow without colours, and turn white at three. Setting red
  // again and going to 30 covers the change of count together with growth, and the second 30 shows
  // that white is kept too.
  const Step steps[] = {{4, &reds, red},       {4, nullptr, red},      {3, nullptr, white},
                        {4, &reds, red},       {30, nullptr, white},   {30, nullptr, white}};
  for (const Step& step : steps) {
    instancer.updateFromTransforms(translations(step.count), step.colors);
    const std::vector<glm::vec4> expected(static_cast<size_t>(step.count), step.expected);
    EXPECT_EQ(instancer.colors, expected) << step.count;
    // Checked apart from the CPU list, since the list could be right while the buffer still holds
    // the colours of an earlier step.
    EXPECT_EQ(deviceColors(instancer, expected.size()), expected) << step.count;
    EXPECT_EQ(instancer.transparent, step.expected.a < 1.0f) << step.count;
  }
  // GL errors stay recorded until they are fetched, so one check at the end covers the uploads and
  // readbacks of all steps.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Arrays of floats and doubles (narrowed as NumPy narrows: round to
// nearest), colours as one for all or one each, and views of the
// instancer's own lists.
TEST_F(MeshInstancerTest, RawInstanceArraysAreCopiedOnceAndMayViewTheInstancersOwnLists) {
  MeshInstancer instancer;
  init(instancer);
  // 32 doubles are two matrices of 16 values each.
  std::vector<double> doubles(32);
  // Tenths minus a third are mostly not representable as floats, so truncating instead of rounding
  // would show. The values also change sign, from -0.333 at i = 0 to 0.067 at i = 4.
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = 0.1 * static_cast<double>(i) - 1.0 / 3.0;
  const glm::vec4 green(0, 1, 0, 1);
  // A raw view of one colour applies to all instances, unlike the one-element vector passed by
  // pointer, which gives white when there are more transforms.
  instancer.updateFromTransforms(InstanceMatrices(doubles.data(), 2), InstanceColors(&green, 1));
  ASSERT_EQ(instancer.transforms.size(), 2u);
  // Walks both matrices as one run of floats: i = 16 is the first value of the second matrix. The
  // comparison is exact.
  for (size_t i = 0; i < doubles.size(); ++i)
    EXPECT_EQ((&instancer.transforms[0][0][0])[i], static_cast<float>(doubles[i])) << i;
  EXPECT_EQ(instancer.colors, std::vector<glm::vec4>(2, green));
  EXPECT_EQ(deviceColors(instancer, 2), instancer.colors);

  // A real copy is needed, because the next call has the instancer's own list as both source and
  // destination.
  const std::vector<glm::mat4> before = instancer.transforms;
  // Source and destination are the same memory here, so clearing or reallocating the lists before
  // reading the views would lose the input.
  instancer.updateFromTransforms(instancer.transforms, InstanceColors(instancer.colors.data(), 2));
  EXPECT_EQ(instancer.transforms, before);
  EXPECT_EQ(instancer.colors, std::vector<glm::vec4>(2, green));
  // The harder overlap: the view starts at element 1 and the result shrinks to one element, so the
  // old second matrix must become the first.
  instancer.updateFromTransforms(InstanceMatrices(&instancer.transforms[1][0][0], 1),
                                 InstanceColors(&instancer.colors[1], 1));
  EXPECT_EQ(instancer.transforms, std::vector<glm::mat4>{before[1]});
  EXPECT_EQ(instancer.colors, std::vector<glm::vec4>{green});
  // Three colours for two instances: white, as for a list of another length.
  const glm::vec4 three[] = {green, green, green};
  instancer.updateFromTransforms(InstanceMatrices(doubles.data(), 2), InstanceColors(three, 3));
  EXPECT_EQ(instancer.colors, std::vector<glm::vec4>(2, glm::vec4(1.0f)));
}

TEST_F(MeshInstancerTest, AlphaModeClampsCutoffAndMaskIsNeverTransparent) {
  MeshInstancer instancer;
  init(instancer);
  const std::vector<glm::vec4> half{glm::vec4(1, 1, 1, 0.5f)};
  instancer.updateFromTransforms(translations(1), &half);
  // The cutoff of 1.7 is limited to 1.0. With MASK, the instance alpha of 0.5 does not count as
  // transparency.
  instancer.setAlphaMode(AlphaMode::MASK, 1.7f);
  EXPECT_EQ(instancer.alphaCutoff, 1.0f);
  EXPECT_FALSE(instancer.transparent);
  // Leaving MASK brings the transparency back without a new colour upload: even in OPAQUE mode the
  // instance alpha of 0.5 decides.
  instancer.setAlphaMode(AlphaMode::OPAQUE, 0.5f);
  EXPECT_TRUE(instancer.transparent);
}

// The two sizes are the lengths of the inverse bind and node index lists; the name becomes the
// suffix of the generated test.
struct BoneLimitCase {
  const char* name;
  size_t inverseBinds;
  size_t nodes;
  bool accepted;
};

class MeshInstancerBoneLimit : public MeshInstancerTest, public ::testing::WithParamInterface<BoneLimitCase> {};

TEST_P(MeshInstancerBoneLimit, InitAcceptsAtMost128Bones) {
  MeshInstancer instancer;
  const auto skinned = skinnedCube(GetParam().inverseBinds, GetParam().nodes);
  // messageOf turns the outcome into text, either the exception's message or "no exception", so
  // both kinds of case share one call.
  const std::string message = messageOf<std::runtime_error>(
      [&] { instancer.init(&device(), skinned, TransformSource::SCENE_GRAPH, nullptr); });
  if (GetParam().accepted) {
    EXPECT_EQ(message, "no exception");
    EXPECT_TRUE(instancer.skinned);
    // 128 matrices of 64 bytes each make 8192.
    EXPECT_EQ(instancer.skinningMatrixBuffer->getSize(), 8192u);
    ASSERT_NE(instancer.binding(MeshInstancer::kBoneIndexLocation), nullptr);
    EXPECT_EQ(instancer.binding(MeshInstancer::kBoneIndexLocation)->componentType, 1u);
  } else {
    // The same count is reported for both rejected cases, although the other list has just one
    // entry: either list alone can break the limit, and the longer one is named.
    EXPECT_EQ(message, "Skinned mesh has 129 bones, but GPU skinning supports at most 128");
  }
}

// The lambda names the cases. GoogleTest requires such names to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Palettes, MeshInstancerBoneLimit,
                         ::testing::Values(BoneLimitCase{"Exactly128", 128, 128, true},
                                           BoneLimitCase{"InverseBinds129", 129, 1, false},
                                           BoneLimitCase{"NodeIndices129", 1, 129, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeshInstancerTest, BoneUpdateAcceptsAtMost128Matrices) {
  MeshInstancer instancer;
  // The mesh has four bones, yet an update with 128 matrices passes below: the check is against
  // the GPU limit, not against the mesh's own bone count.
  instancer.init(&device(), skinnedCube(4, 4), TransformSource::SCENE_GRAPH, nullptr);
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { instancer.updateRenderableSkinningMatrices(std::vector<glm::mat4>(128, glm::mat4(1.0f))); }),
            "no exception");
  EXPECT_EQ(messageOf<std::runtime_error>(
                [&] { instancer.updateRenderableSkinningMatrices(std::vector<glm::mat4>(129, glm::mat4(1.0f))); }),
            "Skinned mesh update has 129 bone matrices, but GPU skinning supports at most 128");
  // The rejected update leaves the 128 matrices of the previous one in place.
  EXPECT_EQ(instancer.skinningMatrices.size(), 128u);
}

TEST_F(MeshInstancerTest, BoneIndicesOutsideThePaletteAreReportedOnce) {
  MeshInstancer instancer;
  auto skinned = skinnedCube(4, 4);
  // With four bones the valid indices are 0 to 3, so 7 and 200 are outside and 3 is the last valid
  // one. The next vertex uses 4, the first index past the end.
  skinned.boneIndices[0] = glm::ivec4(7, 200, -1, 3);
  skinned.boneIndices[1] = glm::ivec4(4, 0, 0, 0);
  instancer.init(&device(), skinned, TransformSource::SCENE_GRAPH, nullptr);
  // The whole output is compared, so a second line for the other vertex would fail the test. Bad
  // indices are repaired and the mesh stays skinned.
  EXPECT_EQ(takeStderr(), "Warning: skinned mesh bone indices outside [0, 4) were given bone 0 with weight 0\n");
  EXPECT_TRUE(instancer.skinned);
}

TEST_F(MeshInstancerTest, DynamicGeometryMustMatchTheMesh) {
  MeshInstancer instancer;
  init(instancer);
  const std::vector<glm::vec3> fewer(3, glm::vec3(0.0f));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.updateGeometry(fewer, {}); }),
            "Dynamic geometry vertex count must match the uploaded mesh");
  // The position count is right this time, so the call gets past the first check and fails on the
  // three normals.
  std::vector<glm::vec3> moved(instancer.vertexCount, glm::vec3(2.0f));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.updateGeometry(moved, fewer); }),
            "Dynamic geometry normals must match the uploaded mesh");
  // Empty normals are allowed, unlike a list of the wrong length. With all vertices at (2, 2, 2),
  // the minimum shows that the bounds were recomputed from the new positions.
  instancer.updateGeometry(moved, {});
  EXPECT_EQ(instancer.localBounds.min, glm::vec3(2.0f));
}

class MeshInstancerPrims : public MeshInstancerTest {
 protected:
  // A fixture member, so it outlives the instancers, which are locals of the test bodies and hold
  // pointers to prims below it.
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
};

TEST_F(MeshInstancerPrims, HiddenOwnersGiveNoInstancesAndComeBackWhenShown) {
  MeshInstancer instancer;
  init(instancer);
  Scene::Prim* a = root.addChild("a", Scene::PrimType::MESH);
  Scene::Prim* b = root.addChild("b", Scene::PrimType::MESH);
  instancer.addPrim(a);
  instancer.addPrim(b);
  instancer.addPrim(b);  // twice: two instances
  instancer.update();
  EXPECT_EQ(instancer.instanceCount, 3);
  a->setVisible(false);
  b->setVisible(false);
  // Visibility is changed on the prims alone; the instance list is checked after the next
  // update().
  instancer.update();
  EXPECT_EQ(instancer.instanceCount, 0);
  b->setVisible(true);
  instancer.update();
  EXPECT_EQ(instancer.instanceCount, 2);
  EXPECT_EQ(instancer.instancePrims, (std::vector<Scene::Prim*>{b, b}));
  // One call removes both entries of b. Had one remained, the count would be 1, since b is
  // visible.
  instancer.removePrim(b);
  instancer.update();
  EXPECT_EQ(instancer.instanceCount, 0);  // a is still hidden
}

// Explicit transforms outlive hidden owners, but neither culling nor picking
// may bring those instances back.
TEST_F(MeshInstancerPrims, HiddenOwnersKeepExplicitInstancesOutOfCullingAndPicking) {
  MeshInstancer instancer;
  init(instancer);
  Scene::Prim* owner = root.addChild("owner", Scene::PrimType::MESH);
  instancer.addPrim(owner);
  // Two unit cubes at x = 0 and x = 3, both inside the box of plus or minus 10 used for the
  // frustum.
  instancer.updateFromTransforms({glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(3, 0, 0))}, nullptr);
  const Geometry::Frustum everything =
      Geometry::Frustum::fromViewProjection(glm::ortho(-10.0f, 10.0f, -10.0f, 10.0f, -10.0f, 10.0f));
  // Runs along -z through the origin, so it meets the first cube and passes the one at x = 3; the
  // hit index at the end is therefore 0.
  const Geometry::Ray down{glm::vec3(0, 0, 5), glm::vec3(0, 0, -1)};
  int index = -1;
  float distance = 0.0f;
  instancer.applyFrustumCulling(&everything);
  EXPECT_EQ(instancer.visibleInstanceCount(), 2);
  EXPECT_TRUE(instancer.findRayIntersection(down, index, distance, nullptr, nullptr));
  owner->setVisible(false);
  instancer.update();
  // Culling runs again with a frustum that contains both cubes, so a count of 0 can only come from
  // the hidden owner.
  instancer.applyFrustumCulling(&everything);
  EXPECT_EQ(instancer.instanceCount, 0);
  EXPECT_EQ(instancer.visibleInstanceCount(), 0);
  EXPECT_FALSE(instancer.findRayIntersection(down, index, distance, nullptr, nullptr));
  // Showing the owner is enough: the two explicit transforms return without another
  // updateFromTransforms call.
  owner->setVisible(true);
  instancer.update();
  instancer.applyFrustumCulling(&everything);
  EXPECT_EQ(instancer.visibleInstanceCount(), 2);
  EXPECT_TRUE(instancer.findRayIntersection(down, index, distance, nullptr, nullptr));
  EXPECT_EQ(index, 0);
}

struct ColorAttributeCase {
  const char* name;
  Scene::AttributeValue value;
  glm::vec4 expected;
  bool warns;
};

class MeshInstancerColorAttribute : public MeshInstancerPrims,
                                    public ::testing::WithParamInterface<ColorAttributeCase> {};

TEST_P(MeshInstancerColorAttribute, GivesTheInstanceColour) {
  MeshInstancer instancer;
  init(instancer);
  Scene::Prim* prim = root.addChild("p", Scene::PrimType::MESH);
  // The visit hands setAttribute the concrete type held in the variant, so the prim receives a
  // vec4, vec3 or float as a caller would pass it.
  std::visit([&](const auto& v) { prim->setAttribute("primvars:displaycolorAlpha", v); }, GetParam().value);
  instancer.addPrim(prim);
  instancer.update();
  instancer.update();  // the warning is not repeated
  ASSERT_EQ(instancer.colors.size(), 1u);
  EXPECT_EQ(instancer.colors[0], GetParam().expected);
  // An exact match over two updates: a repeated warning fails, and so does any output for the
  // accepted types.
  EXPECT_EQ(takeStderr(), GetParam().warns ? "Warning: /p: primvars:displaycolorAlpha is neither a vec4 nor a vec3; "
                                             "drawn white\n"
                                           : "");
}

// A vec4 is taken as it is, a vec3 gets alpha 1, and a float is not read as grey but gives white
// with a warning.
INSTANTIATE_TEST_SUITE_P(
    Types, MeshInstancerColorAttribute,
    ::testing::Values(ColorAttributeCase{"Vec4", glm::vec4(0.1f, 0.2f, 0.3f, 0.4f), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f), false},
                      ColorAttributeCase{"Vec3", glm::vec3(0.1f, 0.2f, 0.3f), glm::vec4(0.1f, 0.2f, 0.3f, 1.0f), false},
                      ColorAttributeCase{"Float", 0.5f, glm::vec4(1.0f), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX
