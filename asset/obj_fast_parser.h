#pragma once
// The engine's own reader of the common OBJ subset: what tinyobjloader's
// LoadObj makes of such a file, read in one pass over its bytes.
//
// The subset is the v, vn, vt and f statements (every corner form of
// tinyobjloader: v, v/t, v//n, v/t/n, with relative indices), usemtl, mtllib,
// g, o and s, comments, empty lines, unknown statements (which the library
// ignores too) and "\n" or "\r\n" line ends. Numbers are read by the
// library's own number reader, materials by the given MTL reader and faces of
// more than three corners are split by the library's own triangulation, so
// every value comes out bit for bit as the library gives it. A file outside
// the subset (NUL bytes, lone carriage returns, l, p, vw or t statements,
// numbers the library would default or the prescan refuses, faces of fewer
// than three or more than kObjMaxParserFaceCorners corners, indices the
// library would reject or that name nothing read so far) is left to the
// library: the reader then reports false.

#include <string>
#include <vector>

#include <tiny_obj_loader.h>

namespace HX::Asset {

// What the parser read of one file.
struct ObjParse {
  bool ok = false;
  std::string warning, error;
  tinyobj::attrib_t attrib;  // vertices, normals and texcoords
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  bool cornersInRange = false;  // every face corner names existing attributes (known by the engine's reader)
};

// Reads `text` as LoadObj(..., materialReader, triangulate, ...) would, into
// `out` (which must be empty); a null `materialReader` skips mtllib
// statements, as the library does. Returns false, with `out` in an unspecified
// state, when the file is outside the subset. Throws only std::bad_alloc (and
// what the material reader throws).
bool parseCommonObj(const std::string& text, tinyobj::MaterialReader* materialReader, bool triangulate,
                    ObjParse& out);

}  // namespace HX::Asset
