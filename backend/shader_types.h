#pragma once
// Shader stages of the graphics device, shared with the scene resource
// manager (the stage of an authored shader source) before the device layer
// itself exists.

#include <cstdint>

namespace HX::Backend {

enum class ShaderType : int32_t {
  VERTEX = 0,
  FRAGMENT = 1,
  GEOMETRY = 2,
  COMPUTE = 3,
};

}  // namespace HX::Backend
