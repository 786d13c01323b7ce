#pragma once
// An initialised App (320x240, headless, native scene) for the bridge tests
// that draw: every test is its own CTest process, so each gets the one App
// of its process. Frames are rendered offscreen from a camera of the test's
// own and read back as RGB rows, bottom row first.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "app/app.h"
#include "backend/graphics_device.h"
#include "foundation/camera.h"
#include "gl_test_context.h"
#include "render/material.h"

namespace HX::Test {

class BridgeAppTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ensureGlfw(&error)) << error;
    const char* src = std::getenv("HALVEX_SOURCE_DIR");
    setenv("HALVEX_ASSETS_ROOT", (std::string(src ? src : ".") + "/assets").c_str(), 1);
    app_ = std::make_unique<App>();
    app_->initialize(kWidth, kHeight, true, UpAxis::Y, Backend::BackendType::OPENGL, Scene::BackendType::NATIVE,
                     true);
    ASSERT_TRUE(app_->isInitialized());
    pinGlLibraries();
    app_->getRenderer().backgroundSettings.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
    target_ = app_->getGraphicsDevice()->createFramebuffer(
        Backend::FramebufferDesc{kWidth, kHeight, false, true, 0, Backend::FramebufferColorFormat::RGBA8});
  }
  void TearDown() override {
    target_.reset();
    app_.reset();
    unsetenv("HALVEX_ASSETS_ROOT");
  }

  // A camera at `eye` looking at `target`, sized to the frame.
  static Camera cameraAt(const glm::vec3& eye, const glm::vec3& target) {
    Camera camera(eye, target, UpAxis::Y);
    camera.updateViewMatrix();
    camera.updateProjMatrix(kWidth, kHeight);
    return camera;
  }

  std::vector<uint8_t> renderFrame(Camera& camera) {
    app_->renderSceneToFramebuffer(camera, target_.get(), kWidth, kHeight, true);
    return target_->readColorPixels(false);
  }

  // Pixel (x, y) of a frame, y = 0 the bottom row, as floats in [0, 1].
  static glm::vec3 pixel(const std::vector<uint8_t>& rgb, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
    return glm::vec3(rgb[i], rgb[i + 1], rgb[i + 2]) / 255.0f;
  }

  // The pixel a world point falls on (y = 0 the bottom row).
  static glm::ivec2 project(const Camera& camera, const glm::vec3& p) {
    const glm::vec4 clip = camera.projMatrix * camera.viewMatrix * glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::ivec2((ndc * 0.5f + 0.5f) * glm::vec2(kWidth, kHeight));
  }

  std::unique_ptr<App> app_;
  std::unique_ptr<Backend::Framebuffer> target_;
  VertexColorMaterial material_;
};

}  // namespace HX::Test
