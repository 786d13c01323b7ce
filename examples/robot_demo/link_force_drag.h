#pragma once
// The viewer's force drag: a spring-damper that pulls a point fixed on one
// link of an articulation toward a drag point, applied before every physics
// step while the drag is held.
//
// The force on the grabbed point p (world space, N) is
//   F = m (kStiffness (target - p) - kDamping v_p)
// with m the grabbed link's mass (kg) and v_p the point's velocity over the
// last step, so a light foot and a heavy body follow the pointer alike; it
// acts at p through Articulation::addLinkForceAtPosition. Positions in
// metres, world frame, times in seconds. Holds no reference to the
// articulation: each call takes it.

#include <glm/vec3.hpp>

namespace HX {
class Articulation;
}

namespace HX::Examples {

class LinkForceDrag {
 public:
  // Per kg of the grabbed link: 40 rad/s for the link alone with a damping
  // ratio of 0.7, stiff enough for a light foot to overcome its joint drives
  // and lift a body off the ground. The force is explicit: the grabbed
  // point's effective mass is at least the link's, so at the viewer's 60 Hz
  // step (40 rad/s × dt ≈ 0.67, damping × dt ≈ 0.93) it stays stable.
  static constexpr float kStiffness = 1600.0f;  // 1/s²
  static constexpr float kDamping = 56.0f;      // 1/s

  // Grabs link `link` at world point `anchor`, which is also the first drag
  // point. std::out_of_range when the articulation has no such link.
  void begin(const Articulation& articulation, int link, const glm::vec3& anchor);
  // The drag point the grabbed point is pulled toward (world, m).
  void moveTo(const glm::vec3& target) { target_ = target; }
  void end() { link_ = -1; }

  bool active() const { return link_ >= 0; }
  int link() const { return link_; }
  const glm::vec3& target() const { return target_; }
  // Where the grabbed point is now (world, m); while not active, where it
  // was last.
  glm::vec3 grabbedPoint(const Articulation& articulation) const;
  // Adds the spring-damper force at the grabbed point for the next step of
  // `stepInterval` seconds and returns it (N); zero and nothing added while
  // not active.
  glm::vec3 apply(Articulation& articulation, double stepInterval);
  // After the articulation was moved other than by a step (a reset): the
  // jump is no velocity.
  void resync(const Articulation& articulation);

 private:
  int link_ = -1;
  glm::vec3 localAnchor_{0.0f};  // the grabbed point in the link's body frame
  glm::vec3 target_{0.0f};
  glm::vec3 previous_{0.0f};  // the grabbed point at the last apply (world, m)
  float mass_ = 0.0f;         // kg
};

}  // namespace HX::Examples
