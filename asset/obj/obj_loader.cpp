#include "asset/obj/obj_loader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "asset/articulation_desc.h"
#include "asset/file_contents.h"
#include "asset/mesh_welding.h"
#include "asset/obj/obj_fast_parser.h"
#include "asset/obj/obj_prescan.h"
#include "foundation/base_utils.h"
#include "foundation/regular_file.h"

namespace HX::Asset {
namespace {

namespace fs = std::filesystem;
using HX::Scene::MeshData;

fs::path parentDirectory(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path("./") : parent;
}

std::string resolveObjTexturePath(const std::string& objPath, const std::string& textureName) {
  if (textureName.empty()) return {};
  const fs::path name(textureName);
  if (name.has_root_directory()) return name.lexically_normal().string();
  return (parentDirectory(objPath) / name).lexically_normal().string();
}

// An attribute a face corner names that the file does not hold: its
// statement, the 0-based index the corner resolves to (negative for a
// relative index reaching back past the first) and how many the file holds.
struct MissingAttribute {
  const char* statement;
  int index;
  size_t held;

  // "v 9", or "a v before the file's first".
  std::string named() const {
    return index >= 0 ? std::string(statement) + " " + std::to_string(index + 1LL)
                      : std::string("a ") + statement + " before the file's first";
  }
};

// The first attribute of corner `c` that does not exist, if any: a vertex
// index is required, normal and texture indices may be negative (absent).
std::optional<MissingAttribute> missingAttribute(const tinyobj::attrib_t& attrib, const tinyobj::index_t& c) {
  const size_t positions = attrib.vertices.size() / 3, normals = attrib.normals.size() / 3,
               texcoords = attrib.texcoords.size() / 2;
  if (c.vertex_index < 0 || static_cast<size_t>(c.vertex_index) >= positions)
    return MissingAttribute{"v", c.vertex_index, positions};
  if (c.normal_index >= 0 && static_cast<size_t>(c.normal_index) >= normals)
    return MissingAttribute{"vn", c.normal_index, normals};
  if (c.texcoord_index >= 0 && static_cast<size_t>(c.texcoord_index) >= texcoords)
    return MissingAttribute{"vt", c.texcoord_index, texcoords};
  return std::nullopt;
}

bool cornerInRange(const tinyobj::attrib_t& attrib, const tinyobj::index_t& c) {
  return !missingAttribute(attrib, c);
}

// Whether a shape of the parse holds a face (the library's may hold only
// lines or points).
bool holdsFaces(const tinyobj::shape_t& shape) { return !shape.mesh.num_face_vertices.empty(); }

// Calls `face(first, last)` with the corners of every face of `shapes`, in
// shape and file order, skipping faces of no corner.
template <class Face>
void forEachFace(std::span<const tinyobj::shape_t> shapes, Face&& face) {
  for (const tinyobj::shape_t& shape : shapes) {
    const tinyobj::mesh_t& m = shape.mesh;
    size_t offset = 0;
    for (size_t f = 0; f < m.num_face_vertices.size(); ++f) {
      const size_t corners = m.num_face_vertices[f];
      if (corners == 0) continue;
      if (corners > m.indices.size() - offset) break;  // face list longer than the corner list
      const auto first = m.indices.begin() + static_cast<std::ptrdiff_t>(offset);
      offset += corners;
      face(first, first + static_cast<std::ptrdiff_t>(corners), m, f);
    }
  }
}

// Refuses positions, normals and texture coordinates that are not finite:
// the parser turns numbers beyond the float range into inf (words such as
// "nan" it reads as 0, which the prescan refuses). Statements are numbered
// from 1, as faces refer to them.
void requireFiniteObjAttributes(const std::string& path, const tinyobj::attrib_t& attrib) {
  struct List {
    const char* statement;
    const std::vector<tinyobj::real_t>& values;
    size_t width;
  };
  for (const List& list :
       {List{"v", attrib.vertices, 3}, List{"vn", attrib.normals, 3}, List{"vt", attrib.texcoords, 2}}) {
    const auto bad = std::find_if(list.values.begin(), list.values.end(), [](float x) { return !std::isfinite(x); });
    if (bad == list.values.end()) continue;
    const size_t item = static_cast<size_t>(bad - list.values.begin()) / list.width;
    const auto first = list.values.begin() + static_cast<std::ptrdiff_t>(item * list.width);
    std::string values;
    for (auto v = first; v != first + static_cast<std::ptrdiff_t>(list.width) && v != list.values.end(); ++v)
      values.append(values.empty() ? "" : " ").append(std::to_string(*v));
    throw std::runtime_error("Non-finite OBJ coordinate in '" + path + "': " + list.statement + " " +
                             std::to_string(item + 1) + " reads as " + values);
  }
}

ObjMaterialInfo toMaterialInfo(const tinyobj::material_t& m, const std::string& objPath) {
  ObjMaterialInfo info;
  info.name = m.name;
  info.ambient_color = {m.ambient[0], m.ambient[1], m.ambient[2], 1.0f};
  info.diffuse_color = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.dissolve};
  info.specular_color = {m.specular[0], m.specular[1], m.specular[2], 1.0f};
  info.shininess = m.shininess;
  info.diffuse_texture_path = resolveObjTexturePath(objPath, m.diffuse_texname);
  info.specular_texture_path = resolveObjTexturePath(objPath, m.specular_texname);
  info.alpha_texture_path = resolveObjTexturePath(objPath, m.alpha_texname);
  info.normal_texture_path = resolveObjTexturePath(objPath, m.normal_texname);
  if (info.normal_texture_path.empty()) info.normal_texture_path = resolveObjTexturePath(objPath, m.bump_texname);
  info.has_diffuse_texture = !info.diffuse_texture_path.empty();
  info.has_specular_texture = !info.specular_texture_path.empty();
  info.has_alpha_texture = !info.alpha_texture_path.empty();
  info.has_normal_texture = !info.normal_texture_path.empty();
  return info;
}

// The parser's parse-from-file (ObjReader::ParseFromFile, with the same MTL
// search directory and error text), on the file read once: by the engine's
// reader of common files when the file is one, else by the parser
// (obj_fast_parser.h). Without `readMaterials` neither reader is given a
// material reader, so mtllib statements are skipped. Throws the prescan's
// refusals, and refuses text in an encoding neither reader takes.
ObjParse parseObjFile(const std::string& path, const tinyobj::ObjReaderConfig& config, bool readMaterials) {
  ObjParse parse;
  FileContents file = readFileContents(path);
  using Status = FileContents::Status;
  if (file.status == Status::OpenFailed || file.status == Status::ReadFailed) {
    parse.error = "Cannot open file [" + path + "]: " + file.problem + "\n";
    return parse;
  }
  if (const char* encoding = unreadableTextEncoding(file.bytes)) {
    throw std::runtime_error("OBJ file '" + path + "' is " + encoding +
                             " text (it begins with that byte-order mark); the OBJ reader takes ASCII or UTF-8 text");
  }
  file.bytes.erase(0, file.bytes.size() - withoutUtf8ByteOrderMark(file.bytes).size());
  std::string baseDir = config.mtl_search_path;
  if (baseDir.empty()) {
    const size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) baseDir = path.substr(0, slash);
  }
  if (!baseDir.empty() && baseDir.back() != '/') baseDir += '/';
  ObjMaterialFileReader materialReader(baseDir);
  tinyobj::MaterialReader* const reader = readMaterials ? &materialReader : nullptr;
  if (parseCommonObj(file.bytes, reader, config.triangulate, parse)) return parse;
  parse = ObjParse{};
  parseObjWithLibrary(file.bytes, path, reader, config.triangulate, config.vertex_color, parse);
  return parse;
}

// Whether a warning line of the parser is its "usemtl of a material no MTL
// defined", which a load that reads no material would give for every usemtl.
bool isUnknownMaterialWarning(std::string_view line) {
  return line.starts_with("material [ '") && line.ends_with("' ] not found in .mtl");
}

// The distinct warnings of the parser's text (lines ending in "\n"), in
// order, without those `drop` picks. Pieces with no letter or digit (the
// parser ends one warning with "\n.") are not warnings of their own.
std::vector<std::string> readerWarnings(std::string_view text, bool (*drop)(std::string_view)) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;  // into `text`: a mended MTL can warn 10^5 times
  while (!text.empty()) {
    const size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (std::none_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    if (drop && drop(line)) continue;
    if (seen.insert(line).second) out.emplace_back(line);
  }
  return out;
}

// Prints the parser's warning text after "TinyObjReader: " as it stands,
// but that of the mended MTL numbers of each file and kind (one warning per
// mended statement, 10^5 in a large damaged library) only the first
// kRepairsShown are printed, then one line with the count of the rest, as
// a diagnostics block shows them.
void printReaderWarnings(std::string_view text) {
  constexpr size_t kRepairsShown = 8;
  std::vector<std::pair<std::string_view, size_t>> repairs;  // kind, count; in the order first met
  std::string out = "TinyObjReader: ";
  while (!text.empty()) {
    const size_t eol = std::min(text.find('\n'), text.size() - 1);
    const std::string_view line = text.substr(0, eol + 1);
    text.remove_prefix(eol + 1);
    if (const std::string_view kind = mtlRepairKind(line); !kind.empty()) {
      auto it = std::find_if(repairs.begin(), repairs.end(), [&](const auto& r) { return r.first == kind; });
      if (it == repairs.end()) it = repairs.insert(repairs.end(), {kind, 0});
      if (++it->second > kRepairsShown) continue;
    }
    out += line;
  }
  for (const auto& [kind, count] : repairs) {
    if (count > kRepairsShown)
      out.append(kind).append(": ").append(std::to_string(count - kRepairsShown)).append(" more, mended alike\n");
  }
  std::cout << out;
}

// The parser's warnings of one load: one warning of `diagnostics` (unless
// the same one is there already), or printed as the parser wrote them.
void reportReaderWarnings(const std::string& path, const ObjParse& parse, const ObjReadOptions& options) {
  if (parse.warning.empty()) return;
  const std::vector<std::string> warnings =
      readerWarnings(parse.warning, options.read_materials ? nullptr : &isUnknownMaterialWarning);
  if (warnings.empty()) return;
  if (options.diagnostics == nullptr) {
    if (options.read_materials) {
      printReaderWarnings(parse.warning);
    } else {
      std::cout << "TinyObjReader: ";
      for (const std::string& w : warnings) std::cout << w << '\n';
    }
    return;
  }
  // A file with thousands of faces can warn thousands of times: a few say it.
  std::string line = "OBJ file '" + path + "': " + joinFirst(warnings, "; ");
  std::vector<std::string>& list = options.diagnostics->warnings;
  if (std::find(list.begin(), list.end(), line) == list.end()) list.push_back(std::move(line));
}

// A file of vertices, points or lines and no face gives an empty mesh; the
// reader says it draws none of it. (MJCF takes a file of vertices only as
// their convex hull: it reads them with loadObjVertices, which says nothing.)
void warnOfNoFaces(ObjParse& parse) {
  size_t faces = 0, points = 0, lines = 0;
  for (const tinyobj::shape_t& shape : parse.shapes) {
    faces += shape.mesh.num_face_vertices.size();
    points += shape.points.indices.size();
    lines += shape.lines.num_line_vertices.size();
  }
  if (faces > 0) return;
  const size_t vertices = parse.attrib.vertices.size() / 3;
  if (points + lines > 0) {
    parse.warning += "no faces, only " + std::to_string(points) + " points and " + std::to_string(lines) +
                     " lines, which give no triangles\n";
  } else if (vertices > 0) {
    parse.warning += "no faces, only " + std::to_string(vertices) + " vertices, which give no triangles\n";
  }
}

// Faces that name a vertex, normal or texture coordinate the file does not
// hold are left out of the mesh; the reader says how many, and what the
// first one names. (The engine's reader of common files takes no such face:
// it leaves the file to the library, whose warnings say only that some
// index is out of bounds.)
void warnOfFacesBeyondAttributes(ObjParse& parse) {
  if (parse.cornersInRange) return;
  // The prescan of the library's path leaves out what it finds and counts
  // the file's face statements; what the parse still holds of that kind
  // (nothing the prescan knows of) is counted after it.
  size_t dropped = parse.unheld.dropped, faces = 0;
  std::optional<std::string> firstNamed;
  size_t firstHeld = parse.unheld.held;
  if (dropped > 0) firstNamed = parse.unheld.first;
  std::optional<MissingAttribute> first;
  forEachFace(parse.shapes, [&](auto begin, auto end, const tinyobj::mesh_t&, size_t) {
    ++faces;
    for (auto c = begin; c != end; ++c) {
      if (const std::optional<MissingAttribute> missing = missingAttribute(parse.attrib, *c)) {
        if (!first) first = missing;
        ++dropped;
        return;
      }
    }
  });
  if (dropped == 0) return;
  if (parse.unheld.faces > 0) faces = parse.unheld.faces;
  if (!firstNamed) firstNamed = first->named(), firstHeld = first->held;
  parse.warning += std::to_string(dropped) + " of " + std::to_string(faces) +
                   " faces name what the file does not hold and give no triangles (the first names " + *firstNamed +
                   "; the file holds " + std::to_string(firstHeld) + ")\n";
}

// The reader configuration without the caller's: triangulated ("simple"),
// vertex colours read, MTL files looked for next to the OBJ.
tinyobj::ObjReaderConfig defaultObjConfig(const std::string& path) {
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.triangulation_method = "simple";
  config.vertex_color = true;
  config.mtl_search_path = parentDirectory(path).string();
  return config;
}

// parseObjFile, throwing the loader's error for a file that does not parse.
ObjParse parseObjOrThrow(const std::string& path, const tinyobj::ObjReaderConfig& config, bool readMaterials) {
  ObjParse parse = parseObjFile(path, config, readMaterials);
  if (!parse.ok) {
    throw std::runtime_error("TinyObjReader failed to load '" + path + "': " +
                             (parse.error.empty() ? std::string("unknown OBJ parse error") : parse.error));
  }
  return parse;
}

// Every position of the file's v statements, in file order.
std::vector<glm::vec3> positionsOf(const tinyobj::attrib_t& attrib) {
  const std::vector<tinyobj::real_t>& v = attrib.vertices;
  std::vector<glm::vec3> out(v.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
  return out;
}

// The OBJ loader behind the entry points: the meshes of every object and
// group of the file, or, given `firstObject`, of the first that holds faces
// only, the file's other objects and groups with faces being counted in
// `firstObject->objects_left_out` and, when its faces leave a vertex of the
// file unused, every position of the file kept in `firstObject->vertices`. Without `withSubsets` the
// per-material meshes are neither built nor finished (loadObj discards
// them).
ObjMeshInfo loadObjFile(const std::string& path, std::optional<tinyobj::ObjReaderConfig> config,
                        const ObjReadOptions& options, bool withSubsets, ObjFirstObject* firstObject = nullptr) {
  if (!config) config = defaultObjConfig(path);
  ObjParse parse = parseObjOrThrow(path, *config, options.read_materials);
  warnOfNoFaces(parse);
  warnOfFacesBeyondAttributes(parse);
  reportReaderWarnings(path, parse, options);

  const tinyobj::attrib_t& attrib = parse.attrib;
  requireFiniteObjAttributes(path, attrib);
  std::span<const tinyobj::shape_t> shapes = parse.shapes;
  if (firstObject) {
    // When none holds faces, the file's shapes give no triangle either way.
    const auto first = std::find_if(shapes.begin(), shapes.end(), holdsFaces);
    if (first != shapes.end()) {
      firstObject->objects_left_out = static_cast<size_t>(std::count_if(first + 1, shapes.end(), holdsFaces));
      shapes = shapes.subspan(static_cast<size_t>(first - shapes.begin()), 1);
    }
    // MuJoCo keeps every vertex of the file in the mesh, used by its faces
    // or not.
    std::vector<bool> used(attrib.vertices.size() / 3, false);
    for (const tinyobj::shape_t& shape : shapes) {
      for (const tinyobj::index_t& c : shape.mesh.indices) {
        if (c.vertex_index >= 0 && static_cast<size_t>(c.vertex_index) < used.size()) used[c.vertex_index] = true;
      }
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) firstObject->vertices = positionsOf(attrib);
  }
  const std::vector<tinyobj::material_t>& materials = parse.materials;
  std::vector<size_t> faceCounts(materials.size(), 0);
  // Corners without a normal get (0, 1, 0), without a texture coordinate
  // (0, 0); v is not flipped.
  IndexedCornerWelder welder(attrib.vertices, attrib.normals, attrib.texcoords, glm::vec3(0.0f, 1.0f, 0.0f),
                             glm::vec2(0.0f));
  std::map<int, std::vector<tinyobj::index_t>> perMaterial;  // ordered: subsets come out in ascending id order

  size_t corners = 0;
  for (const tinyobj::shape_t& shape : shapes) corners += shape.mesh.indices.size();
  welder.reserve(corners);
  forEachFace(shapes, [&](auto first, auto last, const tinyobj::mesh_t& m, size_t f) {
    if (!parse.cornersInRange &&
        !std::all_of(first, last, [&](const tinyobj::index_t& c) { return cornerInRange(attrib, c); }))
      return;
    const int id = f < m.material_ids.size() ? m.material_ids[f] : -1;
    if (id >= 0 && static_cast<size_t>(id) < materials.size()) ++faceCounts[static_cast<size_t>(id)];
    for (auto c = first; c != last; ++c) welder.add(c->vertex_index, c->normal_index, c->texcoord_index);
    if (withSubsets) perMaterial[id].insert(perMaterial[id].end(), first, last);
  });

  ObjMeshInfo info;
  info.mesh_data = welder.finish();
  info.materials.reserve(materials.size());
  for (const tinyobj::material_t& m : materials) info.materials.push_back(toMaterialInfo(m, path));
  const auto most = std::max_element(faceCounts.begin(), faceCounts.end());  // first of equal maxima
  if (most != faceCounts.end() && *most > 0) info.primary_material_index = static_cast<int>(most - faceCounts.begin());
  info.subsets.reserve(perMaterial.size());
  for (auto& [id, subsetCorners] : perMaterial) {
    const bool named = id >= 0 && static_cast<size_t>(id) < materials.size();
    welder.reserve(subsetCorners.size());
    for (const tinyobj::index_t& c : subsetCorners) welder.add(c.vertex_index, c.normal_index, c.texcoord_index);
    subsetCorners = {};
    info.subsets.push_back(
        {named ? materials[static_cast<size_t>(id)].name : std::string("default"), id, welder.finish()});
  }
  return info;
}

}  // namespace

ObjMeshInfo loadObjWithMaterials(std::string path, std::optional<tinyobj::ObjReaderConfig> config,
                                 const ObjReadOptions& options) {
  return loadObjFile(path, std::move(config), options, true);
}

MeshData loadObj(std::string path, std::optional<tinyobj::ObjReaderConfig> config, const ObjReadOptions& options) {
  return std::move(loadObjFile(path, std::move(config), options, false).mesh_data);
}

ObjFirstObject loadObjFirstObject(const std::string& path, const ObjReadOptions& options) {
  ObjFirstObject out;
  out.mesh = std::move(loadObjFile(path, std::nullopt, options, false, &out).mesh_data);
  return out;
}

std::vector<glm::vec3> loadObjVertices(const std::string& path) {
  // Only positions are wanted: no MTL is read.
  const ObjParse parse = parseObjOrThrow(path, defaultObjConfig(path), false);
  requireFiniteObjAttributes(path, parse.attrib);
  return positionsOf(parse.attrib);
}

namespace {

// Finds the statements named by one letter (a line whose first word is "f",
// "o" or "g") in text fed piece by piece, lines running across pieces.
class LetterStatements {
 public:
  // `atLineStart`: whether the first piece begins a line.
  explicit LetterStatements(bool atLineStart) : at_(atLineStart ? At::LINE_START : At::IN_LINE) {}

  // Calls `seen(letter)` for each statement of one of `letters` in `piece`,
  // in order, until it returns true; returns whether it did (the scan then
  // stops for good).
  template <class Seen>
  bool feed(std::string_view piece, std::string_view letters, Seen&& seen) {
    for (size_t i = 0; i < piece.size() && !done_; ++i) {
      const char c = piece[i];
      if (at_ == At::IN_LINE) {
        const size_t end = piece.find('\n', i);
        if (end == std::string_view::npos) break;
        i = end;
        at_ = At::LINE_START;
      } else if (at_ == At::LINE_START) {
        if (letters.find(c) != std::string_view::npos) {
          letter_ = c;
          at_ = At::AFTER_LETTER;
        } else if (c != ' ' && c != '\t' && c != '\n') {
          at_ = At::IN_LINE;
        }
      } else {
        if (c == ' ' || c == '\t') done_ = seen(letter_);
        at_ = c == '\n' ? At::LINE_START : At::IN_LINE;
      }
    }
    return done_;
  }

 private:
  enum class At { LINE_START, AFTER_LETTER, IN_LINE } at_;
  char letter_ = 0;
  bool done_ = false;
};

// Feeds the file at `in` (open, `size` bytes) to `scan` in large pieces from
// its start; false when a read fails.
template <class Scan>
bool scanWholeFile(std::ifstream& in, std::streamoff size, Scan&& scan) {
  constexpr std::streamoff kPiece = std::streamoff{1} << 20;
  std::string piece(static_cast<size_t>(std::min(size, kPiece)), '\0');
  in.seekg(0);
  for (std::streamoff left = size; left > 0;) {
    in.read(piece.data(), static_cast<std::streamsize>(std::min<std::streamoff>(left, piece.size())));
    const std::streamsize got = in.gcount();
    if (got <= 0) return false;
    if (scan(std::string_view(piece.data(), static_cast<size_t>(got)))) return true;
    left -= got;
  }
  return true;
}

// An OBJ file opened for a scan, with its size; size 0 for another
// extension, a file that cannot be read and an empty one.
std::pair<std::ifstream, std::streamoff> openObjForScan(const std::string& path) {
  if (asciiLower(std::filesystem::path(path).extension().string()) != ".obj") return {};
  std::ifstream in = Foundation::openRegularFile(path);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  return {std::move(in), std::max<std::streamoff>(size, 0)};
}

}  // namespace

bool isVerticesOnlyObj(const std::string& path) {
  auto [in, size] = openObjForScan(path);
  if (size <= 0) return false;
  const auto face = [](char) { return true; };
  // Faces usually close the file (after all vertices), so its last piece
  // settles most files at once; a file of vertices only is then read whole.
  constexpr std::streamoff kTail = std::streamoff{1} << 16;
  const std::streamoff tailStart = std::max<std::streamoff>(0, size - kTail);
  std::string piece(static_cast<size_t>(size - tailStart), '\0');
  in.seekg(tailStart);
  if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size()))) return false;
  if (LetterStatements(tailStart == 0).feed(piece, "f", face)) return false;
  if (tailStart == 0) return true;
  LetterStatements finder(true);
  bool found = false;
  const bool read = scanWholeFile(in, size, [&](std::string_view p) { return found = finder.feed(p, "f", face); });
  return read && !found;
}

bool holdsSeveralObjObjects(const std::string& path) {
  auto [in, size] = openObjForScan(path);
  if (size <= 0) return false;
  // As the parser splits a file: an o or g statement after a face begins a
  // new object, which counts once it holds a face.
  LetterStatements statements(true);
  bool faceSinceSplit = false, split = false;
  const auto seen = [&](char letter) {
    if (letter != 'f') {
      split = split || faceSinceSplit;
      faceSinceSplit = false;
      return false;
    }
    faceSinceSplit = true;
    return split;  // a face of a second object
  };
  bool several = false;
  scanWholeFile(in, size, [&](std::string_view p) { return several = statements.feed(p, "fog", seen); });
  return several;
}

}  // namespace HX::Asset
