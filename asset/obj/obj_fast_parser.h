#pragma once
// The OBJ readers behind the mesh loader, which read a file's text into what
// tinyobjloader's LoadObj gives (ObjParse): the engine's own reader of the
// common OBJ subset, in one pass over the bytes, and the library itself for
// every other file. Both read a file the same way, which is the library's
// in all but two points where the library reads a file wrong:
//
// - a `usemtl` name is the rest of the line (objMaterialName), as a `newmtl`
//   name is, where the library takes its first word only;
// - with triangulation, a face whose outline passes twice through a corner
//   (a polygon with a hole joined to it by a bridge edge, see
//   polygon_triangulation.h) is cut into the triangles that cover it; every
//   other face of more than three corners is split by the library's own
//   rules (the shorter diagonal of a quad, its ear clipping beyond).
//
// The subset is the v, vn, vt and f statements (every corner form of
// tinyobjloader: v, v/t, v//n, v/t/n, with relative indices), usemtl, mtllib,
// g, o and s, comments, empty lines, unknown statements (which the library
// ignores too) and "\n" or "\r\n" line ends. Numbers are read by the
// library's own number reader and materials by the given MTL reader, so
// every value comes out bit for bit as the library gives it. A file outside
// the subset (NUL bytes, lone carriage returns, l, p, vw or t statements,
// numbers the library would default or the prescan refuses, faces of fewer
// than three or more than kObjMaxParserFaceCorners corners, indices the
// library would reject or that name nothing read so far) is left to the
// library: the reader then reports false.

#include <map>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "asset/obj/obj_prescan.h"

namespace HX::Asset {

// What the parser read of one file.
struct ObjParse {
  bool ok = false;
  std::string warning, error;
  tinyobj::attrib_t attrib;  // vertices, normals and texcoords
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  bool cornersInRange = false;  // every face corner names existing attributes (known by the engine's reader)
  ObjUnheldFaces unheld;         // faces the prescan left out (the library's path)
};

// Reads `text` as LoadObj(..., materialReader, triangulate, ...) would, into
// `out` (which must be empty); a null `materialReader` skips mtllib
// statements, as the library does. Returns false, with `out` in an unspecified
// state, when the file is outside the subset. Throws only std::bad_alloc (and
// what the material reader throws).
bool parseCommonObj(const std::string& text, tinyobj::MaterialReader* materialReader, bool triangulate,
                    ObjParse& out);

// Reads any `text` (the OBJ file at `path`) with the library, into `out`
// (which must be empty): the text checked and mended first by prescanObjText
// (obj_prescan.h), whose refusals are its std::runtime_error, then parsed by
// LoadObj with `materialReader` (null skips mtllib statements) and
// `vertexColor`, faces exported as parseCommonObj exports them. `out.ok` is
// the library's verdict, with its error text.
void parseObjWithLibrary(const std::string& text, const std::string& path, tinyobj::MaterialReader* materialReader,
                         bool triangulate, bool vertexColor, ObjParse& out);

// The library's material file reader (the same search of the ':'-separated
// directories and the same warning for a file not found), with the MTL text
// read once and mended by prescanMtlText before the library reads it; the
// mending's warnings join the library's. An MTL file in an encoding the
// library cannot read (UTF-16, UTF-32) gives no material and a warning
// naming the encoding.
class ObjMaterialFileReader : public tinyobj::MaterialReader {
 public:
  explicit ObjMaterialFileReader(std::string baseDirs) : baseDirs_(std::move(baseDirs)) {}

  bool operator()(const std::string& matId, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* matMap, std::string* warn, std::string* err) override;

 private:
  std::string baseDirs_;
};

}  // namespace HX::Asset
