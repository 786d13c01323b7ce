#pragma once
// Exact welding of indexed meshes, and the finishing step shared by the OBJ,
// STL and USD mesh importers.
//
// The importers emit one vertex per face corner; welding merges vertices whose
// attributes are bit-for-bit identical (no tolerance, no smoothing), so the
// same position with two facet normals stays two vertices and flat shading is
// kept. Bits, not values, are compared: 0.0 and -0.0 differ, equal NaNs weld.

#include "scene/mesh_data.h"

namespace HX::Asset {

// Returns a welded copy of `mesh`; the input is not modified.
//
// The result's index list has the input's length and triangle order; its
// vertices appear in the order of their first use, so unreferenced input
// vertices are dropped. Tangents take part in the key and are carried over
// only when there is exactly one per vertex; otherwise the result has none.
// The input comes back unchanged (copied) when it has no vertices or no
// indices, when normals or uvs are not one per vertex, or when any index is
// not below the vertex count. Throws only std::bad_alloc.
HX::Scene::MeshData deduplicateMeshData(const HX::Scene::MeshData& mesh);

// Completes, welds and tangents one corner-per-vertex mesh, the way every
// OBJ, STL and USD mesh is returned: missing normals and uvs filled in
// (MeshData::fillMissingAttributes), deduplicateMeshData, then
// HX::Geometry::computeTangents. Throws only std::bad_alloc.
HX::Scene::MeshData finishImportedMesh(HX::Scene::MeshData mesh);

}  // namespace HX::Asset
