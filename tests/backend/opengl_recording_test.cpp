// Recording rules of the OpenGL command encoder and pass encoder, and what a
// submission leaves behind: replay order, carried-over pass state and the
// restored GL state.

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;
using Rgba = std::array<uint8_t, 4>;

// Everything a recording case may need, built once per test.
class OpenGLRecording : public GLDeviceTest {
 public:
  // The base SetUp() runs first because everything after it uses the device. Setup finishes with a
  // pass already open on the encoder, so a test starts in the middle of recording and has to end
  // that pass before it finishes the encoder or begins another one.
  void SetUp() override {
    GLDeviceTest::SetUp();
    target = makeColorTarget(8, 8);
    // 64 floats are 256 bytes, the size of the largest of the three buffers filled from this
    // array, so no upload reads past its end.
    const std::vector<float> data(64, 0.0f);
    vertices = device().createBuffer({256, BufferUsage::VERTEX, "vertices"}, data.data());
    // 12 bytes hold six 16-bit indices or three 32-bit ones; the index range cases are built on
    // that.
    indices16 = device().createBuffer({12, BufferUsage::INDEX, "indices"}, data.data());
    uniforms = device().createBuffer({64, BufferUsage::UNIFORM, "uniforms"}, data.data());
    BindGroupLayoutDesc groupLayoutDesc;
    groupLayoutDesc.entries.push_back({0, BindingType::UNIFORM_BUFFER});
    groupLayout = device().createBindGroupLayout(groupLayoutDesc);
    // Same entries as groupLayout but a separate object. otherGroup is built on it to show that
    // equal contents do not make a group compatible with the pipeline.
    otherGroupLayout = device().createBindGroupLayout(groupLayoutDesc);
    // One group layout means the pipeline accepts group index 0 and nothing higher.
    layout = device().createPipelineLayout({{groupLayout.get()}, ""});
    group = device().createBindGroup({groupLayout.get(), {BindGroupEntry{0, uniforms.get(), 0, 0, nullptr, nullptr}}, ""});
    otherGroup = device().createBindGroup(
        {otherGroupLayout.get(), {BindGroupEntry{0, uniforms.get(), 0, 0, nullptr, nullptr}}, ""});
    // Stride 12 is the three floats of a position. As the single layout of the pipeline it
    // declares vertex slot 0.
    const VertexBufferLayout positions{12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}};
    pipeline = makePipeline(kPositionVertex, solidFragment(1, 1, 1, 1), TextureFormat::RGBA8_UNORM, {positions},
                            layout.get());
    // Declares no vertex buffers and no layout, so it can be drawn without bindings. The two
    // pipelines after it are made to clash with the open RGBA8 single-sample pass, one in color
    // format and the other in sample count.
    bare = makePipeline(kFullscreenVertex, solidFragment(1, 1, 1, 1));
    rgba16 = makePipeline(kFullscreenVertex, solidFragment(1, 1, 1, 1), TextureFormat::RGBA16_FLOAT);
    msaa = makePipeline(kFullscreenVertex, solidFragment(1, 1, 1, 1), TextureFormat::RGBA8_UNORM, {}, nullptr, 4);
    encoder = device().createCommandEncoder();
    pass = encoder->beginRenderPass(target.target.get());
  }

  // The pipeline with one vertex buffer, one group and an index buffer, all set.
  void bindAll() {
    // Must come first: the three setters below refuse to run without a pipeline, and setting a
    // pipeline again drops what was bound before.
    pass->setPipeline(pipeline.get());
    pass->setBindGroup(0, group.get());
    pass->setVertexBuffer(0, vertices.get(), 0);
    pass->setIndexBuffer(indices16.get(), IndexFormat::UINT16, 0);
  }

  // The block name ties the shader to group 0, binding 0, which the fixture's group fills with the
  // uniforms buffer. That buffer holds zeros, so the offset moves nothing.
  static constexpr const char* kPositionVertex = R"(#version 410 core
layout(location = 0) in vec3 position;
layout(std140) uniform hx_g0_b0 { vec4 offset; };
void main() { gl_Position = vec4(position + offset.xyz, 1.0); }
)";

  // Members are destroyed in reverse order of declaration: the pass encoder and the encoder go
  // first, then pipelines, groups and layouts, and the buffers and the target last. Keep a new
  // member below the objects it points to.
  ColorTarget target;
  std::unique_ptr<Buffer> vertices, indices16, uniforms;
  std::unique_ptr<BindGroupLayout> groupLayout, otherGroupLayout;
  std::unique_ptr<PipelineLayout> layout;
  std::unique_ptr<BindGroup> group, otherGroup;
  std::unique_ptr<GraphicsPipeline> pipeline, bare, rgba16, msaa;
  std::unique_ptr<CommandEncoder> encoder;
  std::unique_ptr<RenderPassEncoder> pass;
};

// LOGIC stands for a call made in the wrong state, thrown as std::logic_error; INVALID for a bad
// argument, thrown as std::invalid_argument.
enum class Kind { LOGIC, INVALID };

struct RecordingCase {
  const char* name;
  // Takes the fixture as a parameter because the table exists before a test object does. The call
  // runs with the pass from SetUp() still open.
  std::function<void(OpenGLRecording&)> call;
  Kind kind;
  const char* message;
};

class OpenGLRecordingMessages : public OpenGLRecording, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(OpenGLRecordingMessages, RefusesWithItsMessageAndRecordsNothing) {
  const RecordingCase& c = GetParam();
  // std::invalid_argument derives from std::logic_error, so its handler has to come first; in the
  // other order the logic_error handler would catch both types and the INVALID cases would fail on
  // their kind. FAIL() returns from the test and does not throw, so neither handler sees it.
  try {
    c.call(*this);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(c.kind, Kind::INVALID);
    EXPECT_STREQ(e.what(), c.message);
  } catch (const std::logic_error& e) {
    EXPECT_EQ(c.kind, Kind::LOGIC);
    EXPECT_STREQ(e.what(), c.message);
  }
}

// Cases about the encoder itself end the fixture's pass first, except the two that need it open.
// Cases about draws bind everything but the item under test where the order of the checks would
// otherwise hide it.
const RecordingCase kRecordingCases[] = {
    {"NestedPass", [](OpenGLRecording& t) { t.encoder->beginRenderPass(t.target.target.get()); }, Kind::LOGIC,
     "nested render passes are not allowed"},
    {"FinishWithOpenPass", [](OpenGLRecording& t) { t.encoder->finish(); }, Kind::LOGIC,
     "cannot finish a command encoder with an active render pass"},
    {"PassAfterFinish",
     [](OpenGLRecording& t) {
       // Without this the finish() below would be refused for the open pass, and the case would
       // see that message instead.
       t.pass->end();
       t.encoder->finish();
       t.encoder->beginRenderPass(t.target.target.get());
     },
     Kind::LOGIC, "command encoder is already finished"},
    {"EndedPassEncoder",
     [](OpenGLRecording& t) {
       // The encoder object outlives end(); it stays callable but has to refuse further commands.
       t.pass->end();
       t.pass->setScissor(0, 0, 1, 1);
     },
     Kind::LOGIC, "render pass encoder is not active"},
    {"NullTarget", [](OpenGLRecording& t) {
       // Ended first so that the null target is what gets refused, not the nesting.
       t.pass->end();
       t.encoder->beginRenderPass(nullptr);
     },
     Kind::INVALID, "OpenGL command encoder requires an OpenGL render target"},
    {"ForeignProfileContext",
     [](OpenGLRecording& t) {
       t.pass->end();
       // A second profile context, separate from the one the device owns. It lives on the stack
       // for the length of the call that receives its address.
       ProfileContext other(nullptr, 8);
       t.encoder->beginRenderPass(t.target.target.get(), ProfilePassOptions{&other, "x"});
     },
     Kind::INVALID, "pass profiling belongs to another device"},
    {"InvertedDepthRange", [](OpenGLRecording& t) { t.pass->setViewport(0, 0, 100, 100, 0.5f, 0.25f); },
     Kind::INVALID, "invalid render-pass viewport"},
    {"NegativeWidth", [](OpenGLRecording& t) { t.pass->setViewport(0, 0, -1, 1, 0, 1); }, Kind::INVALID,
     "invalid render-pass viewport"},
    {"ThinLine", [](OpenGLRecording& t) { t.pass->setLineWidth(0.5f); }, Kind::INVALID, "line width must be at least 1"},
    {"NullPipeline", [](OpenGLRecording& t) { t.pass->setPipeline(nullptr); }, Kind::INVALID,
     "pass requires an OpenGL pipeline"},
    {"SampleCountMismatch", [](OpenGLRecording& t) { t.pass->setPipeline(t.msaa.get()); }, Kind::INVALID,
     "pipeline/pass sample count mismatch"},
    {"ColorFormatMismatch", [](OpenGLRecording& t) { t.pass->setPipeline(t.rgba16.get()); }, Kind::INVALID,
     "pipeline/pass color format mismatch"},
    {"BindGroupBeforePipeline", [](OpenGLRecording& t) { t.pass->setBindGroup(0, t.group.get()); }, Kind::LOGIC,
     "setBindGroup requires a pipeline"},
    {"ForeignGroupLayout",
     [](OpenGLRecording& t) {
       // The group's entries match the pipeline's layout exactly, yet it was created from
       // otherGroupLayout. Compatibility goes by the layout object.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setBindGroup(0, t.otherGroup.get());
     },
     Kind::INVALID, "bind group is incompatible with pipeline"},
    {"GroupIndexOutsideLayout",
     [](OpenGLRecording& t) {
       // The group itself is the right one for index 0; index 1 does not exist in a layout of one
       // group.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setBindGroup(1, t.group.get());
     },
     Kind::INVALID, "bind group is incompatible with pipeline"},
    {"VertexBufferBeforePipeline", [](OpenGLRecording& t) { t.pass->setVertexBuffer(0, t.vertices.get(), 0); },
     Kind::LOGIC, "setVertexBuffer requires a pipeline"},
    {"IndexBufferAsVertexBuffer",
     [](OpenGLRecording& t) {
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setVertexBuffer(0, t.indices16.get(), 0);
     },
     Kind::INVALID, "buffer is missing Vertex usage"},
    {"UndeclaredSlot",
     [](OpenGLRecording& t) {
       // The buffer is valid and has Vertex usage, but the pipeline declares a single vertex
       // layout, so slot 1 has nothing to feed.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setVertexBuffer(1, t.vertices.get(), 0);
     },
     Kind::INVALID, "vertex buffer slot is not declared"},
    {"VertexOffsetAtEnd",
     [](OpenGLRecording& t) {
       // An offset equal to the size, 256, leaves no byte to read and is already out of bounds.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setVertexBuffer(0, t.vertices.get(), 256);
     },
     Kind::INVALID, "vertex buffer offset is out of bounds"},
    {"IndexBufferBeforePipeline",
     [](OpenGLRecording& t) { t.pass->setIndexBuffer(t.indices16.get(), IndexFormat::UINT16, 0); }, Kind::LOGIC,
     "setIndexBuffer requires a pipeline"},
    {"VertexBufferAsIndexBuffer",
     [](OpenGLRecording& t) {
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setIndexBuffer(t.vertices.get(), IndexFormat::UINT16, 0);
     },
     Kind::INVALID, "buffer is missing Index usage"},
    {"IndexOffsetAtEnd",
     [](OpenGLRecording& t) {
       // The same boundary for indices: offset 12 in a 12-byte buffer.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setIndexBuffer(t.indices16.get(), IndexFormat::UINT16, 12);
     },
     Kind::INVALID, "index buffer offset is out of bounds"},
    {"DrawWithoutPipeline", [](OpenGLRecording& t) { t.pass->draw(3, 1, 0, 0); }, Kind::LOGIC,
     "draw requires a compatible pipeline"},
    {"DrawWithoutVertexBuffer",
     [](OpenGLRecording& t) {
       // The group is bound so that the vertex buffer is the one thing missing.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setBindGroup(0, t.group.get());
       t.pass->draw(3, 1, 0, 0);
     },
     Kind::LOGIC, "draw requires every pipeline vertex buffer"},
    {"DrawWithoutBindGroup",
     [](OpenGLRecording& t) {
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setVertexBuffer(0, t.vertices.get(), 0);
       t.pass->draw(3, 1, 0, 0);
     },
     Kind::LOGIC, "draw requires every pipeline bind group"},
    {"BindingsDropWithNewPipeline",
     [](OpenGLRecording& t) {
       // Setting the very same pipeline again still clears its bindings. Both the vertex buffer
       // and the group are then missing, and the message names the vertex buffer, so that check
       // comes before the one for groups.
       t.bindAll();
       t.pass->setPipeline(t.pipeline.get());
       t.pass->draw(3, 1, 0, 0);
     },
     Kind::LOGIC, "draw requires every pipeline vertex buffer"},
    {"DrawZeroInstances",
     [](OpenGLRecording& t) {
       t.bindAll();
       t.pass->draw(3, 0, 0, 0);
     },
     Kind::INVALID, "draw counts must be non-zero"},
    {"DrawFirstInstance",
     [](OpenGLRecording& t) {
       // The last argument is firstInstance. Draw calls with a base instance entered core OpenGL
       // with 4.2, while this backend reports itself as 4.1.
       t.bindAll();
       t.pass->draw(3, 1, 0, 1);
     },
     Kind::INVALID, "non-zero firstInstance is unsupported"},
    {"IndexedWithoutPipeline", [](OpenGLRecording& t) { t.pass->drawIndexed(3, 1, 0, 0, 0); }, Kind::LOGIC,
     "drawIndexed requires a pipeline"},
    {"IndexedWithoutIndexBuffer",
     [](OpenGLRecording& t) {
       // Index buffer, vertex buffer and group are all missing here and the index buffer is
       // reported. The next two cases add one binding at a time and so fix the order of the
       // checks: index, vertex, group.
       t.pass->setPipeline(t.pipeline.get());
       t.pass->drawIndexed(3, 1, 0, 0, 0);
     },
     Kind::LOGIC, "drawIndexed requires an index buffer"},
    {"IndexedWithoutVertexBuffer",
     [](OpenGLRecording& t) {
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setIndexBuffer(t.indices16.get(), IndexFormat::UINT16, 0);
       t.pass->drawIndexed(3, 1, 0, 0, 0);
     },
     Kind::LOGIC, "drawIndexed requires every pipeline vertex buffer"},
    {"IndexedWithoutBindGroup",
     [](OpenGLRecording& t) {
       t.pass->setPipeline(t.pipeline.get());
       t.pass->setVertexBuffer(0, t.vertices.get(), 0);
       t.pass->setIndexBuffer(t.indices16.get(), IndexFormat::UINT16, 0);
       t.pass->drawIndexed(3, 1, 0, 0, 0);
     },
     Kind::LOGIC, "drawIndexed requires every pipeline bind group"},
    {"IndexedZeroCount",
     [](OpenGLRecording& t) {
       t.bindAll();
       t.pass->drawIndexed(0, 1, 0, 0, 0);
     },
     Kind::INVALID, "drawIndexed counts must be non-zero"},
    {"IndexedFirstInstance",
     [](OpenGLRecording& t) {
       t.bindAll();
       t.pass->drawIndexed(3, 1, 0, 0, 2);
     },
     Kind::INVALID, "non-zero firstInstance is unsupported"},
    {"SixUint32IndicesInTwelveBytes",
     [](OpenGLRecording& t) {
       // Six 32-bit indices need 24 bytes of a 12-byte buffer. The second setIndexBuffer()
       // replaces the 16-bit binding from bindAll(), under which the same six indices would fit
       // exactly.
       t.bindAll();
       t.pass->setIndexBuffer(t.indices16.get(), IndexFormat::UINT32, 0);
       t.pass->drawIndexed(6, 1, 0, 0, 0);
     },
     Kind::INVALID, "indexed draw exceeds index buffer size"},
    // 32-bit counts whose byte end would wrap in 32 bits.
    {"IndexRangeBeyond32Bits",
     [](OpenGLRecording& t) {
       // firstIndex plus count is 0x80000000 + 0x80000000 = 2^32, which is 0 in 32-bit arithmetic
       // and would look as if it fitted. The sum has to be formed in a wider type for the draw to
       // be refused.
       t.bindAll();
       t.pass->drawIndexed(0x80000000u, 1, 0x80000000u, 0, 0);
     },
     Kind::INVALID, "indexed draw exceeds index buffer size"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenGLRecordingMessages, ::testing::ValuesIn(kRecordingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenGLRecording, AcceptedEdgeCasesRecord) {
  // An empty viewport is legal; the refused neighbours in the table are a negative width and an
  // inverted depth range.
  pass->setViewport(0, 0, 0, 0, 0, 1);
  bindAll();
  pass->drawIndexed(6, 1, 0, 0, 0);  // six UINT16 indices fill the 12 bytes exactly
  pass->setPipeline(bare.get());     // no vertex layouts, no groups: draws without bindings
  pass->draw(3, 1, 0, 0);
  // A layout without attributes and a group layout without entries need
  // neither a buffer nor a group.
  auto emptyGroup = device().createBindGroupLayout(BindGroupLayoutDesc{});
  auto emptyLayout = device().createPipelineLayout({{emptyGroup.get()}, ""});
  auto unbound = makePipeline(kFullscreenVertex, solidFragment(1, 1, 1, 1), TextureFormat::RGBA8_UNORM,
                              {VertexBufferLayout{}}, emptyLayout.get());
  // Switching the pipeline drops the earlier bindings, so the draw below succeeds because nothing
  // is required, not because something is still bound.
  pass->setPipeline(unbound.get());
  pass->draw(3, 1, 0, 0);
  pass->end();
  submit(*encoder);
}

// Without GPU timing a profiled pass records an UNSUPPORTED sample under its
// name in the device's active frame, and still draws.
TEST_F(OpenGLRecording, ProfiledPassWithoutTimingRecordsUnsupported) {
  // Ends the fixture's pass, since the same encoder is about to open a profiled one.
  pass->end();
  auto& profile = *device().profileContext();
  // The frame has to be active before the pass is recorded, as the sample goes into the device's
  // active frame.
  profile.beginFrame(1, 2, BackendType::OPENGL);
  auto profiled = encoder->beginRenderPass(target.target.get(), ProfilePassOptions{&profile, "render/scene/opaque"});
  profiled->end();
  submit(*encoder);
  // A reference into the active frame, so it is read in full before cancelFrame() at the end of
  // the test.
  const auto& samples = profile.activeFrame()->samples;
  const auto it = std::find_if(samples.begin(), samples.end(), [](const ProfileSample& s) {
    return s.path == "render/scene/opaque";
  });
  // An assertion, because the next lines dereference the iterator.
  ASSERT_NE(it, samples.end());
  EXPECT_EQ(it->domain, ProfileTimingDomain::GPU);
  EXPECT_EQ(it->status, ProfileSampleStatus::UNSUPPORTED);
  // The encoder's recording scope and the submission are CPU scopes of the frame.
  EXPECT_NE(std::find_if(samples.begin(), samples.end(), [](const ProfileSample& s) { return s.path == "submit"; }),
            samples.end());
  EXPECT_TRUE(device().profilerCapabilities().debug_groups);
  profile.cancelFrame();
}

// The push and pop group messages of the driver's debug output, in the order
// the driver emits them (synchronous output), as "push <name>" / "pop <name>";
// a group not pushed by the application with id 0 says so.
class DebugGroupLog {
 public:
  // Registers the object's address with the driver, then lifts the message filters and turns the
  // output on. Synchronous output makes the driver call collect() inside the GL call that caused
  // the message, on the same thread, so events_ keeps the order of the calls and needs no lock.
  DebugGroupLog() {
    glDebugMessageCallback(&collect, this);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  }
  // Output is switched off and the callback removed before the object goes away, because the
  // driver holds its address until then.
  ~DebugGroupLog() {
    glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDisable(GL_DEBUG_OUTPUT);
    glDebugMessageCallback(nullptr, nullptr);
  }
  // A copy would not be the object the driver reports to, and its destructor would remove the
  // callback of the first one.
  DebugGroupLog(const DebugGroupLog&) = delete;
  DebugGroupLog& operator=(const DebugGroupLog&) = delete;

  const std::vector<std::string>& events() const { return events_; }

 private:
  // A static function because GL takes a plain function pointer; the object comes back through the
  // user pointer given at registration.
  static void GLAPIENTRY collect(GLenum source, GLenum type, GLuint id, GLenum, GLsizei length, const GLchar* message,
                                 const void* self) {
    // With the filters lifted, unrelated driver messages arrive too and are dropped here.
    if (type != GL_DEBUG_TYPE_PUSH_GROUP && type != GL_DEBUG_TYPE_POP_GROUP) return;
    std::string event = type == GL_DEBUG_TYPE_PUSH_GROUP ? "push " : "pop ";
    // A negative length is treated as a null-terminated message; otherwise exactly length
    // characters are taken.
    event += length < 0 ? std::string(message) : std::string(message, static_cast<size_t>(length));
    // Appending source and id makes a group pushed by anyone else, or with another id, fail the
    // comparison of the lists, while the expected entries stay plain names.
    if (source != GL_DEBUG_SOURCE_APPLICATION || id != 0) {
      event += " (source " + std::to_string(source) + ", id " + std::to_string(id) + ")";
    }
    // GL hands the user pointer back as const. The log object itself is not const, so casting that
    // away to append is allowed.
    const_cast<DebugGroupLog*>(static_cast<const DebugGroupLog*>(self))->events_.push_back(std::move(event));
  }
  std::vector<std::string> events_;
};

// Each pass replays inside one debug group named by its profiled name, or by
// its target's label, or "RenderPass"; a name recorded off the profile
// context's thread or without an active frame is no label.
TEST_F(OpenGLRecording, PassesReplayInsideDebugGroupsNamedByTheirLabels) {
  pass->end();  // the fixture's pass, unprofiled, on the target labelled "test_target"
  auto& profile = *device().profileContext();
  // Shares the fixture target's attachments and differs in its empty label, so the fallback to
  // "RenderPass" can be reached.
  RenderPassDesc unlabelledDesc = target.target->getDesc();
  unlabelledDesc.label.clear();
  auto unlabelled = device().createRenderTarget(unlabelledDesc);
  profile.beginFrame(1, 3, BackendType::OPENGL);
  // The target has a label as well, so this pass shows that the profiled name wins over it.
  encoder->beginRenderPass(target.target.get(), ProfilePassOptions{&profile, "render/scene/opaque"})->end();
  encoder->beginRenderPass(unlabelled.get(), ProfilePassOptions{&profile, "render/overlay"})->end();
  // With neither a profiled name nor a target label, the group falls back to "RenderPass".
  encoder->beginRenderPass(unlabelled.get(), ProfilePassOptions{&profile, ""})->end();
  auto framed = encoder->finish();
  std::unique_ptr<CommandBuffer> offThread;
  // The frame is still active while the worker records, so the thread is what costs
  // "render/worker" its place as a label. The main thread waits in join(), and the command buffer
  // is handed over through offThread.
  std::thread worker([&] {
    auto e = device().createCommandEncoder();
    e->beginRenderPass(unlabelled.get(), ProfilePassOptions{&profile, "render/worker"})->end();
    offThread = e->finish();
  });
  worker.join();
  // Cancelled before the next recording, which leaves that pass with a profile context but no
  // active frame. It falls back to its target's label, "test_target".
  profile.cancelFrame();
  auto later = device().createCommandEncoder();
  later->beginRenderPass(target.target.get(), ProfilePassOptions{&profile, "render/unframed"})->end();
  auto unframed = later->finish();

  // Created after all recording is done, so the events come from the three submissions alone.
  DebugGroupLog log;
  device().submit(*framed);
  device().submit(*offThread);
  device().submit(*unframed);
  // The first buffer gives four pairs, the fixture's own pass and the three profiled ones; the
  // worker's buffer and the unframed one give one pair each. Each pop directly follows its push,
  // so the groups do not nest.
  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              "push test_target", "pop test_target",                  //
                              "push render/scene/opaque", "pop render/scene/opaque",  //
                              "push render/overlay", "pop render/overlay",            //
                              "push RenderPass", "pop RenderPass",                    //
                              "push RenderPass", "pop RenderPass",                    //
                              "push test_target", "pop test_target",
                          }));
  // The stack depth counts the default group, so 1 means that no pushed group was left open.
  EXPECT_EQ(glInteger(GL_DEBUG_GROUP_STACK_DEPTH), 1);
}

TEST_F(OpenGLRecording, CommandBufferSubmitsOnceAndForeignBuffersAreRefused) {
  pass->end();
  auto buffer = encoder->finish();
  device().submit(*buffer);
  try {
    // A command buffer is used up by its first submission; the second is an error of state and
    // throws std::logic_error, not std::invalid_argument.
    device().submit(*buffer);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "command buffer has already been submitted");
  }
  // A command buffer of another concrete type must be refused by type.
  struct Foreign : CommandBuffer {} foreign;
  try {
    device().submit(foreign);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "OpenGLDevice::submit requires an OpenGL command buffer");
  }
}

TEST_F(OpenGLRecording, CommandsReplayInCallOrderAndBuffersInSubmitOrder) {
  pass->end();
  auto red = makePipeline(kFullscreenVertex, solidFragment(1, 0, 0, 1));
  auto green = makePipeline(kFullscreenVertex, solidFragment(0, 1, 0, 1));
  RenderPassDesc loadDesc = target.target->getDesc();
  // With LOAD each pass draws over what the last one left, so the final color tells which
  // submission ran last; the fixture's own recording is never submitted here.
  loadDesc.colorAttachments[0].loadOp = LoadOp::LOAD;
  auto load = device().createRenderTarget(loadDesc);
  // Returns a finished buffer without submitting it, so recording order and submission order can
  // be varied independently. Each call uses an encoder of its own.
  const auto record = [&](GraphicsPipeline* p) {
    auto e = device().createCommandEncoder();
    auto q = e->beginRenderPass(load.get());
    q->setViewport(0, 0, 8, 8, 0, 1);
    q->setPipeline(p);
    q->draw(3, 1, 0, 0);
    q->end();
    return e->finish();
  };
  auto a = record(red.get());
  auto b = record(green.get());
  // Recorded red then green, submitted green then red: red must win. The second round submits in
  // recording order and expects green, so neither color wins by itself.
  device().submit(*b);
  device().submit(*a);
  EXPECT_EQ(readPixel(target.texture.get(), 4, 4), (Rgba{255, 0, 0, 255}));
  auto c = record(red.get());
  auto d = record(green.get());
  device().submit(*c);
  device().submit(*d);
  EXPECT_EQ(readPixel(target.texture.get(), 4, 4), (Rgba{0, 255, 0, 255}));

  // Within one pass the later draw wins.
  auto e = device().createCommandEncoder();
  auto q = e->beginRenderPass(load.get());
  q->setViewport(0, 0, 8, 8, 0, 1);
  q->setPipeline(green.get());
  q->draw(3, 1, 0, 0);
  q->setPipeline(red.get());
  q->draw(3, 1, 0, 0);
  q->end();
  submit(*e);
  EXPECT_EQ(readPixel(target.texture.get(), 4, 4), (Rgba{255, 0, 0, 255}));
}

// The widths the device hands to glLineWidth.
std::vector<GLfloat> lineWidthCalls;
// GL entry points here are libepoxy function pointers, so the call can be intercepted by swapping
// the pointer. The replacement is a plain function that cannot carry state, hence the globals.
decltype(epoxy_glLineWidth) realLineWidth = nullptr;
// Notes the width and still forwards it, so GL's own state stays correct while the calls are
// watched.
void watchLineWidth(GLfloat width) {
  lineWidthCalls.push_back(width);
  realLineWidth(width);
}

// A replayed line width is clamped to the driver's range like the immediate
// setter's (beyond it a forward-compatible core context raises an error);
// the restore then brings back the caller's width.
TEST_F(OpenGLRecording, ReplayedLineWidthIsClampedToTheDriverRange) {
  // Far beyond what a driver is expected to support. Recording accepts it, as the recorder checks
  // the lower bound of 1 and the upper clamp belongs to the replay.
  pass->setLineWidth(1.0e6f);
  pass->end();
  GLfloat range[2] = {0, 0};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  glLineWidth(1.0f);  // resolves the entry point
  // Until its first call an epoxy pointer leads to a resolver that overwrites the pointer. Saving
  // it before the call above would keep the resolver, and that overwrite could also displace the
  // watcher.
  realLineWidth = epoxy_glLineWidth;
  lineWidthCalls.clear();
  {
    // The replacement is limited to this block, so the real entry point is back in place before
    // the result is checked.
    ScopedEntryPoint watch(epoxy_glLineWidth, &watchLineWidth);
    submit(*encoder);
  }
  // Exactly two calls are expected: the clamped width from the replay, then the caller's 1.0 from
  // the restore.
  EXPECT_EQ(lineWidthCalls, (std::vector<GLfloat>{range[1], 1.0f}));
}

TEST_F(OpenGLRecording, ViewportCarriesOverIntoTheNextPass) {
  pass->setViewport(0, 0, 4, 4, 0, 1);  // lower-left quarter
  pass->end();
  auto green = makePipeline(kFullscreenVertex, solidFragment(0, 1, 0, 1));
  RenderPassDesc loadDesc = target.target->getDesc();
  loadDesc.colorAttachments[0].loadOp = LoadOp::LOAD;
  auto load = device().createRenderTarget(loadDesc);
  // The second pass sets no viewport of its own; the 4 x 4 one recorded in the first pass has to
  // remain in force.
  auto second = encoder->beginRenderPass(load.get());
  second->setPipeline(green.get());
  second->draw(3, 1, 0, 0);
  second->end();
  submit(*encoder);
  // (1, 1) lies inside the 4 x 4 viewport and turns green. (6, 6) lies outside and keeps the
  // cleared black, which would not be so if the viewport were reset to the full 8 x 8 target.
  EXPECT_EQ(readPixel(target.texture.get(), 1, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(readPixel(target.texture.get(), 6, 6), (Rgba{0, 0, 0, 255}));
}

// Every saved item set to a value other than the default before the submit
// reads back unchanged after it.
TEST_F(OpenGLRecording, SubmitRestoresEverySavedItem) {
  bindAll();
  // The recorded scissor, line width, polygon mode and viewport all differ from the caller's
  // values set further down, so a missing restore changes the snapshot.
  pass->setScissor(0, 0, 2, 2);
  pass->setLineWidth(3.0f);
  pass->setPolygonMode(PolygonMode::LINE);
  pass->setViewport(1, 1, 5, 5, 0.2f, 0.8f);
  pass->drawIndexed(6, 1, 0, 0, 0);
  pass->end();
  auto recorded = encoder->finish();

  // A second pipeline with a texture unit and a depth bias makes the replay
  // touch units, samplers and the polygon offset as well.
  auto sampledTexture = makeTexture(2, 2, TextureFormat::RGBA8_UNORM);
  auto sampledView = viewOf(sampledTexture.get());
  auto sampler = device().createSampler(SamplerDesc{});

  // A pass with a sampled texture and a depth bias, submitted after the first.
  BindGroupLayoutDesc texLayoutDesc;
  texLayoutDesc.entries.push_back({0, BindingType::SAMPLED_TEXTURE});
  texLayoutDesc.entries.push_back({1, BindingType::SAMPLER});
  auto texLayout = device().createBindGroupLayout(texLayoutDesc);
  auto texPipelineLayout = device().createPipelineLayout({{texLayout.get()}, ""});
  auto texGroup = device().createBindGroup({texLayout.get(),
                                            {BindGroupEntry{0, nullptr, 0, 0, sampledView.get(), nullptr},
                                             BindGroupEntry{1, nullptr, 0, 0, nullptr, sampler.get()}},
                                            ""});
  auto depth = makeTexture(8, 8, TextureFormat::DEPTH32_FLOAT);
  auto depthView = viewOf(depth.get());
  RenderPassDesc depthPass = target.target->getDesc();
  // Adds a depth attachment to a copy of the fixture's pass, because the biased pipeline declares
  // a depth format.
  depthPass.depthStencilAttachment = DepthStencilAttachmentDesc{depthView.get()};
  auto depthTarget = device().createRenderTarget(depthPass);
  GraphicsPipelineDesc biased;
  biased.shader.stages = {{kFullscreenVertex, ShaderType::VERTEX, "main"},
                          {"#version 410 core\nuniform sampler2D hx_g0_b0;\nout vec4 c;\nvoid main() { c = texture(hx_g0_b0, vec2(0.5)); }\n",
                           ShaderType::FRAGMENT, "main"}};
  biased.colorTargets.push_back({TextureFormat::RGBA8_UNORM, BlendState{}, ColorWriteMask::ALL});
  // Bias units 4 and factor 1.5 against the caller's 7 and 2.5, and depth writes and blending that
  // the replay has to switch on, so this submission disturbs state the first one may leave alone.
  biased.depthStencil = DepthStencilState{TextureFormat::DEPTH32_FLOAT, true, CompareFunction::ALWAYS, 4, 1.5f, 0.0f};
  biased.layout = texPipelineLayout.get();
  auto biasedPipeline = device().createGraphicsPipeline(biased);
  auto e2 = device().createCommandEncoder();
  auto p2 = e2->beginRenderPass(depthTarget.get());
  p2->setPipeline(biasedPipeline.get());
  p2->setBindGroup(0, texGroup.get());
  p2->draw(3, 1, 0, 0);
  p2->end();
  auto second = e2->finish();

  // The state the submissions must leave as they found it (resources are
  // made first: creating them rebinds framebuffers and textures).
  GLuint program = glCreateProgram();
  GLuint vao = 0, fbo = 0, arrayBuffer = 0, ubo = 0, tex2d = 0, cube = 0, samplerName = 0;
  glGenVertexArrays(1, &vao);
  glGenFramebuffers(1, &fbo);
  glGenBuffers(1, &arrayBuffer);
  glGenBuffers(1, &ubo);
  glGenTextures(1, &tex2d);
  glGenTextures(1, &cube);
  glGenSamplers(1, &samplerName);
  glBindBuffer(GL_UNIFORM_BUFFER, ubo);
  // The buffer needs storage before a 128-byte range of it can be bound below.
  glBufferData(GL_UNIFORM_BUFFER, 256, nullptr, GL_STATIC_DRAW);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Gives the caller's framebuffer an attachment, since a framebuffer object without any is
  // incomplete by default.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         static_cast<GLuint>(sampledTexture->getNativeHandle()), 0);

  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(2.5f, 7.0f);
  glViewport(3, 4, 50, 60);
  glScissor(1, 2, 3, 4);
  glDepthRange(0.25, 0.75);
  glDepthMask(GL_FALSE);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glDepthFunc(GL_GEQUAL);
  glCullFace(GL_FRONT);
  glFrontFace(GL_CW);
  glLineWidth(2.0f);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO);
  glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  glUseProgram(0);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
  // The texture, cube map and sampler are bound on unit 0, the unit the second recording uses for
  // its sampled texture.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex2d);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  glBindSampler(0, samplerName);
  glBindBufferRange(GL_UNIFORM_BUFFER, 0, ubo, 0, 128);
  // glBindBufferRange also sets the general GL_UNIFORM_BUFFER binding. Binding a different buffer
  // afterwards makes the general and the indexed binding differ, so restoring one without
  // repairing the other is noticed.
  glBindBuffer(GL_UNIFORM_BUFFER, arrayBuffer);
  // Leaves unit 3 active while the bindings sit on unit 0, so a restore that ends on the unit it
  // last touched fails the check.
  glActiveTexture(GL_TEXTURE3);
  // A mistake in the setup must stop here, or its GL error would be blamed on the validated
  // submissions below.
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // Values are grouped by type so that two snapshots can be compared vector by vector. The order
  // of the pushes is fixed, so an index in a failure message identifies the item.
  struct Snapshot {
    std::vector<GLint> ints;
    std::vector<GLfloat> floats;
    std::vector<GLdouble> doubles;
  };
  // Reads the state in a fixed order. It has to put back what it changes itself, the active
  // texture unit, or taking a snapshot would disturb the state being checked.
  const auto snapshot = [] {
    Snapshot s;
    for (GLenum cap : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_CULL_FACE, GL_BLEND, GL_POLYGON_OFFSET_FILL}) {
      s.ints.push_back(glIsEnabled(cap));
    }
    for (GLenum name : {GL_DRAW_FRAMEBUFFER_BINDING, GL_READ_FRAMEBUFFER_BINDING, GL_DEPTH_FUNC, GL_CULL_FACE_MODE,
                        GL_FRONT_FACE, GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
                        GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_CURRENT_PROGRAM, GL_VERTEX_ARRAY_BINDING,
                        GL_ARRAY_BUFFER_BINDING, GL_UNIFORM_BUFFER_BINDING, GL_ACTIVE_TEXTURE}) {
      s.ints.push_back(glInteger(name));
    }
    for (GLenum name : {GL_VIEWPORT, GL_SCISSOR_BOX}) {
      GLint v[4];
      glGetIntegerv(name, v);
      s.ints.insert(s.ints.end(), v, v + 4);
    }
    // Room for two values, as GL_POLYGON_MODE may report front and back separately; the first is
    // kept.
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    s.ints.push_back(modes[0]);
    // One depth mask followed by the four color masks.
    GLboolean masks[5];
    glGetBooleanv(GL_DEPTH_WRITEMASK, masks);
    glGetBooleanv(GL_COLOR_WRITEMASK, masks + 1);
    s.ints.insert(s.ints.end(), masks, masks + 5);
    // Texture and sampler bindings are reported for the active unit, so unit 0 is selected here.
    // GL_ACTIVE_TEXTURE was recorded above, before this line changes it, and unit 3 is selected
    // again afterwards.
    glActiveTexture(GL_TEXTURE0);
    for (GLenum name : {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_CUBE_MAP, GL_SAMPLER_BINDING}) {
      s.ints.push_back(glInteger(name));
    }
    // The indexed binding is checked with its range as well: start 0 and size 128 of a 256-byte
    // buffer, so rebinding the buffer as a whole would show up.
    GLint64 start = 0, size = 0;
    GLint bound = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &bound);
    glGetInteger64i_v(GL_UNIFORM_BUFFER_START, 0, &start);
    glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 0, &size);
    s.ints.insert(s.ints.end(), {bound, static_cast<GLint>(start), static_cast<GLint>(size)});
    glActiveTexture(GL_TEXTURE3);
    for (GLenum name : {GL_LINE_WIDTH, GL_POLYGON_OFFSET_FACTOR, GL_POLYGON_OFFSET_UNITS}) {
      GLfloat f = 0;
      glGetFloatv(name, &f);
      s.floats.push_back(f);
    }
    GLdouble range[2];
    glGetDoublev(GL_DEPTH_RANGE, range);
    s.doubles.assign(range, range + 2);
    return s;
  };
  // Taken after the last state change and directly before the submissions, so any difference comes
  // from them.
  const Snapshot before = snapshot();


  // With validation on, a GL error during replay or restore makes submit() throw instead of
  // passing unnoticed.
  device().setValidationEnabled(true);
  // Run after each submission, so a failure shows which of the two recordings leaked state. Both
  // are compared with the same first snapshot.
  const auto expectUnchanged = [&] {
    const Snapshot after = snapshot();
    EXPECT_EQ(after.ints, before.ints);
    EXPECT_EQ(after.floats, before.floats);
    EXPECT_EQ(after.doubles, before.doubles);
  };
  device().submit(*recorded);
  expectUnchanged();
  device().submit(*second);
  expectUnchanged();

  // The caller's framebuffer and vertex array are unbound before the objects made by hand are
  // deleted.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteBuffers(1, &arrayBuffer);
  glDeleteBuffers(1, &ubo);
  glDeleteTextures(1, &tex2d);
  glDeleteTextures(1, &cube);
  glDeleteSamplers(1, &samplerName);
}

}  // namespace
}  // namespace HX::Test
