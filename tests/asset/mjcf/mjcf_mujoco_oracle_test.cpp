// MuJoCo as the oracle of the MJCF importer: for every corpus robot, the
// DFS-numbered description has MuJoCo's bodies in MuJoCo's order (world being
// MuJoCo's body 0), each after the massless links its joints make when they
// are a chain (BodyLinks), world poses of the zero pose equal MuJoCo's forward
// kinematics of qpos0, joints agree by kind, every geom MuJoCo collides with
// is a collision shape of its kind, size and frame and every geom MuJoCo's
// viewer draws a visual of its colour, and joint limits, body masses, centres
// and principal moments are MuJoCo's compiled values; small fixtures check
// the same for limits, mesh inertia modes, bounds, colours, fitted
// primitives and ellipsoids, and what MuJoCo refuses. The oracle is
// MuJoCo 4.0.1 from PyPI (the mujoco wheel's C library, which scripts/setup.sh
// installs): the test is compiled against it where the hx_mujoco target
// exists (HX_TEST_WITH_MUJOCO) and skipped with a message otherwise.

#include <array>
#include <cmath>
#include <utility>
#include <limits>
#include <fstream>
#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "animation/skeleton_state.h"
#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/primitive_visual.h"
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
};

const std::vector<FixtureCase>& fixtureCases() {
  static const std::vector<FixtureCase> cases = {
      {"legacy", "", ""},
      {"exact", "", "exact"},
      {"convex", "", "convex"},
      {"shell", "", "shell"},
      {"bounds", R"(<compiler boundmass="0.5" boundinertia="0.01"/>)", "convex"},
  };
  return cases;
}

class MjcfMujocoOracleMeshModes : public ::testing::TestWithParam<FixtureCase> {};

// Small models of joints: robots jointed to the world on their root's own
// joints, and joints off their body's origin (MuJoCo turns a body about a
// hinge's axis through its pos and about a ball's pos; the description's
// frame of such a body sits at that pivot, or, where its joints turn it
// about no one point or are more than three axes, the body is a chain of
// links, one per joint at its anchor). `worldbody` is the <worldbody>'s
// content.
struct JointFixture {
  std::string label;
  std::string worldbody;
};

const std::vector<JointFixture>& jointFixtures() {
  static const std::vector<JointFixture> fixtures = {
      {"CartPoleOnARootSlide", R"(<body name="cart" pos="0.3 0 0.5">
          <joint name="rail" type="slide" axis="1 0 0" range="-2 2"/><geom type="box" size="0.25 0.15 0.08"/>
          <body name="pole" pos="0 0 0.08"><joint name="tilt" axis="0 1 0" range="-100 100"/>
            <geom type="capsule" fromto="0 0 0 0 0 0.9" size="0.025"/></body></body>)"},
      // As Gymnasium's hopper writes it: the slides' pos (which moves
      // nothing) at the ground, the hinge at the torso's origin.
      {"PlanarRootSlidesXZAndHingeY", R"(<body name="torso" pos="0 0 1.25">
          <joint name="rootx" type="slide" axis="1 0 0" pos="0 0 -1.25" range="-5 5"/>
          <joint name="rootz" type="slide" axis="0 0 1" pos="0 0 -1.25"/>
          <joint name="rooty" axis="0 1 0" range="-60 60"/><geom type="capsule" size="0.05 0.2"/>
          <body name="thigh" pos="0 0 -0.2"><joint name="hip" axis="0 -1 0" range="-150 0"/>
            <geom type="capsule" size="0.05 0.225" pos="0 0 -0.225"/></body></body>)"},
      {"TwoLinkArmOnARootHinge", R"(<body name="upper" pos="0 0 1.5" euler="0 0 30">
          <joint name="shoulder" axis="0 0.6 0.8" range="-170 170"/>
          <geom type="capsule" fromto="0 0 0 0.4 0 0" size="0.03"/>
          <body name="lower" pos="0.4 0 0"><joint name="elbow" axis="0 0 1" range="0 150"/>
            <geom type="capsule" fromto="0 0 0 0.4 0 0" size="0.03"/></body></body>)"},
      // A pendulum whose hinge is at the top of a body that hangs below it,
      // its child hanging from a hinge given by the child's class.
      {"RootHingeAboveItsBody", R"(<body name="bob" pos="0 0 0.5" euler="10 0 0">
          <joint name="swing" axis="1 0 0" pos="0 0 0.5"/><geom type="sphere" size="0.05" pos="0 0 0.1"/>
          <site name="tip" pos="0 0 -0.1"/>
          <body name="lower" pos="0 0.1 -0.4" childclass="hung"><joint name="knee"/>
            <geom type="box" size="0.02 0.03 0.2" pos="0 0 -0.1" euler="0 20 0"/></body></body>)"},
      // Gymnasium's walker2d and hopper: each leg body hangs from a hinge at
      // its top; a slide's pos moves nothing, before or after the hinge.
      {"HingesAtTheTopOfTheirBodies", R"(<body name="torso" pos="0 0 1.25"><freejoint/>
          <geom type="capsule" size="0.05 0.2"/>
          <body name="leg" pos="0 0 -0.7"><joint name="knee" axis="0 -1 0" pos="0 0 0.25" range="-150 0"/>
            <geom type="capsule" size="0.04 0.25"/>
            <body name="foot" pos="0.13 0 -0.35" euler="0 15 0">
              <joint name="ankle" axis="0 -1 0" pos="-0.13 0 0.1" range="-45 45"/>
              <geom type="capsule" size="0.06 0.195" pos="-0.065 0 0.1" quat="0.7071 0 -0.7071 0"/>
              <body name="slide_then_hinge" pos="0.2 0 0"><joint name="s1" type="slide" axis="1 0 0"
                  pos="3 2 1"/><joint name="h1" axis="0 0 1" pos="0.1 0.2 0"/><geom size="0.03" pos="0.1 0 0"/>
              <body name="hinge_then_slide" pos="0.2 0 0"><joint name="h2" axis="0 1 0" pos="0 0 0.1"/>
                <joint name="s2" type="slide" axis="0 0 1" pos="-1 0 0"/><geom size="0.03" pos="0 0.1 0"/>
              </body></body></body></body></body>)"},
      // A ball off the origin after a hinge whose axis passes through it; two
      // hinges at different pos whose axes meet (dm_control's fish fins).
      {"BallOffTheOriginAndHingesThatMeet", R"(<body name="base"><geom type="box" size="0.1 0.1 0.1"/>
          <body name="shoulder" pos="0 0.2 0"><joint name="twist" axis="0 1 1" pos="0 0.15 0.12"/>
            <joint name="ball" type="ball" pos="0 0.05 0.02" range="0 60"/>
            <geom type="capsule" fromto="0 0 0 0 0.3 0" size="0.03"/>
            <body name="fin" pos="0 0.3 0"><joint name="roll" axis="0 1 0"/>
              <joint name="pitch" axis="1 0 0" pos="0.02 0.005 0" range="-40 40"/>
              <geom type="box" size="0.05 0.01 0.03" pos="0 0.05 0"/></body></body></body>)"},
      // Joints that turn a body about no one point make a chain of links:
      // an ankle of two hinges at different heights (MuJoCo's and
      // dm_control's humanoids), a hinge whose axis misses a ball's pos (a
      // scapula), two hinges along parallel lines apart, a slide between
      // hinges.
      {"AnkleOfTwoHingesAtDifferentHeights", R"(<body name="shin" pos="0 0 1"><joint name="knee" axis="0 -1 0"/>
          <geom type="capsule" fromto="0 0 0 0 0 -0.3" size="0.04"/>
          <body name="foot" pos="0 0 -0.39"><joint name="ankle_y" axis="0 1 0" pos="0 0 0.08" range="-50 50"/>
            <joint name="ankle_x" axis="1 0 0.5" pos="0 0 0.04" range="-50 50"/>
            <geom type="capsule" fromto="-0.07 -0.02 0 0.14 -0.04 0" size="0.027"/>
            <site name="sole" pos="0 0 -0.03"/>
            <body name="toes" pos="0.15 0 0"><geom size="0.02"/></body></body></body>)"},
      {"HingeMissingABallAndParallelHinges", R"(<body name="torso" pos="0 0 1"><geom size="0.1"/>
          <body name="scapula" pos="0.2 0 0" euler="0 0 30"><joint name="lift" axis="1 0 0" pos="0 0.1 0.1"/>
            <joint name="shoulder" type="ball" pos="0.05 0 0.1" range="0 70"/>
            <geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.03"/>
            <body name="hand" pos="0.3 0 0"><joint name="p" axis="0 1 0"/><joint name="s" type="slide" axis="1 0 0"/>
              <joint name="q" axis="0 -1 0" pos="0.1 0 0.02"/><geom size="0.03" pos="0.1 0 0"/></body></body></body>)"},
      // More than three joints on one body: four root slides and hinges, a
      // gripper of six joints on its root body.
      {"FourJointsOnTheRoot", R"(<body name="base" pos="0 0 0.5">
          <joint name="x" type="slide" axis="1 0 0"/><joint name="y" type="slide" axis="0 1 0"/>
          <joint name="yaw" axis="0 0 1"/><joint name="tilt" axis="1 0 0" pos="0 0 0.1"/>
          <geom type="box" size="0.2 0.1 0.05"/>
          <body name="arm" pos="0.2 0 0"><joint name="elbow" axis="0 1 0"/><geom size="0.03"/></body></body>)"},
      // A hinge and a slide with a ref: MuJoCo's range bounds qpos, which is
      // ref in the file's pose; the description's limits count from that
      // pose (range - ref), the hinge's in degrees.
      {"HingeAndSlideWithARef", R"(<body name="arm" pos="0 0 1"><joint name="h" axis="0 1 0" ref="28.6"
          range="-11.5 45.8"/><geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.02"/>
          <body name="carriage" pos="0.3 0 0"><joint name="s" type="slide" axis="1 0 0" ref="0.1"
            range="-0.05 0.2"/><geom size="0.03"/></body></body>)"},
      // A negative ref given by the joint's class counts as the joint's own.
      {"HingeWithANegativeRefFromItsClass", R"(<body name="arm" pos="0 0 1"><joint name="h" class="leaning"
          axis="0 1 0"/><geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.02"/></body>)"},
      // Two slides, and two hinges, half a degree and a degree apart on one
      // body: two DOFs each, as MuJoCo has them.
      {"SlidesHalfADegreeApart", R"(<body name="base"><geom size="0.1"/><body name="b" pos="0 0 -0.3">
          <joint name="a" type="slide" axis="1 0 0"/><joint name="c" type="slide" axis="0.9999619 0.0087265 0"/>
          <geom size="0.05"/></body></body>)"},
      {"HingesOneDegreeApart", R"(<body name="base"><geom size="0.1"/><body name="b" pos="0 0 -0.3">
          <joint name="a" axis="1 0 0"/><joint name="c" axis="0.9998477 0.0174524 0"/>
          <geom size="0.05" pos="0 0 -0.1"/></body></body>)"},
      {"GripperOfSixJointsOnItsRoot", R"(<body name="gripper" pos="0 0 1">
          <joint name="tx" type="slide" axis="1 0 0"/><joint name="ty" type="slide" axis="0 1 0"/>
          <joint name="tz" type="slide" axis="0 0 1"/><joint name="rx" axis="1 0 0"/><joint name="ry" axis="0 1 0"/>
          <joint name="rz" axis="0 0 1"/><geom type="box" size="0.05 0.05 0.02"/>
          <body name="finger" pos="0 0.03 -0.05"><joint name="pinch" type="slide" axis="0 1 0"/>
            <geom type="box" size="0.01 0.005 0.03"/></body></body>)"},
  };
  return fixtures;
}

class MjcfMujocoOracleJoints : public ::testing::TestWithParam<JointFixture> {};

// The fit of primitives to meshes: "inertia_box" (MuJoCo's default) or "aabb".
class MjcfMujocoOracleFits : public ::testing::TestWithParam<std::string> {};
// By every mesh asset's inertia mode.
class MjcfMujocoOracleObjObjects : public ::testing::TestWithParam<std::string> {};

#ifdef HX_TEST_WITH_MUJOCO

// Counts per body of joint kinds (free, ball, slide, hinge).
struct BodyKinds {
  std::map<std::string, int> joints;
  bool operator==(const BodyKinds&) const = default;
};

// The kind of collision shape the description gives a MuJoCo geom: its
// primitive, or a convex mesh for an ellipsoid (its hull) and a mesh; "" for
// planes, height fields and signed-distance geoms, which it has none for.
std::string mujocoGeomKind(int type) {
  switch (type) {
    case mjGEOM_SPHERE: return "sphere";
    case mjGEOM_CAPSULE: return "capsule";
    case mjGEOM_CYLINDER: return "cylinder";
    case mjGEOM_BOX: return "box";
    case mjGEOM_ELLIPSOID:
    case mjGEOM_MESH: return "convex mesh";
    default: return "";
  }
}

std::string ourGeomKind(const CollisionGeomDesc& c) {
  static const std::array<std::string, 5> kinds = {"capsule", "cylinder", "sphere", "box", "convex mesh"};
  return kinds[static_cast<size_t>(c.type)];
}

Eigen::Vector3f vec3(const mjtNum* v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

Eigen::Quaternionf quatOf(const mjtNum* q) {
  return Eigen::Quaternionf(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]),
                            static_cast<float>(q[3]));
}

// R diag(h^2) R^T of half extents h along the axes of R: the same for every
// frame that describes one box or ellipsoid, whatever the order and sign of
// its axes and however it turns about axes of equal extent.
Eigen::Matrix3f spread(const Eigen::Vector3f& half, const Eigen::Quaternionf& q) {
  const Eigen::Matrix3f R = q.normalized().toRotationMatrix();
  return R * half.cwiseProduct(half).asDiagonal() * R.transpose();
}

// Where each description body's frame sits in MuJoCo's frame of the body:
// at the pivot of its joints (expectAgreesWithMuJoCo checks where that is).
// Positions the description gives in a body's frame are MuJoCo's less it.
using Pivots = std::vector<Eigen::Vector3f>;

// The description's links of MuJoCo's bodies: in the DFS numbering they
// come in MuJoCo's order, each body's joint-chain links ("<body>:<joint>")
// right before its own link. Indexed by MuJoCo body (0, the world, has none).
struct BodyLinks {
  std::vector<int> own;
  std::vector<std::vector<int>> chain;
  // The body's links, its chain's first.
  std::vector<int> of(int b) const {
    std::vector<int> links = chain[static_cast<size_t>(b)];
    links.push_back(own[static_cast<size_t>(b)]);
    return links;
  }
};

BodyLinks linksOfBodies(const mjModel* m, const HX::Animation::SkeletonTree& tree) {
  BodyLinks links;
  links.own.assign(static_cast<size_t>(m->nbody), -1);
  links.chain.resize(static_cast<size_t>(m->nbody));
  int i = 0;
  for (int b = 1; b < m->nbody; ++b) {
    const char* name = mj_id2name(m, mjOBJ_BODY, b);
    const std::string body = name ? name : "";
    for (; i < tree.numJoints() && tree.nodeName(i) != body; ++i) {
      EXPECT_TRUE(tree.nodeName(i).starts_with(body + ":")) << tree.nodeName(i) << " before MuJoCo's body " << body;
      links.chain[static_cast<size_t>(b)].push_back(i);
    }
    EXPECT_LT(i, tree.numJoints()) << "no link of MuJoCo's body " << body;
    links.own[static_cast<size_t>(b)] = i++;
  }
  EXPECT_EQ(i, tree.numJoints()) << "links after MuJoCo's last body";
  return links;
}

// Collision shape `c` is MuJoCo geom g: its centre, sizes and axes (a
// mesh's frame is MuJoCo's own, so only its kind is compared).
void expectShape(const mjModel* m, int g, const CollisionGeomDesc& c, const Eigen::Vector3f& pivot,
                 const std::string& where) {
  const Eigen::Vector3f size = vec3(m->geom_size + 3 * g);
  const Eigen::Quaternionf q = quatOf(m->geom_quat + 4 * g);
  const Detail::PrimitiveFrame frame = Detail::primitiveFrame(c);
  const float tol = 1e-5f * std::max(1.0f, size.maxCoeff());
  switch (m->geom_type[g]) {
    case mjGEOM_MESH:
      return;
    case mjGEOM_SPHERE:
      EXPECT_NEAR(c.size.x(), size.x(), tol) << where;
      break;
    case mjGEOM_CAPSULE:
    case mjGEOM_CYLINDER:
      EXPECT_NEAR(c.size.x(), size.x(), tol) << where;
      EXPECT_NEAR(0.5f * frame.length, size.y(), tol) << where;
      EXPECT_NEAR(std::abs((frame.rotation * Eigen::Vector3f::UnitZ()).dot(q * Eigen::Vector3f::UnitZ())), 1.0f, 1e-5f)
          << where;
      break;
    default:  // boxes and ellipsoids
      EXPECT_LT((spread(c.size, frame.rotation) - spread(size, q)).norm(), tol * size.maxCoeff())
          << where << "\nours " << c.size.transpose() << "\ntheirs " << size.transpose();
  }
  EXPECT_LT((frame.centre + pivot - vec3(m->geom_pos + 3 * g)).norm(), tol) << where;
}

// Whether MuJoCo geom g collides with anything (by its contact flags, or
// with its pair's geom), and whether its viewer draws it (groups 0 to 2 by
// default, and not fully transparent).
bool mujocoCollides(const mjModel* m, int g) {
  for (int p = 0; p < m->npair; ++p) {
    if (m->pair_geom1[p] == g || m->pair_geom2[p] == g) return true;
  }
  return m->geom_contype[g] != 0 || m->geom_conaffinity[g] != 0;
}
bool mujocoDraws(const mjModel* m, int g) {
  return m->geom_group[g] >= 0 && m->geom_group[g] <= 2 && m->geom_rgba[4 * g + 3] > 0.0f;
}

// Whether every vertex of the mesh lies on or behind the plane of every
// face (wound outward), as a convex hull's do.
bool isConvex(const HX::Scene::MeshData& mesh) {
  float extent = 0.0f;
  for (const glm::vec3& p : mesh.positions) extent = std::max(extent, glm::length(p));
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const glm::vec3& a = mesh.positions[mesh.indices[t]];
    const glm::vec3 n = glm::cross(mesh.positions[mesh.indices[t + 1]] - a, mesh.positions[mesh.indices[t + 2]] - a);
    if (glm::length(n) == 0.0f) continue;
    for (const glm::vec3& p : mesh.positions)
      if (glm::dot(glm::normalize(n), p - a) > 1e-5f * extent) return false;
  }
  return true;
}

// Every vertex of a visual's carried mesh, placed in its body, is one of
// MuJoCo geom g's mesh vertices (MuJoCo keeps them in the mesh's own centred
// frame, which geom_pos and geom_quat place).
void expectCarriedMeshLiesOnMuJoCos(const mjModel* m, int g, const VisualGeomDesc& v, const Eigen::Vector3f& pivot,
                                    const std::string& where) {
  const int mesh = m->geom_dataid[g];
  std::vector<Eigen::Vector3f> theirs;
  float extent = 0.0f;
  for (int k = 0; k < m->mesh_vertnum[mesh]; ++k) {
    const float* p = m->mesh_vert + 3 * (m->mesh_vertadr[mesh] + k);
    theirs.push_back(vec3(m->geom_pos + 3 * g) + quatOf(m->geom_quat + 4 * g) * Eigen::Vector3f(p[0], p[1], p[2]));
    extent = std::max(extent, theirs.back().norm());
  }
  size_t off = 0;
  for (const glm::vec3& p : v.mesh_data->positions) {
    const Eigen::Vector3f ours = pivot + v.pos + v.quat * v.scale.cwiseProduct(Eigen::Vector3f(p.x, p.y, p.z));
    float nearest = std::numeric_limits<float>::max();
    for (const Eigen::Vector3f& t : theirs) nearest = std::min(nearest, (t - ours).norm());
    off += nearest > 1e-5f * std::max(1.0f, extent);
  }
  EXPECT_EQ(off, 0u) << where << ": carried vertices away from MuJoCo's mesh";
}

// Per body, in document order: every geom MuJoCo collides with is the
// body's next collision shape, of its kind, size and frame; every geom it
// draws the body's next visual, a mesh file for a mesh and a display mesh
// for a primitive, posed as MuJoCo poses it, in MuJoCo's colour (its rgba,
// or its material's when the rgba is the default 0.5 grey) where the file
// gives one.
void expectGeoms(const mjModel* m, const ArticulationDesc& a, const BodyLinks& links, const Pivots& pivots) {
  const auto& tree = *a.skeleton_tree;
  std::map<int, std::vector<const VisualGeomDesc*>> visuals;
  for (const VisualGeomDesc& v : a.visual_geoms) visuals[v.body_index].push_back(&v);
  std::map<int, size_t> shapesSeen, visualsSeen;
  int colours = 0;
  for (int g = 0; g < m->ngeom; ++g) {
    const std::string kind = mujocoGeomKind(m->geom_type[g]);
    if (m->geom_bodyid[g] == 0 || kind.empty()) continue;
    const int body = links.own[static_cast<size_t>(m->geom_bodyid[g])];
    const std::string where = tree.nodeName(body) + " geom " + std::to_string(g) + " (" + kind + ")";
    if (mujocoCollides(m, g)) {
      const auto it = a.collision_geoms.find(body);
      const size_t k = shapesSeen[body]++;
      if (it == a.collision_geoms.end() || k >= it->second.size()) {
        ADD_FAILURE() << where << ": no collision shape";
      } else {
        EXPECT_EQ(ourGeomKind(it->second[k]), kind) << where;
        if (ourGeomKind(it->second[k]) == kind) expectShape(m, g, it->second[k], pivots[body], where);
      }
    }
    if (mujocoDraws(m, g)) {
      const size_t k = visualsSeen[body]++;
      if (k >= visuals[body].size()) {
        ADD_FAILURE() << where << ": no visual";
        continue;
      }
      const VisualGeomDesc& v = *visuals[body][k];
      // A mesh file is named; a primitive, and a mesh given inline (no
      // file), are carried, and so is a mesh that no file holds as it is: the
      // hull of a mesh file of vertices only (MuJoCo's mesh then has the
      // hull's faces), a binary .msh, a mesh moved by refpos or refquat. A
      // carried mesh lies where MuJoCo's lies.
      const bool mesh = m->geom_type[g] == mjGEOM_MESH;
      const bool fromFile = mesh && m->mesh_pathadr[m->geom_dataid[g]] >= 0;
      if (fromFile && v.mesh_file.empty()) {
        ASSERT_NE(v.mesh_data, nullptr) << where;
        EXPECT_EQ(v.mesh_data->indices.size(), 3u * m->mesh_facenum[m->geom_dataid[g]]) << where;
      } else {
        EXPECT_EQ(v.mesh_file.empty(), !fromFile) << where;
      }
      if (mesh && v.mesh_data) expectCarriedMeshLiesOnMuJoCos(m, g, v, pivots[body], where);
      if (!mesh) {
        EXPECT_LT((v.pos + pivots[body] - vec3(m->geom_pos + 3 * g)).norm(), 1e-5f) << where;
      }
      const float* rgba = m->geom_rgba + 4 * g;
      Eigen::Vector4f colour(rgba[0], rgba[1], rgba[2], rgba[3]);
      if (colour == Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f) && m->geom_matid[g] >= 0) {
        const float* mat = m->mat_rgba + 4 * m->geom_matid[g];
        colour = {mat[0], mat[1], mat[2], mat[3]};
      }
      if (colour == Eigen::Vector4f(0.5f, 0.5f, 0.5f, 1.0f)) continue;  // the file gives no colour
      EXPECT_LT((v.rgba - colour).norm(), 1e-6f) << where;
      ++colours;
    }
  }
  for (int i = 0; i < tree.numJoints(); ++i) {
    const auto it = a.collision_geoms.find(i);
    EXPECT_EQ(it == a.collision_geoms.end() ? 0 : it->second.size(), shapesSeen[i]) << tree.nodeName(i);
    EXPECT_EQ(visuals[i].size(), visualsSeen[i]) << tree.nodeName(i);
  }
  ::testing::Test::RecordProperty("colours_compared", colours);
}

// Every body's mass, centre of mass and principal moments are MuJoCo's;
// the links of its joint chain are massless.
void expectMasses(const mjModel* m, const ArticulationDesc& a, const BodyLinks& links, const Pivots& pivots) {
  const auto& tree = *a.skeleton_tree;
  for (int b = 1; b < m->nbody; ++b) {
    for (const int link : links.chain[static_cast<size_t>(b)]) EXPECT_EQ(a.inertials.at(link).mass, 0.0f) << link;
    const int i = links.own[static_cast<size_t>(b)];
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
    EXPECT_LT((in.com + pivots[static_cast<size_t>(i)] - ipos).norm(), 1e-5f) << tree.nodeName(i);
    std::array<double, 3> theirs = {m->body_inertia[3 * b], m->body_inertia[3 * b + 1], m->body_inertia[3 * b + 2]};
    std::array<double, 3> ours = {in.diag_inertia.x(), in.diag_inertia.y(), in.diag_inertia.z()};
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours[k], theirs[k], 1e-5 * theirs[2] + 1e-12) << tree.nodeName(i) << " " << k;
  }
}

// The MuJoCo joint of each description axis of body b, in order: its
// joints in MuJoCo's order (the file's), a ball's three times, a free
// joint's not at all.
std::vector<int> mujocoJointsOfAxes(const mjModel* m, int b) {
  std::vector<int> joints;
  for (int j = m->body_jntadr[b]; j >= 0 && j < m->body_jntadr[b] + m->body_jntnum[b]; ++j) {
    if (m->jnt_type[j] != mjJNT_FREE) joints.insert(joints.end(), m->jnt_type[j] == mjJNT_BALL ? 3 : 1, j);
  }
  return joints;
}

// Where the description's frame of each link is, checked against MuJoCo's
// joints of the zero pose: the description turns a link about its origin,
// so that lies on the axis (through the anchor) of every hinge the link
// carries and at every ball's anchor; a link of slides alone sits where the
// link before it does, or, first of its body, at MuJoCo's frame of the
// body. A chain's links turn as their body does. Returns every link's
// origin in MuJoCo's frame of its body; `globals` are the description's
// zero-pose world frames.
Pivots expectFramesAtTheJointsPivots(const mjModel* m, const mjData* d, const ArticulationDesc& a,
                                     const BodyLinks& links, const std::vector<HX::Animation::Transform>& globals) {
  const auto& tree = *a.skeleton_tree;
  Pivots pivots(static_cast<size_t>(tree.numJoints()), Eigen::Vector3f::Zero());
  for (int b = 1; b < m->nbody; ++b) {
    Eigen::Vector3f before = vec3(d->xpos + 3 * b);
    const std::vector<int> mujocoJoints = mujocoJointsOfAxes(m, b);
    size_t next = 0;  // the next axis of the body
    for (const int i : links.of(b)) {
      const Eigen::Vector3f origin = globals[static_cast<size_t>(i)].translation;
      bool turns = false;
      const auto joints = a.joints.find(i);
      for (const JointDesc& axis : joints == a.joints.end() ? std::vector<JointDesc>{} : joints->second) {
        if (next >= mujocoJoints.size()) break;  // the joints' kinds differ, which is reported below
        const int j = mujocoJoints[next++];
        if (m->jnt_type[j] != mjJNT_HINGE && m->jnt_type[j] != mjJNT_BALL) continue;
        turns = true;
        const Eigen::Vector3f off = origin - vec3(d->xanchor + 3 * j);
        const Eigen::Vector3f xaxis = vec3(d->xaxis + 3 * j);
        const float miss = m->jnt_type[j] == mjJNT_BALL ? off.norm() : (off - xaxis * xaxis.dot(off)).norm();
        EXPECT_LT(miss, 1e-5f) << tree.nodeName(i) << ": the frame is off joint " << axis.name;
      }
      if (!turns) {
        EXPECT_LT((origin - before).norm(), 1e-5f) << tree.nodeName(i);
      }
      before = origin;
      const Eigen::Quaternionf xquat = quatOf(d->xquat + 4 * b);
      EXPECT_GT(std::abs(globals[static_cast<size_t>(i)].rotation.dot(xquat)), 1.0f - 1e-5f) << tree.nodeName(i);
      pivots[static_cast<size_t>(i)] = xquat.conjugate() * (origin - vec3(d->xpos + 3 * b));
    }
  }
  return pivots;
}

// The DFS description of `path` against MuJoCo's compiled model: bodies,
// parents and zero-pose world frames (at the joints' pivots), joints (kinds
// per body, order, axes and ranges), collision shapes and visuals, and
// masses.
void expectAgreesWithMuJoCo(const fs::path& path) {
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  mjData* d = mj_makeData(m);
  mj_kinematics(m, d);  // qpos = qpos0: every joint at its reference

  const MJCFImportResult r =
      MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  const ArticulationDesc& a = r.articulation;
  const auto& tree = *a.skeleton_tree;
  const BodyLinks links = linksOfBodies(m, tree);
  if (::testing::Test::HasFailure()) return;

  for (int b = 1; b < m->nbody; ++b) {
    const std::vector<int> own = links.of(b);
    const int parent = m->body_parentid[b];
    EXPECT_EQ(tree.parentIndex(own.front()), parent == 0 ? -1 : links.own[static_cast<size_t>(parent)])
        << tree.nodeName(own.back());
    for (size_t k = 1; k < own.size(); ++k) EXPECT_EQ(tree.parentIndex(own[k]), own[k - 1]) << tree.nodeName(own[k]);
  }
  // The axes of MuJoCo body b, over its links in order.
  const auto axesOf = [&](int b) {
    std::vector<JointDesc> axes;
    for (const int i : links.of(b))
      if (const auto it = a.joints.find(i); it != a.joints.end()) axes.insert(axes.end(), it->second.begin(), it->second.end());
    return axes;
  };

  // Joints: kinds per body, and axis and range of every hinge and slide.
  std::vector<BodyKinds> theirs(static_cast<size_t>(m->nbody));
  std::vector<BodyKinds> mine(theirs.size());
  static const std::array<std::string, 4> kJointKinds = {"free", "ball", "slide", "hinge"};
  for (int j = 0; j < m->njnt; ++j) {
    const int body = m->jnt_bodyid[j];
    const int type = m->jnt_type[j];
    ++theirs[static_cast<size_t>(body)].joints[kJointKinds[static_cast<size_t>(type)]];
    if (type != mjJNT_HINGE && type != mjJNT_SLIDE) continue;
    const char* jointName = mj_id2name(m, mjOBJ_JOINT, j);
    const std::string name = jointName ? jointName : "";
    const std::vector<JointDesc> axes = axesOf(body);
    const auto it = std::find_if(axes.begin(), axes.end(), [&](const JointDesc& x) { return x.name == name; });
    ASSERT_NE(it, axes.end()) << name;
    const Eigen::Vector3f axis(static_cast<float>(m->jnt_axis[3 * j]), static_cast<float>(m->jnt_axis[3 * j + 1]),
                               static_cast<float>(m->jnt_axis[3 * j + 2]));
    EXPECT_LT((it->axis - axis).norm(), 1e-5f) << name;
    EXPECT_EQ(it->limited(), m->jnt_limited[j] != 0) << name;
    // MuJoCo's range bounds qpos, which is the joint's ref in the file's
    // pose; the description counts from that pose.
    if (m->jnt_limited[j]) {
      const double ref = m->qpos0[m->jnt_qposadr[j]];
      EXPECT_NEAR(it->lo_limit, m->jnt_range[2 * j] - ref, 1e-5) << name;
      EXPECT_NEAR(it->hi_limit, m->jnt_range[2 * j + 1] - ref, 1e-5) << name;
    }
  }
  const auto globals = HX::Animation::SkeletonState::zeroPose(a.skeleton_tree).computeGlobalTransforms();
  const Pivots pivots = expectFramesAtTheJointsPivots(m, d, a, links, globals);
  expectGeoms(m, a, links, pivots);
  expectMasses(m, a, links, pivots);
  std::set<std::string> balls;
  for (int j = 0; j < m->njnt; ++j) {
    const char* name = mj_id2name(m, mjOBJ_JOINT, j);
    if (m->jnt_type[j] == mjJNT_BALL && name) balls.insert(name);
  }
  for (int b = 1; b < m->nbody; ++b) {
    BodyKinds& kinds = mine[static_cast<size_t>(b)];
    // The description holds no axis for the root's free joint.
    if (theirs[static_cast<size_t>(b)].joints.contains("free")) kinds.joints["free"] = 1;
    for (const JointDesc& j : axesOf(b)) {
      // A ball is three axes named <ball>_x, _y and _z.
      if (j.name.size() > 2 && balls.contains(j.name.substr(0, j.name.size() - 2))) {
        if (j.name.ends_with("_x")) ++kinds.joints["ball"];
        continue;
      }
      ++kinds.joints[j.type == JointDesc::PRISMATIC ? "slide" : "hinge"];
    }
    EXPECT_EQ(kinds.joints, theirs[static_cast<size_t>(b)].joints) << tree.nodeName(links.own[static_cast<size_t>(b)]);
  }
  // Order: a body's axes are its joints in MuJoCo's order (the file's), a
  // ball as its x, y and z axes, as the physics numbers its DOFs; a chain's
  // links carry one joint each.
  for (int b = 1; b < m->nbody; ++b) {
    std::vector<std::string> theirOrder, ourOrder;
    for (int j = m->body_jntadr[b]; j >= 0 && j < m->body_jntadr[b] + m->body_jntnum[b]; ++j) {
      const char* jointName = mj_id2name(m, mjOBJ_JOINT, j);
      const std::string name = jointName ? jointName : "";
      if (m->jnt_type[j] == mjJNT_BALL) {
        for (const char* suffix : {"_x", "_y", "_z"}) theirOrder.push_back(name + suffix);
      } else if (m->jnt_type[j] != mjJNT_FREE) {
        theirOrder.push_back(name);
      }
    }
    for (const JointDesc& j : axesOf(b)) ourOrder.push_back(j.name);
    EXPECT_EQ(ourOrder, theirOrder) << tree.nodeName(links.own[static_cast<size_t>(b)]);
    for (const int i : links.chain[static_cast<size_t>(b)]) {
      const std::vector<JointDesc>& axes = a.joints.at(i);
      EXPECT_TRUE(axes.size() == 1 || (axes.size() == 3 && balls.contains(axes[0].name.substr(0, axes[0].name.size() - 2))))
          << tree.nodeName(i);
    }
  }

  mj_deleteData(d);
  mj_deleteModel(m);
}

// MuJoCo refuses the model at `path` with an error holding `mujocoError`,
// and the importer refuses it with a message holding `refusal`.
void expectBothRefuse(const std::string& path, const std::string& mujocoError, const std::string& refusal) {
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  EXPECT_EQ(m, nullptr);
  EXPECT_THAT(error.data(), ::testing::HasSubstr(mujocoError));
  mj_deleteModel(m);
  EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(refusal)));
}

TEST_P(MjcfMujocoOracle, AgreesWithMuJoCo) {
  HX_REQUIRE_CORPUS(corpus);
  expectAgreesWithMuJoCo(corpus / "mjcf" / GetParam().file);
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

// Files found where MuJoCo finds them: an include inside an included file
// beside that file (sub/arm.xml includes link.xml from sub/), a mesh that an
// included file declares beside that file (parts/meshes), another from the
// compiler's meshdir, and a chain of 100 bodies, deeper than tinyxml2
// parses at once.
TEST(MjcfMujocoOracleIncludes, FilesFoundWhereMuJoCoFindsThem) {
  HX::Test::TempDir dir;
  const auto put = [&](const std::string& name, const std::string& text) {
    HX::Test::writeFileBytes(dir.path() / name, text);
  };
  HX::Test::writeFileBytes(dir.path() / "parts" / "meshes" / "link0.stl",
                           HX::Test::binaryStl(HX::Test::stackedCubesTriangles()));
  HX::Test::writeFileBytes(dir.path() / "assets" / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  put("parts/assets.xml", R"(<mujoco><asset><mesh name="link0" file="meshes/link0.stl" scale="0.1 0.1 0.1"/>
      <mesh name="cube" file="cube.stl" scale="0.2 0.1 0.1"/></asset></mujoco>)");
  put("sub/arm.xml", R"(<mujoco><body name="arm" pos="0.3 0 0"><joint axis="0 1 0"/>
      <geom type="mesh" mesh="link0"/><include file="link.xml"/></body></mujoco>)");
  put("sub/link.xml", R"(<mujoco><body name="hand" pos="0.2 0 0"><joint/><geom type="mesh" mesh="cube"/></body>
      </mujoco>)");
  std::string chain, close;
  for (int i = 0; i < 100; ++i) {
    chain += fmt::format(R"(<body name="c{}" pos="0 0 -0.01"><joint axis="1 0 0"/><geom size="0.005"/>)", i);
    close += "</body>";
  }
  put("main.xml", R"(<mujoco><compiler meshdir="assets"/><include file="parts/assets.xml"/><worldbody>
      <body name="torso" pos="0 0 1"><freejoint/><geom type="box" size="0.1 0.2 0.3"/><include file="sub/arm.xml"/>
      )" + chain + close + "</body></worldbody></mujoco>");
  expectAgreesWithMuJoCo(dir.path() / "main.xml");
  const MJCFImportResult r =
      MJCFLoader::parseIntoData((dir.path() / "main.xml").string(), 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
}

// Masses from the geoms of the compiler's inertiagrouprange only (MuJoCo's
// "0 5" unless given), as Meta-World's models have it: visual geoms of
// group 1 beside collision geoms of groups 4 and 5, a geom of group 6, and
// a pad that weighs nothing.
TEST(MjcfMujocoOracleFixtures, InertiaGroupRangeAgreesWithMuJoCo) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "groups.xml").string();
  for (const std::string range : {"", R"(inertiagrouprange="4 5")", R"(inertiagrouprange="0 4")"}) {
    SCOPED_TRACE(range);
    HX::Test::writeFileBytes(path, "<mujoco><compiler " + range + R"(/><worldbody>
        <body name="table"><geom type="box" size="0.5 0.5 0.05" group="1" contype="0" conaffinity="0"/>
          <geom type="box" size="0.4 0.4 0.04" group="4"/><geom size="0.1" group="6" pos="1 0 0"/>
        <body name="gripper" pos="0 0 0.5"><joint/><geom type="capsule" size="0.02 0.1" group="4"/>
          <geom type="box" size="0.05 0.05 0.05" group="1" contype="0" conaffinity="0"/>
          <body name="pad" pos="0.1 0 0"><geom type="box" size="0.01 0.02 0.02" group="1"/>
          <geom type="box" size="0.01 0.01 0.01" group="5" mass="0.2" pos="0.01 0 0"/></body>
        </body></body></worldbody></mujoco>)");
    expectAgreesWithMuJoCo(path);
  }
}

// Geoms that collide only through <contact><pair> (contype and conaffinity
// 0, as MuJoCo-Playground models write their feet) are collision shapes:
// expectAgreesWithMuJoCo counts MuJoCo's paired geoms as colliding.
TEST(MjcfMujocoOracleFixtures, ContactPairGeomsCollideAsInMuJoCo) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "pairs.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><default><geom contype="0" conaffinity="0"/>
      <default class="foot"><geom type="sphere" size="0.03" group="3"/></default></default><worldbody>
      <geom name="floor" type="plane" size="5 5 0.1"/>
      <body name="torso" pos="0 0 0.5"><freejoint/><geom type="box" size="0.1 0.1 0.1"/>
        <body name="leg" pos="0 0 -0.2"><joint axis="0 1 0"/><geom type="capsule" fromto="0 0 0 0 0 -0.2"
          size="0.02"/><geom name="left_foot" class="foot" pos="0 0.05 -0.2"/>
          <geom name="right_foot" class="foot" pos="0 -0.05 -0.2"/></body></body></worldbody>
      <contact><pair geom1="left_foot" geom2="floor" friction="1 1"/><pair geom1="floor" geom2="right_foot"
        condim="3"/><exclude body1="torso" body2="leg"/></contact></mujoco>)");
  expectAgreesWithMuJoCo(path);
}

// What MuJoCo 4.0.1 refuses, the importer refuses too, naming what is wrong.
TEST(MjcfMujocoOracleFixtures, RefusedAsMuJoCoRefusesThem) {
  struct Case {
    std::string head;    // before the worldbody
    std::string bodies;  // its bodies
    std::string reason;  // in the importer's refusal
    std::string mujocoError = "";  // in MuJoCo's, where checked
  };
  const std::string ball = R"(<body name="b"><freejoint/><geom size="0.1"/></body>)";
  std::string deep, deepWithEndTags, close;
  for (int i = 0; i < 497; ++i) {
    deep += fmt::format(R"(<body name="b{}"><joint/><geom size="0.01"/>)", i);
    close += "</body>";
  }
  // 496 bodies whose deepest geom has an end tag, which opens level 500.
  for (int i = 0; i < 496; ++i) {
    deepWithEndTags += fmt::format(R"(<body name="b{}"><joint/><geom size="0.01"{}>)", i, i == 495 ? "></geom" : "/");
  }
  deepWithEndTags += close.substr(std::string("</body>").size());
  const std::string two = R"(<body name="b"><freejoint/><geom name="g" size="0.1"/><geom name="h" size="0.1"/>)";
  const std::vector<Case> cases = {
      {R"(<default><default class="c"><geom density="-1"/></default></default>)",
       R"(<body name="b"><freejoint/><geom class="c" size="0.1"/></body>)", "invalid 'density': '-1'"},
      {"", R"(<body name="b"><freejoint/><inertial pos="0 0 0" mass="1" fullinertia="1 1 3 0 0 0"/></body>)",
       "break the triangle inequality A + B >= C"},
      {"", R"(<body name="b" childclass="arm"><freejoint/><geom size="0.1"/></body>)",
       "childclass=\"arm\", which names no default class"},
      {R"(<default><default class="a"/><default class="a"/></default>)", ball, "repeats the class name 'a'"},
      {R"(<default><default class=""/></default>)", ball, "names no class; MuJoCo refuses an empty class name"},
      {R"(<compiler settotalmass="5"/>)", R"(<body name="b"><joint/><site name="s"/></body>)",
       "the model's bodies weigh nothing"},
      {R"(<asset><mesh name="m" vertex="0 0 0 1 0 0 0 1 0 0 0 1" refpos="3e38 0 0" scale="10 1 1"/></asset>)",
       R"(<body name="b"><freejoint/><geom type="mesh" mesh="m"/></body>)", "beyond single precision"},
      {"", deep + close, "more than the 499 levels MuJoCo's XML reader takes"},
      {"", deepWithEndTags, "<geom> (line 1) is nested 499 elements deep and written with an end tag",
       "Element nesting is too deep"},
      {"", R"(<body name="b"><freejoint/><geom size="0.1"/><body name="c"><joint name="x" type="ball"
           range="-0.5 0.8"/><geom size="0.1"/></body></body>)",
       "joint 'x' (body 'c', line 1) has an invalid 'range': '-0.5 0.8' (expected a lower end of 0, as MuJoCo takes a "
       "ball's range)",
       "range[0] should be 0 in ball joint"},
      {"", two + R"(<body name="c"><joint name="x"/><geom size="0.1"/><body name="d"><joint name="x"/>
           <geom size="0.1"/></body></body></body>)",
       "joint 'x' (body 'd', line 1) repeats the name 'x' of joint 'x' (body 'c', line 1)",
       "repeated name 'x' in joint"},
      {"", two + R"(<body name="c"><joint/><geom name="g" size="0.1"/></body></body>)",
       "geom 'g' (body 'c', line 1) repeats the name 'g' of geom 'g' (body 'b', line 1)", "repeated name 'g' in geom"},
      {R"(<contact><pair name="p" geom1="g" geom2="h"/><pair name="p" geom1="h" geom2="g"/></contact>)",
       two + "</body>",
       "repeats the name 'p' of pair 'p' (line 1)", "repeated name 'p' in pair"},
      {R"(<default><joint damping="1"/><joint damping="2"/></default>)", ball,
       "default (line 1) holds two <joint> elements, line 1 and line 1, where MuJoCo takes one",
       "unique element 'joint' found 2 times"},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "refused.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    HX::Test::writeFileBytes(path, "<mujoco>" + c.head + "<worldbody>" + c.bodies + "</worldbody></mujoco>");
    expectBothRefuse(path, c.mujocoError, c.reason);
  }
}

// The fixture's joints (kinds, order, axes, ranges; the root's among them),
// bodies, shapes and masses are MuJoCo's: every body's frame at its joints'
// pivot, what it holds where MuJoCo has it, and no warning.
TEST_P(MjcfMujocoOracleJoints, AgreeWithMuJoCo) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "joints.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><default><default class="hung"><joint axis="0 1 0" pos="0 -0.1 0.1"/>
      </default><default class="leaning"><joint ref="-20" range="-45 5"/></default></default><worldbody>)" +
                                     GetParam().worldbody + "</worldbody></mujoco>");
  expectAgreesWithMuJoCo(path);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
}

// Joints MuJoCo refuses are refused, naming the element, the attribute and
// its value or the rule: a free joint beside a hinge, an axis MuJoCo calls
// too small, a ball followed by a hinge, a free joint inside another body.
// A hinge's anchor at 3e38 MuJoCo takes, and the importer refuses: the
// physics turns the body about it in single precision.
TEST(MjcfMujocoOracleJointsRefused, JointsAreRefusedAsMuJoCoRefusesThem) {
  struct Case {
    std::string joints;  // of body "foot" (line 2), below "shin"
    std::string mujocoError;  // "" when MuJoCo takes it
    std::string named;
  };
  const std::vector<Case> cases = {
      {R"(<freejoint/><joint name="h"/>)", "more than 6 dofs in body 'foot'",
       "body 'foot' (body 'shin', line 2) has 7 degrees of freedom in its joints"},
      {R"(<joint name="h" axis="1e-30 0 0"/>)", "axis too small in joint",
       "joint 'h' (body 'foot', line 2) has an invalid 'axis': '1e-30 0 0'"},
      {R"(<joint name="b" type="ball"/><joint name="h"/>)", "ball followed by rotation in body 'foot'",
       "joint 'h' (body 'foot', line 2) follows the ball 'b'"},
      {R"(<freejoint name="f"/>)", "free joint can only be used on top level",
       "freejoint 'f' (body 'foot', line 2) is a free joint of a body inside another body"},
      {R"(<joint name="h" pos="3e38 0 0"/>)", "", "joint 'h' (body 'foot', line 2) has an invalid 'pos': '3e38 0 0'"},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "refused.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joints);
    HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="shin"><joint/><geom size="0.1"/>
        <body name="foot" pos="0 0 -0.3">)" + c.joints + R"(<geom type="box" size="0.1 0.05 0.02"/></body>
        </body></worldbody></mujoco>)");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (c.mujocoError.empty()) {
      EXPECT_NE(m, nullptr) << error.data();
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_THAT(error.data(), ::testing::HasSubstr(c.mujocoError));
    }
    mj_deleteModel(m);
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(c.named)));
  }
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
    for (int i = 0; i < 2; ++i) {
      const Eigen::Quaternionf theirs = quatOf(d->xquat + 4 * (i + 1));
      EXPECT_GT(std::abs(globals[static_cast<size_t>(i)].rotation.dot(theirs)), 1.0f - 1e-5f)
          << f.compiler << " " << f.attribute << " body " << i;
    }
    // The box of body a: its rotation in the body frame is MuJoCo's geom_quat
    // unless MuJoCo re-aligned the box (it keeps primitive geom frames).
    const Eigen::Quaternionf box = r.articulation.collision_geoms.at(0).at(0).quat;
    EXPECT_GT(std::abs(box.dot(quatOf(m->geom_quat))), 1.0f - 1e-5f) << f.compiler << " " << f.attribute;
    mj_deleteData(d);
    mj_deleteModel(m);
  }
}

// Contact flags and groups through the top-level default, nested classes
// and the geoms' own attributes: a geom collides exactly when MuJoCo gives
// it a non-zero contype or conaffinity, and is drawn exactly when MuJoCo's
// viewer draws it.
TEST(MjcfMujocoOracleFlags, GeomsCollideAndAreDrawnAsMuJoCoHasIt) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "flags.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><default><geom contype="0" conaffinity="0" size="0.1"/>
      <default class="collision"><geom contype="1" group="3"/><default class="left"><geom contype="2"
      conaffinity="4"/></default></default><default class="visual"><geom type="box" size="0.1 0.1 0.1" group="2"/>
      </default></default><worldbody><body name="a"><geom/><geom class="collision"/><geom class="left"
      type="capsule" size="0.1 0.2" group="1"/><geom class="visual"/><geom class="visual" contype="1"/><geom
      conaffinity="1" group="4"/><geom conaffinity="1" rgba="1 0 0 0"/></body></worldbody></mujoco>)");
  expectAgreesWithMuJoCo(path);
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
  expectAgreesWithMuJoCo(path);
}

// Primitives fitted to meshes, ellipsoids and colliding geoms in their
// colours, under MuJoCo's two fits: each kind fitted to the tetrahedron
// stretched to distinct principal moments (with fitscale, a turned geom and
// a geom without a type, which is MuJoCo's sphere), boxes fitted to a mesh
// that is not convex under three inertia modes (the fit follows the mode),
// and, with the inertia-box fit only, boxes on the plain tetrahedron (from
// its file and given inline) and on two stacked cubes under legacy and
// exact, whose equal moments leave their bounding boxes open.
TEST_P(MjcfMujocoOracleFits, ShapesMassesAndVisualsAreMuJoCos) {
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "tet.obj", HX::Test::tetrahedronObj());
  HX::Test::writeFileBytes(dir.path() / "l.obj", HX::Test::lPrismObj());
  HX::Test::writeFileBytes(dir.path() / "stack.stl", HX::Test::binaryStl(HX::Test::stackedCubesTriangles()));
  const bool aabb = GetParam() == "aabb";
  const std::string text =
      std::string("<mujoco><compiler fitaabb=\"") + (aabb ? "true" : "false") + R"("/><asset>
      <mesh name="tet" file="tet.obj" scale="1 2 1"/><mesh name="sym" file="tet.obj"/><mesh name="L" file="l.obj"/>
      <mesh name="Lconvex" file="l.obj" inertia="convex"/><mesh name="Lshell" file="l.obj" inertia="shell"/>
      <mesh name="stack" file="stack.stl"/><mesh name="stack_exact" file="stack.stl" inertia="exact"/>
      <mesh name="tet_inline" vertex="0 0 0 1 0 0 0 1 0 0 0 1" face="0 2 1 0 1 3 1 2 3 0 3 2"/>
      <material name="red" rgba="0.9 0.1 0.1 1"/></asset><worldbody>
      <body name="fits"><freejoint/><geom type="sphere" mesh="tet" pos="0.1 0 0" euler="0 0 90" rgba="0 1 0 1"/>
        <geom type="capsule" mesh="tet" fitscale="2"/><geom type="cylinder" mesh="tet" euler="10 20 30"/>
        <geom type="box" mesh="tet" fitscale="0.5" material="red"/><geom type="ellipsoid" mesh="tet"/>
        <geom mesh="tet" size="0.3" group="3"/>
        <body name="modes" pos="1 0 0"><joint/><geom type="box" mesh="L"/><geom type="box" mesh="Lconvex"/>
          <geom type="box" mesh="Lshell" contype="0" conaffinity="0"/>)" +
      (aabb ? "" : R"(<geom type="box" mesh="sym" pos="0 0 1"/><geom type="box" mesh="stack" pos="0 0 2"/>
          <geom type="box" mesh="stack_exact" pos="0 0 3"/><geom type="box" mesh="tet_inline" pos="0 0 4"/>)") + R"(
        <body name="ellipsoids" pos="0 1 0"><joint type="slide"/>
          <geom type="ellipsoid" size="0.1 0.2 0.3" pos="0.1 0 0" euler="0 0 30" rgba="0 1 0 1"/>
          <geom type="ellipsoid" size="0.05" fromto="0 0 0 0.3 0 0" material="red"/>
          <geom type="ellipsoid" size="0.1 0.1 0.2" group="3"/>
          <body name="drawn" pos="0 2 0"><joint/>
            <geom type="capsule" fromto="0 0 0 0 0 0.5" size="0.03" rgba="1 0 0 1"/>
            <geom type="box" size="0.1 0.1 0.1" material="red"/><geom type="sphere" size="0.1" group="3"/>
            <geom type="cylinder" size="0.1 0.2" rgba="0 0 1 0"/>
            <geom size="0.05" contype="0" conaffinity="0" group="1" rgba="1 1 0 1"/>
      </body></body></body></body></worldbody></mujoco>)";
  const std::string path = (dir.path() / "fits.xml").string();
  HX::Test::writeFileBytes(path, text);
  expectAgreesWithMuJoCo(path);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
}

// MuJoCo bounds every body, the massless ones too: a body holding only a
// site, one whose only geom has mass 0, one whose geoms do not count under
// inertiafromgeom="false". (The massless bodies sit at their parent's
// origin: MuJoCo places their bounded inertia at the body's own pos in its
// parent, the importer at the body's origin.)
TEST(MjcfMujocoOracleFixtures, BoundsReachMasslessBodiesAsInMuJoCo) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "bounds.xml").string();
  for (const std::string compiler : {R"(boundmass="0.5" boundinertia="0.01")",
                                     R"(boundmass="0.5" boundinertia="0.01" inertiafromgeom="false")"}) {
    HX::Test::writeFileBytes(path, "<mujoco><compiler " + compiler + R"(/><worldbody>
        <body name="site_only"><site name="s" pos="0.1 0 0"/><body name="massless"><joint/>
        <geom size="0.1" mass="0" pos="0.2 0 0"/><body name="light"><joint/><geom size="0.01" pos="0.3 0 0"/>
        <body name="heavy"><joint/><geom type="box" size="0.1 0.2 0.3"/>
        </body></body></body></body></worldbody></mujoco>)");
    SCOPED_TRACE(compiler);
    expectAgreesWithMuJoCo(path);
  }
}

// Small masses weigh what MuJoCo gives them: a cube mesh scaled by 1e-3
// (1e-6 kg), one at density 1e-12, a sphere of radius 1e-4 (4e-9 kg) on the
// body that does not move.
TEST(MjcfMujocoOracleFixtures, SmallMassesAreMuJoCos) {
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const std::string path = (dir.path() / "small.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="small" file="cube.stl" scale="1e-3 1e-3 1e-3"/>
      <mesh name="cube" file="cube.stl"/></asset><worldbody><body name="static"><geom size="1e-4"/>
      <body name="small"><joint/><geom type="mesh" mesh="small"/><body name="light"><joint/>
      <geom type="mesh" mesh="cube" density="1e-12"/></body></body></body></worldbody></mujoco>)");
  expectAgreesWithMuJoCo(path);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
}

// What MuJoCo refuses, the importer reads with a warning naming what it
// dropped or kept: a moving body lighter than MuJoCo's minimum, a plane on a
// moving body, an ellipsoid without three sizes; a mesh or fitted primitive
// with a fromto it refuses as MuJoCo does. A cube scaled by 1e10 MuJoCo
// weighs at 1e33 kg, beyond single precision: dropped with a warning.
TEST(MjcfMujocoOracleFixtures, WhatMuJoCoRefusesIsNamed) {
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  struct Case {
    std::string geoms;  // of the moving body
    std::string scale;  // of the cube
    std::string mujocoError;
    std::string warning;  // "" when the importer refuses the file too
  };
  const std::string ball = R"(<geom size="0.1" pos="0 0 -1"/>)";  // mass enough for MuJoCo
  const std::vector<Case> cases = {
      {R"(<geom type="mesh" mesh="m"/>)", "1e-4", "mass and inertia of moving bodies must be larger than mjMINVAL",
       "below MuJoCo's minimum of 1e-15 for a body that moves"},
      {ball + R"(<geom type="plane" size="1 1 1"/>)", "1", "plane only allowed in static bodies",
       "MuJoCo allows planes only on bodies that do not move"},
      {ball + R"(<geom type="ellipsoid" size="0.1 0.2"/>)", "1", "size 2 must be positive",
       "not three positive sizes"},
      {ball + R"(<geom type="capsule" mesh="m" fromto="0 0 0 0 0 1"/>)", "1", "fromto cannot be used with mesh geom",
       ""},
      {ball + R"(<geom type="mesh" mesh="m"/>)", "1e10", "", "has moments of inertia beyond single precision"},
  };
  const std::string path = (dir.path() / "refused.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geoms + " at scale " + c.scale);
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="m" file="cube.stl" scale=")" + c.scale + " " +
                                       c.scale + " " + c.scale + R"("/></asset><worldbody><body name="b"><freejoint/>)" +
                                       c.geoms + "</body></worldbody></mujoco>");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (c.mujocoError.empty()) {
      ASSERT_NE(m, nullptr) << error.data();
      EXPECT_NEAR(m->body_mass[1], 1e33, 1e27);
      mj_deleteModel(m);
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_THAT(error.data(), ::testing::HasSubstr(c.mujocoError));
    }
    if (c.warning.empty()) {
      EXPECT_THROW(MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD),
                   std::runtime_error);
      continue;
    }
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_THAT(r.diagnostics.warnings, ::testing::Contains(::testing::HasSubstr(c.warning)));
  }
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
// Inside the body and its geoms as inside the options, their flags, the
// contact pairs and the custom data.
TEST(MjcfMujocoOracleFixtures, WarnedTyposAreNamesMuJoCoRefuses) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "typo.xml").string();
  struct Typo {
    std::string head;  // before the worldbody
    std::string body;  // in body 'b'
  };
  for (const Typo& t : std::vector<Typo>{{"", R"(<joint name="j" axs="0 1 0"/>)"},
                                         {"", R"(<goem size="0.1"/>)"},
                                         {R"(<option timestpe="0.01"/>)", ""},
                                         {R"(<option><flg gravity="disable"/></option>)", ""},
                                         {R"(<option><flag gravty="disable"/></option>)", ""},
                                         {R"(<custom><numeric name="n" data="1"/><nmeric name="m"/></custom>)", ""},
                                         {R"(<contact><pair geom1="g" geom2="g2" frction="1"/></contact>)", ""}}) {
    const std::string body = t.head + t.body;
    HX::Test::writeFileBytes(path, "<mujoco>" + t.head + "<worldbody><body name=\"b\"><geom name=\"g\" size=\"0.1\"/>"
                                       "<geom name=\"g2\" size=\"0.1\"/>" + t.body + "</body></worldbody></mujoco>");
    std::array<char, 1000> error{};
    EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr) << body;
    EXPECT_THAT(error.data(), ::testing::HasSubstr("Schema violation")) << body;
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    const auto typo = [](const std::string& w) { return w.find("which MuJoCo refuses") != std::string::npos; };
    const auto typos = std::count_if(r.diagnostics.warnings.begin(), r.diagnostics.warnings.end(), typo);
    EXPECT_EQ(typos, 1) << body;
    // Nothing else is said of the typo (a pair's warning names its geoms).
    for (const std::string& w : r.diagnostics.warnings)
      if (!typo(w)) EXPECT_THAT(w, ::testing::Not(::testing::HasSubstr("gravty")));
  }
}

// ---------------------------------------------------------------------------
// Mesh assets: MuJoCo's binary meshes, refpos and refquat, maxhullvert, and
// the mesh words MuJoCo refuses.

// The tetrahedron (0,0,0) (1,0,0) (0,1,0) (0,0,1) as MuJoCo's lists.
HX::Test::MshLists tetrahedronMsh() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}}; }

// Writes the mesh files of the mesh-asset fixtures into `dir`.
void writeMeshAssetFiles(const fs::path& dir) {
  HX::Test::MshLists cube = HX::Test::cubeMsh();
  HX::Test::writeFileBytes(dir / "cube.msh", HX::Test::mshBytes(cube));
  for (const glm::vec3& v : cube.vertices) {
    cube.normals.push_back(v - glm::vec3(0.5f));
    cube.uvs.push_back({v.x, v.y});
  }
  HX::Test::writeFileBytes(dir / "cube_lists.msh", HX::Test::mshBytes(cube));
  HX::Test::writeFileBytes(dir / "tet.msh", HX::Test::mshBytes(tetrahedronMsh()));
  HX::Test::MshLists points = HX::Test::cubeMsh();
  points.faces.clear();
  HX::Test::writeFileBytes(dir / "points.msh", HX::Test::mshBytes(points));
  HX::Test::writeFileBytes(dir / "outliers.msh", HX::Test::mshBytes({HX::Test::tetrahedronWithOutliers(), {}, {}, {}}));
  HX::Test::writeFileBytes(dir / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  HX::Test::writeFileBytes(dir / "tet.obj", HX::Test::tetrahedronObj());
}

class MjcfMujocoOracleMeshAssets : public ::testing::TestWithParam<std::string> {};

// Binary meshes with faces (with and without normals and texture
// coordinates) and of vertices only, meshes moved by refpos and refquat
// (from .msh, OBJ, inline data; scaled; one fitted by a box), hulls bounded
// by maxhullvert (own and through a class; of vertices only, so that the
// mesh is the bounded hull, and of a cube with faces, whose collision hull
// is bounded; each where MuJoCo's choice of points is clear: the initial
// simplex, a point far outside), under each inertia mode: bodies, masses, centres, principal
// moments, collision shapes and visuals are MuJoCo's; every bounded
// collision hull is convex, with at most maxhullvert vertices and as many
// as MuJoCo's hull.
TEST_P(MjcfMujocoOracleMeshAssets, BinaryMeshesReferenceFramesAndBoundedHullsAreMuJoCos) {
  HX::Test::TempDir dir;
  writeMeshAssetFiles(dir.path());
  const std::string text = R"(<mujoco><default><mesh inertia=")" + GetParam() +
                           R"("/><default class="bounded"><mesh maxhullvert="5"/></default></default><asset>
      <mesh name="cube" file="cube.msh" scale="2 1 0.5"/>
      <mesh name="cube_lists" file="cube_lists.msh"/>
      <mesh name="tet" file="tet.msh" refpos="0.2 0.1 0"/>
      <mesh name="cube_moved" file="cube.msh" refpos="1 0 0" refquat="0.9659258 0 0 0.258819" scale="1 2 1"/>
      <mesh name="obj_turned" file="tet.obj" refquat="0 1 0 0" scale="1 1 2"/>
      <mesh name="inline_moved" vertex="0 0 0 1 0 0 0 1 0 0 0 1" face="0 2 1 0 1 3 1 2 3 0 3 2" refpos="0 0 1"
            refquat="1 1 0 0"/>
      <mesh name="points" file="points.msh"/>
      <mesh name="points4" class="bounded" file="points.msh" maxhullvert="4"/>
      <mesh name="outliers5_stretched" file="outliers.msh" maxhullvert="5" scale="1 2 1"/>
      <mesh name="outliers5" class="bounded" file="outliers.msh"/>
      <mesh name="stl4" file="cube.stl" maxhullvert="4"/>
      </asset><worldbody>
      <body name="cube"><freejoint/><geom type="mesh" mesh="cube"/>
      <body name="cube_lists" pos="1 0 0"><joint/><geom type="mesh" mesh="cube_lists" euler="0 0 30"/>
      <body name="tet" pos="0 1 0"><joint/><geom type="mesh" mesh="tet"/>
      <body name="cube_moved" pos="0 0 1"><joint/><geom type="mesh" mesh="cube_moved" pos="0 0.5 0" euler="10 0 0"/>
      <body name="box_on_moved" pos="1 0 0"><joint/><geom type="box" mesh="cube_moved"/>
      <body name="obj_turned" pos="0 1 0"><joint/><geom type="mesh" mesh="obj_turned"/>
      <body name="inline_moved" pos="0 0 1"><joint/><geom type="mesh" mesh="inline_moved"/>
      <body name="points" pos="1 0 0"><joint/><geom type="mesh" mesh="points"/>
      <body name="points4" pos="0 1 0"><joint/><geom type="mesh" mesh="points4"/>
      <body name="outliers5_stretched" pos="0 0 1"><joint/><geom type="mesh" mesh="outliers5_stretched"/>
      <body name="outliers5" pos="1 0 0"><joint/><geom type="mesh" mesh="outliers5"/>
      <body name="stl4" pos="0 1 0"><joint/><geom type="mesh" mesh="stl4"/>
      </body></body></body></body></body></body></body></body></body></body></body></body></worldbody></mujoco>)";
  const std::string path = (dir.path() / "meshes.xml").string();
  HX::Test::writeFileBytes(path, text);
  expectAgreesWithMuJoCo(path);

  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  for (const auto& [name, bound] : std::vector<std::pair<std::string, size_t>>{
           {"points4", 4}, {"outliers5", 5}, {"outliers5_stretched", 5}, {"stl4", 4}}) {
    const int b = mj_name2id(m, mjOBJ_BODY, name.c_str());
    ASSERT_GT(b, 0) << name;
    const int mesh = m->geom_dataid[m->body_geomadr[b]];
    const int hullVertices = m->mesh_graph[m->mesh_graphadr[mesh]];
    const CollisionGeomDesc& shape = r.articulation.collision_geoms.at(b - 1).at(0);
    ASSERT_NE(shape.mesh_data, nullptr) << name;
    std::set<std::array<float, 3>> corners;
    for (const glm::vec3& p : shape.mesh_data->positions) corners.insert({p.x, p.y, p.z});
    EXPECT_LE(corners.size(), bound) << name;
    EXPECT_EQ(corners.size(), static_cast<size_t>(hullVertices)) << name;
    EXPECT_TRUE(isConvex(*shape.mesh_data)) << name;
  }
  mj_deleteModel(m);
}

// OBJ meshes of several objects or groups (o and g alike), as one free body's
// mesh geom under each inertia mode: MuJoCo compiles the first object's (or
// group's) faces with every vertex of the file, so the body's mass, centre
// and moments and what is drawn are the first object's, while its
// collision hull spans every vertex, as many as MuJoCo's hull. The cases:
// two cubes (0.1 m, then 0.2 m) in two objects, in two groups, with faces
// before the first o, the larger first, after an object without faces,
// twelve thin ribs of one file (the Blender export of a rib cage), and one
// object with a stray vertex. Where objects are left out, one warning names
// the file and how many.
TEST_P(MjcfMujocoOracleObjObjects, MassesInertiasHullsAndVisualsAreMuJoCos) {
  using HX::Test::cubeObjFaces;
  using HX::Test::cubeObjVertices;
  const std::string small = cubeObjVertices(0.05f, {0, 0, 0}), large = cubeObjVertices(0.1f, {1, 0, 0});
  std::string ribs;
  for (int k = 0; k < 12; ++k) {  // down a ring, the ribs' hull clear of near-flat faces
    const float angle = 0.5236f * static_cast<float>(k);
    ribs += "o Rib" + std::to_string(k + 1) + "\n" +
            cubeObjVertices(0.01f, {0.1f * std::cos(angle), 0.1f * std::sin(angle), -0.03f * static_cast<float>(k)}) +
            cubeObjFaces(8 * k);
  }
  struct ObjCase {
    std::string name;
    std::string text;
    size_t leftOut;
  };
  const std::vector<ObjCase> files = {
      {"two_objects", "o A\n" + small + cubeObjFaces(0) + "o B\n" + large + cubeObjFaces(8), 1},
      {"two_groups", "g A\n" + small + cubeObjFaces(0) + "g B\n" + large + cubeObjFaces(8), 1},
      {"faces_before_o", small + cubeObjFaces(0) + "o B\n" + large + cubeObjFaces(8), 1},
      {"larger_first", "o B\n" + large + cubeObjFaces(0) + "o A\n" + small + cubeObjFaces(8), 1},
      {"faceless_first", "o E\n" + large + "o A\n" + small + cubeObjFaces(8) + "o B\n" + large + cubeObjFaces(16), 1},
      {"rib_cage", ribs, 11},
      {"stray_vertex", "o A\n" + small + "v 1 0 0\n" + cubeObjFaces(0), 0},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "objects.xml").string();
  for (const ObjCase& f : files) {
    SCOPED_TRACE(f.name);
    HX::Test::writeFileBytes(dir.path() / (f.name + ".obj"), f.text);
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="m" file=")" + f.name + R"(.obj" inertia=")" +
                                       GetParam() + R"("/></asset><worldbody><body name="b"><freejoint/>
        <geom type="mesh" mesh="m"/></body></worldbody></mujoco>)");
    expectAgreesWithMuJoCo(path);

    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    ASSERT_NE(m, nullptr) << error.data();
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (f.leftOut == 0) {
      EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(r.diagnostics.warnings,
                  ::testing::ElementsAre(::testing::AllOf(
                      ::testing::HasSubstr((dir.path() / (f.name + ".obj")).string()),
                      ::testing::HasSubstr(fmt::format("holds {} objects or groups with faces", f.leftOut + 1)),
                      ::testing::HasSubstr(fmt::format("the {} after it left out", f.leftOut)))));
    }
    const CollisionGeomDesc& shape = r.articulation.collision_geoms.at(0).at(0);
    ASSERT_NE(shape.mesh_data, nullptr);
    std::set<std::array<float, 3>> corners;
    for (const glm::vec3& p : shape.mesh_data->positions) corners.insert({p.x, p.y, p.z});
    EXPECT_EQ(corners.size(), static_cast<size_t>(m->mesh_graph[m->mesh_graphadr[0]]));
    EXPECT_TRUE(isConvex(*shape.mesh_data));
    mj_deleteModel(m);
  }
}

// Binary mesh files MuJoCo refuses make the importer drop the geom, with a
// warning naming the file and the value; those MuJoCo reads are read, with
// a warning where what MuJoCo keeps (normals, texture coordinates that are
// not finite) cannot be kept.
TEST(MjcfMujocoOracleMeshAssets, BinaryMeshFilesAreTakenAsMuJoCoTakesThem) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string mujocoError;  // "" when MuJoCo reads the file
    std::string warning;      // a substring of the importer's only warning, "" for none
  };
  const std::string cube = HX::Test::mshBytes(HX::Test::cubeMsh());
  const auto counts = [](std::array<int32_t, 4> c) { return HX::Test::mshBytes(HX::Test::cubeMsh(), c); };
  HX::Test::MshLists badFace = HX::Test::cubeMsh();
  badFace.faces.back() = 8;
  HX::Test::MshLists badVertex = HX::Test::cubeMsh();
  badVertex.vertices[3].y = std::numeric_limits<float>::infinity();
  HX::Test::MshLists badNormal = HX::Test::cubeMsh();
  badNormal.normals.assign(8, glm::vec3(0, 0, 1));
  badNormal.normals[2].x = std::nanf("");
  HX::Test::MshLists badUv = HX::Test::cubeMsh();
  badUv.uvs.assign(8, {0.5f, 0.5f});
  badUv.uvs[1][0] = std::numeric_limits<float>::infinity();
  HX::Test::MshLists fewNormals = HX::Test::cubeMsh();
  fewNormals.normals.assign(4, glm::vec3(0, 0, 1));
  const std::vector<Case> cases = {
      {"good", cube, "", ""},
      {"empty", "", "is empty", "is empty"},
      {"short", cube.substr(0, 10), "missing header", "has 10 bytes, fewer than its header"},
      {"extra_byte", cube + '\0', "unexpected file size", "has 257 bytes where its counts"},
      {"negative", counts({8, 0, 0, -12}), "invalid sizes", "gives -12 faces (a count cannot be negative)"},
      {"three_vertices", counts({3, 0, 0, 12}), "invalid sizes", "gives 3 vertices; a mesh needs at least 4"},
      {"normals_not_per_vertex", HX::Test::mshBytes(fewNormals), "invalid sizes", "gives 4 normals for 8 vertices"},
      {"too_large", counts({178956970, 0, 0, 0}), "too large sizes", "gives 178956970 vertices, more than"},
      {"just_not_too_large", counts({178956969, 0, 0, 0}), "unexpected file size", "has 256 bytes where"},
      {"face_beyond", HX::Test::mshBytes(badFace), "vertex index 8 does not exist",
       "face 11 (counting from 0) names vertex 8"},
      {"vertex_infinite", HX::Test::mshBytes(badVertex), "vertex coordinate 3 is not finite",
       "vertex 3 (counting from 0) is not finite"},
      {"normal_nan", HX::Test::mshBytes(badNormal), "", "normal 2 (counting from 0) is not finite"},
      {"uv_infinite", HX::Test::mshBytes(badUv), "", "texture coordinate 1 (counting from 0) is not finite"},
  };
  HX::Test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // MuJoCo keeps the meshes it has read by path: a name of its own each.
    const std::string mesh = (dir.path() / (std::string(c.label) + ".msh")).string();
    HX::Test::writeFileBytes(mesh, c.bytes);
    const std::string path = (dir.path() / (std::string(c.label) + ".xml")).string();
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="m" file=")" + mesh +
                                       R"("/></asset><worldbody><body name="b"><freejoint/>)"
                                       R"(<geom type="mesh" mesh="m"/><geom size="0.1" pos="0 0 -1"/></body></worldbody>)"
                                       R"(</mujoco>)");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (c.warning.empty()) {
      EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(r.diagnostics.warnings,
                  ::testing::ElementsAre(::testing::AllOf(::testing::HasSubstr("MSH file '" + mesh + "'"),
                                                          ::testing::HasSubstr(c.warning))));
    }
    if (c.mujocoError.empty()) {
      ASSERT_NE(m, nullptr) << error.data();
      mj_deleteModel(m);
      expectAgreesWithMuJoCo(path);
      continue;
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_THAT(error.data(), ::testing::HasSubstr(c.mujocoError));
    // The geom is dropped: the body keeps its sphere, and marks no fallback
    // beside it.
    ASSERT_EQ(r.articulation.collision_geoms.at(0).size(), 1u);
    EXPECT_EQ(r.articulation.collision_geoms.at(0)[0].type, CollisionGeomDesc::SPHERE);
    EXPECT_NEAR(r.articulation.inertials.at(0).mass, 1000.0f * 4.1887903e-3f, 1e-3f);
  }
}

// The mesh words MuJoCo refuses, the importer refuses, naming the
// attribute, its value and the words it takes, or a repeated name and both
// of its meshes.
TEST(MjcfMujocoOracleMeshAssets, RefusedMeshWordsAreRefusedAsMuJoCoRefusesThem) {
  struct Case {
    std::string assets;   // inside <asset>
    std::string classes;  // inside the top-level <default>
    std::string mujocoError;
    std::string reason;  // in the importer's message
  };
  const std::vector<Case> cases = {
      {R"(<mesh name="m" file="cube.msh" inertia=""/>)", "", "invalid keyword: ''",
       "mesh 'm' (line 1) has an invalid 'inertia': '' (expected one of legacy, exact, convex, shell)"},
      {R"(<mesh name="m" file="cube.msh" inertia="Legacy"/>)", "", "invalid keyword: 'Legacy'",
       "has an invalid 'inertia': 'Legacy' (expected one of legacy, exact, convex, shell)"},
      {R"(<mesh name="m" file="cube.msh" class="c"/>)", R"(<default class="c"><mesh inertia="solid"/></default>)",
       "invalid keyword: 'solid'", "mesh (default class 'c', line 1) has an invalid 'inertia': 'solid'"},
      {"<mesh name=\"m\" file=\"cube.msh\"/>\n<mesh name=\"m\" file=\"tet.msh\"/>", "", "repeated name 'm' in mesh",
       "mesh 'm' (line 1) and mesh 'm' (line 2) are both named 'm'"},
      {"<mesh file=\"cube.msh\"/>\n<mesh name=\"m\" file=\"tet.msh\"/>\n<mesh file=\"sub/cube.msh\"/>", "",
       "repeated name 'cube' in mesh", "mesh (line 1) and mesh (line 3) are both named 'cube'"},
      {R"(<mesh name="m" file="cube.msh" maxhullvert="3"/>)", "", "maxhullvert must be larger than 3",
       "has an invalid 'maxhullvert': '3' (expected -1 for no bound, or an integer of at least 4)"},
      {R"(<mesh name="m" file="cube.msh" maxhullvert="-2"/>)", "", "maxhullvert must be larger than 3",
       "has an invalid 'maxhullvert': '-2'"},
      {R"(<mesh name="m" file="cube.msh" maxhullvert="5.0"/>)", "", "problem reading attribute 'maxhullvert'",
       "has an invalid 'maxhullvert': '5.0'"},
      {R"(<mesh name="m" file="cube.msh" maxhullvert=""/>)", "", "problem reading attribute 'maxhullvert'",
       "has an invalid 'maxhullvert': ''"},
      {R"(<mesh name="m" file="cube.msh" class="c"/>)", R"(<default class="c"><mesh maxhullvert="0"/></default>)",
       "maxhullvert must be larger than 3", "mesh (default class 'c', line 1) has an invalid 'maxhullvert': '0'"},
      {R"(<mesh name="m" file="cube.msh" refpos="1 0"/>)", "", "attribute 'refpos' does not have enough data",
       "has an invalid 'refpos': '1 0' (expected 3 finite numbers)"},
      {R"(<mesh name="m" file="cube.msh" refquat="1 0 0 0 0"/>)", "", "attribute 'refquat' has too much data",
       "has an invalid 'refquat': '1 0 0 0 0' (expected 4 finite numbers)"},
      {R"(<mesh name="m" file="cube.msh" refquat="0 0 0 0"/>)", "", "mesh surface area is too small",
       "has an invalid 'refquat': '0 0 0 0' (expected a quaternion w x y z that is not zero)"},
  };
  HX::Test::TempDir dir;
  writeMeshAssetFiles(dir.path());
  HX::Test::writeFileBytes(dir.path() / "sub" / "cube.msh", HX::Test::mshBytes(HX::Test::cubeMsh()));
  const std::string path = (dir.path() / "refused.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assets);
    HX::Test::writeFileBytes(path, "<mujoco><default>" + c.classes + "</default><asset>" + c.assets +
                                       R"(</asset><worldbody><body name="b"><freejoint/>)"
                                       R"(<geom type="mesh" mesh="m"/></body></worldbody></mujoco>)");
    std::array<char, 1000> error{};
    EXPECT_EQ(mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size())), nullptr);
    EXPECT_THAT(error.data(), ::testing::HasSubstr(c.mujocoError));
    try {
      MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.reason));
    }
  }
}

// ---------------------------------------------------------------------------
// Split default sections, settotalmass with the bounds, discardvisual and the
// words MuJoCo takes.

// One fixture under each compiler: top-level <default> sections split as
// arm models split them (joint defaults and a colour in one, the mesh geom
// type and another colour in the next), classes written before and after the
// second section, drawn
// geoms that collide with nothing (a primitive and a mesh, by their class), a
// massless body, a light one and one with an <inertial>. Bodies, shapes,
// visuals, masses and joint gains are MuJoCo's.
TEST(MjcfMujocoOracleReadingRules, SplitDefaultsTotalMassAndDiscardedVisualsAreMuJoCos) {
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "cube.stl", HX::Test::binaryStl(HX::Test::cubeTriangles()));
  const std::string path = (dir.path() / "split.xml").string();
  for (const std::string compiler :
       {"", R"(settotalmass="14")", R"(settotalmass="14" boundmass="0.5" boundinertia="0.01")",
        R"(discardvisual="true")", R"(discardvisual="true" settotalmass="3")"}) {
    SCOPED_TRACE(compiler);
    HX::Test::writeFileBytes(path, "<mujoco><compiler " + compiler + R"(/>
        <asset><mesh name="cube" file="cube.stl" scale="0.1 0.1 0.1"/></asset>
        <default><joint damping="1" armature="0.01"/><geom rgba="0 0 1 1"/><default class="early">
        <geom size="0.03"/></default></default>
        <default><geom type="mesh" mesh="cube" rgba="1 0 0 1"/><default class="late"><joint stiffness="2"/>
        <default class="skin"><geom contype="0" conaffinity="0" group="1" rgba="0 1 0 1"/></default></default>
        </default>
        <worldbody><body name="base" pos="0 0 1"><freejoint/><geom/><geom class="skin" pos="0 0 0.2"/>
        <body name="upper" childclass="late" pos="0.2 0 0"><joint name="shoulder" axis="0 1 0"/>
          <geom class="early" type="capsule" fromto="0 0 0 0.3 0 0"/>
          <geom class="skin" type="box" size="0.05 0.05 0.05"/>
        <body name="lower" pos="0.3 0 0"><joint name="elbow" class="early"/><geom type="sphere" size="0.001"/>
        <body name="marker"><site name="tip"/></body>
        <body name="given" pos="0.1 0 0"><joint name="wrist" axis="1 0 0"/>
          <inertial pos="0 0 0.05" mass="0.4" diaginertia="0.001 0.002 0.0025"/></body>
        </body></body></body></worldbody></mujoco>)");
    expectAgreesWithMuJoCo(path);
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    ASSERT_NE(m, nullptr) << error.data();
    const MJCFImportResult r =
        MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    for (int j = 0; j < m->njnt; ++j) {
      if (m->jnt_type[j] != mjJNT_HINGE) continue;
      const std::string name = mj_id2name(m, mjOBJ_JOINT, j);
      const JointDesc& axis = r.articulation.joints.at(m->jnt_bodyid[j] - 1).at(0);
      EXPECT_EQ(axis.name, name);
      EXPECT_NEAR(axis.kd, m->dof_damping[m->jnt_dofadr[j]], 1e-6) << name;
      EXPECT_NEAR(axis.kp, m->jnt_stiffness[j], 1e-6) << name;
      EXPECT_NEAR(axis.armature, m->dof_armature[m->jnt_dofadr[j]], 1e-6) << name;
    }
    mj_deleteModel(m);
  }
}

// The words of every keyword the importer reads: MuJoCo's take the file (and
// so does the importer, meaning what MuJoCo means), every other spelling is
// refused by both, the importer naming the attribute, the text and the words.
TEST(MjcfMujocoOracleReadingRules, KeywordsAreMuJoCosWords) {
  struct Word {
    std::string element;  // one element of the fixture, holding the word
    bool taken;
  };
  const auto compiler = [](const char* attribute, const char* word) {
    return fmt::format(R"(<compiler {}="{}"/>)", attribute, word);
  };
  std::vector<Word> words;
  for (const char* w : {"degree", "radian"}) words.push_back({compiler("angle", w), true});
  for (const char* w : {"Radian", "RADIAN", "bogus", "", " radian"}) words.push_back({compiler("angle", w), false});
  for (const char* w : {"false", "true", "auto"}) words.push_back({compiler("inertiafromgeom", w), true});
  for (const char* w : {"maybe", "True", "1"}) words.push_back({compiler("inertiafromgeom", w), false});
  for (const char* attribute : {"fitaabb", "autolimits", "discardvisual"}) {
    for (const char* w : {"false", "true"}) words.push_back({compiler(attribute, w), true});
    for (const char* w : {"yes", "TRUE", "0", ""}) words.push_back({compiler(attribute, w), false});
  }
  const auto body = [](const std::string& item) {
    return R"(<worldbody><body name="b"><geom size="0.1"/>)" + item + "</body></worldbody>";
  };
  for (const char* w : {"hinge", "slide", "ball", "free"}) {
    words.push_back({body(fmt::format(R"(<joint type="{}"/>)", w)), true});
  }
  for (const char* w : {"Hinge", "spin", ""}) words.push_back({body(fmt::format(R"(<joint type="{}"/>)", w)), false});
  for (const char* w : {"true", "false", "auto"}) {
    words.push_back({body(fmt::format(R"(<joint limited="{}" range="0 1"/>)", w)), true});
  }
  for (const char* w : {"True", "yes", ""}) words.push_back({body(fmt::format(R"(<joint limited="{}"/>)", w)), false});
  for (const char* w : {"sphere", "capsule", "ellipsoid", "cylinder", "box", "plane"}) {
    words.push_back({fmt::format(R"(<worldbody><geom type="{}" size="1 1 1"/><body name="b"><geom size="0.1"/></body>)"
                                 R"(</worldbody>)",
                                 w),
                     true});
  }
  for (const char* w : {"Sphere", "cube", ""}) {
    words.push_back({body(fmt::format(R"(<geom type="{}" size="0.1"/>)", w)), false});
    words.push_back({fmt::format(R"(<default><default class="unused"><geom type="{}"/></default></default>)", w) +
                         body(""),
                     false});
  }
  for (const char* w : {"sphere", "capsule", "ellipsoid", "cylinder", "box"}) {
    words.push_back({body(fmt::format(R"(<site name="s" type="{}" size="0.1 0.1 0.1"/>)", w)), true});
  }
  for (const char* w : {"Box", "point"}) {
    words.push_back({body(fmt::format(R"(<site name="s" type="{}"/>)", w)), false});
  }

  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "words.xml").string();
  for (const Word& w : words) {
    const bool hasBody = w.element.find("<worldbody>") != std::string::npos;
    HX::Test::writeFileBytes(path, "<mujoco>" + w.element + (hasBody ? "" : body("")) + "</mujoco>");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (w.taken) {
      ASSERT_NE(m, nullptr) << w.element << ": " << error.data();
      mj_deleteModel(m);
      EXPECT_NO_THROW(MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD))
          << w.element;
      continue;
    }
    EXPECT_EQ(m, nullptr) << w.element;
    EXPECT_THAT(error.data(), ::testing::HasSubstr("invalid keyword")) << w.element;
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("(expected one of ")))
        << w.element;
  }
}

// What MuJoCo refuses and what single precision cannot hold, both refused: a
// fitscale that is not positive (MuJoCo: "size 0 must be positive"); two
// geoms whose masses each fit a float and whose total does not, and a shape
// fitted at fitscale 1e30, which MuJoCo compiles in double.
TEST(MjcfMujocoOracleReadingRules, FitscaleAndSumsBeyondSinglePrecisionAreRefused) {
  struct Case {
    std::string body;
    std::string mujocoError;  // "" where MuJoCo loads the model
    std::string reason;       // in the importer's refusal
  };
  const std::string box = R"(<geom type="box" size="0.1 0.1 0.1" )";
  const std::vector<Case> cases = {
      {R"(<geom type="box" mesh="tet" fitscale="0"/>)", "size 0 must be positive", "invalid 'fitscale': '0'"},
      {R"(<geom type="ellipsoid" mesh="tet" fitscale="-2"/>)", "size 0 must be positive",
       "invalid 'fitscale': '-2'"},
      {box + R"(mass="3e38" pos="1 0 0"/>)" + box + R"(mass="3e38" pos="-1 0 0"/>)", "",
       "body 'b' weighs 6e+38 kg from its geoms"},
      {R"(<geom type="ellipsoid" mesh="tet" fitscale="1e30"/>)", "",
       "fitted to the mesh 'tet', beyond single precision"},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "range.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><mesh name="tet" vertex="0 0 0 1 0 0 0 1 0 0 0 1"/></asset>)"
                                   R"(<worldbody><body name="b"><freejoint/>)" +
                                       c.body + "</body></worldbody></mujoco>");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    if (c.mujocoError.empty()) {
      EXPECT_NE(m, nullptr) << error.data();
      mj_deleteModel(m);
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_THAT(error.data(), ::testing::HasSubstr(c.mujocoError));
    }
    EXPECT_THAT([&] { MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(c.reason)));
  }
}

// ---------------------------------------------------------------------------
// Bodies without mass, moments at the triangle inequality's edge, springs and
// includes, as MuJoCo 4.0.1 reads them.

// The description's masses in all.
double totalMass(const ArticulationDesc& a) {
  double total = 0.0;
  for (const auto& [body, inertial] : a.inertials) total += inertial.mass;
  return total;
}

// Bodies that hold only sites weigh nothing, as in MuJoCo: welded to a body
// that moves (robosuite's gripper frames), one holding a site-only body, and
// a jointed one with a welded child that weighs, which MuJoCo takes. A body
// that moves and weighs nothing, nor anything welded to it (sites only, or a
// geom outside inertiagrouprange), MuJoCo refuses; the importer gives it the
// default mass and names it and the mass.
TEST(MjcfMujocoOracleMasses, BodiesWithoutMassWeighAsInMuJoCo) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "massless.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="hand" pos="0 0 1"><freejoint/>
      <geom type="box" size="0.05 0.05 0.02"/>
      <body name="eef" pos="0 0 0.1"><site name="grip_site"/><body name="eef_cylinder"><site name="c"/></body></body>
      <body name="wrist" pos="0 0 -0.1"><joint axis="0 0 1"/><site name="w"/>
        <body name="finger" pos="0 0.03 0"><geom size="0.01"/></body></body></body></worldbody></mujoco>)");
  expectAgreesWithMuJoCo(path);
  MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  EXPECT_NEAR(totalMass(r.articulation), mj_getTotalmass(m), 1e-5 * mj_getTotalmass(m));
  mj_deleteModel(m);

  struct Case {
    std::string compiler;
    std::string body;  // of body "moving", below a 1 kg base
  };
  for (const Case& c : std::vector<Case>{{"", R"(<joint name="j"/><site name="s"/>)"},
                                         {R"(<compiler inertiagrouprange="0 2"/>)",
                                          R"(<joint name="j"/><geom size="0.1" group="4"/>)"}}) {
    SCOPED_TRACE(c.body);
    HX::Test::writeFileBytes(path, "<mujoco>" + c.compiler + R"(<worldbody><body name="base"><freejoint/>
        <geom size="0.062"/><body name="moving" pos="0 0 -0.2">)" + c.body + "</body></body></worldbody></mujoco>");
    m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    EXPECT_EQ(m, nullptr);
    EXPECT_THAT(error.data(), ::testing::HasSubstr("mass and inertia of moving bodies must be larger than mjMINVAL"));
    mj_deleteModel(m);
    r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_THAT(r.diagnostics.warnings,
                ::testing::ElementsAre("body 'moving' moves on joint 'j' (body 'moving', line 2) but weighs nothing "
                                       "(no <inertial>, no geom that gives it mass, nothing welded to it that weighs), "
                                       "which MuJoCo refuses; it is given 1 kg with principal moments of 0.0001 kg·m² "
                                       "at its origin"));
    EXPECT_EQ(r.articulation.inertials.at(1).mass, 1.0f);
  }
}

// A moving body whose geoms or inertial lie only in elements the importer
// does not expand (<replicate>, <frame>, <attach>) weighs something in
// MuJoCo, which loads it: the warning says why it weighs nothing here, not
// that MuJoCo refuses it. Where those elements hold nothing that weighs,
// MuJoCo refuses the body, and the warning says so.
TEST(MjcfMujocoOracleMasses, BodiesWeighedThroughUnexpandedElementsAreNamedAsSuch) {
  struct Case {
    std::string content;  // of the free body 'b'
    bool mujocoLoads;
  };
  HX::Test::TempDir dir;
  HX::Test::writeFileBytes(dir.path() / "foot.xml",
                           R"(<mujoco><worldbody><body name="pad"><geom size="0.1"/></body></worldbody></mujoco>)");
  const std::string path = (dir.path() / "unexpanded.xml").string();
  for (const Case& c : std::vector<Case>{
           {R"(<replicate count="10" offset="0.1 0 0"><geom size="0.035"/></replicate>)", true},
           {R"(<attach model="foot" body="pad" prefix="f_"/>)", true},
           {R"(<body name="c"><replicate count="3" offset="0.1 0 0"><geom size="0.035"/></replicate></body>)", true},
           {R"(<replicate count="3" offset="0.1 0 0"><site name="s"/></replicate>)", false},
           {R"(<replicate count="3" offset="0.1 0 0"><body><joint/><geom size="0.035"/></body></replicate>)", false}}) {
    SCOPED_TRACE(c.content);
    HX::Test::writeFileBytes(path, R"(<mujoco><asset><model name="foot" file="foot.xml"/></asset><worldbody>
        <body name="b"><freejoint/>)" + c.content + "</body></worldbody></mujoco>");
    std::array<char, 1000> error{};
    mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
    EXPECT_EQ(m != nullptr, c.mujocoLoads) << error.data();
    if (m != nullptr) EXPECT_GT(mj_getTotalmass(m), 0.0);
    mj_deleteModel(m);
    const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_THAT(r.diagnostics.warnings,
                ::testing::Contains(::testing::AllOf(
                    ::testing::HasSubstr("body 'b' moves on freejoint"),
                    ::testing::HasSubstr(c.mujocoLoads ? "which the importer does not expand" : "which MuJoCo refuses"),
                    ::testing::HasSubstr("it is given 1 kg"))));
    EXPECT_EQ(r.articulation.inertials.at(0).mass, 1.0f);
  }
}

// Where a body's mass comes from under each inertiafromgeom: "false", its
// <inertial> only; "auto", its <inertial> or else its geoms; "true", its
// geoms over its <inertial> where they weigh anything (a sphere of 1.376 kg
// over an <inertial> of 0.0126 kg), else the <inertial>.
TEST(MjcfMujocoOracleMasses, InertiaFromGeomIsMuJoCos) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "fromgeom.xml").string();
  for (const std::string mode : {"false", "auto", "true"}) {
    SCOPED_TRACE(mode);
    HX::Test::writeFileBytes(path, R"(<mujoco><compiler inertiagrouprange="0 2" inertiafromgeom=")" + mode +
                                       R"("/><worldbody><body name="rib"><inertial pos="0 0 0.01" mass="0.012589"
        diaginertia="1e-5 2e-5 2e-5"/><geom size="0.069"/>
        <body name="plain" pos="0.2 0 0"><geom size="0.05" density="300"/><geom type="box" size="0.01 0.02 0.03"
          mass="0.2"/></body>
        <body name="outside" pos="0 0.2 0"><inertial pos="0 0 0" mass="0.5" diaginertia="1e-3 1e-3 1e-3"/>
          <geom size="0.05" group="4"/></body></body></worldbody></mujoco>)");
    expectAgreesWithMuJoCo(path);
  }
}

// Moments at the edge of A + B >= C are taken or refused as MuJoCo takes or
// refuses them, in double precision and without slack, after the
// compiler's boundinertia; balanceinertia gives MuJoCo's mean of the bounded
// moments, with a warning.
TEST(MjcfMujocoOracleMasses, MomentsMeetTheTriangleInequalityAsInMuJoCo) {
  struct Case {
    std::string compiler;  // attributes
    std::string moments;   // of the <inertial>
    std::string refusal;   // "" when both take it
    std::string warning;   // "" for none
  };
  const std::string broken = "break the triangle inequality A + B >= C";
  const std::vector<Case> cases = {
      {"", R"(diaginertia="0.01765 0.01219 0.00546")", "", ""},  // MyoSuite's lumbar bodies: A + B = C
      {"", R"(diaginertia="1 2 3")", "", ""},
      {"", R"(diaginertia="0.1 0.2 0.30000000000000004")", "", ""},  // 0.1 + 0.2 in double
      {"", R"(diaginertia="0.1 0.2 0.30000000000000009")", broken, ""},
      {"", R"(diaginertia="1 2 3.000000001")", broken, ""},
      {"", R"(fullinertia="1 2 3.000000001 0 0 0")", broken, ""},
      {R"(boundinertia="1.6")", R"(diaginertia="0.1 0.1 3")", "", ""},  // bounded to 1.6 1.6 3
      {R"(boundinertia="0.5")", R"(diaginertia="0.1 0.1 3")", "(0.5 0.5 3) under the compiler's boundinertia", ""},
      {R"(balanceinertia="true" boundinertia="0.5")", R"(diaginertia="0.1 0.1 3")", "",
       "gives body 'b' principal moments (0.1 0.1 3), (0.5 0.5 3) under the compiler's boundinertia 0.5, that break "
       "the triangle inequality A + B >= C; the compiler's balanceinertia gives them their mean, 1.33333 kg·m² on each "
       "axis"},
      {R"(balanceinertia="true")", R"(diaginertia="1 1 3")", "", "their mean, 1.66667 kg·m² on each axis"},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "moments.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler + " " + c.moments);
    HX::Test::writeFileBytes(path, "<mujoco><compiler " + c.compiler + R"(/><worldbody><body name="b"><freejoint/>
        <inertial pos="0 0 0" mass="1" )" + c.moments + "/></body></worldbody></mujoco>");
    if (!c.refusal.empty()) {
      expectBothRefuse(path, "inertia must satisfy A + B >= C", c.refusal);
      continue;
    }
    expectAgreesWithMuJoCo(path);
    const MJCFImportResult r =
        MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
    if (c.warning.empty()) {
      EXPECT_THAT(r.diagnostics.warnings, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(r.diagnostics.warnings, ::testing::ElementsAre(::testing::HasSubstr(c.warning)));
    }
  }
}

// Springdampers and inertias MuJoCo refuses are refused (the importer's
// words after MuJoCo's); those it takes, with nothing welded or a bound
// that lifts the moments, agree with it.
TEST(MjcfMujocoOracleMasses, SpringdampersAndInertiasAreRefusedAsMuJoCoRefusesThem) {
  struct Case {
    std::string compiler;  // attributes
    std::string body;      // inside body 'b'
    std::string mujocoError;
    std::string refusal;  // "" when both take it
  };
  const std::string badSpringdamper = "has an invalid 'springdamper'";
  const std::string notPositive = "has an invalid 'fullinertia'";
  const std::string tooLight = "MuJoCo's least for a body that moves";
  const auto sd = [](const std::string& v) { return R"(<joint name="j" springdamper=")" + v + R"("/><geom size="0.1"/>)"; };
  const auto in = [](const std::string& joint, const std::string& moments) {
    return joint + R"(<inertial pos="0 0 0" mass="1" )" + moments + "/>";
  };
  const std::vector<Case> cases = {
      {"", sd("a b"), "bad format in attribute 'springdamper'", badSpringdamper},
      {"", sd("1"), "attribute 'springdamper' does not have enough data", badSpringdamper},
      {"", sd("1 2 3"), "attribute 'springdamper' has too much data", badSpringdamper},
      {"", sd("-1 1"), "springdamper values must be positive", badSpringdamper},
      {"", sd("0 1"), "springdamper values must be positive", badSpringdamper},
      {"", sd("1 0"), "springdamper values must be positive", badSpringdamper},
      {"", sd("nan 1"), "", ""},
      {"", sd("0 0"), "", ""},
      {"", in("<freejoint/>", R"(fullinertia="1 1 1 -0.5 0.5 0.5")"), "inertia must have positive eigenvalues",
       notPositive},
      {"", in("<freejoint/>", R"(fullinertia="0 0 0 0 0 0")"), "inertia must have positive eigenvalues", notPositive},
      {"", in("", R"(fullinertia="0 1 1 0 0 0")"), "inertia must have positive eigenvalues", notPositive},
      {R"(balanceinertia="true")", in("<freejoint/>", R"(fullinertia="1 1 1 2 0 0")"),
       "inertia must have positive eigenvalues", notPositive},
      {"", in("<freejoint/>", R"(fullinertia="1e-14 1 1 0 0 0")"), "", ""},
      {"", in("<joint name=\"j\"/>", R"(diaginertia="0 0 0")"),
       "mass and inertia of moving bodies must be larger than mjMINVAL", tooLight},
      {"", in("<joint name=\"j\" type=\"slide\"/>", R"(diaginertia="0 1 1")"),
       "mass and inertia of moving bodies must be larger than mjMINVAL", tooLight},
      {"", in("", R"(diaginertia="0 0 0")"), "", ""},
      {"", in("<joint/>", R"(diaginertia="1e-15 1 1")"), "", ""},
      {R"(boundinertia="1e-5")", in("<joint/>", R"(diaginertia="0 0 0")"), "", ""},
      {"", in("<joint/>", R"(diaginertia="0 0 0")") + R"(<body name="c" pos="0.1 0 0"><geom size="0.1"/></body>)", "",
       ""},
      {"", in("<joint name=\"j\"/>", R"(diaginertia="0 0 0")") +
               R"(<body name="c" pos="0.1 0 0"><joint/><geom size="0.1"/></body>)",
       "mass and inertia of moving bodies must be larger than mjMINVAL", tooLight},
  };
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "refused.xml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compiler + " " + c.body);
    HX::Test::writeFileBytes(path, "<mujoco><compiler " + c.compiler + R"(/><worldbody><body name="b">)" + c.body +
                                       "</body></worldbody></mujoco>");
    if (c.refusal.empty()) {
      expectAgreesWithMuJoCo(path);
    } else {
      expectBothRefuse(path, c.mujocoError, c.refusal);
    }
  }
}

// A spring whose rest MuJoCo puts at springref, away from the file's pose
// (qpos = ref), is named in the warnings: MuJoCo's hinge of springref 1 rad
// settles at 1; the description's drive pulls toward the file's pose. One
// whose springref is its ref, or that has no stiffness, is not named; one
// whose class gives a negative springref (dm_control's dog's jaw) is, and
// so is a springdamper (the dog's tail), whose stiffness and damping MuJoCo
// sets from the joint's inertia.
TEST(MjcfMujocoOracleJoints, SpringRestAwayFromTheFilesPoseIsNamed) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "spring.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><compiler angle="radian"/><option gravity="0 0 0"/>
      <default><default class="drooping"><joint stiffness="2" springref="-0.2"/></default>
      <default class="tuned"><joint springdamper="0.05 1"/></default></default><worldbody>
      <body name="arm"><joint name="sprung" axis="0 1 0" stiffness="10" damping="1" springref="1"/>
      <geom type="capsule" fromto="0 0 0 0.3 0 0" size="0.02"/>
      <body name="rest" pos="0.3 0 0"><joint name="at_ref" axis="0 1 0" stiffness="10" ref="0.2" springref="0.2"/>
      <geom size="0.02"/><body name="loose" pos="0.1 0 0"><joint name="limp" springref="0.5"/><geom size="0.02"/>
      <body name="jaw" pos="0.1 0 0"><joint name="classed" class="drooping" axis="0 1 0"/><geom size="0.02"/>
      <body name="tail" pos="0.1 0 0"><joint name="vertebra" class="tuned" axis="0 1 0"/><geom size="0.02"/>
      </body></body></body></body></body></worldbody></mujoco>)");
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  mjData* d = mj_makeData(m);
  d->qpos[1] = d->qpos[2] = 0.0;
  for (int step = 0; step < 20000; ++step) mj_step(m, d);
  EXPECT_NEAR(d->qpos[0], 1.0, 1e-3);  // MuJoCo's spring rests at springref
  EXPECT_GT(m->jnt_stiffness[4], 0.0);  // and gives the springdamper joint a stiffness
  mj_deleteData(d);
  mj_deleteModel(m);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  // Beside the option's gravity, which is the world's.
  EXPECT_THAT(r.diagnostics.warnings,
              ::testing::ElementsAre(
                  ::testing::HasSubstr("<option> values not carried"),
                  ::testing::AllOf(::testing::HasSubstr("joint spring rest not carried"),
                                   ::testing::HasSubstr("on 2 joints: 'sprung' springref 1 (ref 0), 'classed' "
                                                        "springref -0.2 (ref 0)")),
                  ::testing::AllOf(::testing::HasSubstr("joint springdamper not carried"),
                                   ::testing::HasSubstr("on 1 joint: 'vertebra' 0.05 1"))));
}

// A primitive with shellinertia="true", which MuJoCo weighs by its surface
// (a sphere of radius 0.069 at 1000 kg/m²: 59.83 kg), is weighed here as the
// solid (1.376 kg), which a warning says.
TEST(MjcfMujocoOracleMasses, ShellInertiaOfAPrimitiveIsNamed) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "shell.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="b"><freejoint/>
      <geom name="ball" size="0.069" shellinertia="true"/></body></worldbody></mujoco>)");
  std::array<char, 1000> error{};
  mjModel* m = mj_loadXML(path.c_str(), nullptr, error.data(), static_cast<int>(error.size()));
  ASSERT_NE(m, nullptr) << error.data();
  EXPECT_NEAR(m->body_mass[1], 1000.0 * 4.0 * M_PI * 0.069 * 0.069, 1e-3);
  mj_deleteModel(m);
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_THAT(r.diagnostics.warnings,
              ::testing::ElementsAre("geom 'ball' (body 'b', line 2) has shellinertia=\"true\", which MuJoCo weighs by "
                                     "its surface (the density per unit area); its mass is that of the solid here"));
  EXPECT_NEAR(r.articulation.inertials.at(0).mass, 1000.0 * 4.0 / 3.0 * M_PI * std::pow(0.069, 3), 1e-3);
}

// Names repeat only within their kind, as MuJoCo keeps them: a joint, a
// geom, a site and a body may share a name, and an equality constraint's or a
// tendon's <joint> is no joint of the model.
TEST(MjcfMujocoOracleFixtures, NamesOfOtherKindsAreNoRepeats) {
  HX::Test::TempDir dir;
  const std::string path = (dir.path() / "names.xml").string();
  HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="j"><freejoint/><geom name="j" size="0.1"/>
      <site name="j"/><body name="k" pos="0 0 -0.2"><joint name="k"/><joint name="j2" axis="1 0 0"/>
      <geom name="k" size="0.1"/></body></body></worldbody>
      <equality><joint name="k" joint1="k" joint2="j2"/></equality>
      <tendon><fixed name="t"><joint joint="k" coef="1"/><joint joint="j2" coef="1"/></fixed></tendon></mujoco>)");
  expectAgreesWithMuJoCo(path);
}

// Includes as MuJoCo reads them: a backslash in the path is a separator;
// an <include> with children and an included file that holds no element are
// refused, naming the include and the file.
TEST(MjcfMujocoOracleIncludes, IncludesAreReadAsMuJoCoReadsThem) {
  HX::Test::TempDir dir;
  const auto put = [&](const std::string& name, const std::string& text) {
    HX::Test::writeFileBytes(dir.path() / name, text);
  };
  put("parts/arm.xml", R"(<mujoco><body name="arm" pos="0.2 0 0"><joint axis="0 1 0"/><geom size="0.05"/></body>
      </mujoco>)");
  put("empty.xml", "<mujoco><!-- nothing yet --></mujoco>");
  const auto model = [&](const std::string& include) {
    const std::string path = (dir.path() / "robot.xml").string();
    HX::Test::writeFileBytes(path, R"(<mujoco><worldbody><body name="torso"><freejoint/><geom size="0.1"/>)" +
                                       include + "</body></worldbody></mujoco>");
    return path;
  };
  expectAgreesWithMuJoCo(model(R"(<include file="parts\arm.xml"/>)"));
  struct Case {
    std::string include;
    std::string mujocoError;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {R"(<include file="parts/arm.xml"><body name="lost"/></include>)", "Include element cannot have children",
            R"(<include file="parts/arm.xml"> (line 1) in )"},
           {R"(<include file="parts/arm.xml"><!-- note --></include>)", "Include element cannot have children",
            "it holds a comment, which MuJoCo refuses"},
           {R"(<include file="empty.xml"/>)", "Empty include file", "holds no element inside its <mujoco>, which "
                                                                  "MuJoCo refuses"}}) {
    SCOPED_TRACE(c.include);
    expectBothRefuse(model(c.include), c.mujocoError, c.refusal);
  }
}

#else

constexpr const char* kNoMujoco =
    "MuJoCo 4.0.1 (the mujoco wheel that `make setup` installs into .venv; the hx_mujoco target) was not found at "
    "configure time";

TEST_P(MjcfMujocoOracle, AgreesWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleIncludes, IncludedModelAgreesWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleIncludes, FilesFoundWhereMuJoCoFindsThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, InertiaGroupRangeAgreesWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, ContactPairGeomsCollideAsInMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, RefusedAsMuJoCoRefusesThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleForms, OrientationFormsMatchMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleJoints, AgreeWithMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleJointsRefused, JointsAreRefusedAsMuJoCoRefusesThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFlags, GeomsCollideAndAreDrawnAsMuJoCoHasIt) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleFits, ShapesMassesAndVisualsAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, BoundsReachMasslessBodiesAsInMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, SmallMassesAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, WhatMuJoCoRefusesIsNamed) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleMeshModes, LimitsMassesInertiasAndColoursAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, UnknownMeshIsRefusedAsMuJoCoRefusesIt) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, WarnedTyposAreNamesMuJoCoRefuses) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, InlineMeshesAssetdirAndCylindricalPairAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, BadInlineMeshDataIsRefusedAsMuJoCoRefusesIt) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleMeshAssets, BinaryMeshesReferenceFramesAndBoundedHullsAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST_P(MjcfMujocoOracleObjObjects, MassesInertiasHullsAndVisualsAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMeshAssets, BinaryMeshFilesAreTakenAsMuJoCoTakesThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMeshAssets, RefusedMeshWordsAreRefusedAsMuJoCoRefusesThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleReadingRules, SplitDefaultsTotalMassAndDiscardedVisualsAreMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleReadingRules, KeywordsAreMuJoCosWords) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleReadingRules, FitscaleAndSumsBeyondSinglePrecisionAreRefused) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, BodiesWithoutMassWeighAsInMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, InertiaFromGeomIsMuJoCos) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, BodiesWeighedThroughUnexpandedElementsAreNamedAsSuch) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, MomentsMeetTheTriangleInequalityAsInMuJoCo) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, SpringdampersAndInertiasAreRefusedAsMuJoCoRefusesThem) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleJoints, SpringRestAwayFromTheFilesPoseIsNamed) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleMasses, ShellInertiaOfAPrimitiveIsNamed) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleFixtures, NamesOfOtherKindsAreNoRepeats) { GTEST_SKIP() << kNoMujoco; }

TEST(MjcfMujocoOracleIncludes, IncludesAreReadAsMuJoCoReadsThem) { GTEST_SKIP() << kNoMujoco; }

#endif

INSTANTIATE_TEST_SUITE_P(Models, MjcfMujocoOracle, ::testing::ValuesIn(oracleModels()),
                         [](const auto& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(MeshInertiaModes, MjcfMujocoOracleMeshModes, ::testing::ValuesIn(fixtureCases()),
                         [](const auto& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(MeshInertiaModes, MjcfMujocoOracleMeshAssets,
                         ::testing::Values("legacy", "exact", "convex", "shell"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Fixtures, MjcfMujocoOracleJoints, ::testing::ValuesIn(jointFixtures()),
                         [](const auto& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(MeshInertiaModes, MjcfMujocoOracleObjObjects,
                         ::testing::Values("legacy", "exact", "convex", "shell"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Fits, MjcfMujocoOracleFits, ::testing::Values("inertia_box", "aabb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace HX::Asset
