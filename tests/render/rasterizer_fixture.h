#pragma once
// Fixture of the rasteriser tests: the OpenGL device fixture with one
// rasteriser on its device, and read-back of the rasteriser's uniform blocks.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "../backend/gl_device_fixture.h"
#include "backend/opengl_buffer.h"
#include "render/rasterizer.h"

namespace HX::Test {

// Points HALVEX_ASSETS_ROOT at the checkout's assets/ (the shader files).
inline void useSourceAssets() {
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  ASSERT_TRUE(source && *source) << "tests run with HALVEX_SOURCE_DIR set";
  setenv("HALVEX_ASSETS_ROOT", (std::string(source) + "/assets").c_str(), 1);
}

class RasterizerTest : public GLDeviceTest {
 public:
  void SetUp() override {
    GLDeviceTest::SetUp();
    useSourceAssets();
    rasterizer = std::make_unique<Rasterizer>(device_.get());
  }
  void TearDown() override {
    rasterizer.reset();
    GLDeviceTest::TearDown();
  }

  std::unique_ptr<Rasterizer> rasterizer;
};

// The whole buffer as floats, read from the GPU.
inline std::vector<float> readFloats(Backend::Buffer* buffer) {
  auto* gl = dynamic_cast<Backend::OpenGLBuffer*>(buffer);
  EXPECT_NE(gl, nullptr);
  std::vector<float> out(buffer->getSize() / sizeof(float));
  glBindBuffer(GL_COPY_READ_BUFFER, gl->glName());
  glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(buffer->getSize()), out.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return out;
}

inline glm::vec4 vec4At(const std::vector<float>& floats, size_t byteOffset) {
  const float* p = floats.data() + byteOffset / sizeof(float);
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace HX::Test
