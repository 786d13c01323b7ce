#pragma once
// The STL importer, binary and ASCII. It returns finished meshes (flat
// per-facet normals, zero uvs, welded by exact attributes, tangents
// generated); positions are in the file's own units and axes, untouched.
//
// The loader behind every STL mesh reference of the robot importers and the
// visual bridges. It keeps no state and may run on any thread.

#include <string>

#include "scene/mesh_data.h"

namespace HX::Asset {

// Loads a binary or ASCII STL with flat per-facet normals. Never throws for a
// bad file: problems are reported on standard error and the result is empty
// or partial:
//   "Failed to open STL file: <path>: <why>"
//                                      nothing could be read ("No such file
//                                      or directory", "is a directory", ...);
//   "Empty STL file: <path> (expected ...)"
//   "Not an STL file: <path> (expected ...)"
//                                      a file of no bytes, or text with
//                                      neither "solid" for its first word nor
//                                      a facet or vertex line, or in UTF-16
//                                      or UTF-32 (named in the parentheses);
//   "STL read error at triangle <i>"   a binary file ends inside triangle i;
//                                      triangles 0..i-1 are kept;
//   "Non-finite STL coordinate at triangle <i> of <path>: <value>"
//                                      a coordinate or normal is inf or nan, or
//                                      (ASCII) beyond the float range; the whole
//                                      file is refused (empty mesh).
// A file is binary when its size is 84 + 50 x (its triangle count), or when
// it holds a NUL byte past the 80-byte header (no ASCII STL does); binary
// bytes after the last counted triangle are ignored. An ASCII STL of no facet
// ("solid x" then "endsolid x") is an empty mesh without a word.
HX::Scene::MeshData loadStl(const std::string& path);

}  // namespace HX::Asset
