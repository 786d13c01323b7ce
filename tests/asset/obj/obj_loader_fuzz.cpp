// libFuzzer target for the OBJ/MTL importer. An input is split at its first
// "\n#MTL\n" line into the OBJ text and the text of the MTL library
// "m.mtl" next to it (so inputs reach the material code through "mtllib
// m.mtl"). A std::runtime_error is the loader's accepted failure; a crash,
// a sanitizer report, another exception or a mesh that breaks its
// invariants is a finding; so is any difference between the engine's reader
// of common OBJ files and the engine's library path (tinyobjloader behind the
// prescan, with the engine's usemtl names and polygon cuts) on an input the
// engine's reader takes.

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asset/obj/obj_loader.h"
#include "asset/obj/obj_fast_parser.h"
#include "import_fuzz_support.h"

namespace {

void checkMesh(const HX::Scene::MeshData& m) {
  if (m.normals.size() != m.positions.size() || m.uvs.size() != m.positions.size()) std::abort();
  for (const uint32_t i : m.indices)
    if (i >= m.positions.size()) std::abort();
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Every face corner with its face's size and material id, in shape order.
std::vector<int> facesOf(const HX::Asset::ObjParse& p) {
  std::vector<int> out;
  for (const tinyobj::shape_t& shape : p.shapes) {
    size_t offset = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      const unsigned n = shape.mesh.num_face_vertices[f];
      out.push_back(static_cast<int>(n));
      out.push_back(f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -9);
      for (unsigned k = 0; k < n && offset + k < shape.mesh.indices.size(); ++k) {
        const tinyobj::index_t& c = shape.mesh.indices[offset + k];
        out.insert(out.end(), {c.vertex_index, c.normal_index, c.texcoord_index});
      }
      offset += n;
    }
  }
  return out;
}

// The engine's reader against the engine's library path, where the
// engine's reader takes the file.
void compareReaders(const std::string& obj, const std::string& dir) {
  HX::Asset::ObjParse fast;
  HX::Asset::ObjMaterialFileReader fastMaterials(dir);
  if (!HX::Asset::parseCommonObj(obj, &fastMaterials, true, fast)) return;
  HX::Asset::ObjParse lib;
  HX::Asset::ObjMaterialFileReader libMaterials(dir);
  try {
    HX::Asset::parseObjWithLibrary(obj, "m.obj", &libMaterials, true, true, lib);
  } catch (const std::runtime_error&) {
    std::abort();  // the engine's reader took what the prescan refuses
  }
  bool same = lib.ok && fast.warning == lib.warning && sameFloats(fast.attrib.vertices, lib.attrib.vertices) &&
              sameFloats(fast.attrib.normals, lib.attrib.normals) &&
              sameFloats(fast.attrib.texcoords, lib.attrib.texcoords) && facesOf(fast) == facesOf(lib) &&
              fast.materials.size() == lib.materials.size();
  for (size_t i = 0; same && i < fast.materials.size(); ++i) same = fast.materials[i].name == lib.materials[i].name;
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n#MTL\n");
  const std::string_view obj = input.substr(0, split);
  const std::string_view mtl = split == std::string_view::npos ? std::string_view() : input.substr(split + 6);
  const auto& dir = HX::Test::fuzzWorkDir("obj");
  HX::Test::writeFuzzInput(dir / "m.mtl", reinterpret_cast<const uint8_t*>(mtl.data()), mtl.size());
  const std::string path =
      HX::Test::writeFuzzInput(dir / "m.obj", reinterpret_cast<const uint8_t*>(obj.data()), obj.size());
  HX::Test::SilencedStreams quiet;
  try {
    const HX::Asset::ObjMeshInfo info = HX::Asset::loadObjWithMaterials(path);
    checkMesh(info.mesh_data);
    for (const auto& s : info.subsets) checkMesh(s.mesh_data);
  } catch (const std::runtime_error&) {
  }
  compareReaders(std::string(obj), dir.string() + "/");
  return 0;
}
