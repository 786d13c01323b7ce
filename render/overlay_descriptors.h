#pragma once
// Descriptor records shared by the post-processing and overlay passes: a
// view of a whole 2-D texture, a colour target cleared to opaque black, a
// bilinear sampler, and the overlay pipeline the text and debug renderers
// draw with in the rasteriser's overlay pass (RGBA16F with alpha blending,
// DEPTH24_STENCIL8, 4 samples). Plain values; pointers are not owned.

#include <string>
#include <utility>

#include "backend/descriptors.h"

namespace HX {

// The first mip and layer of a 2-D texture, in `format` (UNDEFINED: its own).
inline Backend::TextureViewDesc wholeTextureViewDesc(Backend::TextureFormat format, std::string label) {
  Backend::TextureViewDesc desc;
  desc.format = format;
  desc.aspect = Backend::TextureAspect::ALL;
  desc.baseMipLevel = 0;
  desc.mipLevelCount = 1;
  desc.baseArrayLayer = 0;
  desc.arrayLayerCount = 1;
  desc.dimension = Backend::TextureViewDimension::D2;
  desc.label = std::move(label);
  return desc;
}

// One colour attachment on `view`, cleared to (0, 0, 0, 1) and stored.
inline Backend::RenderPassDesc clearedColorPass(Backend::TextureView* view, std::string label) {
  Backend::RenderPassDesc desc;
  Backend::ColorAttachmentDesc color;
  color.view = view;
  color.loadOp = Backend::LoadOp::CLEAR;
  color.clearColor = {0.0f, 0.0f, 0.0f, 1.0f};
  color.storeOp = Backend::StoreOp::STORE;
  desc.colorAttachments.push_back(color);
  desc.label = std::move(label);
  return desc;
}

// Linear minification and magnification, `wrap` in u and v.
inline Backend::SamplerDesc linearSamplerDesc(Backend::TextureWrap wrap, std::string label) {
  Backend::SamplerDesc desc;
  desc.wrap_u = desc.wrap_v = wrap;
  desc.min_filter = desc.mag_filter = Backend::TextureFilter::LINEAR;
  desc.label = std::move(label);
  return desc;
}

// An overlay pipeline: no culling, depth compared with `compare` (writes as
// given), source-over blending into RGBA16F at 4 samples.
inline Backend::GraphicsPipelineDesc overlayPipelineDesc(Backend::PrimitiveTopology topology, bool depthWrite,
                                                         Backend::CompareFunction compare,
                                                         Backend::PipelineLayout* layout) {
  using namespace Backend;
  GraphicsPipelineDesc desc;
  desc.topology = topology;
  desc.frontFace = FrontFace::CCW;
  desc.cullMode = CullMode::NONE;
  desc.depthStencil = DepthStencilState{TextureFormat::DEPTH24_STENCIL8, depthWrite, compare, 0, 0.0f, 0.0f};
  const BlendComponent over{BlendOperation::ADD, PipelineBlendFactor::SRC_ALPHA,
                            PipelineBlendFactor::ONE_MINUS_SRC_ALPHA};
  desc.colorTargets = {ColorTargetState{TextureFormat::RGBA16_FLOAT, BlendState{over, over}, ColorWriteMask::ALL}};
  desc.sampleCount = 4;
  desc.layout = layout;
  return desc;
}

}  // namespace HX
