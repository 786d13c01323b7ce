// The URDF importer over real robots written by others (../shared/corpus).
// Expected figures come from the files themselves (their link, joint and mesh
// elements, read here with the XML parser alone), not from the importer.

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "animation/skeleton_tree.h"
#include "asset/urdf/urdf_loader.h"
#include "asset/urdf/urdf_mesh_paths.h"
#include "test_support.h"
#include "urdf_test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Utils::CoordinateSystem;

// One row of the corpus table. A row with a refusal is compared on links, movable joints and the
// message alone, because the import test returns before it reaches the other counts; the zeros of
// wx250s therefore claim nothing about its visuals or shapes.
struct CorpusRobot {
  std::string label;
  std::string file;  // below corpus/urdf
  int bodies;
  // Counts revolute and prismatic joints, as readFacts does, so the continuous gripper joint of
  // wx250s is not among its 8.
  int movableJoints;
  size_t visuals;
  size_t collisionShapes;
  // Counted by mesh_data pointer, so shapes that share one loaded mesh count once: solo12 has 17
  // shapes but 10 meshes.
  size_t distinctCollisionMeshes;
  // Compared as a whole list, so both the text and the order must match.
  std::vector<std::string> warnings;
  std::string refusal;  // empty: imports
};

// The table is built on the first call and then lives to the end of the program, so the returned
// reference stays valid.
const std::vector<CorpusRobot>& corpusRobots() {
  static const std::vector<CorpusRobot> robots = {
      // Its dummy "base" link (0.1 kg) has a product of inertia 1500 times
      // its moments, a tensor no body can have.
      {"cassie", "cassie/urdf/cassie.urdf", 16, 12, 15, 3, 0, {},
       "URDF link 'base' <inertial> <inertia> is not positive semi-definite: principal moments (-0.01499, 1e-05, "
       "0.01501)"},
      {"robotiq_2f_140",
       "robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/robotiq_arg2f_140_model.urdf",
       11,
       6,
       11,  // the two finger pads' box visuals carry their display mesh
       11,
       5,
       {"URDF mimic joints imported as independent joints: 5"},
       ""},
      {"simple_humanoid",
       "simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf", 31, 29, 0,
       2, 1, {}, ""},
      {"solo12", "solo12/example-robot-data/robots/solo_description/robots/solo12.urdf", 17, 12, 17, 17, 10, {}, ""},
      // A continuous gripper joint (no lower/upper limits) is a type the
      // importer refuses.
      {"wx250s", "wx250s/interbotix_descriptions/urdf/wx250s.urdf", 14, 8, 0, 0, 0, {},
       "URDF joint 'gripper' has unsupported type 'continuous'"},
  };
  return robots;
}

// What the file itself says, read with the XML parser only.
struct FileFacts {
  int links = 0;
  // Keyed by joint name, so its size serves as the file's count of movable joints and the
  // importer's joints can be looked up by name whatever their body number.
  std::map<std::string, std::pair<float, float>> movableLimits;  // joint name -> (lower, upper)
  // As written in the file, repeats included: visuals of a link first, then its collisions.
  std::vector<std::string> meshUris;
};

// Collects the reference figures without calling the importer, so an error in the importer cannot
// also shift what it is compared with.
FileFacts readFacts(const fs::path& file) {
  FileFacts facts;
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.LoadFile(file.string().c_str()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
  for (auto* l = robot->FirstChildElement("link"); l; l = l->NextSiblingElement("link")) {
    ++facts.links;
    for (const char* kind : {"visual", "collision"}) {
      for (auto* g = l->FirstChildElement(kind); g; g = g->NextSiblingElement(kind)) {
        const auto* geometry = g->FirstChildElement("geometry");
        // A box, sphere or cylinder, or an element without geometry, gives null here and adds no
        // URI.
        const auto* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
        if (mesh) facts.meshUris.emplace_back(mesh->Attribute("filename"));
      }
    }
  }
  for (auto* j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    const std::string type = j->Attribute("type");
    // Fixed joints move nothing and joints of other types are outside the table's count, so
    // neither is read for limits.
    if (type != "revolute" && type != "prismatic") continue;
    const auto* limit = j->FirstChildElement("limit");
    // FloatAttribute gives 0 for an attribute that is absent, so such a limit would be compared as
    // 0.
    facts.movableLimits[j->Attribute("name")] = {limit->FloatAttribute("lower"), limit->FloatAttribute("upper")};
  }
  return facts;
}

class UrdfCorpus : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<CorpusRobot> {
 protected:
  // A member rather than a local, so it is in place before the test body starts and until it has
  // ended.
  HX::Test::ClearedPackageSearchPaths env_;
};

// Runs for refused robots too, since resolving a path needs no successful import.
TEST_P(UrdfCorpus, EveryReferencedMeshResolvesToAFile) {
  HX_REQUIRE_CORPUS(corpus);
  const fs::path file = corpus / "urdf" / GetParam().file;
  const FileFacts facts = readFacts(file);
  // Guards the loop below against passing on an empty list; simple_humanoid alone is let off.
  EXPECT_FALSE(facts.meshUris.empty() && GetParam().label != "simple_humanoid");
  for (const std::string& uri : facts.meshUris) {
    const std::optional<fs::path> p = Detail::resolveUrdfMeshPath(uri, file);
    // Must stop here on failure, as the next line dereferences the optional.
    ASSERT_TRUE(p.has_value()) << uri;
    EXPECT_TRUE(fs::is_regular_file(*p)) << uri << " -> " << *p;
  }
}

TEST_P(UrdfCorpus, ImportsWithTheFilesOwnFigures) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusRobot& robot = GetParam();
  const fs::path file = corpus / "urdf" / robot.file;
  const FileFacts facts = readFacts(file);
  // Table against file comes first, so a changed corpus file shows up here and not merely as an
  // importer mismatch further down.
  EXPECT_EQ(facts.links, robot.bodies);
  EXPECT_EQ(static_cast<int>(facts.movableLimits.size()), robot.movableJoints);

  if (!robot.refusal.empty()) {
    // The matcher calls the lambda itself and compares the whole message, so the file path and the
    // reason must both be exact.
    EXPECT_THAT([&] { URDFLoader::parseIntoData(file.string(), 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>("Failed to load URDF file: " + file.string() + ": " +
                                                             robot.refusal));
    return;
  }
  // Body numbers differ between the two orders, but the counts, limits and warnings do not, so one
  // set of expectations serves both.
  for (const std::string order : {"DFS", "BFS"}) {
    SCOPED_TRACE(order);
    const URDFImportResult r =
        URDFLoader::parseIntoData(file.string(), 1.0f, order, CoordinateSystem::Z_UP_X_FORWARD);
    const ArticulationDesc& a = r.articulation;
    const auto& tree = *a.skeleton_tree;
    ASSERT_EQ(tree.numJoints(), robot.bodies);
    EXPECT_EQ(tree.parentIndex(0), -1);
    // Parents come before their children in either order, which lets a single forward pass over
    // the bodies compute poses. Body 0 is the root and is left out.
    for (int i = 1; i < tree.numJoints(); ++i) EXPECT_LT(tree.parentIndex(i), i);
    EXPECT_EQ(static_cast<int>(a.joints.size()), robot.movableJoints);
    for (const auto& [body, axes] : a.joints) {
      ASSERT_EQ(axes.size(), 1u);
      // The at() throws for a joint name that the file does not hold as movable, which fails the
      // test.
      const auto limits = facts.movableLimits.at(axes[0].name);
      EXPECT_FLOAT_EQ(axes[0].lo_limit, limits.first) << axes[0].name;
      EXPECT_FLOAT_EQ(axes[0].hi_limit, limits.second) << axes[0].name;
      EXPECT_NEAR(axes[0].axis.norm(), 1.0f, 1e-6f);
      EXPECT_EQ(tree.jointCounts[body], 1);
    }
    EXPECT_EQ(a.visual_geoms.size(), robot.visuals);
    for (const VisualGeomDesc& v : a.visual_geoms) {
      // A primitive visual carries its mesh; a mesh visual names its file.
      if (v.mesh_data) {
        EXPECT_EQ(v.mesh_file, "");
        EXPECT_FALSE(v.mesh_data->indices.empty());
      } else {
        EXPECT_TRUE(fs::is_regular_file(v.mesh_file)) << v.mesh_file;
      }
    }

    size_t shapes = 0;
    // Raw pointers identify shared meshes: two shapes given the same mesh_data add one entry.
    std::set<const HX::Scene::MeshData*> meshes;
    for (const auto& [body, list] : a.collision_geoms) {
      // An entry with an empty list is how the importer asks for a fallback shape, and no corpus
      // robot should need one.
      EXPECT_FALSE(list.empty()) << "fallback on body " << tree.nodeName(body);
      shapes += list.size();
      for (const CollisionGeomDesc& c : list) {
        if (c.type != CollisionGeomDesc::CONVEX_MESH) continue;
        ASSERT_NE(c.mesh_data, nullptr);
        // Every triangle of the file survives: the binary STL files whose
        // header starts with "solid" must not be read as ASCII.
        std::ifstream in(c.mesh_file, std::ios::binary);
        uint32_t count = 0;
        // A binary STL has an 80-byte header, a 32-bit triangle count, then 50 bytes per triangle.
        in.seekg(80);
        in.read(reinterpret_cast<char*>(&count), 4);
        // Holds only for a binary STL whose size fits its count: 12 triangles need 84 + 600 = 684
        // bytes and must give 36 indices. Other files fail the size test and skip the check. The
        // 64-bit product keeps a large count read from some other format from wrapping.
        if (in && fs::file_size(c.mesh_file) == 84 + 50 * uint64_t{count}) {
          EXPECT_EQ(c.mesh_data->indices.size(), 3 * size_t{count}) << c.mesh_file;
        }
        EXPECT_GE(c.mesh_data->indices.size(), 3u);
        meshes.insert(c.mesh_data.get());
      }
    }
    EXPECT_EQ(shapes, robot.collisionShapes);
    EXPECT_EQ(meshes.size(), robot.distinctCollisionMeshes);
    EXPECT_EQ(r.diagnostics.warnings, robot.warnings);
  }
}

using UrdfCorpusFile = HX::Test::NoUnexpectedWarnings;

// The package name in the URI, example-robot-data, is a directory above the URDF itself, so the
// mesh is found by walking up from the file with no search path set by this test.
TEST_F(UrdfCorpusFile, Solo12ResolvesThroughItsOwnPackageRoot) {
  HX_REQUIRE_CORPUS(corpus);
  const fs::path file = corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
  const std::optional<fs::path> p =
      Detail::resolveUrdfMeshPath("package://example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl", file);
  ASSERT_TRUE(p.has_value());
  // Path equality compares the parts as written, so any ".." in the corpus path has to be folded
  // away before comparing.
  EXPECT_EQ(*p, (corpus / "urdf/solo12/example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl")
                    .lexically_normal());
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Robots, UrdfCorpus, ::testing::ValuesIn(corpusRobots()),
                         [](const auto& info) { return info.param.label; });

// One edit of solo12, on the first occurrence of `find`, and what the import
// of the edited copy gives: the refusal, or else exactly these warnings.
struct Solo12Mutation {
  std::string label;
  std::string find;
  std::string replace;
  // Empty when the edited copy is expected to import.
  std::string refusal;
  std::vector<std::string> warnings;
};

class UrdfCorpusMutation : public HX::Test::NoUnexpectedWarnings,
                           public ::testing::WithParamInterface<Solo12Mutation> {};

TEST_P(UrdfCorpusMutation, RefusesOrWarnsNamingTheJointOrLink) {
  HX_REQUIRE_CORPUS(corpus);
  const Solo12Mutation& m = GetParam();
  const fs::path root = corpus / "urdf/solo12";
  std::string text = HX::Test::readFileBytes(root / "example-robot-data/robots/solo_description/robots/solo12.urdf");
  const size_t at = text.find(m.find);
  // Without this stop, replace() would throw on npos; it also shows at once when the corpus text
  // no longer holds the searched words.
  ASSERT_NE(at, std::string::npos) << m.find;
  text.replace(at, m.find.size(), m.replace);
  // The copy lives elsewhere; its package:// meshes resolve through the
  // search path.
  HX::Test::ClearedPackageSearchPaths env;
  // Set after the search paths are cleared and undone before they are restored, as locals are
  // destroyed in reverse order. The root is the directory that holds the package directory
  // example-robot-data.
  const HX::Test::ScopedEnv packages("ROS_PACKAGE_PATH", root.string());
  const HX::Test::TempDir dir;
  const std::string path = HX::Test::writeFileBytes(dir.path() / "solo12.urdf", text).string();
  if (!m.refusal.empty()) {
    EXPECT_THAT([&] { URDFLoader::parseIntoData(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>("Failed to load URDF file: " + path + ": " + m.refusal));
    return;
  }
  const URDFImportResult r = URDFLoader::parseIntoData(path, 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD);
  EXPECT_EQ(r.diagnostics.warnings, m.warnings);
  const auto& tree = *r.articulation.skeleton_tree;
  // Only NegativeEffort gets this far. A further case that imports would also have to leave the
  // joint of FL_SHOULDER without an effort limit, or move this check.
  EXPECT_EQ(r.articulation.joints.at(tree.index("FL_SHOULDER")).at(0).effort_limit, FLT_MAX);
}

// 1e308 is a finite double but far above the float maximum of about 3.4e38, so it tests the range
// of the stored type. Each edit hits the first match in the file, which is why the joint cases
// name FL_HAA.
INSTANTIATE_TEST_SUITE_P(
    Solo12, UrdfCorpusMutation,
    ::testing::Values(
        Solo12Mutation{"MassOverflow", "<mass value=\"1.16115091\"/>", "<mass value=\"1e308\"/>",
                       "URDF link 'base_link' <inertial> <mass> has an invalid 'value': '1e308' (expected a finite "
                       "number)"},
        Solo12Mutation{"LowerOverflow", "lower=\"-10\"", "lower=\"1e308\"",
                       "URDF joint 'FL_HAA' <limit> has an invalid 'lower': '1e308' (expected a finite number)"},
        Solo12Mutation{"LowerAboveUpper", "lower=\"-10\" upper=\"10\"", "lower=\"10\" upper=\"-10\"",
                       "URDF joint 'FL_HAA' <limit> has 'lower' 10 above 'upper' -10"},
        Solo12Mutation{"AxisNaN", "<axis xyz=\"1 0 0\"/>", "<axis xyz=\"0 nan 1\"/>",
                       "URDF joint 'FL_HAA' <axis> has an invalid 'xyz': '0 nan 1' (expected three finite numbers)"},
        Solo12Mutation{"OriginOverflow", "xyz=\"0.1946 0.0875 0\"", "xyz=\"1e308 0.0875 0\"",
                       "URDF joint 'FL_HAA' <origin> has an invalid 'xyz': '1e308 0.0875 0' (expected three finite "
                       "numbers of magnitude at most 1e+18)"},
        Solo12Mutation{"MeshScaleOverflow", "solo_12_base.stl\"/>", "solo_12_base.stl\" scale=\"1e308 1 1\"/>",
                       "URDF mesh has an invalid scale: "
                       "package://example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl: "
                       "'1e308 1 1' (expected three finite non-zero numbers)"},
        Solo12Mutation{"NegativeEffort", "effort=\"1000\"", "effort=\"-1\"", "",
                       {"joint 'FL_HAA' has a negative effort limit (-1); stored as unlimited"}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace HX::Asset
