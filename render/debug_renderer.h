#pragma once
// Named batches of debug lines and points drawn over the scene.
//
// Minimal form: batches are validated and kept by name on the CPU; nothing
// is uploaded or recorded. hasDraws tells whether a visible, non-empty batch
// exists. Render thread only.
// Throws std::invalid_argument for mismatched starts/ends or colour counts.

#include <map>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "render/shader_library.h"

namespace HX {

class DebugRenderer {
 public:
  void init(Backend::GraphicsDevice* device, Backend::BindGroupLayout* frameLayout, Backend::BindGroup* frameGroup,
            ShaderLibrary* shaders);
  void logLines(const std::string& name, const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                const std::vector<glm::vec4>& colors, float width, bool hidden);
  void logAxes(const std::string& name, const glm::vec3& origin, const glm::vec3& xAxis, const glm::vec3& yAxis,
               const glm::vec3& zAxis, float length, float width, bool hidden);
  void logAxes(const std::string& name, const glm::mat4& transform, float length, float width, bool hidden);
  void logPoints(const std::string& name, const std::vector<glm::vec3>& points, const std::vector<glm::vec4>& colors,
                 float size, bool hidden, bool overlay);
  void clearLines(const std::string& name);
  void clearPoints(const std::string& name);
  bool hasDraws() const;
  void record(Backend::RenderPassEncoder&) const {}

 private:
  struct Batch {
    size_t count = 0;  // segments or points
    bool hidden = false;
  };
  std::map<std::string, Batch> lines_;
  std::map<std::string, Batch> points_;
};

}  // namespace HX
