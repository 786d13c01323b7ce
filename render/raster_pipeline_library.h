#pragma once
// Cache of the forward pass's graphics pipelines under an ordered key: shader
// family, skinning, transparency, face culling, the pass signature the
// pipeline was built for, and the shader-library generation its texts came
// from. Owns every stored pipeline; hands out non-owning pointers that live
// until the entry is retired or the library destroyed. No lock, no device:
// pipelines come from the caller's factory. Render thread only.
// Throws std::invalid_argument / std::logic_error / std::runtime_error with
// the messages below; a failed call leaves the map as it was.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "backend/descriptors.h"
#include "backend/graphics_device.h"

namespace HX {

enum class RasterPipelineFamily : int32_t {
  VERTEX_COLOR = 0,
  TEXTURED_VERTEX_COLOR = 1,
  GROUND_PHONG = 2,
  GROUND_PBR = 3,
  DEBUG_CHECKER = 4,
  PHONG = 5,
  PBR = 6,
};

// The targets, sample count and topology a pipeline draws into.
struct RasterPassSignature {
  static constexpr size_t kMaxColorTargets = 8;

  std::array<Backend::TextureFormat, kMaxColorTargets> colorFormats{};  // UNDEFINED past the count
  uint8_t colorTargetCount = 0;
  Backend::TextureFormat depthFormat = Backend::TextureFormat::UNDEFINED;  // UNDEFINED: no depth state
  uint32_t sampleCount = 1;
  Backend::PrimitiveTopology topology = Backend::PrimitiveTopology::TRIANGLE_LIST;

  static RasterPassSignature fromPipelineDesc(const Backend::GraphicsPipelineDesc& desc);

  auto operator<=>(const RasterPassSignature&) const = default;
};

struct RasterPipelineKey {
  RasterPipelineFamily family = RasterPipelineFamily::VERTEX_COLOR;
  bool skinned = false;
  bool transparent = false;
  bool doubleSided = false;
  RasterPassSignature signature;
  uint64_t shaderGeneration = 0;
  // Bits of the lighting code compiled out of a specialised variant
  // (kSpecialiseNoShadows, kSpecialiseNoLocalLights); 0 is the full program.
  uint8_t specialisation = 0;

  static constexpr uint8_t kSpecialiseNoShadows = 1;
  static constexpr uint8_t kSpecialiseNoLocalLights = 2;

  // Lexicographic in declaration order; the enumerations compare by their
  // underlying integers (family signed, the byte formats unsigned).
  auto operator<=>(const RasterPipelineKey&) const = default;
};

class RasterPipelineLibrary {
 public:
  using Factory = std::function<std::unique_ptr<Backend::GraphicsPipeline>()>;

  Backend::GraphicsPipeline* find(const RasterPipelineKey& key) const;
  Backend::GraphicsPipeline* get(RasterPipelineKey key) const;
  void add(RasterPipelineKey key, std::unique_ptr<Backend::GraphicsPipeline> pipeline);
  Backend::GraphicsPipeline* getOrCreate(RasterPipelineKey key, const Factory& factory);
  void retireBeforeShaderGeneration(uint64_t generation);

  size_t size() const { return pipelines_.size(); }

 private:
  std::map<RasterPipelineKey, std::unique_ptr<Backend::GraphicsPipeline>> pipelines_;  // never null
};

}  // namespace HX
