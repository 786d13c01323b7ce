// MuJoCo as the oracle of the MJCF importer: for every corpus robot, the
// DFS-numbered description has MuJoCo's bodies (body i is MuJoCo body i + 1,
// world being 0), world poses of the zero pose equal MuJoCo's forward
// kinematics of qpos0, joints and geoms agree by kind, and joint limits, body
// masses, centres and principal moments and geom colours are MuJoCo's
// compiled values; small fixtures check the same for limits, mesh inertia
// modes, bounds, colours and the refusal of unknown meshes. The oracle is
// MuJoCo 4.0.1 from PyPI (the mujoco wheel's C library, which scripts/setup.sh
// installs): the test is compiled against it where the hx_mujoco target
// exists (HX_TEST_WITH_MUJOCO) and skipped with a message otherwise.

#include <array>
#include <fstream>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"
#include "asset/mjcf_loader.h"
#include "import_test_files.h"
#include "test_support.h"

#ifdef HX_TEST_WITH_MUJOCO
#include <mujoco/mujoco.h>
#endif

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;

struct OracleModel {
  std::string label;
  std::string file;  // below corpus/mjcf
  // Why the model's masses do not agree with MuJoCo 4.0.1 yet; "" when they do.
  std::string knownMassDisagreement;
};

const std::vector<OracleModel>& oracleModels() {
  static const std::vector<OracleModel> models = {
      {"agility_cassie", "agility_cassie/cassie.xml"},
      // Its scene: the robot through <include>, with a floor and a light.
      {"agility_cassie_scene", "agility_cassie/scene.xml"},
      {"robotiq_2f85", "robotiq_2f85/2f85.xml"},
      {"shadow_hand_right", "shadow_hand/right_hand.xml"},
      {"shadow_hand_left", "shadow_hand/left_hand.xml"},
      {"booster_t1", "booster_t1/t1.xml"},
  };
  return models;
}

class MjcfMujocoOracle : public ::testing::TestWithParam<OracleModel> {};

// One fixture, compiled under each of MuJoCo's mesh inertia modes (set for
// every mesh asset by the top-level default) and under the compiler's
// bounds (with convex meshes): joint limits by limited and MuJoCo's default autolimits; masses
// and inertias of mesh geoms, of a small sphere and of primitives; colours
// by rgba, class and material.
struct FixtureCase {
  std::string label;
  std::string compiler;  // the fixture's <compiler> element, "" for none
  std::string meshInertia;  // every mesh asset's inertia mode, "" for MuJoCo's default (legacy)
  // Why the case's masses do not agree with MuJoCo 4.0.1 yet; "" when they do.
  std::string knownMassDisagreement;
};

const std::vector<FixtureCase>& fixtureCases() {
  static const std::vector<FixtureCase> cases = {
      {"legacy", "", "", ""},
      {"exact", "", "exact", ""},
      {"convex", "", "convex", ""},
      {"shell", "", "shell", ""},
      {"bounds", R"(<compiler boundmass="0.5" boundinertia="0.01"/>)", "convex", ""},
  };
  return cases;
}

class MjcfMujocoOracleMeshModes : public ::testing::TestWithParam<FixtureCase> {};

#ifdef HX_TEST_WITH_MUJOCO

// Counts per body: joint kinds (free, ball, slide, hinge) and geom kinds.
struct BodyKinds {
  std::map<std::string, int> joints;
  std::map<std::string, int> geoms;
  bool operator==(const BodyKinds&) const = default;
};

std::string mujocoGeomKind(int type) {
  switch (type) {
    case mjGEOM_SPHERE: return "sphere";
    case mjGEOM_CAPSULE: return "capsule";
    case mjGEOM_CYLINDER: return "cylinder";
    case mjGEOM_BOX: return "box";
    case mjGEOM_MESH: return "mesh";
    default: return "";  // planes, ellipsoids, height fields: the description has no shape for them
  }
}

std::string ourGeomKind(CollisionGeomDesc::Type type) {
  static const std::array<std::string, 5> kinds = {"capsule", "cylinder", "sphere", "box", "mesh"};
  return kinds[static_cast<size_t>(type)];
}

// Every body's mass, centre of mass and principal moments are MuJoCo's.
void expectMasses(const mjModel* m, const ArticulationDesc& a) {
  const auto& tree = *a.skeleton_tree;
  for (int i = 0; i < tree.numJoints(); ++i) {
    const int b = i + 1;
    const auto it = a.inertials.find(i);
    if (m->body_mass[b] == 0.0) {
      EXPECT_TRUE(it == a.inertials.end() || it->second.mass == 0.0f) << tree.nodeName(i);
      continue;
    }
    ASSERT_NE(it, a.inertials.end()) << tree.nodeName(i);
    const InertialDesc& in = it->second;
    EXPECT_NEAR(in.mass, m->body_mass[b], 1e-5 * m->body_mass[b]) << tree.nodeName(i);
    const Eigen::Vector3f ipos(static_cast<float>(m->body_ipos[3 * b]), static_cast<float>(m->body_ipos[3 * b + 1]),
                               static_cast<float>(m->body_ipos[3 * b + 2]));
    EXPECT_LT((in.com - ipos).norm(), 1e-5f) << tree.nodeName(i);
    std::array<double, 3> theirs = {m->body_inertia[3 * b], m->body_inertia[3 * b + 1], m->body_inertia[3 * b + 2]};
    std::array<double, 3> ours = {in.diag_inertia.x(), in.diag_inertia.y(), in.diag_inertia.z()};
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours[k], theirs[k], 1e-5 * theirs[2] + 1e-12) << tree.nodeName(i) << " " << k;
  }
}

// The colour of every geom the description draws with a colour of the
// file's own (an rgba or a material) is MuJoCo's. Visuals are matched to
// MuJoCo's geoms by body and order among the body's drawn geoms.
void expectColours(const mjModel* m, const ArticulationDesc& a) {
  const auto& tree = *a.skeleton_tree;
  // MuJoCo draws a geom in its material's colour when its own rgba is the
  // default 0.5 grey. The geoms that collide with nothing, primitives and
  // meshes, are the description's visuals, in the same order per body.
  std::map<int, std::vector<Eigen::Vector4f>> drawn;  // body -> colours of geoms the description draws
  for (int g = 0; g < m->ngeom; ++g) {
    if (m->geom_contype[g] != 0 || m->geom_conaffinity[g] != 0) continue;
    const float* rgba = m->geom_rgba + 4 * g;
    Eigen::Vector4f colour(rgba[0], rgba[1], rgba[2], rgba[3]);
    if (colour == Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f) && m->geom_matid[g] >= 0) {
      const float* mat = m->mat_rgba + 4 * m->geom_matid[g];
      colour = {mat[0], mat[1], mat[2], mat[3]};
    }
    drawn[m->geom_bodyid[g] - 1].push_back(colour);
  }
  std::map<int, std::vector<Eigen::Vector4f>> ours;
  for (const VisualGeomDesc& v : a.visual_geoms) ours[v.body_index].push_back(v.rgba);
  int compared = 0;
  for (const auto& [body, colours] : ours) {
    // A mesh geom that collides shows as a visual too when no other geom
    // shows its mesh; such bodies are left to the kinds compared above.
    const auto it = drawn.find(body);
    if (it == drawn.end() || it->second.size() != colours.size()) continue;
    for (size_t k = 0; k < colours.size(); ++k) {
      if (it->second[k] == Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f)) continue;  // the file gives no colour
      EXPECT_LT((colours[k] - it->second[k]).norm(), 1e-6f) << tree.nodeName(body) << " visual " << k;
      ++compared;
    }
  }
  ::testing::Test::RecordProperty("colours_compared", compared);
}

// The DFS description of `path` against MuJoCo's compiled model: bodies,
// parents and zero-pose world frames, joint kinds, axes and ranges, geom
// kinds per body, colours, and masses unless `knownMassDisagreement` says
// why they differ, which then skips the test naming it.
void expectAgreesWithMuJoCo(const fs::path& path, const std::string& knownMassDisagreement = "") {
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  mjData* d = mj_makeData(m);
  mj_kinematics(m, d);  // qpos = qpos0: every joint at its reference

  const MJCFImportResult r =
      MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  const ArticulationDesc& a = r.articulation;
  const auto& tree = *a.skeleton_tree;
  ASSERT_EQ(tree.numJoints() + 1, m->nbody);

  const auto globals = HX::Animation::SkeletonState::zeroPose(a.skeleton_tree).computeGlobalTransforms();
  for (int i = 0; i < tree.numJoints(); ++i) {
    const int b = i + 1;
    const char* name = mj_id2name(m, mjOBJ_BODY, b);
    EXPECT_EQ(tree.nodeName(i), name ? name : "") << i;
    EXPECT_EQ(tree.parentIndex(i) + 1, m->body_parentid[b]) << i;
    const Eigen::Vector3f xpos(static_cast<float>(d->xpos[3 * b]), static_cast<float>(d->xpos[3 * b + 1]),
                               static_cast<float>(d->xpos[3 * b + 2]));
    EXPECT_LT((globals[static_cast<size_t>(i)].translation - xpos).norm(), 1e-5f) << tree.nodeName(i);
    const Eigen::Vector4f xquat(static_cast<float>(d->xquat[4 * b + 1]), static_cast<float>(d->xquat[4 * b + 2]),
                                static_cast<float>(d->xquat[4 * b + 3]), static_cast<float>(d->xquat[4 * b]));
    const Eigen::Vector4f ours = globals[static_cast<size_t>(i)].rotation.coeffs();
    EXPECT_LT(std::min((ours - xquat).norm(), (ours + xquat).norm()), 1e-5f) << tree.nodeName(i);
  }

  // Joints: kinds per body, and axis and range of every hinge and slide.
  std::vector<BodyKinds> theirs(static_cast<size_t>(tree.numJoints()));
  std::vector<BodyKinds> mine(theirs.size());
  static const std::array<std::string, 4> kJointKinds = {"free", "ball", "slide", "hinge"};
  for (int j = 0; j < m->njnt; ++j) {
    const int body = m->jnt_bodyid[j] - 1;
    const int type = m->jnt_type[j];
    ++theirs[static_cast<size_t>(body)].joints[kJointKinds[static_cast<size_t>(type)]];
    if (type != mjJNT_HINGE && type != mjJNT_SLIDE) continue;
    const char* jointName = mj_id2name(m, mjOBJ_JOINT, j);
    const std::string name = jointName ? jointName : "";
    const auto& axes = a.joints.at(body);
    const auto it = std::find_if(axes.begin(), axes.end(), [&](const JointDesc& x) { return x.name == name; });
    ASSERT_NE(it, axes.end()) << name;
    const Eigen::Vector3f axis(static_cast<float>(m->jnt_axis[3 * j]), static_cast<float>(m->jnt_axis[3 * j + 1]),
                               static_cast<float>(m->jnt_axis[3 * j + 2]));
    EXPECT_LT((it->axis - axis).norm(), 1e-5f) << name;
    EXPECT_EQ(it->limited(), m->jnt_limited[j] != 0) << name;
    if (m->jnt_limited[j]) {
      EXPECT_NEAR(it->lo_limit, m->jnt_range[2 * j], 1e-5) << name;
      EXPECT_NEAR(it->hi_limit, m->jnt_range[2 * j + 1], 1e-5) << name;
    }
  }
  expectColours(m, a);
  if (knownMassDisagreement.empty()) expectMasses(m, a);
  std::set<std::string> balls;
  for (int j = 0; j < m->njnt; ++j) {
    const char* name = mj_id2name(m, mjOBJ_JOINT, j);
    if (m->jnt_type[j] == mjJNT_BALL && name) balls.insert(name);
  }
  for (int i = 0; i < tree.numJoints(); ++i) {
    BodyKinds& kinds = mine[static_cast<size_t>(i)];
    // The description holds no axis for the root's free joint.
    if (theirs[static_cast<size_t>(i)].joints.contains("free")) kinds.joints["free"] = 1;
    const auto it = a.joints.find(i);
    if (it == a.joints.end()) continue;
    for (const JointDesc& j : it->second) {
      // A ball is three axes named <ball>_x, _y and _z.
      if (j.name.size() > 2 && balls.contains(j.name.substr(0, j.name.size() - 2))) {
        if (j.name.ends_with("_x")) ++kinds.joints["ball"];
        continue;
      }
      ++kinds.joints[j.type == JointDesc::PRISMATIC ? "slide" : "hinge"];
    }
  }

  // Geoms by kind per body: MuJoCo's mesh geoms are our visuals of mesh
  // files and convex meshes together; its primitives that collide with
  // nothing, and its mesh geoms shown of a mesh given inline (no file), are
  // our visuals that carry their own mesh.
  for (int g = 0; g < m->ngeom; ++g) {
    const int body = m->geom_bodyid[g] - 1;
    std::string kind = mujocoGeomKind(m->geom_type[g]);
    if (kind != "mesh" && !kind.empty() && m->geom_contype[g] == 0 && m->geom_conaffinity[g] == 0) kind = "drawn";
    if (kind == "mesh" && m->mesh_pathadr[m->geom_dataid[g]] < 0) kind = "drawn";
    if (body >= 0 && !kind.empty()) ++theirs[static_cast<size_t>(body)].geoms[kind];
  }
  for (const VisualGeomDesc& v : a.visual_geoms) {
    ++mine[static_cast<size_t>(v.body_index)].geoms[v.mesh_file.empty() ? "drawn" : "mesh"];
  }
  for (const auto& [body, shapes] : a.collision_geoms) {
    for (const CollisionGeomDesc& c : shapes) ++mine[static_cast<size_t>(body)].geoms[ourGeomKind(c.type)];
  }
  for (int i = 0; i < tree.numJoints(); ++i) {
    EXPECT_EQ(mine[static_cast<size_t>(i)].joints, theirs[static_cast<size_t>(i)].joints) << tree.nodeName(i);
    EXPECT_EQ(mine[static_cast<size_t>(i)].geoms, theirs[static_cast<size_t>(i)].geoms) << tree.nodeName(i);
  }

  mj_deleteData(d);
  mj_deleteModel(m);
  if (!knownMassDisagreement.empty()) GTEST_SKIP() << path.filename().string() << ": " << knownMassDisagreement;
}

TEST_P(MjcfMujocoOracle, AgreesWithMuJoCo) {
  HX_REQUIRE_CORPUS(corpus);
  expectAgreesWithMuJoCo(corpus / "mjcf" / GetParam().file, GetParam().knownMassDisagreement);
}

// A scene that includes a robot, which includes its classes inside its
// <default> and geoms inside a body, with classes that switch contacts off.
TEST(MjcfMujocoOracleIncludes, IncludedModelAgreesWithMuJoCo) {
  HX::Test::TempDir dir;
  const auto put = [&](const char* name, const std::string& text) { std::ofstream(dir.path() / name) << text; };
  put("classes.xml", R"(<mujoco><default class="limb"><geom type="capsule" size="0.05 0.2"/>
      <joint range="-45 45" axis="0 1 0"/><default class="skin"><geom contype="0" conaffinity="0" type="box"
      size="0.1 0.1 0.1"/></default></default></mujoco>)");
  put("arm.xml", R"(<mujoco><geom class="limb" pos="0 0 -0.2"/><geom class="skin"/>
      <body name="hand" pos="0 0 -0.4" euler="0 30 0"><joint/><geom size="0.05"/></body></mujoco>)");
  put("robot.xml", R"(<mujoco><default><include file="classes.xml"/></default><worldbody>
      <body name="torso" pos="0 0 1"><freejoint/><geom type="box" size="0.1 0.2 0.3"/>
      <body name="arm" pos="0.3 0 0" childclass="limb"><joint/><include file="arm.xml"/></body></body>
      </worldbody></mujoco>)");
  put("scene.xml", R"(<mujoco><include file="robot.xml"/><worldbody><light pos="0 0 3"/>
      <geom type="plane" size="1 1 1"/></worldbody></mujoco>)");
  expectAgreesWithMuJoCo(dir.path() / "scene.xml");
}

// Every orientation form on bodies and geoms, in both angle units and with
// intrinsic, extrinsic and mixed Euler sequences: world rotations of the zero
// pose equal MuJoCo's body frames, and geom rotations its geom frames.
TEST(MjcfMujocoOracleForms, OrientationFormsMatchMuJoCo) {
  struct Form {
    std::string compiler;
    std::string attribute;
  };
  const std::vector<Form> forms = {
      {"", "euler=\"10 20 30\""},
      {"eulerseq=\"zyx\"", "euler=\"10 20 30\""},
      {"eulerseq=\"XYZ\"", "euler=\"10 20 30\""},
      {"eulerseq=\"zXy\"", "euler=\"-40 25 70\""},
      {"angle=\"radian\" eulerseq=\"ZYX\"", "euler=\"0.3 -1.2 2\""},
      {"", "axisangle=\"1 2 3 75\""},
      {"angle=\"radian\"", "axisangle=\"0 -1 0.5 2.5\""},
      {"", "xyaxes=\"1 1 0 -1 2 0.5\""},
      {"", "zaxis=\"0.3 -0.2 0.9\""},
      {"", "zaxis=\"0 0 -1\""},
      {"", "quat=\"0.2 -0.4 0.7 0.1\""},
  };
  HX::Test::TempDir dir;
  for (const Form& f : forms) {
    const std::string path = (dir.path() / "forms.xml").string();
    {
      std::ofstream out(path);
      out << "<mujoco><compiler " << f.compiler << "/><worldbody><body name=\"a\" pos=\"0 0 1\" " << f.attribute
          << "><geom type=\"box\" size=\"0.1 0.2 0.3\" " << f.attribute << "/><body name=\"b\" pos=\"0.5 0 0\" "
          << f.attribute << "><joint axis=\"0 1 0\"/><geom size=\"0.1\"/></body></body></worldbody></mujoco>";
    }
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    ASSERT_NE(m, nullptr) << error.data();
    mjData* d = mj_makeData(m);
    mj_kinematics(m, d);
    const MJCFImportResult r =
        MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    const auto globals = HX::Animation::SkeletonState::zeroPose(r.articulation.skeleton_tree).computeGlobalTransforms();
    const auto quatAt = [](const mjtNum* q) {
      return Eigen::Quaternionf(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                                static_cast<float>(q[3]));
    };
    for (int i = 0; i < 2; ++i) {
      const Eigen::Quaternionf theirs = quatAt(d->xquat + 4 * (i + 1));
      EXPECT_GT(std::abs(globals[static_cast<size_t>(i)].rotation.dot(theirs)), 1.0f - 1e-5f)
          << f.compiler << " " << f.attribute << " body " << i;
    }
    // The box of body a: its rotation in the body frame is MuJoCo's geom_quat
    // unless MuJoCo re-aligned the box (it keeps primitive geom frames).
    const Eigen::Quaternionf box = r.articulation.collision_geoms.at(0).at(0).quat;
    EXPECT_GT(std::abs(box.dot(quatAt(m->geom_quat))), 1.0f - 1e-5f) << f.compiler << " " << f.attribute;
    mj_deleteData(d);
    mj_deleteModel(m);
  }
}

// Contact flags through the top-level default, nested classes and the
// geoms' own attributes: a primitive is drawn only exactly when MuJoCo gives
// it contype and conaffinity 0.
TEST(MjcfMujocoOracleFlags, PrimitivesThatCollideWithNothingAreOnlyDrawn) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "flags.xml").string();
  {
    std::ofstream out(path);
    out << R"(<mujoco><default><geom contype="0" conaffinity="0" size="0.1"/>
      <default class="collision"><geom contype="1"/><default class="left"><geom contype="2" conaffinity="4"/>
      </default></default><default class="visual"><geom type="box" size="0.1 0.1 0.1" group="2"/></default>
      </default><worldbody><body name="a"><geom/><geom class="collision"/><geom class="left" type="capsule"
      size="0.1 0.2"/><geom class="visual"/><geom class="visual" contype="1"/><geom conaffinity="1"/>
      </body></worldbody></mujoco>)";
  }
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  int drawn = 0, colliding = 0;
  for (int g = 0; g < m->ngeom; ++g) {
    (m->geom_contype[g] == 0 && m->geom_conaffinity[g] == 0 ? drawn : colliding) += 1;
  }
  mj_deleteModel(m);
  const MJCFImportResult r =
      MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_EQ(drawn, 2);
  EXPECT_EQ(static_cast<int>(r.articulation.visual_geoms.size()), drawn);
  EXPECT_EQ(static_cast<int>(r.articulation.collision_geoms.at(0).size()), colliding);
}

// The fixture of fixtureCases() under one case.
TEST_P(MjcfMujocoOracleMeshModes, LimitsMassesInertiasAndColoursAreMuJoCos) {
  const FixtureCase& c = GetParam();
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "stack.stl", HX::Test::binaryStl(HX::Test::stackedCubesTriangles()));
  HX::Test::writeFileBytes(dir.path() / "octahedron.stl", HX::Test::binaryStl(HX::Test::octahedronTriangles()));
  HX::Test::writeFileBytes(dir.path() / "half_flipped.stl", HX::Test::binaryStl(HX::Test::halfFlippedCubeTriangles()));
  const std::string flipAsset = R"(<mesh name="flip" file="half_flipped.stl"/>)";
  const std::string meshes =
      R"(<asset><mesh name="stack" file="stack.stl"/><mesh name="oct" file="octahedron.stl" scale="0.1 0.2 0.1"/>)" +
      flipAsset + R"(<material name="red" rgba="0.9 0.1 0.1 1"/><material name="plain"/></asset>)";
  const std::string flipGeom = R"(<geom type="mesh" mesh="flip" euler="10 20 30"/>)";
  const std::string bodies = R"(<worldbody><body name="base"><geom type="box" size="0.1 0.1 0.1"/>
      <body name="hinge_free" pos="0.3 0 0"><joint name="a"/><geom size="0.01"/>
      <body name="hinge_range"><joint name="b" range="-30 60"/><geom type="mesh" mesh="stack" pos="0 0 0.1"/>
      <body name="hinge_limited_false"><joint name="c" limited="false" range="-30 60"/><geom type="mesh" mesh="oct"/>
      )" + flipGeom + R"(
      <body name="slide_free"><joint name="d" type="slide" axis="1 0 0"/><geom size="0.02" contype="0"
        conaffinity="0" material="red"/><geom size="0.02" contype="0" conaffinity="0" material="plain" pos="0 0 0.1"/>
      <body name="slide_limited"><joint name="e" type="slide" limited="true" range="-0.1 0.2"/><geom size="0.03"
        contype="0" conaffinity="0" rgba="0 1 0 1" material="red"/><geom class="tinted" size="0.03"/>
      </body></body></body></body></body></body></worldbody>)";
  const std::string meshDefault = c.meshInertia.empty() ? "" : R"(<mesh inertia=")" + c.meshInertia + R"("/>)";
  const std::string defaults =
      "<default>" + meshDefault +
      R"(<default class="tinted"><geom contype="0" conaffinity="0" rgba="0.5 0.5 0.5 1" material="red"/>)"
      R"(</default></default>)";
  std::string text = "<mujoco>" + c.compiler + meshes + defaults + bodies + "</mujoco>";
  const std::string path = (dir.path() / "fixture.xml").string();
  HX::Test::writeFileBytes(path, text);
  // The half-flipped cube has no exact mass: MuJoCo refuses its asset, the
  // importer warns and weighs it as legacy. Without it, the rest compares.
  if (c.meshInertia == "exact") {
    std::array<char, 1000> error{};
    EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr);
    EXPECT_THAT(error.data(), ::testing::HasSubstr("inconsistent orientation"));
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_THAT(r.diagnostics.warnings, ::testing::Contains(::testing::HasSubstr("not consistently oriented")));
    for (const std::string& flip : {flipGeom, flipAsset}) text.erase(text.find(flip), flip.size());
    HX::Test::writeFileBytes(path, text);
  }
  expectAgreesWithMuJoCo(path, c.knownMassDisagreement);
}

// MuJoCo and the importer both refuse a geom that names a mesh the file
// does not define.
TEST(MjcfMujocoOracleFixtures, UnknownMeshIsRefusedAsMuJoCoRefusesIt) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "unknown.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="b"><geom name="g" type="mesh" mesh="arm"/>)"
                                 R"(</body></worldbody></mujoco>)");
  std::array<char, 1000> error{};
  EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr);
  EXPECT_THAT(error.data(), ::testing::HasSubstr("mesh 'arm' not found"));
  EXPECT_THROW(MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD),
               std::runtime_error);
}

// Meshes given inline, with faces and by vertices only (their convex hull),
// scaled and turned; a vertices-only OBJ found through <compiler assetdir>;
// a slide and a hinge on one axis (a cylindrical pair): masses, centres,
// principal moments, joint kinds and axes are MuJoCo's (the tetrahedron's
// 166.667 kg and moments 10.417, 10.417, 16.667 among them).
TEST(MjcfMujocoOracleFixtures, InlineMeshesAssetdirAndCylindricalPairAreMuJoCos) {
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "assets" / "points.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 0 0 2\n");
  const std::string path = (dir.path() / "inline.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><compiler assetdir="assets"/><asset>
      <mesh name="tet" vertex="0 0 0 1 0 0 0 1 0 0 0 1" face="0 2 1 0 1 3 1 2 3 0 3 2"/>
      <mesh name="points" vertex="0 0 0  1 0 0  0 1 0  0 0 1  0.1 0.1 0.1" scale="2 1 0.5"/>
      <mesh name="cube" vertex="0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1"
            face="0 2 1 1 2 3 4 5 6 5 7 6 0 1 4 1 5 4 2 6 3 3 6 7 0 4 2 2 4 6 1 3 5 3 7 5"
            normal="0 0 -1 0 0 -1 0 0 -1 0 0 -1 0 0 1 0 0 1 0 0 1 0 0 1"
            texcoord="0 0 1 0 0 1 1 1 0 0 1 0 0 1 1 1"/>
      <mesh name="file_points" file="points.obj"/></asset>
      <worldbody><body name="tetrahedron"><freejoint/><geom type="mesh" mesh="tet"/>
      <body name="hull" pos="1 0 0"><joint name="x" type="slide" axis="1 0 0"/><joint name="rx" axis="1 0 0"/>
        <geom type="mesh" mesh="points" pos="0 0.5 0" euler="0 0 30"/>
      <body name="cube" pos="0 1 0"><joint name="y" axis="0 1 0"/><geom type="mesh" mesh="cube" density="500"/>
      <body name="from_assetdir" pos="0 0 1"><joint name="z" type="slide"/><joint name="rz"/>
        <geom type="mesh" mesh="file_points"/>
      </body></body></body></body></worldbody></mujoco>)");
  expectAgreesWithMuJoCo(path);
}

// Inline mesh data that MuJoCo refuses the importer refuses too, naming the
// mesh and what is wrong.
TEST(MjcfMujocoOracleFixtures, BadInlineMeshDataIsRefusedAsMuJoCoRefusesIt) {
  struct Bad {
    std::string mesh;    // attributes of <mesh name="m">
    std::string reason;  // in the importer's message
  };
  const std::string v = R"(vertex="0 0 0 1 0 0 0 1 0 0 0 1" )";
  const std::vector<Bad> cases = {
      {R"(vertex="0 0 0 1 0 0 0 1 0 0 0")", "has 11 numbers in 'vertex', not a multiple of 3"},
      {R"(vertex="0 0 0 1 0 0 0 1 0" face="0 1 2")", "gives 3 vertices; a mesh needs at least 4"},
      {R"(vertex="0 0 0 1 0 0 0 1 0 0 0 nan")", "its number 12 (nan) is not finite"},
      {R"(vertex="0 0 0 1 0 0 0 1 0 0 0 1,")", "'1,' is not a number"},
      {v + R"(face="0 2 1 0 1 3 1 2 3 0 3 4")", "face 3 (counting from 0) names vertex 4; the mesh has 4 vertices"},
      {v + R"(face="0 2 1 0 1 3 1 2 3 0 3 -1")", "face 3 (counting from 0) names vertex -1"},
      {v + R"(face="0 2 1 0 1 3 1 2 3 0 3")", "has 11 numbers in 'face', not a multiple of 3"},
      {v + R"(face="0 2 1 0 1 3 1 2 3 0 3 2.5")", "'2.5' is not an integer"},
      {v + R"(texcoord="0 0 1 1" face="0 2 1")", "gives 2 texture coordinates for 4 vertices"},
      {v + R"(texcoord="0 0 1" face="0 2 1")", "has 3 numbers in 'texcoord', not a multiple of 2"},
      {v + R"(normal="0 0 1 0" face="0 2 1")", "has 4 numbers in 'normal', not a multiple of 3"},
      {R"(vertex="0 0 0 1 0 0 0 1 0 1 1 0")", "its 4 vertices have no convex hull with volume"},
      {R"(vertex="0 0 0 1 0 0 0 1 0 0 1 0")", "its 4 vertices have no convex hull with volume"},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "bad.xml").string();
  for (const Bad& c : cases) {
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="m" )" + c.mesh +
                                       R"(/></asset><worldbody><body name="b"><geom type="mesh" mesh="m"/>)"
                                       R"(</body></worldbody></mujoco>)");
    std::array<char, 1000> error{};
    EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr) << c.mesh;
    try {
      MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
      ADD_FAILURE() << "accepted: " << c.mesh;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("mesh 'm' (line 1)")) << c.mesh;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.reason)) << c.mesh;
    }
  }
}

// The typos that the importer warns about are names MuJoCo refuses.
TEST(MjcfMujocoOracleFixtures, WarnedTyposAreNamesMuJoCoRefuses) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "typo.xml").string();
  for (const std::string body : {R"(<joint name="j" axs="0 1 0"/>)", R"(<goem size="0.1"/>)"}) {
    HX::Test::writeFileBytes(path, "<mujoco><worldbody><body name=\"b\"><geom size=\"0.1\"/>" + body +
                                       "</body></worldbody></mujoco>");
    std::array<char, 1000> error{};
    EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr) << body;
    EXPECT_THAT(error.data(), ::testing::HasSubstr("Schema violation")) << body;
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_THAT(r.diagnostics.warnings, ::testing::ElementsAre(::testing::HasSubstr("which MuJoCo refuses"))) << body;
  }
}

#else

constexpr const char* kNoMujoco =
    "MuJoCo 4.0.1 (the mujoco wheel that `make setup` installs into .venv; the hx_mujoco target) was not found at "
    "configure time";

TEST_P(MjcfMujocoOracle, AgreesWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleIncludes, IncludedModelAgreesWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleForms, OrientationFormsMatchMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFlags, PrimitivesThatCollideWithNothingAreOnlyDrawn) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleMeshModes, LimitsMassesInertiasAndColoursAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, UnknownMeshIsRefusedAsMuJoCoRefusesIt) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, WarnedTyposAreNamesMuJoCoRefuses) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, InlineMeshesAssetdirAndCylindricalPairAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, BadInlineMeshDataIsRefusedAsMuJoCoRefusesIt) { GTEST_SKIP() << kNoMujoco; }

#endif

INSTANTIATE_TEST_SUITE_P(Models, MjcfMujocoOracle, ::testing::ValuesIn(oracleModels()),
                         [](const auto& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(MeshInertiaModes, MjcfMujocoOracleMeshModes, ::testing::ValuesIn(fixtureCases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace HX::Asset
