#pragma once
// Importer-neutral description of one robot or character body tree, filled by
// the URDF, MJCF and USD importers and read by physics, the visual bridges,
// forward kinematics and the coordinate layout.
//
// Conventions: a body index is an index into `skeleton_tree` (parents before
// children, body 0 the root). Positions, orientations and sizes are in the
// owning body's frame, in engine length units after the importer's scale.
// Revolute limits are radians, prismatic limits length units. Quaternions are
// Eigen (coefficients stored x, y, z, w). The records are plain values;
// copying shares `skeleton_tree` and every `mesh_data`, never duplicates them.

#include <cfloat>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "physics/physics_material_desc.h"
#include "scene/mesh_data.h"

namespace HX::Animation {
class SkeletonTree;
}

namespace HX::Asset {

// "Joint description imported from robot/character assets."
// One axis of a body's inbound joint.
//
// Limits: a side that the source leaves unlimited holds -kNoLimit (lower) or
// kNoLimit (upper), the largest float, which stands for no limit as it does
// for effort and velocity; a joint unlimited both ways (an MJCF hinge without
// a range, a wheel) has neither a limit row in the physics nor a clamp.
struct JointDesc {
  enum Type : int32_t { REVOLUTE = 0, PRISMATIC = 1, SPHERICAL = 2, FIXED = 3 };

  // Single-precision 3.14159 (0x40490FD0), not the float nearest to pi.
  static constexpr float kDefaultLimit = 3.14159f;
  static constexpr float kNoLimit = FLT_MAX;

  Type type = REVOLUTE;
  std::string name;
  Eigen::Vector3f axis = Eigen::Vector3f(0.0f, 0.0f, 1.0f);  // unit, body frame
  float lo_limit = -kDefaultLimit;
  float hi_limit = kDefaultLimit;
  float kp = 0.0f;        // drive stiffness
  float kd = 0.0f;        // drive damping
  float armature = 0.0f;  // joint-space added inertia
  float effort_limit = FLT_MAX;    // FLT_MAX = unlimited
  float velocity_limit = FLT_MAX;  // FLT_MAX = unlimited
  // One of the three rotations of a ball joint (an MJCF ball: its body's x,
  // y and z, in that order): a body whose three entries all say so turns on
  // one spherical joint, exposed as these three angles. False for hinges,
  // however they are arranged.
  bool ball = false;

  // Whether either side of the motion is limited.
  bool limited() const { return lo_limit > -kNoLimit || hi_limit < kNoLimit; }

  // The sine of the angle (about a quarter of a degree) below which two
  // joint axes lie along one line.
  static constexpr float kCollinearSine = 0.0045f;
  // Whether two non-zero axes lie along one line (pointing either way). Two
  // joints of one kind along one line would be one degree of freedom twice:
  // the MJCF importer drops the later one and the articulation build refuses
  // them, by this one rule; two axes further apart are two degrees of
  // freedom, however close.
  static bool collinearAxes(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    return a.normalized().cross(b.normalized()).norm() <= kCollinearSine;
  }
};

// "Imported MJCF site description attached to a character body."
struct SiteDesc {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  enum Type : int32_t { SPHERE = 0, CAPSULE = 1, BOX = 2 };

  Type type = SPHERE;
  std::string name;
  int body_index = -1;
  Eigen::Vector3f pos = Eigen::Vector3f::Zero();
  Eigen::Quaternionf quat = Eigen::Quaternionf::Identity();
  Eigen::Vector3f size = Eigen::Vector3f::Zero();
  Eigen::Vector4f rgba = Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f);
  bool has_zaxis = false;
  Eigen::Vector3f zaxis = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
};

// "Imported body-local inertial properties."
struct InertialDesc {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // The heaviest link (kg) a description may carry. The physics world holds
  // links of up to 1e11 kg on the ground; heavier ones fall through it, and
  // by 1e38 their weight overflows single precision. Importers refuse
  // heavier masses naming the link, and so does the articulation build.
  static constexpr float kMaxMass = 1e9f;
  float mass = 1.0f;
  Eigen::Vector3f com = Eigen::Vector3f::Zero();                // body frame
  Eigen::Quaternionf quat = Eigen::Quaternionf::Identity();     // principal frame in body frame
  Eigen::Vector3f diag_inertia = Eigen::Vector3f::Constant(0.0001f);  // principal moments
};

// "Visual mesh description imported from a character asset."
// Every importer sets every field it uses; the defaults are value-initialised.
struct VisualGeomDesc {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  std::string body_name;
  std::string mesh_file;  // consulted only when mesh_data is null
  int body_index = 0;
  Eigen::Vector3f pos = Eigen::Vector3f::Zero();
  Eigen::Quaternionf quat = Eigen::Quaternionf(0.0f, 0.0f, 0.0f, 0.0f);
  Eigen::Vector4f rgba = Eigen::Vector4f::Zero();
  // A mesh vertex v lands at pos + quat * (scale ⊙ v) in the body frame.
  Eigen::Vector3f scale = Eigen::Vector3f::Zero();
  std::shared_ptr<HX::Scene::MeshData> mesh_data;
};

// "Imported body-local collision geometry description."
struct CollisionGeomDesc {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // size by type: CAPSULE/CYLINDER x = radius, y = half-length along local z;
  // SPHERE x = radius; BOX x, y, z = half extents; CONVEX_MESH ignores size.
  enum Type : int32_t { CAPSULE = 0, CYLINDER = 1, SPHERE = 2, BOX = 3, CONVEX_MESH = 4 };

  Type type = SPHERE;
  std::string name;
  Eigen::Vector3f pos = Eigen::Vector3f::Zero();
  Eigen::Quaternionf quat = Eigen::Quaternionf::Identity();
  Eigen::Vector3f size = Eigen::Vector3f::Zero();
  std::string mesh_file;
  std::shared_ptr<HX::Scene::MeshData> mesh_data;  // CONVEX_MESH input, shared between copies
  // With has_from_to, a CAPSULE or CYLINDER runs along the segment from_pos ->
  // to_pos, replacing pos, quat and size.y.
  bool has_from_to = false;
  Eigen::Vector3f from_pos = Eigen::Vector3f::Zero();
  Eigen::Vector3f to_pos = Eigen::Vector3f::Zero();
  float friction = 1.0f;  // MJCF sliding friction
  HX::Physics::PhysicsMaterialDesc physics_material;
  int condim = -1;       // -1: not given
  float margin = -1.0f;  // negative: not given, consumers use their contact offset
  bool is_fallback = false;
  // CONVEX_MESH only: the source marks the mesh concave (URDF <collision
  // concave="yes">). A body that does not move (a static rigid body, a fixed
  // base and the links welded to it) then collides with the mesh's own
  // triangles; one that moves still collides with its convex hull.
  bool concave = false;
};

// "Imported articulation description with skeleton, visual, collision, joint, and site payloads."
struct ArticulationDesc {
  std::shared_ptr<const HX::Animation::SkeletonTree> skeleton_tree;
  std::string traversal_order;  // "DFS" or "BFS"
  std::vector<VisualGeomDesc> visual_geoms;
  std::string asset_dir;
  // Per body index: the axes of its inbound joint (1 to 3 entries). A body
  // without an entry is rigidly attached to its parent.
  std::unordered_map<int, std::vector<JointDesc>> joints;
  std::unordered_map<std::string, SiteDesc> sites;
  // Per body index. An empty list marks a body whose collision could not be
  // built and that gets a fallback shape; no entry means no collision.
  std::unordered_map<int, std::vector<CollisionGeomDesc>> collision_geoms;
  std::unordered_map<int, InertialDesc> inertials;
};

// "Warnings collected while importing an asset."
struct ImportDiagnostics {
  std::vector<std::string> warnings;
};

// Prints the warning block of one import on standard error: a header
// "<loader> <path> warnings (<n>):" and one "  warning: <text>" line each.
// Prints nothing when there are no warnings.
void printImportDiagnostics(const std::string& loaderName, const std::string& path,
                            const ImportDiagnostics& diagnostics);

}  // namespace HX::Asset
