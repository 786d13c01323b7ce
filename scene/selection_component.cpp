/*
 * Turns interaction kinds into text labels and constructs the selection component.
 */
#include "scene/selection_component.h"

#include "scene/enum_labels.h"

namespace HX::Scene {

const char* interactionKindLabel(InteractionKind kind) {
  // Order must follow the enumerator values: SIM_BODY = 1 matches kLabels[1].
  static constexpr const char* kLabels[] = {"ScenePrim", "SimBody", "DebugVisual", "Helper", "Resource"};
  return enumLabel(kLabels, kind);
}

SelectionComponent::SelectionComponent(Prim* owner) : ComponentBase(owner, "SelectionComponent") {}

}  // namespace HX::Scene
