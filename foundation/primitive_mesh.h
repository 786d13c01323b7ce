#pragma once
// Procedural primitive meshes. Each builder returns a new MeshData with one
// position, normal and texture coordinate per vertex, an empty `tangents`
// array (computeTangents fills it) and a counter-clockwise-outward triangle
// list. Lengths are in scene units.
//
// The round shapes (capsule, cylinder, cone, arrow) are built around a local
// y axis and placed by `upAxis` through a cyclic permutation of the
// components (handedness and winding kept): with Y up a ring point at angle 0
// lies on +X, with Z up on +Y, with X up on +Z. Any value other than X and Z
// counts as Y. The cube, box and sphere take no up axis; the sphere's poles
// lie on +-Z.
//
// Non-positive sizes give flipped or collapsed geometry, as they come. Counts
// that would divide by zero are refused with std::invalid_argument naming the
// builder and the value; so are counts whose vertices would not fit 32-bit
// indices.

#include "foundation/base_utils.h"
#include "scene/mesh_data.h"

namespace HX::Geometry {

// Axis-aligned cube of edge `size` centred at the origin: 24 vertices (four
// per face), 36 indices.
Scene::MeshData createCube(float size);
// Axis-aligned box with the given edge lengths, laid out like createCube.
Scene::MeshData createBox(float xScale, float yScale, float zScale);
// Square of side `scale` through the origin facing +up; texture coordinates
// run 0..scale (one repeat per unit length).
Scene::MeshData createPlane(float scale, UpAxis upAxis);
// UV sphere: numLatitudes rows from the +Z pole to the -Z pole, numLongitudes
// columns of which the last repeats the first (texture seam). Both counts
// must be at least 2.
Scene::MeshData createSphere(float radius, int numLongitudes, int numLatitudes);
// Two hemispheres of `radius` whose centres are `height` apart, joined by the
// side band. segments 0 is refused; negative segments give an empty mesh.
Scene::MeshData createCapsule(float radius, float height, UpAxis upAxis, int segments);
// Capped cylinder of full length `height` centred at the origin: 4n + 2
// vertices, 12n indices. segments 1 is refused; segments <= 0 gives only the
// two cap centres.
Scene::MeshData createCylinder(float radius, float height, UpAxis upAxis, int segments);
// Cone with its base of `radius` at -height/2 and its apex at +height/2,
// laid out like the cylinder (the top ring collapsed onto the apex).
Scene::MeshData createCone(float radius, float height, UpAxis upAxis, int segments);
// Arrow from the origin along +up: a shaft cylinder of baseHeight followed by
// a cone head whose base sits baseHeight / 1000 below the shaft's top. A
// negative capRadius means 1.8 * baseRadius, a negative capHeight 0.18 *
// baseHeight. 8n + 4 vertices, 24n indices.
Scene::MeshData createArrow(float baseRadius, float baseHeight, UpAxis upAxis, float capRadius, float capHeight,
                            int segments);

}  // namespace HX::Geometry
