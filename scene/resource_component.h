#pragma once
// Metadata of a RESOURCE prim: which kind of registered resource (mesh,
// material, texture, shader source, pipeline) the prim mirrors, its handle in
// the scene resource manager, its URI and a user-facing name. The resource
// itself stays with the manager. Every operation is guarded (throws
// "ResourceComponent is detached from its Prim" once detached); setters
// raise the version only when the value differs.

#include <cstdint>
#include <string>

#include "scene/component_base.h"

namespace HX::Scene {

// "No resource" for resource-manager handles.
inline constexpr uint32_t InvalidResourceHandle = 0xFFFFFFFFu;

enum class ResourceType : int32_t {
  UNKNOWN = 0,
  MESH = 1,
  MATERIAL = 2,
  TEXTURE = 3,
  SHADER_SOURCE = 4,
  PIPELINE = 5,
};

// "Unknown", "Mesh", "Material", "Texture", "Shader Source", "Pipeline";
// "Unknown" for values outside the enumeration.
const char* resourceTypeLabel(ResourceType type);

class ResourceComponent : public ComponentBase {
 public:
  explicit ResourceComponent(Prim* owner);
  void detach() { detachBase(); }

  ResourceType type() const;
  void setType(ResourceType type);
  uint32_t handle() const;
  void setHandle(uint32_t handle);
  const std::string& uri() const;
  void setUri(std::string uri);
  const std::string& displayName() const;
  void setDisplayName(std::string name);

 private:
  ResourceType _type = ResourceType::UNKNOWN;
  uint32_t _handle = InvalidResourceHandle;
  std::string _uri;
  std::string _displayName;
};

}  // namespace HX::Scene
