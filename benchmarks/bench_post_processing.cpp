// Post-processing at 1280 x 720 against the same GLSL issued directly in
// OpenGL through libepoxy on the same context: tone mapping alone (ACES
// fitted) and with the default bloom (downsample 2, six blur passes), each
// frame ended by glFinish. The baseline binds the programs, textures,
// samplers and uniform buffers itself and skips the engine's recording,
// validation, profiling and GL state save/restore. The selection outline is
// timed at radius 2 and 8. The program ends with ns per output pixel of both
// sides and their ratio (goal <= 1.10), measured on interleaved frames.

#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <glm/gtc/packing.hpp>

#include "backend/opengl_device.h"
#include "gl_test_context.h"
#include "render/post_processor.h"
#include "render/selection_outline_processor.h"

namespace {

using namespace HX;
using namespace HX::Backend;

// Both sides draw from one Scene, which opens the window and creates the textures on first use.
// engineFrame drives the engine's PostProcessor, while RawChain issues the equivalent passes
// itself on the same context and samples the same scene colour texture. Each frame ends in
// glFinish, so its cost is inside the timed span. After the registered benchmarks, main times the
// two sides again in alternation and prints the ratio.
constexpr int kW = 1280, kH = 720;
// 1280 * 720 = 921600 pixels, held as a double so the per-pixel divisions below stay in floating
// point.
constexpr double kPixels = double{kW} * kH;

// The device, the scene colour and selection mask, and both processors.
struct Scene {
  // Declaration order matters: the window provides the GL context the device needs, and members
  // are destroyed in reverse, so processors and textures go before the device and the device
  // before the window.
  Test::GLTestWindow window{64, 64};
  OpenGLDevice device;
  std::unique_ptr<Texture> hdr, mask;
  PostProcessor post;
  SelectionOutlineProcessor outline;

  Scene() {
    device.initialize();
    std::vector<uint16_t> halves(size_t{kW} * kH * 4);
    std::vector<uint8_t> maskBytes(size_t{kW} * kH * 4, 0);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * 4;
        // Red ramps from 0 to just under 4 across the width and green scales that ramp by height,
        // so much of the image lies above 1. At x = 640, y = 360 the texel is (2.0, 1.0, 0.25,
        // 1.0).
        const float v = 4.0f * float(x) / kW;
        halves[i] = glm::packHalf1x16(v);
        halves[i + 1] = glm::packHalf1x16(v * float(y) / kH);
        halves[i + 2] = glm::packHalf1x16(0.25f);
        halves[i + 3] = glm::packHalf1x16(1.0f);
        // The selected area is the middle third in both axes, bounds excluded: x 427 to 852 and y
        // 241 to 479. Alpha is 255 everywhere, so only the colour channels tell inside from
        // outside.
        const bool inside = x > kW / 3 && x < 2 * kW / 3 && y > kH / 3 && y < 2 * kH / 3;
        for (int c = 0; c < 4; ++c) maskBytes[i + c] = inside || c == 3 ? 255 : 0;
      }
    }
    // The size is in bytes: two per half float, eight per texel.
    hdr = texture(TextureFormat::RGBA16_FLOAT, halves.data(), halves.size() * 2);
    mask = texture(TextureFormat::RGBA8_UNORM, maskBytes.data(), maskBytes.size());
    post.init(&device, kW, kH);
    outline.init(&device, kW, kH);
  }

  std::unique_ptr<Texture> texture(TextureFormat format, const void* data, uint64_t size) {
    TextureResourceDesc desc;
    desc.width = kW;
    desc.height = kH;
    desc.format = format;
    desc.usage = TextureUsage::TEXTURE_BINDING | TextureUsage::COPY_DST;
    const TextureInitialData initial{data, size, 0};
    return device.createTexture(desc, &initial);
  }
};

// Built on the first call and kept until the program exits. Its constructor makes the context
// current, so call it before raw() or any direct GL call.
Scene& scene() {
  static Scene s;
  return s;
}

BloomConfig defaultBloom() {
  BloomConfig b;
  b.enabled = true;
  return b;
}

// The gamma, tone map mode and bloom choice here have to agree with what RawChain::frame passes,
// or the two sides no longer do the same work.
void engineFrame(Scene& s, bool bloom) {
  s.post.process(s.hdr.get(), 2.2f, ToneMapMode::ACES_FITTED, 1.0f, bloom ? defaultBloom() : BloomConfig{});
  glFinish();
}

// The same passes in plain GL: one program per fragment stage, one uniform
// buffer each, a linear clamping sampler, and the bloom ping-pong buffers.
struct RawChain {
  struct Pass {
    GLuint program = 0, ubo = 0;
  };
  Pass toneMap, extract, blur, composite;
  GLuint vao = 0, sampler = 0;
  GLuint output = 0, outputFbo = 0;
  GLuint bloom[2] = {0, 0}, bloomFbo[2] = {0, 0};
  GLuint full = 0, fullFbo = 0;
  int bw = kW / 2, bh = kH / 2;

  // The caller owns the returned shader name; program() deletes it after linking.
  static GLuint compile(GLenum stage, const char* source) {
    const GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    return s;
  }
  // Every program is wired alike: sampler i reads texture unit i and the named uniform block reads
  // binding point 0. That lets pass() bind inputs without knowing which program it runs.
  static Pass program(const char* fragment, const char* block, std::vector<const char*> samplers) {
    Pass p;
    p.program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, kFullscreenTriangleVertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(p.program, vs);
    glAttachShader(p.program, fs);
    glLinkProgram(p.program);
    // The shaders are still attached, so GL only marks them for deletion and frees them along with
    // the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    // glUniform1i writes to the program in use, so this has to precede the sampler loop.
    glUseProgram(p.program);
    for (size_t i = 0; i < samplers.size(); ++i) {
      glUniform1i(glGetUniformLocation(p.program, samplers[i]), static_cast<GLint>(i));
    }
    glUniformBlockBinding(p.program, glGetUniformBlockIndex(p.program, block), 0);
    glGenBuffers(1, &p.ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, p.ubo);
    // Sixteen bytes is one vec4, the params[4] that pass() uploads.
    glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    return p;
  }
  // Allocates one level without contents. The format, type and null pointer only describe an
  // absent upload; the internal format alone decides the storage.
  static void target(GLuint& tex, GLuint& fbo, GLint format, int w, int h) {
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  }

  RawChain() {
    toneMap = program(kToneMapFragmentShader, "hx_g3_b2", {"hx_g3_b0"});
    extract = program(kBrightExtractFragmentShader, "hx_g3_b2", {"hx_g3_b0"});
    blur = program(kBloomBlurFragmentShader, "hx_g3_b2", {"hx_g3_b0"});
    composite = program(kBloomCompositeFragmentShader, "hx_g3_b3", {"hx_g3_b0", "hx_g3_b1"});
    glGenVertexArrays(1, &vao);
    glGenSamplers(1, &sampler);
    // The sampler object overrides each texture's own parameters. Without it the default mipmapped
    // minification filter would make these single-level textures incomplete.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    target(output, outputFbo, GL_RGBA8, kW, kH);
    target(full, fullFbo, GL_RGBA16F, kW, kH);
    for (int i = 0; i < 2; ++i) target(bloom[i], bloomFbo[i], GL_RGBA16F, bw, bh);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Draws one fullscreen pass into fbo. Input a goes to unit 0; b is bound to unit 1 only when
  // nonzero, since 0 means the pass has a single input.
  void pass(const Pass& p, GLuint fbo, int w, int h, const float params[4], GLuint a, GLuint b = 0) const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(p.program);
    glBindBuffer(GL_UNIFORM_BUFFER, p.ubo);
    // The blur program's buffer is rewritten for every blur pass of a frame; GL ordering
    // guarantees that each draw sees the values uploaded before it.
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 16, params);
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, p.ubo, 0, 16);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a);
    glBindSampler(0, sampler);
    if (b) {
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, b);
      glBindSampler(1, sampler);
    }
    // The vertex array has no attributes enabled, but a core profile refuses to draw without one
    // bound.
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }

  void frame(GLuint hdr, bool withBloom) const {
    // Engine frames run on this same context and may leave other state behind, so the fixed state
    // is set again every frame.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    GLuint source = hdr;
    if (withBloom) {
      const BloomConfig c = defaultBloom();
      const float e[4] = {c.threshold, 0, 0, 0};
      pass(extract, bloomFbo[0], bw, bh, e, hdr);
      GLuint input = bloom[0];
      for (int k = 0; k < c.iterations; ++k) {
        // Even passes read buffer 0 and write buffer 1, odd passes the reverse, so no pass samples
        // its own target. With six iterations the last one, k = 5, writes buffer 0, and input
        // names that texture for the composite.
        const int out = k % 2 == 0 ? 1 : 0;
        const float d[4] = {k % 2 == 0 ? 1.0f : 0.0f, 0, 0, 0};
        pass(blur, bloomFbo[out], bw, bh, d, input);
        input = bloom[out];
      }
      const float i[4] = {c.intensity, 0, 0, 0};
      pass(composite, fullFbo, kW, kH, i, hdr, input);
      source = full;
    }
    // Keep these in step with the arguments engineFrame gives PostProcessor::process.
    const float t[4] = {2.2f, 4.0f, 1.0f, 0.0f};
    pass(toneMap, outputFbo, kW, kH, t, source);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
};

RawChain& raw() {
  static RawChain r;
  return r;
}

// Lets the raw chain sample the very texture the engine reads, so both sides process identical
// input.
GLuint glName(Texture* t) { return static_cast<GLuint>(t->getNativeHandle()); }

// Wall time per output pixel (the benchmarks run on real time: the work is
// the driver's, not this thread's).
void perPixel(benchmark::State& state) {
  // An iteration-invariant rate is pixels * iterations / time, and kInvert turns it into seconds
  // per pixel. A frame of 9.216 ms gives 9.216e-3 / 921600 = 10 ns.
  state.counters["per_pixel"] =
      benchmark::Counter(kPixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ToneMap(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) engineFrame(s, false);
  perPixel(state);
}
BENCHMARK(BM_ToneMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneMapRawGL(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) raw().frame(glName(s.hdr.get()), false);
  perPixel(state);
}
BENCHMARK(BM_ToneMapRawGL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneMapWithBloom(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) engineFrame(s, true);
  perPixel(state);
}
BENCHMARK(BM_ToneMapWithBloom)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneMapWithBloomRawGL(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) raw().frame(glName(s.hdr.get()), true);
  perPixel(state);
}
BENCHMARK(BM_ToneMapWithBloomRawGL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SelectionOutline(benchmark::State& state) {
  Scene& s = scene();
  // The processor belongs to the shared Scene, so the radius stays set after the run; each run
  // sets its own before the loop.
  s.outline.radius = static_cast<float>(state.range(0));
  for (auto _ : state) {
    s.outline.renderOutlineCompositePass(s.hdr.get(), s.mask.get());
    glFinish();
  }
  perPixel(state);
}
BENCHMARK(BM_SelectionOutline)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // As in the device benchmark: keep llvmpipe's per-frame scene memory in
  // the heap, so that neither side pays the page faults alone.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // These limits must be in place before scene() starts the driver, since they affect only later
  // allocations and frees.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  // Bad arguments end the program before any window is opened.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Scene& s = scene();
  const auto seconds = [](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (const bool bloom : {false, true}) {
    constexpr int kFrames = 30;
    double engine = 0, direct = 0;
    // Alternating single frames spreads clock changes and background load over both sides, which
    // two separate runs would not.
    for (int i = 0; i < kFrames; ++i) {
      engine += seconds([&] { engineFrame(s, bloom); });
      direct += seconds([&] { raw().frame(glName(s.hdr.get()), bloom); });
    }
    // For example, 30 frames taking 0.27648 s in total are 9.216 ms each, or 10 ns per pixel.
    const double perPixelEngine = engine / kFrames / kPixels * 1e9, perPixelRaw = direct / kFrames / kPixels * 1e9;
    std::printf(
        "interleaved, %d frames at %dx%d of tone mapping%s: engine %.2f ns/pixel, raw GL %.2f ns/pixel, "
        "ratio %.3f (goal <= 1.10)\n",
        kFrames, kW, kH, bloom ? " with default bloom" : "", perPixelEngine, perPixelRaw, perPixelEngine / perPixelRaw);
  }
  return 0;
}
