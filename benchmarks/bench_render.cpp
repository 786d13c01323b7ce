// A scene frame of the rasteriser against a raw OpenGL loop drawing the same
// meshes into the same target. N prims (1 000 or 10 000) of three meshes
// (cube, sphere, capsule) at 640 x 360 in the application's scene target
// (4x RGBA16F + D24S8, resolved to RGBA16F), shadows off unless named:
// - instanced: the prims share three meshes, so the engine draws three
//   batches; the peer uploads each mesh's instance matrices and colours with
//   glBufferSubData every frame and issues glDrawElementsInstanced per mesh;
// - uninstanced: every prim has its own copy of its mesh, so the engine has
//   N batches; the peer keeps N vertex arrays with a one-instance buffer
//   each, re-uploaded every frame, and issues one draw per prim.
// The engine frame is what the application does: updateFrameData (prim
// transforms to instance data), renderShadowMap when shadows are on, the
// target's clear pass, render (recorded passes, submitted), glFinish. The
// peer clears, draws with one GLSL 410 Lambert program, resolves with a
// blit, glFinish. Counters: cpu_ms is the main thread's CPU time per frame
// (CLOCK_THREAD_CPUTIME_ID); the context names the Mesa version and
// LP_NUM_THREADS.

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "backend/opengl_device.h"
#include "backend/opengl_texture.h"
#include "foundation/base_utils.h"
#include "gl_peer.h"
#include "gl_test_context.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene_target.h"

namespace {

using namespace HX;
using Scene::MeshData;
using Scene::Prim;

// Engine and peer draw the same prims, from threeMeshes, placement and colorOf, into the textures
// of one shared Context. EngineScene hands them to the Rasterizer as scene prims, PeerScene packs
// them into instance buffers of its own, and each offers a frame() that runFrames warms up and
// times. A scene lives for one benchmark run; the Context lasts until the program exits.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Counts only the calling thread, so work done by driver threads is left out and the CPU figure
// can lie well below the wall time. Only differences between two readings are meaningful.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The order is part of the contract: both scenes pick mesh i % 3, so index 0 is the cube, 1 the
// sphere and 2 the capsule.
std::vector<MeshData> threeMeshes() {
  return {Prim::createCubeData(0.1f), Prim::createSphereData(0.06f, 16, 12),
          Prim::createCapsuleData(0.04f, 0.08f, UpAxis::Y, 12)};
}

// Prim i of n: a grid in front of the camera, its mesh i % 3 and a colour.
glm::mat4 placement(int i, int n) {
  // The smallest square grid that holds n prims, spread over 8 units. For n = 1000 the side is 32
  // and the step 0.25, so prim 33 sits in column 1, row 1, at (-3.75, 0.05, -3.75).
  const int side = int(std::ceil(std::sqrt(double(n))));
  const float step = 8.0f / float(side);
  return glm::translate(glm::mat4(1.0f), {-4.0f + step * float(i % side), 0.05f, -4.0f + step * float(i / side)});
}
// Red cycles through four values and blue through three, so colours repeat every 12 prims. Prim 5
// gets red 0.5 and blue 0.5.
glm::vec4 colorOf(int i) { return {0.3f + 0.2f * float(i % 4), 0.5f, 0.9f - 0.2f * float(i % 3), 1.0f}; }

// One window, device and target for the whole program.
struct Context {
  // The window comes first because the device needs its context, and the reverse destruction order
  // releases the target before both.
  Test::GLTestWindow window{kWidth, kHeight};
  Backend::OpenGLDevice device;
  std::unique_ptr<Test::SceneTarget> target;
  // Used by the peer alone. The eye and the point looked at repeat those EngineScene gives its
  // Camera, so a change to one must be made to the other.
  glm::mat4 view = glm::lookAt(glm::vec3(0.0f, 6.0f, 7.0f), glm::vec3(0.0f), glm::vec3(0, 1, 0));
  glm::mat4 projection = glm::perspective(glm::radians(45.0f), float(kWidth) / float(kHeight), 0.1f, 50.0f);
  Context() {
    device.initialize();
    // Created in the body rather than as a member initialiser, because the device has to be
    // initialised first.
    target = std::make_unique<Test::SceneTarget>(device, kWidth, kHeight);
  }
  static Context& get() {
    static Context context;
    return context;
  }
};

// ---- Engine ---------------------------------------------------------------------

struct EngineScene {
  std::unique_ptr<Rasterizer> rasterizer;
  Prim root{"root", Scene::PrimType::ROOT, nullptr};
  VertexColorMaterial material;
  Camera camera;

  // Builds the whole scene outside the timed loop. The shadows flag must be the one later passed
  // to frame(), since it sets the shadow distance here and decides there whether the shadow map is
  // drawn.
  EngineScene(int n, bool instanced, bool shadows) {
    Context& c = Context::get();
    rasterizer = std::make_unique<Rasterizer>(&c.device);
    rasterizer->viewportWidth = kWidth;
    rasterizer->viewportHeight = kHeight;
    rasterizer->shadowDistance = shadows ? 20.0f : 0.0f;
    camera.init({0.0f, 6.0f, 7.0f}, glm::vec3(0.0f), UpAxis::Y);
    camera.updateProjMatrix(kWidth, kHeight);
    camera.updateViewMatrix();
    const std::vector<MeshData> meshes = threeMeshes();
    std::vector<std::shared_ptr<MeshData>> shared;
    // One allocation per mesh, which the instanced case then shares among its prims.
    for (const MeshData& m : meshes) shared.push_back(std::make_shared<MeshData>(m));
    for (int i = 0; i < n; ++i) {
      std::string name = "p";
      name += std::to_string(i);
      Prim* prim = root.addChild(name, Scene::PrimType::MESH);
      // Sharing the pointer is what lets the engine batch prims together. The uninstanced case
      // copies the mesh for each prim, so equal geometry still counts as distinct meshes.
      prim->setMeshData(instanced ? shared[size_t(i % 3)] : std::make_shared<MeshData>(meshes[size_t(i % 3)]));
      prim->setLocalMatrix(placement(i, n));
      prim->setAttribute("primvars:displaycolorAlpha", colorOf(i));
      // All prims use the same material, so the mesh alone decides how they are batched.
      rasterizer->addRenderable(&material, prim, TransformSource::SCENE_GRAPH);
    }
  }
  // updateFrameData runs first because the later passes draw from the instance data it builds, and
  // the shadow map has to exist before render samples it. The prims never move, yet the update is
  // repeated so that its cost is measured.
  void frame(bool shadows) {
    Context& c = Context::get();
    rasterizer->updateFrameData(camera.viewMatrix, camera.projMatrix);
    if (shadows) rasterizer->renderShadowMap(camera, UpAxis::Y, kWidth, kHeight);
    c.target->clear();
    rasterizer->render(camera.viewMatrix, camera.projMatrix, c.target->target());
    glFinish();
  }
};

// ---- Peer -------------------------------------------------------------------------

const char* kPeerVertex = R"(#version 410 core
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 3) in vec4 a_model0;
layout(location = 4) in vec4 a_model1;
layout(location = 5) in vec4 a_model2;
layout(location = 6) in vec4 a_model3;
layout(location = 7) in vec4 a_color;
uniform mat4 u_viewProjection;
out vec3 v_normal;
out vec4 v_color;
void main() {
  mat4 model = mat4(a_model0, a_model1, a_model2, a_model3);
  v_normal = mat3(model) * a_normal;
  v_color = a_color;
  gl_Position = u_viewProjection * model * vec4(a_position, 1.0);
}
)";
// The normal is normalised again because interpolation shortens it, while u_lightDirection must
// arrive at unit length. The factor runs from 0.15 facing away to 2.15 facing the light; values
// above 1 survive in the floating-point target.
const char* kPeerFragment = R"(#version 410 core
in vec3 v_normal;
in vec4 v_color;
uniform vec3 u_lightDirection;
out vec4 fragColor;
void main() {
  float lambert = max(dot(normalize(v_normal), u_lightDirection), 0.0);
  fragColor = vec4(v_color.rgb * (0.15 + 2.0 * lambert), 1.0);
}
)";

// Holds one Draw per batch. The constructor records all vertex state in vertex arrays, so frame()
// only uploads instance data, binds and draws.
struct PeerScene {
  // data is the CPU copy that frame() uploads again each time; its length gives both the size of
  // the instances buffer and the instance count.
  struct Draw {
    GLuint vao = 0, instances = 0;
    GLsizei indexCount = 0;
    std::vector<float> data;  // per instance: mat4 then colour (20 floats)
  };
  // The framebuffers only reference textures owned by the Context's target, so the destructor
  // deletes the framebuffers and leaves the textures alone.
  GLuint program = 0, fbo = 0, resolveFbo = 0;
  // Kept solely for deletion: three names per draw, for positions, normals and indices.
  std::vector<GLuint> meshBuffers;
  std::vector<Draw> draws;

  PeerScene(int n, bool instanced) {
    Context& c = Context::get();
    program = BenchPeer::linkProgram(kPeerVertex, kPeerFragment);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The scene colour and depth are multisampled, so the attachment target has to be the
    // multisample one; the resolve texture below is an ordinary 2D texture.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                           GLuint(c.target->colorTexture()->getNativeHandle()), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D_MULTISAMPLE,
                           GLuint(c.target->depthTexture()->getNativeHandle()), 0);
    glGenFramebuffers(1, &resolveFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           GLuint(c.target->resolvedTexture()->getNativeHandle()), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const std::vector<MeshData> meshes = threeMeshes();
    const int drawCount = instanced ? 3 : n;
    draws.resize(size_t(drawCount));
    for (int d = 0; d < drawCount; ++d) {
      const MeshData& mesh = meshes[size_t(d % 3)];
      Draw& draw = draws[size_t(d)];
      glGenVertexArrays(1, &draw.vao);
      glBindVertexArray(draw.vao);
      GLuint buffers[3];
      glGenBuffers(3, buffers);
      meshBuffers.insert(meshBuffers.end(), buffers, buffers + 3);
      glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
      // Twelve bytes are one vec3 of floats, matching the stride given to the attribute below.
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.positions.size() * 12), mesh.positions.data(), GL_STATIC_DRAW);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.normals.size() * 12), mesh.normals.data(), GL_STATIC_DRAW);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      // The element buffer binding is stored in the bound vertex array, which is why frame() need
      // not bind it and can pass a null index offset.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * 4), mesh.indices.data(), GL_STATIC_DRAW);
      draw.indexCount = GLsizei(mesh.indices.size());
      // Instanced, draw d collects every third prim: for n = 1000, draw 0 takes 0, 3, ... 999 (334
      // prims) and draws 1 and 2 take 333 each. Uninstanced, the step of n ends the loop after
      // prim d itself.
      for (int i = d; i < n; i += instanced ? 3 : n) {
        const glm::mat4 m = placement(i, n);
        draw.data.insert(draw.data.end(), glm::value_ptr(m), glm::value_ptr(m) + 16);
        const glm::vec4 color = colorOf(i);
        draw.data.insert(draw.data.end(), glm::value_ptr(color), glm::value_ptr(color) + 4);
      }
      glGenBuffers(1, &draw.instances);
      glBindBuffer(GL_ARRAY_BUFFER, draw.instances);
      // Only reserves storage; frame() fills it before the first draw. 334 instances of 80 bytes
      // need 26720 bytes.
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(draw.data.size() * 4), nullptr, GL_DYNAMIC_DRAW);
      // Locations 3 to 6 take the four matrix columns and location 7 the colour, at byte offsets
      // 0, 16, 32, 48 and 64 of an 80-byte instance.
      for (GLuint k = 0; k < 5; ++k) {
        glEnableVertexAttribArray(3 + k);
        glVertexAttribPointer(3 + k, 4, GL_FLOAT, GL_FALSE, 80, reinterpret_cast<const void*>(uintptr_t(16 * k)));
        // A divisor of 1 advances the attribute once per instance instead of once per vertex.
        glVertexAttribDivisor(3 + k, 1);
      }
    }
    glBindVertexArray(0);
  }
  // Needs the GL context to be current, which holds because the static Context outlives every
  // scene.
  ~PeerScene() {
    for (Draw& d : draws) {
      glDeleteVertexArrays(1, &d.vao);
      glDeleteBuffers(1, &d.instances);
    }
    glDeleteBuffers(GLsizei(meshBuffers.size()), meshBuffers.data());
    glDeleteFramebuffers(1, &fbo);
    glDeleteFramebuffers(1, &resolveFbo);
    glDeleteProgram(program);
  }
  void frame() {
    Context& c = Context::get();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, kWidth, kHeight);
    // Engine cases share this context, so the peer sets the state it depends on every frame
    // instead of assuming defaults.
    glEnable(GL_DEPTH_TEST);
    // Depth writes must be on before glClear, which otherwise leaves the depth buffer untouched.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glClearColor(0.2f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    const glm::mat4 vp = c.projection * c.view;
    glUniformMatrix4fv(glGetUniformLocation(program, "u_viewProjection"), 1, GL_FALSE, glm::value_ptr(vp));
    const glm::vec3 light = glm::normalize(glm::vec3(0.2f, 0.5f, 1.0f));
    glUniform3fv(glGetUniformLocation(program, "u_lightDirection"), 1, glm::value_ptr(light));
    for (Draw& d : draws) {
      glBindBuffer(GL_ARRAY_BUFFER, d.instances);
      // The data does not change between frames; the upload is there to match the engine's
      // per-frame instance update.
      glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(d.data.size() * 4), d.data.data());
      glBindVertexArray(d.vao);
      // Twenty floats make one instance, so 6680 floats draw 334 instances.
      glDrawElementsInstanced(GL_TRIANGLES, d.indexCount, GL_UNSIGNED_INT, nullptr, GLsizei(d.data.size() / 20));
    }
    glBindVertexArray(0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
    // Blitting from the multisampled framebuffer to a single-sampled one performs the resolve; GL
    // requires both rectangles to have the same size for this.
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
};

// ---- Cases -----------------------------------------------------------------------

template <typename Frame>
void runFrames(benchmark::State& state, Frame&& frame) {
  frame();  // warm-up: first uploads and shader compiles
  double cpu = 0.0;
  // Started after the warm-up frame, so first-use costs are in neither the wall time nor the CPU
  // sum.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    frame();
    cpu += threadCpuSeconds() - before;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At least 1, so that a run without iterations does not divide by zero.
  const double frames = double(std::max<int64_t>(state.iterations(), 1));
  // 100 frames in 2 s of wall time and 0.5 s of thread time report 50 fps and 5 ms.
  state.counters["fps"] = frames / wall;
  state.counters["cpu_ms"] = cpu * 1e3 / frames;
}

void BM_Engine(benchmark::State& state, bool instanced, bool shadows) {
  const char* assets = std::getenv("HALVEX_ASSETS_ROOT");
  const char* source = std::getenv("HALVEX_SOURCE_DIR");
  // A value already in the environment wins; the source tree is used only when none is set. This
  // happens before the scene is built, so that code reading the variable during construction finds
  // it.
  if (!assets && source) setenv("HALVEX_ASSETS_ROOT", (std::string(source) + "/assets").c_str(), 1);
  EngineScene scene(int(state.range(0)), instanced, shadows);
  runFrames(state, [&] { scene.frame(shadows); });
}

// Takes no shadows flag, as the peer draws no shadow map.
void BM_Peer(benchmark::State& state, bool instanced) {
  PeerScene scene(int(state.range(0)), instanced);
  runFrames(state, [&] { scene.frame(); });
}

// The captured values are instanced, then shadows. The peer registrations pass instanced alone.
BENCHMARK_CAPTURE(BM_Engine, Instanced, true, false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, Instanced, true)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Engine, Uninstanced, false, false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, Uninstanced, false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Compare this with the Instanced engine case at 1000 prims to see what shadows add.
BENCHMARK_CAPTURE(BM_Engine, InstancedShadows, true, true)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Context::get();  // the window and its current context first
  return HX::BenchPeer::runWithGlContext(argc, argv);
}
