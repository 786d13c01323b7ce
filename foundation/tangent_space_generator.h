#pragma once
// The engine's per-corner tangent-space generator, driven through a table of
// six callbacks over any mesh representation (the classic MikkTSpace calling
// convention): the caller reports faces (triangles or quads; other faces are
// skipped and get no output), their corner positions, normals and texture
// coordinates, and receives one unit tangent with a handedness sign per face
// corner.
//
// Method: corners with equal position, normal and texture coordinate
// (compared by value) are welded into one vertex, or the caller supplies its
// own weld. Each triangle gets the direction of increasing u
// (dP/du) and its texture-space orientation. Per welded vertex and orientation,
// the per-triangle directions are projected into the tangent plane of the
// vertex normal and summed weighted by the corner angle. The sign is +1 where
// the texture mapping preserves orientation (dP/dv = sign * cross(n, t)) and
// -1 where it is mirrored. Triangles without texture-space area, or with two
// corners welded together, contribute nothing and take the tangent of the
// vertex they share with others. A vertex nothing contributes to gets a zero
// tangent with sign +1; callers orthonormalise afterwards.
//
// Working memory is a few flat arrays proportional to the corner and vertex
// counts, allocated per call (the weld table doubles as vertices appear). No
// global state: calls on distinct contexts may run on different threads.

#include <cstdint>

namespace HX::Geometry {

struct TangentSpaceContext;

// Every entry must be set. `face` is in [0, getNumFaces), `vertex` in
// [0, getNumVerticesOfFace(face)).
struct TangentSpaceCallbacks {
  int (*getNumFaces)(const TangentSpaceContext* context);
  int (*getNumVerticesOfFace)(const TangentSpaceContext* context, int face);
  void (*getPosition)(const TangentSpaceContext* context, float positionOut[3], int face, int vertex);
  void (*getNormal)(const TangentSpaceContext* context, float normalOut[3], int face, int vertex);
  void (*getTexCoord)(const TangentSpaceContext* context, float texCoordOut[2], int face, int vertex);
  // Receives the unit tangent (or zero where none could be formed) and the
  // handedness, exactly +1 or -1.
  void (*setTSpaceBasic)(const TangentSpaceContext* context, const float tangent[3], float sign, int face,
                         int vertex);
};

struct TangentSpaceContext {
  const TangentSpaceCallbacks* callbacks = nullptr;
  void* userData = nullptr;  // owned by the caller, handed back to every callback
  // Optional: the caller's weld of the corners, so that the generator need not
  // weld them again. Entry c is the vertex of corner c (the corners of the
  // triangle and quad faces, numbered in face order); vertices are numbered
  // 0, 1, 2, ... in order of first use, and two corners share a vertex exactly
  // when their position, normal and texture coordinate compare equal by value
  // (-0 equals +0; a NaN equals nothing, so such corners need ids of their
  // own). The generator then reads one corner per vertex. An id that breaks
  // the numbering makes the run fail. Owned by the caller.
  const uint32_t* cornerVertices = nullptr;
};

// Runs the generator. Returns false, without calling setTSpaceBasic, when a
// callback is missing, there is no triangle or quad, or working memory cannot
// be had; true after every corner of every triangle and quad was written.
// Never throws.
bool generateTangentSpace(const TangentSpaceContext& context) noexcept;

}  // namespace HX::Geometry
