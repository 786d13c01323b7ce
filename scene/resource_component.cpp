/*
 * Stores the descriptive fields of a resource prim. Getters check that the component is still
 * attached before they read; setters all pass through setField, which handles the guard, the
 * comparison and the version.
 */
#include "scene/resource_component.h"

#include "scene/enum_labels.h"

namespace HX::Scene {

const char* resourceTypeLabel(ResourceType type) {
  static constexpr const char* kLabels[] = {"Unknown", "Mesh", "Material", "Texture", "Shader Source", "Pipeline"};
  // The label is picked by enum value, so the array must keep the order of ResourceType:
  // SHADER_SOURCE is 4 and kLabels[4] is "Shader Source".
  return enumLabel(kLabels, type);
}

ResourceComponent::ResourceComponent(Prim* owner) : ComponentBase(owner, "ResourceComponent") {}

ResourceType ResourceComponent::type() const {
  requireAttached();
  return _type;
}
void ResourceComponent::setType(ResourceType type) { setField(_type, type); }

uint32_t ResourceComponent::handle() const {
  requireAttached();
  return _handle;
}
void ResourceComponent::setHandle(uint32_t handle) { setField(_handle, handle); }

const std::string& ResourceComponent::uri() const {
  requireAttached();
  return _uri;
}
void ResourceComponent::setUri(std::string uri) { setField(_uri, std::move(uri)); }

const std::string& ResourceComponent::displayName() const {
  requireAttached();
  return _displayName;
}
void ResourceComponent::setDisplayName(std::string name) { setField(_displayName, std::move(name)); }

}  // namespace HX::Scene
