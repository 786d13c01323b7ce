#pragma once
// Common base of the eleven scene components: a non-owning pointer back to
// the owning prim, the concrete class name for messages, and a version
// counter that starts at 1 and grows by exactly one per accepted change and
// once at detach, so holders notice changes by comparing it.
//
// A prim creates its components and holds each through a std::shared_ptr;
// other holders (Python, the renderer) may keep one alive after the prim
// dropped it or was destroyed. The component is then detached: owner() is
// null, the base queries and unguarded accessors keep working, and guarded
// operations throw std::runtime_error "<TypeName> is detached from its
// Prim". A detached component is never attached again, so its owner pointer
// never dangles.
//
// Non-polymorphic: no component is deleted through a base pointer.
// Scene thread only; the version is a plain counter.

#include <cstdint>
#include <utility>

namespace HX::Scene {

class Prim;

class ComponentBase {
 public:
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;

  bool isAttached() const { return _owner != nullptr; }
  Prim* owner() const { return _owner; }
  uint64_t version() const { return _version; }
  const char* typeName() const { return _typeName; }

 protected:
  // Throws the detached message, naming typeName, when owner is null.
  ComponentBase(Prim* owner, const char* typeName);
  ~ComponentBase() = default;

  // Throws std::runtime_error "<TypeName> is detached from its Prim" when detached.
  void requireAttached() const {
    if (_owner == nullptr) throwDetached();
  }
  void bumpVersion() { ++_version; }
  // The base detach: version + 1 and owner cleared, the first time only.
  void detachBase();

  // Assigns when the value differs (exact equality: NaN always differs,
  // +0 equals -0) and reports whether it did. Callers bump the version.
  template <class T, class U>
  static bool assignIfChanged(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
  }
  // The single-field setter rule: guarded, assign when different, bump once.
  template <class T, class U>
  void setField(T& field, U&& value) {
    requireAttached();
    if (assignIfChanged(field, std::forward<U>(value))) bumpVersion();
  }

 private:
  [[noreturn]] void throwDetached() const;

  Prim* _owner;
  const char* _typeName;
  uint64_t _version = 1;
};

}  // namespace HX::Scene
