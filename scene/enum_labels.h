#pragma once
// Label lookup shared by the component enumerations' label functions: the
// table entry for an in-range value, "Unknown" for any other.

#include <cstddef>
#include <cstdint>

namespace HX::Scene {

template <size_t N, class Enum>
const char* enumLabel(const char* const (&labels)[N], Enum value) {
  const auto i = static_cast<int64_t>(value);
  return i >= 0 && i < static_cast<int64_t>(N) ? labels[i] : "Unknown";
}

}  // namespace HX::Scene
