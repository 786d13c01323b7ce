#include "scene/material_binding_component.h"

#include "render/material.h"

namespace HX::Scene {

MaterialBindingComponent::MaterialBindingComponent(Prim* owner) : ComponentBase(owner, "MaterialBindingComponent") {}

void MaterialBindingComponent::detach() {
  if (!isAttached()) return;
  detachBase();
  _material = nullptr;
  _materialAlive.reset();
}

Material* MaterialBindingComponent::material() const {
  requireAttached();
  return _material != nullptr && !_materialAlive.expired() ? _material : nullptr;
}

void MaterialBindingComponent::setMaterial(Material* material) {
  requireAttached();
  // A destroyed material's address may be reused by a new one: only a live
  // binding to the same object is "no change".
  if (material == _material && (material == nullptr || !_materialAlive.expired())) return;
  _material = material;
  _materialAlive = material != nullptr ? material->lifetimeToken() : std::weak_ptr<const void>();
  bumpVersion();
}

}  // namespace HX::Scene
