#pragma once
// The "Inspector" window: everything the scene graph knows about the
// application's current selection (identity, state, components, world
// transform, mesh, material, light or camera, resource, attributes), with
// in-place editors for the state flags, light and camera parameters, the
// active scene camera, basic attribute values and material parameters.
// Externally fed prims are shown read-only. Holds the App without owning
// it; loop thread only, inside the UI frame; a scene call that throws is
// caught and shown as disabled text.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "ui/panel.h"

namespace HX {
class App;
namespace Scene {
class Prim;
}

// Euler angles in degrees (pitch about X, yaw about Y, roll about Z) of a
// rotation; the quaternion is normalised first, a zero one counts as
// identity.
glm::vec3 eulerDegrees(glm::quat q);

class InspectorPanel : public Panel {
 public:
  explicit InspectorPanel(App* app);
  void buildPanel() override;

  App* app;

 private:
  void drawPrim(Scene::Prim& prim);
};

}  // namespace HX
