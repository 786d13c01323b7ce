// The windowless context renders on the display HALVEX_EGL_DEVICE asks for:
// EGL's device platform (Mesa lists its software device there) by default or
// by index, Mesa's surfaceless platform when forced; a value naming no device
// fails with a message, and the next context still works.
#include "backend/windowless_gl_context.h"

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace HX::Backend {
namespace {

// HALVEX_EGL_DEVICE for the scope; null unsets it.
std::optional<std::string> value(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

struct PlatformCase {
  const char* name;
  const char* value;
  const char* description;
};

class WindowlessGLContextTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(WindowlessGLContextTest, RendersOnTheRequestedPlatformAndSaysSo) {
  const PlatformCase& c = GetParam();
  const HX::Test::ScopedEnv variable("HALVEX_EGL_DEVICE", value(c.value));
  ::testing::internal::CaptureStdout();
  std::unique_ptr<WindowlessGLContext> context;
  try {
    context = std::make_unique<WindowlessGLContext>(32, 16);
  } catch (const std::runtime_error& e) {
    ::testing::internal::GetCapturedStdout();
    FAIL() << e.what();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(context->description(), c.description);
  EXPECT_EQ(out.rfind("Windowless OpenGL on " + std::string(c.description) + ", renderer llvmpipe", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;

  ASSERT_TRUE(context->makeCurrent());
  EXPECT_GE(epoxy_gl_version(), 41);
  // A frame into the pbuffer: cleared, a scissored square in another colour.
  glViewport(0, 0, 32, 16);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(4, 4, 8, 8);
  glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  std::array<unsigned char, 4> inside{}, outside{};
  glReadPixels(6, 6, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside.data());
  glReadPixels(20, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside.data());
  EXPECT_EQ(inside, (std::array<unsigned char, 4>{255, 128, 0, 255}));
  EXPECT_EQ(outside, (std::array<unsigned char, 4>{0, 0, 255, 255}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  WindowlessGLContext::releaseCurrent();
}

// This machine's Mesa lists one software device on the device platform.
constexpr const char* kSoftwareDevice = "the EGL device platform, device 0 of 1 (software, EGL_MESA_device_software)";

INSTANTIATE_TEST_SUITE_P(
    Platforms, WindowlessGLContextTest,
    ::testing::Values(PlatformCase{"Unset", nullptr, kSoftwareDevice}, PlatformCase{"Index", "0", kSoftwareDevice},
                      PlatformCase{"Surfaceless", "surfaceless",
                                   "Mesa's EGL surfaceless platform (HALVEX_EGL_DEVICE=surfaceless)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowlessGLContext, AValueNamingNoDeviceFailsAndTheNextContextWorks) {
  {
    const HX::Test::ScopedEnv variable("HALVEX_EGL_DEVICE", "7");
    try {
      WindowlessGLContext context(8, 8);
      FAIL() << "a context on a device that does not exist";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot create a windowless OpenGL context: HALVEX_EGL_DEVICE=7: there is no EGL device 7; EGL "
                "devices: 0 (software, EGL_MESA_device_software)");
    }
  }
  const HX::Test::ScopedEnv variable("HALVEX_EGL_DEVICE", std::nullopt);
  WindowlessGLContext context(8, 8);
  EXPECT_TRUE(context.makeCurrent());
  WindowlessGLContext::releaseCurrent();
}

// Contexts made while one is alive share its display, whatever the variable
// says by then; the log line is printed once.
TEST(WindowlessGLContext, LaterContextsShareTheFirstOnesDisplay) {
  std::optional<HX::Test::ScopedEnv> variable(std::in_place, "HALVEX_EGL_DEVICE", "surfaceless");
  ::testing::internal::CaptureStdout();
  WindowlessGLContext first(8, 8);
  variable.reset();
  variable.emplace("HALVEX_EGL_DEVICE", "0");
  WindowlessGLContext second(8, 8);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(second.description(), first.description());
  EXPECT_EQ(out.find("Windowless OpenGL on"), out.rfind("Windowless OpenGL on")) << out;
  EXPECT_TRUE(second.makeCurrent());
  WindowlessGLContext::releaseCurrent();
}

}  // namespace
}  // namespace HX::Backend
