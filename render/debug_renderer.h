#pragma once
// DebugRenderer: named, persistent batches of debug line segments and points
// in world space, drawn in the rasteriser's overlay pass (RGBA16F, 4 samples,
// DEPTH24_STENCIL8). Logging under a name replaces that batch's contents and
// settings; a batch stays on screen until cleared, replaced or hidden. Lines
// are depth-tested; points depth-tested or, per batch, drawn over everything.
// Each batch's vertex buffers are written only when the batch is logged; a
// point batch keeps positions apart from colours and sizes, so logging new
// positions with the same colouring writes the positions alone.
//
// Widths and sizes are pixels (at least 1). Owns its pipelines and buffers;
// the device, frame layout and group and the shader library are not owned.
// Render thread only. Throws std::invalid_argument for mismatched inputs
// (before the batch is touched) and from init without a shader library.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"

namespace HX {

class ShaderLibrary;

class DebugRenderer {
 public:
  struct LineVertex {
    glm::vec3 position{0.0f};  // world units
    glm::vec4 color{1.0f};
  };
  // A point's colour and size, the second vertex stream of point batches.
  struct PointAttributes {
    glm::vec4 color{1.0f};
    float size = 1.0f;  // pixels
  };
  struct LineBatch {
    std::unique_ptr<Backend::Buffer> buffer;  // absent until first uploaded
    std::vector<LineVertex> vertices;         // start, end per segment
    uint64_t capacity = 0;                    // vertices the buffer holds
    float width = 1.0f;
    bool hidden = false;
  };
  struct PointBatch {
    std::unique_ptr<Backend::Buffer> buffer;            // positions, absent until first uploaded
    std::unique_ptr<Backend::Buffer> attributeBuffer;   // PointAttributes, beside buffer
    std::vector<glm::vec3> positions;                   // world units
    std::vector<glm::vec4> colors;                      // as logged: none (white), one for all, or one each
    float size = 1.0f;                                  // pixels
    uint64_t capacity = 0;                              // points the buffers hold
    bool hidden = false;
    bool overlay = false;  // false: depth-tested
    // Leading points whose attributes attributeBuffer holds for the current
    // colours and size; 0 when they are to be written.
    uint64_t attributesWritten = 0;
  };

  DebugRenderer();
  ~DebugRenderer();
  DebugRenderer(const DebugRenderer&) = delete;
  DebugRenderer& operator=(const DebugRenderer&) = delete;

  // Null device, layout or group: batches are kept but never drawn.
  void init(Backend::GraphicsDevice* device, Backend::BindGroupLayout* frameLayout, Backend::BindGroup* frameGroup,
            ShaderLibrary* shaderLibrary);

  // colors: empty (white), one for all, or one per segment.
  void logLines(const std::string& name, const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                const std::vector<glm::vec4>& colors, float width, bool hidden);
  // Segments origin → origin + normalised axis × length, red, green, blue; a
  // zero (or non-finite) axis and a non-positive length give a zero-length
  // segment at the origin.
  void logAxes(const std::string& name, const glm::vec3& origin, const glm::vec3& xAxis, const glm::vec3& yAxis,
               const glm::vec3& zAxis, float length, float width, bool hidden);
  // Origin from the translation column, axes from the first three columns.
  void logAxes(const std::string& name, const glm::mat4& transform, float length, float width, bool hidden);
  // colors: empty (white), one for all, or one per point. The arrays are
  // read, not kept.
  void logPoints(const std::string& name, std::span<const glm::vec3> points, std::span<const glm::vec4> colors,
                 float size, bool hidden, bool overlay);
  void logPoints(const std::string& name, const std::vector<glm::vec3>& points, const std::vector<glm::vec4>& colors,
                 float size, bool hidden, bool overlay) {
    logPoints(name, std::span<const glm::vec3>(points), std::span<const glm::vec4>(colors), size, hidden, overlay);
  }
  void clearLines(const std::string& name);
  void clearPoints(const std::string& name);

  bool hasDraws() const;
  void record(Backend::RenderPassEncoder& encoder) const;

  const std::map<std::string, LineBatch>& lineBatches() const { return lines_; }
  const std::map<std::string, PointBatch>& pointBatches() const { return points_; }

 private:
  void ensureLineBatchGpu(LineBatch& batch);
  void ensurePointBatchGpu(PointBatch& batch);
  // The batch's buffer (and attribute buffer) hold at least n vertices
  // afterwards; true when they were made anew.
  template <typename Batch>
  bool reserveGpu(Batch& batch, uint64_t n, uint64_t vertexBytes, const char* label);

  Backend::GraphicsDevice* device_ = nullptr;
  std::map<std::string, LineBatch> lines_;
  std::map<std::string, PointBatch> points_;
  std::vector<PointAttributes> attributeScratch_;  // what a point upload writes, reused
  Backend::BindGroup* frameGroup_ = nullptr;
  std::array<std::unique_ptr<Backend::BindGroupLayout>, 3> reservedLayouts_;
  std::unique_ptr<Backend::PipelineLayout> pipelineLayout_;
  std::unique_ptr<Backend::GraphicsPipeline> linePipeline_;
  std::unique_ptr<Backend::GraphicsPipeline> pointPipeline_;
  std::unique_ptr<Backend::GraphicsPipeline> pointOverlayPipeline_;
};

}  // namespace HX
