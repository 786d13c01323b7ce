#pragma once
// The world-independent part of a simulated robot, computed once per robot
// description and shared (std::shared_ptr) by every HX::Articulation built
// from it: link order, rest pose of every link, joint frames, the logical DOF
// table and the description's collision, joint and inertial data (with
// fallback boxes added for bodies whose collision could not be built).
//
// Link i is body i of the tree (parents before children, body 0 the single
// root). The logical DOF order is ascending link index, then the order of the
// body's JointDesc entries; every per-DOF vector exchanged with an articulation
// uses it. Poses are world poses of the tree's zero pose; quaternions are glm
// (stored x, y, z, w). Immutable after create(): safe to read from several
// threads and to share between worlds.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "asset/articulation_desc.h"
#include "physics/articulation_config.h"
#include "physics/physics_pose.h"

namespace HX {

// Axis of one articulation DOF in its joint frame: a rotation about one of
// the frame's axes (twist about x, swing 1 about y, swing 2 about z) or a
// translation along one (X, Y, Z). A single prismatic joint moves along X; a
// joint of several entries with a prismatic one (a slide with a hinge, a
// planar joint) uses Y and Z for its further slides. The values give the
// engine's internal DOF order within one link.
enum class ArticulationAxis : int32_t { TWIST = 0, SWING1 = 1, SWING2 = 2, X = 3, Y = 4, Z = 5 };

struct ArticulationTemplate {
  // One logical DOF.
  struct DofInfo {
    int linkIndex = 0;  // body whose inbound joint carries the DOF
    std::string name;   // JointDesc::name
    ArticulationAxis axis = ArticulationAxis::TWIST;
    float lower = 0.0f;  // rad, or length units for a prismatic DOF; -JointDesc::kNoLimit: none
    float upper = 0.0f;  // JointDesc::kNoLimit: none
    float kp = 0.0f;  // authored drive stiffness, N·m/rad (N/m)
    float kd = 0.0f;  // authored drive damping, N·m·s/rad (N·s/m)
    float armature = 0.0f;
    float effortLimit = 0.0f;  // N·m (N); FLT_MAX = unlimited
  };

  std::shared_ptr<const HX::Animation::SkeletonTree> tree;
  std::unordered_map<int, std::vector<HX::Asset::JointDesc>> joints;
  std::unordered_map<int, std::vector<HX::Asset::CollisionGeomDesc>> colGeoms;  // with fallback boxes
  std::unordered_map<int, HX::Asset::InertialDesc> inertials;
  std::vector<PhysicsPose> restPoses;     // per link: world pose in the tree's zero pose
  // Per link: rotation of the joint frame relative to the body frame, whose x
  // axis is the first joint axis and whose y axis lies in the plane of x and
  // the next axis not collinear with it (that axis itself when the two are
  // orthogonal); identity for a link without DOFs.
  std::vector<glm::quat> jointFrames;
  std::vector<std::string> names;  // per link: body name
  std::vector<DofInfo> dofs;       // logical DOF table
  // Per link: whether its joint is a ball, three rotations about orthogonal
  // axes in a right-handed order, JointDesc::ball entries or hinges whose
  // middle one may reach a quarter turn (where the chain is singular). It is
  // built as one
  // spherical joint (its rotation integrated as a quaternion) whose three
  // DOFs, TWIST, SWING1 and SWING2, are the angles of the turns about the
  // joint frame's x, then the turned y, then the twice-turned z that make
  // the rotation: the positions a chain of three hinges about those axes
  // would have.
  std::vector<bool> balls;

  // Builds the template; `tree` is moved in, the maps are copied. Reads only
  // the two fallback box sizes of `config`. Throws std::runtime_error for an
  // empty tree, a tree that does not list a single root at body 0 and parents
  // before children, a zero joint axis, a joint list of zero or more than
  // three axes, and two axes of one kind (revolute or prismatic) of one body
  // on one line (|cross| <= 0.02); each joint message names the body (the
  // root link for body 0) and its joints.
  //
  // The joints of body 0 join the root to the world: they are the first
  // DOFs, as any body's joints are. A joint of two or three entries is a
  // chain of one-DOF joints about or along their own axes (in entry order,
  // each moving with the ones before it), whatever the angles between them;
  // a slide and a hinge may also share an axis (a cylindrical pair). Its DOF
  // axes are taken from the joint frame of its distinct directions: a hinge
  // about the frame's x is TWIST, a slide along it X, a hinge about its y
  // SWING1, a slide along its y Y, and so on. A ball (`balls`) has the
  // same frame and DOFs as the chain of its three rotations would.
  static std::shared_ptr<ArticulationTemplate> create(
      std::shared_ptr<const HX::Animation::SkeletonTree> tree,
      const std::unordered_map<int, std::vector<HX::Asset::CollisionGeomDesc>>& collisionGeoms,
      const std::unordered_map<int, std::vector<HX::Asset::JointDesc>>& joints,
      const std::unordered_map<int, HX::Asset::InertialDesc>& inertials, const ArticulationConfig& config);

  int numLinks() const { return static_cast<int>(names.size()); }
  int numDofs() const { return static_cast<int>(dofs.size()); }
  const std::vector<std::string>& bodyNames() const { return names; }
};

// The joints' names, each in single quotes, separated by ", " (for messages).
std::string quotedJointNames(const std::vector<HX::Asset::JointDesc>& joints);
// How messages name link `link` of `t`: "root link '<name>'" for link 0
// (its joints, if any, join it to the world), else "body '<name>'".
std::string bodyOf(const ArticulationTemplate& t, int link);

}  // namespace HX
