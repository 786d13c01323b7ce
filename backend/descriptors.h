#pragma once
// Plain records and enumerations that cross the graphics device interface:
// what callers fill in to create buffers, textures, views, samplers, render
// passes, bind groups and pipelines. Value types; every created object keeps
// its own copy and answers getDesc() with it. Validation belongs to the
// operation that consumes a record. Pointers inside records are non-owning:
// the objects they name must outlive whatever is created from them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backend/shader_types.h"

namespace HX::Backend {

class Buffer;
class TextureView;
class Sampler;
class BindGroupLayout;
class PipelineLayout;
class ProfileContext;

enum class BackendType : int32_t { OPENGL = 0, VULKAN = 1, WEBGPU = 2 };

// Bit set.
enum class BufferUsage : uint32_t { NONE = 0, VERTEX = 1, INDEX = 2, UNIFORM = 4, COPY_SRC = 8, COPY_DST = 16 };

enum class TextureFormat : uint8_t {
  UNDEFINED = 0,
  R8_UNORM = 1,
  RGBA8_UNORM = 2,
  RGBA8_UNORM_SRGB = 3,
  RGBA16_FLOAT = 4,
  DEPTH24_STENCIL8 = 5,
  DEPTH32_FLOAT = 6,
};

// Bit set.
enum class TextureUsage : uint32_t { NONE = 0, TEXTURE_BINDING = 1, RENDER_ATTACHMENT = 2, COPY_SRC = 4, COPY_DST = 8 };

enum class TextureDimension : uint8_t { D1 = 0, D2 = 1, D3 = 2 };
enum class TextureViewDimension : uint8_t { D2 = 0, CUBE = 1 };
enum class TextureAspect : uint8_t { ALL = 0, DEPTH_ONLY = 1, STENCIL_ONLY = 2 };
enum class TextureWrap : int32_t { REPEAT = 0, CLAMP_TO_EDGE = 1, MIRRORED_REPEAT = 2 };
enum class TextureFilter : int32_t { NEAREST = 0, LINEAR = 1, LINEAR_MIPMAP_LINEAR = 2 };
enum class LoadOp : uint8_t { LOAD = 0, CLEAR = 1 };
enum class StoreOp : uint8_t { STORE = 0, DISCARD = 1 };
enum class FramebufferColorFormat : int32_t { RGBA8 = 0, RGBA16F = 1 };
enum class VertexFormat : uint8_t { FLOAT32 = 0, FLOAT32_X2 = 1, FLOAT32_X3 = 2, FLOAT32_X4 = 3, SINT32_X4 = 4 };
enum class VertexStepMode : uint8_t { VERTEX = 0, INSTANCE = 1 };
enum class PrimitiveTopology : uint8_t { POINT_LIST = 0, LINE_LIST = 1, LINE_STRIP = 2, TRIANGLE_LIST = 3, TRIANGLE_STRIP = 4 };
enum class FrontFace : uint8_t { CCW = 0, CW = 1 };
enum class CullMode : uint8_t { NONE = 0, FRONT = 1, BACK = 2 };
enum class CompareFunction : uint8_t {
  NEVER = 0, LESS = 1, LESS_EQUAL = 2, GREATER = 3, GREATER_EQUAL = 4, EQUAL = 5, NOT_EQUAL = 6, ALWAYS = 7,
};
enum class IndexFormat : uint8_t { UINT16 = 0, UINT32 = 1 };
enum class BlendOperation : uint8_t { ADD = 0, SUBTRACT = 1, REVERSE_SUBTRACT = 2, MIN = 3, MAX = 4 };
// SRC/DST are the colour of the source/destination.
enum class PipelineBlendFactor : uint8_t {
  ZERO = 0, ONE = 1, SRC = 2, ONE_MINUS_SRC = 3, SRC_ALPHA = 4, ONE_MINUS_SRC_ALPHA = 5,
  DST = 6, ONE_MINUS_DST = 7, DST_ALPHA = 8, ONE_MINUS_DST_ALPHA = 9,
};
// Bit set: R 1, G 2, B 4, A 8.
enum class ColorWriteMask : uint8_t { NONE = 0, R = 1, G = 2, B = 4, A = 8, ALL = 15 };
enum class BindingType : uint8_t { UNIFORM_BUFFER = 0, SAMPLED_TEXTURE = 1, SAMPLER = 2 };
// Bit set: where a binding is visible.
enum class ShaderStageFlags : uint8_t { NONE = 0, VERTEX = 1, FRAGMENT = 2 };
enum class TextureSampleType : uint8_t { FLOAT = 0, DEPTH = 1 };

// Immediate-API state enums (distinct from the pipeline ones above).
enum class BlendFactor : int32_t { ZERO = 0, ONE = 1, SRC_ALPHA = 2, ONE_MINUS_SRC_ALPHA = 3, DST_ALPHA = 4, ONE_MINUS_DST_ALPHA = 5 };
enum class StencilFunc : int32_t { NEVER = 0, LESS = 1, LESS_EQUAL = 2, GREATER = 3, GREATER_EQUAL = 4, EQUAL = 5, NOT_EQUAL = 6, ALWAYS = 7 };
// INCREMENT/DECREMENT saturate, the _WRAP forms wrap.
enum class StencilOp : int32_t {
  KEEP = 0, ZERO = 1, REPLACE = 2, INCREMENT = 3, DECREMENT = 4, INVERT = 5, INCREMENT_WRAP = 6, DECREMENT_WRAP = 7,
};
enum class CullFaceMode : int32_t { FRONT = 0, BACK = 1 };
enum class PolygonMode : int32_t { FILL = 0, LINE = 1, POINT = 2 };

// Bit operations for the bit-set enums above.
template <typename E>
concept HxBitSetEnum = std::is_same_v<E, BufferUsage> || std::is_same_v<E, TextureUsage> ||
                       std::is_same_v<E, ColorWriteMask> || std::is_same_v<E, ShaderStageFlags>;
template <HxBitSetEnum E>
constexpr E operator|(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(static_cast<U>(a) | static_cast<U>(b)));
}
template <HxBitSetEnum E>
constexpr E operator&(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(static_cast<U>(a) & static_cast<U>(b)));
}
// True when every bit of `flag` is set in `bits` (and flag is not NONE).
template <HxBitSetEnum E>
constexpr bool hasFlag(E bits, E flag) {
  using U = std::underlying_type_t<E>;
  return static_cast<U>(flag) != 0 && (static_cast<U>(bits) & static_cast<U>(flag)) == static_cast<U>(flag);
}

struct BufferDesc {
  uint64_t size = 0;  // bytes
  BufferUsage usage = BufferUsage::NONE;
  std::string label;
};

// A decoded 8-bit image: tightly packed rows, top row first unless flipped.
struct TextureDesc {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;  // 1, 3 or 4
  unsigned char* data = nullptr;
  std::string path;
};

struct TextureResourceDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depthOrArrayLayers = 1;
  TextureFormat format = TextureFormat::UNDEFINED;
  TextureUsage usage = TextureUsage::NONE;
  TextureDimension dimension = TextureDimension::D2;
  uint32_t mipLevelCount = 1;
  uint32_t sampleCount = 1;  // 1 or 4
  std::string label;
};

struct TextureInitialData {
  const void* data = nullptr;
  uint64_t size = 0;         // bytes available at data
  uint64_t bytesPerRow = 0;  // 0: tightly packed rows
};

struct TextureViewDesc {
  TextureFormat format = TextureFormat::UNDEFINED;  // UNDEFINED takes the texture's format
  TextureAspect aspect = TextureAspect::ALL;
  uint32_t baseMipLevel = 0;
  uint32_t mipLevelCount = 1;
  uint32_t baseArrayLayer = 0;
  uint32_t arrayLayerCount = 1;
  std::string label;
  TextureViewDimension dimension = TextureViewDimension::D2;
};

struct SamplerDesc {
  TextureWrap wrap_u = TextureWrap::REPEAT;
  TextureWrap wrap_v = TextureWrap::REPEAT;
  TextureFilter min_filter = TextureFilter::LINEAR_MIPMAP_LINEAR;
  TextureFilter mag_filter = TextureFilter::LINEAR;
  std::string label;
};

struct ColorAttachmentDesc {
  TextureView* view = nullptr;
  TextureView* resolveTarget = nullptr;  // single-sample target of a multisample resolve, or null
  LoadOp loadOp = LoadOp::CLEAR;
  StoreOp storeOp = StoreOp::STORE;
  std::array<float, 4> clearColor{0.0f, 0.0f, 0.0f, 1.0f};
};

struct DepthStencilAttachmentDesc {
  TextureView* view = nullptr;
  LoadOp depthLoadOp = LoadOp::CLEAR;
  StoreOp depthStoreOp = StoreOp::STORE;
  float depthClearValue = 1.0f;
  LoadOp stencilLoadOp = LoadOp::LOAD;
  StoreOp stencilStoreOp = StoreOp::STORE;
  uint32_t stencilClearValue = 0;
};

struct RenderPassDesc {
  std::vector<ColorAttachmentDesc> colorAttachments;
  std::optional<DepthStencilAttachmentDesc> depthStencilAttachment;
  std::string label;
};

struct FramebufferDesc {
  int32_t width = 0;
  int32_t height = 0;
  bool depthOnly = false;
  bool depthStencil = false;
  int32_t samples = 0;  // > 0 adds a multisample copy with that many samples
  FramebufferColorFormat colorFormat = FramebufferColorFormat::RGBA8;
};

struct ShaderStage {
  std::string source;  // GLSL text
  ShaderType stage = ShaderType::VERTEX;
  std::string entry_point = "main";
};

struct ShaderDesc {
  std::vector<ShaderStage> stages;
  std::string name;
};

struct VertexAttributeDesc {
  VertexFormat format = VertexFormat::FLOAT32_X3;
  uint64_t offset = 0;  // bytes from the start of the element
  uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  uint64_t array_stride = 0;  // bytes between consecutive elements
  VertexStepMode step_mode = VertexStepMode::VERTEX;
  std::vector<VertexAttributeDesc> attributes;  // none: the slot needs no buffer
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::DEPTH32_FLOAT;
  bool depthWriteEnabled = true;
  CompareFunction depthCompare = CompareFunction::LESS;
  int32_t depthBias = 0;
  float depthBiasSlopeScale = 0.0f;
  float depthBiasClamp = 0.0f;  // must be 0 for OpenGL
};

struct BlendComponent {
  BlendOperation operation = BlendOperation::ADD;
  PipelineBlendFactor srcFactor = PipelineBlendFactor::ONE;
  PipelineBlendFactor dstFactor = PipelineBlendFactor::ZERO;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::RGBA8_UNORM;
  std::optional<BlendState> blend;  // absent: blending off
  ColorWriteMask writeMask = ColorWriteMask::ALL;
};

struct GraphicsPipelineDesc {
  ShaderDesc shader;
  std::vector<VertexBufferLayout> vertexBuffers;  // slot i = element i
  PrimitiveTopology topology = PrimitiveTopology::TRIANGLE_LIST;
  FrontFace frontFace = FrontFace::CCW;
  CullMode cullMode = CullMode::BACK;
  bool unclippedDepth = false;                    // must stay false for OpenGL
  std::optional<DepthStencilState> depthStencil;  // absent: no depth test, no depth writes
  std::vector<ColorTargetState> colorTargets;
  uint32_t sampleCount = 1;  // 1 or 4 for OpenGL
  PipelineLayout* layout = nullptr;  // null: no bind groups
  std::string label;
};

struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  BindingType type = BindingType::UNIFORM_BUFFER;
  ShaderStageFlags visibility = ShaderStageFlags::VERTEX | ShaderStageFlags::FRAGMENT;
  TextureFormat textureFormat = TextureFormat::UNDEFINED;  // UNDEFINED accepts any format
  TextureSampleType textureSampleType = TextureSampleType::FLOAT;
  TextureViewDimension viewDimension = TextureViewDimension::D2;
};

struct BindGroupLayoutDesc {
  std::vector<BindGroupLayoutEntry> entries;
  std::string label;
};

struct PipelineLayoutDesc {
  std::vector<BindGroupLayout*> bindGroupLayouts;  // position = group index
  std::string label;
};

// Only the member matching the layout entry's type is read.
struct BindGroupEntry {
  uint32_t binding = 0;
  Buffer* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;  // 0: from offset to the end of the buffer
  TextureView* textureView = nullptr;
  Sampler* sampler = nullptr;
};

struct BindGroupDesc {
  BindGroupLayout* layout = nullptr;
  std::vector<BindGroupEntry> entries;
  std::string label;
};

struct ProfilePassOptions {
  ProfileContext* context = nullptr;  // null: the pass is not profiled
  std::string_view name;              // profile sample and debug-group name
};

}  // namespace HX::Backend
