#pragma once
// Hand-built robot descriptions for the articulation tests: a chain of bodies
// with chosen joints, inertials and collision shapes.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "physics/articulation.h"
#include "physics/physics_world.h"

namespace HX::Test {

struct RobotBody {
  int parent = -1;
  Eigen::Vector3f offset = Eigen::Vector3f::Zero();  // in the parent's frame
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  std::vector<Asset::JointDesc> joints;
  bool hasInertial = true;
  Asset::InertialDesc inertial;
  bool hasCollision = false;
  std::vector<Asset::CollisionGeomDesc> collision;
};

inline Asset::JointDesc revolute(const Eigen::Vector3f& axis, std::string name = "joint") {
  Asset::JointDesc j;
  j.name = std::move(name);
  j.axis = axis;
  j.lo_limit = -10.0f;
  j.hi_limit = 10.0f;
  return j;
}

inline Asset::JointDesc prismatic(const Eigen::Vector3f& axis, std::string name = "joint") {
  Asset::JointDesc j = revolute(axis, std::move(name));
  j.type = Asset::JointDesc::PRISMATIC;
  return j;
}

// A ball joint as the MJCF importer gives it: three rotations about the
// body's x, y and z, named <name>_x, _y and _z; three hinges when `ball` is
// false.
inline std::vector<Asset::JointDesc> ballJoint(const std::string& name, bool ball = true) {
  std::vector<Asset::JointDesc> axes{revolute(Eigen::Vector3f::UnitX(), name + "_x"),
                                     revolute(Eigen::Vector3f::UnitY(), name + "_y"),
                                     revolute(Eigen::Vector3f::UnitZ(), name + "_z")};
  for (Asset::JointDesc& a : axes) a.ball = ball;
  return axes;
}

// A solid box's inertial: `mass` (kg), half extents `half` (m), centred.
inline Asset::InertialDesc boxInertia(float mass, const Eigen::Vector3f& half) {
  Asset::InertialDesc in;
  in.mass = mass;
  in.com = Eigen::Vector3f::Zero();
  const Eigen::Vector3f s = 2 * half;
  in.diag_inertia =
      Eigen::Vector3f(s.y() * s.y() + s.z() * s.z(), s.x() * s.x() + s.z() * s.z(), s.x() * s.x() + s.y() * s.y()) *
      (mass / 12);
  return in;
}

inline Asset::InertialDesc pointMass(float mass, const Eigen::Vector3f& com, float moment = 1e-3f) {
  Asset::InertialDesc in;
  in.mass = mass;
  in.com = com;
  in.diag_inertia = Eigen::Vector3f::Constant(moment);
  return in;
}

inline Asset::ArticulationDesc describe(const std::vector<RobotBody>& bodies) {
  Asset::ArticulationDesc desc;
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> offsets;
  std::vector<Eigen::Quaternionf> rotations;
  std::vector<int> counts;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const RobotBody& b = bodies[i];
    names.push_back("body" + std::to_string(i));
    parents.push_back(b.parent);
    offsets.push_back(b.offset);
    rotations.push_back(b.rotation);
    counts.push_back(static_cast<int>(b.joints.size()));
    if (!b.joints.empty()) desc.joints[int(i)] = b.joints;
    if (b.hasInertial) desc.inertials[int(i)] = b.inertial;
    if (b.hasCollision) desc.collision_geoms[int(i)] = b.collision;
  }
  desc.skeleton_tree = std::make_shared<const Animation::SkeletonTree>(names, parents, offsets, rotations, counts);
  desc.traversal_order = "DFS";
  return desc;
}

inline Articulation buildRobot(PhysicsWorld& world, const Asset::ArticulationDesc& desc,
                               const ArticulationConfig& config) {
  return Articulation::build(world, desc.skeleton_tree, desc.collision_geoms, desc.joints, desc.inertials, config);
}

// A fixed-base configuration without damping, for energy and period tests.
inline ArticulationConfig undamped() {
  ArticulationConfig c = ArticulationConfig::fixedBase();
  c.root_angular_damping = c.link_angular_damping = 0.0f;
  c.root_linear_damping = c.link_linear_damping = 0.0f;
  return c;
}

// Body 0 fixed at the origin; body 1 hangs on a joint about `axis` with a
// point mass `length` below the pivot (-z in a Z-up world).
inline Asset::ArticulationDesc pendulum(const Eigen::Vector3f& axis, float mass = 1.0f, float length = 0.5f,
                                        float moment = 1e-3f) {
  RobotBody base;
  base.inertial = pointMass(2.0f, Eigen::Vector3f::Zero());
  RobotBody bob;
  bob.parent = 0;
  bob.joints = {revolute(axis, "hinge")};
  bob.inertial = pointMass(mass, Eigen::Vector3f(0, 0, -length), moment);
  return describe({base, bob});
}

// Base plus two hinged links: 3 links, 2 DOFs.
inline Asset::ArticulationDesc twoHingeChain() {
  RobotBody base;
  base.inertial = pointMass(2.0f, Eigen::Vector3f::Zero());
  RobotBody a, b;
  a.parent = 0;
  a.offset = Eigen::Vector3f(0, 0, -0.3f);
  a.joints = {revolute(Eigen::Vector3f::UnitY(), "j0")};
  a.inertial = pointMass(1.0f, Eigen::Vector3f(0, 0, -0.1f));
  b = a;
  b.parent = 1;
  b.joints = {revolute(Eigen::Vector3f::UnitY(), "j1")};
  return describe({base, a, b});
}

}  // namespace HX::Test
