#include "render/debug_renderer.h"

#include <cmath>
#include <stdexcept>

#include <glm/geometric.hpp>

namespace HX {

void DebugRenderer::init(Backend::GraphicsDevice*, Backend::BindGroupLayout*, Backend::BindGroup*, ShaderLibrary*) {}

void DebugRenderer::logLines(const std::string& name, const std::vector<glm::vec3>& starts,
                             const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, float,
                             bool hidden) {
  if (name.empty()) return;
  if (starts.size() != ends.size()) {
    throw std::invalid_argument("DebugRenderer::logLines requires starts and ends to have the same length.");
  }
  if (!colors.empty() && colors.size() != 1 && colors.size() != starts.size()) {
    throw std::invalid_argument("DebugRenderer::logLines colors must be empty, length 1, or match the number of lines.");
  }
  lines_[name] = {starts.size(), hidden};
}

void DebugRenderer::logAxes(const std::string& name, const glm::vec3& origin, const glm::vec3& xAxis,
                            const glm::vec3& yAxis, const glm::vec3& zAxis, float length, float width, bool hidden) {
  const float l = length > 0.0f ? length : 0.0f;
  logLines(name, {origin, origin, origin},
           {origin + glm::normalize(xAxis) * l, origin + glm::normalize(yAxis) * l, origin + glm::normalize(zAxis) * l},
           {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, width, hidden);
}

void DebugRenderer::logAxes(const std::string& name, const glm::mat4& transform, float length, float width,
                            bool hidden) {
  logAxes(name, glm::vec3(transform[3]), glm::vec3(transform[0]), glm::vec3(transform[1]), glm::vec3(transform[2]),
          length, width, hidden);
}

void DebugRenderer::logPoints(const std::string& name, const std::vector<glm::vec3>& points,
                              const std::vector<glm::vec4>& colors, float, bool hidden, bool) {
  if (name.empty()) return;
  if (!colors.empty() && colors.size() != 1 && colors.size() != points.size()) {
    throw std::invalid_argument(
        "DebugRenderer::logPoints colors must be empty, length 1, or match the number of points.");
  }
  points_[name] = {points.size(), hidden};
}

void DebugRenderer::clearLines(const std::string& name) {
  if (auto it = lines_.find(name); it != lines_.end()) it->second.count = 0;
}

void DebugRenderer::clearPoints(const std::string& name) {
  if (auto it = points_.find(name); it != points_.end()) it->second.count = 0;
}

bool DebugRenderer::hasDraws() const {
  for (const auto* map : {&lines_, &points_}) {
    for (const auto& [name, batch] : *map) {
      if (batch.count > 0 && !batch.hidden) return true;
    }
  }
  return false;
}

}  // namespace HX
