// Every importer refuses a path that does not open as a regular file with
// its own message, the path and the reason ("No such file or directory", "is
// a directory", "is not a regular file"), and never opens a FIFO: one that
// nobody writes to would otherwise block the open (or the read) forever. Each
// call on a FIFO first runs in a child process with an alarm, so a regression
// fails the test instead of hanging the run.

#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "animation/skeleton_tree.h"
#include "asset/bvh_loader.h"
#include "asset/fbx/fbx_loader.h"
#include "asset/heightmap_loader.h"
#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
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
  const char* file;  // the path's name in the case's directory
  // Loads through the importer and returns its message; `dir` holds `path`.
  std::function<std::string(const std::string& path, const fs::path& dir)> load;
  std::string message;  // its start; {path}, {dir} and {reason} stand for the paths and the reason
  // For a path that does not exist, when the importer says it otherwise;
  // "" when a missing file is no refusal (OpenUSD composes without a layer
  // that an arc names but that does not exist, and says so).
  std::optional<std::string> whenMissing = std::nullopt;
};

// What stands at the path the importer is given, and the reason it names.
struct PathKind {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* reason;
};

const PathKind kPathKinds[] = {
    {"Missing", [](const fs::path&) {}, "No such file or directory"},
    {"Directory", [](const fs::path& p) { fs::create_directories(p); }, "is a directory"},
    {"Fifo", [](const fs::path& p) { HX::Test::makeFifo(p); }, "is not a regular file"},
};

std::string expand(std::string text, const std::string& path, const fs::path& dir, const std::string& reason) {
  const std::pair<std::string, std::string> keys[] = {{"{path}", path}, {"{dir}", dir.string()}, {"{reason}", reason}};
  for (const auto& [key, value] : keys)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class NonRegularInput : public ::testing::TestWithParam<std::tuple<NonRegularCase, PathKind>> {};

TEST_P(NonRegularInput, IsRefusedWithTheLoadersOwnMessageAndTheReasonWithoutBlocking) {
  const auto& [importer, kind] = GetParam();
  const HX::Test::TempDir dir;
  const fs::path at = dir.path() / importer.file;
  kind.make(at);
  const std::string path = at.string();
  const auto load = [&] { return importer.load(path, dir.path()); };
  if (std::string_view(kind.name) == "Fifo") {
    ASSERT_TRUE(HX::Test::returnsWithin(20, [&] { load(); })) << "blocked on the FIFO " << path;
  }
  const bool missing = std::string_view(kind.name) == "Missing";
  if (missing && importer.whenMissing && importer.whenMissing->empty()) GTEST_SKIP() << "not a refusal";
  const std::string message = load();
  const std::string expected =
      expand(missing && importer.whenMissing ? *importer.whenMissing : importer.message, path, dir.path(), kind.reason);
  EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

const NonRegularCase kImporters[] = {
    NonRegularCase{"Obj", "m.obj",
                   [](const std::string& p, const fs::path&) { return thrown([&] { loadObj(p); }); },
                   "TinyObjReader failed to load '{path}': Cannot open file [{path}]: {reason}\n"},
    // The OBJ is a file; its material library is the path, which the reader
    // reports as a library it did not find and goes on without.
    NonRegularCase{"MtlLibrary", "m.mtl",
                   [](const std::string&, const fs::path& dir) {
                     const fs::path obj = dir / "m.obj";
                     std::ofstream(obj) << "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n";
                     return printed(std::cout, [&] { loadObjWithMaterials(obj.string()); });
                   },
                   "TinyObjReader: Material file [ m.mtl ] not found in a path : {dir}/"},
    NonRegularCase{"Stl", "m.stl",
                   [](const std::string& p, const fs::path&) { return printed(std::cerr, [&] { loadStl(p); }); },
                   "Failed to open STL file: {path}: {reason}\n"},
    NonRegularCase{"Bvh", "m.bvh",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { BVHLoader::loadMotion(p, 1.0f, false); });
                   },
                   "Failed to open BVH file: {path}: {reason}"},
    NonRegularCase{"Fbx", "m.fbx",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { FBXLoader::loadSkeleton(p, 1.0f); });
                   },
                   "Failed to open FBX file: {path}: {reason}"},
    NonRegularCase{"HeightMap", "h.png",
                   [](const std::string& p, const fs::path&) {
                     return printed(std::cerr, [&] { HeightmapLoader::loadHeightField(p, {}); });
                   },
                   "Failed to load the Heightmap image '{path}': {reason}\n"},
    NonRegularCase{"Urdf", "r.urdf",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { URDFLoader::parseIntoData(p, 1.0f, "DFS", {}); });
                   },
                   "Failed to load URDF file: {path}: {reason}"},
    NonRegularCase{"Mjcf", "r.xml",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { MJCFLoader::parseIntoData(p, 1.0f, "DFS", {}); });
                   },
                   "Failed to load MJCF file: {path}: {reason}"},
    NonRegularCase{"MjcfSkeleton", "s.xml",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { HX::Animation::SkeletonTree::skelFromMJCF(p, "DFS"); });
                   },
                   "Failed to load MJCF file: {path}: {reason}"},
    NonRegularCase{"UsdLayer", "s.usda",
                   [](const std::string& p, const fs::path&) { return thrown([&] { USDLoader::parse(p, 1.0f); }); },
                   "Failed to load USD scene: {path}: {reason}", "USD file does not exist: {path}"},
    NonRegularCase{"UsdArticulation", "r.usda",
                   [](const std::string& p, const fs::path&) {
                     return thrown([&] { USDLoader::parseArticulation(p, "", "DFS"); });
                   },
                   "Cannot open USD articulation: {path}: {reason}"},
    // Layers the root names are checked before composition opens them.
    NonRegularCase{"UsdSublayer", "sub.usda",
                   [](const std::string&, const fs::path& dir) {
                     return usdRootNaming(dir, "(\n  subLayers = [@./sub.usda@]\n)\ndef Xform \"A\" {}\n");
                   },
                   "Failed to load USD scene: {dir}/root.usda: layer {path}: {reason}", ""},
    NonRegularCase{"UsdReference", "ref.usda",
                   [](const std::string&, const fs::path& dir) {
                     return usdRootNaming(dir, "def Xform \"A\" (references = @./ref.usda@</B>) {}\n");
                   },
                   "Failed to load USD scene: {dir}/root.usda: layer {path}: {reason}", ""},
    NonRegularCase{"UsdPayloadInAVariant", "pay.usda",
                   [](const std::string&, const fs::path& dir) {
                     return usdRootNaming(dir,
                                          "def Xform \"A\" (\n  variants = {\n    string v = \"a\"\n  }\n"
                                          "  prepend variantSets = \"v\"\n)\n{\n  variantSet \"v\" = {\n"
                                          "    \"b\" (\n      payload = @./pay.usda@\n    ) {\n    }\n  }\n}\n");
                   },
                   "Failed to load USD scene: {dir}/root.usda: layer {path}: {reason}", ""},
    NonRegularCase{"UsdReferenceBelowAPrimOfAVariant", "ref.usda",
                   [](const std::string&, const fs::path& dir) {
                     return usdRootNaming(dir,
                                          "def Xform \"A\" (\n  prepend variantSets = \"v\"\n)\n{\n"
                                          "  variantSet \"v\" = {\n    \"b\" {\n      def Xform \"C\" {\n"
                                          "        def Xform \"D\" (\n          append references = @./ref.usda@\n"
                                          "        ) {\n        }\n      }\n    }\n  }\n}\n");
                   },
                   "Failed to load USD scene: {dir}/root.usda: layer {path}: {reason}", ""}};

INSTANTIATE_TEST_SUITE_P(Importers, NonRegularInput,
                         ::testing::Combine(::testing::ValuesIn(kImporters), ::testing::ValuesIn(kPathKinds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace HX::Asset
