// FBX joints where the file's nodes carry scale: skeletons, motions and skins
// against an evaluation of the same node transforms written here from the
// format's rules (not the loader's code), on documents the fixture writer
// makes; and the animated translations a motion carries or reports.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "animation/skeleton_state.h"
#include "asset/fbx/fbx_loader.h"
#include "fbx_skin_test_support.h"
#include "fbx_test_writer.h"
#include "tests/asset/import_test_files.h"
#include "test_support.h"

namespace {

using namespace HX::Test::FbxWriter;
using HX::Asset::FBXLoader;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// ---- the independent evaluation ---------------------------------------------
//
// A node's world transform as the FBX inherit types define it. RrSs and Rrs
// nodes never shear, so a node is a world rotation R, a per-axis world scale
// S and a position; RSrs is the plain product of local matrices, kept as the
// world linear map L = R * diag(S) for RrSs / Rrs nodes too. Rotations are
// XYZ Euler (x applied first) after the pre-rotation; no pivots.
struct TestNode {
  std::string name;
  int parent = -1;  // index into the same list, parents first
  Vector3d t = Vector3d::Zero(), r = Vector3d::Zero(), s = Vector3d::Ones(), pre = Vector3d::Zero();
  int inherit = 0;  // 0 RrSs, 1 RSrs, 2 Rrs
};

struct World {
  Matrix3d rotation, linear;
  Vector3d scale, position;
};

Matrix3d euler(const Vector3d& degrees) {
  const Vector3d a = degrees * (M_PI / 180.0);
  return (Eigen::AngleAxisd(a.z(), Vector3d::UnitZ()) * Eigen::AngleAxisd(a.y(), Vector3d::UnitY()) *
          Eigen::AngleAxisd(a.x(), Vector3d::UnitX()))
      .toRotationMatrix();
}

std::vector<World> evaluate(const std::vector<TestNode>& nodes) {
  std::vector<World> w(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TestNode& n = nodes[i];
    const Matrix3d local = euler(n.pre) * euler(n.r);
    if (n.parent < 0) {
      w[i] = {local, local * n.s.asDiagonal(), n.s, n.t};
      continue;
    }
    const World& p = w[size_t(n.parent)];
    World& o = w[i];
    o.position = p.position + p.linear * n.t;
    if (n.inherit == 1) {
      o.linear = p.linear * local * n.s.asDiagonal();
      o.rotation = Matrix3d::Zero();  // sheared in general: not compared
    } else {
      const Vector3d inherited = n.inherit == 0 ? p.scale : Vector3d(p.scale.cwiseQuotient(nodes[size_t(n.parent)].s));
      o.rotation = p.rotation * local;
      o.scale = inherited.cwiseProduct(n.s);
      o.linear = o.rotation * o.scale.asDiagonal();
    }
  }
  return w;
}

Eigen::Matrix4d worldMatrix(const World& w) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = w.linear;
  m.topRightCorner<3, 1>() = w.position;
  return m;
}

std::vector<double> columnMajor(const Eigen::Matrix4d& m) { return std::vector<double>(m.data(), m.data() + 16); }

// World positions and rotations of a skeleton from its local transforms.
void forwardKinematics(const std::vector<int>& parents, const std::vector<Eigen::Vector3f>& t,
                       const std::vector<Eigen::Quaternionf>& q, std::vector<Vector3d>& positions,
                       std::vector<Eigen::Quaterniond>& rotations) {
  positions.resize(parents.size());
  rotations.resize(parents.size());
  for (size_t j = 0; j < parents.size(); ++j) {
    const int p = parents[j];
    rotations[j] = p < 0 ? q[j].cast<double>() : rotations[size_t(p)] * q[j].cast<double>();
    positions[j] = p < 0 ? t[j].cast<double>() : Vector3d(positions[size_t(p)] + rotations[size_t(p)] * t[j].cast<double>());
  }
}

// ---- documents -----------------------------------------------------------------

// `inheritType`: the InheritType the model writes; none: the property is
// left out.
int64_t addModel(DocumentBuilder& d, int64_t id, const TestNode& n, const std::string& kind,
                 std::optional<int64_t> inheritType) {
  std::vector<Node> extra;
  if (inheritType) extra.push_back(P("InheritType", "enum", {I(*inheritType)}));
  if (n.pre != Vector3d::Zero()) extra.push_back(P("PreRotation", "Vector3D", {D(n.pre.x()), D(n.pre.y()), D(n.pre.z())}));
  d.model({id, n.name, kind, {n.t.x(), n.t.y(), n.t.z()}, {n.r.x(), n.r.y(), n.r.z()}, {n.s.x(), n.s.y(), n.s.z()}, extra});
  return id;
}

int64_t addModel(DocumentBuilder& d, int64_t id, const TestNode& n, const std::string& kind) {
  return addModel(d, id, n, kind, n.inherit);
}

// Three chains Root_k > A_k > B_k > C_k with the scales of a real rig
// (0.56 / 1.36 / 0.76 on three joints, a scaled top node), every node of
// chain k with InheritType k.
std::vector<TestNode> scaledChains() {
  std::vector<TestNode> nodes;
  for (int k = 0; k < 3; ++k) {
    const int root = int(nodes.size());
    const std::string tag = std::to_string(k);
    const Vector3d none = Vector3d::Zero();
    nodes.push_back({"Root" + tag, -1, {1, 2, 3}, {0, 0, 30}, {0.56, 1.36, 0.76}, none, k});
    nodes.push_back({"A" + tag, root, {10, 0, 0}, {0, 40, 0}, {1.36, 0.76, 0.56}, none, k});
    nodes.push_back({"B" + tag, root + 1, {0, 8, 3}, {20, 0, 0}, {0.76, 0.56, 1.36}, {0, 0, 15}, k});
    nodes.push_back({"C" + tag, root + 2, {5, 5, 5}, none, {1, 1, 1}, none, k});
  }
  return nodes;
}

// The link matrix a cluster on node c carries: the node's world matrix, or
// (`productLinks`) the plain product of the local matrices from the root,
// which is what an exporter that ignores the inherit type writes.
Eigen::Matrix4d clusterLink(const std::vector<TestNode>& nodes, size_t c, bool productLinks) {
  std::vector<TestNode> linked = nodes;
  if (productLinks)
    for (TestNode& n : linked) n.inherit = 1;
  return worldMatrix(evaluate(linked)[c]);
}

// The chains as a document: node i gets id 100 + i; a mesh (one triangle of
// control points 3k..3k+2 per chain, at the origin) skinned by one cluster
// per chain on C_k with the bind of clusterLink; an optional rotation curve
// from `fromDegrees` to `toDegrees` about Y on `animated` over one second.
std::string chainsDocument(const std::vector<TestNode>& nodes, const std::vector<std::string>& animated = {},
                           double fromDegrees = 0, double toDegrees = 0, bool productLinks = false) {
  DocumentBuilder d(Format::BINARY_7500);
  d.settings(1, 1, 0, 1, 6);  // 30 Hz
  for (size_t i = 0; i < nodes.size(); ++i) {
    addModel(d, int64_t(100 + i), nodes[i], nodes[i].parent < 0 ? "Null" : "LimbNode");
    d.connect(int64_t(100 + i), nodes[i].parent < 0 ? 0 : int64_t(100 + nodes[i].parent));
  }
  std::vector<double> vertices;
  std::vector<int64_t> polygons;
  for (int k = 0; k < 3; ++k) {
    vertices.insert(vertices.end(), {double(k), 0, 0, double(k) + 1, 0, 0, double(k), 1, 0});
    polygons.insert(polygons.end(), {3 * k, 3 * k + 1, ~(3 * k + 2)});
  }
  d.model({10, "Body", "Mesh"});
  d.connect(10, 0);
  d.geometry(20, vertices, polygons);
  d.connect(20, 10);
  d.skin(30);
  d.connect(30, 20);
  for (int k = 0; k < 3; ++k) {
    const size_t c = size_t(4 * k + 3);
    const Eigen::Matrix4d link = clusterLink(nodes, c, productLinks);
    d.cluster(40 + k, {3 * k, 3 * k + 1, 3 * k + 2}, {1, 1, 1}, columnMajor(link.inverse()), columnMajor(link));
    d.connect(40 + k, 30);
    d.connect(int64_t(100 + c), 40 + k);
  }
  const int64_t layer = d.stack(900, "Clip");
  int64_t curve = 1000;
  for (const std::string& name : animated) {
    size_t i = 0;
    while (nodes[i].name != name) ++i;
    const std::vector<KeySpec> y = {{0.0, fromDegrees}, {1.0, toDegrees}};
    const std::vector<KeySpec>* channels[3] = {nullptr, &y, nullptr};
    d.curveNode(curve, layer, int64_t(100 + i), "Lcl Rotation",
                {nodes[i].r.x(), nodes[i].r.y(), nodes[i].r.z()}, channels);
    curve += 10;
  }
  d.take("Clip", 0.0, 1.0);
  return d.write();
}

class FbxNodeEvaluationTest : public HX::Test::NoUnexpectedWarnings {
 protected:
  std::string writeFile(const std::string& name, const std::string& bytes) {
    return HX::Test::writeFileBytes(dir_.path() / name, bytes).string();
  }
  HX::Test::TempDir dir_;
};

// Every joint sits where the file puts it, under each inherit type; RrSs
// and Rrs joints also turn as the file's nodes do.
TEST_F(FbxNodeEvaluationTest, RestSkeletonMatchesTheFileUnderEveryInheritType) {
  const std::vector<TestNode> nodes = scaledChains();
  const std::vector<World> expected = evaluate(nodes);
  const auto tree = FBXLoader::loadSkeleton(writeFile("chains.fbx", chainsDocument(nodes)), 1.0f);
  ASSERT_EQ(tree.numJoints(), int(nodes.size()));
  std::vector<Vector3d> positions;
  std::vector<Eigen::Quaterniond> rotations;
  forwardKinematics(tree.parentIndices(), tree.localTranslations, tree.localRotations, positions, rotations);
  double extent = 0.0;
  for (const World& w : expected) extent = std::max(extent, w.position.norm());
  for (size_t j = 0; j < nodes.size(); ++j) {
    SCOPED_TRACE(nodes[j].name);
    EXPECT_EQ(tree.nodeName(int(j)), nodes[j].name);
    EXPECT_LT((positions[j] - expected[j].position).norm(), 1e-5 * extent);
    if (nodes[j].inherit != 1) {
      EXPECT_LT((rotations[j].toRotationMatrix() - expected[j].rotation).norm(), 1e-5);
    }
  }
  // The scale matters here: the same nodes unscaled put the joints far off.
  std::vector<TestNode> unscaled = nodes;
  for (TestNode& n : unscaled) n.s = Vector3d::Ones();
  const std::vector<World> without = evaluate(unscaled);
  double off = 0.0;
  for (size_t j = 0; j < nodes.size(); ++j) off = std::max(off, (without[j].position - expected[j].position).norm());
  EXPECT_GT(off, 0.2 * extent);
}

// What a node means whose InheritType says no mode: left out (of the node
// and of its template) or a value outside 0..2, it is the plain product,
// RSrs, FBX's default; a template's value stands for every node that writes
// none, and a node's own value for itself.
struct UnsaidInheritCase {
  std::string name;
  std::optional<int64_t> written;    // the nodes' own InheritType; none: left out
  std::optional<int64_t> templated;  // the FbxNode template's; none: no template
  int meaning;                       // the inherit type the nodes compose by
};

class FbxUnsaidInheritTest : public FbxNodeEvaluationTest, public ::testing::WithParamInterface<UnsaidInheritCase> {};

TEST_P(FbxUnsaidInheritTest, NodeComposesAsItsFileMeans) {
  const UnsaidInheritCase& c = GetParam();
  // The scaled chain of the rest test: A turns under Root's non-uniform
  // scale, so B and C stand apart under RrSs, RSrs and Rrs.
  std::vector<TestNode> nodes = scaledChains();
  nodes.resize(4);
  DocumentBuilder d(Format::ASCII_7500);
  d.settings(1, 1, 0, 1, 6);
  if (c.templated) d.modelTemplate({P("InheritType", "enum", {I(*c.templated)})});
  for (size_t i = 0; i < nodes.size(); ++i) {
    addModel(d, int64_t(100 + i), nodes[i], i == 0 ? "Null" : "LimbNode", c.written);
    d.connect(int64_t(100 + i), nodes[i].parent < 0 ? 0 : int64_t(100 + nodes[i].parent));
  }
  const auto tree = FBXLoader::loadSkeleton(writeFile("unsaid.fbx", d.write()), 1.0f);
  std::vector<Vector3d> positions;
  std::vector<Eigen::Quaterniond> rotations;
  forwardKinematics(tree.parentIndices(), tree.localTranslations, tree.localRotations, positions, rotations);
  for (TestNode& n : nodes) n.inherit = c.meaning;
  const std::vector<World> expected = evaluate(nodes);
  double extent = 0.0, apart = 0.0;  // apart: how far the nearest other meaning puts a joint
  for (const World& w : expected) extent = std::max(extent, w.position.norm());
  for (int other = 0; other < 3; ++other) {
    if (other == c.meaning) continue;
    for (TestNode& n : nodes) n.inherit = other;
    const std::vector<World> elsewhere = evaluate(nodes);
    double off = 0.0;
    for (size_t j = 0; j < nodes.size(); ++j)
      off = std::max(off, (elsewhere[j].position - expected[j].position).norm());
    apart = apart == 0.0 ? off : std::min(apart, off);
  }
  EXPECT_GT(apart, 0.05 * extent);
  for (size_t j = 0; j < nodes.size(); ++j)
    EXPECT_LT((positions[j] - expected[j].position).norm(), 1e-5 * extent) << nodes[j].name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FbxUnsaidInheritTest,
    ::testing::Values(UnsaidInheritCase{"left_out", std::nullopt, std::nullopt, 1},
                      UnsaidInheritCase{"mode_7", 7, std::nullopt, 1},
                      UnsaidInheritCase{"mode_minus_1", -1, std::nullopt, 1},
                      UnsaidInheritCase{"template_0", std::nullopt, 0, 0},
                      UnsaidInheritCase{"template_2", std::nullopt, 2, 2},
                      UnsaidInheritCase{"own_0_over_template_1", 0, 1, 0}),
    [](const auto& info) { return info.param.name; });

// The engine's skin (joint global x inverse bind) is the file's
// deformation, C's global now x inverse(link) x p, at rest and while a
// scaled chain turns, under every inherit type: with links that are the
// nodes' world matrices (the skin stays on its bind at rest) and with links
// an exporter computed as plain products, where the skin follows the
// skeleton's own globals, not the link.
class FbxScaledSkinTest : public FbxNodeEvaluationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FbxScaledSkinTest, SkinOfScaledJointsFollowsTheFile) {
  const bool productLinks = GetParam();
  std::vector<TestNode> nodes = scaledChains();
  const double from = 40, to = 130;  // A0 and A2 turn about Y over the clip
  const auto character = FBXLoader::loadCharacter(
      writeFile("skin.fbx", chainsDocument(nodes, {"A0", "A2"}, from, to, productLinks)), 0, 0.0f, 1.0f);
  const auto& motion = character.motion;
  ASSERT_EQ(motion.numFrames(), 31);
  HX::Test::CpuSkinInputs inputs(character.skinned_meshes.at(0).skinned_mesh_data);
  double linkError = 0.0;  // how far the links are from the nodes' rest globals
  for (int k = 0; k < 3; ++k)
    linkError = std::max(linkError, (clusterLink(nodes, size_t(4 * k + 3), productLinks) -
                                     worldMatrix(evaluate(nodes)[size_t(4 * k + 3)]))
                                        .norm());
  EXPECT_EQ(linkError > 1.0, productLinks) << linkError;
  for (const int frame : {0, 15, 30}) {
    SCOPED_TRACE(frame);
    const double degrees = from + (to - from) * frame / 30.0;
    for (const int k : {0, 2}) nodes[size_t(4 * k + 1)].r.y() = degrees;
    const std::vector<World> now = evaluate(nodes);
    inputs.globals = HX::Test::frameGlobalMatrices(motion, frame);
    for (size_t j = 0; j < nodes.size(); ++j) {
      if (nodes[j].inherit != 1) {
        const Vector3d position = inputs.globals[j].topRightCorner<3, 1>().cast<double>();
        EXPECT_LT((position - now[j].position).norm(), 1e-4) << nodes[j].name;
      }
    }
    const auto skinned = inputs.skin().positions;
    for (size_t v = 0; v < skinned.size(); ++v) {
      const int k = inputs.bones[v][0];
      if (frame > 0 && k == 1) continue;  // the RSrs chain stays at rest (nothing of it turns)
      const size_t c = size_t(4 * k + 3);
      const Vector3d p = inputs.positions[v].cast<double>();
      const Eigen::Matrix4d link = clusterLink(scaledChains(), c, productLinks);
      const Vector3d file = (worldMatrix(now[c]) * link.inverse() * p.homogeneous()).head<3>();
      EXPECT_LT((skinned[v].cast<double>() - file).norm(), 1e-4) << "vertex " << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, FbxScaledSkinTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "product_links" : "world_links"; });

// ---- animated translations -----------------------------------------------------

struct CarryCase {
  std::string name;
  bool sibling;       // a Leg beside Hips under Top
  bool animateScale;  // Spine's scale animated (held by the shape deviations; it moves the Head)
  std::vector<std::string> travelling;  // static joints a carried walk moves, named in a warning
  std::vector<std::string> dropped;     // joints the dropped-channel warning names; empty: no such warning
};

// The number in `warning` that follows `label`.
double figureAfter(const std::string& warning, const std::string& label) {
  const size_t at = warning.find(label);
  EXPECT_NE(at, std::string::npos) << warning;
  return at == std::string::npos ? 0.0 : std::stod(warning.substr(at + label.size()));
}

class FbxRootTranslationTest : public FbxNodeEvaluationTest, public ::testing::WithParamInterface<CarryCase> {};

// Top (static, turned and scaled) > Hips (walks) > Spine (turns) > Head.
// Alone under Top, the hips' translation is the motion's root translation
// and every joint below Top keeps the file's world position, while Top
// travels with the walk and a warning names it with how far it strays;
// beside a Leg the walk cannot be carried, and one warning names what is
// dropped.
TEST_P(FbxRootTranslationTest, HipsTranslationIsCarriedOrReported) {
  const CarryCase& c = GetParam();
  std::vector<TestNode> nodes = {{"Top", -1, {0, 0, 0}, {-90, 0, 0}, {2, 2, 2}},
                                 {"Hips", 0, {0, 90, 0}},
                                 {"Spine", 1, {0, 10, 0}},
                                 {"Head", 2, {0, 12, 0}}};
  if (c.sibling) nodes.push_back({"Leg", 0, {10, 80, 0}});
  DocumentBuilder d(Format::ASCII_7500);
  d.settings(1, 1, 0, 1, 6);
  for (size_t i = 0; i < nodes.size(); ++i) {
    addModel(d, int64_t(100 + i), nodes[i], i == 0 ? "Null" : "LimbNode");
    d.connect(int64_t(100 + i), nodes[i].parent < 0 ? 0 : int64_t(100 + nodes[i].parent));
  }
  const int64_t layer = d.stack(900, "Walk");
  const Vector3d walk0(0, 90, 0), walk1(100, 95, -20);
  const std::vector<KeySpec> tx = {{0, walk0.x()}, {1, walk1.x()}}, ty = {{0, walk0.y()}, {1, walk1.y()}},
                             tz = {{0, walk0.z()}, {1, walk1.z()}}, rz = {{0, 0}, {1, 45}}, sy = {{0, 1}, {1, 1.5}};
  const std::vector<KeySpec>* translation[3] = {&tx, &ty, &tz};
  const std::vector<KeySpec>* rotation[3] = {nullptr, nullptr, &rz};
  const std::vector<KeySpec>* scaling[3] = {nullptr, &sy, nullptr};
  d.curveNode(1000, layer, 101, "Lcl Translation", {walk0.x(), walk0.y(), walk0.z()}, translation);
  d.curveNode(1010, layer, 102, "Lcl Rotation", {0, 0, 0}, rotation);
  if (c.animateScale) d.curveNode(1020, layer, 102, "Lcl Scaling", {1, 1, 1}, scaling);
  d.take("Walk", 0.0, 1.0);
  const std::string path = writeFile("walk.fbx", d.write());

  const auto result = FBXLoader::parse(path, 0, 0.0f, 1.0f);
  const std::string printed = takeStderr();
  const auto& motion = result.character.motion;
  ASSERT_EQ(motion.numFrames(), 31);
  const auto positions = motion.globalPositions();
  // What the joints cannot hold the motion's shape deviations do: its
  // global matrices keep the file's places, a rigid motion carries none.
  const bool deviates = c.animateScale || !c.dropped.empty();
  EXPECT_EQ(motion.hasShapeDeviations(), deviates);
  double dropped = 0.0, travelled = 0.0;
  for (int f = 0; f < motion.numFrames(); ++f) {
    const double u = f / 30.0;
    nodes[1].t = walk0 + u * (walk1 - walk0);
    nodes[2].r.z() = 45 * u;
    if (c.animateScale) nodes[2].s.y() = 1 + 0.5 * u;
    const std::vector<World> file = evaluate(nodes);
    const std::vector<Eigen::Matrix4f> matrices = HX::Test::frameGlobalMatrices(motion, f);
    for (size_t j = 0; j < nodes.size() && deviates; ++j)
      EXPECT_LT((matrices[j].topRightCorner<3, 1>().cast<double>() - file[j].position).norm(), 1e-3)
          << nodes[j].name << " frame " << f;
    // Top travels with the carried walk by design; the warning's figure
    // counts it too, as it counts every joint.
    for (size_t j = 0; j < nodes.size(); ++j) {
      const double d = (positions[size_t(f) * nodes.size() + j].cast<double>() - file[j].position).norm();
      if (c.dropped.empty() && j > 0) {
        EXPECT_LT(d, 1e-3) << nodes[j].name << " frame " << f;
      }
      dropped = std::max(dropped, d);
      if (std::find(c.travelling.begin(), c.travelling.end(), nodes[j].name) != c.travelling.end())
        travelled = std::max(travelled, d);
    }
  }
  const std::vector<std::string>& warnings = result.diagnostics.warnings;
  ASSERT_EQ(warnings.size(), size_t(!c.travelling.empty()) + size_t(!c.dropped.empty()));
  if (warnings.empty()) {
    EXPECT_EQ(printed, "");
    return;
  }
  for (const std::string& w : warnings) {
    EXPECT_EQ(w.rfind("clip 'Walk': ", 0), 0u) << w;
    EXPECT_NE(printed.find(w), std::string::npos) << "the warning block names it too";
  }
  if (!c.travelling.empty()) {
    const std::string& w = warnings.front();
    EXPECT_NE(w.find("joint 'Hips' is carried as the motion's root translation"), std::string::npos) << w;
    for (const std::string& joint : c.travelling) EXPECT_NE(w.find("'" + joint + "'"), std::string::npos) << w;
    EXPECT_GT(travelled, 50.0);  // the walk's reach: Top goes wherever the hips go
    EXPECT_NEAR(figureAfter(w, "up to "), travelled, 1e-3 * travelled) << w;
  }
  if (!c.dropped.empty()) {
    const std::string& w = warnings.back();
    for (const std::string& joint : c.dropped) EXPECT_NE(w.find("'" + joint + "'"), std::string::npos) << w;
    EXPECT_NEAR(figureAfter(w, "largest displacement dropped "), dropped, 1e-3 * dropped) << w;
    EXPECT_TRUE(w.ends_with("; the motion's global matrices, which skins deform by, keep the file's places")) << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FbxRootTranslationTest,
                         ::testing::Values(CarryCase{"single_chain_carried", false, false, {"Top"}, {}},
                                           CarryCase{"sibling_drops_the_walk", true, false, {}, {"Hips"}},
                                           CarryCase{"animated_scale_dropped", false, true, {"Top"}, {"Head"}}),
                         [](const auto& info) { return info.param.name; });

// ---- several roots, geometric offsets, scale that is not inherited --------------

// The motion of `path`'s clip 0 at `fps` against `evaluate` of `nodes` as
// `pose(frame, nodes)` animates them: the largest distance of any joint
// from the file's position over every frame.
template <class Pose>
double largestJointError(const HX::Animation::SkeletonMotion& motion, std::vector<TestNode> nodes, Pose pose) {
  const auto positions = motion.globalPositions();
  double worst = 0.0;
  for (int f = 0; f < motion.numFrames(); ++f) {
    pose(f, nodes);
    const std::vector<World> file = evaluate(nodes);
    for (size_t j = 0; j < nodes.size(); ++j)
      worst = std::max(worst, (positions[size_t(f) * nodes.size() + j].cast<double>() - file[j].position).norm());
  }
  return worst;
}

// A document of `nodes` (ids 100 + i; roots are nulls), 30 Hz, with linear
// curves on one second of a clip "Clip": (node, property, channel, from, to).
struct Curve {
  std::string node, property;
  int axis;
  double from, to;
};
std::string animatedDocument(const std::vector<TestNode>& nodes, const std::vector<Curve>& curves,
                             Format format = Format::BINARY_7500) {
  DocumentBuilder d(format);
  d.settings(1, 1, 0, 1, 6);
  for (size_t i = 0; i < nodes.size(); ++i) {
    addModel(d, int64_t(100 + i), nodes[i], nodes[i].parent < 0 ? "Null" : "LimbNode");
    d.connect(int64_t(100 + i), nodes[i].parent < 0 ? 0 : int64_t(100 + nodes[i].parent));
  }
  const int64_t layer = d.stack(900, "Clip");
  int64_t id = 1000;
  std::vector<std::vector<KeySpec>> keys;
  keys.reserve(curves.size());
  for (const Curve& c : curves) {
    size_t i = 0;
    while (nodes[i].name != c.node) ++i;
    keys.push_back({{0.0, c.from}, {1.0, c.to}});
    const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, nullptr};
    channels[c.axis] = &keys.back();
    const Vector3d& rest = c.property == "Lcl Rotation" ? nodes[i].r : c.property == "Lcl Scaling" ? nodes[i].s : nodes[i].t;
    d.curveNode(id, layer, int64_t(100 + i), c.property, {rest.x(), rest.y(), rest.z()}, channels);
    id += 10;
  }
  d.take("Clip", 0.0, 1.0);
  return d.write();
}

// Two root nulls, each with its own place, and one animated chain: every
// joint, the second root and its child included, stays where the file puts
// it in every frame.
TEST_F(FbxNodeEvaluationTest, EveryRootKeepsItsOwnPlaceInEveryFrame) {
  const std::vector<TestNode> nodes = {{"RootA", -1, {-3.33, 0, 6.67}},
                                       {"Arm", 0, {0, 5, 0}},
                                       {"Hand", 1, {0, 4, 0}},
                                       {"RootB", -1, {-10, 6.67, 0}, {0, 0, 30}},
                                       {"Prop", 3, {2, 0, 0}}};
  for (const Format format : {Format::BINARY_7500, Format::ASCII_7500}) {
    SCOPED_TRACE(formatName(format));
    const std::string path =
        writeFile("roots.fbx", animatedDocument(nodes, {{"Arm", "Lcl Rotation", 1, 0, 90}}, format));
    const auto result = FBXLoader::parse(path, 0, 0.0f, 1.0f);
    const auto& motion = result.character.motion;
    ASSERT_EQ(motion.numFrames(), 31);
    EXPECT_TRUE(result.diagnostics.warnings.empty());
    EXPECT_LT(largestJointError(motion, nodes, [](int f, std::vector<TestNode>& n) { n[1].r.y() = 3.0 * f; }), 1e-4);
    // The rest skeleton and its zero pose place the second root too.
    const auto tree = std::make_shared<const HX::Animation::SkeletonTree>(FBXLoader::loadSkeleton(path, 1.0f));
    const auto rest = HX::Animation::SkeletonState::zeroPose(tree).computeGlobalPositions();
    const std::vector<World> file = evaluate(nodes);
    for (size_t j = 0; j < nodes.size(); ++j)
      EXPECT_LT((rest[j].cast<double>() - file[j].position).norm(), 1e-5) << nodes[j].name;
  }
}

// A skinned mesh whose node carries a geometric offset (translation,
// rotation, non-uniform scale, as 3ds Max writes an object offset): at rest
// and in an animated frame every vertex and normal is where the file's
// deformation puts it, bone world now x bone world at bind^-1 x mesh global
// x geometric x p, on the CPU skin and through the GPU skin's palette.
TEST_F(FbxNodeEvaluationTest, SkinnedMeshAppliesItsNodesGeometricTransform) {
  std::vector<TestNode> nodes = {{"Root", -1, {1, 0, 0}}, {"Bone", 0, {0, 2, 0}, {0, 0, 10}}};
  const Vector3d meshT(0.5, 0, -1), geoT(3, 1, 0), geoR(0, 0, 90), geoS(2, 1, 0.5);
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  DocumentBuilder d(Format::BINARY_7500);
  d.settings(1, 1, 0, 1, 6);
  for (size_t i = 0; i < nodes.size(); ++i) {
    addModel(d, int64_t(100 + i), nodes[i], i == 0 ? "Null" : "LimbNode");
    d.connect(int64_t(100 + i), i == 0 ? 0 : 100);
  }
  d.model({10, "Body", "Mesh", {meshT.x(), meshT.y(), meshT.z()}, {}, {1, 1, 1},
           {P("GeometricTranslation", "Vector3D", {D(geoT.x()), D(geoT.y()), D(geoT.z())}),
            P("GeometricRotation", "Vector3D", {D(geoR.x()), D(geoR.y()), D(geoR.z())}),
            P("GeometricScaling", "Vector3D", {D(geoS.x()), D(geoS.y()), D(geoS.z())})}});
  d.connect(10, 0);
  const std::vector<double> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0};
  d.geometry(20, points, {0, 1, ~2, 0, 3, ~1},
             {DocumentBuilder::layer("LayerElementNormal", "Normals", "ByVertice", normals)});
  d.connect(20, 10);
  d.skin(30);
  d.connect(30, 20);
  const std::vector<World> bind = evaluate(nodes);
  Eigen::Matrix4d meshGlobal = Eigen::Matrix4d::Identity();
  meshGlobal.topRightCorner<3, 1>() = meshT;
  const Eigen::Matrix4d link = worldMatrix(bind[1]);
  d.cluster(40, {0, 1, 2, 3}, {1, 1, 1, 1}, columnMajor(link.inverse() * meshGlobal), columnMajor(link));
  d.connect(40, 30);
  d.connect(101, 40);
  const int64_t layer = d.stack(900, "Clip");
  const std::vector<KeySpec> turn = {{0.0, 0.0}, {1.0, 60.0}};
  const std::vector<KeySpec>* channels[3] = {nullptr, &turn, nullptr};
  d.curveNode(1000, layer, 101, "Lcl Rotation", {0, 0, 10}, channels);
  d.take("Clip", 0.0, 1.0);
  const auto character = FBXLoader::loadCharacter(writeFile("offset.fbx", d.write()), 0, 0.0f, 1.0f);
  const auto& skinned = character.skinned_meshes.at(0).skinned_mesh_data;

  Eigen::Matrix4d geometric = Eigen::Matrix4d::Identity();
  geometric.topLeftCorner<3, 3>() = euler(geoR) * geoS.asDiagonal();
  geometric.topRightCorner<3, 1>() = geoT;
  HX::Test::CpuSkinInputs inputs(skinned);
  for (const int frame : {0, 20}) {
    SCOPED_TRACE(frame);
    nodes[1].r.y() = 2.0 * frame;
    const Eigen::Matrix4d deform = worldMatrix(evaluate(nodes)[1]) * link.inverse() * meshGlobal * geometric;
    inputs.globals = HX::Test::frameGlobalMatrices(character.motion, frame);
    const auto cpu = inputs.skin();
    const auto palette = HX::Animation::Skinning::computeSkinningMatrices(inputs.nodes, inputs.inverseBinds, inputs.globals);
    ASSERT_EQ(cpu.positions.size(), inputs.positions.size());
    for (size_t v = 0; v < cpu.positions.size(); ++v) {
      // The vertex's control point is the one whose deformed place is
      // nearest; its file normal moves by the deformation's inverse transpose.
      double best = 1e30;
      size_t cp = 0;
      for (size_t c = 0; c < 4; ++c) {
        const Vector3d p(points[3 * c], points[3 * c + 1], points[3 * c + 2]);
        const double e = (cpu.positions[v].cast<double>() - (deform * p.homogeneous()).head<3>()).norm();
        if (e < best) best = e, cp = c;
      }
      EXPECT_LT(best, 1e-4) << "vertex " << v;
      const Vector3d n(normals[3 * cp], normals[3 * cp + 1], normals[3 * cp + 2]);
      const Vector3d fileNormal = (deform.topLeftCorner<3, 3>().inverse().transpose() * n).normalized();
      EXPECT_LT((cpu.normals[v].cast<double>() - fileNormal).norm(), 1e-4) << "vertex " << v;
      const Eigen::Vector3f gpu = (palette[size_t(inputs.bones[v][0])] * inputs.positions[v].homogeneous()).head<3>();
      EXPECT_LT((gpu - cpu.positions[v]).norm(), 1e-5f) << "vertex " << v;
    }
  }
}

// A chain whose joints do not inherit scale (Rrs) under a joint with
// animated scale: the warning's figure is the largest distance of any joint
// from the file's position, the nodes that travel with the carried
// translation included.
TEST_F(FbxNodeEvaluationTest, AnimatedScaleWarningMeasuresEveryJoint) {
  const std::vector<TestNode> nodes = {{"Top", -1, {0, 0, 0}},
                                       {"A", 0, {0, 0, 0}},
                                       {"B", 1, {10, 0, 0}, Vector3d::Zero(), Vector3d::Ones(), Vector3d::Zero(), 2},
                                       {"C", 2, {0, 5, 0}, Vector3d::Zero(), Vector3d::Ones(), Vector3d::Zero(), 2}};
  const auto result = FBXLoader::parse(
      writeFile("rrs.fbx", animatedDocument(nodes, {{"A", "Lcl Scaling", 0, 1.0, 2.5}})), 0, 0.0f, 1.0f);
  takeStderr();
  const double lost = largestJointError(result.character.motion, nodes,
                                        [](int f, std::vector<TestNode>& n) { n[1].s.x() = 1.0 + 1.5 * f / 30.0; });
  EXPECT_GT(lost, 14.9);  // B's place moves 15 units, and the motion can carry only the chain above it
  // B's move is carried (Top and A travel with it, which the one warning
  // says); A's scale, which moves no translation under Rrs, the motion's
  // shape deviations hold.
  ASSERT_EQ(result.diagnostics.warnings.size(), 1u);
  const std::string& w = result.diagnostics.warnings[0];
  EXPECT_NE(w.find("static joints 'Top', 'A' above it travel"), std::string::npos) << w;
  EXPECT_NEAR(figureAfter(w, "up to "), lost, 1e-3 * lost) << w;
  EXPECT_TRUE(result.character.motion.hasShapeDeviations());
}

}  // namespace
