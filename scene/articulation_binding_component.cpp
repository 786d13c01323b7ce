/*
 * Labels a prim's role and writes the whole body binding in one step, so that a holder comparing
 * versions sees one change instead of up to four from the single-field setters.
 */
#include "scene/articulation_binding_component.h"

#include "scene/enum_labels.h"

namespace HX::Scene {

const char* articulationPrimRoleLabel(ArticulationPrimRole role) {
  static constexpr const char* kLabels[] = {"Root", "BodyFrame", "VisualGeom", "CollisionGeom"};
  return enumLabel(kLabels, role);
}

ArticulationBindingComponent::ArticulationBindingComponent(Prim* owner)
    : ComponentBase(owner, "ArticulationBindingComponent") {}

void ArticulationBindingComponent::setBinding(ArticulationPrimRole role, int32_t bodyIndex, std::string bodyName,
                                              std::string articulationRootPath) {
  requireAttached();
  // This comparison has to run before the moves below, which leave the string parameters with
  // unspecified contents.
  if (_role == role && _bodyIndex == bodyIndex && _bodyName == bodyName &&
      _articulationRootPath == articulationRootPath) {
    return;
  }
  _role = role;
  _bodyIndex = bodyIndex;
  _bodyName = std::move(bodyName);
  _articulationRootPath = std::move(articulationRootPath);
  bumpVersion();
}

}  // namespace HX::Scene
