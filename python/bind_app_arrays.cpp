// Bodies of the App methods that move NumPy arrays: pixel read-back now;
// every check runs before the one engine call, so a refused argument
// changes nothing in the application.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/bind_app.h"

namespace HX::Python {

namespace {

// Copies `bytes` into `pixels` ([H, W, 3]). A read-back that yields any
// other byte count read no frame (nothing initialised or rendered yet, or
// the size changed under it): an error naming the call, never an array of
// uninitialised memory.
py::array_t<uint8_t> filled(py::array_t<uint8_t> pixels, const std::vector<uint8_t>& bytes, const char* call) {
  if (bytes.size() != static_cast<size_t>(pixels.size()))
    throw std::runtime_error(std::string(call) + ": no frame was read (" + std::to_string(bytes.size()) +
                             " bytes for " + std::to_string(pixels.size()) +
                             "); initialize the App and render a frame first");
  if (!bytes.empty()) std::memcpy(pixels.mutable_data(), bytes.data(), bytes.size());
  return pixels;
}

}  // namespace

py::array_t<uint8_t> readRgbPixels(App& app, bool flipY) {
  py::array_t<uint8_t> pixels({static_cast<py::ssize_t>(app.getHeight()), static_cast<py::ssize_t>(app.getWidth()),
                               static_cast<py::ssize_t>(3)});
  return filled(std::move(pixels), app.readRgbPixels(flipY), "read_rgb_pixels");
}

py::array_t<uint8_t> readRgbPixelsResized(App& app, int width, int height, bool flipY) {
  // Created first: a negative size fails with NumPy's own error before any
  // read-back.
  py::array_t<uint8_t> pixels(
      {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), static_cast<py::ssize_t>(3)});
  return filled(std::move(pixels), app.readRgbPixelsResized(width, height, flipY), "read_rgb_pixels_resized");
}

}  // namespace HX::Python
