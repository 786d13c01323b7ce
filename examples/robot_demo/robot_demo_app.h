#pragma once
// The robot demo: a headless Z-up App that drops a URDF, MJCF or USD robot,
// free-base with its drives holding the zero pose, onto the ground of a 60 Hz
// physics world (or shows a robot jointed to the world where its file holds
// it), shows one mesh prim per body through the articulation visual
// bridge, framed whole, and writes PNGs of the view at chosen simulated times.
//
// Times are simulated seconds counted in whole physics steps; a capture is
// taken of the first frame rendered once its step count is reached (the
// simulation waits for it, so each PNG shows exactly its time). Errors of the
// import, the physics build and the App pass through as exceptions.

#include <memory>
#include <string>
#include <vector>

#include "asset/articulation_desc.h"
#include "bridge/articulation_visual_bridge.h"
#include "bridge/physics_bridge.h"
#include "examples/robot_demo/link_force_drag.h"
#include "foundation/bounds.h"
#include "physics/articulation.h"
#include "physics/physics_world.h"
#include "render/material.h"

namespace HX {
class App;
namespace Scene {
class Prim;
}
}  // namespace HX

namespace HX::Examples {

// The robot files the demo and the viewer read, by extension (in any case).
inline constexpr const char* kRobotFileKinds = "URDF (.urdf), MJCF (.xml) or UsdPhysics USD (.usd, .usda, .usdc)";

// The robot of `robotPath`, Z up, by its extension: URDF, MJCF, or the default
// prim's UsdPhysics articulation of a USD stage; each importer prints its
// warning block. Throws std::invalid_argument for any other extension, naming
// the kinds it reads, and the importer's errors.
Asset::ArticulationDesc loadRobotDescription(const std::string& robotPath);
// Only the extension test of loadRobotDescription, with its message.
void requireRobotFileKind(const std::string& robotPath);

// A URDF, MJCF (.xml) or USD robot in an App's scene and in a physics world of
// its own: Z up, ground at z = 0, 60 Hz, free base in the zero pose at the
// file's root pose (a URDF's at the origin), lifted or lowered as a whole so
// that its lowest point (of its meshes and its collision shapes) is 1 cm
// above the ground, drives holding that pose. A robot whose root has joints
// of its own (a cart-pole, a pendulum, a planar hopper) is jointed to the
// world: it stays in the zero pose where its file places it, the drives
// hold every joint but the root's (which move as the world lets them), and
// the ground is at z = 0 unless the robot reaches lower than 1 cm above
// it, then 1 cm below the robot's lowest point;
// one mesh prim per body under "/robot" (through the visual bridge) moved by
// the physics bridge, a checkered ground prim at "/ground". Import and build
// errors pass through. Holds the prims and the App without owning them: load
// once per App, keep the App alive while stepping.
class RobotScene {
 public:
  static constexpr double kStepHz = 60.0;

  void load(App& app, const std::string& robotPath);
  // One physics step (with the force drag's pull while it is held), then
  // the body prims follow the links.
  void step();
  // Back to the state load left: the root where it was dropped from, at
  // rest, every joint at zero, no steps taken; the prims follow.
  void reset();
  // Physics steps since load or the last reset.
  long steps() const { return steps_; }
  // World z of the ground (m).
  float groundHeight() const { return groundHeight_; }
  // The link whose body a prim of the robot shows, or -1 for any other prim.
  int linkOf(const Scene::Prim* prim) const;
  // The viewer camera looks at the robot from the front right and above, at
  // the centre of its box at the start, from the distance at which the whole
  // box fills at most 80% of the width and height of the App's image.
  void frameCamera(App& app) const;

  Articulation& articulation() { return robot_; }
  Bridge::ArticulationVisualBridge& visual() { return visual_; }
  LinkForceDrag& drag() { return drag_; }

 private:
  std::unique_ptr<PhysicsWorld> world_;
  Articulation robot_;
  Bridge::ArticulationVisualBridge visual_;
  Bridge::PhysicsBridge physics_;
  VertexColorMaterial bodyMaterial_;
  VertexColorMaterial groundMaterial_{VertexColorStyle::CHECKERBOARD};
  Geometry::AABB bounds_;  // m, world: the robot's meshes and collision shapes where load put them
  PhysicsPose initialRoot_;
  float groundHeight_ = 0.0f;
  long steps_ = 0;
  LinkForceDrag drag_;
};

struct RobotDemoOptions {
  std::string urdfPath;                          // the robot to load
  std::string outputDirectory = "tmp/demo";      // created when missing
  std::vector<double> captureTimes{0.0, 0.5, 1.0, 2.0};  // seconds, ascending
  int width = 1280;
  int height = 720;
};

// The robot shipped with the engine, under the assets root.
std::string defaultRobotPath();

// Runs the App until the last capture is written, prints one line per PNG
// ("<path>") and returns their paths in capture order.
std::vector<std::string> runRobotDemo(const RobotDemoOptions& options);

}  // namespace HX::Examples
