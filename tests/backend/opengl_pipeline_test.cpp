// Pipelines, bind-group layouts, pipeline layouts and bind groups: their
// refusals, the binding points and units they assign, and how a program
// that failed to build is reported.

#include <functional>
#include <string>

#include "backend/opengl_pipeline.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;

// Checks how pipelines, layouts and bind groups are refused, numbered and applied. The refusals
// are tables of DescCase fed to one parameterized test, which runs a case's callable on the
// fixture and compares the text of the exception. The callables mostly start from something valid,
// validDesc() or the entries built in createGroup(), and spoil one thing, so the expected message
// can be traced to that change. The remaining tests create real pipelines and ask GL itself for
// binding points, units and fixed-function state. Those that call apply() directly run outside a
// submission, so they unbind the program and vertex array themselves at the end.
class OpenGLPipelines : public GLDeviceTest {
 public:
  // Other tests lean on the shape of this descriptor: the fragment stage is last, so pop_back()
  // removes it, and colorTargets[0] exists, so a case can edit its format or mask in place. Depth
  // state, vertex buffers and the pipeline layout stay at their defaults.
  GraphicsPipelineDesc validDesc() const {
    GraphicsPipelineDesc desc;
    desc.shader.stages = {{kFullscreenVertex, ShaderType::VERTEX, "main"},
                          {solidFragment(1, 0, 0, 1), ShaderType::FRAGMENT, "main"}};
    desc.colorTargets.push_back({TextureFormat::RGBA8_UNORM, std::nullopt, ColorWriteMask::ALL});
    return desc;
  }
  // The entries are taken by value and moved into the descriptor. Pipeline layouts and bind groups
  // receive the result as a raw pointer, so a caller that goes on to build them must hold the
  // returned unique_ptr in a variable; the refusal cases can drop it because the call is expected
  // to throw.
  std::unique_ptr<BindGroupLayout> layoutOf(std::vector<BindGroupLayoutEntry> entries) {
    return device().createBindGroupLayout({std::move(entries), ""});
  }
};

// The callable takes the fixture as an argument instead of capturing it, because the tables are
// built during static initialization, before a fixture object exists. The name becomes part of the
// gtest name, so it must be unique within its table and hold just letters, digits or underscores.
struct DescCase {
  const char* name;
  std::function<void(OpenGLPipelines&)> call;
  const char* message;
};

// Deriving from OpenGLPipelines hands the callables validDesc() and layoutOf() along with the
// device. The three instantiations below share the single TEST_P and differ in prefix and table.
class OpenGLPipelineMessages : public OpenGLPipelines, public ::testing::WithParamInterface<DescCase> {};

TEST_P(OpenGLPipelineMessages, RefusesWithItsMessage) {
  // The exception type is fixed here, so a refusal that throws anything but std::invalid_argument
  // cannot be listed in these tables. The whole message is compared, which makes a rewording in
  // the backend a test failure.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { GetParam().call(*this); }), GetParam().message);
}

// A fresh descriptor is built per call, so edits never leak from one case to the next. Whatever
// the edit stores as a raw pointer has to live until this call returns or throws.
void createWith(OpenGLPipelines& t, const std::function<void(GraphicsPipelineDesc&)>& edit) {
  GraphicsPipelineDesc desc = t.validDesc();
  edit(desc);
  t.device().createGraphicsPipeline(desc);
}

// Stride 8 holds two 4-byte floats, at offsets 0 and 4, feeding locations 0 and 1. Both offsets
// lie below the stride, and this layout is the accepted counterpart of the refused ones in the
// table.
const VertexBufferLayout kTwoFloats{8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32, 0, 0}, {VertexFormat::FLOAT32, 4, 1}}};

// The geometry case adds a third stage while the vertex and fragment stages keep "main", so the
// entry-point rule is shown to cover stages beyond those two.
const DescCase kPipelineCases[] = {
    {"SampleCountTwo", [](auto& t) { createWith(t, [](auto& d) { d.sampleCount = 2; }); },
     "OpenGL pipeline sampleCount must be 1 or 4"},
    {"UnclippedDepth", [](auto& t) { createWith(t, [](auto& d) { d.unclippedDepth = true; }); },
     "pipeline depth clamp is not implemented"},
    {"GeometryEntryPoint",
     [](auto& t) { createWith(t, [](auto& d) { d.shader.stages.push_back({"", ShaderType::GEOMETRY, "gs_main"}); }); },
     "OpenGL GLSL pipeline entry point must currently be 'main'"},
    {"AttributesWithoutStride",
     [](auto& t) {
       // An offset of 0 is also not below a stride of 0, yet the stride message is expected, so
       // the missing stride has to be detected before the offset is compared with it.
       createWith(t, [](auto& d) { d.vertexBuffers = {{0, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32, 0, 0}}}}; });
     },
     "vertex buffer layout with attributes requires a stride"},
    {"AttributeOffsetAtStride",
     [](auto& t) {
       // The offset equals the stride, 4 and 4, and that is already refused: an attribute has to
       // start below the stride, as offset 4 does in a stride of 8.
       createWith(t, [](auto& d) { d.vertexBuffers = {{4, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32, 4, 0}}}}; });
     },
     "vertex attribute offset exceeds its buffer stride"},
    {"DuplicateLocationInOneLayout",
     [](auto& t) {
       createWith(t, [](auto& d) {
         // Both attributes use location 3 at different offsets of one layout. The rule is per
         // layout: AcceptedDescriptorsAndDefaults repeats the same locations across two layouts
         // and gets a pipeline.
         d.vertexBuffers = {{8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32, 0, 3}, {VertexFormat::FLOAT32, 4, 3}}}};
       });
     },
     "duplicate shader location in vertex buffer layout"},
    {"DepthColorTarget",
     [](auto& t) { createWith(t, [](auto& d) { d.colorTargets[0].format = TextureFormat::DEPTH32_FLOAT; }); },
     "invalid pipeline color target format"},
    {"DistinctWriteMasks",
     [](auto& t) {
       createWith(t, [](auto& d) {
         // The second target differs from the first in its write mask alone. The non-indexed
         // glColorMask sets the mask of all draw buffers at once, so two different masks could not
         // both be honoured by it.
         d.colorTargets.push_back({TextureFormat::RGBA8_UNORM, std::nullopt, static_cast<ColorWriteMask>(7)});
       });
     },
     "distinct MRT write masks are deferred until indexed GL state"},
    {"ColorDepthFormat",
     [](auto& t) {
       // A color format is put where a depth format belongs; the other members keep their
       // defaults.
       createWith(t, [](auto& d) { d.depthStencil = DepthStencilState{TextureFormat::RGBA8_UNORM}; });
     },
     "invalid pipeline depth format"},
    {"DepthBiasClamp",
     [](auto& t) {
       createWith(t, [](auto& d) {
         // The optional must be given a value before the next line writes through it, since
         // dereferencing an empty std::optional is undefined.
         d.depthStencil = DepthStencilState{};
         d.depthStencil->depthBiasClamp = 0.5f;
       });
     },
     "OpenGL 4.1 backend does not support depth-bias clamp"},
    {"ForeignLayout",
     [](auto& t) {
       // A non-null object that implements the interface but was not made by the device, so the
       // refusal rests on its concrete type. It lives on this lambda's stack, which outlasts the
       // createWith() call that uses its address.
       struct Foreign : PipelineLayout {
         PipelineLayoutDesc d;
         const PipelineLayoutDesc& getDesc() const override { return d; }
       } foreign;
       createWith(t, [&](auto& d) { d.layout = &foreign; });
     },
     "pipeline uses a foreign layout"},
};

// The prefix keeps equal case names apart: ForeignLayout exists in this table and in the
// bind-group table, as Pipeline/... and BindGroup/...
INSTANTIATE_TEST_SUITE_P(Pipeline, OpenGLPipelineMessages, ::testing::ValuesIn(kPipelineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case isolates its rule: the duplicate entries share binding 1 but differ in type, so the
// number alone decides, and the two samplers sit at different bindings, so they do not trip the
// duplicate check.
const DescCase kLayoutCases[] = {
    {"EmptyVisibility",
     [](auto& t) { t.layoutOf({{0, BindingType::UNIFORM_BUFFER, ShaderStageFlags::NONE}}); },
     "bind-group entry visibility is empty"},
    {"DuplicateBinding",
     [](auto& t) { t.layoutOf({{1, BindingType::UNIFORM_BUFFER}, {1, BindingType::SAMPLED_TEXTURE}}); },
     "duplicate bind-group layout binding"},
    {"TwoSamplers", [](auto& t) { t.layoutOf({{0, BindingType::SAMPLER}, {1, BindingType::SAMPLER}}); },
     "OpenGL bootstrap supports one shared sampler per bind group"},
    {"NullGroupLayout", [](auto& t) { t.device().createPipelineLayout({{nullptr}, ""}); },
     "pipeline layout contains a foreign/null layout"},
};

INSTANTIATE_TEST_SUITE_P(Layout, OpenGLPipelineMessages, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bind-group refusals against a layout of a uniform block, a depth texture
// and a sampler.
void createGroup(OpenGLPipelines& t, const std::function<void(std::vector<BindGroupEntry>&, Buffer*, TextureView*,
                                                               TextureView*, Sampler*)>& edit) {
  // Bindings 0, 1 and 2 are also the positions in the entries vector below, which is why a case
  // can write e[0] for the uniform buffer, e[1] for the texture and e[2] for the sampler.
  auto layout = t.layoutOf({{0, BindingType::UNIFORM_BUFFER},
                            {1, BindingType::SAMPLED_TEXTURE, ShaderStageFlags::FRAGMENT, TextureFormat::UNDEFINED,
                             TextureSampleType::DEPTH},
                            {2, BindingType::SAMPLER}});
  // The 64 bytes are what the range cases are measured against.
  auto uniforms = t.device().createBuffer({64, BufferUsage::UNIFORM, ""}, nullptr);
  auto depth = t.makeTexture(4, 4, TextureFormat::DEPTH32_FLOAT);
  // No entry uses the color texture at first; its view is there for ColorViewForDepthEntry, which
  // swaps it in for the depth view.
  auto color = t.makeTexture(4, 4, TextureFormat::RGBA8_UNORM);
  auto depthView = t.viewOf(depth.get());
  auto colorView = t.viewOf(color.get());
  auto sampler = t.device().createSampler(SamplerDesc{});
  std::vector<BindGroupEntry> entries = {BindGroupEntry{0, uniforms.get(), 0, 0, nullptr, nullptr},
                                         BindGroupEntry{1, nullptr, 0, 0, depthView.get(), nullptr},
                                         BindGroupEntry{2, nullptr, 0, 0, nullptr, sampler.get()}};
  // The edit runs after all resources exist and before the group is created. It gets raw pointers,
  // and the unique_ptrs above keep their objects alive through the createBindGroup() call.
  edit(entries, uniforms.get(), depthView.get(), colorView.get(), sampler.get());
  t.device().createBindGroup({layout.get(), entries, ""});
}

// The trailing auto... swallows the resource pointers a case does not need. MissingBinding
// renumbers an entry instead of removing it, so the count still matches and the lookup by number
// is what fails. In UniformOffsetPastEndToTheEnd the size stays 0, meaning "to the end", and
// offset 64 of 64 bytes leaves nothing to bind.
const DescCase kGroupCases[] = {
    {"ForeignLayout", [](auto& t) { t.device().createBindGroup({nullptr, {}, ""}); }, "bind group requires an OpenGL layout"},
    {"TooFewEntries", [](auto& t) { createGroup(t, [](auto& e, auto...) { e.pop_back(); }); },
     "bind group entry count does not match layout"},
    {"MissingBinding", [](auto& t) { createGroup(t, [](auto& e, auto...) { e[2].binding = 9; }); },
     "bind group is missing a required binding"},
    {"UniformWithoutBuffer", [](auto& t) { createGroup(t, [](auto& e, auto...) { e[0].buffer = nullptr; }); },
     "uniform binding needs Uniform usage"},
    {"UniformRangePastEnd",
     [](auto& t) {
       // The range ends at 32 + 33 = 65, one byte beyond the 64-byte buffer; a size of 32 would
       // end exactly at 64.
       createGroup(t, [](auto& e, auto...) {
         e[0].offset = 32;
         e[0].size = 33;
       });
     },
     "uniform binding range is out of bounds"},
    {"UniformOffsetPastEndToTheEnd", [](auto& t) { createGroup(t, [](auto& e, auto...) { e[0].offset = 64; }); },
     "uniform binding range is out of bounds"},
    {"ColorViewForDepthEntry",
     [](auto& t) { createGroup(t, [](auto& e, Buffer*, TextureView*, TextureView* color, Sampler*) { e[1].textureView = color; }); },
     "sampled texture binding mismatch"},
    {"NullSampler", [](auto& t) { createGroup(t, [](auto& e, auto...) { e[2].sampler = nullptr; }); },
     "sampler binding is null"},
};

INSTANTIATE_TEST_SUITE_P(BindGroup, OpenGLPipelineMessages, ::testing::ValuesIn(kGroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenGLPipelines, AcceptedDescriptorsAndDefaults) {
  const GraphicsPipelineDesc defaults;
  EXPECT_EQ(defaults.topology, PrimitiveTopology::TRIANGLE_LIST);
  EXPECT_EQ(defaults.frontFace, FrontFace::CCW);
  EXPECT_EQ(defaults.cullMode, CullMode::BACK);
  EXPECT_EQ(defaults.sampleCount, 1u);
  EXPECT_FALSE(defaults.depthStencil.has_value());
  EXPECT_TRUE(defaults.colorTargets.empty());
  EXPECT_EQ(defaults.layout, nullptr);

  GraphicsPipelineDesc desc = validDesc();
  // The source is not GLSL, yet the pipeline below must link, so an accepted geometry stage is not
  // compiled. Its entry point still has to be "main" to get past the check.
  desc.shader.stages.push_back({"ignored", ShaderType::GEOMETRY, "main"});
  desc.vertexBuffers = {kTwoFloats, kTwoFloats};  // the same locations in two layouts
  auto pipeline = device().createGraphicsPipeline(desc);
  EXPECT_TRUE(static_cast<OpenGLGraphicsPipeline*>(pipeline.get())->isLinked());
  // The pipeline's own descriptor must report both vertex layouts, not a merged one.
  EXPECT_EQ(pipeline->getDesc().vertexBuffers.size(), 2u);
  takeStderr();  // llvmpipe may warn about the unused attributes; not part of the contract
}

// Groups (0: uniform b0, uniform b1), (1: texture b0, texture b1, sampler b2,
// uniform b3): hx_g1_b3 takes binding point 2, hx_g1_b1 texture unit 1, even
// though the program declares neither hx_g0_b0 nor hx_g0_b1.
TEST_F(OpenGLPipelines, BindingPointsAndUnitsFollowLayoutOrder) {
  // Uniform entries are counted across the groups in layout order: group 0 takes points 0 and 1,
  // so binding 3 of group 1 gets 2. Textures have a count of their own, giving units 0 and 1, and
  // the sampler entry uses up neither number.
  auto group0 = layoutOf({{0, BindingType::UNIFORM_BUFFER}, {1, BindingType::UNIFORM_BUFFER}});
  auto group1 = layoutOf({{0, BindingType::SAMPLED_TEXTURE},
                          {1, BindingType::SAMPLED_TEXTURE},
                          {2, BindingType::SAMPLER},
                          {3, BindingType::UNIFORM_BUFFER}});
  auto layout = device().createPipelineLayout({{group0.get(), group1.get()}, ""});
  const char* fragment = R"(#version 410 core
layout(std140) uniform hx_g1_b3 { vec4 scale; };
uniform sampler2D hx_g1_b0;
uniform sampler2D hx_g1_b1;
out vec4 color;
void main() { color = scale * (texture(hx_g1_b0, vec2(0.5)) + texture(hx_g1_b1, vec2(0.5))); }
)";
  auto pipeline = makePipeline(kFullscreenVertex, fragment, TextureFormat::RGBA8_UNORM, {}, layout.get());
  const auto& gl = static_cast<const OpenGLGraphicsPipeline&>(*pipeline);
  const GLuint program = gl.program();
  const GLuint block = glGetUniformBlockIndex(program, "hx_g1_b3");
  // Starting at -1 makes a failed query visible: if the block were not active,
  // glGetUniformBlockIndex would return GL_INVALID_INDEX and the next call would leave this value
  // alone.
  GLint point = -1;
  glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_BINDING, &point);
  EXPECT_EQ(point, 2);
  // Three slots are listed although the program declares one block, because the list follows the
  // layout's uniform entries.
  EXPECT_EQ(gl.uniformSlots(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(gl.textureSlots(), (std::vector<uint32_t>{0, 1}));

  // The units reach the sampler uniforms when a group is bound at replay.
  auto a = makeTexture(2, 2, TextureFormat::RGBA8_UNORM);
  auto b = makeTexture(2, 2, TextureFormat::RGBA8_UNORM);
  auto av = viewOf(a.get());
  auto bv = viewOf(b.get());
  auto sampler = device().createSampler(SamplerDesc{});
  // Sixteen bytes are one vec4, the size of the std140 block in the shader. The same buffer serves
  // all three uniform entries.
  auto ubo = device().createBuffer({16, BufferUsage::UNIFORM, ""}, nullptr);
  auto g0 = device().createBindGroup({group0.get(),
                                      {BindGroupEntry{0, ubo.get(), 0, 0, nullptr, nullptr},
                                       BindGroupEntry{1, ubo.get(), 0, 0, nullptr, nullptr}},
                                      ""});
  // The entries are deliberately out of layout order, 3, 1, 0, 2. They are matched by binding
  // number, so b must end up on unit 1 and a on unit 0.
  auto g1 = device().createBindGroup({group1.get(),
                                      {BindGroupEntry{3, ubo.get(), 0, 0, nullptr, nullptr},
                                       BindGroupEntry{1, nullptr, 0, 0, bv.get(), nullptr},
                                       BindGroupEntry{0, nullptr, 0, 0, av.get(), nullptr},
                                       BindGroupEntry{2, nullptr, 0, 0, nullptr, sampler.get()}},
                                      ""});
  gl.apply();
  gl.bindGroup(0, g0.get());
  gl.bindGroup(1, g1.get());
  // A sampler uniform that was never assigned reads 0, so finding 1 proves that binding the group
  // wrote the unit into the program.
  GLint unit = -1;
  glGetUniformiv(program, glGetUniformLocation(program, "hx_g1_b1"), &unit);
  EXPECT_EQ(unit, 1);
  GLint boundToPoint2 = 0;
  glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &boundToPoint2);
  EXPECT_NE(boundToPoint2, 0);
  GLint64 rangeSize = 0;  // an entry of size 0 binds from its offset to the end
  glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 2, &rangeSize);
  EXPECT_EQ(rangeSize, 16);
  // The texture and sampler binding queries report the active unit, so unit 1 has to be selected
  // first. The group's one sampler must be bound on this second texture unit as well.
  glActiveTexture(GL_TEXTURE1);
  EXPECT_EQ(glInteger(GL_TEXTURE_BINDING_2D), static_cast<GLint>(b->getNativeHandle()));
  EXPECT_NE(glInteger(GL_SAMPLER_BINDING), 0);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glBindVertexArray(0);

  // Reordering the layout's entries moves the points; the same layouts give
  // the same points to any program.
  auto swapped = layoutOf({{1, BindingType::UNIFORM_BUFFER}, {0, BindingType::UNIFORM_BUFFER}});
  auto swappedLayout = device().createPipelineLayout({{swapped.get()}, ""});
  const char* readsB0 = "#version 410 core\nlayout(std140) uniform hx_g0_b0 { vec4 c; };\nout vec4 o;\nvoid main() { o = c; }\n";
  auto p = makePipeline(kFullscreenVertex, readsB0, TextureFormat::RGBA8_UNORM, {}, swappedLayout.get());
  const auto& cached = static_cast<const OpenGLGraphicsPipeline&>(*p).cachedBindings();
  // The cache keeps one record per layout entry, including the one the program does not declare.
  // An assertion guards the size because the lines below index into it.
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0].binding, 1u);
  EXPECT_EQ(cached[0].location, -1);  // the program lacks hx_g0_b1
  EXPECT_EQ(cached[1].binding, 0u);
  EXPECT_EQ(cached[1].slot, 1u);
}

// The fragment shader declares shadowUBO before cameraUBO and no pipeline layout is given, so
// neither declaration order nor a layout can explain the expected points; they go by block name.
TEST_F(OpenGLPipelines, FixedFrameBlocksTakeBindingPointsZeroToTwo) {
  const char* fragment = R"(#version 410 core
layout(std140) uniform shadowUBO { vec4 s; };
layout(std140) uniform cameraUBO { vec4 c; };
out vec4 color;
void main() { color = c + s; }
)";
  auto pipeline = makePipeline(kFullscreenVertex, fragment);
  const GLuint program = static_cast<const OpenGLGraphicsPipeline&>(*pipeline).program();
  GLint camera = -1, shadow = -1;
  glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "cameraUBO"), GL_UNIFORM_BLOCK_BINDING, &camera);
  glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "shadowUBO"), GL_UNIFORM_BLOCK_BINDING, &shadow);
  EXPECT_EQ(camera, 0);
  EXPECT_EQ(shadow, 2);
}

TEST_F(OpenGLPipelines, BrokenFragmentStageIsReportedAndFailsAValidatedSubmit) {
  // Creation must not throw on a shader that fails to compile. The failure shows up on stderr, in
  // isLinked(), and later at a validated submit.
  auto pipeline = makePipeline(kFullscreenVertex, "#version 410 core\nvoid main() { this is not glsl; }\n");
  const std::string err = takeStderr();
  // rfind with position 0 can match just at the start, so this is a starts-with test.
  EXPECT_EQ(err.rfind("Shader compilation failed: ", 0), 0u) << err;
  // Anything longer than the prefix plus a newline must carry text from the driver's log.
  EXPECT_GT(err.size(), std::string("Shader compilation failed: \n").size()) << "the driver's log is missing";
  EXPECT_FALSE(static_cast<OpenGLGraphicsPipeline*>(pipeline.get())->isLinked());

  ColorTarget t = makeColorTarget(8, 8);
  auto encoder = device().createCommandEncoder();
  auto pass = encoder->beginRenderPass(t.target.get());
  pass->setPipeline(pipeline.get());
  // Recording accepts the unlinked pipeline and the draw; the error is raised during replay.
  pass->draw(3, 1, 0, 0);
  pass->end();
  auto buffer = encoder->finish();
  device().setValidationEnabled(true);
  try {
    device().submit(*buffer);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // 1282 is 0x0502, GL_INVALID_OPERATION.
    EXPECT_STREQ(e.what(), "OpenGL validation error after command submission: 1282");
  }
}

TEST_F(OpenGLPipelines, MissingStagePrintsAndLeavesProgramZero) {
  GraphicsPipelineDesc desc = validDesc();
  // Removes the fragment stage, the last one in validDesc(). No program is created then, so
  // program() stays 0 and the pipeline counts as not linked.
  desc.shader.stages.pop_back();
  auto pipeline = device().createGraphicsPipeline(desc);
  EXPECT_EQ(takeStderr(), "Error: Missing vertex or fragment shader\n");
  EXPECT_EQ(static_cast<OpenGLGraphicsPipeline*>(pipeline.get())->program(), 0u);
  EXPECT_FALSE(static_cast<OpenGLGraphicsPipeline*>(pipeline.get())->isLinked());
}

TEST_F(OpenGLPipelines, ApplySetsTheFixedFunctionState) {
  // The values chosen differ from GL's initial state, and color and alpha blending use different
  // operations and factors, so a setting that was skipped or swapped between the two would be
  // noticed.
  GraphicsPipelineDesc desc = validDesc();
  desc.cullMode = CullMode::FRONT;
  desc.frontFace = FrontFace::CW;
  // In this initializer the units come before the factor: 2 reads back as GL_POLYGON_OFFSET_UNITS
  // and 1.5 as GL_POLYGON_OFFSET_FACTOR. The false turns depth writes off.
  desc.depthStencil = DepthStencilState{TextureFormat::DEPTH32_FLOAT, false, CompareFunction::GREATER_EQUAL, 2, 1.5f, 0};
  desc.colorTargets[0].writeMask = ColorWriteMask::R | ColorWriteMask::A;
  desc.colorTargets[0].blend = BlendState{{BlendOperation::REVERSE_SUBTRACT, PipelineBlendFactor::DST, PipelineBlendFactor::ONE_MINUS_SRC},
                                          {BlendOperation::MAX, PipelineBlendFactor::SRC_ALPHA, PipelineBlendFactor::ZERO}};
  auto pipeline = device().createGraphicsPipeline(desc);
  static_cast<OpenGLGraphicsPipeline*>(pipeline.get())->apply();
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(glInteger(GL_DEPTH_FUNC), GL_GEQUAL);
  EXPECT_EQ(glInteger(GL_CULL_FACE_MODE), GL_FRONT);
  EXPECT_EQ(glInteger(GL_FRONT_FACE), GL_CW);
  EXPECT_EQ(glInteger(GL_BLEND_EQUATION_RGB), GL_FUNC_REVERSE_SUBTRACT);
  EXPECT_EQ(glInteger(GL_BLEND_EQUATION_ALPHA), GL_MAX);
  // For the RGB half, DST and ONE_MINUS_SRC have to become the color variants of the GL factors.
  // The alpha factors are not read back; GL ignores blend factors when the equation is GL_MAX.
  EXPECT_EQ(glInteger(GL_BLEND_SRC_RGB), GL_DST_COLOR);
  EXPECT_EQ(glInteger(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_COLOR);
  GLfloat factor = 0, units = 0;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
  EXPECT_EQ(factor, 1.5f);
  EXPECT_EQ(units, 2.0f);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ((std::array<GLboolean, 4>{mask[0], mask[1], mask[2], mask[3]}),
            (std::array<GLboolean, 4>{GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE}));
  // Starts as GL_TRUE so that a query that wrote nothing would fail the check below.
  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  EXPECT_FALSE(depthMask);
  glUseProgram(0);
  glBindVertexArray(0);
}

}  // namespace
}  // namespace HX::Test
