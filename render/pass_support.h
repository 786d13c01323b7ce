#pragma once
// Small helpers the scene passes share: the owner-prefixed "must be
// initialized before" refusal, a texture identity that GL never reuses, the
// eight vertex-buffer slots of the mesh instancer as pipeline layouts, and
// the check that a pipeline's program linked.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/descriptors.h"
#include "backend/graphics_device.h"

namespace HX::PassSupport {

// Bind-group layout and group entries, sampler descriptions.
Backend::BindGroupLayoutEntry layoutEntry(uint32_t binding, Backend::BindingType type,
                                          Backend::ShaderStageFlags visibility);
Backend::BindGroupEntry bufferEntry(uint32_t binding, Backend::Buffer* buffer, uint64_t size);
Backend::BindGroupEntry viewEntry(uint32_t binding, Backend::TextureView* view);
Backend::BindGroupEntry samplerEntry(uint32_t binding, Backend::Sampler* sampler);
Backend::SamplerDesc samplerDesc(Backend::TextureWrap wrap, Backend::TextureFilter filter, const char* label);

// std::logic_error(name + " must be initialized before " + step) when device is null.
void requireDevice(const Backend::GraphicsDevice* device, const std::string& name, const char* step);

// A value naming this texture object for as long as the process runs:
// the device's creation serial where it has one, else the native handle.
// 0 for null.
uint64_t textureIdentity(const Backend::Texture* texture);

// Vertex-buffer slot layouts of the mesh instancer's streams.
enum class Stream { POSITION, INSTANCE_MATRIX, NORMAL, TEXCOORD, COLOR, TANGENT, BONE_INDICES, BONE_WEIGHTS };
// The eight slots in order with the listed streams filled and every other
// slot declared with stride 0, per-vertex step and no attributes.
std::vector<Backend::VertexBufferLayout> instancerSlots(std::initializer_list<Stream> filled);

// Throws std::runtime_error naming the pipeline, its shader files and the
// driver's link log when the pipeline's program did not link (a pipeline
// that cannot draw would otherwise fail silently every frame).
void requireLinked(const Backend::GraphicsPipeline& pipeline, const std::string& shaderFiles);

}  // namespace HX::PassSupport
