// Recorded passes against straight OpenGL: 1 000 instanced indexed draws of a
// small quad into a 64 x 64 target per command buffer, the vertex buffer and
// the bind group changing every 10 draws. The engine records, validates,
// submits (saving and restoring the GL state around the replay) and waits
// with glFinish; the baseline issues the same GL calls directly on the same
// context, without validation or state save/restore. Recording alone is
// timed too. The program ends with draws per second of both and their ratio,
// measured on interleaved frames.

#include <array>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "backend/opengl_device.h"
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
  return 0;
}
