// Pixel read-back and PNG files of the App: the presented image as packed
// RGB bytes, screenshots of the main view and captures of the scene-camera
// preview under ./tmp.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

// The PNG writer stays private to this file.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "app/app.h"
#include "app/capture_files.h"
#include "backend/graphics_device.h"
#include "render/post_processor.h"

namespace HX {

namespace fs = std::filesystem;
using Backend::Framebuffer;
using Backend::Texture;

std::string timestampedCaptureName(std::string_view prefix, uint64_t frameIndex) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{}{}_{}_{:03d}", prefix, frameIndex, stamp, static_cast<int>(millis));
}

bool makeCaptureDirectory(const fs::path& directory, const char* failureFormat) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (!error) return true;
  fmt::print(fmt::runtime(failureFormat), directory.string(), error.message());
  return false;
}

namespace {

// The framebuffer's colour size, or {0, 0} without a usable colour texture.
std::pair<int, int> colourSize(Framebuffer& framebuffer) {
  Texture* colour = framebuffer.getColorTexture();
  if (!colour || colour->getWidth() <= 0 || colour->getHeight() <= 0) return {0, 0};
  return {colour->getWidth(), colour->getHeight()};
}

// The PNG encoder's output, written through a file this code opened so that
// a failure keeps its errno (stb's own writer drops it).
struct PngFile {
  std::FILE* file;
  bool failed = false;
};

// At the framebuffer's own size (top row first when flipped). False when
// nothing was read or the bytes do not cover exactly width × height RGB
// pixels (a PNG is never written from more or fewer bytes than were read;
// *error stays 0), or when the file cannot be written (*error is the errno
// and no partial file is left behind).
bool writeFramebufferPNG(Framebuffer& framebuffer, const std::string& path, bool flipVertically, int* error) {
  const auto [w, h] = colourSize(framebuffer);
  if (w <= 0) return false;
  const std::vector<uint8_t> pixels = framebuffer.readColorPixels(flipVertically);
  if (pixels.empty() || pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return false;
  PngFile out{std::fopen(path.c_str(), "wb")};
  if (out.file == nullptr) {
    if (error) *error = errno;
    return false;
  }
  const auto write = [](void* context, void* data, int size) {
    auto* png = static_cast<PngFile*>(context);
    if (!png->failed && std::fwrite(data, 1, static_cast<size_t>(size), png->file) != static_cast<size_t>(size))
      png->failed = true;
  };
  const bool encoded = stbi_write_png_to_func(write, &out, w, h, 3, pixels.data(), w * 3) != 0;
  const int writeErrno = out.failed ? errno : 0;
  const bool closed = std::fclose(out.file) == 0;
  if (encoded && !out.failed && closed) return true;
  const int reason = writeErrno != 0 ? writeErrno : (!closed ? errno : EIO);
  std::remove(path.c_str());
  if (error) *error = reason != 0 ? reason : EIO;
  return false;
}

}  // namespace

// Only a presented frame is read: the scene framebuffer exists from
// initialize on, but holds no picture until the first frame has drawn it.
std::vector<uint8_t> App::readRgbPixels(bool flipVertically) {
  return presentedFramebuffer ? presentedFramebuffer->readColorPixels(flipVertically) : std::vector<uint8_t>{};
}

std::vector<uint8_t> App::readRgbPixelsResized(int w, int h, bool flipVertically) {
  return presentedFramebuffer ? presentedFramebuffer->readColorPixelsResized(w, h, flipVertically)
                              : std::vector<uint8_t>{};
}

Texture* App::getPresentedTexture() const {
  return presentedFramebuffer ? presentedFramebuffer->getColorTexture() : nullptr;
}

bool App::writePixelsPNG(const std::string& path, bool flipVertically, int* error) {
  if (error) *error = 0;
  return presentedFramebuffer && writeFramebufferPNG(*presentedFramebuffer, path, flipVertically, error);
}

bool App::writeScreenshotFrame() {
  const fs::path directory = fs::path(".") / "tmp";
  if (!makeCaptureDirectory(directory, "Failed to create screenshot directory {}: {}\n")) return false;
  const std::string path = (directory / (timestampedCaptureName("", frameIndex) + ".png")).string();
  const bool ok = writePixelsPNG(path, true);
  fmt::print(fmt::runtime(ok ? "Saved screenshot: {}\n" : "Failed to save screenshot: {}\n"), path);
  return ok;
}

bool App::writeActiveSceneCameraPreviewPNG(int w, int h, float aspect) {
  const Texture* preview = renderActiveSceneCameraPreview(w, h, aspect);
  if (!preview || preview->getWidth() <= 0 || preview->getHeight() <= 0) return false;
  Framebuffer* source = previewPostProcessor ? previewPostProcessor->getOutputFramebuffer() : nullptr;
  if (!source) source = previewFramebuffer.get();
  if (!source || colourSize(*source).first <= 0) return false;

  const fs::path directory = fs::path(".") / "tmp" / "camera_view";
  if (!makeCaptureDirectory(directory, "Failed to create camera screenshot directory {}: {}\n")) return false;
  const std::string path = (directory / (timestampedCaptureName("camera_view_", frameIndex) + ".png")).string();
  const bool ok = writeFramebufferPNG(*source, path, true, nullptr);
  fmt::print(fmt::runtime(ok ? "Saved camera screenshot: {}\n" : "Failed to save camera screenshot: {}\n"), path);
  return ok;
}

}  // namespace HX
