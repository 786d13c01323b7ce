/*
 * Turns FBX geometry, material, texture and skin records into plain structures that hold resolved
 * indices and object pointers. readGeometry does the central work: it decodes the polygon list
 * into corners first, because the attribute layers and material partitions are resolved against
 * those corners and polygons. An out-of-range index is replaced by 0 and described in one shared
 * string, so reading carries on. The remaining functions follow object connections or read single
 * properties, and take missing or wrongly typed elements as absent.
 */
#include "asset/fbx/fbx_geometry.h"

#include <algorithm>
#include <string>

namespace HX::Asset::Fbx {

namespace {

// Accepts a null element, so the result of child() can be passed straight in. A missing element, a
// missing property and a non-string property give the same empty view. A non-empty view points
// into the document's bytes.
std::string_view firstString(const Element* e) {
  const Property* p = e ? e->property(0) : nullptr;
  return p ? p->asString() : std::string_view();
}

// Null stands for a missing element, no first property, or a first property that is not an array,
// so callers need a single check before readArray, which throws for non-arrays.
const Property* firstArray(const Element* e) {
  const Property* p = e ? e->property(0) : nullptr;
  return p && p->isArray() ? p : nullptr;
}

enum class Mapping { POLYGON_VERTEX, CONTROL_POINT, POLYGON, ALL_SAME, UNKNOWN };

Mapping mappingOf(std::string_view s) {
  if (s == "ByPolygonVertex") return Mapping::POLYGON_VERTEX;
  if (s == "ByVertice" || s == "ByVertex" || s == "ByControlPoint") return Mapping::CONTROL_POINT;
  if (s == "ByPolygon") return Mapping::POLYGON;
  if (s == "AllSame") return Mapping::ALL_SAME;
  return Mapping::UNKNOWN;
}

// Records the first out-of-range index in `bad` (see GeometryData::badIndex);
// `what` names it ("normal index", "normal index array entry").
void noteBadIndex(std::string& bad, std::string_view what, int64_t index, std::string_view at, size_t position,
                  size_t count) {
  // The first message wins: once `bad` holds text, later calls change nothing, even those made for
  // another attribute of the same geometry.
  if (!bad.empty()) return;
  bad.append(what).append(" ").append(std::to_string(index)).append(" at ").append(at).append(" ");
  bad.append(std::to_string(position)).append(", outside [0, ").append(std::to_string(count)).append(")");
}

// What the layer attributes are resolved against.
struct Topology {
  // A reference to the caller's list, which must already have its end markers decoded and its
  // out-of-range entries replaced. readLayer uses these numbers as array positions and checks them
  // only against the upper bound.
  const std::vector<int32_t>& controlPoints;  // per corner
  const std::vector<int32_t>& polygonOfCorner;
  size_t polygonCount;
};

// The per-corner value indices of one layer element (`what` names its
// values in messages); the first out-of-range index goes to `bad`.
void readLayer(const Document& doc, const Element& layer, std::string_view what, std::string_view valuesName,
               std::string_view indexName, std::string_view legacyIndexName, int width, const Topology& topo,
               CornerAttribute& out, std::string& bad) {
  const Mapping mapping = mappingOf(firstString(layer.child("MappingInformationType")));
  const Property* values = firstArray(layer.child(valuesName));
  // Leaving before `out` is touched keeps the attribute absent, so readGeometry can still take a
  // later layer of the same kind.
  if (mapping == Mapping::UNKNOWN || !values) return;
  const std::string_view reference = firstString(layer.child("ReferenceInformationType"));
  const bool indexed = reference == "IndexToDirect" || reference == "Index";
  const Property* indexArray = nullptr;
  if (indexed) {
    indexArray = firstArray(layer.child(indexName));
    if (!indexArray && !legacyIndexName.empty()) indexArray = firstArray(layer.child(legacyIndexName));
    if (!indexArray) return;
  }
  out.width = width;
  doc.readArray(*values, out.values);
  // Counts whole tuples only: 7 stored doubles at width 3 give 2 values, and an index of 2 is then
  // out of range.
  const size_t valueCount = out.values.size() / size_t(width);
  std::vector<int32_t> fileIndices;
  if (indexArray) doc.readArray(*indexArray, fileIndices);
  const size_t corners = topo.controlPoints.size();
  out.indices.resize(corners);
  for (size_t c = 0; c < corners; ++c) {
    int64_t element = 0;
    switch (mapping) {
      case Mapping::POLYGON_VERTEX: element = int64_t(c); break;
      case Mapping::CONTROL_POINT: element = topo.controlPoints[c]; break;
      case Mapping::POLYGON: element = topo.polygonOfCorner[c]; break;
      default: element = 0; break;
    }
    int64_t v = element;
    // Two separate checks are needed: the corner's entry must exist in the index array, and the
    // value index found there must lie inside the values. Without an index array the mapped
    // element is itself the value index.
    if (indexArray && element >= int64_t(fileIndices.size())) {
      noteBadIndex(bad, std::string(what) + " index array entry", element, "corner", c, fileIndices.size());
      v = 0;
    } else {
      if (indexArray) v = fileIndices[size_t(element)];
      if (v < 0 || size_t(v) >= valueCount) {
        noteBadIndex(bad, std::string(what) + " index", v, "corner", c, valueCount);
        v = 0;
      }
    }
    out.indices[c] = int32_t(v);
  }
  // The replacement index 0 needs at least one value to point to. With none, clearing the indices
  // makes present() false, so at() is not used on an empty array.
  if (valueCount == 0) out.indices.clear();
}

}  // namespace

const Object* meshGeometry(const Object& mesh) { return mesh.firstChild(ObjectType::GEOMETRY); }

GeometryData readGeometry(const Document& doc, const Object* geometry) {
  GeometryData g;
  const Element* e = geometry ? geometry->element() : nullptr;
  if (!e) return g;
  const Property* vertices = firstArray(e->child("Vertices"));
  const Property* polygonIndex = firstArray(e->child("PolygonVertexIndex"));
  g.partitions.resize(1);
  if (!vertices || !polygonIndex) return g;
  g.positions.width = 3;
  doc.readArray(*vertices, g.positions.values);
  const size_t pointCount = g.positions.values.size() / 3;
  std::vector<int32_t>& cps = g.positions.indices;
  doc.readArray(*polygonIndex, cps);

  // Polygons: a negative index ends one (as its bitwise complement); an
  // unterminated last polygon closes at the end of the list.
  std::vector<Polygon> polygons;
  // Filled before the polygon is pushed, so the corner that closes a polygon still belongs to it.
  // Corners of an unterminated last polygon get the number it receives when it is pushed after the
  // loop.
  std::vector<int32_t> polygonOfCorner(cps.size());
  uint32_t first = 0;
  for (size_t c = 0; c < cps.size(); ++c) {
    polygonOfCorner[c] = int32_t(polygons.size());
    if (cps[c] < 0) {
      // For example, the list 0, 1, 2, -4 ends with ~(-4) = 3, which gives control points 0, 1, 2,
      // 3 and a polygon with first corner 0 and 4 corners. The next polygon starts at corner 4.
      // After this step the index cannot be negative, so the unsigned comparison below is enough.
      cps[c] = ~cps[c];
      polygons.push_back({first, uint32_t(c + 1) - first});
      first = uint32_t(c + 1);
    }
    if (size_t(cps[c]) >= pointCount) {
      noteBadIndex(g.badIndex, "vertex index", cps[c], "corner", c, pointCount);
      cps[c] = 0;
    }
  }
  if (first < cps.size()) polygons.push_back({first, uint32_t(cps.size()) - first});
  // With no control points, not even index 0 is valid. Emptying the list marks the positions
  // absent, and the layers read below then have no corners to resolve.
  if (pointCount == 0) cps.clear();

  const Topology topo{cps, polygonOfCorner, polygons.size()};
  const Element* materialLayer = nullptr;
  for (const Element* c = e->firstChild; c; c = c->next) {
    // The present() test lets the first layer that yields indices win; one that was skipped for
    // its mapping or missing arrays does not block the next.
    if (c->id == "LayerElementNormal" && !g.normals.present())
      readLayer(doc, *c, "normal", "Normals", "NormalsIndex", "NormalIndex", 3, topo, g.normals, g.badIndex);
    else if (c->id == "LayerElementTangent" && !g.tangents.present())
      readLayer(doc, *c, "tangent", "Tangents", "TangentsIndex", "TangentIndex", 3, topo, g.tangents, g.badIndex);
    else if (c->id == "LayerElementUV" && !g.uvs.present())
      readLayer(doc, *c, "UV", "UV", "UVIndex", "", 2, topo, g.uvs, g.badIndex);
    else if (c->id == "LayerElementMaterial" && !materialLayer)
      materialLayer = c;
  }

  // Partitions by material index: per polygon (ByPolygon) or one for all.
  std::vector<int32_t> materials;
  Mapping mapping = Mapping::UNKNOWN;
  if (materialLayer) {
    mapping = mappingOf(firstString(materialLayer->child("MappingInformationType")));
    if (const Property* m = firstArray(materialLayer->child("Materials")); m && mapping != Mapping::UNKNOWN)
      doc.readArray(*m, materials);
  }
  const auto materialOf = [&](size_t polygon) -> int32_t {
    // AllSame reads entry 0 for every polygon, while ByPolygon reads the polygon's own entry.
    const size_t at = mapping == Mapping::POLYGON ? polygon : 0;
    if (at >= materials.size()) {
      noteBadIndex(g.badIndex, "material layer entry", int64_t(at), "polygon", polygon, materials.size());
      return 0;
    }
    // The upper limit also bounds the allocation below, since the number of partitions is the
    // largest index plus one.
    if (materials[at] < 0 || materials[at] > kMaxMaterialIndex) {
      noteBadIndex(g.badIndex, "material index", materials[at], "polygon", polygon, size_t(kMaxMaterialIndex) + 1);
      return 0;
    }
    return materials[at];
  };
  if (mapping == Mapping::POLYGON || mapping == Mapping::ALL_SAME) {
    if (materials.empty()) {
      g.partitions[0] = std::move(polygons);
    } else {
      int32_t largest = 0;
      std::vector<int32_t> of(polygons.size());
      // Stores each polygon's material and tracks the maximum in one step. Materials 0, 2, 0 give
      // a largest index of 2 and so three partitions, holding polygons 0 and 2, none, and polygon
      // 1.
      for (size_t p = 0; p < polygons.size(); ++p) largest = std::max(largest, of[p] = materialOf(p));
      g.partitions.assign(size_t(largest) + 1, {});
      for (size_t p = 0; p < polygons.size(); ++p) g.partitions[size_t(of[p])].push_back(polygons[p]);
    }
  } else {
    g.partitions[0] = std::move(polygons);
  }
  return g;
}

std::vector<const Object*> meshMaterials(const Object& mesh) {
  std::vector<const Object*> slots;
  for (const Connection& c : mesh.childConnections()) {
    if (!c.property.empty() || c.child->className() != "Material") continue;
    // The null keeps its place in the list, so the slots after it do not shift down to a different
    // number.
    slots.push_back(c.child->type() == ObjectType::MATERIAL ? c.child : nullptr);
  }
  return slots;
}

MaterialView readMaterial(const Object& material) {
  MaterialView m;
  const DVec3 legacy = material.propertyVec3("Diffuse", {1, 1, 1});
  // The legacy colour serves twice: when DiffuseColor is missing, and as the default handed to its
  // lookup.
  m.diffuseColor = material.findProperty("DiffuseColor") ? material.propertyVec3("DiffuseColor", legacy) : legacy;
  m.diffuseFactor = material.propertyNumber("DiffuseFactor", 1.0);
  return m;
}

const Object* materialTexture(const Object& material, TextureSlot slot) {
  return material.firstChild(ObjectType::TEXTURE, slot == TextureSlot::DIFFUSE ? "DiffuseColor" : "NormalMap");
}

TextureView readTexture(const Document& doc, const Object& texture) {
  TextureView t;
  if (const Element* e = texture.element()) {
    t.relativeFileName = firstString(e->child("RelativeFilename"));
    t.fileName = firstString(e->child("FileName"));
  }
  const Object* video = texture.firstChild(ObjectType::VIDEO);
  const Element* content = video && video->element() ? video->element()->child("Content") : nullptr;
  if (!content) return t;
  if (doc.isBinary()) {
    // The record as stored: the 4-byte length ahead of the payload.
    const Property* p = content->property(0);
    // Stepping back 4 bytes works because `bytes` is a view into the file buffer, where the length
    // directly precedes the payload. The same arithmetic on a copied payload would read outside
    // it.
    if (p && p->code == 'R' && !p->bytes.empty()) t.embedded.assign(p->bytes.data() - 4, p->bytes.size() + 4);
  } else {
    t.embedded = doc.readBlob(*content, 0);
  }
  return t;
}

const Object* meshSkin(const Object& mesh) {
  // A skin connected directly to the mesh takes precedence over one connected to its geometry.
  if (const Object* skin = mesh.firstChild(ObjectType::SKIN)) return skin;
  const Object* geometry = meshGeometry(mesh);
  return geometry ? geometry->firstChild(ObjectType::SKIN) : nullptr;
}

std::vector<const Object*> skinClusters(const Object& skin) {
  std::vector<const Object*> clusters;
  for (const Connection& c : skin.childConnections())
    if (c.property.empty()) clusters.push_back(c.child->type() == ObjectType::CLUSTER ? c.child : nullptr);
  return clusters;
}

const Object* clusterLink(const Object& cluster) {
  for (const Connection& c : cluster.childConnections())
    if (c.child->isNode() && c.child->type() != ObjectType::ROOT) return c.child;
  return nullptr;
}

ClusterData readCluster(const Document& doc, const Object& cluster) {
  ClusterData d;
  d.link = clusterLink(cluster);
  const Element* e = cluster.element();
  if (!e) return d;
  if (const Property* p = firstArray(e->child("Indexes"))) {
    doc.readArray(*p, d.indices);
    // Tells a stored but empty array from a missing one, which the vector alone cannot show.
    d.hasIndices = true;
  }
  if (const Property* p = firstArray(e->child("Weights"))) {
    doc.readArray(*p, d.weights);
    d.hasWeights = true;
  }
  std::vector<double> m;
  const auto matrix = [&](std::string_view name, DMatrix& out) {
    if (const Property* p = firstArray(e->child(name))) {
      doc.readArray(*p, m);
      // A matrix with any other element count is ignored, and `out` keeps its initial value.
      if (m.size() == 16) std::copy(m.begin(), m.end(), out.m.begin());
    }
  };
  matrix("Transform", d.transform);
  matrix("TransformLink", d.transformLink);
  return d;
}

}  // namespace HX::Asset::Fbx
