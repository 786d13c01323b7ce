/*
 * Keeps the grabbed point in link coordinates, so each apply can find it again from the link's
 * current pose and difference it against the previous position for the damping.
 */
#include "examples/robot_demo/link_force_drag.h"

#include <stdexcept>
#include <string>

#include "physics/articulation.h"

namespace HX::Examples {

void LinkForceDrag::begin(const Articulation& articulation, int link, const glm::vec3& anchor) {
  if (link < 0 || link >= articulation.numLinks()) {
    throw std::out_of_range("LinkForceDrag::begin: no link " + std::to_string(link) + " in an articulation of " +
                            std::to_string(articulation.numLinks()));
  }
  link_ = link;
  localAnchor_ = articulation.links[static_cast<size_t>(link)].getGlobalPose().inverse().apply(anchor);
  // Starting both at the anchor makes the first force zero if the link has not moved.
  target_ = previous_ = anchor;
  mass_ = articulation.getLinkMasses()[static_cast<size_t>(link)];
}

glm::vec3 LinkForceDrag::grabbedPoint(const Articulation& articulation) const {
  if (!active()) return previous_;
  return articulation.links[static_cast<size_t>(link_)].getGlobalPose().apply(localAnchor_);
}

glm::vec3 LinkForceDrag::apply(Articulation& articulation, double stepInterval) {
  // The negated test also rejects a NaN interval.
  if (!active() || !(stepInterval > 0.0)) return glm::vec3(0.0f);
  const glm::vec3 point = grabbedPoint(articulation);
  const glm::vec3 velocity = (point - previous_) / static_cast<float>(stepInterval);
  previous_ = point;
  // A 2 kg link at rest 0.1 m from its target gets 320 N.
  const glm::vec3 force = mass_ * (kStiffness * (target_ - point) - kDamping * velocity);
  articulation.addLinkForceAtPosition(link_, force, point);
  return force;
}

// While inactive this assigns previous_ to itself.
void LinkForceDrag::resync(const Articulation& articulation) { previous_ = grabbedPoint(articulation); }

}  // namespace HX::Examples
