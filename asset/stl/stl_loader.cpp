#include "asset/stl/stl_loader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>

#include "asset/file_contents.h"
#include "asset/large_buffers.h"
#include "asset/line_tokens.h"
#include "asset/mesh_welding.h"

namespace HX::Asset {
namespace {

using HX::Scene::MeshData;


constexpr size_t kStlHeaderBytes = 80;
constexpr size_t kStlPreambleBytes = 84;  // header + triangle count
constexpr size_t kStlTriangleBytes = 50;  // normal, 3 vertices, attribute word

void reportStl(const std::string& message) { std::cerr << message << '\n' << std::flush; }

// A file that holds no STL: the message naming it and what it should hold,
// and an empty mesh. `what` is "Empty STL file" or "Not an STL file";
// `encoding`, when known, the text encoding it is in instead.
MeshData refuseNonStl(const char* what, const std::string& path, const char* encoding = nullptr) {
  reportStl(std::string(what) + ": " + path + " (" + (encoding ? std::string(encoding) + " text; " : "") +
            "expected a binary STL, an 80-byte header, a triangle count and 50 bytes per triangle, or ASCII "
            "text of 'solid', 'facet' and 'vertex' lines)");
  return {};
}

uint32_t readLe32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

glm::vec3 readLeVec3(const char* p) {
  return {std::bit_cast<float>(readLe32(p)), std::bit_cast<float>(readLe32(p + 4)),
          std::bit_cast<float>(readLe32(p + 8))};
}

uint64_t binaryStlSize(uint32_t count) { return kStlPreambleBytes + kStlTriangleBytes * uint64_t{count}; }

// Binary when the size is exactly what the count announces, or when a NUL
// byte follows the header: the count word of any file below 2^24 triangles
// holds one, and ASCII STL is text. The second rule keeps truncated and
// padded binary files from being misread as empty ASCII ones.
bool isBinaryStl(std::string_view bytes) {
  if (bytes.size() < kStlPreambleBytes) return false;
  if (bytes.size() == binaryStlSize(readLe32(bytes.data() + kStlHeaderBytes))) return true;
  return bytes.find('\0', kStlHeaderBytes) != std::string_view::npos;
}

// A refused file: the message on standard error and an empty mesh, since a
// mesh with infinite or NaN coordinates cannot be right in any part.
MeshData refuseNonFiniteStl(const std::string& path, size_t triangle, std::string_view value) {
  reportStl("Non-finite STL coordinate at triangle " + std::to_string(triangle) + " of " + path + ": " +
            std::string(value));
  return {};
}

// Appends the whole 50-byte triangle records of `records`, the first being
// triangle `first` of the file. False, after the message, when a coordinate
// or normal is not finite: the file is refused.
bool appendBinaryTriangles(MeshData& mesh, std::string_view records, size_t first, const std::string& path) {
  const char* p = records.data();
  for (size_t i = 0; i < records.size() / kStlTriangleBytes; ++i, p += kStlTriangleBytes) {
    const glm::vec3 normal = readLeVec3(p);
    const auto n = static_cast<uint32_t>(mesh.positions.size());
    bool finite = std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z);
    for (int corner = 0; corner < 3; ++corner) {
      const glm::vec3 v = readLeVec3(p + 12 * (corner + 1));
      finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
      mesh.positions.push_back(v);
      mesh.normals.push_back(normal);
      mesh.indices.push_back(n + corner);
    }
    if (!finite) {
      for (int k = 0; k < 12; ++k) {
        const float f = std::bit_cast<float>(readLe32(p + 4 * k));
        if (!std::isfinite(f)) {
          refuseNonFiniteStl(path, first + i, std::to_string(f));
          return false;
        }
      }
    }
  }
  return true;
}

void reserveBinaryStl(MeshData& mesh, size_t triangles) {
  reserveLarge(mesh.positions, 3 * triangles);
  reserveLarge(mesh.normals, 3 * triangles);
  reserveLarge(mesh.indices, 3 * triangles);
}

// A binary file held whole, whose size need not match its count.
MeshData readBinaryStl(const std::string& path, std::string_view bytes) {
  MeshData mesh;
  const uint32_t count = readLe32(bytes.data() + kStlHeaderBytes);
  const uint64_t available = (bytes.size() - kStlPreambleBytes) / kStlTriangleBytes;
  const size_t readable = static_cast<size_t>(std::min<uint64_t>(count, available));
  reserveBinaryStl(mesh, readable);
  if (!appendBinaryTriangles(mesh, bytes.substr(kStlPreambleBytes, readable * kStlTriangleBytes), 0, path)) return {};
  if (readable < count) reportStl("STL read error at triangle " + std::to_string(readable));
  return mesh;
}

// A binary file of exactly its count's size, read after its preamble in
// pieces: the file never needs to be in memory whole.
MeshData streamBinaryStl(const std::string& path, FileReader& file, uint32_t count) {
  constexpr size_t kTrianglesPerRead = size_t{1} << 14;  // 800 KB
  MeshData mesh;
  reserveBinaryStl(mesh, count);
  for (size_t first = 0; first < count;) {
    const size_t wanted = std::min<size_t>(kTrianglesPerRead, count - first);
    const std::string_view records = file.read(wanted * kStlTriangleBytes);
    if (!appendBinaryTriangles(mesh, records, first, path)) return {};
    first += records.size() / kStlTriangleBytes;
    if (records.size() < wanted * kStlTriangleBytes) {  // the file shrank under us
      reportStl("STL read error at triangle " + std::to_string(first));
      break;
    }
  }
  return mesh;
}

bool isStlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One line of an ASCII STL, split at white space, with its numbers.
class StlLineTokens : public LineTokens<isStlSpace> {
 public:
  using LineTokens::LineTokens;
  enum class Read { Ok, Malformed, NonFinite };
  // Reads three numbers. Malformed when one is missing or does not start with
  // a number (the numbers read so far are left in `v`); NonFinite, with the
  // token in `bad`, when one is inf, nan or beyond the float range.
  Read nextVec3(glm::vec3& v, std::string_view& bad) {
    for (int i = 0; i < 3; ++i) {
      std::string_view t = next();
      const std::string_view token = t;
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v[i]);
      if (ec == std::errc::result_out_of_range) {
        // Too small for a float is its nearest float (0 or a denormal); too
        // large is refused below. A double tells the two apart, and when it
        // cannot, the exponent's sign does.
        double d = 0.0;
        const auto wide = std::from_chars(t.data(), t.data() + t.size(), d);
        const size_t e = t.find_first_of("eE");
        const bool tiny =
            wide.ec == std::errc() ? std::fabs(d) < 1.0 : e != std::string_view::npos && t.substr(e + 1, 1) == "-";
        if (tiny) {
          v[i] = static_cast<float>(wide.ec == std::errc() ? d : (t.front() == '-' ? -0.0 : 0.0));
          ptr = wide.ptr;
          ec = std::errc();
        }
      }
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(v[i]))) {
        bad = token;
        return Read::NonFinite;
      }
      if (ec != std::errc() || ptr == t.data()) return Read::Malformed;
    }
    return Read::Ok;
  }
};

// Numbers that do not read stay silent (a malformed facet line keeps the
// current normal, a malformed vertex component is 0); a number that reads as
// inf or nan, or overflows a float, refuses the file. Text with neither
// "solid" for its first word nor a facet or vertex line is no STL and
// refused; one of "solid" and "endsolid" only is an empty mesh, like an OBJ
// that holds no face.
MeshData readAsciiStl(const std::string& path, std::string_view text) {
  using Read = StlLineTokens::Read;
  MeshData mesh;
  glm::vec3 normal(0.0f, 1.0f, 0.0f);
  std::string_view bad;
  bool stl = false, anyWord = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    StlLineTokens tokens(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    const std::string_view first = tokens.next();
    stl = stl || first == "facet" || first == "vertex" || (!anyWord && first == "solid");
    anyWord = anyWord || !first.empty();
    if (first == "facet") {
      tokens.next();  // "normal", not checked
      glm::vec3 n(0.0f);
      const Read read = tokens.nextVec3(n, bad);
      if (read == Read::NonFinite) return refuseNonFiniteStl(path, mesh.positions.size() / 3, bad);
      if (read == Read::Ok) normal = n;
    } else if (first == "vertex") {
      glm::vec3 v(0.0f);
      if (tokens.nextVec3(v, bad) == Read::NonFinite) return refuseNonFiniteStl(path, mesh.positions.size() / 3, bad);
      mesh.indices.push_back(static_cast<uint32_t>(mesh.positions.size()));
      mesh.positions.push_back(v);
      mesh.normals.push_back(normal);
    }
  }
  return stl ? mesh : refuseNonStl("Not an STL file", path);
}

}  // namespace

MeshData loadStl(const std::string& path) {
  FileReader file(path);
  using Status = FileContents::Status;
  if (file.status() == Status::OpenFailed || file.status() == Status::ReadFailed) {
    reportStl("Failed to open STL file: " + path + ": " + file.problem());
    return {};
  }
  if (file.status() == Status::Empty) return refuseNonStl("Empty STL file", path);
  // The common binary file, of exactly its count's size, streams; any other
  // is read whole and told apart as the rules above say.
  std::string bytes(file.read(std::min<uint64_t>(file.size(), kStlPreambleBytes)));
  if (bytes.size() == kStlPreambleBytes) {
    const uint32_t count = readLe32(bytes.data() + kStlHeaderBytes);
    if (file.size() == binaryStlSize(count)) return finishImportedMesh(streamBinaryStl(path, file, count));
  }
  const std::optional<std::string> rest = file.readRest();
  if (!rest) {
    reportStl("Failed to open STL file: " + path + ": " + file.problem());
    return {};
  }
  bytes += *rest;
  // Text in UTF-16 or UTF-32 holds NULs, which would make it binary.
  if (const char* encoding = unreadableTextEncoding(bytes)) return refuseNonStl("Not an STL file", path, encoding);
  return finishImportedMesh(isBinaryStl(bytes) ? readBinaryStl(path, bytes) : readAsciiStl(path, bytes));
}

}  // namespace HX::Asset
