/*
 * Checks the App's services for building and editing a scene: adding plain and skinned mesh prims,
 * raw transform and geometry updates, default light setters, prim removal, axis conversion and BVH
 * loading. The tests mostly call one service and then look at both sides of the result, the prim
 * in the scene and the instancer in the rasterizer, which a returned handle links. Refused input
 * is tested by showing that earlier state is unchanged. Several tests call a service before
 * initialize() too, since the App must cope with having no scene yet.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app_fixture.h"
#include "render/material.h"
#include "render/rasterizer.h"
#include "scene/camera_component.h"
#include "scene/light_component.h"
#include "scene/prim.h"

namespace {

using HX::App;
using HX::UpAxis;
using HX::Scene::Prim;
using HX::Scene::PrimType;
using HX::Test::AppTest;
using glm::vec3;
using glm::vec4;

// Handle returned when nothing was given to the renderer; a result can still carry a prim with it.
constexpr uint32_t kNone = App::kInvalidRenderable;

HX::RayPickResult hitOn(Prim* prim) {
  // Begins as a miss, so fields not set here keep their no-hit values. Handle and instance are 0
  // whatever the prim is, which is enough for code that goes by the prim.
  HX::RayPickResult pick = App::noHit();
  pick.hit = true;
  pick.prim = prim;
  pick.handle = 0;
  pick.instance_index = 0;
  return pick;
}

// Reaches the pick and drag state that prim removal must clean up, and
// records the drag-end hook.
class ServicesApp : public App {
 public:
  int dragEnds = 0;
  void onForceDragEnd() override { ++dragEnds; }
  // Fills the selection and the last pick separately, because removal treats them differently: the
  // last pick is cleared by any successful removal.
  void pickAndHover(Prim* prim) {
    storeSelection(hitOn(prim));
    storeLastPick(hitOn(prim));
  }
  // Writes the drag state directly, without mouse input. Starting another drag this way does not
  // call the end hook, so dragEnds counts just the ends caused by the App.
  void drag(Prim* prim) {
    forceDragActive = true;
    forceDragPick = hitOn(prim);
    forceDragPrim = prim->handle();
  }
};

// A mesh of n vertices along X with one triangle fan.
HX::Scene::MeshData fan(int n) {
  HX::Scene::MeshData mesh;
  // The points lie in the plane z = 0 with x from 0 to n - 1 and y alternating between 0 and 1.
  // The geometry test relies on that flat z.
  for (int i = 0; i < n; ++i) mesh.positions.emplace_back(static_cast<float>(i), i % 2 ? 1.0f : 0.0f, 0.0f);
  // Triangles are (0, i, i + 1), n - 2 of them: fan(10) has 8 triangles and 24 indices, and fewer
  // than 3 vertices give none.
  for (int i = 1; i + 1 < n; ++i) mesh.indices.insert(mesh.indices.end(), {0u, static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)});
  return mesh;
}

class AppServices : public AppTest {
 protected:
  HX::MeshInstancer& instancer(App& app, uint32_t handle) {
    HX::MeshInstancer* m = app.getRasterizer()->renderable(handle);
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
    // value. Tests therefore assert that the handle is not kNone before they call this.
    EXPECT_NE(m, nullptr);
    return *m;
  }
  // A descriptor with the fixture's material.
  App::MeshPrimDesc meshDesc(const std::string& path, HX::Scene::MeshData mesh = {}) {
    App::MeshPrimDesc desc;
    // The descriptor holds the address of the fixture's material. Left at its default, the mesh is
    // empty, which the reuse test needs for a mesh the renderer refuses.
    desc.material = &material;
    desc.path = path;
    desc.meshData = std::move(mesh);
    return desc;
  }
  // A fixture member, so it outlives the App that a test creates in its body and the renderables
  // that point to it.
  HX::PhongMaterial material;
};

TEST_F(AppServices, MeshPrimNormalisesItsRotationAndAppliesItsFlags) {
  App app;
  initialize(app);
  struct Case {
    vec4 rotation;  // x, y, z, w
    glm::quat expected;
  };
  // Input is ordered x, y, z, w, while glm::quat's constructor takes w first. {0, 3, 0, 4} has
  // length 5 and becomes w = 0.8, y = 0.6; a zero rotation cannot be normalised and becomes the
  // identity.
  const Case cases[] = {
      {{0, 0, 0, 0}, glm::quat(1, 0, 0, 0)},
      {{0, 0, 0, 2}, glm::quat(1, 0, 0, 0)},
      {{0, 3, 0, 4}, glm::quat(0.8f, 0, 0.6f, 0)},
  };
  int k = 0;
  for (const Case& c : cases) {
    // A new path for each case, because adding at an existing path would reuse the earlier prim.
    const std::string path = "/mesh" + std::to_string(k++);
    App::MeshPrimDesc desc = meshDesc(path, Prim::createCubeData(1.0f));
    desc.rotation = c.rotation;
    desc.translation = vec3(1, 2, 3);
    desc.color = vec4(0.5f, 0.25f, 1.0f, 0.5f);
    desc.doubleSided = true;
    desc.castsShadow = false;
    const auto [prim, handle] = app.addMeshPrim(std::move(desc));
    ASSERT_NE(prim, nullptr);
    ASSERT_NE(handle, kNone);
    const glm::quat q = prim->getLocalRotation();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.expected[i], 1e-6f) << path << " component " << i;
    EXPECT_EQ(prim->getLocalTranslation(), vec3(1, 2, 3));
    EXPECT_EQ(prim->getDisplayColorAlpha(), vec4(0.5f, 0.25f, 1.0f, 0.5f));
    EXPECT_TRUE(instancer(app, handle).doubleSided);
    EXPECT_FALSE(instancer(app, handle).castsShadow);
    // Compared with a newly made cube, as the descriptor was moved from and its mesh can no longer
    // be relied on.
    EXPECT_EQ(prim->getMeshData()->positions.size(), Prim::createCubeData(1.0f).positions.size());
  }
}

TEST_F(AppServices, MeshPrimEmptyResultsAndReuse) {
  App app;
  EXPECT_EQ(app.addMeshPrim(meshDesc("/early", Prim::createCubeData(1.0f))).prim, nullptr) << "before initialisation";
  initialize(app);

  // The descriptor has a path but no material. It is refused before the scene is touched, so no
  // prim appears at "/a".
  App::MeshPrimDesc noMaterial;
  noMaterial.path = "/a";
  EXPECT_EQ(app.addMeshPrim(noMaterial).prim, nullptr);
  EXPECT_EQ(app.getScene()->getPrimAtPath("/a"), nullptr);
  EXPECT_EQ(app.addMeshPrim(meshDesc("", Prim::createCubeData(1.0f))).handle, kNone);

  // A mesh the renderer cannot draw: the prim stays with its transform.
  App::MeshPrimDesc refused = meshDesc("/refused");
  refused.translation = vec3(4, 0, 0);
  // Passed as an lvalue, so the call works on a copy. The result is split: a valid prim but no
  // handle, so a caller must check both.
  const auto [prim, handle] = app.addMeshPrim(refused);
  ASSERT_NE(prim, nullptr);
  EXPECT_EQ(handle, kNone);
  EXPECT_EQ(app.getScene()->getPrimAtPath("/refused"), prim);
  EXPECT_EQ(prim->getLocalTranslation(), vec3(4, 0, 0));

  // The same path again reuses the prim and replaces mesh, transform, colour.
  App::MeshPrimDesc again = meshDesc("/refused", Prim::createCubeData(2.0f));
  again.translation = vec3(0, 5, 0);
  again.color = vec4(0, 1, 0, 1);
  const auto reused = app.addMeshPrim(std::move(again));
  // The pointer from the refused call is still valid and is returned again, this time with a
  // drawable handle.
  EXPECT_EQ(reused.prim, prim);
  EXPECT_NE(reused.handle, kNone);
  EXPECT_EQ(prim->getLocalTranslation(), vec3(0, 5, 0));
  EXPECT_EQ(prim->getDisplayColorAlpha(), vec4(0, 1, 0, 1));
  EXPECT_FALSE(prim->getMeshData()->positions.empty());
}

TEST_F(AppServices, SkinnedMeshPrimRefusesMismatchedSkinning) {
  App app;
  initialize(app);
  HX::Scene::SkinnedMeshData mesh;
  mesh.mesh = fan(100);
  mesh.boneIndices.assign(100, glm::ivec4(0, -1, -1, -1));
  // One weight fewer than the 100 vertices and 100 bone indices. The call must refuse before
  // defining the prim, or a prim without a renderable would stay at "/skin".
  mesh.boneWeights.assign(99, vec4(1, 0, 0, 0));
  mesh.boneNodeIndices = {0};
  mesh.inverseBindMatrices = {glm::mat4(1.0f)};
  const auto refused = app.addSkinnedMeshPrim(&material, "/skin", mesh, vec3(0), vec4(1), true);
  EXPECT_EQ(refused.prim, nullptr);
  EXPECT_EQ(refused.handle, kNone);
  EXPECT_EQ(app.getScene()->getPrimAtPath("/skin"), nullptr);

  // Adding the missing weight makes the counts agree, and the same path can then be used, as the
  // refusal left nothing there.
  mesh.boneWeights.push_back(vec4(1, 0, 0, 0));
  const auto made = app.addSkinnedMeshPrim(&material, "/skin", mesh, vec3(0, 0, 2), vec4(1, 0, 0, 1), false);
  ASSERT_NE(made.prim, nullptr);
  ASSERT_NE(made.handle, kNone);
  EXPECT_EQ(made.prim->getMeshData()->positions.size(), 100u);
  EXPECT_EQ(made.prim->getLocalTranslation(), vec3(0, 0, 2));
  EXPECT_FALSE(instancer(app, made.handle).castsShadow);

  // Raw skinning matrices are row-major: the floats 0..15 give a first column (0, 4, 8, 12).
  std::vector<float> floats(16);
  for (int i = 0; i < 16; ++i) floats[i] = static_cast<float>(i);
  app.updateRenderableSkinningMatrices(made.handle, floats.data(), 1);
  const auto& matrices = instancer(app, made.handle).skinningMatrices;
  ASSERT_EQ(matrices.size(), 1u);
  EXPECT_EQ(matrices[0][0], vec4(0, 4, 8, 12));
  // The count says 1 but the pointer is null; the matrix stored by the call before must remain.
  app.updateRenderableSkinningMatrices(made.handle, nullptr, 1);
  EXPECT_EQ(instancer(app, made.handle).skinningMatrices.size(), 1u) << "a null array changes nothing";
}

TEST_F(AppServices, RawTransformAndGeometryUpdatesCheckTheirCounts) {
  App app;
  initialize(app);
  const uint32_t handle = app.addMeshPrim(meshDesc("/fan", fan(10))).handle;
  ASSERT_NE(handle, kNone);

  std::vector<float> transforms(5 * 16, 0.0f);
  for (int i = 0; i < 5; ++i) {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so each of the five starts as
    // the identity. The translation sits in elements 12 to 14, which makes these matrices
    // column-major, unlike the raw skinning matrices above.
    for (int d = 0; d < 4; ++d) transforms[16 * i + 5 * d] = 1.0f;
    transforms[16 * i + 12] = static_cast<float>(i);  // translation x in the last column
  }
  const float one[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // Five transforms with one colour: a single colour is spread over all instances, so m.colors
  // grows to five equal entries.
  app.updateRenderableTransforms(handle, transforms.data(), one, 5, 1);
  HX::MeshInstancer& m = instancer(app, handle);
  ASSERT_EQ(m.transforms.size(), 5u);
  // The last column of the fourth matrix: x is the index 3 written in the loop, and w is 1 from
  // the diagonal.
  EXPECT_EQ(m.transforms[3][3], vec4(3, 0, 0, 1));
  ASSERT_EQ(m.colors.size(), 5u);
  for (const vec4& c : m.colors) EXPECT_EQ(c, vec4(0.1f, 0.2f, 0.3f, 0.4f));

  struct Refused {
    const char* name;
    const float* transforms;
    const float* colors;
    size_t count, colorCount;
  };
  // Twelve floats are three RGBA colours, neither one for all nor one per instance. They are zero,
  // so a partly applied update would show in m.colors[4].
  const float three[12] = {};
  const Refused refused[] = {
      {"3 colours for 5", transforms.data(), three, 5, 3},
      {"null transforms", nullptr, one, 5, 1},
      {"null colours", transforms.data(), nullptr, 5, 1},
  };
  for (const Refused& r : refused) {
    // The same instancer is checked after each refused call; five transforms and the old colour
    // mean nothing was written before the refusal.
    app.updateRenderableTransforms(handle, r.transforms, r.colors, r.count, r.colorCount);
    EXPECT_EQ(m.transforms.size(), 5u) << r.name;
    EXPECT_EQ(m.colors[4], vec4(0.1f, 0.2f, 0.3f, 0.4f)) << r.name;
  }

  // Geometry: 10 positions with 4 normals do nothing; with 0 normals the positions change.
  std::vector<float> positions(30);
  // Sets z to 7 and leaves x and y at 0, so that an accepted update moves the bounds in a way the
  // flat fan could not.
  for (int i = 0; i < 10; ++i) positions[3 * i + 2] = 7.0f;
  // Twelve floats, so 4 normals for 10 positions. Normals must match the positions in number or be
  // left out.
  const std::vector<float> normals(12, 0.0f);
  app.updateRenderableGeometry(handle, positions.data(), normals.data(), 10, 4);
  EXPECT_EQ(m.localBounds.max.z, 0.0f);
  app.updateRenderableGeometry(handle, positions.data(), nullptr, 10, 0);
  EXPECT_EQ(m.localBounds.max.z, 7.0f);
  // The fan reached x = 9, so a maximum of 0 shows that the bounds are computed afresh and not
  // merely extended.
  EXPECT_EQ(m.localBounds.max.x, 0.0f);
}

TEST_F(AppServices, LightSettersClampAndRecreateTheDefaultLight) {
  App app;
  app.setLightColor(vec3(0.5f));  // before initialisation: nothing, no throw
  initialize(app);
  struct Case {
    const char* name;
    // A plain function pointer, which is why the lambdas in the table capture nothing.
    void (*apply)(App&);
    HX::Scene::DirectionalLight expected;
  };
  HX::Scene::DirectionalLight base;
  base.direction = vec3(0, 0, -1);
  base.color = vec3(1);
  base.intensity = 2.0f;
  base.ambient = vec3(0.1f);
  // Gives a changed copy of base, so a case states just the field its setter should alter and the
  // loop also proves that the others stay as they were.
  auto with = [base](auto change) {
    HX::Scene::DirectionalLight l = base;
    change(l);
    return l;
  };
  // Directions that are zero or as short as 5e-5 are ignored, and longer ones are normalised, (0,
  // -2, 0) to (0, -1, 0). Colour and ambient are clamped per channel to 0..1, so (2, -1, 0.5)
  // becomes (1, 0, 0.5). Intensity has a floor of 0.
  const Case cases[] = {
      {"zero direction", [](App& a) { a.setLightDirection(vec3(0)); }, base},
      {"tiny direction", [](App& a) { a.setLightDirection(vec3(5e-5f, 0, 0)); }, base},
      {"direction", [](App& a) { a.setLightDirection(vec3(0, -2, 0)); },
       with([](auto& l) { l.direction = vec3(0, -1, 0); })},
      {"colour", [](App& a) { a.setLightColor(vec3(2, -1, 0.5f)); }, with([](auto& l) { l.color = vec3(1, 0, 0.5f); })},
      {"intensity", [](App& a) { a.setLightIntensity(-3.0f); }, with([](auto& l) { l.intensity = 0.0f; })},
      {"ambient", [](App& a) { a.setLightAmbient(vec3(-1, 0.5f, 3)); }, with([](auto& l) { l.ambient = vec3(0, 0.5f, 1); })},
  };
  for (const Case& c : cases) {
    Prim* light = app.defaultDirectionalLightPrim();
    ASSERT_NE(light, nullptr);
    // Resets the light before each setter, so no case depends on the one before it.
    light->setDirectionalLight(base);
    c.apply(app);
    const HX::Scene::DirectionalLight got = app.defaultDirectionalLightPrim()->getDirectionalLight();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got.direction[i], c.expected.direction[i], 1e-6f) << c.name;
      EXPECT_NEAR(got.color[i], c.expected.color[i], 1e-6f) << c.name;
      EXPECT_NEAR(got.ambient[i], c.expected.ambient[i], 1e-6f) << c.name;
    }
    EXPECT_NEAR(got.intensity, c.expected.intensity, 1e-6f) << c.name;
  }
  // Removed, the light is defined afresh by the next setter.
  ASSERT_TRUE(app.removePrim("/lights/default_directional"));
  // The setter finds no light at the default path and defines a new one there, already carrying
  // the intensity of 5.
  app.setLightIntensity(5.0f);
  Prim* fresh = app.getScene()->getPrimAtPath("/lights/default_directional");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getDirectionalLight().intensity, 5.0f);
}

TEST_F(AppServices, RemovePrimRefusalsKeepTheSelection) {
  ServicesApp app;
  EXPECT_FALSE(app.removePrim("/a")) << "before initialisation";
  initialize(app);
  Prim* prim = app.getScene()->definePrim("/a", PrimType::XFORM);
  app.pickAndHover(prim);
  // The root, an empty path and an unknown path are all refused. A refusal must not clear the
  // selection or the last pick, although a removal that succeeds does so.
  for (const char* path : {"/", "", "/missing"}) {
    EXPECT_FALSE(app.removePrim(std::string(path))) << path;
    EXPECT_TRUE(app.hasSelection()) << path;
    EXPECT_TRUE(app.getLastPick().hit) << path;
  }
  EXPECT_FALSE(app.removePrim(static_cast<Prim*>(nullptr)));
  EXPECT_TRUE(app.removePrim(prim));
  EXPECT_FALSE(app.hasSelection());
  EXPECT_EQ(app.getScene()->getPrimAtPath("/a"), nullptr);
}

TEST_F(AppServices, RemovingASubtreeClearsItsRenderablesCameraPicksAndDrag) {
  ServicesApp app;
  initialize(app);
  const auto [body, handle] = app.addMeshPrim(meshDesc("/robot/body", Prim::createCubeData(1.0f)));
  ASSERT_NE(handle, kNone);
  Prim* camera = app.getScene()->definePrim("/robot/eye", PrimType::CAMERA);
  ASSERT_TRUE(app.setActiveSceneCamera(camera));
  Prim* other = app.getScene()->definePrim("/other", PrimType::XFORM);

  // A drag outside the subtree survives; the hover pick goes with any removal.
  app.pickAndHover(other);
  app.drag(other);
  // "/lights" holds the default light and has nothing to do with "/other". It shows which state
  // depends on the subtree: the drag goes on, but the last pick is dropped regardless.
  ASSERT_TRUE(app.removePrim("/lights"));
  EXPECT_FALSE(app.getLastPick().hit);
  EXPECT_TRUE(app.isForceDragActive());
  EXPECT_EQ(app.dragEnds, 0);

  app.pickAndHover(body);
  app.drag(body);
  // The body and the camera go with their parent, so one call has to clean up the selection, the
  // drag, the active camera and the renderable.
  ASSERT_TRUE(app.removePrim("/robot"));
  EXPECT_FALSE(app.hasSelection());
  EXPECT_FALSE(app.getLastPick().hit);
  // The hit flag alone would not do: a prim pointer left in the pick would refer to a removed
  // prim.
  EXPECT_EQ(app.getLastPick().prim, nullptr);
  EXPECT_FALSE(app.isForceDragActive());
  // The end hook runs once for the removal, and this total also covers the earlier removal that
  // left the drag alone.
  EXPECT_EQ(app.dragEnds, 1);
  EXPECT_FALSE(app.hasActiveSceneCamera());
  EXPECT_EQ(app.getRasterizer()->renderable(handle), nullptr);  // the emptied batch is freed
  app.renderFrameOnce();  // the frame falls back to the viewer camera
  EXPECT_EQ(app.getViewMatrix(), app.getCamera().viewMatrix);
}

TEST_F(AppServices, AxisConversionsArePermutations) {
  App app;
  initialize(app, UpAxis::Z);
  struct Case {
    vec3 v;
    UpAxis from, to;
    vec3 expected;
  };
  // The six mixed pairs are cyclic shifts, which move the source's up component to the target's up
  // axis and keep handedness. From Y to Z, (1, 2, 3) becomes (3, 1, 2): the 2 that was in y is now
  // in z. Equal axes change nothing.
  const Case cases[] = {
      {{1, 2, 3}, UpAxis::Y, UpAxis::Z, {3, 1, 2}}, {{1, 2, 3}, UpAxis::Z, UpAxis::Y, {2, 3, 1}},
      {{1, 2, 3}, UpAxis::Z, UpAxis::Z, {1, 2, 3}}, {{1, 2, 3}, UpAxis::X, UpAxis::Y, {3, 1, 2}},
      {{1, 2, 3}, UpAxis::X, UpAxis::Z, {2, 3, 1}}, {{1, 2, 3}, UpAxis::Y, UpAxis::X, {2, 3, 1}},
      {{1, 2, 3}, UpAxis::Z, UpAxis::X, {3, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app.axisPos(c.v, c.from, c.to), c.expected);
    EXPECT_EQ(app.axisPos(c.v.x, c.v.y, c.v.z, c.from, c.to), c.expected);
    // axisQuat takes w first. The vector part is permuted like a position, while w stays 0.5.
    const glm::quat q = app.axisQuat(0.5f, c.v.x, c.v.y, c.v.z, c.from, c.to);
    EXPECT_EQ(vec4(q.x, q.y, q.z, q.w), vec4(c.expected, 0.5f));
  }
  // The up component lands on the App's up axis (Z here).
  EXPECT_EQ(app.upPos(0, 1, 0, UpAxis::Y), vec3(0, 0, 1));
  EXPECT_EQ(app.upQuat(1, 0, 0, 0, UpAxis::X), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(app.upQuat(2, 0, 0, 0, UpAxis::Y), glm::quat(2, 0, 0, 0)) << "not normalised";
}

TEST_F(AppServices, BvhMotionDefinesItsSkeletonUnderTheChosenRoot) {
  // The motion is named after the path as given, so load it relative to the test's directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::filesystem::create_directories("clips");
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // it is loaded. The frame line has 6 values for 3 position channels of Hips and 3 rotation
  // channels of Spine.
  std::ofstream("clips/walk.bvh")
      << "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 3 Xposition Yposition Zposition\n"
         "  JOINT Spine\n  {\n    OFFSET 0 1 0\n    CHANNELS 3 Zrotation Xrotation Yrotation\n"
         "    End Site\n    {\n      OFFSET 0 1 0\n    }\n  }\n}\nMOTION\nFrames: 1\nFrame Time: 0.0333333\n"
         "0 0 0 0 0 0\n";

  App app;
  // A try block instead of EXPECT_THROW, because the message is checked too. ADD_FAILURE records
  // an error without throwing, so the handler below does not catch it.
  try {
    app.loadBVHMotion("clips/walk.bvh", 1.0f, "");
    ADD_FAILURE() << "no scene yet: the skeleton cannot be defined";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "defineSkeletonTree requires scene");
  }
  initialize(app);
  const HX::Animation::SkeletonMotion motion = app.loadBVHMotion("clips/walk.bvh", 1.0f, "");
  EXPECT_EQ(motion.motionName(), "clips/walk.bvh");
  // With an empty root, the root's name comes from the motion's name, slash and dot turned into
  // underscores: "clips/walk.bvh" gives "/clips_walk_bvh".
  EXPECT_NE(app.getScene()->getPrimAtPath("/clips_walk_bvh/skeleton_tree/Hips/Spine"), nullptr);
  // A root that is given is used as it stands, so the space in it survives.
  app.loadBVHMotion("clips/walk.bvh", 1.0f, "/a b");
  EXPECT_NE(app.getScene()->getPrimAtPath("/a b/skeleton_tree/Hips"), nullptr);
  std::filesystem::current_path(previous);
}

}  // namespace
