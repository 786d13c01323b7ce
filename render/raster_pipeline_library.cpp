/*
 * Reduces a pipeline description to a comparable signature and stores pipelines in a map whose
 * keys contain one. A miss is null from find, an exception from get, and a call to the factory in
 * getOrCreate. Entries stay until the caller retires older shader generations.
 */
#include "render/raster_pipeline_library.h"

#include <stdexcept>

namespace HX {

RasterPassSignature RasterPassSignature::fromPipelineDesc(const Backend::GraphicsPipelineDesc& desc) {
  if (desc.colorTargets.size() > kMaxColorTargets) {
    throw std::invalid_argument("Raster pass signature exceeds the supported color target count");
  }
  if (desc.sampleCount == 0) throw std::invalid_argument("Raster pass signature requires a non-zero sample count");
  RasterPassSignature signature;
  signature.colorTargetCount = static_cast<uint8_t>(desc.colorTargets.size());
  // Slots past the count stay UNDEFINED, so equal target lists compare equal. An UNDEFINED format
  // within the count is refused because it would look like an unused slot.
  for (size_t i = 0; i < desc.colorTargets.size(); ++i) {
    if (desc.colorTargets[i].format == Backend::TextureFormat::UNDEFINED) {
      throw std::invalid_argument("Raster pass signature has an undefined color format");
    }
    signature.colorFormats[i] = desc.colorTargets[i].format;
  }
  if (desc.depthStencil) signature.depthFormat = desc.depthStencil->format;
  signature.sampleCount = desc.sampleCount;
  signature.topology = desc.topology;
  return signature;
}

Backend::GraphicsPipeline* RasterPipelineLibrary::find(const RasterPipelineKey& key) const {
  const auto found = pipelines_.find(key);
  return found == pipelines_.end() ? nullptr : found->second.get();
}

Backend::GraphicsPipeline* RasterPipelineLibrary::get(RasterPipelineKey key) const {
  Backend::GraphicsPipeline* pipeline = find(key);
  if (!pipeline) throw std::logic_error("RasterPipelineLibrary has no pipeline for the requested key");
  return pipeline;
}

void RasterPipelineLibrary::add(RasterPipelineKey key, std::unique_ptr<Backend::GraphicsPipeline> pipeline) {
  if (!pipeline) throw std::invalid_argument("RasterPipelineLibrary cannot register a null pipeline");
  if (pipelines_.contains(key)) throw std::logic_error("RasterPipelineLibrary received a duplicate pipeline key");
  pipelines_.emplace(key, std::move(pipeline));
}

Backend::GraphicsPipeline* RasterPipelineLibrary::getOrCreate(RasterPipelineKey key, const Factory& factory) {
  if (Backend::GraphicsPipeline* stored = find(key)) return stored;
  if (!factory) throw std::invalid_argument("RasterPipelineLibrary requires a pipeline factory");
  std::unique_ptr<Backend::GraphicsPipeline> created = factory();
  if (!created) throw std::runtime_error("RasterPipelineLibrary factory returned a null pipeline");
  // If the factory itself registered this key, emplace keeps that entry and discards the new
  // pipeline; the stored one is returned either way.
  return pipelines_.emplace(key, std::move(created)).first->second.get();
}

void RasterPipelineLibrary::retireBeforeShaderGeneration(uint64_t generation) {
  // The comparison is strict: with generation 5, entries of 3 and 4 are destroyed and those of 5
  // stay. Pointers handed out for removed entries dangle afterwards.
  std::erase_if(pipelines_, [generation](const auto& entry) { return entry.first.shaderGeneration < generation; });
}

}  // namespace HX
