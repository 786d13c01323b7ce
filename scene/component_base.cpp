/*
 * Keeps the attachment rule: an owner is required at construction and given up once.
 */
#include "scene/component_base.h"

#include <stdexcept>
#include <string>

namespace HX::Scene {

ComponentBase::ComponentBase(Prim* owner, const char* typeName) : _owner(owner), _typeName(typeName) {
  // Throws for a null owner, so no component starts out detached.
  requireAttached();
}

void ComponentBase::detachBase() {
  if (_owner == nullptr) return;
  ++_version;
  _owner = nullptr;
}

void ComponentBase::throwDetached() const {
  throw std::runtime_error(std::string(_typeName) + " is detached from its Prim");
}

}  // namespace HX::Scene
