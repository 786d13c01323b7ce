#pragma once
// The first steps of every FBX import: reading a file into a scene with the
// operation's load flags (and the axis-convention warning), the importable
// transform nodes in skeleton order with their parent indices and names, the
// rotation part of a node matrix, and data views as strings.
//
// Node order: limb and null nodes (every other node kind never joins a
// skeleton), each root in file order followed depth-first by its subtree,
// children in file order; a node under an excluded node (a mesh, say)
// attaches to its nearest listed ancestor. Parent indices are smaller than
// the node's own index, -1 for a root.
//
// Throws: loadSceneOrThrow std::runtime_error with "Failed to open FBX file:
// <path>", "FBX file is empty: <path>", "Failed to read FBX file: <path>" or
// "Failed to load FBX file '<path>': <reason>" (a node parented to itself or
// a parent cycle is such a reason); requireFbxScale std::invalid_argument;
// requireFiniteNodeTransform std::runtime_error; the others throw nothing but
// std::bad_alloc.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "asset/fbx/fbx_scene.h"

namespace HX::Asset {

// The load-flag values of the importer's operations.
namespace FbxLoadFlags {
inline constexpr unsigned short kCharacter = 0x18;   // cameras, lights skipped
inline constexpr unsigned short kMeshes = 0x218;     // and animations
inline constexpr unsigned short kAnimation = 0x43A;  // geometry, cameras, lights, textures, materials
inline constexpr unsigned short kSkeleton = 0x63A;   // all of those and animations
}  // namespace FbxLoadFlags

// Prints "FBX warning: '<path>' uses up=... ; Halvex FBX import currently
// assumes Y-up, right-handed data ..." to standard error when the file's
// global settings are not Y up, right-handed, both signs 1. No axis or unit
// conversion is ever applied.
std::unique_ptr<Fbx::Scene> loadSceneOrThrow(const std::string& path, unsigned short flags);

// The length scale every import multiplies translations and positions by,
// checked before the file is read: a non-finite scale would fill the whole
// result with NaN or infinity, zero collapses it and a negative one mirrors
// positions without their rotations. Throws std::invalid_argument "FBX scale
// must be finite and positive, got <scale>".
void requireFbxScale(float scale);

std::vector<const Fbx::Object*> orderedImportNodes(const Fbx::Scene& scene);
std::vector<int> parentIndicesForOrderedNodes(const std::vector<const Fbx::Object*>& nodes);
// The object's name, or "fbx_node_<index>" when it is empty. Not made unique.
std::string makeNodeName(const Fbx::Object& object, int index);
// The unit rotation of the matrix's upper 3x3 block with the column lengths
// divided out (shear is kept); the identity when a column is shorter than
// 1e-6 or not finite.
Eigen::Quaternionf rotationFromMatrix(const Fbx::DMatrix& matrix);
// The bytes of the view, NULs included; empty for a null or empty view.
std::string dataViewToString(Fbx::DataView view);

// Index of the first value that is not a finite single-precision number
// (NaN, an infinity, or a double beyond the float range such as 1e308), or
// values.size() when all are. Every number the importer hands on ends up in
// single precision, so this is the importer's test for a usable number.
size_t firstNonFinite(std::span<const double> values);
size_t firstNonFinite(std::span<const float> values);

// Refuses a node whose transform properties (Lcl Translation, Lcl Rotation,
// Lcl Scaling, Pre/PostRotation, pivots and offsets) are not finite:
// std::runtime_error "FBX node '<name>' in '<path>' has a non-finite
// <property> (<x>, <y>, <z>)".
void requireFiniteNodeTransform(const Fbx::Object& node, const std::string& path);
// The same for the node's GeometricTranslation, GeometricRotation and
// GeometricScaling (read only where a node's geometry is imported).
void requireFiniteGeometricTransform(const Fbx::Object& node, const std::string& path);

}  // namespace HX::Asset
