// The MJCF importer over real robots written by others (../shared/corpus),
// and the numbering agreement with the skeleton reader on those files and on
// fixtures. Expected figures come from the files themselves (read here with
// the XML parser alone) or from their documented properties, not from the
// importer.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "animation/skeleton_tree.h"
#include "asset/mjcf/mjcf_loader.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Utils::CoordinateSystem;
using tinyxml2::XMLElement;

// One row per robot file, shared by MjcfCorpus and MjcfCorpusNumbering. The label becomes part of
// the gtest test name, so it must be unique and hold just letters, digits and underscores.
struct CorpusModel {
  std::string label;
  std::string file;  // below corpus/mjcf
  // Bodies in the subtree of the first top-level body, that body included and the worldbody not.
  // The test counts them in the XML before it compares them with the importer's tree.
  int bodies;
  int hinges;
  // A ball joint arrives as three single-axis joints, so it weighs three in the axis total:
  // cassie's 20 hinges and 2 balls make 20 + 3 * 2 = 26.
  int balls;
  // Compared as a whole vector, so the wording, the count and the order must match what the
  // importer reports.
  std::vector<std::string> warnings;
};

// The warnings for what the files set and the description does not carry:
// <option> values other than MuJoCo's defaults (as the files write them),
// and joints' frictionloss (every joint of these files, by its class).
std::string optionWarning(const std::string& values) {
  // The full text is compared, so a change to the importer's wording has to be repeated here.
  // Several values go into one string separated by commas, as the robotiq scene's row does.
  return "<option> values not carried (the physics world's step, gravity, solver and contact settings are the "
         "caller's, PhysicsConfig): " +
         values;
}

std::string frictionlossWarning(const std::vector<std::string>& joints, const std::string& value) {
  std::string listed;
  // The empty check leaves the separator off the first name. Joints a and b with value 0.1 end in
  // "on 2 joints: 'a' 0.1, 'b' 0.1".
  for (const std::string& j : joints) listed += (listed.empty() ? "'" : ", '") + j + "' " + value;
  return "joint frictionloss not carried (the physics has no dry joint friction), on " +
         std::to_string(joints.size()) + " joints: " + listed;
}

// The shadow hand's joints in document order, after their side's prefix.
std::vector<std::string> shadowHandJoints(const std::string& prefix) {
  std::vector<std::string> joints;
  // The order counts, because the names are joined into one warning that is compared exactly. The
  // 24 names also match the 24 hinges given for each hand.
  for (const char* j : {"WRJ2", "WRJ1", "FFJ4", "FFJ3", "FFJ2", "FFJ1", "MFJ4", "MFJ3", "MFJ2", "MFJ1", "RFJ4", "RFJ3",
                        "RFJ2", "RFJ1", "LFJ5", "LFJ4", "LFJ3", "LFJ2", "LFJ1", "THJ5", "THJ4", "THJ3", "THJ2", "THJ1"}) {
    joints.push_back(prefix + j);
  }
  return joints;
}

// All 23 hinges of the robot, in the order the warning lists them. Objects at namespace scope are
// initialised in order of definition within a file, so this must stay above anything whose
// initialiser calls corpusModels().
const std::vector<std::string> kBoosterT1Joints = {
    "AAHead_yaw",       "Head_pitch",       "Left_Shoulder_Pitch", "Left_Shoulder_Roll", "Left_Elbow_Pitch",
    "Left_Elbow_Yaw",   "Right_Shoulder_Pitch", "Right_Shoulder_Roll", "Right_Elbow_Pitch", "Right_Elbow_Yaw",
    "Waist",            "Left_Hip_Pitch",   "Left_Hip_Roll",       "Left_Hip_Yaw",       "Left_Knee_Pitch",
    "Left_Ankle_Pitch", "Left_Ankle_Roll",  "Right_Hip_Pitch",     "Right_Hip_Roll",     "Right_Hip_Yaw",
    "Right_Knee_Pitch", "Right_Ankle_Pitch", "Right_Ankle_Roll"};

const std::vector<CorpusModel>& corpusModels() {
  // Built on the first call and then kept, so both suites that take their parameters from here see
  // the same rows.
  static const std::vector<CorpusModel> models = {
      {"agility_cassie",
       "agility_cassie/cassie.xml",
       25,
       20,
       2,
       {optionWarning("timestep=\"0.0005\" (MuJoCo's 0.002)"),
        "equality constraints dropped (the description cannot hold them): 4",
        "actuators dropped (the description cannot hold them): 10"}},
      {"booster_t1",
       "booster_t1/t1.xml",
       24,
       23,
       0,
       {optionWarning("integrator=\"implicitfast\" (MuJoCo's Euler)"), frictionlossWarning(kBoosterT1Joints, "0.1"),
        "actuators dropped (the description cannot hold them): 23"}},
      {"robotiq_2f85",
       "robotiq_2f85/2f85.xml",
       14,
       8,
       0,
       {optionWarning("impratio=\"10\" (MuJoCo's 1)"),
        "joint spring rest not carried (the joint's stiffness pulls it toward the file's pose, where MuJoCo's spring "
        "rests at springref, springref - ref from that pose), on 2 joints: 'right_spring_link_joint' springref 2.62 "
        "(ref 0), 'left_spring_link_joint' springref 2.62 (ref 0)",
        "equality constraints dropped (the description cannot hold them): 3",
        "tendons dropped (the description cannot hold them): 1",
        "actuators dropped (the description cannot hold them): 1"}},
      {"shadow_hand_right",
       "shadow_hand/right_hand.xml",
       25,
       24,
       0,
       {optionWarning("impratio=\"10\" (MuJoCo's 1)"), frictionlossWarning(shadowHandJoints("rh_"), "0.01"),
        "tendons dropped (the description cannot hold them): 4",
        "actuators dropped (the description cannot hold them): 20"}},
      {"shadow_hand_left",
       "shadow_hand/left_hand.xml",
       25,
       24,
       0,
       {optionWarning("impratio=\"10\" (MuJoCo's 1)"), frictionlossWarning(shadowHandJoints("lh_"), "0.01"),
        "tendons dropped (the description cannot hold them): 4",
        "actuators dropped (the description cannot hold them): 20"}},
  };
  return models;
}

class MjcfCorpus : public ::testing::TestWithParam<CorpusModel> {};

// The body elements of the first top-level body's subtree, pre-order.
std::vector<const XMLElement*> firstSubtree(const XMLElement* root) {
  // Walks with an explicit stack instead of recursion. The root must hold a worldbody with at
  // least one body. The returned pointers belong to the caller's XMLDocument and are valid only
  // while it lives.
  std::vector<const XMLElement*> out;
  std::vector<const XMLElement*> pending{root->FirstChildElement("worldbody")->FirstChildElement("body")};
  while (!pending.empty()) {
    const XMLElement* b = pending.back();
    pending.pop_back();
    out.push_back(b);
    std::vector<const XMLElement*> children;
    for (const XMLElement* c = b->FirstChildElement("body"); c; c = c->NextSiblingElement("body")) {
      children.push_back(c);
    }
    // Pushed in reverse so that the first child is popped next. For A with children B and D, where
    // B holds C, the stack after A is D, B; B is popped and pushes C, and the result is A, B, C,
    // D.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return out;
}

TEST_P(MjcfCorpus, ImportsWithTheFilesCountsAndOnlyRealWarnings) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusModel& m = GetParam();
  const fs::path path = corpus / "mjcf" / m.file;
  // Must outlive the bodies list below, whose elements point into this document.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  const std::vector<const XMLElement*> bodies = firstSubtree(doc.RootElement());
  // Fatal, because the loops below use the importer's body indices to look into this list. It also
  // checks the table's figure against the file before the importer is judged by it.
  ASSERT_EQ(static_cast<int>(bodies.size()), m.bodies);

  // "DFS" has to agree with the pre-order of firstSubtree: from here on, body i of the importer is
  // compared with element i of that list.
  const MJCFImportResult r = MJCFLoader::parseIntoData(path.string(), 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  const ArticulationDesc& a = r.articulation;
  EXPECT_EQ(a.skeleton_tree->numJoints(), m.bodies);
  EXPECT_EQ(r.diagnostics.warnings, m.warnings);

  size_t axes = 0;
  // The joints are grouped by body index, and a body may carry several, so the lists' sizes are
  // summed rather than the entries counted.
  for (const auto& [body, joints] : a.joints) axes += joints.size();
  EXPECT_EQ(axes, static_cast<size_t>(m.hinges + 3 * m.balls));

  // Every joint child of every body element is found under that body's index.
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::vector<std::string> expected;
    for (const XMLElement* j = bodies[i]->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
      const std::string name = j->Attribute("name") ? j->Attribute("name") : "";
      const char* type = j->Attribute("type");
      // The type is read from the element itself; without the attribute the joint counts as a
      // single axis, in line with MuJoCo's default of hinge. A ball named hip is expected as
      // hip_x, hip_y, hip_z, in that order and in the ball's place among its siblings.
      if (type && std::string(type) == "ball") {
        for (const char* s : {"_x", "_y", "_z"}) expected.push_back(name + s);
      } else {
        expected.push_back(name);
      }
    }
    std::vector<std::string> actual;
    // A body without joints may have no entry at all, so a missing entry and an empty list both
    // compare equal to a body element without joint children.
    if (const auto it = a.joints.find(static_cast<int>(i)); it != a.joints.end()) {
      for (const JointDesc& j : it->second) actual.push_back(j.name);
    }
    EXPECT_EQ(actual, expected) << "body " << i;
  }

  // Every mesh resolves; collision meshes are loaded, none fell back.
  for (const VisualGeomDesc& v : a.visual_geoms) {
    // A visual of a primitive carries its mesh; every other names a file.
    if (v.mesh_data == nullptr) {
      EXPECT_TRUE(fs::is_regular_file(fs::path(a.asset_dir) / v.mesh_file)) << v.mesh_file;
    }
    // The name and the index are stored separately in the visual and have to point to the same
    // body.
    EXPECT_EQ(v.body_name, a.skeleton_tree->nodeName(v.body_index));
  }
  for (const auto& [body, shapes] : a.collision_geoms) {
    // An entry with no shapes is taken as the sign of a fallback, so a body either has shapes here
    // or is absent from the map.
    EXPECT_FALSE(shapes.empty()) << "fallback on body " << body;
    for (const CollisionGeomDesc& c : shapes) {
      if (c.type == CollisionGeomDesc::CONVEX_MESH) {
        EXPECT_NE(c.mesh_data, nullptr) << c.name;
      }
    }
  }
  for (const auto& [name, site] : a.sites) {
    // The search covers just the element at the site's own index, so a site filed under a parent
    // or a sibling fails even if its name exists elsewhere in the file.
    bool found = false;
    for (const XMLElement* s = bodies[static_cast<size_t>(site.body_index)]->FirstChildElement("site"); s;
         s = s->NextSiblingElement("site")) {
      found = found || name == s->Attribute("name");
    }
    EXPECT_TRUE(found) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, MjcfCorpus, ::testing::ValuesIn(corpusModels()),
                         [](const auto& info) { return info.param.label; });

// Figures of single files that the fault list names.
TEST(MjcfCorpusFigures, ClassAxesRangesScalesAndContactFlags) {
  HX_REQUIRE_CORPUS(corpus);
  const auto importFile = [&](const std::string& file) {
    return MJCFLoader::parseIntoData((corpus / "mjcf" / file).string(), 1.0f, "DFS",
                                     CoordinateSystem::Z_UP_X_FORWARD);
  };
  // Returns a copy of the first joint with that name, whichever body holds it. A miss records a
  // failure and yields a default JointDesc, so the later figures are still checked.
  const auto jointNamed = [](const ArticulationDesc& a, const std::string& name) {
    for (const auto& [body, joints] : a.joints) {
      for (const JointDesc& j : joints) {
        if (j.name == name) return j;
      }
    }
    ADD_FAILURE() << "no joint " << name;
    return JointDesc{};
  };

  const MJCFImportResult hand = importFile("shadow_hand/right_hand.xml");
  const JointDesc wrj2 = jointNamed(hand.articulation, "rh_WRJ2");  // class wrist_y
  EXPECT_TRUE(wrj2.axis.isApprox(Eigen::Vector3f(0, 1, 0)));
  // In radians, the limits are -30 and 10 degrees.
  EXPECT_FLOAT_EQ(wrj2.lo_limit, -0.523599f);
  EXPECT_FLOAT_EQ(wrj2.hi_limit, 0.174533f);
  EXPECT_FLOAT_EQ(wrj2.kd, 0.5f);
  for (const VisualGeomDesc& v : hand.articulation.visual_geoms) {
    // Eigen's isApprox is relative to the size of the vectors. An absolute tolerance near 0.001
    // would let a scale that is off by its own size pass.
    EXPECT_TRUE(v.scale.isApprox(Eigen::Vector3f::Constant(0.001f))) << v.mesh_file;
  }
  // "plastic_visual" meshes (group 2, no contacts) are the visuals; the mesh
  // colliders (group 3, so not drawn) are the five distal
  // "plastic_collision" meshes and the forearm's collision mesh.
  int meshColliders = 0;
  for (const auto& [body, shapes] : hand.articulation.collision_geoms) {
    // The comparison adds 1 for a mesh collider and 0 for any other shape.
    for (const CollisionGeomDesc& c : shapes) meshColliders += c.type == CollisionGeomDesc::CONVEX_MESH;
  }
  EXPECT_EQ(meshColliders, 6);
  EXPECT_EQ(hand.articulation.visual_geoms.size(), 24u);

  const MJCFImportResult left = importFile("shadow_hand/left_hand.xml");
  // The class gives 0.001; three assets mirror with their own -0.001 in x.
  for (const VisualGeomDesc& v : left.articulation.visual_geoms) {
    // The sign is taken off here so that mirrored and plain meshes meet the same size check; the
    // sign of x is tested on its own below.
    EXPECT_TRUE(v.scale.cwiseAbs().isApprox(Eigen::Vector3f::Constant(0.001f))) << v.mesh_file;
    const bool mirrored = v.mesh_file == "wrist.obj" || v.mesh_file == "palm.obj" || v.mesh_file == "lf_metacarpal.obj";
    // Checks both ways: the three listed meshes must be mirrored and no other visual may be. The
    // names are compared whole, so mesh_file has to be the bare file name without a folder.
    EXPECT_EQ(v.scale.x() < 0.0f, mirrored) << v.mesh_file;
  }

  const MJCFImportResult gripper = importFile("robotiq_2f85/2f85.xml");
  const JointDesc driver = jointNamed(gripper.articulation, "right_driver_joint");
  EXPECT_TRUE(driver.axis.isApprox(Eigen::Vector3f(1, 0, 0)));
  EXPECT_FLOAT_EQ(driver.hi_limit, 0.8f);
  EXPECT_FLOAT_EQ(driver.armature, 0.005f);

  const MJCFImportResult cassie = importFile("agility_cassie/cassie.xml");
  // Index 0 is the root of the imported tree. at() throws if the root has no inertial, which fails
  // the test.
  const InertialDesc& pelvis = cassie.articulation.inertials.at(0);
  // The sum of the diagonal moments is the trace of the inertia tensor, which no rotation changes.
  // The check therefore holds in whatever order or frame the principal moments come out; here they
  // add up to 0.221303.
  EXPECT_NEAR(pelvis.diag_inertia.sum(), 0.085821f + 0.049222f + 0.08626f, 1e-5f);
  EXPECT_FLOAT_EQ(pelvis.mass, 10.33f);
}

// Each scene file includes its robot and adds a floor, lights and, in some,
// a free object (and a tendon): the robot imports as from its own file, the
// object with the warning that it is outside the skeleton.
struct CorpusScene {
  std::string scene;
  std::string robot;
  // Added to the warnings the robot file gives when it is imported alone.
  std::vector<std::string> extraWarnings;
  std::vector<std::string> droppedWarnings;  // of the robot file, replaced by extraWarnings
};

std::string objectOutside(const std::string& root) {
  // Fits scenes with exactly one further top-level body, named object; the count and the name are
  // part of the fixed text.
  return "only the first top-level body of the worldbody, '" + root +
         "', is imported with its descendants; the 1 other top-level body is dropped with all it holds: 'object'";
}

class MjcfCorpusScene : public ::testing::TestWithParam<CorpusScene> {};

TEST_P(MjcfCorpusScene, ImportsTheIncludedRobot) {
  HX_REQUIRE_CORPUS(corpus);
  const auto importFile = [&](const std::string& file) {
    return MJCFLoader::parseIntoData((corpus / "mjcf" / file).string(), 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  };
  const MJCFImportResult scene = importFile(GetParam().scene);
  const MJCFImportResult robot = importFile(GetParam().robot);
  const ArticulationDesc& s = scene.articulation;
  const ArticulationDesc& r = robot.articulation;
  EXPECT_EQ(s.asset_dir, r.asset_dir);
  EXPECT_EQ(s.skeleton_tree->nodeNames(), r.skeleton_tree->nodeNames());
  // Exact equality is right here, since both imports read the same numbers from the same robot
  // file.
  EXPECT_EQ(s.skeleton_tree->localTranslations, r.skeleton_tree->localTranslations);
  std::vector<std::string> warnings;
  for (const std::string& w : robot.diagnostics.warnings) {
    // Starts from what the robot import reported rather than from the table, whose rows MjcfCorpus
    // already checks. For the robotiq scene, 5 warnings lose 2 that the scene changes and gain 3,
    // which leaves 6.
    if (!std::count(GetParam().droppedWarnings.begin(), GetParam().droppedWarnings.end(), w)) warnings.push_back(w);
  }
  warnings.insert(warnings.end(), GetParam().extraWarnings.begin(), GetParam().extraWarnings.end());
  // The extra warnings were appended at the end, while the importer may report them in between, so
  // order is ignored. Repeats still count.
  EXPECT_THAT(scene.diagnostics.warnings, ::testing::UnorderedElementsAreArray(warnings));
  // Fatal because the loop below indexes both lists with one counter.
  ASSERT_EQ(s.visual_geoms.size(), r.visual_geoms.size());
  for (size_t i = 0; i < r.visual_geoms.size(); ++i) {
    EXPECT_EQ(s.visual_geoms[i].mesh_file, r.visual_geoms[i].mesh_file);
  }
  // With equal sizes, finding each of the robot's bodies through at() proves that the scene has
  // colliders on the same bodies and no others.
  ASSERT_EQ(s.collision_geoms.size(), r.collision_geoms.size());
  for (const auto& [body, shapes] : r.collision_geoms) EXPECT_EQ(s.collision_geoms.at(body).size(), shapes.size());
  EXPECT_EQ(s.joints.size(), r.joints.size());
  EXPECT_EQ(s.sites.size(), r.sites.size());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MjcfCorpusScene,
    ::testing::Values(CorpusScene{"agility_cassie/scene.xml", "agility_cassie/cassie.xml", {}, {}},
                      CorpusScene{"booster_t1/scene.xml", "booster_t1/t1.xml", {}, {}},
                      CorpusScene{"robotiq_2f85/scene.xml",
                                  "robotiq_2f85/2f85.xml",
                                  {objectOutside("base_mount"), "tendons dropped (the description cannot hold them): 2",
                                   optionWarning("viscosity=\"0.1\" (MuJoCo's 0), impratio=\"10\" (MuJoCo's 1)")},
                                  {"tendons dropped (the description cannot hold them): 1",
                                   optionWarning("impratio=\"10\" (MuJoCo's 1)")}},
                      CorpusScene{"shadow_hand/scene_right.xml", "shadow_hand/right_hand.xml", {objectOutside("rh_forearm")}, {}},
                      CorpusScene{"shadow_hand/scene_left.xml", "shadow_hand/left_hand.xml", {objectOutside("lh_forearm")}, {}}),
    [](const auto& info) {
      // Cuts at the first dot and replaces the slash, since gtest accepts no such characters in
      // names: agility_cassie/scene.xml becomes agility_cassie_scene.
      std::string label = info.param.scene.substr(0, info.param.scene.find('.'));
      // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
      for (char& c : label) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return label;
    });

// ---------------------------------------------------------------------------
// Numbering agreement with the skeleton reader.

void expectSameNumbering(const std::string& path, const std::string& order) {
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, order, CoordinateSystem::Z_UP_X_FORWARD);
  const auto direct = HX::Animation::SkeletonTree::skelFromMJCF(path, order);
  const auto& tree = *r.articulation.skeleton_tree;
  EXPECT_EQ(tree.nodeNames(), direct.nodeNames()) << order;
  EXPECT_EQ(tree.parentIndices(), direct.parentIndices()) << order;
  // Fatal in this helper only: it returns from here, and the caller goes on with the next order.
  ASSERT_EQ(tree.localTranslations.size(), direct.localTranslations.size());
  for (size_t i = 0; i < tree.localTranslations.size(); ++i) {
    EXPECT_TRUE(tree.localTranslations[i].isApprox(direct.localTranslations[i])) << order << " body " << i;
  }
  // Entries sit under their own element's index: visuals name the tree's
  // body, sites belong to a body with a site of that name.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  // Lists the body elements in the requested order, so that an index from the importer can be
  // looked up in the XML. The elements point into doc, which must stay alive.
  const auto walk = HX::Animation::Detail::walkMJCFBodies(doc.RootElement(), order);
  for (const VisualGeomDesc& v : r.articulation.visual_geoms) {
    bool found = false;
    for (const XMLElement* g = walk.bodies[static_cast<size_t>(v.body_index)]->FirstChildElement("geom"); g;
         g = g->NextSiblingElement("geom")) {
      // Asks for some geom with a mesh on that body, not for the same mesh, so it catches a visual
      // filed under a body that has none.
      found = found || g->Attribute("mesh") != nullptr;
    }
    EXPECT_TRUE(found) << v.mesh_file << " under body " << v.body_index;
  }
  for (const auto& [body, joints] : r.articulation.joints) {
    std::set<std::string> names;
    for (const XMLElement* j = walk.bodies[static_cast<size_t>(body)]->FirstChildElement("joint"); j;
         j = j->NextSiblingElement("joint")) {
      names.insert(j->Attribute("name") ? j->Attribute("name") : "");
    }
    for (const JointDesc& j : joints) {
      // The second lookup strips the two-character suffix of a split ball joint, so hip_x is found
      // as hip. For names shorter than two characters the length wraps round to a huge value and
      // substr returns the whole name, which is harmless.
      const bool own = names.contains(j.name) || names.contains(j.name.substr(0, j.name.size() - 2));
      EXPECT_TRUE(own) << j.name << " under body " << body;
    }
  }
}

class MjcfCorpusNumbering : public ::testing::TestWithParam<CorpusModel> {};

TEST_P(MjcfCorpusNumbering, AgreesWithTheSkeletonReaderInBothOrders) {
  HX_REQUIRE_CORPUS(corpus);
  // A branching tree numbers its bodies differently in the two orders, so agreement in one does
  // not imply agreement in the other.
  for (const char* order : {"DFS", "BFS"}) expectSameNumbering((corpus / "mjcf" / GetParam().file).string(), order);
}

INSTANTIATE_TEST_SUITE_P(Models, MjcfCorpusNumbering, ::testing::ValuesIn(corpusModels()),
                         [](const auto& info) { return info.param.label; });

TEST(MjcfNumberingFixtures, AgreesWithTheSkeletonReaderInBothOrders) {
  HX::Test::TempDir dir;
  // The tree below branches so that the orders differ: by their joints, the bodies come as a, b,
  // c, e in DFS and as a, b, e, c in BFS. With repeated and missing names, the bodies have to be
  // told apart by position.
  const std::string path = (dir.path() / "robot.xml").string();
  // Duplicate names, unnamed bodies and a second top-level body.
  HX::Test::writeFileBytes(path,
                           "<mujoco><worldbody><body name=\"d\" pos=\"1 2 3\"><joint name=\"a\"/>"
                           "<body name=\"d\" pos=\"0 0 1\"><joint name=\"b\"/><body><joint name=\"c\"/></body></body>"
                           "<body pos=\"4 0 0\" euler=\"0 0 30\"><joint name=\"e\"/></body></body>"
                           "<body name=\"d\"><joint name=\"f\"/></body></worldbody></mujoco>");
  // In place before the first import, so that anything either reader prints to cerr is caught. The
  // check after the loop demands silence; the importer's remarks are expected in its diagnostics.
  HX::Test::StreamCapture err(std::cerr);
  for (const char* order : {"DFS", "BFS"}) expectSameNumbering(path, order);
  EXPECT_EQ(err.text(), "");
  const MJCFImportResult r = MJCFLoader::parseIntoData(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  // The dropped body has the same name as the imported root, which shows that the choice goes by
  // position and not by name. Contains leaves room for other warnings.
  EXPECT_THAT(r.diagnostics.warnings,
              ::testing::Contains(::testing::HasSubstr("the 1 other top-level body is dropped with all it holds: 'd'")));
}

}  // namespace
}  // namespace HX::Asset
