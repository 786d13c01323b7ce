// The scene passes alone at 1280 x 720 in the application's scene target:
// 64 instanced PBR spheres on the PBR checker ground.
// - BM_OpaquePass: Rasterizer::renderOpaquePass (prepare, record, submit
//   with the device's state save and restore), glFinish;
// - BM_DirectOpaque: the same two draws issued straight through libepoxy
//   with the same GLSL (the pass's shader files, linked here), the engine's
//   own uniform buffers, vertex buffers and textures bound by hand, no
//   recording and no state save; glFinish;
// - BM_ShadowPass: renderShadowMap into the 4096 map (shadow distance 20);
// - BM_SkyboxPass: renderSkyboxPass of a six-face sky (the sky alone covers
//   the target).
// The context names the Mesa version and LP_NUM_THREADS.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "backend/opengl_buffer.h"
#include "backend/opengl_device.h"
#include "foundation/base_utils.h"
#include "gl_peer.h"
#include "gl_test_context.h"
#include "golden_image.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene_target.h"

namespace {

using namespace HX;
using Scene::Prim;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Shared fixture for the benchmarks here. Members are constructed in declaration order and
// destroyed in reverse, so the window and its context exist before the device and outlive it, and
// the device outlives the target and the rasterizer built on it.
struct Bench {
  Test::GLTestWindow window{kWidth, kHeight};
  Backend::OpenGLDevice device;
  std::unique_ptr<Test::SceneTarget> target;
  std::unique_ptr<Rasterizer> rasterizer;
  Prim root{"root", Scene::PrimType::ROOT, nullptr};
  VertexColorMaterial ground{VertexColorStyle::CHECKERBOARD};
  PBRMaterial pbr;
  Camera camera;
  uint32_t groundHandle = 0, sphereHandle = 0;

  Bench() {
    const char* source = std::getenv("HALVEX_SOURCE_DIR");
    // An asset root already in the environment wins; the source directory is used only when none
    // is set.
    if (!std::getenv("HALVEX_ASSETS_ROOT") && source) {
      setenv("HALVEX_ASSETS_ROOT", (std::string(source) + "/assets").c_str(), 1);
    }
    device.initialize();
    target = std::make_unique<Test::SceneTarget>(device, kWidth, kHeight);
    rasterizer = std::make_unique<Rasterizer>(&device);
    rasterizer->viewportWidth = kWidth;
    rasterizer->viewportHeight = kHeight;
    // Shadows stay off for the opaque benchmarks; BM_ShadowPass raises this distance and puts it
    // back to zero.
    rasterizer->shadowDistance = 0.0f;
    camera.init({0.0f, 5.0f, 9.0f}, {0.0f, 0.0f, 0.0f}, UpAxis::Y);
    camera.updateProjMatrix(kWidth, kHeight);
    camera.updateViewMatrix();
    pbr.setBaseColor({0.8f, 0.5f, 0.3f, 1.0f})->setMetallic(0.5f)->setRoughness(0.4f);
    Prim* plane = root.addChild("ground", Scene::PrimType::MESH);
    plane->setMeshData(std::make_shared<Scene::MeshData>(Prim::createPlaneData(20.0f)));
    groundHandle = rasterizer->addRenderable(&ground, plane, TransformSource::SCENE_GRAPH);
    // All 64 spheres share this one mesh data and one material, which lets them be drawn as a
    // single instanced draw.
    const auto sphere = std::make_shared<Scene::MeshData>(Prim::createSphereData(0.4f, 32, 24));
    for (int i = 0; i < 64; ++i) {
      std::string name = "s";
      name += std::to_string(i);
      Prim* p = root.addChild(name, Scene::PrimType::MESH);
      p->setMeshData(sphere);
      // An 8 by 8 grid with unit spacing centred on the origin: i = 10 gives column 2, row 1, so x
      // = -1.5 and z = -2.5.
      p->setLocalTranslation({-3.5f + float(i % 8), 0.4f, -3.5f + float(i / 8)});
      // Overwritten on each turn, so the last sphere's handle remains. Direct uses it to reach the
      // draw that holds the spheres.
      sphereHandle = rasterizer->addRenderable(&pbr, p, TransformSource::SCENE_GRAPH);
    }
    rasterizer->updateFrameData(camera.viewMatrix, camera.projMatrix);
    target->clear();
  }
  // Built on the first call and reused afterwards, so changes one benchmark makes to the
  // rasterizer or target are seen by the next.
  static Bench& get() {
    static Bench bench;
    return bench;
  }
};

void BM_OpaquePass(benchmark::State& state) {
  Bench& b = Bench::get();
  for (auto _ : state) {
    b.rasterizer->renderOpaquePass(nullptr, b.target->target());
    // Waits until the GL work is complete; without it an iteration could time little more than
    // queuing commands.
    glFinish();
  }
}
// Wall time is reported because rendering may run on driver threads, which the CPU time of the
// calling thread would miss.
BENCHMARK(BM_OpaquePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same draws issued directly.
struct Direct {
  struct Draw {
    GLuint program = 0, vao = 0;
    GLuint indexBuffer = 0;
    GLsizei indexCount = 0, instances = 0;
    GLuint materialBlock = 0;  // group 3 block buffer
    std::vector<GLuint> textures;  // group 3 textures in binding order
  };
  GLuint fbo = 0;
  std::vector<Draw> draws;

  // The downcast is unchecked and holds because the buffers come from an OpenGL device.
  static GLuint nameOf(Backend::Buffer* buffer) { return static_cast<Backend::OpenGLBuffer*>(buffer)->glName(); }

  explicit Direct(Bench& b) {
    // A framebuffer of its own around the scene target's colour and depth textures, so both opaque
    // benchmarks draw into the same multisampled storage.
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                           GLuint(b.target->colorTexture()->getNativeHandle()), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE,
                           GLuint(b.target->depthTexture()->getNativeHandle()), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ShaderLibrary& shaders = b.rasterizer->shaderLibrary();
    const std::string vs = shaders.load(getAssetPath("shaders/rhi/forward_material.vs"));
    // The pass's own groups for the two draws.
    const ForwardPass::PreparedDraws prepared = b.rasterizer->forwardPass().prepare(
        {b.rasterizer->renderable(b.groundHandle), b.rasterizer->renderable(b.sphereHandle)}, false);
    // Paired by index with prepared.draws, so the ground must come first here just as it does in
    // the list given to prepare().
    const char* fragments[2] = {"shaders/rhi/forward_ground_pbr.fs", "shaders/rhi/forward_pbr.fs"};
    for (size_t d = 0; d < 2; ++d) {
      MeshInstancer* instancer = prepared.draws[d].instancer;
      Draw draw;
      draw.program = BenchPeer::linkProgram(vs, shaders.load(getAssetPath(fragments[d])));
      glGenVertexArrays(1, &draw.vao);
      glBindVertexArray(draw.vao);
      const auto attrib = [](GLuint location, GLuint buffer, GLint components, GLsizei stride, size_t offset,
                             GLuint divisor) {
        // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at the time
        // of the call, so this bind has to come first. The offset travels as a pointer but is a
        // byte count.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offset));
        glVertexAttribDivisor(location, divisor);
      };
      attrib(0, nameOf(instancer->binding(0)->buffer), 3, 12, 0, 0);
      attrib(1, nameOf(instancer->binding(1)->buffer), 3, 12, 0, 0);
      attrib(2, nameOf(instancer->binding(2)->buffer), 2, 8, 0, 0);
      // A 4x4 matrix attribute takes four consecutive locations, one vec4 each: c = 2 sets
      // location 5 at byte 32 of the 64-byte matrix. Divisor 1 advances it once per instance, not
      // per vertex.
      for (GLuint c = 0; c < 4; ++c) attrib(3 + c, nameOf(instancer->instanceTransformBuffer.get()), 4, 64, 16 * c, 1);
      attrib(7, nameOf(instancer->instanceColorBuffer.get()), 4, 16, 0, 1);
      attrib(10, nameOf(instancer->binding(10)->buffer), 4, 16, 0, 0);
      // The index buffer binding is part of the vertex array's state, so it is made while the
      // array is still bound.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, nameOf(instancer->indexBuffer.get()));
      glBindVertexArray(0);
      draw.indexCount = GLsizei(instancer->indexCount);
      draw.instances = instancer->instanceCount;
      // Only GL names are kept, without ownership, so the engine objects behind them must stay
      // alive while frame() runs.
      for (const auto& e : prepared.draws[d].materialGroup->getDesc().entries) {
        if (e.buffer) draw.materialBlock = nameOf(e.buffer);
        if (e.textureView) draw.textures.push_back(GLuint(e.textureView->getTexture()->getNativeHandle()));
      }
      // Blocks on fixed points: frame 0..2, sampling params 3, material 4;
      // samplers: shadow maps on units 0..3, material textures from 4.
      const char* blocks[5] = {"hx_g0_b0", "hx_g0_b1", "hx_g0_b2", "hx_g1_b5", "hx_g3_b0"};
      for (GLuint k = 0; k < 5; ++k) {
        const GLuint index = glGetUniformBlockIndex(draw.program, blocks[k]);
        // The position in the list is the binding point, matching the glBindBufferBase calls in
        // frame(). A block that is not active in the program has no index and is skipped.
        if (index != GL_INVALID_INDEX) glUniformBlockBinding(draw.program, index, k);
      }
      // glUniform1i writes to the program in use, so it must be current before the sampler units
      // are set.
      glUseProgram(draw.program);
      for (int unit = 0; unit < 4; ++unit) {
        const GLint at = glGetUniformLocation(draw.program, ("hx_g1_b" + std::to_string(unit)).c_str());
        if (at >= 0) glUniform1i(at, unit);
      }
      // Sampler hx_g3_b1 reads unit 4 and hx_g3_b8 unit 11, so textures[t] belongs to sampler t +
      // 1, which relies on the order of the group's entries.
      for (size_t t = 0; t < 8; ++t) {
        const GLint at = glGetUniformLocation(draw.program, ("hx_g3_b" + std::to_string(t + 1)).c_str());
        if (at >= 0) glUniform1i(at, GLint(4 + t));
      }
      glUseProgram(0);
      draws.push_back(draw);
    }
  }

  void frame(Bench& b) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Points 0 to 3 are shared by both draws and bound once per frame; point 4 changes with each
    // draw's material.
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, nameOf(b.rasterizer->cameraUniformBuffer()));
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, nameOf(b.rasterizer->lightUniformBuffer()));
    glBindBufferBase(GL_UNIFORM_BUFFER, 2, nameOf(b.rasterizer->shadowUniformBuffer()));
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, nameOf(b.rasterizer->shadowPass().samplingParams()));
    const GLuint shadowMap = GLuint(b.rasterizer->shadowFramebuffer()->getDepthTexture()->getNativeHandle());
    // The same depth texture goes on all four shadow units.
    for (int unit = 0; unit < 4; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, shadowMap);
    }
    for (const Draw& d : draws) {
      glUseProgram(d.program);
      glBindBufferBase(GL_UNIFORM_BUFFER, 4, d.materialBlock);
      for (size_t t = 0; t < d.textures.size(); ++t) {
        glActiveTexture(GLenum(GL_TEXTURE4 + t));
        glBindTexture(GL_TEXTURE_2D, d.textures[t]);
      }
      glBindVertexArray(d.vao);
      // With an index buffer in the vertex array, the null pointer means byte offset 0 into it.
      glDrawElementsInstanced(GL_TRIANGLES, d.indexCount, GL_UNSIGNED_INT, nullptr, d.instances);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
};

void BM_DirectOpaque(benchmark::State& state) {
  Bench& b = Bench::get();
  // Shader linking and vertex array setup happen here, outside the timed loop.
  Direct direct(b);
  for (auto _ : state) direct.frame(b);
}
BENCHMARK(BM_DirectOpaque)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShadowPass(benchmark::State& state) {
  Bench& b = Bench::get();
  b.rasterizer->shadowDistance = 20.0f;
  for (auto _ : state) {
    b.rasterizer->renderShadowMap(b.camera, UpAxis::Y, kWidth, kHeight);
    glFinish();
  }
  b.rasterizer->shadowDistance = 0.0f;
  // One untimed call at distance zero, so that the shared rasterizer's shadow state follows the
  // reset distance before another benchmark uses it.
  b.rasterizer->renderShadowMap(b.camera, UpAxis::Y, kWidth, kHeight);
}
BENCHMARK(BM_ShadowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SkyboxPass(benchmark::State& state) {
  Bench& b = Bench::get();
  // The process id keeps concurrent runs from sharing a directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("hx_bench_sky_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> faces;
  for (int f = 0; f < 6; ++f) {
    // Each face is a flat 64 x 64 RGBA image; the fill runs from 0 to 200 in steps of 40, so it
    // fits a byte.
    Test::Image8 image{64, 64, std::vector<uint8_t>(64 * 64 * 4, uint8_t(40 * f))};
    faces.push_back((dir / ("face" + std::to_string(f) + ".png")).string());
    Test::writePng(faces.back(), image);
  }
  b.rasterizer->setSkybox(faces, UpAxis::Y);
  // The files can go at once only because setSkybox has finished reading them when it returns.
  std::filesystem::remove_all(dir);
  // Removes what earlier benchmarks drew into the shared target, so the sky is not hidden behind
  // their depth.
  b.target->clear();
  for (auto _ : state) {
    b.rasterizer->renderSkyboxPass(b.camera.viewMatrix, b.camera.projMatrix, b.target->target());
    glFinish();
  }
}
BENCHMARK(BM_SkyboxPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Bench::get();  // the window and its current context first
  return HX::BenchPeer::runWithGlContext(argc, argv);
}
