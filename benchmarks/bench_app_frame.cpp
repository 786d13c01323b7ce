// One App frame (empty scene, headless, vertical sync off, unpaced) at 64 x 64
// and 1280 x 720, UI hidden and UI shown, against a raw GLFW + OpenGL loop on
// the same display doing the frame's bare work: clear a 4-sample RGBA16F
// colour and depth-stencil target, resolve it, one full-screen pass into an
// 8-bit target, blit to the window, swap (with a window system), poll. The program ends with frames
// per second of both at 64 x 64, measured on interleaved runs, and their
// ratio (goal >= 0.5). The App's frame also renders the rasteriser's shadow
// map (4096 x 4096 by default), which the baseline does not.

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/app.h"
#include "backend/gl_context.h"
#include "backend/glfw_platform.h"
#include "render/rasterizer.h"
#include "app_bench.h"
#include "gl_test_context.h"

namespace {

// The raw loop's objects on a window of its own.
class RawFrame {
 public:
  RawFrame(int w, int h) : w_(w), h_(h) {
    // The same kind of context as the App's (a windowless one without a
    // display), so that both sides pay for the same presentation.
    glfwDefaultWindowHints();
    std::string error;
    window_ = HX::Backend::createContextWindow(w, h, "raw", &error);
    if (!window_) throw std::runtime_error("raw loop window: " + error);
    windowless_ = HX::Backend::glfwIsWindowless();
    if (!windowless_) glfwSwapInterval(0);
    glGenRenderbuffers(2, rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[0]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA16F, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[1]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH24_STENCIL8, w, h);
    glGenFramebuffers(3, fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb_[1]);
    glGenTextures(2, tex_);
    attachTexture(fbo_[1], tex_[0], GL_RGBA16F, GL_HALF_FLOAT);
    attachTexture(fbo_[2], tex_[1], GL_RGBA8, GL_UNSIGNED_BYTE);
    program_ = link(
        "#version 410 core\nout vec2 uv;\nvoid main(){vec2 p=vec2((gl_VertexID<<1)&2,gl_VertexID&2);uv=p;"
        "gl_Position=vec4(p*2.0-1.0,0.0,1.0);}\n",
        "#version 410 core\nin vec2 uv;\nuniform sampler2D src;\nout vec4 color;\n"
        "void main(){vec3 c=texture(src,uv).rgb;color=vec4(pow(c/(c+1.0),vec3(1.0/2.2)),1.0);}\n");
    glGenVertexArrays(1, &vao_);
  }
  ~RawFrame() {
    HX::Backend::makeContextCurrent(window_);
    glDeleteProgram(program_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteTextures(2, tex_);
    glDeleteFramebuffers(3, fbo_);
    glDeleteRenderbuffers(2, rb_);
    HX::Backend::destroyContextWindow(window_);
  }
  void frame() {
    HX::Backend::makeContextCurrent(window_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_[0]);
    glViewport(0, 0, w_, h_);
    glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_[0]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_[1]);
    glBlitFramebuffer(0, 0, w_, h_, 0, 0, w_, h_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_[2]);
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex_[0]);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_[2]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, w_, h_, 0, 0, w_, h_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (!windowless_) glfwSwapBuffers(window_);
    glfwPollEvents();
  }

 private:
  void attachTexture(GLuint fbo, GLuint tex, GLenum format, GLenum type) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w_, h_, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  }
  static GLuint link(const char* vs, const char* fs) {
    const GLuint p = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
      const GLuint s = glCreateShader(type);
      glShaderSource(s, 1, &text, nullptr);
      glCompileShader(s);
      glAttachShader(p, s);
      glDeleteShader(s);
    }
    glLinkProgram(p);
    return p;
  }
  int w_, h_;
  GLFWwindow* window_ = nullptr;
  bool windowless_ = false;
  GLuint rb_[2] = {}, fbo_[3] = {}, tex_[2] = {}, program_ = 0, vao_ = 0;
};

// One App for the whole program (GLFW is terminated when an App goes, and
// one App per process is the rule), resized between the cases.
HX::App* theApp = nullptr;

bool display(benchmark::State& state) {
  if (theApp && theApp->isInitialized()) return true;
  state.SkipWithError(("App did not initialize: " + HX::Test::lastGlfwError()).c_str());
  return false;
}

// Resizes the App's window and waits for its framebuffer callback.
void resizeApp(int w, int h) {
  glfwSetWindowSize(theApp->getWindow().glfwWindow, w, h);
  for (int i = 0; i < 500 && (theApp->getWidth() != w || theApp->getHeight() != h); ++i) glfwWaitEventsTimeout(0.01);
}

void BM_AppFrame(benchmark::State& state) {
  if (!display(state)) return;
  HX::Backend::makeContextCurrent(theApp->getWindow().glfwWindow);
  resizeApp(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  theApp->setUIHidden(state.range(2) == 0);
  for (auto _ : state) theApp->renderFrameOnce();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppFrame)->ArgNames({"w", "h", "ui"})->Args({64, 64, 0})->Args({1280, 720, 0})->Args({64, 64, 1})
    ->Args({1280, 720, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawFrame(benchmark::State& state) {
  RawFrame raw(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) raw.frame();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawFrame)->ArgNames({"w", "h"})->Args({64, 64})->Args({1280, 720})->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!HX::BenchApp::initialize(argc, argv)) return 1;
  auto app = std::make_unique<HX::App>();
  try {
    app->initialize(64, 64, true, HX::UpAxis::Y, HX::Backend::BackendType::OPENGL, HX::Scene::BackendType::NATIVE,
                    true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "App::initialize: %s\n", e.what());
  }
  app->setVSync(false);
  if (ImGui::GetCurrentContext()) ImGui::GetIO().IniFilename = nullptr;  // leaves no imgui.ini behind
  theApp = app.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!app->isInitialized()) return 0;

  HX::Backend::makeContextCurrent(app->getWindow().glfwWindow);
  resizeApp(64, 64);
  app->setUIHidden(true);
  // The App's frame with and without the shadow map (shadow distance 0
  // skips its pass), interleaved with the raw loop.
  HX::Rasterizer& rasterizer = *app->getRasterizer();
  const float shadowDistance = rasterizer.shadowDistance;
  double appRate = 0.0, unshadowedRate = 0.0, rawRate = 0.0;
  {
    RawFrame raw(64, 64);
    for (int round = 0; round < 5; ++round) {
      // The App draws on its own context, which the raw loop's frames replace.
      HX::Backend::makeContextCurrent(app->getWindow().glfwWindow);
      rasterizer.shadowDistance = shadowDistance;
      appRate += 1.0 / HX::BenchApp::secondsPerCall([&] { app->renderFrameOnce(); }, 100);
      rasterizer.shadowDistance = 0.0f;
      unshadowedRate += 1.0 / HX::BenchApp::secondsPerCall([&] { app->renderFrameOnce(); }, 100);
      rawRate += 1.0 / HX::BenchApp::secondsPerCall([&] { raw.frame(); }, 100);
    }
  }
  std::printf("64 x 64, UI hidden: App %.0f frames/s, raw GLFW + GL %.0f frames/s, ratio %.2f (goal >= 0.5)\n",
              appRate / 5, rawRate / 5, appRate / rawRate);
  std::printf("64 x 64, UI hidden, no shadow map: App %.0f frames/s, ratio %.2f\n", unshadowedRate / 5,
              unshadowedRate / rawRate);
  return 0;
}
