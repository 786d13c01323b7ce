// Every importer refuses a path that is not a regular file before it opens
// it, with its own message for a file that does not open: a FIFO that nobody
// writes to would otherwise block the open (or the read) forever. Each call
// first runs in a child process with an alarm, so a regression fails the test
// instead of hanging the run.

#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "asset/bvh_loader.h"
#include "asset/fbx_loader.h"
#include "asset/heightmap_loader.h"
#include "asset/mesh_loader.h"
#include "asset/mjcf_loader.h"
#include "asset/urdf_loader.h"
#include "asset/usd_loader.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;

// The message of what `load` throws, or "" when it returns.
std::string thrown(const std::function<void()>& load) {
  try {
    load();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// What `load` writes to `stream`.
std::string printed(std::ostream& stream, const std::function<void()>& load) {
  HX::Test::StreamCapture capture(stream);
  load();
  return capture.text();
}

// Loads the USD root layer `dir`/root.usda holding `body`, and returns what
// the loader printed on standard error (nothing, as the reason is in the
// message) followed by what it threw.
std::string usdRootNaming(const fs::path& dir, const std::string& body) {
  const fs::path root = dir / "root.usda";
  std::ofstream(root) << "#usda 1.0\n" << body;
  std::string message;
  const std::string printedText = printed(std::cerr, [&] { message = thrown([&] { USDLoader::parse(root, 1.0f); }); });
  return printedText + message;
}

struct NonRegularCase {
  const char* name;
  const char* file;  // the FIFO's name in the case's directory
  // Loads through the importer and returns its message; `dir` holds `path`.
  std::function<std::string(const std::string& path, const fs::path& dir)> load;
  std::string message;  // its start; {path} and {dir} stand for the paths
};

std::string expand(std::string text, const std::string& path, const fs::path& dir) {
  const std::pair<std::string, std::string> keys[] = {{"{path}", path}, {"{dir}", dir.string()}};
  for (const auto& [key, value] : keys)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class NonRegularInput : public ::testing::TestWithParam<NonRegularCase> {};

TEST_P(NonRegularInput, IsRefusedWithTheLoadersOwnMessageWithoutBlocking) {
  const HX::Test::TempDir dir;
  const std::string path = HX::Test::makeFifo(dir.path() / GetParam().file).string();
  const auto load = [&] { return GetParam().load(path, dir.path()); };
  ASSERT_TRUE(HX::Test::returnsWithin(20, [&] { load(); })) << "blocked on the FIFO " << path;
  const std::string message = load();
  const std::string expected = expand(GetParam().message, path, dir.path());
  EXPECT_EQ(message.substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Importers, NonRegularInput,
    ::testing::Values(
        NonRegularCase{"Obj", "m.obj",
                       [](const std::string& p, const fs::path&) { return thrown([&] { loadObj(p); }); },
                       "TinyObjReader failed to load '{path}': Cannot open file [{path}]"},
        // The OBJ is a file; its material library is the FIFO, which the
        // reader reports as a library it did not find and goes on without.
        NonRegularCase{"MtlLibrary", "m.mtl",
                       [](const std::string&, const fs::path& dir) {
                         const fs::path obj = dir / "m.obj";
                         std::ofstream(obj) << "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
                         return printed(std::cout, [&] { loadObjWithMaterials(obj.string()); });
                       },
                       "TinyObjReader: Material file [ m.mtl ] not found in a path : {dir}/"},
        NonRegularCase{"Stl", "m.stl",
                       [](const std::string& p, const fs::path&) { return printed(std::cerr, [&] { loadStl(p); }); },
                       "Failed to open STL file: {path}"},
        NonRegularCase{"Bvh", "m.bvh",
                       [](const std::string& p, const fs::path&) {
                         return thrown([&] { BVHLoader::loadMotion(p, 1.0f, false); });
                       },
                       "Failed to open BVH file: {path}"},
        NonRegularCase{"Fbx", "m.fbx",
                       [](const std::string& p, const fs::path&) {
                         return thrown([&] { FBXLoader::loadSkeleton(p, 1.0f); });
                       },
                       "Failed to open FBX file: {path}"},
        NonRegularCase{"HeightMap", "h.png",
                       [](const std::string& p, const fs::path&) {
                         return printed(std::cerr, [&] { HeightmapLoader::loadHeightField(p, {}); });
                       },
                       "Failed to load the Heightmap image '{path}': can't fopen"},
        NonRegularCase{"Urdf", "r.urdf",
                       [](const std::string& p, const fs::path&) {
                         return thrown([&] { URDFLoader::parseIntoData(p, 1.0f, "DFS", {}); });
                       },
                       "Failed to load URDF file: {path}"},
        NonRegularCase{"Mjcf", "r.xml",
                       [](const std::string& p, const fs::path&) {
                         return thrown([&] { MJCFLoader::parseIntoData(p, 1.0f, "DFS", {}); });
                       },
                       "Failed to load MJCF file: {path}"},
        NonRegularCase{"MjcfSkeleton", "s.xml",
                       [](const std::string& p, const fs::path&) {
                         return thrown([&] { HX::Animation::SkeletonTree::skelFromMJCF(p, "DFS"); });
                       },
                       "Failed to load MJCF file: {path}"},
        NonRegularCase{"UsdLayer", "s.usda",
                       [](const std::string& p, const fs::path&) { return thrown([&] { USDLoader::parse(p, 1.0f); }); },
                       "Failed to load USD scene: {path}: not a regular file"},
        // Layers the root names are checked before composition opens them.
        NonRegularCase{"UsdSublayer", "sub.usda",
                       [](const std::string&, const fs::path& dir) {
                         return usdRootNaming(dir, "(\n  subLayers = [@./sub.usda@]\n)\ndef Xform \"A\" {}\n");
                       },
                       "Failed to load USD scene: {dir}/root.usda: layer {path} is not a regular file"},
        NonRegularCase{"UsdReference", "ref.usda",
                       [](const std::string&, const fs::path& dir) {
                         return usdRootNaming(dir, "def Xform \"A\" (references = @./ref.usda@</B>) {}\n");
                       },
                       "Failed to load USD scene: {dir}/root.usda: layer {path} is not a regular file"},
        NonRegularCase{"UsdPayloadInAVariant", "pay.usda",
                       [](const std::string&, const fs::path& dir) {
                         return usdRootNaming(dir,
                                              "def Xform \"A\" (\n  variants = {\n    string v = \"a\"\n  }\n"
                                              "  prepend variantSets = \"v\"\n)\n{\n  variantSet \"v\" = {\n"
                                              "    \"b\" (\n      payload = @./pay.usda@\n    ) {\n    }\n  }\n}\n");
                       },
                       "Failed to load USD scene: {dir}/root.usda: layer {path} is not a regular file"},
        NonRegularCase{"UsdReferenceBelowAPrimOfAVariant", "ref.usda",
                       [](const std::string&, const fs::path& dir) {
                         return usdRootNaming(dir,
                                              "def Xform \"A\" (\n  prepend variantSets = \"v\"\n)\n{\n"
                                              "  variantSet \"v\" = {\n    \"b\" {\n      def Xform \"C\" {\n"
                                              "        def Xform \"D\" (\n          append references = @./ref.usda@\n"
                                              "        ) {\n        }\n      }\n    }\n  }\n}\n");
                       },
                       "Failed to load USD scene: {dir}/root.usda: layer {path} is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX::Asset
