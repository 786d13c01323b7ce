#pragma once
// Views of the FBX objects that mesh import reads: a geometry's control
// points, polygons and attribute layers as per-corner index arrays; the
// material slots of a mesh model with their diffuse colour and textures; a
// texture's file names and embedded content; a skin's clusters.
//
// Corners are numbered across the geometry (the polygon-vertex order). Every
// attribute is delivered as values plus one index per corner into them
// (mapping and reference modes resolved); an attribute whose mapping the
// reader does not know (ByEdge, say) counts as absent.
//
// Throws: readGeometry ParseError for malformed arrays; an index outside its
// array is not thrown but described in `GeometryData::badIndex`, so the
// importer can name the mesh. Views hold pointers into the scene.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asset/fbx/fbx_scene.h"

namespace HX::Asset::Fbx {

// Values (`width` doubles each) and, per corner, the value index.
struct CornerAttribute {
  int width = 0;
  std::vector<double> values;
  std::vector<int32_t> indices;  // one per corner; empty when absent
  bool present() const { return !indices.empty(); }
  const double* at(size_t corner) const { return values.data() + size_t(indices[corner]) * size_t(width); }
};

struct Polygon {
  uint32_t firstCorner = 0;
  uint32_t cornerCount = 0;
};

// Largest material index kept: partitions stay bounded by it.
inline constexpr int32_t kMaxMaterialIndex = 65535;

struct GeometryData {
  CornerAttribute positions;  // width 3; indices = the control point of each corner
  CornerAttribute normals;    // width 3
  CornerAttribute tangents;   // width 3
  CornerAttribute uvs;        // width 2, set 0
  // Partition j: the polygons of material index j, in file order. One
  // partition holds every polygon without a per-polygon material layer.
  std::vector<std::vector<Polygon>> partitions;
  // The first control-point, attribute or material index outside its array,
  // as "<array> index <i> at <corner|polygon> <n>, outside [0, <count>)"
  // (array: vertex, normal, tangent, UV, material; "<array> index array
  // entry" when a corner has no entry in the layer's index array); empty
  // when every index is in range.
  std::string badIndex;
};

// The geometry's data; an empty result for a null geometry.
GeometryData readGeometry(const Document& document, const Object* geometry);

// The geometry object of a mesh model (its first connected geometry), or null.
const Object* meshGeometry(const Object& mesh);

// Material slots of a mesh model: connected Material objects in connection
// order; a slot whose object is not a usable material is null.
std::vector<const Object*> meshMaterials(const Object& mesh);

enum class TextureSlot { DIFFUSE, NORMAL };
struct MaterialView {
  DVec3 diffuseColor{1, 1, 1};  // DiffuseColor, legacy Diffuse
  double diffuseFactor = 1.0;
};
MaterialView readMaterial(const Object& material);
// The texture connected to the material's "DiffuseColor" / "NormalMap"
// property, or null.
const Object* materialTexture(const Object& material, TextureSlot slot);

struct TextureView {
  std::string_view relativeFileName;  // RelativeFilename
  std::string_view fileName;          // FileName
  // The connected video's Content: binary files give the raw record with
  // its 4-byte length prefix (empty when it holds no bytes), ASCII files
  // the decoded base64 fragments (owned here).
  std::string embedded;
};
TextureView readTexture(const Document& document, const Object& texture);

// The skin deformer of a mesh model, else of its geometry, else null.
const Object* meshSkin(const Object& mesh);
// Clusters of a skin in connection order; a child that is not a cluster is null.
std::vector<const Object*> skinClusters(const Object& skin);

// The bone model a cluster is linked to, or null.
const Object* clusterLink(const Object& cluster);

struct ClusterData {
  const Object* link = nullptr;  // the bone model
  std::vector<int32_t> indices;
  std::vector<double> weights;
  bool hasIndices = false, hasWeights = false;
  DMatrix transform;      // column-major, as stored
  DMatrix transformLink;  // column-major, as stored
};
ClusterData readCluster(const Document& document, const Object& cluster);

}  // namespace HX::Asset::Fbx
