/*
 * Keeps named batches of debug lines and points in memory, copies each to vertex buffers as it is
 * logged, and replays them into a render pass. Logging validates its input, replaces the batch,
 * then grows the buffers if needed and uploads. Recording only reads what logging left behind, so
 * init has to come first: a batch logged without a device has no buffer and is skipped until it is
 * logged again. Point batches also track how many leading attributes are already uploaded, which
 * lets moving points of unchanged colour and size skip that stream.
 */
#include "render/debug_renderer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <glm/geometric.hpp>

#include "foundation/base_utils.h"
#include "render/overlay_descriptors.h"
#include "render/shader_library.h"

namespace HX {

using namespace Backend;

// The strides and offsets in init are written as plain numbers while uploads use sizeof, so the
// two must agree: 12 bytes of position plus 16 of colour is 28, and 16 of colour plus 4 of size is
// 20.
static_assert(sizeof(DebugRenderer::LineVertex) == 28, "line vertices are the 28-byte vertex layout");
static_assert(sizeof(DebugRenderer::PointAttributes) == 20, "point attributes are the 20-byte second stream");

namespace {

constexpr uint64_t kMinVertexCapacity = 8;

// Colour of element i: white, the one colour, or its own.
glm::vec4 colorOf(std::span<const glm::vec4> colors, size_t i) {
  // The index is unchecked; callers have already ensured that more than one colour means one per
  // element.
  if (colors.empty()) return glm::vec4(1.0f);
  return colors.size() == 1 ? colors[0] : colors[i];
}

// NaN and anything below 1 become 1.
float atLeastOne(float value) { return value >= 1.0f ? value : 1.0f; }

// The unit direction of an axis, or zero where it has none.
glm::vec3 direction(const glm::vec3& axis) {
  const float length = glm::length(axis);
  // The test runs before the division, so a zero, NaN or infinite length never reaches it.
  return std::isfinite(length) && length > 0.0f ? axis / length : glm::vec3(0.0f);
}

}  // namespace

DebugRenderer::DebugRenderer() = default;
DebugRenderer::~DebugRenderer() = default;

void DebugRenderer::init(GraphicsDevice* device, BindGroupLayout* frameLayout, BindGroup* frameGroup,
                         ShaderLibrary* shaderLibrary) {
  // Stored before the early return: with only the layout or group missing, batches still upload,
  // and record draws nothing because the pipelines are absent.
  device_ = device;
  if (!device || !frameGroup || !frameLayout) return;
  frameGroup_ = frameGroup;
  if (!shaderLibrary) throw std::invalid_argument("DebugRenderer requires ShaderLibrary");
  // Empty layouts fill groups 1 to 3 of the four-entry pipeline layout; drawing binds group 0
  // alone.
  for (int g = 1; g <= 3; ++g) {
    reservedLayouts_[g - 1] = device_->createBindGroupLayout({{}, "debug_reserved_group_" + std::to_string(g)});
  }
  pipelineLayout_ = device_->createPipelineLayout(
      {{frameLayout, reservedLayouts_[0].get(), reservedLayouts_[1].get(), reservedLayouts_[2].get()},
       "debug_pipeline_layout"});

  const std::string vertex = shaderLibrary->load(getAssetPath("shaders/rhi/debug.vs"));
  GraphicsPipelineDesc desc =
      overlayPipelineDesc(PrimitiveTopology::LINE_LIST, true, CompareFunction::LESS, pipelineLayout_.get());
  desc.shader.name = "debug_line_rhi";
  desc.shader.stages = {{vertex, ShaderType::VERTEX, "main"},
                        {shaderLibrary->load(getAssetPath("shaders/rhi/debug_line.fs")), ShaderType::FRAGMENT, "main"}};
  // Colour starts at byte 12, right after the three position floats.
  desc.vertexBuffers = {
      {28, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}, {VertexFormat::FLOAT32_X4, 12, 1}}}};
  desc.label = "debug_line_pipeline";
  linePipeline_ = device_->createGraphicsPipeline(desc);

  // The same description is edited for each pipeline, so whatever is not overwritten (vertex
  // stage, layout, depth state) carries over from the line pipeline.
  desc.shader.name = "debug_point_rhi";
  desc.shader.stages[1].source = shaderLibrary->load(getAssetPath("shaders/rhi/debug_point.fs"));
  desc.vertexBuffers = {
      {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}},
      {20, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X4, 0, 1}, {VertexFormat::FLOAT32, 16, 2}}}};
  desc.topology = PrimitiveTopology::POINT_LIST;
  desc.label = "debug_point_pipeline";
  pointPipeline_ = device_->createGraphicsPipeline(desc);
  // Must follow creation of the depth-tested pipeline, which would otherwise pick up these
  // settings. Overlay points pass every depth test and leave the depth buffer unchanged.
  desc.depthStencil->depthWriteEnabled = false;
  desc.depthStencil->depthCompare = CompareFunction::ALWAYS;
  desc.label = "debug_point_overlay_pipeline";
  pointOverlayPipeline_ = device_->createGraphicsPipeline(desc);
}

void DebugRenderer::logLines(const std::string& name, const std::vector<glm::vec3>& starts,
                             const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, float width,
                             bool hidden) {
  // An empty name is ignored before the length checks, so it never throws.
  if (name.empty()) return;
  if (starts.size() != ends.size()) {
    throw std::invalid_argument("DebugRenderer::logLines requires starts and ends to have the same length.");
  }
  if (colors.size() > 1 && colors.size() != starts.size()) {
    throw std::invalid_argument(
        "DebugRenderer::logLines colors must be empty, length 1, or match the number of lines.");
  }
  // Creates the batch on first use; a later log under the same name reuses its buffer and vector
  // storage.
  LineBatch& batch = lines_[name];
  batch.vertices.clear();
  batch.vertices.reserve(2 * starts.size());
  batch.width = atLeastOne(width);
  batch.hidden = hidden;
  for (size_t i = 0; i < starts.size(); ++i) {
    const glm::vec4 color = colorOf(colors, i);
    // Both ends get the same colour, and each start is followed by its end as a line list expects:
    // 3 segments make 6 vertices.
    batch.vertices.push_back({starts[i], color});
    batch.vertices.push_back({ends[i], color});
  }
  ensureLineBatchGpu(batch);
}

void DebugRenderer::logAxes(const std::string& name, const glm::vec3& origin, const glm::vec3& xAxis,
                            const glm::vec3& yAxis, const glm::vec3& zAxis, float length, float width, bool hidden) {
  // A NaN length fails the comparison and becomes 0 too.
  const float l = length > 0.0f ? length : 0.0f;
  logLines(name, {origin, origin, origin},
           {origin + direction(xAxis) * l, origin + direction(yAxis) * l, origin + direction(zAxis) * l},
           {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, width, hidden);
}

void DebugRenderer::logAxes(const std::string& name, const glm::mat4& transform, float length, float width,
                            bool hidden) {
  // The other overload normalises the axes, so scale in the matrix does not affect drawn length:
  // axes scaled by 5 with length 2 still give 2-unit segments.
  logAxes(name, glm::vec3(transform[3]), glm::vec3(transform[0]), glm::vec3(transform[1]), glm::vec3(transform[2]),
          length, width, hidden);
}

void DebugRenderer::logPoints(const std::string& name, std::span<const glm::vec3> points,
                              std::span<const glm::vec4> colors, float size, bool hidden, bool overlay) {
  if (name.empty()) return;
  if (colors.size() > 1 && colors.size() != points.size()) {
    throw std::invalid_argument(
        "DebugRenderer::logPoints colors must be empty, length 1, or match the number of points.");
  }
  PointBatch& batch = points_[name];
  batch.hidden = hidden;
  batch.overlay = overlay;
  const float s = atLeastOne(size);
  // Colours and size as the attribute buffer holds them: only the positions
  // change. Per-point colours are compared, which costs less than writing.
  const bool sameAttributes =
      s == batch.size && colors.size() == batch.colors.size() &&
      std::equal(colors.begin(), colors.end(), batch.colors.begin()) &&
      (colors.size() <= 1 || points.size() == batch.positions.size());
  if (!sameAttributes) {
    batch.size = s;
    batch.colors.assign(colors.begin(), colors.end());
    batch.attributesWritten = 0;
  }
  batch.positions.assign(points.begin(), points.end());
  ensurePointBatchGpu(batch);
}

void DebugRenderer::clearLines(const std::string& name) {
  // Only the vertices go; the entry and its buffer stay for the next log under this name.
  if (auto it = lines_.find(name); it != lines_.end()) it->second.vertices.clear();
}

void DebugRenderer::clearPoints(const std::string& name) {
  // Colours, size and the written count survive, so relogging with the same single colour need not
  // upload attributes again.
  if (auto it = points_.find(name); it != points_.end()) it->second.positions.clear();
}

template <typename Batch>
bool DebugRenderer::reserveGpu(Batch& batch, uint64_t n, uint64_t vertexBytes, const char* label) {
  // Also returns here for n = 0, so an empty batch never creates a buffer.
  if (batch.capacity >= n) return false;
  // Doubling leaves room to grow: 3 elements reserve 8, 9 reserve 18. Old contents are not copied,
  // so the caller must write everything again.
  const uint64_t capacity = std::max<uint64_t>(2 * n, kMinVertexCapacity);
  batch.buffer =
      device_->createBuffer({capacity * vertexBytes, BufferUsage::VERTEX | BufferUsage::COPY_DST, label}, nullptr);
  batch.capacity = capacity;
  return true;
}

void DebugRenderer::ensureLineBatchGpu(LineBatch& batch) {
  if (!device_) return;
  const uint64_t n = batch.vertices.size();
  if (!reserveGpu(batch, n, sizeof(LineVertex), "debug_line_vertices") && n == 0) return;
  batch.buffer->setData(batch.vertices.data(), n * sizeof(LineVertex), 0);
}

void DebugRenderer::ensurePointBatchGpu(PointBatch& batch) {
  if (!device_) return;
  const uint64_t n = batch.positions.size();
  if (reserveGpu(batch, n, sizeof(glm::vec3), "debug_point_positions")) {
    // reserveGpu has already raised the capacity, so both streams hold the same number of points.
    const BufferDesc attributes{batch.capacity * sizeof(PointAttributes), BufferUsage::VERTEX | BufferUsage::COPY_DST,
                                "debug_point_attributes"};
    batch.attributeBuffer = device_->createBuffer(attributes, nullptr);
    batch.attributesWritten = 0;
  } else if (n == 0) {
    return;
  }
  batch.buffer->setData(batch.positions.data(), n * sizeof(glm::vec3), 0);
  // Shrinking keeps the higher count: 100 white points, then 40, then 100 again upload attributes
  // once.
  if (batch.attributesWritten >= n) return;
  // Only the points past those written when the colouring is uniform.
  const uint64_t first = batch.colors.size() > 1 ? 0 : batch.attributesWritten;
  attributeScratch_.resize(n - first);
  for (uint64_t i = first; i < n; ++i) attributeScratch_[i - first] = {colorOf(batch.colors, i), batch.size};
  batch.attributeBuffer->setData(attributeScratch_.data(), (n - first) * sizeof(PointAttributes),
                                 first * sizeof(PointAttributes));
  batch.attributesWritten = n;
}

namespace {
uint64_t vertexCount(const DebugRenderer::LineBatch& batch) { return batch.vertices.size(); }
uint64_t vertexCount(const DebugRenderer::PointBatch& batch) { return batch.positions.size(); }

template <typename Batch>
bool drawable(const Batch& batch) {
  return !batch.hidden && vertexCount(batch) != 0 && batch.buffer;
}
}  // namespace

bool DebugRenderer::hasDraws() const {
  // Looks at the batches alone; record checks the pipelines.
  return std::any_of(lines_.begin(), lines_.end(), [](const auto& e) { return drawable(e.second); }) ||
         std::any_of(points_.begin(), points_.end(), [](const auto& e) { return drawable(e.second); });
}

void DebugRenderer::record(RenderPassEncoder& encoder) const {
  if (!linePipeline_ || !pointPipeline_ || !pointOverlayPipeline_) return;
  // The map is sorted, so batches are drawn in name order, all lines before any points.
  for (const auto& [name, batch] : lines_) {
    if (!drawable(batch)) continue;
    encoder.setPipeline(linePipeline_.get());
    encoder.setBindGroup(0, frameGroup_);
    encoder.setLineWidth(batch.width);
    encoder.setVertexBuffer(0, batch.buffer.get(), 0);
    encoder.draw(static_cast<uint32_t>(batch.vertices.size()), 1, 0, 0);
  }
  for (const auto& [name, batch] : points_) {
    if (!drawable(batch)) continue;
    encoder.setPipeline(batch.overlay ? pointOverlayPipeline_.get() : pointPipeline_.get());
    encoder.setBindGroup(0, frameGroup_);
    encoder.setVertexBuffer(0, batch.buffer.get(), 0);
    // Slots follow the order of the vertex layouts in init. This buffer exists whenever the
    // position buffer does, as both are made together.
    encoder.setVertexBuffer(1, batch.attributeBuffer.get(), 0);
    encoder.draw(static_cast<uint32_t>(batch.positions.size()), 1, 0, 0);
  }
}

}  // namespace HX
