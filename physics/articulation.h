#pragma once
// HX::Articulation: a simulated robot built from an ArticulationTemplate in a
// PhysicsWorld, and the operations a controller calls between steps.
//
// Link i is body i of the template (link 0 the root); per-DOF vectors are in
// the template's logical DOF order. Units follow the world: joint positions
// in rad (m for prismatic DOFs), velocities per second, drive stiffness in
// N·m/rad (N/m), damping N·m·s/rad (N·s/m), forces N·m (N). Quaternions are
// x, y, z, w in the flat readers and glm in poses. Link poses are body frames
// (not centre-of-mass frames); link velocities are those of the centre of
// mass, in world space.
//
// Ownership: the articulation owns its multibody and link actors; `links`
// holds handles onto them that go stale on release() or when the world is
// destroyed first (the articulation then behaves as released, except that
// `links` keeps the stale handles). Movable, not copyable. Calls belong on
// the world's thread, between steps.
//
// Bullet stands in for PhysX's reduced-coordinate articulations (a Featherstone
// btMultiBody). What differs:
//   - Drives are implicit PD drives solved with the world's constraints:
//     tau = k (q* - q') + d (v* - v') at the end of the step, clamped to the
//     force limit; stable for any gains.
//   - Two- and three-axis joints are chains of one-DOF joints, revolute or
//     prismatic as each entry says, about or along their axes (in entry
//     order, each axis moving with the ones before it, at any angle to
//     each other), so each axis keeps its own position, limit and drive; a
//     slide and a hinge on one axis are a cylindrical pair. A ball (the
//     template's `balls`) is one spherical joint, its rotation integrated
//     as a quaternion; its three DOFs are the angles and angle rates of
//     the chain of its rotations, with a position, limit and drive each as
//     a hinge's (its limits are held by its limit rows only: the push-out
//     turns it freely).
//   - Armature is added inertia of the DOF: on the diagonal of the
//     joint-space mass matrix, as MuJoCo's, so the forward dynamics and
//     every contact, drive and limit row include it; a ball's (on its
//     angle rates) and that of a robot of more than 250 DOFs resist the
//     DOF's velocity change over a step by a row, solved with the drives.
//   - Damping is applied after each step as v <- v / (1 + c·dt): the root
//     damping on the root's linear and angular velocity, the link damping on
//     each joint's velocity relative to its parent (angular for revolute
//     axes, linear for prismatic ones), not on the links' world velocities.
//   - max_angular_velocity caps the turning of every link but the root
//     relative to the root (what the joints make; a fixed base's links'
//     turning), 0 or less: 100 rad/s. A link turning faster has the joints
//     of its path from the root scaled alike until it turns at the cap, and
//     a free base takes up what they carried: the cap keeps the robot's
//     linear and angular momentum. The root's own motion is not capped.
//   - solver_position_iteration_count is the iteration count of the solve of
//     the articulation's island (an island of several articulations takes
//     the largest; rigid bodies alone the world's 10); a count outside
//     [1, 255] is refused, std::invalid_argument.
//   - enable_gyroscopic_forces switches Bullet's ω × Iω term of every link.
//   - max_depenetration_velocity bounds the push-out speed of the links'
//     penetrating contacts and of every point of the links' shapes (the
//     world bounds every push-out to 0.5 m/s); the push-out moves the links'
//     positions only, leaving their velocities alone, and keeps the joints
//     within their limits. A joint beyond its limits (started outside its
//     range) is brought back by the push-out within the same bound,
//     whatever its links weigh.
//   - enable_ccd (a free root only) sweeps the sphere inscribed in the root's
//     shape along the root's motion of each step; a root moving farther
//     than that sphere's radius stops where the sphere first touches
//     something it collides with, and the next step's contact takes over.
//   - use_aggregate, solver_velocity_iteration_count (Bullet's multibody
//     solver has no separate velocity pass), stabilization_threshold and GPU
//     environment IDs are kept and have no effect; a non-default value of
//     the three settings writes one warning naming the field to standard
//     error, once per world. The sleep threshold maps to Bullet's motion
//     threshold (twice the mass-normalised kinetic energy).
//   - Joint forces of setJointForces act during the next step only, as link
//     forces do.
//   - A link that moves on a joint, and the root of a free base, simulates
//     with a mass of at least 1e-6 kg and principal moments of at least
//     1e-9 kg·m² (Featherstone needs a positive joint-space inertia),
//     whatever its description gives; the importers keep the file's values,
//     however small. The links whose mass this raises are named in one
//     warning on standard error (once per world). A side of a DOF's limits at
//     JointDesc::kNoLimit is not enforced.
//
// A collision mesh the description marks concave is, on the root of a fixed
// base and the links welded to it, the mesh's own triangles (a tray holds
// what is dropped into it); on a link that moves it is its convex hull, with
// one warning naming those links (once per world).
//
// A root with joints of its own (a cart on a slide, a pendulum's hinge, a
// planar walker's slides and hinge) is jointed to the world: its joints'
// parent frame is fixed where the root rests in the zero pose, the root
// moves on them as any body moves on its joints, and they are the first
// DOFs, in entry order, with their limits, drives and state as any joint's.
// The root stays link 0; no link is added. This holds under every
// configuration: with fix_base false the build writes one warning naming
// the root link and its joints (once per world), and the root is not free.
// Its root velocity readers give the root link's own velocities; root
// damping and enable_ccd, which act on a free root, do not apply.
//
// Mass 0 means static: a description without moving joints whose every body
// has an inertial of mass 0 (a table, a tray, the ground, as robot files
// write them) is built with a fixed base even when the configuration asks
// for a free one, with one warning naming its root link (once per world). It
// is an articulation like any other (no DOFs, its root where it was built);
// a description with moving joints is never fixed this way.

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "physics/articulation_config.h"
#include "physics/articulation_template.h"
#include "physics/physics_world.h"

namespace HX {

namespace Detail {
class ArticulationSim;
}

class Articulation {
 public:
  Articulation();
  ~Articulation();  // release()
  Articulation(Articulation&& other) noexcept;
  Articulation& operator=(Articulation&& other) noexcept;
  Articulation(const Articulation&) = delete;
  Articulation& operator=(const Articulation&) = delete;

  // Builds the robot in the world; it is in the world when this returns.
  // Throws std::runtime_error "Articulation::build requires a template", the
  // DOF-mapping message "Articulation DOF mapping produced <n> Bullet DOFs for
  // <m> authored DOFs; check multi-axis joint definitions" (a consistency
  // check of the build: the multibody does not carry the template's DOFs),
  // "Articulation::build: the world refused the articulation"; what goes
  // wrong with a body (convex cooking, materials, a non-finite shape
  // position, and std::invalid_argument for what the engine cannot hold: a
  // mass above InertialDesc::kMaxMass, moments above Physics::kMaxMoment,
  // shapes larger than Physics::kMaxLength, or shapes, centres of mass or
  // joints farther than it from their frames) is rethrown as its own type
  // naming the body and geom, "Articulation::build: body '<name>':
  // collision geom '<name>': <what>". Nothing is left in the world then. Out
  // of memory (Bullet keeps a buffer of DOFs² entries per articulation) it
  // throws std::bad_alloc "Articulation::build: out of memory for the
  // articulation with root link '<name>' (<l> links, <d> DOFs)".
  static Articulation build(PhysicsWorld& world, std::shared_ptr<ArticulationTemplate> templ,
                            const ArticulationConfig& config);
  // ArticulationTemplate::create then build; its errors pass through.
  static Articulation build(PhysicsWorld& world, std::shared_ptr<const HX::Animation::SkeletonTree> tree,
                            const std::unordered_map<int, std::vector<HX::Asset::CollisionGeomDesc>>& collisionGeoms,
                            const std::unordered_map<int, std::vector<HX::Asset::JointDesc>>& joints,
                            const std::unordered_map<int, HX::Asset::InertialDesc>& inertials,
                            const ArticulationConfig& config);

  // Pushes kps, kds and effortLimits to the drives; does nothing unless all
  // three have numDofs() entries.
  void syncDriveParams();
  // Removes the robot from its world, makes `links` empty and drops the
  // template and stored vectors. Idempotent.
  void release();

  // ---- counts and shared data ----------------------------------------
  // The world the robot is in; null when it is empty, released, or its world
  // was destroyed first.
  PhysicsWorld* world() const;
  int numLinks() const { return static_cast<int>(links.size()); }
  int numDofs() const { return templ ? templ->numDofs() : 0; }
  std::shared_ptr<ArticulationTemplate> articulationTemplate() const { return templ; }
  const std::vector<std::string>& bodyNames() const;
  const std::unordered_map<int, std::vector<HX::Asset::JointDesc>>& joints() const;
  const std::unordered_map<int, std::vector<HX::Asset::CollisionGeomDesc>>& colGeoms() const;
  const std::vector<float>& getKPs() const { return kps; }
  const std::vector<float>& getKDs() const { return kds; }
  const std::vector<float>& getEffortLimits() const { return effortLimits; }

  // ---- template tables (empty without a template) ----------------------
  std::vector<std::string> getDofNames() const;
  // Per DOF {lower, upper}; an unlimited side is -+JointDesc::kNoLimit.
  std::vector<std::array<float, 2>> getDofLimits() const;
  std::vector<float> getDofEffortLimits() const;  // imported limits, not the stored ones

  // ---- state readers (empty when not built) ----------------------------
  std::vector<float> getDofPositions() const;
  std::vector<float> getDofVelocities() const;
  std::vector<float> getDofForces() const { return jointForces; }
  std::vector<float> getRootPositionFlat() const;         // 3
  std::vector<float> getRootRotationFlat() const;         // 4: x, y, z, w
  std::vector<float> getRootLinearVelocityFlat() const;   // 3
  std::vector<float> getRootAngularVelocityFlat() const;  // 3
  std::vector<float> getLinkPositionsFlat() const;         // 3 per link
  std::vector<float> getLinkRotationsFlat() const;         // 4 per link: x, y, z, w
  std::vector<float> getLinkLinearVelocitiesFlat() const;  // 3 per link
  std::vector<float> getLinkAngularVelocitiesFlat() const; // 3 per link
  std::vector<float> getLinkMasses() const;
  float calcMass() const;
  // The engine's link index of each link (its template index, 0 for the
  // root). Throws std::runtime_error "articulation link index is unavailable
  // before scene insertion" for links whose world is gone.
  std::vector<int> getLinkIndices() const;
  // For each logical DOF its index in the engine's internal DOF order (by
  // link, then by joint-frame axis: twist, swing 1, swing 2, x, y, z), which the
  // batched DOF buffers use. getDofGpuIndices is the same vector.
  std::vector<int> getDofPhysxIndices() const;
  std::vector<int> getDofGpuIndices() const { return getDofPhysxIndices(); }

  // Every drive and state writer below refuses a NaN or infinite value
  // before anything changes: std::invalid_argument "<argument> must be
  // finite" with the API's argument name ("kps", "targets", "kp", "positions",
  // "rot_xyzw", "force", ...; physics/finite_values.h). Effort limits admit
  // +inf (unlimited). Gains and effort limits must also not be negative
  // (std::invalid_argument "<argument> must be nonnegative"): a negative
  // stiffness or damping drives a joint away from its target.

  // Every per-DOF vector below must have numDofs() entries, else
  // std::runtime_error "<operation>: <argument> must have <numDofs()>
  // entries, got <size>" (foundation's countMismatch; "setKPs: kps ...",
  // "setDofState: velocities ...").

  // ---- drives ----------------------------------------------------------
  // Then syncDriveParams().
  void setKPs(const std::vector<float>& values);
  void setKDs(const std::vector<float>& values);
  void setEffortLimits(const std::vector<float>& values);
  // The size error is std::invalid_argument here ("setArmatures: values
  // must have ..."), as is "armature must be finite and nonnegative".
  void setArmatures(const std::vector<float>& armatures);
  // Position targets with uniform gains and unlimited force for every DOF;
  // the stored gains are not changed. A short list is refused: it would
  // leave the other joints on old targets.
  void setDriveTargets(const std::vector<float>& targets, float kp, float kd);
  // Position targets with the stored gains and force limits.
  void setDriveTargets(const std::vector<float>& targets);
  // Velocity targets with zero stiffness and the stored damping and limits.
  void setDriveVelocityTargets(const std::vector<float>& targets);

  // ---- state writers -----------------------------------------------------
  void setDofState(const std::vector<float>& positions, const std::vector<float>& velocities);
  void setJointForces(const std::vector<float>& forces);
  // Teleports the root; a fixed base keeps no velocity (it moves only so). A
  // root on joints of its own is placed by moving the world anchor of its
  // joints with it: they keep their positions and velocities, and the
  // velocities given here are not used. A linear velocity component beyond
  // Physics::kMaxSpeed (1e4 m/s) or an angular one beyond Physics::kMaxTurning
  // (1e4 rad/s) is refused, std::invalid_argument "linear_velocity component
  // <v> m/s exceeds 10000 m/s, ...".
  void setRootState(const PhysicsPose& pose, const glm::vec3& linearVelocity, const glm::vec3& angularVelocity);
  void resetRoot(const PhysicsPose& pose) { setRootState(pose, glm::vec3(0.0f), glm::vec3(0.0f)); }
  // World-space force through the link's centre of mass (or at a world
  // point) during the next step; ignored for an invalid link index.
  void addLinkForce(int linkIndex, const glm::vec3& force);
  void addLinkForceAtPosition(int linkIndex, const glm::vec3& force, const glm::vec3& position);

  // ---- materials -----------------------------------------------------------
  // Returns the number of shapes changed (0 for an empty handle). `world`
  // must be the robot's own: another world throws std::invalid_argument
  // "<operation>: the articulation belongs to a different world" and changes
  // nothing.
  int setCollisionMaterial(PhysicsWorld& world, const HX::Physics::PhysicsMaterialDesc& material);
  int setCollisionMaterialOverrides(PhysicsWorld& world,
                                    const std::vector<HX::Physics::CollisionMaterialOverride>& overrides);

  // Filled by build; read by the physics bridge, the contact-force queries and
  // the bindings.
  std::vector<RigidActor> links;  // one per template link, in link order
  std::shared_ptr<ArticulationTemplate> templ;
  std::vector<float> kps;           // stored drive stiffness per DOF
  std::vector<float> kds;           // stored drive damping per DOF
  std::vector<float> effortLimits;  // stored drive force limit per DOF
  std::vector<float> jointForces;   // last setJointForces vector

 private:
  friend class Detail::ArticulationSim;
  static Articulation buildInWorld(PhysicsWorld& world, std::shared_ptr<ArticulationTemplate> templ,
                                   const ArticulationConfig& config);
  bool simulated() const;
  void wake();
  void requireOwnWorld(const PhysicsWorld& world, const char* operation) const;  // a simulated robot's world

  std::unique_ptr<Detail::ArticulationSim> sim_;  // the Bullet side; null when empty
};

}  // namespace HX
