// FBX scene loading, node order, skeletons, clips and motions on documents
// written by the fixture writer in every encoding.

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"
#include "fbx_test_writer.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace HX::Test::FbxWriter;
using HX::Asset::FBXLoader;

// Body (mesh) > Skeleton (null) > Hips > {Spine > unnamed, Leg}, and Tail
// under a camera under Skeleton. File order puts Leg before the unnamed
// node, so the pre-order shows subtrees kept together.
std::string skeletonDocument(Format f, double takeEnd = 1.0, bool withTake = true) {
  DocumentBuilder d(f);
  d.settings(1, 1, 0, 1, 11);  // Y up, right-handed, 24 Hz
  d.model({10, "Body", "Mesh"});
  d.model({11, "Skeleton", "Null"});
  d.model({12, "Hips", "LimbNode", {0, 100, 0}});
  d.model({13, "Spine", "LimbNode", {0, 10, 0}, {0, 0, 30}});
  d.model({15, "Leg", "LimbNode", {5, -10, 0}, {}, {2, 3, 4}});
  d.model({14, "", "LimbNode", {0, 8, 0}});
  d.model({17, "Cam", "Camera"});
  d.model({18, "Tail", "LimbNode", {0, 0, -7}});
  // Connections run child first, parent second, and 0 is the document's root. The skeleton keeps
  // neither Body nor Cam: Skeleton becomes the first joint, and Tail, whose direct parent is the
  // camera, must end up under Skeleton, the nearest ancestor that is kept.
  d.connect(10, 0);
  d.connect(11, 10);
  d.connect(12, 11);
  d.connect(13, 12);
  d.connect(15, 12);
  d.connect(14, 13);
  d.connect(17, 11);
  d.connect(18, 17);
  const int64_t layer = d.stack(100, "Walk");
  // Keys are a time in seconds and a value, here degrees, so Hips turns from 0 to 90 in one
  // second. The channels stand for x, y and z in that order; a null channel has no curve and takes
  // its value from the defaults given to curveNode.
  const std::vector<KeySpec> z = {{0.0, 0.0}, {1.0, 90.0}};
  const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, &z};
  d.curveNode(110, layer, 12, "Lcl Rotation", {0, 0, 0}, channels);
  // takeEnd moves only the end of the clip and leaves the keys at 0 s and 1 s, so a test can
  // change the clip's length, and with it the frame count, without touching the animation.
  if (withTake) d.take("Walk", 0.0, takeEnd);
  return d.write();
}

// Each test writes its documents below its own dir_ and loads them through the public entry
// points. A test that expects warnings reads them with takeStderr and compares the whole text.
class FbxTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  // Returns the full path as a string, because the loader's messages quote the path and the tests
  // build their expected texts from this same string.
  std::string writeFile(const std::string& name, const std::string& bytes) {
    return HX::Test::writeFileBytes(dir_.path() / name, bytes).string();
  }
  HX::Test::TempDir dir_;
};

class FbxFormatTest : public FbxTest, public ::testing::WithParamInterface<Format> {};

TEST_P(FbxFormatTest, SkeletonOrderNamesAndParents) {
  const std::string path = writeFile("skeleton.fbx", skeletonDocument(GetParam()));
  const HX::Animation::SkeletonTree tree = FBXLoader::loadSkeleton(path, 1.0f);
  // The unnamed node 14 is named after its index in the pre-order: Skeleton 0, Hips 1, Spine 2,
  // then the unnamed node as fbx_node_3. Leg follows at 4 although the file lists it earlier,
  // because Spine's subtree is finished first.
  EXPECT_EQ(tree.nodeNames(), (std::vector<std::string>{"Skeleton", "Hips", "Spine", "fbx_node_3", "Leg", "Tail"}));
  // Each entry is the index of the parent in the list above: Leg's is 1, Hips, and Tail's is 0,
  // Skeleton, with the camera between them passed over. Every parent index is smaller than its
  // child's own.
  EXPECT_EQ(tree.parentIndices(), (std::vector<int>{-1, 0, 1, 2, 1, 0}));
  EXPECT_TRUE(tree.localTranslations[1].isApprox(Eigen::Vector3f(0, 100, 0)));
  // Non-uniform scale leaves a unit rotation.
  EXPECT_NEAR(tree.localRotations[4].norm(), 1.0f, 1e-6f);
  EXPECT_TRUE(tree.localRotations[2].isApprox(
      Eigen::Quaternionf(Eigen::AngleAxisf(float(std::numbers::pi / 6), Eigen::Vector3f::UnitZ())), 1e-6f));
}

// One document in all encodings gives identical skeletons, clips and motions.
TEST_P(FbxFormatTest, EncodingsAgree) {
  // The comparison is against a binary 7.4 copy of the same document. The flat arrays are compared
  // with exact equality, so every encoding has to deliver the same numbers to the last bit, the
  // ASCII text included.
  const std::string reference = writeFile("ref.fbx", skeletonDocument(Format::BINARY_7400));
  const std::string path = writeFile("doc.fbx", skeletonDocument(GetParam()));
  const auto a = FBXLoader::loadMotion(reference, -1, 0.0f, 0.01f);
  const auto b = FBXLoader::loadMotion(path, -1, 0.0f, 0.01f);
  EXPECT_EQ(a.rootTranslationsFlat(), b.rootTranslationsFlat());
  EXPECT_EQ(a.localRotationsWxyzFlat(), b.localRotationsWxyzFlat());
  EXPECT_EQ(a.tree()->nodeNames(), b.tree()->nodeNames());
  const auto clips = FBXLoader::loadAnimationClipInfos(path);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].name, "Walk");
  EXPECT_DOUBLE_EQ(clips[0].end_time, 1.0);
  EXPECT_DOUBLE_EQ(clips[0].frame_rate, 24.0);
  // An fps of 0 asks for the clip's own rate. The clip lasts 1 s at 24 Hz, which makes 24 steps
  // and one more frame for the end: 25 frames, indices 0 to 24, so frame 12 lies at 0.5 s.
  EXPECT_EQ(b.numFrames(), 25);
  EXPECT_FLOAT_EQ(b.fps(), 24.0f);
  // Hips (joint 1) turns linearly to 90 degrees about Z; halfway is 45.
  const Eigen::Quaternionf mid = b.localRotation(12, 1);
  EXPECT_NEAR(2 * std::acos(mid.w()) * 180 / std::numbers::pi, 45.0, 1e-3);
  // Only rotations are animated: the root translation stays at the stored value.
  EXPECT_TRUE(b.rootTranslation(24).isApprox(b.rootTranslation(0)));
}

INSTANTIATE_TEST_SUITE_P(Encodings, FbxFormatTest, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(formatName(info.param)); });

TEST_F(FbxTest, FileMessages) {
  const std::string missing = (dir_.path() / "missing.fbx").string();
  const std::string empty = writeFile("empty.fbx", "");
  const std::string junk = writeFile("junk.fbx", "this is no FBX file\n");
  // Three stages can refuse a file, each with its own wording: opening it, finding it empty, and
  // parsing it. Only the parse failure carries the \"Failed to load\" prefix with the path in
  // quotes.
  const struct {
    std::string path, message;
  } cases[] = {
      {missing, "Failed to open FBX file: " + missing + ": No such file or directory"},
      {empty, "FBX file is empty: " + empty},
      {junk, "Failed to load FBX file '" + junk + "': expected an element name on line 1, found 'this'"},
  };
  for (const auto& c : cases) {
    try {
      FBXLoader::loadSkeleton(c.path, 1.0f);
      ADD_FAILURE() << c.path;
    } catch (const std::runtime_error& e) {
      // what() returns a char pointer, but message is a std::string, so this compares the
      // characters. With two char pointers EXPECT_EQ would compare addresses instead.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The first four fields go to the document's settings unchanged. An empty warning means that the
// combination is the supported one and nothing may be printed.
struct AxisCase {
  int up, upSign, coord, coordSign;
  std::string warning;  // the part after "uses "
};

class FbxAxisTest : public FbxTest, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(FbxAxisTest, WarnsOncePerFileUnlessYUpRightHanded) {
  DocumentBuilder d(Format::BINARY_7500);
  const AxisCase& c = GetParam();
  d.settings(c.up, c.upSign, c.coord, c.coordSign, 11);
  // One Null node is enough to make the load succeed. Without an importable node loadSkeleton
  // throws, and the test would never get to compare the warning.
  d.model({1, "Root", "Null"});
  d.connect(1, 0);
  const std::string path = writeFile("axis.fbx", d.write());
  FBXLoader::loadSkeleton(path, 1.0f);
  const std::string expected =
      c.warning.empty() ? ""
                        : "FBX warning: '" + path + "' uses " + c.warning +
                              "; Halvex FBX import currently assumes Y-up, right-handed data and does not apply "
                              "automatic axis conversion.\n";
  // The whole captured text is compared, not searched, so a warning printed twice or any
  // additional line fails the case as well.
  EXPECT_EQ(takeStderr(), expected);
}

INSTANTIATE_TEST_SUITE_P(Axes, FbxAxisTest,
                         ::testing::Values(AxisCase{1, 1, 0, 1, ""}, AxisCase{2, 1, 0, 1, "up=Z sign=1 coord=right-handed sign=1"},
                                           AxisCase{1, -1, 0, 1, "up=Y sign=-1 coord=right-handed sign=1"},
                                           AxisCase{1, 1, 1, 1, "up=Y sign=1 coord=left-handed sign=1"}));

// Each flag bit leaves its kind out; models always stay.
TEST_F(FbxTest, LoadFlagsSkipTheirKinds) {
  using HX::Asset::Fbx::ObjectType;
  DocumentBuilder d(Format::BINARY_7500);
  d.model({1, "Box", "Mesh"});
  d.connect(1, 0);
  // Adds a bare object record that is connected to nothing. The cases below still expect these
  // objects, which shows that the flags alone decide what is kept, not whether an object is
  // reachable from a model.
  const auto object = [&](const char* cls, int64_t id, const char* sub) {
    d.objects().push_back(Node{cls, {I(id), S(objectName(cls, "o", Format::BINARY_7500)), S(sub)}, {}});
  };
  object("Geometry", 2, "Mesh");
  object("NodeAttribute", 3, "Camera");
  object("NodeAttribute", 4, "Light");
  object("Texture", 5, "");
  object("Material", 6, "");
  // A stack brings its layer along, which is why ANIMATION_STACK and ANIMATION_LAYER appear or
  // vanish together in the expected lists although only one call writes them.
  d.stack(7, "Clip");
  const std::string path = writeFile("kinds.fbx", d.write());
  const struct {
    unsigned short flags;
    std::vector<ObjectType> kept;
  } cases[] = {
      {0, {ObjectType::MESH, ObjectType::GEOMETRY, ObjectType::NODE_ATTRIBUTE, ObjectType::NODE_ATTRIBUTE,
           ObjectType::TEXTURE, ObjectType::MATERIAL, ObjectType::ANIMATION_STACK, ObjectType::ANIMATION_LAYER}},
      {HX::Asset::FbxLoadFlags::kCharacter,
       {ObjectType::MESH, ObjectType::GEOMETRY, ObjectType::TEXTURE, ObjectType::MATERIAL, ObjectType::ANIMATION_STACK,
        ObjectType::ANIMATION_LAYER}},
      {HX::Asset::FbxLoadFlags::kMeshes, {ObjectType::MESH, ObjectType::GEOMETRY, ObjectType::TEXTURE, ObjectType::MATERIAL}},
      {HX::Asset::FbxLoadFlags::kAnimation, {ObjectType::MESH, ObjectType::ANIMATION_STACK, ObjectType::ANIMATION_LAYER}},
      {HX::Asset::FbxLoadFlags::kSkeleton, {ObjectType::MESH}},
  };
  for (const auto& c : cases) {
    const auto scene = HX::Asset::loadSceneOrThrow(path, c.flags);
    std::vector<ObjectType> kept;
    // Counting starts at 1, so object 0 is left out of the comparison; the first entry expected is
    // the Box model. The remaining objects must keep the order in which the document wrote them.
    for (int i = 1; i < scene->getAllObjectCount(); ++i) kept.push_back(scene->getAllObjects()[i]->type());
    EXPECT_EQ(kept, c.kept) << c.flags;
    // Bit 0x200 is the one that leaves animation out: the flag sets whose lists above hold no
    // stack must report a count of 0, the others 1. The & binds tighter than the ?:, so no
    // parentheses are needed.
    EXPECT_EQ(scene->getAnimationStackCount(), c.flags & 0x200 ? 0 : 1);
  }
}

// Mesh models are not joints, so a file that parses without trouble can still yield no skeleton.
// This gets its own message instead of an empty tree or the \"Failed to load\" text used for parse
// errors.
TEST_F(FbxTest, OnlyMeshesGiveNoNodes) {
  DocumentBuilder d(Format::BINARY_7500);
  d.model({1, "Box", "Mesh"});
  d.connect(1, 0);
  const std::string path = writeFile("mesh.fbx", d.write());
  try {
    FBXLoader::loadSkeleton(path, 1.0f);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "FBX file '" + path + "' has no importable transform nodes");
  }
}

TEST(FbxRotationFromMatrix, ScaleRemovedDegenerateIsIdentity) {
  const Eigen::Quaternionf q(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
  const Eigen::Matrix3d r = q.toRotationMatrix().cast<double>();
  HX::Asset::Fbx::DMatrix unscaled, scaled;
  const double s[3] = {2, 3, 4};
  // DMatrix stores columns one after the other, so element (row, c) sits at 4 * c + row.
  // Multiplying all of column c by s[c] gives rotation times scale, which is the form whose scale
  // can be removed again by normalising each column.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) {
      unscaled.m[4 * c + row] = r(row, c);
      scaled.m[4 * c + row] = r(row, c) * s[c];
    }
  EXPECT_TRUE(HX::Asset::rotationFromMatrix(scaled).isApprox(HX::Asset::rotationFromMatrix(unscaled), 1e-6f));
  // A quaternion and its negative describe the same rotation, and the conversion from a matrix may
  // return either, so both signs are accepted here.
  EXPECT_TRUE(HX::Asset::rotationFromMatrix(unscaled).isApprox(q, 1e-6f) ||
              HX::Asset::rotationFromMatrix(unscaled).coeffs().isApprox(-q.coeffs(), 1e-6f));
  // Two ways for the axes to carry no rotation: a y column of length zero, which cannot be
  // normalised, and a NaN in the x column. Both have to give exactly the identity, so that no NaN
  // reaches a skeleton or a motion.
  HX::Asset::Fbx::DMatrix zeroY = unscaled, nanX = unscaled;
  for (int row = 0; row < 3; ++row) zeroY.m[4 + row] = 0.0;
  nanX.m[0] = std::nan("");
  for (const auto& m : {zeroY, nanX})
    EXPECT_EQ(HX::Asset::rotationFromMatrix(m).coeffs(), Eigen::Quaternionf::Identity().coeffs());
}

TEST(FbxDataView, BytesKeptNulIncluded) {
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_EQ(HX::Asset::dataViewToString({bytes, bytes + 3}), std::string(bytes, 3));
  // A view is a begin and an end pointer. A null begin gives an empty string whatever the end is,
  // and equal pointers give one too; the three-byte case above shows that the length comes from
  // the pointers and not from the first NUL.
  EXPECT_EQ(HX::Asset::dataViewToString({nullptr, bytes}), "");
  EXPECT_EQ(HX::Asset::dataViewToString({bytes, bytes}), "");
}

// end is the take's end in seconds, with its start at 0; fps is the rate asked for, where 0 means
// the scene's own 24 Hz; frames is the count expected from the two.
struct FrameCase {
  double end;
  float fps;
  int frames;
};

class FbxFrameCountTest : public FbxTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FbxFrameCountTest, WholeFramesOfTheSpanPlusOne) {
  const std::string path = writeFile("frames.fbx", skeletonDocument(Format::BINARY_7500, GetParam().end));
  const auto motion = FBXLoader::loadMotion(path, 0, GetParam().fps, 1.0f);
  EXPECT_EQ(motion.numFrames(), GetParam().frames);
  // The document has six joints, and each stores one quaternion of four floats per frame, so 31
  // frames hold 31 * 6 * 4 = 744 values.
  EXPECT_EQ(motion.localRotationsWxyzFlat().size(), size_t(GetParam().frames) * 6 * 4);
}

// The count is floor(end * fps) + 1. For example 1.01 s at 30 Hz is 30.3 steps, hence 31 frames;
// 0.99 s is 29.7 steps, hence 30; 1 s at the scene's 24 Hz is 25. A clip of no length still gives
// one frame.
INSTANTIATE_TEST_SUITE_P(Durations, FbxFrameCountTest,
                         ::testing::Values(FrameCase{1.0, 30.0f, 31}, FrameCase{1.01, 30.0f, 31},
                                           FrameCase{0.99, 30.0f, 30}, FrameCase{1.0, 0.0f, 25},
                                           FrameCase{0.0, 30.0f, 1}));

// timeMode is the value written to the scene settings and rate the frames per second it must be
// read as. The two have to agree, because the keys and the take are placed with rate while the
// loader works from timeMode.
struct KeyedClipCase {
  int timeMode;
  double rate;
};

class FbxKeyedClipTest : public FbxTest, public ::testing::WithParamInterface<KeyedClipCase> {};

// A clip keyed on every frame from frame 1 to frame 61 at the scene rate
// (key times such as 1/30 s are no binary fractions) gives all 61 frames,
// the last one on the last key.
TEST_P(FbxKeyedClipTest, EveryKeyedFrameIsKept) {
  const double rate = GetParam().rate;
  DocumentBuilder d(Format::BINARY_7500);
  d.settings(1, 1, 0, 1, GetParam().timeMode);
  d.model({1, "Hips", "LimbNode"});
  d.connect(1, 0);
  const int64_t layer = d.stack(100, "Keys");
  std::vector<KeySpec> z;
  for (int k = 1; k <= 61; ++k) z.push_back({k / rate, double(k)});
  const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, &z};
  d.curveNode(110, layer, 1, "Lcl Rotation", {0, 0, 0}, channels);
  // The take runs from the first key to the last: 60 intervals and so 61 frames. Start and end are
  // rounded separately, so their difference times the rate can land just below 60, and plain
  // truncation would then lose the last frame.
  d.take("Keys", 1 / rate, 61 / rate);
  const std::string path = writeFile("keys.fbx", d.write());
  // The count has to be right both when the rate comes from the scene (0) and when the caller
  // passes the same rate as a float.
  for (const float fps : {0.0f, float(rate)}) {
    const auto motion = FBXLoader::loadMotion(path, 0, fps, 1.0f);
    ASSERT_EQ(motion.numFrames(), 61) << fps;
    for (const int f : {0, 30, 60}) {
      // Key k holds k degrees and the clip starts at key 1, so frame f must show f + 1 degrees:
      // frame 0 gives 1, frame 30 gives 31 and frame 60 gives 61. Being one key off would show as
      // a whole degree of error.
      const Eigen::Quaternionf expected(Eigen::AngleAxisf(float((f + 1) * std::numbers::pi / 180), Eigen::Vector3f::UnitZ()));
      EXPECT_LT(motion.localRotation(f, 0).angularDistance(expected), 1e-5f) << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SceneRates, FbxKeyedClipTest,
                         ::testing::Values(KeyedClipCase{11, 24}, KeyedClipCase{10, 25}, KeyedClipCase{6, 30},
                                           KeyedClipCase{3, 60}),
                         [](const auto& info) { return std::to_string(int(info.param.rate)) + "fps"; });

std::string threeClipDocument(Format f, int timeMode) {
  DocumentBuilder d(f);
  d.settings(1, 1, 0, 1, timeMode);
  d.model({1, "Root", "Null"});
  d.connect(1, 0);
  d.stack(100, "A");
  d.stack(200, "B");
  d.stack(300, "C");
  // A lasts 2 s, B runs from 1 to 6 and C from 0 to 5, so B and C both last 5 s. Different starts
  // keep a clip's length apart from its end time, and the tie matters for the choice made when no
  // clip is named.
  d.take("A", 0, 2);
  d.take("B", 1, 6);
  d.take("C", 0, 5);
  return d.write();
}

// A clip lasts what its take says; without a take, what its stack's own
// LocalStart and LocalStop say (a stack with few keys or none still has its
// length); with neither, nothing; with a LocalStop that holds no number,
// what its keys span, with a warning naming the stack.
struct ClipSpanCase {
  const char* name;
  std::vector<Node> stackProperties;
  bool take = false;  // a take "Clip" from 0 to 1 s
  double start = 0.0, end = 0.0;
  bool keyed = false;   // a rotation curve on Root keyed at 0.5 s and 2.5 s
  std::string warning;  // the one warning printed, when there is one
};

class FbxClipSpanTest : public FbxTest, public ::testing::WithParamInterface<std::tuple<ClipSpanCase, Format>> {};

TEST_P(FbxClipSpanTest, ComesFromTheTakeElseTheStack) {
  const auto& [c, format] = GetParam();
  DocumentBuilder d(format);
  d.settings(1, 1, 0, 1, 6);  // 30 Hz
  d.model({1, "Root", "Null"});
  d.connect(1, 0);
  const int64_t layer = d.stack(100, "Clip", c.stackProperties);
  const std::vector<KeySpec> turn = {{0.5, 0.0}, {2.5, 90.0}};
  // The curve sits on the y channel, the only one with keys. Its times, 0.5 s and 2.5 s, match
  // neither the take nor any LocalStart and LocalStop pair used below, so a result shows which
  // source the span came from.
  const std::vector<KeySpec>* channels[3] = {nullptr, &turn, nullptr};
  if (c.keyed) d.curveNode(200, layer, 1, "Lcl Rotation", {0, 0, 0}, channels);
  if (c.take) d.take("Clip", 0.0, 1.0);
  const std::string path = writeFile("clip.fbx", d.write());
  const auto clips = FBXLoader::loadAnimationClipInfos(path);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].name, "Clip");
  // For a case without a usable stop both expected values stay at their default of 0, so a
  // LocalStart alone must not shift the clip: StartWithoutStop writes 2 s and still expects 0 to
  // 0.
  EXPECT_NEAR(clips[0].start_time, c.start, 1e-9);
  EXPECT_NEAR(clips[0].end_time, c.end, 1e-9);
  // The motion samples that span at the scene rate: floor(length * 30) + 1 frames.
  EXPECT_EQ(FBXLoader::loadMotion(path, 0, 0.0f, 1.0f).numFrames(), int(std::floor((c.end - c.start) * 30)) + 1);
  // The clip list and the motion each print the file's block with it.
  const std::string block = c.warning.empty() ? ""
                                              : fmt::format("FBXLoader {} warnings (1):\n  warning: {}\n", path, c.warning);
  EXPECT_EQ(takeStderr(), block + block);
}

// The keys decide the span only when a LocalStop is present but unreadable. KeysWithoutStop has
// the same curve and no LocalStop and must stay at 0 s without a warning, while WordStop and
// EmptyStop take 0.5 s to 2.5 s and say so. StartAndStop also writes a ReferenceStop of 9 s, which
// must have no effect. Combine runs every case in every encoding.
INSTANTIATE_TEST_SUITE_P(
    Spans, FbxClipSpanTest,
    ::testing::Combine(
        ::testing::Values(ClipSpanCase{"StopOnly", {KTime("LocalStop", 10.0 / 3.0)}, false, 0.0, 10.0 / 3.0},
                          ClipSpanCase{"StartAndStop",
                                       {KTime("LocalStart", 0.5), KTime("LocalStop", 2.0),
                                        KTime("ReferenceStop", 9.0)},
                                       false, 0.5, 2.0},
                          ClipSpanCase{"TakeOverStack", {KTime("LocalStop", 3.0)}, true, 0.0, 1.0},
                          ClipSpanCase{"StartWithoutStop", {KTime("LocalStart", 2.0)}},
                          ClipSpanCase{"Neither", {}},
                          ClipSpanCase{"KeysWithoutStop", {}, false, 0.0, 0.0, true},
                          ClipSpanCase{"WordStop", {P("LocalStop", "KTime", {S("x")})}, false, 0.5, 2.5, true,
                                       "animation stack 'Clip' has an unreadable LocalStop ('x'); the clip spans its "
                                       "curves' keys instead, 0.5 s to 2.5 s"},
                          ClipSpanCase{"EmptyStop", {P("LocalStop", "KTime", {})}, false, 0.5, 2.5, true,
                                       "animation stack 'Clip' has an unreadable LocalStop (''); the clip spans its "
                                       "curves' keys instead, 0.5 s to 2.5 s"},
                          ClipSpanCase{"WordStopNoKeys", {P("LocalStop", "KTime", {S("x")})}, false, 0.0, 0.0, false,
                                       "animation stack 'Clip' has an unreadable LocalStop ('x') and no animation "
                                       "keys; the clip lasts 0 s"}),
        ::testing::ValuesIn(kAllFormats)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + formatName(std::get<1>(info.param));
    });

TEST_F(FbxTest, ClipSelectionAndErrors) {
  const std::string path = writeFile("clips.fbx", threeClipDocument(Format::BINARY_7500, 11));
  // An index of -1 lets the loader choose. B has to win: taking the first clip would give A, and
  // taking the last of the two longest would give C.
  EXPECT_EQ(FBXLoader::loadMotion(path, -1, 10.0f, 1.0f).motionName(), "B");
  EXPECT_EQ(FBXLoader::loadMotion(path, 2, 10.0f, 1.0f).motionName(), "C");
  const std::string noRate = writeFile("norate.fbx", threeClipDocument(Format::BINARY_7500, 0));
  // Time mode 0 gives no usable rate, and the clip list reports that as -1. Such a clip can still
  // be sampled when the caller passes a positive fps; only a request for the clip's own rate must
  // fail, as the cases below check.
  EXPECT_EQ(FBXLoader::loadAnimationClipInfos(noRate)[0].frame_rate, -1.0);
  const std::string noClips = writeFile("noclips.fbx", [&] {
    DocumentBuilder d(Format::BINARY_7500);
    d.model({1, "Root", "Null"});
    d.connect(1, 0);
    return d.write();
  }());
  // The take ends at 1 s but starts at 2 s. The negative length has to be refused by name, not
  // turned into a negative or wrapped frame count.
  const std::string reversed = writeFile("reversed.fbx", [&] {
    DocumentBuilder d(Format::BINARY_7500);
    d.model({1, "Root", "Null"});
    d.connect(1, 0);
    d.stack(100, "A");
    d.take("A", 2, 1);
    return d.write();
  }());
  // The limit in the messages, 268435456, is 2^28 sampled values. At 1e9 Hz the 2 s of clip A need
  // 2 * 1e9 + 1 = 2000000001 frames, far beyond it even for one joint. An infinite rate must reach
  // the same refusal with the count printed as inf.
  const struct {
    std::string path;
    int clip;
    float fps;
    std::string message;
  } cases[] = {
      {path, 3, 10.0f, "FBX clip index 3 is out of range [0, 3)"},
      {noRate, 0, 0.0f,
       "FBX motion fps must be positive or available from the source clip: clip 'A' of '" + noRate +
           "' has frame rate -1, and the fps asked for is 0"},
      {noRate, 0, std::nanf(""),
       "FBX motion fps must be positive or available from the source clip: clip 'A' of '" + noRate +
           "' has frame rate -1, and the fps asked for is nan"},
      {path, 0, INFINITY,
       "FBX motion has too many frames (inf): clip 'A' of '" + path +
           "' spans 2 s at inf Hz over 1 joints, beyond 268435456 sampled values"},
      {path, 0, 1e9f,
       "FBX motion has too many frames (2000000001): clip 'A' of '" + path +
           "' spans 2 s at 1000000000 Hz over 1 joints, beyond 268435456 sampled values"},
      {noClips, -1, 10.0f, "FBX file has no animation clips: '" + noClips + "'"},
      {reversed, 0, 10.0f,
       "FBX clip end time is before start time: clip 'A' of '" + reversed + "' starts at 2 s and ends at 1 s"},
  };
  for (const auto& c : cases) {
    try {
      FBXLoader::loadMotion(c.path, c.clip, c.fps, 1.0f);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(FbxTest, ScaleDividesTranslationsOnly) {
  const std::string path = writeFile("scale.fbx", skeletonDocument(Format::BINARY_7500));
  const auto full = FBXLoader::loadSkeleton(path, 1.0f);
  const auto cm = FBXLoader::loadSkeleton(path, 0.01f);
  for (int i = 0; i < full.numJoints(); ++i) {
    // The scale is a factor on lengths: Hips at (0, 100, 0) becomes (0, 1, 0) with 0.01. The
    // second condition lets through joints that have no translation to scale, such as Skeleton.
    EXPECT_TRUE(cm.localTranslations[size_t(i)].isApprox(full.localTranslations[size_t(i)] * 0.01f, 1e-6f) ||
                full.localTranslations[size_t(i)].isZero());
    // Compared bit for bit: the scale must not enter the rotation at all, not even as a factor
    // that cancels out later.
    EXPECT_EQ(cm.localRotations[size_t(i)].coeffs(), full.localRotations[size_t(i)].coeffs());
  }
  const auto motion = FBXLoader::loadMotion(path, 0, 10.0f, 0.01f);
  // The root of the motion is joint 0, Skeleton, which has no translation. The 100 units of Hips
  // belong to the tree's local translations and must not show up as root movement.
  EXPECT_TRUE(motion.rootTranslation(3).isZero());
}

// A scale that is not finite and positive would fill every translation and
// position with NaN, infinity, zeros or mirrored values; each entry point
// refuses it before reading the file.
TEST_F(FbxTest, ScaleMustBeFiniteAndPositive) {
  const std::string path = writeFile("scale.fbx", skeletonDocument(Format::BINARY_7500));
  // Every entry point that takes a scale is listed, since each has to check it. The bind path
  // given to parseWithBind is one this test never writes, so reading it before the check would end
  // in another error than the one expected.
  const std::function<void(float)> calls[] = {
      [&](float s) { FBXLoader::loadSkeleton(path, s); },
      [&](float s) { FBXLoader::loadMotion(path, 0, 10.0f, s); },
      [&](float s) { FBXLoader::loadMeshes(path, s); },
      [&](float s) { FBXLoader::loadSkinnedMeshes(path, s); },
      [&](float s) { FBXLoader::parse(path, 0, 10.0f, s); },
      [&](float s) { FBXLoader::parseWithBind(path, path + ".other", 0, 10.0f, s); },
  };
  const std::pair<float, std::string> scales[] = {{NAN, "nan"}, {INFINITY, "inf"}, {0.0f, "0"}, {-0.01f, "-0.01"}};
  for (const auto& call : calls) {
    for (const auto& [scale, text] : scales) {
      // Only std::invalid_argument is caught. The loader reports a bad file with
      // std::runtime_error, which is not related to it and would escape here and fail the test, so
      // a bad argument stays distinct from a bad file.
      try {
        call(scale);
        ADD_FAILURE() << text;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), "FBX scale must be finite and positive, got " + text);
      }
    }
  }
}

// Rotation orders and every pivot and offset, against the product written out.
class FbxRotationOrderTest : public FbxTest, public ::testing::WithParamInterface<int> {};

TEST_P(FbxRotationOrderTest, LocalMatrixIsTheFullProduct) {
  using Eigen::Affine3d;
  using Eigen::AngleAxisd;
  using Eigen::Vector3d;
  const int order = GetParam();
  DocumentBuilder d(Format::BINARY_7500);
  ModelSpec m{1, "Joint", "LimbNode", {1, 2, 3}, {10, 20, 30}, {1.5, 2, 0.5}};
  // Every offset, pivot and extra rotation gets different, non-zero values on all three axes, so
  // that a swapped factor, a missing inverse or a mixed-up axis changes the matrix and cannot
  // cancel out.
  m.extraProperties = {P("RotationOrder", "enum", {I(order)}),     P3("RotationOffset", 0.1, 0.2, 0.3),
                       P3("RotationPivot", 0.4, -0.5, 0.6),        P3("PreRotation", 15, -25, 35),
                       P3("PostRotation", -5, 40, 12),             P3("ScalingOffset", -0.7, 0.8, 0.9),
                       P3("ScalingPivot", 1.1, -1.2, 1.3)};
  d.model(m);
  d.connect(1, 0);
  const std::string path = writeFile("order.fbx", d.write());
  const auto deg = [](double a) { return a * std::numbers::pi / 180.0; };
  const auto axis = [&](int a, double angle) { return Eigen::Matrix3d(AngleAxisd(deg(angle), Vector3d::Unit(a))); };
  const auto euler = [&](Vector3d r, const int (&seq)[3]) {
    Eigen::Matrix3d out = Eigen::Matrix3d::Identity();
    for (const int a : seq) out = axis(a, r[a]) * out;  // first listed axis applied first
    return out;
  };
  // Row n lists the axes in the order they are applied for RotationOrder n, with 0, 1, 2 for x, y,
  // z. Order 0 is x, then y, then z, which the helper builds as Rz * Ry * Rx.
  static const int kSeq[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const int xyz[3] = {0, 1, 2};
  const Eigen::Matrix3d R = euler({10, 20, 30}, kSeq[order]);
  // The pre- and post-rotation are always composed as x, y, z; the joint's RotationOrder applies
  // to its own rotation only. Using kSeq[order] here would break every order but 0.
  const Eigen::Matrix3d pre = euler({15, -25, 35}, xyz);
  const Eigen::Matrix3d post = euler({-5, 40, 12}, xyz);
  const Vector3d rp(0.4, -0.5, 0.6), sp(1.1, -1.2, 1.3);
  Affine3d expected = Affine3d::Identity();
  // Eigen's translate, rotate and scale multiply on the right, so the calls read in the order of
  // the written product: translation, rotation offset, rotation pivot, pre-rotation, rotation,
  // inverse post-rotation, inverse pivot, scaling offset, scaling pivot, scale, inverse scaling
  // pivot. The post-rotation enters inverted, and the transpose of a rotation matrix is its
  // inverse.
  expected.translate(Vector3d(1, 2, 3)).translate(Vector3d(0.1, 0.2, 0.3)).translate(rp);
  expected.rotate(pre).rotate(R).rotate(post.transpose()).translate(-rp);
  expected.translate(Vector3d(-0.7, 0.8, 0.9)).translate(sp).scale(Vector3d(1.5, 2, 0.5)).translate(-sp);

  std::vector<const HX::Asset::Fbx::Object*> nodes;
  const auto scene = HX::Asset::loadSceneOrThrow(path, HX::Asset::FbxLoadFlags::kSkeleton);
  nodes = HX::Asset::orderedImportNodes(*scene);
  ASSERT_EQ(nodes.size(), 1u);
  const HX::Asset::Fbx::DMatrix local = nodes[0]->getLocalTransform();
  // Both matrices are stored column by column, so the 16 values can be compared index by index;
  // the translation sits at 12 to 14.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(local.m[size_t(i)], expected.matrix().data()[i], 1e-12) << i;
  const auto tree = FBXLoader::loadSkeleton(path, 1.0f);
  // The skeleton's translation is that of the complete product, not the stored (1, 2, 3): the
  // offsets and pivots move the joint's origin as well.
  EXPECT_TRUE(tree.localTranslations[0].isApprox(expected.translation().cast<float>(), 1e-6f));
}

INSTANTIATE_TEST_SUITE_P(Orders, FbxRotationOrderTest, ::testing::Range(0, 6));

// Mid-key values of constant, linear and cubic segments, by hand.
TEST_F(FbxTest, CurveInterpolation) {
  for (const Format f : kAllFormats) {
    DocumentBuilder d(f);
    d.settings(1, 1, 0, 1, 6);
    d.model({1, "Root", "Null"});
    d.connect(1, 0);
    const int64_t layer = d.stack(100, "Clip");
    // x: constant 2 then 8; y: linear 0 -> 10; z: cubic 0 -> 10 with slopes
    // 30 and -30 per second over 2 s; the weighted one with weights 0.5/0.25.
    const std::vector<KeySpec> x = {{0, 2, 0x2}, {2, 8, 0x2}};
    const std::vector<KeySpec> y = {{0, 0, 0x4}, {2, 10, 0x4}};
    // The first key describes the whole segment: 30 is the slope leaving it and -30 the slope
    // arriving at the next key. The second key needs no slopes, since no segment follows it.
    const std::vector<KeySpec> z = {{0, 0, 0x8, 30, -30}, {2, 10, 0x8}};
    const std::vector<KeySpec>* channels[3] = {&x, &y, &z};
    d.curveNode(110, layer, 1, "Lcl Translation", {7, 7, 7}, channels);
    // The added flag bits switch on a weight at both ends of the segment. The two weights share
    // one integer in units of 1/10000: the low 16 bits hold 5000, or 0.5, for the leaving side,
    // and the high 16 bits hold 2500, or 0.25, for the arriving side.
    const std::vector<KeySpec> w = {{0, 0, 0x8 | 0x3000000, 30, -30, (2500 << 16) | 5000}, {2, 10, 0x8}};
    const std::vector<KeySpec>* weighted[3] = {&w, nullptr, nullptr};
    d.curveNode(120, layer, 1, "Lcl Scaling", {7, 7, 7}, weighted);
    d.take("Clip", 0, 2);
    const std::string path = writeFile("curves.fbx", d.write());
    const auto scene = HX::Asset::loadSceneOrThrow(path, HX::Asset::FbxLoadFlags::kAnimation);
    const auto* l = scene->getAnimationStack(0)->getLayer(0);
    const auto* root = HX::Asset::orderedImportNodes(*scene)[0];
    const auto* t = l->getCurveNode(*root, "Lcl Translation");
    ASSERT_TRUE(t) << formatName(f);
    const auto at = [&](double s) { return t->getNodeLocalTransform(s); };
    // A constant segment keeps the value of its left key until the next key is reached, so halfway
    // to the 8 at 2 s the result is still exactly 2.
    EXPECT_EQ(at(1.0).x, 2.0);
    EXPECT_NEAR(at(0.5).y, 2.5, 1e-12);
    // Bezier 0, 20, -10, 10 (p1 = 0 + 30 * 2 / 3, p2 = 10 - (-30) * 2 / 3... = 30) at u = 0.25:
    const double p1 = 30 * 2.0 / 3, p2 = 10 + 30 * 2.0 / 3;
    // Without weights the time control points lie at thirds of the span, so the curve parameter
    // equals the fraction of time: 0.5 s of 2 s is 0.25. The terms are 8.4375 + 4.21875 + 0.15625
    // = 12.8125, above both key values, which a linear or clamped result would miss.
    const double u = 0.25, v = 0.75;
    EXPECT_NEAR(at(0.5).z, 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u * 10, 1e-5);
    EXPECT_EQ(at(-1).y, 0.0);  // ends hold
    EXPECT_EQ(at(5).y, 10.0);
    // Weighted: time control points 0.5 and 0.75 of the span, value control
    // points 0 + 30 * 1 and 10 + 30 * 0.5; at the parameter u = 0.5 the time
    // is 3/8 * 0.5 + 3/8 * 0.75 + 1/8 = 0.59375 of the span.
    const auto* s = l->getCurveNode(*root, "Lcl Scaling");
    ASSERT_TRUE(s);
    // The value control points are 30 and 25, so at parameter 0.5 the curve is at 11.25 + 9.375 +
    // 1.25 = 21.875. It is reached at 1.1875 s, not at 1 s: with weights the parameter has to be
    // solved from the time first, hence the looser tolerance.
    const double expected = 0.375 * 30 + 0.375 * 25 + 0.125 * 10;
    EXPECT_NEAR(s->getNodeLocalTransform(0.59375 * 2).x, expected, 1e-4) << formatName(f);
    EXPECT_EQ(s->getNodeLocalTransform(1).y, 7.0);  // no curve: the default
  }
}

TEST_F(FbxTest, ParentCyclesAreRefusedAndDeepChainsLoad) {
  // 1 -> 2 -> 3 -> 1 (A's first parent is C; its later link to the root is
  // ignored, the first one wins), and a node connected under itself.
  DocumentBuilder cycle(Format::BINARY_7500);
  cycle.model({1, "A", "LimbNode"});
  cycle.model({2, "B", "LimbNode"});
  cycle.model({3, "C", "LimbNode"});
  cycle.connect(2, 1);
  cycle.connect(3, 2);
  cycle.connect(1, 3);
  cycle.connect(1, 0);
  DocumentBuilder self(Format::ASCII_7500);
  self.model({1, "A", "LimbNode"});
  self.model({2, "Self", "Null"});
  self.connect(1, 0);
  self.connect(2, 2);
  // The cycle message starts at A and follows parents upwards: A's parent is C, C's is B, and B's
  // is A again. A node that is its own parent gets a separate, shorter message.
  const std::pair<std::string, std::string> cases[] = {
      {writeFile("cycle.fbx", cycle.write()), "nodes 'A' -> 'C' -> 'B' -> 'A' form a parent cycle"},
      {writeFile("self.fbx", self.write()), "node 'Self' is parented to itself"}};
  for (const auto& [path, reason] : cases) {
    try {
      FBXLoader::loadSkeleton(path, 1.0f);
      ADD_FAILURE() << reason;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to load FBX file '" + path + "': " + reason);
    }
  }

  // A single chain of 100000 joints, each under the one before and the first under the root. Code
  // that walks parents or children with one nested call per level would risk running out of stack
  // here, so the walks have to be loops.
  constexpr int kDepth = 100000;
  DocumentBuilder deep(Format::BINARY_7500_COMPRESSED);
  for (int i = 1; i <= kDepth; ++i) {
    deep.model({i, "j", "LimbNode", {0, 1, 0}});
    deep.connect(i, i - 1);
  }
  const auto chain = FBXLoader::loadSkeleton(writeFile("deep.fbx", deep.write()), 1.0f);
  ASSERT_EQ(chain.numJoints(), kDepth);
  EXPECT_EQ(chain.parentIndex(kDepth - 1), kDepth - 2);
}

// Malformed input: every case fails with the load message, never a crash.
TEST_F(FbxTest, MalformedFilesFailWithTheLoadMessage) {
  const std::string good = skeletonDocument(Format::BINARY_7500_COMPRESSED);
  std::vector<std::pair<std::string, std::string>> cases;  // bytes, expected reason prefix
  // The version number sits at bytes 23 to 26, so 20 bytes end before the header is complete.
  cases.push_back({good.substr(0, 20), "truncated binary header"});
  cases.push_back({"\n\n", "not an FBX file"});
  cases.push_back({good.substr(0, good.size() / 2), "record at offset"});
  std::string v61 = good;
  // The version is stored low byte first: 0xD4 and 0x17 make 0x17D4, which is 6100. The rest of
  // the file stays a valid newer one, so the refusal can only come from the version check.
  v61[23] = char(0xD4), v61[24] = char(0x17);  // 6100
  cases.push_back({v61, "unsupported FBX version 6100 (7000 or later required)"});
  cases.push_back({"; FBX 6.1.0 project file\nFBXHeaderExtension: {\n}\n", "unsupported FBX version 6100"});
  // 70 open braces go past the limit of 64 and are never closed. The depth has to be reported at
  // the level that exceeds it, before the parser gets to the missing end of the file.
  std::string nested;
  for (int i = 0; i < 70; ++i) nested += "A: {\n";
  cases.push_back({"; FBX 7.5.0 project file\n" + nested, "elements nested deeper than 64 levels"});
  std::vector<Node> tooDeep(1);
  Node* n = &tooDeep[0];
  // Builds the binary counterpart as a chain of single children. n points into a vector that was
  // just given its final size and is not resized again, so the pointer stays valid while the chain
  // grows below it.
  for (int i = 0; i < 70; ++i) {
    n->name = "N";
    n->children.resize(1);
    n = &n->children[0];
  }
  n->name = "Leaf";
  cases.push_back({write(tooDeep, Format::BINARY_7500), "records nested deeper than 64 levels"});
  // A compressed array declaring 2^32 - 1 doubles from a few bytes.
  std::string bomb = write({Node{"Objects", {}, {Node{"AnimationCurve", {I(5), S("c"), S("")},
                                                         {Node{"KeyTime", {ArrL({1, 2})}, {}}}}}}},
                           Format::BINARY_7500_COMPRESSED);
  // Skips the seven letters of the name and the one-byte type code to reach the array's element
  // count. Setting its four bytes to 0xFF declares 4294967295 elements, which must be refused from
  // the sizes alone and not by trying to allocate them.
  const size_t at = bomb.find("KeyTime") + 7 + 1;
  bomb[at] = bomb[at + 1] = bomb[at + 2] = bomb[at + 3] = char(0xFF);
  cases.push_back({bomb, "compressed array at offset"});
  cases.push_back({"; FBX 7.5.0 project file\nA: \"open", "unterminated string on line 2"});
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = writeFile("bad" + std::to_string(i) + ".fbx", cases[i].first);
    try {
      FBXLoader::loadMotion(path, -1, 30.0f, 1.0f);
      ADD_FAILURE() << i;
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Failed to load FBX file '" + path + "': " + cases[i].second;
      // Only the beginning is compared, because several of these messages go on with an offset or
      // further detail. The prefix includes the path, so each failure is also shown to name its
      // file.
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << i << ": " << e.what();
    }
  }
}

// ---- records real exporters write ---------------------------------------------

// Child lists ended the ways writers end them: the format's null record, a
// zero end offset over bytes that are not zero, and a 7.4-sized null record
// in a 7.5 file. All read the same skeleton and motion.
class FbxSentinelTest : public FbxTest, public ::testing::WithParamInterface<std::pair<Format, Sentinel>> {};

TEST_P(FbxSentinelTest, EveryNullRecordFormEndsItsList) {
  const auto [format, sentinel] = GetParam();
  const auto document = [format](Sentinel form) {
    DocumentBuilder d(format);
    d.model({12, "Hips", "LimbNode", {0, 100, 0}});
    d.model({13, "Spine", "LimbNode", {0, 10, 0}, {0, 0, 30}});
    d.connect(12, 0);
    d.connect(13, 12);
    const int64_t layer = d.stack(100, "Walk");
    const std::vector<KeySpec> z = {{0.0, 0.0}, {1.0, 90.0}};
    const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, &z};
    d.curveNode(110, layer, 12, "Lcl Rotation", {0, 0, 0}, channels);
    d.take("Walk", 0.0, 1.0);
    return d.write(0, form);
  };
  const auto expected =
      FBXLoader::loadMotion(writeFile("reference.fbx", document(Sentinel::NULL_RECORD)), -1, 24.0f, 1.0f);
  const auto motion = FBXLoader::loadMotion(writeFile("sentinel.fbx", document(sentinel)), -1, 24.0f, 1.0f);
  // When the parameter is the plain null record, both documents are the same and the comparisons
  // below prove nothing by themselves. The fixed joint count, frame count and quarter turn make
  // sure that case has really been read, and that no list ended early in both.
  ASSERT_EQ(motion.numJoints(), 2);
  EXPECT_EQ(motion.tree()->nodeNames(), expected.tree()->nodeNames());
  EXPECT_EQ(motion.tree()->localTranslations, expected.tree()->localTranslations);
  EXPECT_EQ(motion.localRotationsWxyzFlat(), expected.localRotationsWxyzFlat());
  ASSERT_EQ(motion.numFrames(), 25);
  const Eigen::Quaternionf quarter(Eigen::AngleAxisf(float(std::numbers::pi / 2), Eigen::Vector3f::UnitZ()));
  EXPECT_NEAR(motion.localRotation(24, 0).angularDistance(quarter), 0.0f, 1e-5f);
}

std::string sentinelCaseName(const ::testing::TestParamInfo<std::pair<Format, Sentinel>>& info) {
  // Indexed by the numeric value of Sentinel, so the names must stay in the order of the enum's
  // values.
  static const char* kNames[] = {"null_record", "zero_end_offset", "short_null_record"};
  return std::string(formatName(info.param.first)) + "_" + kNames[int(info.param.second)];
}

INSTANTIATE_TEST_SUITE_P(Forms, FbxSentinelTest,
                         ::testing::Values(std::pair{Format::BINARY_7400, Sentinel::NULL_RECORD},
                                           std::pair{Format::BINARY_7400, Sentinel::ZERO_END_OFFSET_ONLY},
                                           std::pair{Format::BINARY_7500, Sentinel::ZERO_END_OFFSET_ONLY},
                                           std::pair{Format::BINARY_7500_COMPRESSED, Sentinel::SHORT_NULL_RECORD}),
                         sentinelCaseName);

// A one-byte 'Z' property (Maya's audio records) reads as the integer it is;
// any other unknown type code is refused, naming its record.
TEST_F(FbxTest, ByteTypeCodeReadsAndUnknownCodesNameTheirRecord) {
  const auto document = [](char code) {
    DocumentBuilder d(Format::BINARY_7500);
    d.model({12, "Hips", "LimbNode", {}, {}, {1, 1, 1}, {P("Lcl Translation", "Lcl Translation", {Byte(code, -5), D(2), D(3)})}});
    d.connect(12, 0);
    // The same type code is used twice, in a model's property and in an audio record that the
    // skeleton has no use for. With 'Z' both must parse, since one unreadable property would stop
    // the whole file.
    d.objects().push_back(Node{"AudioLayer", {I(50), S("Audio"), S("")}, {Node{"Clip", {Byte(code, 7)}, {}}}});
    return d.write();
  };
  const auto tree = FBXLoader::loadSkeleton(writeFile("audio.fbx", document('Z')), 1.0f);
  ASSERT_EQ(tree.numJoints(), 1);
  // The byte is signed: -5 has to come back as -5, where an unsigned reading would give 251. It is
  // also widened to the same number type as the two doubles beside it.
  EXPECT_EQ(tree.localTranslations[0], Eigen::Vector3f(-5, 2, 3));
  const std::string path = writeFile("unknown.fbx", document('X'));
  try {
    FBXLoader::loadSkeleton(path, 1.0f);
    FAIL() << "an unknown type code was accepted";
  } catch (const std::runtime_error& e) {
    // 0x58 is the character 'X'. The model is written before the audio record, so the first
    // refusal names the property record 'P'; the offset after the prefix is left uncompared.
    const std::string prefix = "Failed to load FBX file '" + path + "': unknown property type code 0x58 in record 'P' at offset ";
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
  }
}

// ';' comments inside ASCII arrays (and a brace inside one) are skipped as
// blanks; the mesh reads as the file without them.
TEST_F(FbxTest, AsciiCommentsInsideArraysAreBlanks) {
  DocumentBuilder d(Format::ASCII_7500);
  d.model({10, "Body", "Mesh"});
  d.connect(10, 0);
  // One square with four corners. A polygon's last index is stored as its bitwise complement, so
  // -4 stands for corner 3 and closes the face.
  d.geometry(20, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, -4});
  d.connect(20, 10);
  const std::string plain = d.write();
  std::string commented = plain;
  const size_t vertices = commented.find("a: ", commented.find("Vertices:"));
  ASSERT_NE(vertices, std::string::npos);
  // Placed directly before the first number. The brace would end the element if the comment's text
  // were read as syntax, and the newline matters because a comment runs to the end of its line.
  commented.insert(vertices + 3, "; first corner } of four\n");
  const size_t comma = commented.find(',', commented.find("a: ", commented.find("PolygonVertexIndex:")));
  commented.insert(comma + 1, " ;corner 1;\n");
  commented.insert(commented.find('\n', commented.find("a: ", commented.find("PolygonVertexIndex:"))), " ; the end");
  const auto expected = FBXLoader::loadMeshes(writeFile("plain.fbx", plain), 1.0f);
  const auto meshes = FBXLoader::loadMeshes(writeFile("commented.fbx", commented), 1.0f);
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(meshes[0].mesh_data.positions, expected[0].mesh_data.positions);
  EXPECT_EQ(meshes[0].mesh_data.indices, expected[0].mesh_data.indices);
  // The square is split into two triangles with three positions each, not four shared corners. The
  // fixed count also keeps the comparison from passing on two meshes that are both empty.
  EXPECT_EQ(meshes[0].mesh_data.positions.size(), 6u);
}

// &quot;, &cr; and &lf; in names stand for the characters; a take named
// with them still names its stack's clip.
class FbxNameEscapeTest : public FbxTest, public ::testing::WithParamInterface<Format> {};

TEST_P(FbxNameEscapeTest, EscapesInNamesAreDecoded) {
  DocumentBuilder d(GetParam());
  d.model({12, "Arm&quot;L&quot; &amp; &cr;&lf;", "LimbNode"});
  d.connect(12, 0);
  d.stack(100, "Take &quot;1&quot;");
  // Stack and take are matched by name, so both have to be decoded alike. If they were not
  // matched, the clip would last 0 s, because this stack has no LocalStop; the end time of 2 s
  // checked below proves the match.
  d.take("Take &quot;1&quot;", 0.0, 2.0);
  const std::string path = writeFile("names.fbx", d.write());
  // Only the three escapes named above are decoded. &amp; is not one of them and must come through
  // unchanged, so general XML unescaping would fail here.
  EXPECT_EQ(FBXLoader::loadSkeleton(path, 1.0f).nodeName(0), "Arm\"L\" &amp; \r\n");
  const auto clips = FBXLoader::loadAnimationClipInfos(path);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].name, "Take \"1\"");
  EXPECT_EQ(clips[0].end_time, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, FbxNameEscapeTest, ::testing::Values(Format::BINARY_7400, Format::ASCII_7500),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
