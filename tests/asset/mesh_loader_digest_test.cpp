// The meshes the OBJ and STL loaders return for real files, pinned bit for bit
// by a digest of every array. The digests in mesh_loader_digests.txt were
// taken from the loaders before their welding and tangent steps were made to
// share work; any change to what a real file loads as shows up here.
// Regenerate a line only for a deliberate change of behaviour, from the
// message a mismatch prints.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"
#include "import_test_files.h"
#include "test_support.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using Scene::MeshData;

// 64-bit FNV-1a over the array sizes and the bit patterns of every element.
class Digest {
 public:
  void word(uint64_t w) {
    for (int i = 0; i < 8; ++i) {
      h_ ^= (w >> (8 * i)) & 0xFF;
      h_ *= 0x100000001b3ull;
    }
  }
  template <typename Vec>
  void floats(const std::vector<Vec>& values) {
    word(values.size());
    for (const Vec& v : values)
      for (int i = 0; i < Vec::length(); ++i) word(std::bit_cast<uint32_t>(v[i]));
  }
  void mesh(const MeshData& m) {
    floats(m.positions);
    floats(m.normals);
    floats(m.uvs);
    floats(m.tangents);
    word(m.indices.size());
    for (const uint32_t i : m.indices) word(i);
  }
  std::string hex() const {
    std::ostringstream s;
    s << std::hex << h_;
    return s.str();
  }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

std::string digestOf(const fs::path& file) {
  Digest d;
  const std::string ext = file.extension().string();
  if (ext == ".stl" || ext == ".STL") {
    HX::Test::StreamCapture err(std::cerr);
    d.mesh(loadStl(file.string()));
    return d.hex();
  }
  HX::Test::StreamCapture out(std::cout);
  try {
    const ObjMeshInfo info = loadObjWithMaterials(file.string());
    d.mesh(info.mesh_data);
    d.word(info.subsets.size());
    for (const ObjMeshSubsetInfo& s : info.subsets) {
      d.word(static_cast<uint64_t>(s.material_index));
      d.mesh(s.mesh_data);
    }
  } catch (const std::runtime_error&) {
    return "error";
  }
  return d.hex();
}

// "<root>:<path below it> <digest>" per line; <root> is "corpus" or "assimp".
std::map<std::string, std::string> expectedDigests() {
  const char* src = std::getenv("HALVEX_SOURCE_DIR");
  const fs::path root = src && *src ? fs::path(src) : fs::current_path();
  std::ifstream in(root / "tests" / "asset" / "mesh_loader_digests.txt");
  std::map<std::string, std::string> digests;
  std::string name, digest;
  while (in >> name >> digest) digests[name] = digest;
  return digests;
}

void checkDigests(const std::string& rootName, const fs::path& root) {
  const std::map<std::string, std::string> expected = expectedDigests();
  size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".obj" && ext != ".stl" && ext != ".STL") continue;
    const std::string key = rootName + ":" + fs::relative(entry.path(), root).generic_string();
    const auto it = expected.find(key);
    const std::string actual = digestOf(entry.path());
    if (it == expected.end()) {
      ADD_FAILURE() << "no digest for " << key << "; now: " << key << " " << actual;
      continue;
    }
    EXPECT_EQ(actual, it->second) << "now: " << key << " " << actual;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(MeshLoaderDigest, CorpusFilesLoadAsBefore) {
  HX_REQUIRE_CORPUS(corpus);
  checkDigests("corpus", corpus);
}

TEST(MeshLoaderDigest, AssimpTestModelsLoadAsBefore) {
  HX_REQUIRE_ASSIMP_MODELS(models);
  checkDigests("assimp", models);
}

}  // namespace
}  // namespace HX::Asset
