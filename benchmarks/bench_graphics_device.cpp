// Recorded passes against straight OpenGL: 1 000 instanced indexed draws of a
// small quad into a 64 x 64 target per command buffer, the vertex buffer and
// the bind group changing every 10 draws. The engine records, validates,
// submits (saving and restoring the GL state around the replay) and waits
// with glFinish; the baseline issues the same GL calls directly on the same
// context, without validation or state save/restore. Recording alone is
// timed too. The program ends with draws per second of both and their ratio,
// measured on interleaved frames.
//
// Read-back and upload against the raw GL call on the same context, each
// pair also interleaved for its closing ratio: readColorPixels (flipped and
// not) of a 1920 x 1080 RGBA8 framebuffer against glReadPixels into a kept
// buffer; readColorPixelsResized to 640 x 360 against a blit into a kept
// framebuffer and glReadPixels; readTexture of a 1024 x 1024 RGBA16F texture
// against glReadPixels as floats; setData of 64 KiB against glBufferSubData.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "backend/opengl_buffer.h"
#include "backend/opengl_device.h"
#include "backend/opengl_framebuffer.h"
#include "backend/opengl_pipeline.h"
#include "backend/opengl_render_target.h"
#include "gl_test_context.h"

namespace {

using namespace HX::Backend;

constexpr int kDraws = 1000;
constexpr int kDrawsPerChange = 10;
constexpr int kVariants = 4;  // vertex buffers and bind groups cycled through
constexpr int kInstances = 4;

const char* kVertex = R"(#version 410 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 offset;
layout(std140) uniform hx_g0_b0 { vec4 shift; };
void main() { gl_Position = vec4(position * 0.1 + offset + shift.xy, 0.0, 1.0); }
)";
const char* kFragment = R"(#version 410 core
layout(std140) uniform hx_g0_b0 { vec4 shift; };
out vec4 color;
void main() { color = vec4(0.2, 0.4, 0.6, 1.0) + shift.zzzw; }
)";

// The device, the target and every resource both variants draw with.
struct Scene {
  HX::Test::GLTestWindow window{64, 64};
  OpenGLDevice device;
  std::unique_ptr<Texture> color;
  std::unique_ptr<TextureView> colorView;
  std::unique_ptr<RenderTarget> target;
  std::vector<std::unique_ptr<Buffer>> vertexBuffers, uniformBuffers;
  std::unique_ptr<Buffer> instances, indices;
  std::unique_ptr<BindGroupLayout> groupLayout;
  std::unique_ptr<PipelineLayout> layout;
  std::vector<std::unique_ptr<BindGroup>> groups;
  std::unique_ptr<GraphicsPipeline> pipeline;

  Scene() {
    device.initialize();
    TextureResourceDesc td;
    td.width = td.height = 64;
    td.format = TextureFormat::RGBA8_UNORM;
    td.usage = TextureUsage::RENDER_ATTACHMENT;
    color = device.createTexture(td, nullptr);
    colorView = device.createTextureView(color.get(), TextureViewDesc{});
    RenderPassDesc pass;
    pass.colorAttachments.push_back(ColorAttachmentDesc{colorView.get(), nullptr, LoadOp::CLEAR, StoreOp::STORE, {0, 0, 0, 1}});
    target = device.createRenderTarget(pass);
    for (int i = 0; i < kVariants; ++i) {
      const float s = 0.05f * static_cast<float>(i);
      const std::array<float, 8> quad = {-1 + s, -1, 1, -1 + s, 1, 1, -1, 1};
      vertexBuffers.push_back(device.createBuffer({sizeof(quad), BufferUsage::VERTEX, ""}, quad.data()));
      const std::array<float, 4> shift = {s, -s, s, 0};
      uniformBuffers.push_back(device.createBuffer({sizeof(shift), BufferUsage::UNIFORM, ""}, shift.data()));
    }
    const std::array<float, 2 * kInstances> offsets = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    instances = device.createBuffer({sizeof(offsets), BufferUsage::VERTEX, ""}, offsets.data());
    const std::array<uint16_t, 6> quadIndices = {0, 1, 2, 0, 2, 3};
    indices = device.createBuffer({sizeof(quadIndices), BufferUsage::INDEX, ""}, quadIndices.data());
    BindGroupLayoutDesc gl;
    gl.entries.push_back({0, BindingType::UNIFORM_BUFFER});
    groupLayout = device.createBindGroupLayout(gl);
    layout = device.createPipelineLayout({{groupLayout.get()}, ""});
    for (auto& ubo : uniformBuffers) {
      groups.push_back(device.createBindGroup({groupLayout.get(), {BindGroupEntry{0, ubo.get(), 0, 0, nullptr, nullptr}}, ""}));
    }
    GraphicsPipelineDesc pd;
    pd.shader.stages = {{kVertex, ShaderType::VERTEX, "main"}, {kFragment, ShaderType::FRAGMENT, "main"}};
    pd.vertexBuffers = {{8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X2, 0, 0}}},
                        {8, VertexStepMode::INSTANCE, {{VertexFormat::FLOAT32_X2, 0, 1}}}};
    pd.cullMode = CullMode::NONE;
    pd.colorTargets.push_back({TextureFormat::RGBA8_UNORM, std::nullopt, ColorWriteMask::ALL});
    pd.layout = layout.get();
    pipeline = device.createGraphicsPipeline(pd);
  }

  std::unique_ptr<CommandBuffer> record() {
    auto encoder = device.createCommandEncoder();
    auto pass = encoder->beginRenderPass(target.get());
    pass->setViewport(0, 0, 64, 64, 0, 1);
    pass->setPipeline(pipeline.get());
    pass->setVertexBuffer(1, instances.get(), 0);
    pass->setIndexBuffer(indices.get(), IndexFormat::UINT16, 0);
    for (int i = 0; i < kDraws; ++i) {
      if (i % kDrawsPerChange == 0) {
        const int k = (i / kDrawsPerChange) % kVariants;
        pass->setBindGroup(0, groups[k].get());
        pass->setVertexBuffer(0, vertexBuffers[k].get(), 0);
      }
      pass->drawIndexed(6, kInstances, 0, 0, 0);
    }
    pass->end();
    return encoder->finish();
  }

  // The replay's GL calls, issued directly through the same pipeline
  // helpers: no recording, validation, command dispatch or state save/restore.
  void drawDirect() {
    const auto& p = static_cast<const OpenGLGraphicsPipeline&>(*pipeline);
    const auto& rt = static_cast<const OpenGLRenderTarget&>(*target);
    rt.beginPass();
    glViewport(0, 0, 64, 64);
    glDepthRange(0, 1);
    p.apply();
    p.bindVertexBuffer(1, instances.get(), 0);
    p.bindIndexBuffer(indices.get());
    for (int i = 0; i < kDraws; ++i) {
      if (i % kDrawsPerChange == 0) {
        const int k = (i / kDrawsPerChange) % kVariants;
        p.bindGroup(0, groups[k].get());
        p.bindVertexBuffer(0, vertexBuffers[k].get(), 0);
      }
      glDrawElementsInstancedBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, kInstances, 0);
    }
    rt.endPass();
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

// Read-back and upload objects, on the scene's context, with the kept
// buffers and framebuffers of the raw GL baselines.
struct Transfers {
  static constexpr int kWidth = 1920, kHeight = 1080, kSmallWidth = 640, kSmallHeight = 360, kTextureSize = 1024;
  static constexpr uint64_t kUploadBytes = 64 * 1024;
  std::unique_ptr<Framebuffer> framebuffer, smallFramebuffer;
  std::unique_ptr<Texture> halfFloat;
  std::unique_ptr<TextureView> halfFloatView;
  std::unique_ptr<Buffer> uniform;
  GLuint textureFbo = 0;
  std::vector<uint8_t> rgb, upload;
  std::vector<float> floats;

  explicit Transfers(OpenGLDevice& device) {
    FramebufferDesc fd;
    fd.width = kWidth;
    fd.height = kHeight;
    framebuffer = device.createFramebuffer(fd);
    fd.width = kSmallWidth;
    fd.height = kSmallHeight;
    smallFramebuffer = device.createFramebuffer(fd);
    framebuffer->bind();
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    framebuffer->unbind();
    TextureResourceDesc td;
    td.width = td.height = kTextureSize;
    td.format = TextureFormat::RGBA16_FLOAT;
    td.usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC;
    halfFloat = device.createTexture(td, nullptr);
    halfFloatView = device.createTextureView(halfFloat.get(), TextureViewDesc{});
    glGenFramebuffers(1, &textureFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(halfFloat->getNativeHandle()), 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uniform = device.createBuffer({kUploadBytes, BufferUsage::UNIFORM | BufferUsage::COPY_DST, ""}, nullptr);
    rgb.resize(size_t{kWidth} * kHeight * 3);
    upload.resize(kUploadBytes, 7);
    floats.resize(size_t{kTextureSize} * kTextureSize * 4);
  }

  static void readRgb(GLuint fbo, int w, int h, uint8_t* into) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, into);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  GLuint fullFbo() const { return static_cast<OpenGLFramebuffer&>(*framebuffer).glFramebuffer(); }
  GLuint smallFbo() const { return static_cast<OpenGLFramebuffer&>(*smallFramebuffer).glFramebuffer(); }

  void rawRead() { readRgb(fullFbo(), kWidth, kHeight, rgb.data()); }
  void rawResized() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fullFbo());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, smallFbo());
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kSmallWidth, kSmallHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    readRgb(smallFbo(), kSmallWidth, kSmallHeight, rgb.data());
  }
  void rawTexture() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFbo);
    glReadPixels(0, 0, kTextureSize, kTextureSize, GL_RGBA, GL_FLOAT, floats.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  void rawUpload() {
    const GLuint name = static_cast<OpenGLBuffer&>(*uniform).glName();
    glBindBuffer(GL_UNIFORM_BUFFER, name);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(kUploadBytes), upload.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glFinish();
  }
  void engineUpload() {
    uniform->setData(upload.data(), kUploadBytes, 0);
    glFinish();
  }
};

Transfers& transfers() {
  static Transfers t(scene().device);
  return t;
}

// One engine operation and its raw GL baseline, with the bytes each moves.
struct TransferPair {
  const char* name;
  void (*engine)(Transfers&);
  void (*raw)(Transfers&);
  uint64_t bytes;
};

const TransferPair kTransferPairs[] = {
    {"readColorPixels(flip) 1920x1080",
     [](Transfers& t) { benchmark::DoNotOptimize(t.framebuffer->readColorPixels(true)); },
     [](Transfers& t) { t.rawRead(); }, uint64_t{Transfers::kWidth} * Transfers::kHeight * 3},
    {"readColorPixels(no flip) 1920x1080",
     [](Transfers& t) { benchmark::DoNotOptimize(t.framebuffer->readColorPixels(false)); },
     [](Transfers& t) { t.rawRead(); }, uint64_t{Transfers::kWidth} * Transfers::kHeight * 3},
    {"readColorPixelsResized 640x360",
     [](Transfers& t) {
       benchmark::DoNotOptimize(t.framebuffer->readColorPixelsResized(Transfers::kSmallWidth, Transfers::kSmallHeight, true));
     },
     [](Transfers& t) { t.rawResized(); }, uint64_t{Transfers::kSmallWidth} * Transfers::kSmallHeight * 3},
    {"readTexture RGBA16F 1024x1024",
     [](Transfers& t) { benchmark::DoNotOptimize(scene().device.readTexture(t.halfFloatView.get())); },
     [](Transfers& t) { t.rawTexture(); }, uint64_t{Transfers::kTextureSize} * Transfers::kTextureSize * 16},
    {"setData 64 KiB", [](Transfers& t) { t.engineUpload(); }, [](Transfers& t) { t.rawUpload(); },
     Transfers::kUploadBytes},
};

void BM_Transfer(benchmark::State& state, const TransferPair& pair, bool engine) {
  Transfers& t = transfers();
  for (auto _ : state) (engine ? pair.engine : pair.raw)(t);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair.bytes));
}

// Registered at start-up: one engine and one raw benchmark per pair.
const bool kTransferBenchmarksRegistered = [] {
  for (const TransferPair& pair : kTransferPairs) {
    for (bool engine : {true, false}) {
      const std::string name = std::string(engine ? "Engine " : "Raw GL ") + pair.name;
      benchmark::RegisterBenchmark(name.c_str(), [&pair, engine](benchmark::State& state) {
        BM_Transfer(state, pair, engine);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

void recordedFrame(Scene& s) {
  auto buffer = s.record();
  s.device.submit(*buffer);
  glFinish();
}

void directFrame(Scene& s) {
  s.drawDirect();
  glFinish();
}

template <typename Body>
void timeDraws(benchmark::State& state, Body body) {
  for (auto _ : state) body();
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_RecordedSubmit(benchmark::State& state) {
  Scene& s = scene();
  timeDraws(state, [&] { recordedFrame(s); });
}
BENCHMARK(BM_RecordedSubmit)->Unit(benchmark::kMillisecond);

void BM_DirectGL(benchmark::State& state) {
  Scene& s = scene();
  timeDraws(state, [&] { directFrame(s); });
}
BENCHMARK(BM_DirectGL)->Unit(benchmark::kMillisecond);

void BM_RecordOnly(benchmark::State& state) {
  Scene& s = scene();
  timeDraws(state, [&] { benchmark::DoNotOptimize(s.record()); });
}
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // llvmpipe allocates and frees its binned scene every frame; without these
  // glibc hands that memory back to the kernel each time, and whichever side
  // happens to keep the heap top alive (the recorded command list does) gets
  // a large, unrelated advantage in page faults.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The ratio from interleaved frames, so that both sides see the same load
  // on a shared machine.
  Scene& s = scene();
  constexpr int kFrames = 300;
  double recorded = 0, direct = 0, recordOnly = 0;
  const auto seconds = [](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < kFrames; ++i) {
    recorded += seconds([&] { recordedFrame(s); });
    direct += seconds([&] { directFrame(s); });
    recordOnly += seconds([&] { benchmark::DoNotOptimize(s.record()); });
  }
  const double draws = double{kFrames} * kDraws;
  std::printf("interleaved, %d frames of %d draws: recorded+submitted %.0f draws/s, direct GL %.0f draws/s, "
              "ratio %.3f (goal >= 0.90); recording alone %.0f draws/s\n",
              kFrames, kDraws, draws / recorded, draws / direct, direct / recorded, draws / recordOnly);
  for (const TransferPair& pair : kTransferPairs) {
    // About 400 MB per side, at least 60 runs: small uploads need many runs
    // before the clock's own cost vanishes.
    const int kTransfers = static_cast<int>(std::clamp<uint64_t>(400'000'000 / pair.bytes, 60, 20000));
    double engine = 0, raw = 0;
    for (int i = 0; i < kTransfers; ++i) {
      engine += seconds([&] { pair.engine(transfers()); });
      raw += seconds([&] { pair.raw(transfers()); });
    }
    const double megabytes = double(kTransfers) * double(pair.bytes) / 1.0e6;
    std::printf("interleaved, %d runs of %s: engine %.0f MB/s, raw GL %.0f MB/s, ratio %.3f (goal >= 0.90)\n",
                kTransfers, pair.name, megabytes / engine, megabytes / raw, raw / engine);
  }
  return 0;
}
