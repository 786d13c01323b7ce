// The one translation unit that compiles tinyobjloader's implementation for
// the whole engine (the library ships as a header with it), and the two of
// its file-local helpers that the engine's own reader of common OBJ files
// (obj_fast_parser.h) must share to read exactly what the library reads.
#include "asset/obj/tinyobj_impl.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace HX::Asset::Detail {

bool tinyobjParseDouble(const char* begin, const char* end, double* out) {
  return tinyobj::tryParseDouble(begin, end, out);
}

void tinyobjSplitMtllibNames(const std::string& names, std::vector<std::string>& out) {
  tinyobj::SplitString(names, ' ', '\\', out);
}

struct TinyobjFaceExporter::Group {
  tinyobj::PrimGroup group;
  std::vector<tinyobj::tag_t> tags;
  std::string name;
};

TinyobjFaceExporter::TinyobjFaceExporter() : group_(std::make_unique<Group>()) { group_->group.faceGroup.resize(1); }

TinyobjFaceExporter::~TinyobjFaceExporter() = default;

void TinyobjFaceExporter::begin() { group_->group.faceGroup.front().vertex_indices.clear(); }

void TinyobjFaceExporter::add(int vertex, int texcoord, int normal) {
  group_->group.faceGroup.front().vertex_indices.emplace_back(vertex, texcoord, normal);
}

void TinyobjFaceExporter::exportTo(tinyobj::shape_t& shape, int material, bool triangulate,
                                   const std::vector<float>& positions, std::string& warnings) {
  tinyobj::exportGroupsToShape(&shape, group_->group, group_->tags, material, group_->name, triangulate, positions,
                               &warnings);
}

}  // namespace HX::Asset::Detail
