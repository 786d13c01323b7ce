#pragma once
// A non-owning pointer that a move hands over and leaves null, so that a
// moved-from bridge is an empty one (it draws and removes nothing) and
// the bridges keep their compiler-made moves.

#include <utility>

namespace HX::Bridge {

template <class T>
class HandedOverPointer {
 public:
  HandedOverPointer() = default;
  HandedOverPointer(T* p) : p_(p) {}  // NOLINT: implicit on purpose, it stands for T*
  HandedOverPointer(HandedOverPointer&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  HandedOverPointer& operator=(HandedOverPointer&& other) noexcept {
    p_ = std::exchange(other.p_, nullptr);
    return *this;
  }
  HandedOverPointer(const HandedOverPointer&) = delete;
  HandedOverPointer& operator=(const HandedOverPointer&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }  // NOLINT

 private:
  T* p_ = nullptr;
};

}  // namespace HX::Bridge
