#pragma once
// tinyobjloader's own number reader and mtllib name splitter, reached through
// the translation unit that compiles the library (tinyobj_impl.cpp).

#include <memory>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

namespace HX::Asset::Detail {

// The library's number reader over [begin, end): true with the value in
// `out` when a number starts at `begin`. May read the byte at `end`, which
// must exist (a delimiter or the terminating NUL of the buffer).
bool tinyobjParseDouble(const char* begin, const char* end, double* out);

// The file names of an mtllib statement's remainder, split at spaces with
// backslash escapes, as the library splits them.
void tinyobjSplitMtllibNames(const std::string& names, std::vector<std::string>& out);

// The library's export of one face of three or more corners into a shape's
// mesh: copied, or with `triangulate` split into triangles by its own rules
// (the shorter diagonal of a quad, ear clipping beyond). Corners are the
// library's 0-based (vertex, texcoord, normal) index triples over
// `positions` (x, y, z per vertex); a vertex index beyond them is handled as
// LoadObj handles it (a quad with one is dropped with a warning). Keeps its
// working face between calls.
class TinyobjFaceExporter {
 public:
  TinyobjFaceExporter();
  ~TinyobjFaceExporter();
  TinyobjFaceExporter(const TinyobjFaceExporter&) = delete;
  TinyobjFaceExporter& operator=(const TinyobjFaceExporter&) = delete;

  // Starts a face, then adds its corners in order.
  void begin();
  void add(int vertex, int texcoord, int normal);
  // Appends the face with `material` to `shape.mesh` (its name is cleared),
  // and the library's warnings about it (a corner naming no position) to
  // `warnings`.
  void exportTo(tinyobj::shape_t& shape, int material, bool triangulate, const std::vector<float>& positions,
                std::string& warnings);

 private:
  struct Group;
  std::unique_ptr<Group> group_;
};

}  // namespace HX::Asset::Detail
