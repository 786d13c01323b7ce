// FBX joints where the file's nodes carry scale: skeletons, motions and skins
// against an evaluation of the same node transforms written here from the
// format's rules (not the loader's code), on documents the fixture writer
// makes; and the animated translations a motion carries or reports.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "asset/fbx_loader.h"
#include "fbx_skin_test_support.h"
#include "fbx_test_writer.h"
#include "import_test_files.h"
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

int64_t addModel(DocumentBuilder& d, int64_t id, const TestNode& n, const std::string& kind) {
  std::vector<Node> extra = {P("InheritType", "enum", {I(n.inherit)})};
  if (n.pre != Vector3d::Zero()) extra.push_back(P("PreRotation", "Vector3D", {D(n.pre.x()), D(n.pre.y()), D(n.pre.z())}));
  d.model({id, n.name, kind, {n.t.x(), n.t.y(), n.t.z()}, {n.r.x(), n.r.y(), n.r.z()}, {n.s.x(), n.s.y(), n.s.z()}, extra});
  return id;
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

// The chains as a document: node i gets id 100 + i; a mesh (one triangle of
// control points 3k..3k+2 per chain, at the origin) skinned by one cluster
// per chain on C_k with the bind of `nodes`; an optional rotation curve
// from `fromDegrees` to `toDegrees` about Y on `animated` over one second.
std::string chainsDocument(const std::vector<TestNode>& nodes, const std::vector<std::string>& animated = {},
                           double fromDegrees = 0, double toDegrees = 0) {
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
  const std::vector<World> rest = evaluate(nodes);
  for (int k = 0; k < 3; ++k) {
    const size_t c = size_t(4 * k + 3);
    const Eigen::Matrix4d link = worldMatrix(rest[c]);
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

// The engine's skin (joint global x inverse bind) leaves every vertex where
// the file's bind puts it at rest, and follows the file's deformation when
// a scaled chain turns.
TEST_F(FbxNodeEvaluationTest, SkinOfScaledJointsFollowsTheFile) {
  std::vector<TestNode> nodes = scaledChains();
  const std::vector<World> rest = evaluate(nodes);
  const double from = 40, to = 130;  // A0 and A2 turn about Y over the clip
  const auto character =
      FBXLoader::loadCharacter(writeFile("skin.fbx", chainsDocument(nodes, {"A0", "A2"}, from, to)), 0, 0.0f, 1.0f);
  const auto& motion = character.motion;
  ASSERT_EQ(motion.numFrames(), 31);
  HX::Test::CpuSkinInputs inputs(character.skinned_meshes.at(0).skinned_mesh_data);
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
    // The file's deformation of control point i: C's global now x inverse(C's global at bind) x p.
    for (size_t v = 0; v < skinned.size(); ++v) {
      const int k = inputs.bones[v][0];
      if (frame > 0 && k == 1) continue;  // the RSrs chain stays at rest (nothing of it turns)
      const size_t c = size_t(4 * k + 3);
      const Vector3d p = inputs.positions[v].cast<double>();
      const Vector3d file = (worldMatrix(now[c]) * worldMatrix(rest[c]).inverse() * p.homogeneous()).head<3>();
      EXPECT_LT((skinned[v].cast<double>() - file).norm(), 1e-4) << "vertex " << v;
    }
  }
}

// ---- animated translations -----------------------------------------------------

struct CarryCase {
  std::string name;
  bool sibling;       // a Leg beside Hips under Top
  bool animateScale;  // Spine's scale animated
  std::vector<std::string> dropped;  // joints the warning names; empty: no warning
};

class FbxRootTranslationTest : public FbxNodeEvaluationTest, public ::testing::WithParamInterface<CarryCase> {};

// Top (static, turned and scaled) > Hips (walks) > Spine (turns) > Head.
// Alone under Top, the hips' translation is the motion's root translation
// and every joint below Top keeps the file's world position; beside a Leg it
// cannot be, and one warning names what is dropped.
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
  double dropped = 0.0;
  for (int f = 0; f < motion.numFrames(); ++f) {
    const double u = f / 30.0;
    nodes[1].t = walk0 + u * (walk1 - walk0);
    nodes[2].r.z() = 45 * u;
    if (c.animateScale) nodes[2].s.y() = 1 + 0.5 * u;
    const std::vector<World> file = evaluate(nodes);
    for (size_t j = 1; j < nodes.size(); ++j) {
      const double d = (positions[size_t(f) * nodes.size() + j].cast<double>() - file[j].position).norm();
      if (c.dropped.empty()) {
        EXPECT_LT(d, 1e-3) << nodes[j].name << " frame " << f;
      }
      dropped = std::max(dropped, d);
    }
  }
  const auto& warnings = result.diagnostics.warnings;
  if (c.dropped.empty()) {
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(printed, "");
    return;
  }
  ASSERT_EQ(warnings.size(), 1u);
  const std::string& w = warnings[0];
  EXPECT_EQ(w.rfind("clip 'Walk': ", 0), 0u) << w;
  for (const std::string& joint : c.dropped) EXPECT_NE(w.find("'" + joint + "'"), std::string::npos) << w;
  const size_t at = w.find("largest displacement dropped ");
  ASSERT_NE(at, std::string::npos) << w;
  EXPECT_NEAR(std::stod(w.substr(at + 29)), dropped, 1e-3 * dropped) << w;
  EXPECT_NE(printed.find(w), std::string::npos) << "the warning block names it too";
}

INSTANTIATE_TEST_SUITE_P(Cases, FbxRootTranslationTest,
                         ::testing::Values(CarryCase{"single_chain_carried", false, false, {}},
                                           CarryCase{"sibling_drops_the_walk", true, false, {"Hips"}},
                                           CarryCase{"animated_scale_dropped", false, true, {"Spine", "Head"}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
