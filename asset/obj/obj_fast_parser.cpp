#include "asset/obj/obj_fast_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <streambuf>
#include <string_view>
#include <utility>

#include <glm/vec3.hpp>

#include "asset/file_contents.h"
#include "asset/obj/obj_prescan.h"
#include "asset/polygon_triangulation.h"
#include "asset/obj/tinyobj_impl.h"

namespace HX::Asset {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// An input stream over bytes held elsewhere.
class ViewStreamBuf : public std::streambuf {
 public:
  explicit ViewStreamBuf(std::string_view bytes) {
    char* begin = const_cast<char*>(bytes.data());  // only ever read
    setg(begin, begin, begin + bytes.size());
  }
};

// Appends one face of three or more corners (the library's 0-based index
// triples) to a shape's mesh, as both readers export faces: whole without
// triangulation; with it, a triangle as it is, a polygon whose outline passes
// twice through a corner as the triangles that cover it, any other by the
// library's own rules. `corners` must not lie in the shape's own mesh.
class FaceExport {
 public:
  void add(tinyobj::shape_t& shape, std::span<const tinyobj::index_t> corners, int material, bool triangulate,
           const std::vector<float>& positions, std::string& warnings) {
    tinyobj::mesh_t& mesh = shape.mesh;
    if (triangulate && corners.size() > 4 && readPositions(corners, positions) && revisitsCorner(points_)) {
      // An outline that also crosses itself has no triangles here; the
      // library's rules then cut it as they always have.
      const std::vector<std::array<uint32_t, 3>> triangles = triangulateTouchingPolygon(points_);
      for (const std::array<uint32_t, 3>& t : triangles) {
        for (const uint32_t k : t) mesh.indices.push_back(corners[k]);
        mesh.num_face_vertices.push_back(3);
        mesh.material_ids.push_back(material);
      }
      if (!triangles.empty()) return;
      ++uncut_;
    }
    if (corners.size() == 3) {
      mesh.indices.insert(mesh.indices.end(), corners.begin(), corners.end());
      mesh.num_face_vertices.push_back(3);
      mesh.material_ids.push_back(material);
      return;
    }
    library_.begin();
    for (const tinyobj::index_t& c : corners) library_.add(c.vertex_index, c.texcoord_index, c.normal_index);
    library_.exportTo(shape, material, triangulate, positions, warnings);
  }

  // Says how many polygons through a corner twice had no cut without
  // overlap (outlines that cross themselves), once per file.
  void report(std::string& warnings) const {
    if (uncut_ == 0) return;
    const bool one = uncut_ == 1;
    warnings += std::to_string(uncut_) + (one ? " polygon passes" : " polygons pass") +
                " twice through a corner and " + (one ? "crosses itself" : "cross themselves") +
                ", which no triangles cover once: the library's ear clipping cuts " + (one ? "it" : "them") + ", and " +
                (one ? "its" : "their") + " triangles may overlap\n";
  }

 private:
  // The corners' positions, into points_; false when a corner names none.
  bool readPositions(std::span<const tinyobj::index_t> corners, const std::vector<float>& positions) {
    points_.clear();
    for (const tinyobj::index_t& c : corners) {
      const size_t v = static_cast<size_t>(c.vertex_index);
      if (c.vertex_index < 0 || 3 * v + 2 >= positions.size()) return false;
      points_.emplace_back(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
    }
    return true;
  }

  Detail::TinyobjFaceExporter library_;
  std::vector<glm::vec3> points_;
  size_t uncut_ = 0;
};

// The longest index read: nine digits always fit an int (the library reads
// indices with atoi).
constexpr int kMaxIndexDigits = 9;

constexpr std::ptrdiff_t kShortestLongExponentToken = 12;
// "e" and the ten digits of an exponent the library's reader overflows on.
constexpr size_t kShortestOverflowingExponent = 11;

class CommonObjReader {
 public:
  CommonObjReader(tinyobj::MaterialReader* materialReader, bool triangulate, ObjParse& out)
      : materialReader_(materialReader), triangulate_(triangulate), out_(out) {}

  bool read(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (std::memchr(p, '\0', text.size()) != nullptr) return false;
    // The library ends a line at "\n", "\r\n" or a lone "\r"; only the first
    // two are taken here, so a "\r" must precede a "\n".
    bool carriageReturns = false;
    for (const char* r = p; (r = static_cast<const char*>(std::memchr(r, '\r', size_t(end - r)))) != nullptr; ++r) {
      if (r + 1 == end || r[1] != '\n') return false;
      carriageReturns = true;
    }
    // Room for what a file of this size typically holds, so that the large
    // arrays rarely move.
    const size_t guess = text.size() / 64;
    out_.attrib.vertices.reserve(3 * guess);
    out_.attrib.normals.reserve(3 * guess);
    out_.attrib.texcoords.reserve(2 * guess);
    shape_.mesh.indices.reserve(3 * guess);
    shape_.mesh.num_face_vertices.reserve(guess);
    shape_.mesh.material_ids.reserve(guess);
    while (p < end) {
      const char* lineEnd = findNewline(p, end);
      const char* const next = lineEnd < end ? lineEnd + 1 : end;
      if (carriageReturns && lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
      ++line_;
      if (!readLine(p, lineEnd)) return false;
      p = next;
    }
    if (!shape_.mesh.indices.empty()) out_.shapes.push_back(std::move(shape_));
    faces_.report(out_.warning);
    out_.ok = true;
    out_.cornersInRange = true;  // readCorner took no other
    return true;
  }

 private:
  // The first "\n" in [p, end), or end. Lines are short: eight bytes at a
  // time, without a library call per line.
  static const char* findNewline(const char* p, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (; end - p >= 8; p += 8) {
      uint64_t word = 0;
      std::memcpy(&word, p, 8);
      const uint64_t x = word ^ (kOnes * '\n');
      const uint64_t zeroBytes = (x - kOnes) & ~x & kHighs;  // exact for the lowest zero byte
      if (zeroBytes != 0) return p + std::countr_zero(zeroBytes) / 8;
    }
    while (p < end && *p != '\n') ++p;
    return p;
  }

  static const char* skipBlanks(const char* p, const char* end) {
    while (p < end && isBlank(*p)) ++p;
    return p;
  }
  static const char* tokenEnd(const char* p, const char* end) {
    while (p < end && !isBlank(*p)) ++p;
    return p;
  }
  static bool startsWith(const char* p, const char* end, std::string_view word) {
    return size_t(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
  }

  // One line without its terminator; false when it is outside the subset.
  bool readLine(const char* p, const char* end) {
    p = skipBlanks(p, end);
    if (p == end || *p == '#') return true;
    const auto at = [&](size_t k) { return p + k < end ? p[k] : '\0'; };
    const char c0 = p[0], c1 = at(1);
    if (c0 == 'v') {
      if (isBlank(c1)) return readNumbers(p + 2, end, 3, out_.attrib.vertices);
      const char c2 = at(2);
      if (c1 == 'n' && isBlank(c2)) return readNumbers(p + 3, end, 3, out_.attrib.normals);
      if (c1 == 't' && isBlank(c2)) return readNumbers(p + 3, end, 2, out_.attrib.texcoords);
      if (c1 == 'w' && isBlank(c2)) return false;  // skin weights
      return true;                                 // ignored by the library
    }
    if ((c0 == 'l' || c0 == 'p' || c0 == 't') && isBlank(c1)) return false;  // lines, points, tags
    if (c0 == 'f' && isBlank(c1)) return readFace(p + 2, end);
    if (startsWith(p, end, "usemtl")) {
      useMaterial(p + 6, end);
      return true;
    }
    if (startsWith(p, end, "mtllib") && isBlank(at(6))) {
      loadMaterialLibraries(p + 7, end);
      return true;
    }
    if ((c0 == 'g' || c0 == 'o') && isBlank(c1)) {
      // As the library splits a file into shapes: an object or group begins
      // a new one once the current one holds faces.
      if (!shape_.mesh.indices.empty()) out_.shapes.push_back(std::exchange(shape_, {}));
      if (c0 == 'g' && skipBlanks(tokenEnd(p, end), end) == end) {
        out_.warning += "Empty group name. line: " + std::to_string(line_) + "\n";
      }
    }
    return true;  // g, o, s and unknown statements change no face or value
  }

  // The first `count` numbers of a v, vn or vt statement, each of which must
  // read (the library's defaults for missing or unreadable numbers, and the
  // prescan's refusals, are the library path's).
  bool readNumbers(const char* p, const char* end, int count, std::vector<float>& values) {
    for (int k = 0; k < count; ++k) {
      p = skipBlanks(p, end);
      const char* const e = tokenEnd(p, end);
      // The library and the prescan take the same numbers but for exponents
      // of ten digits or more, which the prescan refuses: only a token of at
      // least 12 bytes ("1e" and ten digits) can hold one. Checked before the
      // library reads the token: its exponent accumulator overflows int on
      // the exponents 2147483648 and 2147483649.
      if (e - p >= kShortestLongExponentToken && !readsAsObjNumber(std::string_view(p, size_t(e - p)))) return false;
      double value = 0.0;
      if (p == e || !Detail::tinyobjParseDouble(p, e, &value)) return false;
      values.push_back(static_cast<float>(value));
      p = e;
    }
    // The library reads optional numbers after these (w, vertex colours);
    // one it would overflow on is the prescan's refusal.
    const std::string_view rest(p, size_t(end - p));
    return rest.size() < kShortestOverflowingExponent || !overflowsParserExponent(rest);
  }

  // An index as the library's atoi reads it: an optional sign and at most
  // kMaxIndexDigits digits.
  static bool readIndex(const char*& p, const char* end, int& value) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int digits = 0;
    int v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (++digits > kMaxIndexDigits) return false;
      v = 10 * v + (*p++ - '0');
    }
    if (digits == 0) return false;
    value = negative ? -v : v;
    return true;
  }

  // The library's 0-based index for a 1-based or relative one, when it names
  // one of the `count` items read so far.
  static bool resolveIndex(int index, size_t count, int& out) {
    if (index == 0) return false;
    const long long resolved = index > 0 ? index - 1LL : static_cast<long long>(count) + index;
    if (resolved < 0 || static_cast<unsigned long long>(resolved) >= count) return false;
    out = static_cast<int>(resolved);
    return true;
  }

  // One corner: v, v/t, v//n or v/t/n, ending at a blank or the line's end.
  bool readCorner(const char*& p, const char* end, tinyobj::index_t& corner) const {
    int index = 0;
    corner = {-1, -1, -1};
    if (!readIndex(p, end, index) || !resolveIndex(index, out_.attrib.vertices.size() / 3, corner.vertex_index))
      return false;
    if (p < end && *p == '/') {
      ++p;
      if (p < end && *p == '/') {
        ++p;
        if (!readIndex(p, end, index) || !resolveIndex(index, out_.attrib.normals.size() / 3, corner.normal_index))
          return false;
      } else {
        if (!readIndex(p, end, index) ||
            !resolveIndex(index, out_.attrib.texcoords.size() / 2, corner.texcoord_index))
          return false;
        if (p < end && *p == '/') {
          ++p;
          if (!readIndex(p, end, index) || !resolveIndex(index, out_.attrib.normals.size() / 3, corner.normal_index))
            return false;
        }
      }
    }
    return p == end || isBlank(*p);
  }

  bool readFace(const char* p, const char* end) {
    tinyobj::mesh_t& mesh = shape_.mesh;
    const size_t first = mesh.indices.size();
    for (p = skipBlanks(p, end); p < end; p = skipBlanks(p, end)) {
      tinyobj::index_t corner;
      if (!readCorner(p, end, corner)) return false;
      mesh.indices.push_back(corner);
    }
    const size_t corners = mesh.indices.size() - first;
    if (corners < 3 || corners > kObjMaxParserFaceCorners) return false;
    if (corners == 3) {
      mesh.num_face_vertices.push_back(3);
      mesh.material_ids.push_back(material_);
      return true;
    }
    face_.assign(mesh.indices.begin() + static_cast<std::ptrdiff_t>(first), mesh.indices.end());
    mesh.indices.resize(first);
    faces_.add(shape_, face_, material_, triangulate_, out_.attrib.vertices, out_.warning);
    return true;
  }

  void useMaterial(const char* p, const char* end) {
    const std::string name(objMaterialName(std::string_view(p, size_t(end - p))));
    const auto it = materialMap_.find(name);
    if (it != materialMap_.end()) {
      material_ = it->second;
    } else {
      out_.warning += "material [ '" + name + "' ] not found in .mtl\n";
      material_ = -1;
    }
  }

  // The library's mtllib statement: the first of the named files that loads
  // (or was loaded before) supplies the materials. Without a material reader
  // the library skips the statement, and so here.
  void loadMaterialLibraries(const char* p, const char* end) {
    if (materialReader_ == nullptr) return;
    std::vector<std::string> filenames;
    Detail::tinyobjSplitMtllibNames(std::string(p, end), filenames);
    if (filenames.empty()) {
      out_.warning += "Looks like empty filename for mtllib. Use default material (line " + std::to_string(line_) +
                      ".)\n";
      return;
    }
    bool found = false;
    for (const std::string& filename : filenames) {
      if (materialFiles_.count(filename) > 0) {
        found = true;
        continue;
      }
      std::string warning, error;
      const bool ok = (*materialReader_)(filename, &out_.materials, &materialMap_, &warning, &error);
      out_.warning += warning;
      out_.error += error;
      if (ok) {
        found = true;
        materialFiles_.insert(filename);
        break;
      }
    }
    if (!found) out_.warning += "Failed to load material file(s). Use default material.\n";
  }

  tinyobj::MaterialReader* materialReader_;
  const bool triangulate_;
  ObjParse& out_;
  tinyobj::shape_t shape_;  // the faces since the last o or g statement that followed a face
  std::vector<tinyobj::index_t> face_;
  FaceExport faces_;
  std::map<std::string, int> materialMap_;
  std::set<std::string> materialFiles_;
  int material_ = -1;
  size_t line_ = 0;
};

// The library path's material reader: the given reader, then every
// material whose name holds blanks filed also under the escaped name that
// prescanObjText writes into usemtl statements.
class EscapedNameMaterialReader : public tinyobj::MaterialReader {
 public:
  explicit EscapedNameMaterialReader(tinyobj::MaterialReader& reader) : reader_(reader) {}

  bool operator()(const std::string& matId, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* matMap, std::string* warn, std::string* err) override {
    const bool found = reader_(matId, materials, matMap, warn, err);
    std::vector<std::pair<std::string, int>> escaped;
    for (const auto& [name, id] : *matMap)
      if (std::any_of(name.begin(), name.end(), isBlank)) escaped.emplace_back(escapeObjNameBlanks(name), id);
    matMap->insert(escaped.begin(), escaped.end());
    return found;
  }

 private:
  tinyobj::MaterialReader& reader_;
};

}  // namespace

void parseObjWithLibrary(const std::string& text, const std::string& path, tinyobj::MaterialReader* materialReader,
                         bool triangulate, bool vertexColor, ObjParse& out) {
  ObjRepair repair = prescanObjText(text, path, triangulate);
  out.unheld = std::move(repair.unheld);
  const std::optional<std::string>& mended = repair.text;
  ViewStreamBuf buffer(mended ? std::string_view(*mended) : std::string_view(text));
  std::istream in(&buffer);
  std::optional<EscapedNameMaterialReader> reader;
  if (materialReader) reader.emplace(*materialReader);
  // The library keeps faces whole; they are triangulated below, one by one
  // as the engine's reader does.
  out.ok = tinyobj::LoadObj(&out.attrib, &out.shapes, &out.materials, &out.warning, &out.error, &in,
                            reader ? &*reader : nullptr, false, vertexColor);
  if (text.find_first_of(kObjEscapeBytes) == std::string::npos) unescapeObjNameBlanks(out.warning);
  if (!out.ok || !triangulate) return;
  FaceExport faces;
  for (tinyobj::shape_t& shape : out.shapes) {
    const tinyobj::mesh_t polygons = std::exchange(shape.mesh, {});
    const std::string name = shape.name;  // the library's export clears it
    size_t offset = 0;
    for (size_t f = 0; f < polygons.num_face_vertices.size(); ++f) {
      const size_t corners = polygons.num_face_vertices[f];
      if (corners > polygons.indices.size() - offset) break;
      const int material = f < polygons.material_ids.size() ? polygons.material_ids[f] : -1;
      faces.add(shape, std::span(polygons.indices).subspan(offset, corners), material, true, out.attrib.vertices,
                out.warning);
      offset += corners;
    }
    shape.name = name;
  }
  faces.report(out.warning);
}

bool ObjMaterialFileReader::operator()(const std::string& matId, std::vector<tinyobj::material_t>* materials,
                                       std::map<std::string, int>* matMap, std::string* warn, std::string* err) {
  std::vector<std::string> dirs;
  std::istringstream list(baseDirs_);
  for (std::string dir; std::getline(list, dir, ':');) dirs.push_back(dir);
  if (baseDirs_.empty()) dirs.emplace_back();
  for (const std::string& dir : dirs) {
    const std::string filepath = dir.empty() ? matId : dir.back() == '/' ? dir + matId : dir + "/" + matId;
    const FileContents file = readFileContents(filepath);
    if (file.status != FileContents::Status::Ok && file.status != FileContents::Status::Empty) continue;
    if (const char* encoding = unreadableTextEncoding(file.bytes)) {
      if (warn) {
        *warn = "MTL file '" + filepath + "' is " + encoding + " text, which is not read: no material of it is used\n";
      }
      return true;
    }
    const std::string_view text = withoutUtf8ByteOrderMark(file.bytes);
    const MtlRepair repair = prescanMtlText(text, filepath);
    ViewStreamBuf buffer(repair.text ? std::string_view(*repair.text) : text);
    std::istream in(&buffer);
    tinyobj::LoadMtl(matMap, materials, &in, warn, err);  // sets *warn, when it warns
    if (warn) *warn = repair.warnings + *warn;
    return true;
  }
  if (warn) {
    *warn += "Material file [ " + matId + " ] not found in a path : " + baseDirs_ + "\n";
  }
  return false;
}

bool parseCommonObj(const std::string& text, tinyobj::MaterialReader* materialReader, bool triangulate,
                    ObjParse& out) {
  return CommonObjReader(materialReader, triangulate, out).read(text);
}

}  // namespace HX::Asset
