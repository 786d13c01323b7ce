#pragma once
// USD mesh import: every mesh of a USD stage (.usda, .usdc, .usdz) as a flat,
// welded triangle mesh baked into world coordinates, with the bound
// material's path and the files of its diffuse and normal textures. A mesh
// whose faces are split by GeomSubsets with materials of their own becomes
// one mesh per subset plus "<mesh>_unbound" for the faces no subset claims.
//
// Units: positions are the file's values (world space of the stage) times
// `scale`; normals stay unit. Points go through the world matrix as usd-core
// transforms them (divided by w unless w is 0, so a projective matrix whose
// [3][3] is 0 leaves them undivided); normals, authored or flat, keep their
// direction at any scale (1e20 and 1e-20 included). Faces are
// fan-triangulated in authored corner order; orientation and subdivision are
// not consulted. Meshes are imported where the stage draws them
// (scene/usd/usd_instancing.h): instance proxies under their proxy paths,
// point-instanced meshes once per instance under their placement names
// ("/World/Trees[3]/Oak/Leaves"), with the material their own prim binds; the
// instancers' warnings and the placement bound's come first in the
// diagnostics. Constant colours, roughness and the like are not read.
// Texture paths are anchored to the layer that authored them (a referenced
// layer's folder, not the stage's), as usd-core resolves asset paths; a path
// Ar does not resolve is tried again with backslashes read as "/". A
// diffuse or normal texture the bound material names that is not there is
// warned about once per material and role ("USD diffuse texture was not
// found for <material> (tried <path>)", the path where it was looked for);
// a material naming no texture is not. A UDIM set ("wood.<UDIM>.png") of
// tile 1001 alone gives that tile's file; a larger set is handed on as
// written (anchored), with a warning that the engine reads one image per
// texture.
//
// Throws std::runtime_error when the file does not exist or is not a USD
// stage ("Failed to load USD scene: <path>: <why>", the why as the stage
// view gives it: OpenUSD's file:line:col, the damaged usdc section, ...);
// every mesh or material defect is a warning and the import goes on (a mesh
// with NaN or inf points, texture coordinates or transform, or points beyond
// the float range in world space, is skipped, the warning naming the
// attribute and value). What the stage could not compose (a referenced or
// payload file that does not open, which takes its meshes or bodies with it)
// leads the warnings of both imports, one "USD composition: <OpenUSD's
// line>" each, naming the file and the prim that brings it in; neither
// import prints it otherwise.
//
// Robot import (parseArticulation): one free-base UsdPhysics articulation
// (rigid bodies on fixed, revolute and prismatic joints, convex-hull mesh
// colliders, visible meshes) of a Z-up stage in metres and kilograms, as an
// ArticulationDesc in metres, kilograms and radians: angular drive gains per
// radian (UsdPhysics writes them per degree), velocity limits in rad/s or
// m/s, body frames from the joint frames, meshes in their body's frame
// (through the transforms between the two, as usd-core's relative transform
// composes them, so a projective transform above the body does no harm). "No
// limit" (unauthored, -inf below, inf above, or the largest float) is
// JointDesc::kNoLimit on that side whatever the unit, so an unlimited
// revolute joint stays unlimited; likewise an unauthored or infinite
// maxForce and velocity limit. A joint to the world (a fixed base) is
// refused, its message saying so. Mass properties the MassAPI leaves
// unauthored are computed from the body's hull colliders at their density
// (collider mass or density, else the body's density, else 1000 kg/m^3); a
// body with neither gets a warning and, without any mass attribute, no
// inertial entry (the physics' fallback), with mass 0 a massless one.
// Anything the description cannot represent faithfully, and numbers the
// engine's floats cannot hold (NaN or inf in points, texture coordinates,
// transforms, joint frames, mass, centre of mass, inertia, drive stiffness,
// damping and maxForce, armature, velocity limits and contact offsets; NaN
// limits; a double transform value beyond the float range; a gain beyond it
// once per radian; a point beyond it in world space; a body transform with no
// inverse where a mesh below it resets the transform stack) is refused with
// std::runtime_error naming the prim or attribute and value ("Invalid USD
// numeric attribute: <prim>.<attribute> = <value> (expected ...)"; a stage
// that cannot be opened: "Cannot open USD articulation: <path>: <why>"); a
// mesh whose body lies above the selected prim throws std::out_of_range.
// Nothing partial is returned and nothing is printed.
//
// Both imports are refused (std::runtime_error) on a thread other than the
// exiting one once the Python interpreter began to exit (see
// scene/usd/usd_exit_gate.h).

#include <string>
#include <vector>

#include "asset/articulation_desc.h"
#include "scene/mesh_data.h"

namespace HX::Asset {

// Mesh payload imported from a USD scene.
struct USDMeshInfo {
  std::string prim_path;  // the mesh prim, or the GeomSubset of a subset mesh
  std::string name;
  std::string material_path;  // empty when no material is bound
  std::string diffuse_texture_path;
  std::string normal_texture_path;
  HX::Scene::MeshData mesh_data;
};

// Parsed USD meshes plus diagnostics.
struct USDImportResult {
  std::vector<USDMeshInfo> meshes;  // in import order
  ImportDiagnostics diagnostics;
};

struct USDArticulationImportResult {
  ArticulationDesc articulation;
  ImportDiagnostics diagnostics;
};

class USDLoader {
 public:
  USDLoader() = delete;

  // Imports every mesh; prints the warning block ("USDLoader <path> warnings
  // (n):") on standard error when there are warnings.
  static USDImportResult parse(const std::string& usd_path, float scale);
  // The meshes of parse (warnings printed, then dropped).
  static std::vector<USDMeshInfo> loadMeshes(const std::string& usd_path, float scale);
  // The articulation rooted at `prim_path` (the default prim when empty);
  // `order` must be "DFS".
  static USDArticulationImportResult parseArticulation(const std::string& usd_path, const std::string& prim_path,
                                                       const std::string& order);
};

}  // namespace HX::Asset
