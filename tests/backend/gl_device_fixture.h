#pragma once
// Test fixture of the OpenGL device tests: a hidden 4.1 core window current
// on the test thread, an initialised OpenGLDevice, standard error watched
// for unexpected output, and helpers that build small targets and pipelines
// and read pixels back through the test's own framebuffer.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "backend/opengl_device.h"
#include "backend/opengl_texture.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace HX::Test {

// A colour texture with its full view, usable as attachment and sampled.
struct ColorTarget {
  std::unique_ptr<Backend::Texture> texture;
  std::unique_ptr<Backend::TextureView> view;
  std::unique_ptr<Backend::RenderTarget> target;
};

// The message of the E that `call` throws, or "no exception"; exceptions of
// other types propagate and fail the test.
template <typename E, typename Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

inline const char* kFullscreenVertex = R"(#version 410 core
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

inline std::string solidFragment(float r, float g, float b, float a) {
  return "#version 410 core\nout vec4 color;\nvoid main() { color = vec4(" + std::to_string(r) + ", " +
         std::to_string(g) + ", " + std::to_string(b) + ", " + std::to_string(a) + "); }\n";
}

// Swaps one of epoxy's public dispatch pointers (epoxy_glGetString, ...) for
// the scope, to play a driver that answers differently or to watch what the
// device asks of the driver. The entry point must
// have been called before, so that epoxy's lazy resolver has written the real
// function already and never writes over the replacement.
template <typename Fn>
class ScopedEntryPoint {
 public:
  ScopedEntryPoint(Fn& slot, Fn replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedEntryPoint() { slot_ = saved_; }
  ScopedEntryPoint(const ScopedEntryPoint&) = delete;
  ScopedEntryPoint& operator=(const ScopedEntryPoint&) = delete;

 private:
  Fn& slot_;
  Fn saved_;
};

// Members are public so that table-driven cases can reach them.
class GLDeviceTest : public NoUnexpectedWarnings {
 public:
  void SetUp() override {
    NoUnexpectedWarnings::SetUp();
    window_ = std::make_unique<GLTestWindow>();
    device_ = std::make_unique<Backend::OpenGLDevice>();
    StreamCapture out(std::cout);
    device_->initialize();
  }

  void TearDown() override {
    {
      StreamCapture out(std::cout);
      device_.reset();
    }
    window_.reset();
    NoUnexpectedWarnings::TearDown();
  }

  Backend::OpenGLDevice& device() { return *device_; }

  std::unique_ptr<Backend::Texture> makeTexture(uint32_t w, uint32_t h, Backend::TextureFormat format,
                                                uint32_t samples = 1, const void* pixels = nullptr) {
    using namespace Backend;
    TextureResourceDesc desc;
    desc.width = w;
    desc.height = h;
    desc.format = format;
    desc.sampleCount = samples;
    desc.usage = samples > 1 ? TextureUsage::RENDER_ATTACHMENT
                             : TextureUsage::RENDER_ATTACHMENT | TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_SRC;
    std::optional<TextureInitialData> initial;
    if (pixels) initial = TextureInitialData{pixels, uint64_t{w} * h * toBytes(format), 0};
    return device_->createTexture(desc, initial ? &*initial : nullptr);
  }

  std::unique_ptr<Backend::TextureView> viewOf(Backend::Texture* texture) {
    return device_->createTextureView(texture, Backend::TextureViewDesc{});
  }

  ColorTarget makeColorTarget(uint32_t w = 64, uint32_t h = 64,
                              Backend::TextureFormat format = Backend::TextureFormat::RGBA8_UNORM,
                              Backend::LoadOp load = Backend::LoadOp::CLEAR,
                              std::array<float, 4> clear = {0, 0, 0, 1}) {
    ColorTarget t;
    t.texture = makeTexture(w, h, format);
    t.view = viewOf(t.texture.get());
    Backend::RenderPassDesc pass;
    Backend::ColorAttachmentDesc color;
    color.view = t.view.get();
    color.loadOp = load;
    color.clearColor = clear;
    pass.colorAttachments.push_back(color);
    pass.label = "test_target";
    t.target = device_->createRenderTarget(pass);
    return t;
  }

  // A pipeline drawing into one colour target of `format`.
  std::unique_ptr<Backend::GraphicsPipeline> makePipeline(
      const std::string& vertex, const std::string& fragment,
      Backend::TextureFormat format = Backend::TextureFormat::RGBA8_UNORM,
      std::vector<Backend::VertexBufferLayout> buffers = {}, Backend::PipelineLayout* layout = nullptr,
      uint32_t samples = 1) {
    using namespace Backend;
    GraphicsPipelineDesc desc;
    desc.shader.stages = {{vertex, ShaderType::VERTEX, "main"}, {fragment, ShaderType::FRAGMENT, "main"}};
    desc.cullMode = CullMode::NONE;
    desc.colorTargets.push_back(ColorTargetState{format, std::nullopt, ColorWriteMask::ALL});
    desc.vertexBuffers = std::move(buffers);
    desc.layout = layout;
    desc.sampleCount = samples;
    return device_->createGraphicsPipeline(desc);
  }

  // Records one pass on target drawing the full-screen triangle with pipeline.
  static void recordFullscreen(Backend::CommandEncoder& encoder, Backend::RenderTarget* target,
                               Backend::GraphicsPipeline* pipeline) {
    auto pass = encoder.beginRenderPass(target);
    pass->setViewport(0, 0, static_cast<float>(target->getWidth()), static_cast<float>(target->getHeight()), 0, 1);
    pass->setPipeline(pipeline);
    pass->draw(3, 1, 0, 0);
    pass->end();
  }

  void submit(Backend::CommandEncoder& encoder) {
    auto buffer = encoder.finish();
    device_->submit(*buffer);
  }

  // RGBA8 pixel (x, y) of a texture, read through a framebuffer of the test's
  // own (GL rows: y = 0 is the bottom row).
  static std::array<uint8_t, 4> readPixel(Backend::Texture* texture, int x, int y) {
    std::array<uint8_t, 4> rgba{};
    readWith(texture, [&] { glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()); });
    return rgba;
  }
  static std::array<float, 4> readPixelFloat(Backend::Texture* texture, int x, int y) {
    std::array<float, 4> rgba{};
    readWith(texture, [&] { glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba.data()); });
    return rgba;
  }

  static GLint glInteger(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
  }

  std::unique_ptr<GLTestWindow> window_;
  std::unique_ptr<Backend::OpenGLDevice> device_;

 private:
  static uint64_t toBytes(Backend::TextureFormat format) { return Backend::toGLTextureFormat(format).bytesPerPixel; }

  template <typename Read>
  static void readWith(Backend::Texture* texture, Read read) {
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(texture->getNativeHandle()), 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    read();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    glDeleteFramebuffers(1, &fbo);
  }
};

}  // namespace HX::Test
