// The URDF importer over real robots written by others (../shared/corpus).
// Expected figures come from the files themselves (their link, joint and mesh
// elements, read here with the XML parser alone), not from the importer.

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
#include "asset/urdf_loader.h"
#include "asset/urdf_mesh_paths.h"
#include "test_support.h"
#include "urdf_test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Utils::CoordinateSystem;

// Expected figures for one robot. The bodies and movable joints are compared with the file as well
// as with the import; the remaining counts are compared with the import alone.
struct CorpusRobot {
  // Becomes the test name suffix, so it must be unique and consist of letters, digits and
  // underscores.
  std::string label;
  std::string file;  // below corpus/urdf
  int bodies;
  // Revolute and prismatic joints; fixed and continuous ones are not counted.
  int movableJoints;
  size_t visuals;
  size_t collisionShapes;
  // Counts loaded mesh objects, not shapes, so it falls below collisionShapes when shapes share a
  // mesh.
  size_t distinctCollisionMeshes;
  // Compared as a whole, so text, number and order must all match.
  std::vector<std::string> warnings;
  std::string refusal;  // empty: imports
};

// The table is built on the first call, so using it during test registration does not depend on
// the order in which static objects are initialised.
const std::vector<CorpusRobot>& corpusRobots() {
  static const std::vector<CorpusRobot> robots = {
      {"cassie", "cassie/urdf/cassie.urdf", 16, 12, 15, 3, 0, {}, ""},
      {"robotiq_2f_140",
       "robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/robotiq_arg2f_140_model.urdf",
       11,
       6,
       9,
       11,
       5,
       {"link 'left_inner_finger_pad' has a non-mesh visual, which is not yet represented by VisualGeomDesc",
        "link 'right_inner_finger_pad' has a non-mesh visual, which is not yet represented by VisualGeomDesc"},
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
  std::map<std::string, std::pair<float, float>> movableLimits;  // joint name -> (lower, upper)
  // Holds one entry per visual or collision that uses a mesh, so a file used twice appears twice.
  std::vector<std::string> meshUris;
};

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
        // Boxes, cylinders and other primitives have no mesh element and add no URI.
        const auto* mesh = geometry ? geometry->FirstChildElement("mesh") : nullptr;
        if (mesh) facts.meshUris.emplace_back(mesh->Attribute("filename"));
      }
    }
  }
  for (auto* j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
    const std::string type = j->Attribute("type");
    // This also passes over the continuous gripper of wx250s, which is therefore not among its 8
    // movable joints.
    if (type != "revolute" && type != "prismatic") continue;
    const auto* limit = j->FirstChildElement("limit");
    // FloatAttribute returns 0 for an attribute that is absent, so a joint that gives only one
    // limit still gets a pair.
    facts.movableLimits[j->Attribute("name")] = {limit->FloatAttribute("lower"), limit->FloatAttribute("upper")};
  }
  return facts;
}

// The parameter comes through WithParamInterface because the first base is already a test fixture;
// TestWithParam would bring in a second ::testing::Test.
class UrdfCorpus : public HX::Test::NoUnexpectedWarnings, public ::testing::WithParamInterface<CorpusRobot> {
 protected:
  HX::Test::ClearedPackageSearchPaths env_;
};

TEST_P(UrdfCorpus, EveryReferencedMeshResolvesToAFile) {
  HX_REQUIRE_CORPUS(corpus);
  const fs::path file = corpus / "urdf" / GetParam().file;
  const FileFacts facts = readFacts(file);
  // Without this, a file from which no URI was read would pass the loop below unchecked.
  EXPECT_FALSE(facts.meshUris.empty() && GetParam().label != "simple_humanoid");
  for (const std::string& uri : facts.meshUris) {
    const std::optional<fs::path> p = Detail::resolveUrdfMeshPath(uri, file);
    ASSERT_TRUE(p.has_value()) << uri;
    EXPECT_TRUE(fs::is_regular_file(*p)) << uri << " -> " << *p;
  }
}

TEST_P(UrdfCorpus, ImportsWithTheFilesOwnFigures) {
  HX_REQUIRE_CORPUS(corpus);
  const CorpusRobot& robot = GetParam();
  const fs::path file = corpus / "urdf" / robot.file;
  const FileFacts facts = readFacts(file);
  // The table is held against the file before the importer runs, so a wrong table entry is not
  // mistaken for an importer error.
  EXPECT_EQ(facts.links, robot.bodies);
  EXPECT_EQ(static_cast<int>(facts.movableLimits.size()), robot.movableJoints);

  if (!robot.refusal.empty()) {
    EXPECT_THAT([&] { URDFLoader::parseIntoData(file.string(), 1.0f, "DFS", CoordinateSystem::Z_UP_X_FORWARD); },
                ::testing::ThrowsMessage<std::runtime_error>(robot.refusal));
    // Nothing was imported, so the zeros in a refused robot's row are never compared.
    return;
  }
  // The order may change how bodies are numbered, but every figure below must hold for both.
  for (const std::string order : {"DFS", "BFS"}) {
    SCOPED_TRACE(order);
    const URDFImportResult r =
        URDFLoader::parseIntoData(file.string(), 1.0f, order, CoordinateSystem::Z_UP_X_FORWARD);
    const ArticulationDesc& a = r.articulation;
    const auto& tree = *a.skeleton_tree;
    ASSERT_EQ(tree.numJoints(), robot.bodies);
    EXPECT_EQ(tree.parentIndex(0), -1);
    // Parents come before their children in either order, so one forward pass over the bodies
    // meets a parent first.
    for (int i = 1; i < tree.numJoints(); ++i) EXPECT_LT(tree.parentIndex(i), i);
    EXPECT_EQ(static_cast<int>(a.joints.size()), robot.movableJoints);
    for (const auto& [body, axes] : a.joints) {
      ASSERT_EQ(axes.size(), 1u);
      // Looked up by name because the two orders may list joints differently. A name that the file
      // lacks makes at() throw, which fails the test.
      const auto limits = facts.movableLimits.at(axes[0].name);
      EXPECT_FLOAT_EQ(axes[0].lo_limit, limits.first) << axes[0].name;
      EXPECT_FLOAT_EQ(axes[0].hi_limit, limits.second) << axes[0].name;
      EXPECT_NEAR(axes[0].axis.norm(), 1.0f, 1e-6f);
      EXPECT_EQ(tree.jointCounts[body], 1);
    }
    EXPECT_EQ(a.visual_geoms.size(), robot.visuals);
    for (const VisualGeomDesc& v : a.visual_geoms) EXPECT_TRUE(fs::is_regular_file(v.mesh_file)) << v.mesh_file;

    size_t shapes = 0;
    // Raw addresses are enough to tell meshes apart, since r keeps the meshes alive while the set
    // exists. robotiq_2f_140 has 11 shapes but 5 meshes.
    std::set<const HX::Scene::MeshData*> meshes;
    for (const auto& [body, list] : a.collision_geoms) {
      EXPECT_FALSE(list.empty()) << "fallback on body " << tree.nodeName(body);
      shapes += list.size();
      for (const CollisionGeomDesc& c : list) {
        // Primitive shapes are already included in the shape count above and have no triangles to
        // check.
        if (c.type != CollisionGeomDesc::CONVEX_MESH) continue;
        ASSERT_NE(c.mesh_data, nullptr);
        // Every triangle of the file survives: the binary STL files whose
        // header starts with "solid" must not be read as ASCII.
        std::ifstream in(c.mesh_file, std::ios::binary);
        uint32_t count = 0;
        in.seekg(80);
        in.read(reinterpret_cast<char*>(&count), 4);
        // A binary STL is an 80-byte header, a four-byte count and 50 bytes per triangle, so two
        // triangles make 184 bytes. Other files fail this test and fall through to the minimum
        // below; one shorter than 84 bytes fails the read. The 64-bit product matters because text
        // bytes read as a count can be huge.
        if (in && fs::file_size(c.mesh_file) == 84 + 50 * uint64_t{count}) {
          EXPECT_EQ(c.mesh_data->indices.size(), 3 * size_t{count}) << c.mesh_file;
        }
        // For files that are not binary STL this is the one size check: at least one triangle.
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

// This fixture does not clear the search variables. It need not, because the walk up from the URDF
// comes before them and reaches example-robot-data among its own ancestors.
TEST_F(UrdfCorpusFile, Solo12ResolvesThroughItsOwnPackageRoot) {
  HX_REQUIRE_CORPUS(corpus);
  const fs::path file = corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf";
  const std::optional<fs::path> p =
      Detail::resolveUrdfMeshPath("package://example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl", file);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (corpus / "urdf/solo12/example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl")
                    .lexically_normal());
}

INSTANTIATE_TEST_SUITE_P(Robots, UrdfCorpus, ::testing::ValuesIn(corpusRobots()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace HX::Asset
