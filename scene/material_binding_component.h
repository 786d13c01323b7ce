#pragma once
// Binds a prim to a renderer material without owning it. Whoever created the
// material keeps it alive while bound; the binding also keeps the
// material's lifetime token, so a material destroyed while bound reads as
// "no material" (null) instead of a dangling pointer.
//
// material, setMaterial and clearMaterial are guarded ("MaterialBindingComponent
// is detached from its Prim"); detach also forgets the material.

#include <memory>

#include "scene/component_base.h"

namespace HX {
class Material;
}

namespace HX::Scene {

class MaterialBindingComponent : public ComponentBase {
 public:
  explicit MaterialBindingComponent(Prim* owner);
  void detach();

  // The bound material; null when none is bound or it has been destroyed.
  Material* material() const;
  // A different material raises the version; the same live one changes nothing.
  void setMaterial(Material* material);
  void clearMaterial() { setMaterial(nullptr); }

 private:
  Material* _material = nullptr;
  std::weak_ptr<const void> _materialAlive;
};

}  // namespace HX::Scene
