// Bodies of the App methods that move NumPy arrays: pixel read-back,
// per-handle renderable updates and debug points (read through views: a
// float32 C-contiguous argument, or float64 transforms, are not copied here;
// the engine makes the one copy), and debug lines and axes (copied into
// vectors). Every check runs before the one
// engine call, so a refused argument changes nothing in the application.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "python/bind_app.h"

namespace HX::Python {

namespace {

// Copies `bytes` into `pixels` ([H, W, 3]). No bytes for a non-empty array
// means no frame has been presented yet (the App reads nothing before its
// first frame); any other count means the size changed under the read. Both
// are errors naming the call, never an array of uninitialised memory.
py::array_t<uint8_t> filled(py::array_t<uint8_t> pixels, const std::vector<uint8_t>& bytes, const char* call) {
  if (bytes.empty() && pixels.size() != 0)
    throw std::runtime_error(std::string(call) +
                             ": there is no rendered frame to read; call initialize() and render_frame_once() first");
  if (bytes.size() != static_cast<size_t>(pixels.size()))
    throw std::runtime_error(std::string(call) + ": the frame read has " + std::to_string(bytes.size()) +
                             " bytes, not the " + std::to_string(pixels.size()) + " of its size");
  if (!bytes.empty()) std::memcpy(pixels.mutable_data(), bytes.data(), bytes.size());
  return pixels;
}

}  // namespace

py::array_t<uint8_t> readRgbPixels(App& app, bool flipY) {
  // The scene image's size: the window's, except in the editor layout, where
  // the scene is rendered at the viewport panel's size.
  py::array_t<uint8_t> pixels({static_cast<py::ssize_t>(app.getSceneHeight()),
                               static_cast<py::ssize_t>(app.getSceneWidth()), static_cast<py::ssize_t>(3)});
  return filled(std::move(pixels), app.readRgbPixels(flipY), "read_rgb_pixels");
}

py::array_t<uint8_t> readRgbPixelsResized(App& app, int width, int height, bool flipY) {
  // Created first: a negative size fails with NumPy's own error before any
  // read-back.
  py::array_t<uint8_t> pixels(
      {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(3)});
  return filled(std::move(pixels), app.readRgbPixelsResized(width, height, flipY), "read_rgb_pixels_resized");
}

void updateRenderableTransforms(App& app, uint32_t handle, const MatrixArray& transforms,
                                const std::optional<FloatArray>& colors) {
  const InstanceMatrices matrices = instanceMatrixView(transforms, "transforms");
  ArrayView<glm::vec4> rgba;
  if (colors) {
    rgba = vec4ArrayView(*colors, "colors");
    if (rgba.count != matrices.size() && rgba.count != 1)
      throw py::value_error("colors must have length 1 or match transforms");
  }
  app.updateRenderableTransforms(handle, matrices, InstanceColors(rgba.data, rgba.count));
}

void setRenderableColors(App& app, uint32_t handle, const FloatArray& colors) {
  const ArrayView<glm::vec4> rgba = vec4ArrayView(colors, "colors");
  app.setRenderableColors(handle, rgba.count ? glm::value_ptr(*rgba.data) : nullptr, rgba.count);
}

void updateRenderableGeometry(App& app, uint32_t handle, const FloatArray& positions,
                              const std::optional<FloatArray>& normals) {
  const ArrayView<glm::vec3> p = vec3ArrayView(positions, "positions");
  ArrayView<glm::vec3> n;
  if (normals) {
    n = vec3ArrayView(*normals, "normals");
    if (n.count != p.count) throw py::value_error("normals must match positions length");
  }
  app.updateRenderableGeometry(handle, p.count ? glm::value_ptr(*p.data) : nullptr,
                               n.count ? glm::value_ptr(*n.data) : nullptr, p.count, n.count);
}

void updateRenderableSkinningMatrices(App& app, uint32_t handle, const FloatArray& boneMatrices) {
  const ArrayView<float> matrices = mat4ArrayView(boneMatrices, "bone_matrices");
  app.updateRenderableSkinningMatrices(handle, matrices.data, matrices.count);
}

void logDebugLines(App& app, const std::string& path, const FloatArray& starts, const FloatArray& ends,
                   const std::optional<FloatArray>& colors, float width, bool hidden) {
  const std::vector<glm::vec3> a = vec3Array(starts, "starts");
  const std::vector<glm::vec3> b = vec3Array(ends, "ends");
  if (a.size() != b.size()) throw py::value_error("starts and ends must have the same length");
  std::vector<glm::vec4> rgba;
  if (colors) rgba = vec4Array(*colors, "colors");
  if (rgba.size() > 1 && rgba.size() != a.size())
    throw py::value_error("colors must be empty, length 1, or match lines");
  app.logDebugLines(path, a, b, rgba, width, hidden);
}

void logDebugAxes(App& app, const std::string& path, const FloatArray& transform, float length, float width,
                  bool hidden) {
  const ArrayView<float> block = mat4ArrayView(transform, "transform");
  if (block.count != 1) throw py::value_error("transform must be a single matrix with shape [16] or [4, 4]");
  // Row-major: element (r, c) is float 4r + c, the translation in the last column.
  app.logDebugAxes(path, glm::transpose(glm::make_mat4(block.data)), length, width, hidden);
}

void logDebugPoints(App& app, const std::string& path, const FloatArray& points,
                    const std::optional<FloatArray>& colors, float size, bool hidden, bool overlay) {
  const ArrayView<glm::vec3> p = vec3ArrayView(points, "points");
  ArrayView<glm::vec4> rgba;
  if (colors) rgba = vec4ArrayView(*colors, "colors");
  if (rgba.count > 1 && rgba.count != p.count)
    throw py::value_error("colors must be empty, length 1, or match points");
  app.logDebugPoints(path, {p.data, p.count}, {rgba.data, rgba.count}, size, hidden, overlay);
}

}  // namespace HX::Python
