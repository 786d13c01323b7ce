// The OpenGL device's lifecycle, immediate state, render-thread rule and the
// lifetime of its resources relative to the device and the window.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "backend/gl_context.h"
#include "backend/opengl_buffer.h"
#include "backend/opengl_pipeline.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;

// Everything written to file descriptor 2 (C and C++ streams, libraries)
// while the capture lives.
class StderrFdCapture {
 public:
  // Keeps a duplicate of the old descriptor so that it can be put back later. The flush before the
  // redirect sends text that is already buffered to the old target, not into the capture.
  StderrFdCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrFdCapture() {
    restore();
    std::fclose(file_);
  }
  // Ends the capture and returns what was written. Output after this call goes to the real
  // standard error, even though the object still lives.
  std::string text() {
    restore();
    std::string out;
    // The redirected descriptor shares its file position with this stream, so the position stands
    // at the end of the captured text until it is rewound.
    std::rewind(file_);
    // The character is kept as an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    // A saved descriptor of -1 marks the capture as already ended, which lets both text and the
    // destructor call this.
    if (saved_ < 0) return;
    // Pushes buffered text into the temporary file while descriptor 2 still points there.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// Windowless without a display, a hidden X11 window on one.
TEST(OpenGLSmoke, HiddenCoreContextOnLlvmpipeWithQuietStderr) {
  // Declared before the window and the device so that messages from creating the context are
  // captured too.
  StderrFdCapture err;
  GLTestWindow window;
  OpenGLDevice device;
  {
    StreamCapture out(std::cout);
    device.initialize();
    EXPECT_EQ(out.text(), "OpenGL Device initialized\n");
  }
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
  GLint major = 0, profile = 0, maxSamples = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  EXPECT_EQ(major, 4);
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
  EXPECT_GE(maxSamples, 4);
  EXPECT_EQ(std::string(glfwGetVersionString()).rfind("3.4.0", 0), 0u) << glfwGetVersionString();
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as no display, just like an unset one.
  EXPECT_EQ(glfwGetPlatform(), display && *display ? GLFW_PLATFORM_X11 : GLFW_PLATFORM_NULL);
  const auto& meta = device.profileContext()->deviceMetadata();
  EXPECT_EQ(meta.at("gpu"), renderer);
  EXPECT_EQ(meta.count("vendor"), 1u);
  EXPECT_EQ(meta.count("driver_gl_version"), 1u);
  {
    StreamCapture out(std::cout);
    // Shut down explicitly while the window still exists, so that its message can be compared and
    // its errors still fall into the capture.
    device.shutdown();
    EXPECT_EQ(out.text(), "OpenGL Device shutdown\n");
  }
  EXPECT_EQ(err.text(), "");
}

TEST(OpenGLDeviceLifecycle, InitializeWithoutCurrentContextThrowsInsteadOfAborting) {
  std::string error;
  ASSERT_TRUE(ensureGlfw(&error)) << error;
  // epoxy aborts the process on a GL call without a context, so initialize has to notice the
  // missing context before its first GL call.
  HX::Backend::makeContextCurrent(nullptr);
  OpenGLDevice device;
  try {
    device.initialize();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OpenGL device requires a current OpenGL context");
  }
  EXPECT_FALSE(device.isInitialized());
}

// A driver without an answer to one glGetString query (the fixture's
// initialize has resolved the entry point).
GLenum nulledString = 0;
// Holds the resolved driver function. The replacement must call it through this pointer, because
// glGetString itself leads back to the replacement while the swap is active.
decltype(epoxy_glGetString) realGetString = nullptr;
// A plain function with its state in globals, since the dispatch slot takes a function pointer and
// cannot carry captures.
const GLubyte* getStringWithoutOne(GLenum name) { return name == nulledString ? nullptr : realGetString(name); }

// A driver whose aliased line-width range is the given one, or that writes
// nothing for it.
std::optional<std::array<GLfloat, 2>> lineWidthRange;
decltype(epoxy_glGetFloatv) realGetFloatv = nullptr;
// Forwards every other query. With no range set it leaves the caller's array untouched, so the
// device sees whatever it put there beforehand.
void getFloatvWithLineRange(GLenum name, GLfloat* values) {
  if (name != GL_ALIASED_LINE_WIDTH_RANGE) return realGetFloatv(name, values);
  if (lineWidthRange) std::copy(lineWidthRange->begin(), lineWidthRange->end(), values);
}

class OpenGLDeviceTest : public GLDeviceTest {};

TEST_F(OpenGLDeviceTest, InitializeTwicePrintsOnceAndSetsDefaultState) {
  StreamCapture out(std::cout);
  // The fixture has already initialised the device, so this is the second call and must stay
  // silent.
  device().initialize();
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
  EXPECT_EQ(glInteger(GL_CULL_FACE_MODE), GL_BACK);
  EXPECT_EQ(glInteger(GL_FRONT_FACE), GL_CCW);
  EXPECT_EQ(device().getBackendType(), BackendType::OPENGL);
}

TEST_F(OpenGLDeviceTest, InitializeAgainOnAnotherThreadKeepsTheRenderThread) {
  std::string printed;
  // Starts as true so that the test fails if the worker never stores its result.
  bool workerCreated = true;
  std::thread worker([&] {
    StreamCapture out(std::cout);
    device().initialize();
    printed = out.text();
    // Becomes false when the creation throws: the second initialize must not have made the worker
    // the render thread.
    workerCreated = messageOf<std::runtime_error>([&] {
                      device().createBuffer({16, BufferUsage::VERTEX, ""}, nullptr);
                    }) == "no exception";
  });
  worker.join();
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(workerCreated);
  EXPECT_NE(device().createBuffer({16, BufferUsage::VERTEX, ""}, nullptr), nullptr);
}

TEST_F(OpenGLDeviceTest, ValidationIsOptIn) {
  EXPECT_FALSE(device().isValidationEnabled());
  device().setValidationEnabled(true);
  EXPECT_TRUE(device().isValidationEnabled());
}

// Mesa keeps one error flag: a second error before the read is discarded.
TEST_F(OpenGLDeviceTest, CheckErrorPrintsTheFirstQueuedErrorPerCall) {
  StreamCapture out(std::cout);
  // An enum that is no capability; its error is the one that remains when the next call fails too.
  glEnable(0x1234);    // GL_INVALID_ENUM
  glLineWidth(-1.0f);  // GL_INVALID_VALUE, dropped by Mesa
  device().checkError();
  EXPECT_EQ(out.take(), "GL_INVALID_ENUM\n");
  device().checkError();
  EXPECT_EQ(out.take(), "");
  // Raised alone this time, which shows that the value error is reported when no earlier error
  // hides it.
  glLineWidth(-1.0f);
  device().checkError();
  EXPECT_EQ(out.take(), "GL_INVALID_VALUE\n");
}

TEST_F(OpenGLDeviceTest, ImmediateStateReachesTheContext) {
  // Far above the driver's range, so the result has to be its upper end; 0.25 below is expected to
  // end at the lower one.
  device().setLineWidth(1000.0f);
  GLfloat range[2] = {0, 0};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  GLfloat width = 0;
  glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, range[1]);
  device().setLineWidth(0.25f);
  glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, range[0]);

  device().setCullFaceMode(CullFaceMode::FRONT);
  EXPECT_EQ(glInteger(GL_CULL_FACE_MODE), GL_FRONT);
  // An enum value outside the known ones falls back to a fixed GL value: KEEP for a stencil
  // operation, ALWAYS for the stencil function and ONE for a blend factor.
  device().setStencilOp(static_cast<StencilOp>(99), StencilOp::INCREMENT_WRAP, StencilOp::INVERT);
  EXPECT_EQ(glInteger(GL_STENCIL_FAIL), GL_KEEP);
  EXPECT_EQ(glInteger(GL_STENCIL_PASS_DEPTH_FAIL), GL_INCR_WRAP);
  EXPECT_EQ(glInteger(GL_STENCIL_PASS_DEPTH_PASS), GL_INVERT);
  device().setStencilFunc(static_cast<StencilFunc>(42), 3, 0xff);
  EXPECT_EQ(glInteger(GL_STENCIL_FUNC), GL_ALWAYS);
  device().setBlendFunc(BlendFactor::SRC_ALPHA, static_cast<BlendFactor>(17));
  EXPECT_EQ(glInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
  EXPECT_EQ(glInteger(GL_BLEND_DST_RGB), GL_ONE);
  device().setPolygonMode(PolygonMode::LINE);
  // Room for two values, as a driver may answer this query for front and back separately.
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  EXPECT_EQ(modes[0], GL_LINE);
  device().setViewport(1, 2, 30, 40);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}), (std::array<GLint, 4>{1, 2, 30, 40}));
  // The unknown enum values were replaced before they reached GL, so none of them left an error
  // behind.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLDeviceTest, LineWidthClampsToTheDriverRangeWhichDefaultsToOne) {
  // The first entry is a driver limited to width 1, the second one that gives no answer; both must
  // bring a request of 10 down to 1.
  const std::optional<std::array<GLfloat, 2>> ranges[] = {std::array<GLfloat, 2>{1.0f, 1.0f}, std::nullopt};
  for (const auto& range : ranges) {
    SCOPED_TRACE(range ? "range 1..1" : "no answer");
    // Sets another width directly, so that the 1 read at the end can only come from the device's
    // call.
    glLineWidth(2.0f);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    ASSERT_EQ(width, 2.0f);
    lineWidthRange = range;
    realGetFloatv = epoxy_glGetFloatv;
    {
      // Swapped only around the device's call; the width is then read back through the real
      // function. The pointer saved above must be taken before this swap.
      ScopedEntryPoint narrow(epoxy_glGetFloatv, &getFloatvWithLineRange);
      device().setLineWidth(10.0f);
    }
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
  }
}

TEST_F(OpenGLDeviceTest, ImmediateDrawsCountIntoTheActiveFrame) {
  auto& profile = *device().profileContext();
  // The counters belong to an open frame, which has to exist before the draws are made.
  profile.beginFrame(1, 7, BackendType::OPENGL);
  // No program bound: the draws raise GL errors but still count.
  device().drawIndexedInstanced(6, 3);
  device().drawLines(4);
  device().drawPoints(0);
  const RenderCounters c = profile.activeFrame()->counters;
  // The indexed draw gives 1 call, 3 instances and 6 / 3 x 3 = 6 triangles. The lines add 1 call
  // and 1 instance but no triangle, and drawing 0 points adds nothing.
  EXPECT_EQ(c.draw_calls, 2u);
  EXPECT_EQ(c.indexed_draw_calls, 1u);
  EXPECT_EQ(c.instances, 4u);
  EXPECT_EQ(c.triangles, 6u);
  profile.cancelFrame();
  // Takes out the errors raised by drawing without a program, one per call, until none is left.
  while (glGetError() != GL_NO_ERROR) {
  }
}

struct MissingStringCase {
  GLenum name;
  const char* key;
};

TEST_F(OpenGLDeviceTest, MissingDriverStringsAreReportedUnavailableInEveryFrame) {
  const std::map<std::string, std::string> real = device().profileContext()->deviceMetadata();
  // The expected maps below are copies of this one with a single value replaced, so all three keys
  // have to be there.
  ASSERT_EQ(real.size(), 3u);
  for (const auto& [name, key] : {MissingStringCase{GL_RENDERER, "gpu"}, MissingStringCase{GL_VENDOR, "vendor"},
                                  MissingStringCase{GL_VERSION, "driver_gl_version"}}) {
    SCOPED_TRACE(key);
    // A new device for each string, because the fixture's device is already initialised and would
    // not ask the driver again.
    OpenGLDevice fresh;
    {
      nulledString = name;
      realGetString = epoxy_glGetString;
      ScopedEntryPoint missing(epoxy_glGetString, &getStringWithoutOne);
      StreamCapture out(std::cout);
      fresh.initialize();
    }
    std::map<std::string, std::string> expected = real;
    // Only the missing string changes; the other two keep the driver's real answers.
    expected[key] = "unavailable";
    EXPECT_EQ(fresh.profileContext()->deviceMetadata(), expected);
    auto& profile = *fresh.profileContext();
    profile.beginFrame(1, 1, BackendType::OPENGL);
    // The finished frame must carry the same metadata as the profile context.
    const auto frame = profile.endFrame(false);
    EXPECT_EQ(frame->metadata.at(key), "unavailable");
    StreamCapture out(std::cout);
    fresh.shutdown();
  }
}

TEST_F(OpenGLDeviceTest, CheckedOperationsRefuseOtherThreadsAndChangeNothing) {
  auto encoder = device().createCommandEncoder();
  // Finished on the render thread, so the worker's submission can be refused only for its thread.
  // The same buffer is submitted again at the end.
  auto buffer = encoder->finish();
  std::string bufferError, pipelineError, submitError, readError, prepareError, pollError;
  std::thread worker([&] {
    const auto message = [](auto&& call) { return messageOf<std::runtime_error>(call); };
    bufferError = message([&] { device().createBuffer({16, BufferUsage::VERTEX, ""}, nullptr); });
    pipelineError = message([&] { device().createGraphicsPipeline(GraphicsPipelineDesc{}); });
    submitError = message([&] { device().submit(*buffer); });
    // The null texture is never reached: the thread is checked first, and the error names the
    // thread rule.
    readError = message([&] { device().readTexture(nullptr); });
    prepareError = message([&] { device().prepareProfiler(); });
    pollError = message([&] { device().pollProfileResults(1); });
  });
  worker.join();
  EXPECT_EQ(bufferError, "OpenGL buffers must be created on the render thread");
  EXPECT_EQ(pipelineError, "OpenGL pipelines must be created on the render thread");
  EXPECT_EQ(submitError, "OpenGL command buffers must be submitted on the render thread");
  EXPECT_EQ(readError, "OpenGL texture readback must run on the render thread");
  EXPECT_EQ(prepareError, "profiler preparation requires the render thread");
  EXPECT_EQ(pollError, "profiler polling requires the render thread");
  // The buffer was not consumed by the refused submission.
  EXPECT_NO_THROW(device().submit(*buffer));
}

TEST_F(OpenGLDeviceTest, CheckedOperationsRefuseBeforeInitialize) {
  // The window's context is current on this thread, so the refusal comes from the missing
  // initialize alone.
  OpenGLDevice fresh;
  EXPECT_THROW(
      {
        try {
          fresh.createGraphicsPipeline(GraphicsPipelineDesc{});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "OpenGL pipelines must be created on the render thread");
          // Rethrown so that the surrounding check sees the exception after its text has been
          // compared.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(fresh.createBuffer({16, BufferUsage::VERTEX, ""}, nullptr), std::runtime_error);
}

TEST_F(OpenGLDeviceTest, InitializeAfterShutdownOnAnotherThreadMovesTheRenderThread) {
  {
    StreamCapture out(std::cout);
    device().shutdown();
    EXPECT_EQ(out.text(), "OpenGL Device shutdown\n");
  }
  // A context can be current on one thread only, so it is released here before the worker takes
  // it. The worker releases it again before this thread takes it back.
  HX::Backend::makeContextCurrent(nullptr);
  bool workerCreated = false;
  std::thread worker([&] {
    HX::Backend::makeContextCurrent(window_->get());
    StreamCapture out(std::cout);
    device().initialize();
    workerCreated = device().createBuffer({16, BufferUsage::VERTEX, ""}, nullptr) != nullptr;
    HX::Backend::makeContextCurrent(nullptr);
  });
  worker.join();
  HX::Backend::makeContextCurrent(window_->get());
  EXPECT_TRUE(workerCreated);
  // The context is current here again, but the worker initialised the device last, so this thread
  // is now refused.
  EXPECT_THROW(device().createBuffer({16, BufferUsage::VERTEX, ""}, nullptr), std::runtime_error);
}

TEST_F(OpenGLDeviceTest, RecordingOnAWorkerSubmitsOnTheRenderThread) {
  // Cleared to blue while the pipeline draws yellow, so the pixel read below tells whether the
  // draw ran or only the clear.
  ColorTarget t = makeColorTarget(8, 8, TextureFormat::RGBA8_UNORM, LoadOp::CLEAR, {0, 0, 1, 1});
  auto pipeline = makePipeline(kFullscreenVertex, solidFragment(1, 1, 0, 1));
  auto& profile = *device().profileContext();
  profile.beginFrame(1, 1, BackendType::OPENGL);
  std::unique_ptr<CommandBuffer> recorded;
  std::thread worker([&] {
    // Encoding only records commands; no context is current on the worker, and the GL work waits
    // for submit.
    auto encoder = device().createCommandEncoder();
    // Profile calls from the worker are ignored by the context.
    auto pass = encoder->beginRenderPass(t.target.get(), ProfilePassOptions{&profile, "worker_pass"});
    pass->setViewport(0, 0, 8, 8, 0, 1);
    pass->setPipeline(pipeline.get());
    pass->draw(3, 1, 0, 0);
    pass->end();
    recorded = encoder->finish();
  });
  worker.join();
  // The pass named by the worker left no sample in the frame, as the context ignores calls from
  // other threads.
  EXPECT_TRUE(profile.activeFrame()->samples.empty());
  device().submit(*recorded);
  EXPECT_EQ(readPixel(t.texture.get(), 4, 4), (std::array<uint8_t, 4>{255, 255, 0, 255}));
  // The replay's draw counts on the render thread.
  EXPECT_EQ(profile.activeFrame()->counters.draw_calls, 1u);
  profile.cancelFrame();
}

// Resources outliving the device or the window: destruction must neither
// crash (epoxy aborts on GL calls without a context) nor touch another
// context's names.
TEST_F(OpenGLDeviceTest, ResourcesReleasedAfterShutdownDeviceAndWindow) {
  // These objects are released at three stages: after shutdown, after the device and after the
  // window.
  ColorTarget t = makeColorTarget(8, 8);
  auto pipeline = makePipeline(kFullscreenVertex, solidFragment(1, 0, 0, 1));
  auto buffer = device().createBuffer({64, BufferUsage::VERTEX, "late"}, nullptr);
  auto sampler = device().createSampler(SamplerDesc{});
  {
    StreamCapture out(std::cout);
    device().shutdown();
  }
  pipeline.reset();  // after shutdown, context still current
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  {
    StreamCapture out(std::cout);
    device_.reset();
  }
  // Read before the reset, as the object that knows the name is gone afterwards.
  const GLuint bufferName = static_cast<OpenGLBuffer*>(buffer.get())->glName();
  buffer.reset();  // after the device, its context still current: the name is deleted
  EXPECT_FALSE(glIsBuffer(bufferName));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  window_->destroy();  // after the window: no context at all
  sampler.reset();
  // The target is released before the view it was built from, and the view before its texture.
  t.target.reset();
  t.view.reset();
  t.texture.reset();
  // A new context of its own is untouched by the late releases.
  GLTestWindow other;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace HX::Test
