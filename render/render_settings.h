#pragma once
// Renderer-wide display settings held by the renderer facade and edited in
// place by the application, the renderer panel and the Python bindings: the
// ground and background style the forward pass draws, and the tone-mapping
// and bloom settings the post-processor applies. Plain value records; colours
// are linear RGBA floats.

#include <cstdint>

#include <glm/vec4.hpp>

namespace HX {

// The ground plane's procedural checker and grid, and the scene clear colour.
struct BackgroundSettings {
  glm::vec4 checkerA{1.0f, 1.0f, 1.0f, 1.0f};
  glm::vec4 checkerB{0.196f, 0.333f, 0.275f, 1.0f};
  bool showGrid = true;
  glm::vec4 gridColor{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t groundShading = 1;  // 1 PBR ground; 0 and every other value Phong
  float metallic = 0.0f;
  float roughness = 0.8f;
  float gridScale = 1.0f;   // world size of one grid cell
  float lineWidth = 0.005f;
  float gridEmission = 0.0f;
  glm::vec4 backgroundColor{0.2f, 0.3f, 0.3f, 1.0f};  // clear colour of the scene target
};

enum class ToneMapMode : int32_t {
  OFF = 0,  // colour passes unchanged, exposure not applied
  REINHARD = 1,
  EXPONENTIAL = 2,
  ACES_NARKOWICZ = 3,
  ACES_FITTED = 4,
};

struct BloomConfig {
  bool enabled = false;
  float threshold = 1.0f;   // a pixel passes when max(r, g, b) is strictly greater
  float intensity = 0.08f;  // factor of the blurred bloom added to the scene
  int32_t iterations = 6;   // one-directional blur passes; negative counts as 0
  int32_t downsample = 2;   // output size / bloom buffer size; below 1 counts as 1
};

}  // namespace HX
