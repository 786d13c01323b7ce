/*
 * Turns OBJ and STL files into MeshData. Both OBJ entry points run one loader, which parses with
 * tinyobj, drops faces that name missing attributes and expands every remaining corner into a
 * vertex of its own, a second time per material id when subsets are wanted. The STL path reads the
 * whole file, tells binary from ASCII by its bytes and picks the reader. All of them emit indices
 * 0, 1, 2, ... and leave welding and tangents to finishImportedMesh. An OBJ parse failure throws,
 * while an STL failure is reported on std::cerr and yields an empty or shortened mesh.
 */
#include "asset/mesh_loader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "asset/file_contents.h"
#include "asset/mesh_welding.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Scene::MeshData;

// ---------------------------------------------------------------------------
// OBJ

fs::path parentDirectory(const std::string& path) {
  // A bare file name such as "cup.obj" has an empty parent; "./" then names the working directory
  // explicitly.
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path("./") : parent;
}

// Resolves against the OBJ file's directory, not the working directory: "../tex/wood.png" named in
// "models/a/cup.obj" gives "models/tex/wood.png". The work is purely lexical, so a missing file
// goes unnoticed here. An empty name stays empty, which toMaterialInfo reads as "no texture".
std::string resolveObjTexturePath(const std::string& objPath, const std::string& textureName) {
  if (textureName.empty()) return {};
  const fs::path name(textureName);
  if (name.has_root_directory()) return name.lexically_normal().string();
  return (parentDirectory(objPath) / name).lexically_normal().string();
}

// True when every attribute a corner names exists: a vertex index is
// required, normal and texture indices may be negative (absent).
bool cornerInRange(const tinyobj::attrib_t& attrib, const tinyobj::index_t& c) {
  const auto fits = [](int i, size_t count) { return i < 0 || static_cast<size_t>(i) < count; };
  return c.vertex_index >= 0 && static_cast<size_t>(c.vertex_index) < attrib.vertices.size() / 3 &&
         fits(c.normal_index, attrib.normals.size() / 3) && fits(c.texcoord_index, attrib.texcoords.size() / 2);
}

// Appends one face corner as a new vertex; the corner must be in range.
void appendObjCorner(MeshData& mesh, const tinyobj::attrib_t& attrib, const tinyobj::index_t& c) {
  const size_t v = 3 * static_cast<size_t>(c.vertex_index);
  mesh.positions.emplace_back(attrib.vertices[v], attrib.vertices[v + 1], attrib.vertices[v + 2]);
  if (c.normal_index >= 0) {
    const size_t n = 3 * static_cast<size_t>(c.normal_index);
    mesh.normals.emplace_back(attrib.normals[n], attrib.normals[n + 1], attrib.normals[n + 2]);
  } else {
    // Placeholders here and for the uv keep normals and uvs as long as positions, which welding
    // requires.
    mesh.normals.emplace_back(0.0f, 1.0f, 0.0f);
  }
  if (c.texcoord_index >= 0) {
    const size_t t = 2 * static_cast<size_t>(c.texcoord_index);
    mesh.uvs.emplace_back(attrib.texcoords[t], attrib.texcoords[t + 1]);
  } else {
    mesh.uvs.emplace_back(0.0f, 0.0f);
  }
  // The index names the vertex just added, so the list stays 0, 1, 2, ..., the form
  // finishImportedMesh can weld in place.
  mesh.indices.push_back(static_cast<uint32_t>(mesh.positions.size() - 1));
}

ObjMaterialInfo toMaterialInfo(const tinyobj::material_t& m, const std::string& objPath) {
  ObjMaterialInfo info;
  info.name = m.name;
  info.ambient_color = {m.ambient[0], m.ambient[1], m.ambient[2], 1.0f};
  // Opacity travels in the diffuse alpha; the other two colours get a fixed alpha of 1.
  info.diffuse_color = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.dissolve};
  info.specular_color = {m.specular[0], m.specular[1], m.specular[2], 1.0f};
  info.shininess = m.shininess;
  info.diffuse_texture_path = resolveObjTexturePath(objPath, m.diffuse_texname);
  info.specular_texture_path = resolveObjTexturePath(objPath, m.specular_texname);
  info.alpha_texture_path = resolveObjTexturePath(objPath, m.alpha_texname);
  info.normal_texture_path = resolveObjTexturePath(objPath, m.normal_texname);
  // The bump map stands in only when the material names no normal map.
  if (info.normal_texture_path.empty()) info.normal_texture_path = resolveObjTexturePath(objPath, m.bump_texname);
  info.has_diffuse_texture = !info.diffuse_texture_path.empty();
  info.has_specular_texture = !info.specular_texture_path.empty();
  info.has_alpha_texture = !info.alpha_texture_path.empty();
  info.has_normal_texture = !info.normal_texture_path.empty();
  return info;
}

// ---------------------------------------------------------------------------
// STL

constexpr size_t kStlHeaderBytes = 80;
constexpr size_t kStlPreambleBytes = 84;  // header + triangle count
// 12 + 3 * 12 + 2 bytes, packed: the second record starts at byte 134, which is not a multiple of
// four, so fields cannot be read as aligned words.
constexpr size_t kStlTriangleBytes = 50;  // normal, 3 vertices, attribute word

void reportStl(const std::string& message) { std::cerr << message << '\n' << std::flush; }

// Builds the value from single bytes, highest first, so neither host byte order nor alignment
// matters: bytes 01 02 00 00 give 513. The cast to unsigned char keeps bytes from 0x80 up from
// being sign-extended.
uint32_t readLe32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

glm::vec3 readLeVec3(const char* p) {
  return {std::bit_cast<float>(readLe32(p)), std::bit_cast<float>(readLe32(p + 4)),
          std::bit_cast<float>(readLe32(p + 8))};
}

// Computed in 64 bits because the product can outgrow 32: 100,000,000 triangles take 5,000,000,084
// bytes.
uint64_t binaryStlSize(uint32_t count) { return kStlPreambleBytes + kStlTriangleBytes * uint64_t{count}; }

// Binary when the size is exactly what the count announces, or when a NUL
// byte follows the header: the count word of any file below 2^24 triangles
// holds one, and ASCII STL is text. The second rule keeps truncated and
// padded binary files from being misread as empty ASCII ones.
bool isBinaryStl(std::string_view bytes) {
  // readBinaryStl relies on this test: it reads the count and subtracts the preamble size without
  // checking again.
  if (bytes.size() < kStlPreambleBytes) return false;
  if (bytes.size() == binaryStlSize(readLe32(bytes.data() + kStlHeaderBytes))) return true;
  return bytes.find('\0', kStlHeaderBytes) != std::string_view::npos;
}

MeshData readBinaryStl(std::string_view bytes) {
  MeshData mesh;
  const uint32_t count = readLe32(bytes.data() + kStlHeaderBytes);
  const uint64_t available = (bytes.size() - kStlPreambleBytes) / kStlTriangleBytes;
  // The smaller of the announced and the present count. A 334-byte file announcing 10 triangles
  // holds (334 - 84) / 50 = 5, so five are read and a corrupt count cannot inflate the
  // reservations below.
  const size_t readable = static_cast<size_t>(std::min<uint64_t>(count, available));
  mesh.positions.reserve(3 * readable);
  mesh.normals.reserve(3 * readable);
  mesh.indices.reserve(3 * readable);
  const char* p = bytes.data() + kStlPreambleBytes;
  for (size_t i = 0; i < readable; ++i, p += kStlTriangleBytes) {
    const glm::vec3 normal = readLeVec3(p);
    const auto n = static_cast<uint32_t>(mesh.positions.size());
    for (int corner = 0; corner < 3; ++corner) {
      // Skips the normal at offset 0: the corners lie at 12, 24 and 36. The attribute word at 48
      // is not read.
      mesh.positions.push_back(readLeVec3(p + 12 * (corner + 1)));
      // Every corner carries its facet's normal, and welding compares normals bit for bit, so
      // edges between differently facing facets stay sharp.
      mesh.normals.push_back(normal);
      mesh.indices.push_back(n + corner);
    }
  }
  // The triangles read so far are kept. Bytes beyond the announced count are ignored without a
  // message.
  if (readable < count) reportStl("STL read error at triangle " + std::to_string(readable));
  return mesh;
}

// Including '\r' lets files with CRLF line ends parse without a stray character on the last token.
bool isStlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits one line into white-space separated tokens on demand.
class LineTokens {
 public:
  explicit LineTokens(std::string_view line) : rest_(line) {}
  // Returns an empty token once the line is used up. Tokens are views into the file's bytes and
  // must not outlive them.
  std::string_view next() {
    size_t b = 0;
    while (b < rest_.size() && isStlSpace(rest_[b])) ++b;
    size_t e = b;
    while (e < rest_.size() && !isStlSpace(rest_[e])) ++e;
    const std::string_view token = rest_.substr(b, e - b);
    rest_.remove_prefix(e);
    return token;
  }
  // Reads three numbers; false when any is missing or does not start with a
  // number (the numbers read so far are left in `v`).
  bool nextVec3(glm::vec3& v) {
    for (int i = 0; i < 3; ++i) {
      std::string_view t = next();
      // std::from_chars accepts a leading minus but no plus.
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v[i]);
      // Only the start of the token has to be a number: "1.5x" reads as 1.5. A value outside
      // float's range fails.
      if (ec != std::errc() || ptr == t.data()) return false;
    }
    return true;
  }

 private:
  std::string_view rest_;
};

// Works by keyword, line by line: only "facet" and "vertex" lines matter, and each run of three
// vertices forms a triangle. Until a facet line gives a readable normal, +Y is used.
MeshData readAsciiStl(std::string_view text) {
  MeshData mesh;
  glm::vec3 normal(0.0f, 1.0f, 0.0f);
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    LineTokens tokens(text.substr(0, eol));
    // The last line may lack a newline; the remaining text is then consumed whole, which ends the
    // loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    const std::string_view first = tokens.next();
    if (first == "facet") {
      tokens.next();  // "normal", not checked
      glm::vec3 n(0.0f);
      if (tokens.nextVec3(n)) normal = n;  // an unreadable facet line keeps the current normal
    } else if (first == "vertex") {
      // Reading stops at the first bad number, so "vertex 1 x 3" gives (1, 0, 0). The vertex is
      // still added, which keeps later corners in their triples.
      glm::vec3 v(0.0f);
      tokens.nextVec3(v);  // unreadable components stay 0
      mesh.indices.push_back(static_cast<uint32_t>(mesh.positions.size()));
      mesh.positions.push_back(v);
      mesh.normals.push_back(normal);
    }
  }
  return mesh;
}

// The OBJ loader behind both entry points. Without `withSubsets` the
// per-material meshes are neither built nor finished (loadObj discards them).
ObjMeshInfo loadObjFile(const std::string& path, std::optional<tinyobj::ObjReaderConfig> config, bool withSubsets) {
  // A caller's config is used whole, with none of these defaults mixed in. Faces need to arrive as
  // triangles, because their corners are appended in order and the index list is read as triples.
  if (!config) {
    config.emplace();
    config->triangulate = true;
    config->triangulation_method = "simple";
    config->vertex_color = true;
    config->mtl_search_path = parentDirectory(path).string();
  }
  tinyobj::ObjReader reader;
  if (!reader.ParseFromFile(path, *config)) {
    const std::string& err = reader.Error();
    throw std::runtime_error("TinyObjReader failed to load '" + path + "': " +
                             (err.empty() ? std::string("unknown OBJ parse error") : err));
  }
  if (!reader.Warning().empty()) std::cout << "TinyObjReader: " << reader.Warning();

  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  const std::vector<tinyobj::material_t>& materials = reader.GetMaterials();
  std::vector<size_t> faceCounts(materials.size(), 0);
  MeshData combined;
  std::map<int, MeshData> perMaterial;  // ordered: subsets come out in ascending id order

  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const tinyobj::mesh_t& m = shape.mesh;
    size_t offset = 0;
    for (size_t f = 0; f < m.num_face_vertices.size(); ++f) {
      const size_t corners = m.num_face_vertices[f];
      if (corners == 0) continue;
      // Also keeps offset within the corner list, so the unsigned subtraction cannot wrap. Only
      // this shape is cut short; the next one is still read.
      if (corners > m.indices.size() - offset) break;  // face list longer than the corner list
      const auto first = m.indices.begin() + static_cast<std::ptrdiff_t>(offset);
      // Advanced before the range test, so that a dropped face does not shift the corners of those
      // after it.
      offset += corners;
      const auto last = first + static_cast<std::ptrdiff_t>(corners);
      if (!std::all_of(first, last, [&](const tinyobj::index_t& c) { return cornerInRange(attrib, c); })) continue;

      // -1 stands for no material. Such a face, or one with an id beyond the material list, counts
      // towards no material but still joins the combined mesh and a subset under its id.
      const int id = f < m.material_ids.size() ? m.material_ids[f] : -1;
      if (id >= 0 && static_cast<size_t>(id) < materials.size()) ++faceCounts[static_cast<size_t>(id)];
      for (auto c = first; c != last; ++c) appendObjCorner(combined, attrib, *c);
      if (withSubsets) {
        // Created on the first face of this id. Its corners are appended afresh, so its indices
        // start at 0 and do not refer to the combined mesh.
        MeshData& subset = perMaterial[id];
        for (auto c = first; c != last; ++c) appendObjCorner(subset, attrib, *c);
      }
    }
  }

  ObjMeshInfo info;
  info.mesh_data = finishImportedMesh(std::move(combined));
  info.materials.reserve(materials.size());
  // Kept in tinyobj's order, so that material ids index this list directly.
  for (const tinyobj::material_t& m : materials) info.materials.push_back(toMaterialInfo(m, path));
  const auto most = std::max_element(faceCounts.begin(), faceCounts.end());  // first of equal maxima
  // Counts {2, 5, 5} choose material 1. With no materials, or none used by a kept face, the field
  // keeps its default.
  if (most != faceCounts.end() && *most > 0) info.primary_material_index = static_cast<int>(most - faceCounts.begin());
  info.subsets.reserve(perMaterial.size());
  for (auto& [id, mesh] : perMaterial) {
    const bool named = id >= 0 && static_cast<size_t>(id) < materials.size();
    info.subsets.push_back({named ? materials[static_cast<size_t>(id)].name : std::string("default"), id,
                            finishImportedMesh(std::move(mesh))});
  }
  return info;
}

}  // namespace

ObjMeshInfo loadObjWithMaterials(std::string path, std::optional<tinyobj::ObjReaderConfig> config) {
  return loadObjFile(path, std::move(config), true);
}

MeshData loadObj(std::string path, std::optional<tinyobj::ObjReaderConfig> config) {
  return std::move(loadObjFile(path, std::move(config), false).mesh_data);
}

MeshData loadStl(const std::string& path) {
  const FileContents file = readFileContents(path);
  using Status = FileContents::Status;
  if (file.status == Status::OpenFailed || file.status == Status::ReadFailed) {
    // Unlike the OBJ loader, this does not throw: the caller has to recognise failure by the empty
    // mesh.
    reportStl("Failed to open STL file: " + path);
    return {};
  }
  return finishImportedMesh(isBinaryStl(file.bytes) ? readBinaryStl(file.bytes) : readAsciiStl(file.bytes));
}

}  // namespace HX::Asset
