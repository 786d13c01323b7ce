#pragma once
// Keeps scene prims in step with a simulated articulation: link i of an
// HX::Articulation moves body prim i of an ArticulationVisualBridge, and one
// collision prim per collision shape can show the articulation's shapes.
// Call sync once per step, after the world has stepped.
//
// Entries hold checked handles, not owners. A prim may be removed at any
// time (the editor's delete): sync and setCollisionVisible then drop its
// entries with one warning naming it (removed_prims.h) and carry on with the
// rest. A link handle goes stale when its articulation is released; sync
// then throws its std::logic_error instead of reading freed memory, and the
// entries written before the stale one keep their new poses. Poses are
// world coordinates of the physics
// world, which are scene world coordinates (no axis change, no scaling).
// Owned by the thread that steps the world and owns the scene.

#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "bridge/articulation_visual_bridge.h"
#include "physics/articulation.h"
#include "physics/rigid_actor.h"
#include "scene/prim.h"
#include "scene/scene_backend.h"

namespace HX::Bridge {

class PhysicsBridge {
 public:
  // `prim` is used only while `alive` says it still exists.
  struct PrimVisual {
    HX::RigidActor link;
    HX::Scene::Prim* prim = nullptr;
    HX::Scene::PrimHandle alive;
  };
  struct ColVisual {
    HX::RigidActor link;
    HX::Scene::Prim* prim = nullptr;
    HX::Scene::PrimHandle alive;
    glm::vec3 localPos{0.0f};                    // shape pose in the link frame
    glm::quat localRot{1.0f, 0.0f, 0.0f, 0.0f};  // x, y, z, w (w first in the constructor)
  };

  // Pairs link i with body prim i. Throws std::runtime_error naming both
  // counts when the articulation's link count differs from the visual's body
  // prim count (nothing is added then).
  void add(const HX::Articulation& articulation, const ArticulationVisualBridge& visual);

  // One MESH prim per collision geom at rootPath + "/b<body>_g<geom>", bodies
  // in ascending index, orange (1, 0.5, 0, 0.8), posed at the shape's
  // link-local pose, bound as COLLISION_GEOM and carrying the shape's
  // metadata. Returns the prims made, in order; none for a null backend or
  // one that defines no prims. Component errors pass through (the prims and
  // entries made so far are kept).
  std::vector<HX::Scene::Prim*> addCollisionVisuals(const HX::Articulation& articulation,
                                                    HX::Scene::SceneBackend* scene, const std::string& rootPath,
                                                    bool visible);

  // Writes every link's global pose into its body prim's world matrix and
  // every shape's pose (link ⊗ local) into its collision prim's. Allocates
  // nothing unless a prim was removed.
  void sync();

  void setCollisionVisible(bool visible);

  const std::vector<PrimVisual>& primVisuals() const { return _primVisuals; }
  const std::vector<ColVisual>& colVisuals() const { return _colVisuals; }

 private:
  // Erases the entries of removed prims, with their warnings.
  void dropRemoved();

  std::vector<PrimVisual> _primVisuals;
  std::vector<ColVisual> _colVisuals;
};

}  // namespace HX::Bridge
