// Buffers, resource-descriptor textures, texture views, samplers and render
// targets of the OpenGL device: refusals, GL targets, counters and clears.

#include <functional>
#include <string>
#include <vector>

#include "backend/opengl_buffer.h"
#include "backend/opengl_render_target.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;

// The helper is public because the case lambdas and the free functions below call it through a
// reference, from outside the class.
class OpenGLResources : public GLDeviceTest {
 public:
  // The caller owns the result and must keep it alive for as long as views of it are in use. A
  // null data pointer creates the texture with no initial contents.
  std::unique_ptr<Texture> texture(TextureResourceDesc d, const TextureInitialData* data = nullptr) {
    return device().createTexture(d, data);
  }
};

// Sets only extent, format and usage; the other fields keep their defaults. Cases start from this
// descriptor and change little else, so the expected message can be traced to that change.
TextureResourceDesc rgba(uint32_t w, uint32_t h, TextureUsage usage = TextureUsage::TEXTURE_BINDING) {
  TextureResourceDesc d;
  d.width = w;
  d.height = h;
  d.format = TextureFormat::RGBA8_UNORM;
  d.usage = usage;
  return d;
}

// One refusal. The name becomes part of a GoogleTest test name, so it must be unique within its
// table and hold only letters and digits. The call has to throw std::invalid_argument with exactly
// this message.
struct ResourceCase {
  const char* name;
  std::function<void(OpenGLResources&)> call;
  const char* message;
};

// Three tables instantiate this one suite, so a new refusal needs a table row and no new test
// body.
class OpenGLResourceMessages : public OpenGLResources, public ::testing::WithParamInterface<ResourceCase> {};

// The fixture passes itself to the case, so the call runs against the device of this test
// instance. The text is compared in full, prefix included.
TEST_P(OpenGLResourceMessages, RefusesWithItsMessage) {
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { GetParam().call(*this); }), GetParam().message);
}

// 256 x 256 x 4 = 262144 bytes, exactly one tightly packed 256 x 256 RGBA8 image. The smaller
// textures below use only its size and address as a valid source.
const std::vector<uint8_t> kPixels(256 * 256 * 4, 7);

// Works on a copy and returns it, so a descriptor can be built and changed inside one expression.
TextureResourceDesc with(TextureResourceDesc d, const std::function<void(TextureResourceDesc&)>& edit) {
  edit(d);
  return d;
}

// Several rows also fix the order of the checks. Two samples with the default sampled usage must
// fail on the count, not on sampling, while four samples reach the sampling rule. Likewise a 4 x 2
// 1D texture fails on its height, and only the 4 x 1 one gets as far as the OpenGL limit to 2D.
const ResourceCase kBufferAndTextureCases[] = {
    {"BufferCopyOnly", [](auto& t) { t.device().createBuffer({64, BufferUsage::COPY_DST, ""}, nullptr); },
     "portable OpenGL buffer requires Vertex, Index, or Uniform usage"},
    {"BufferEmpty", [](auto& t) { t.device().createBuffer({0, BufferUsage::VERTEX, ""}, nullptr); },
     "portable buffer requires size and usage"},
    {"BufferNoUsage", [](auto& t) { t.device().createBuffer({16, BufferUsage::NONE, ""}, nullptr); },
     "portable buffer requires size and usage"},
    {"ZeroExtent", [](auto& t) { t.texture(rgba(0, 4)); },
     "invalid texture descriptor: texture extent dimensions must be greater than zero"},
    {"NoFormat", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.format = TextureFormat::UNDEFINED; })); },
     "invalid texture descriptor: texture format must be explicit"},
    {"NoUsage", [](auto& t) { t.texture(rgba(4, 4, TextureUsage::NONE)); },
     "invalid texture descriptor: texture usage must not be None"},
    {"NoMips", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.mipLevelCount = 0; })); },
     "invalid texture descriptor: texture mip level count must be greater than zero"},
    {"NoSamples", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.sampleCount = 0; })); },
     "invalid texture descriptor: texture sample count must be greater than zero"},
    {"SampledMultisample", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.sampleCount = 4; })); },
     "invalid texture descriptor: initial RHI cannot sample multisampled textures directly"},
    {"TwoSamples", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.sampleCount = 2; })); },
     "invalid texture descriptor: initial RHI supports texture sample counts 1 and 4"},
    {"MultisampleMips",
     [](auto& t) {
       // Attachment usage replaces the sampled default and four samples is an accepted count, so
       // the two mip levels are the only thing left to refuse.
       t.texture(with(rgba(4, 4, TextureUsage::RENDER_ATTACHMENT), [](auto& d) {
         d.sampleCount = 4;
         d.mipLevelCount = 2;
       }));
     },
     "invalid texture descriptor: multisampled textures cannot have mip levels"},
    {"AttachmentOneDimensional",
     [](auto& t) {
       // Height one satisfies the 1D height rule, which leaves the attachment usage as the reason
       // for the refusal.
       t.texture(with(rgba(4, 1, TextureUsage::RENDER_ATTACHMENT), [](auto& d) { d.dimension = TextureDimension::D1; }));
     },
     "invalid texture descriptor: initial RHI render attachments must be 2D"},
    {"OneDimensionalTall", [](auto& t) { t.texture(with(rgba(4, 2), [](auto& d) { d.dimension = TextureDimension::D1; })); },
     "invalid texture descriptor: 1D texture height must be one"},
    {"OneDimensional", [](auto& t) { t.texture(with(rgba(4, 1), [](auto& d) { d.dimension = TextureDimension::D1; })); },
     "OpenGL bootstrap currently supports only single-layer 2D textures"},
    {"Layered", [](auto& t) { t.texture(with(rgba(4, 4), [](auto& d) { d.depthOrArrayLayers = 6; })); },
     "OpenGL bootstrap currently supports only single-layer 2D textures"},
    {"ShortInitialData",
     [](auto& t) {
       // 256 x 255 x 4 = 261120 bytes, one 1024-byte row short of the full image. The last field
       // is the row pitch, and 0 stands for tightly packed rows.
       const TextureInitialData data{kPixels.data(), 256 * 255 * 4, 0};
       t.texture(rgba(256, 256), &data);
     },
     "initial texture data is smaller than the declared extent"},
    {"UnalignedRowPitch",
     [](auto& t) {
       // A row needs 1024 bytes, so 1026 is long enough but is not a whole number of 4-byte
       // pixels, and OpenGL counts its unpack row length in pixels. At this pitch the data would
       // also be too short (255 x 1026 + 1024 = 262654 bytes), so the pitch has to be checked
       // before the size.
       const TextureInitialData data{kPixels.data(), kPixels.size(), 1026};
       t.texture(rgba(256, 256), &data);
     },
     "initial texture bytesPerRow is incompatible with format"},
    {"NullInitialData",
     [](auto& t) {
       // 64 bytes is exactly what 4 x 4 RGBA8 needs, so only the pointer is wrong.
       const TextureInitialData data{nullptr, 64, 0};
       t.texture(rgba(4, 4), &data);
     },
     "initial texture data is null"},
    {"MultisampleInitialData",
     [](auto& t) {
       // The source is valid and larger than the 64 bytes needed, which leaves the sample count as
       // the reason.
       const TextureInitialData data{kPixels.data(), kPixels.size(), 0};
       t.texture(with(rgba(4, 4, TextureUsage::RENDER_ATTACHMENT), [](auto& d) { d.sampleCount = 4; }), &data);
     },
     "multisampled textures do not accept initial data"},
};

// The generator puts the case name into the test name in place of a running index, so a failure or
// a filter points at its row.
INSTANTIATE_TEST_SUITE_P(BufferAndTexture, OpenGLResourceMessages, ::testing::ValuesIn(kBufferAndTextureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The texture is a local that outlives the createTextureView call. A view that is created against
// expectation is dropped at once, and the case then fails because nothing was thrown.
void view(OpenGLResources& t, TextureResourceDesc d, const std::function<void(TextureViewDesc&)>& edit) {
  auto tex = t.texture(d);
  TextureViewDesc v;
  edit(v);
  t.device().createTextureView(tex.get(), v);
}

// Rows create a valid texture first, except for the null one, so the refusal comes from the view.
// A layer count of zero is expected to give the same out-of-bounds message as a range that runs
// too far.
const ResourceCase kViewCases[] = {
    {"ForeignTexture", [](auto& t) { t.device().createTextureView(nullptr, TextureViewDesc{}); },
     "OpenGLDevice::createTextureView requires an OpenGL texture"},
    {"Reinterpreted", [](auto& t) { view(t, rgba(4, 4), [](auto& v) { v.format = TextureFormat::RGBA16_FLOAT; }); },
     "invalid texture view: view format reinterpretation is not supported yet"},
    {"MipPastEnd",
     [](auto& t) {
       // Three levels are numbered 0 to 2, so base level 3 is the first one outside.
       view(t, with(rgba(8, 8), [](auto& d) { d.mipLevelCount = 3; }), [](auto& v) { v.baseMipLevel = 3; });
     },
     "invalid texture view: texture view mip range is out of bounds"},
    {"PartialMips",
     [](auto& t) {
       // Base 1 plus count 2 equals 3, which just fits the three levels. The range check passes
       // and the refusal comes from the OpenGL limit to full-resource views.
       view(t, with(rgba(8, 8), [](auto& d) { d.mipLevelCount = 3; }), [](auto& v) {
         v.baseMipLevel = 1;
         v.mipLevelCount = 2;
       });
     },
     "OpenGL bootstrap supports full-resource texture views only"},
    {"LayerPastEnd", [](auto& t) { view(t, rgba(4, 4), [](auto& v) { v.arrayLayerCount = 0; }); },
     "invalid texture view: texture view array-layer range is out of bounds"},
    {"DepthAspectOfColor", [](auto& t) { view(t, rgba(4, 4), [](auto& v) { v.aspect = TextureAspect::DEPTH_ONLY; }); },
     "invalid texture view: DepthOnly aspect requires a depth format"},
    {"StencilAspectOfDepth32",
     [](auto& t) {
       // This format has depth but no stencil part, so a stencil-only view has nothing to select.
       view(t, with(rgba(4, 4), [](auto& d) { d.format = TextureFormat::DEPTH32_FLOAT; }),
            [](auto& v) { v.aspect = TextureAspect::STENCIL_ONLY; });
     },
     "invalid texture view: StencilOnly aspect requires a stencil format"},
    {"CubeOfOneLayer", [](auto& t) { view(t, rgba(4, 4), [](auto& v) { v.dimension = TextureViewDimension::CUBE; }); },
     "invalid texture view: cube view requires six layers of a 2D texture"},
};

// The View prefix keeps these tests apart from the other instantiations of the same suite.
INSTANTIATE_TEST_SUITE_P(View, OpenGLResourceMessages, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Render-target refusals; every case also leaves framebuffer 0 bound and no
// framebuffer object behind.
struct Attachments {
  // Declared before the views so that it is destroyed after them: members go in reverse order, and
  // a view must not outlive its texture.
  std::vector<std::unique_ptr<Texture>> textures;
  std::vector<std::unique_ptr<TextureView>> views;
  // Stores both objects and returns a borrowed pointer that is valid while this struct lives.
  // Later calls may regrow the vectors, but that moves only the unique_ptrs, so pointers handed
  // out earlier stay good.
  TextureView* add(OpenGLResources& t, TextureResourceDesc d, TextureViewDesc v = {}) {
    textures.push_back(t.texture(d));
    views.push_back(t.device().createTextureView(textures.back().get(), v));
    return views.back().get();
  }
};

// Leaves out TEXTURE_BINDING, which matters for ms(): multisampled textures with sampled usage are
// refused at creation.
constexpr TextureUsage kAttach = TextureUsage::RENDER_ATTACHMENT;

// Builds a descriptor, tries to create the target, and checks the GL state on failure. The
// attachments are declared first, so the textures and views outlive the descriptor that points at
// them.
void target(OpenGLResources& t, const std::function<void(RenderPassDesc&, Attachments&)>& build) {
  Attachments a;
  RenderPassDesc desc;
  // Runs outside the try block, so a throw while making textures or views skips the framebuffer
  // checks and goes straight to the test.
  build(desc, a);
  try {
    t.device().createRenderTarget(desc);
  } catch (...) {
    // These are EXPECT checks on purpose: a failing ASSERT would return from the function here and
    // swallow the exception, and the message would no longer be compared.
    EXPECT_EQ(t.glInteger(GL_FRAMEBUFFER_BINDING), 0);
    // The failed target's framebuffer (the context's first name) is gone.
    EXPECT_FALSE(glIsFramebuffer(1));
    // Passes the same exception on, so the parameterised test can compare its message.
    throw;
  }
}

// A null resolve view means the attachment is not resolved. Load and store ops keep their defaults
// unless a case changes them afterwards.
ColorAttachmentDesc color(TextureView* v, TextureView* resolve = nullptr) {
  ColorAttachmentDesc c;
  c.view = v;
  c.resolveTarget = resolve;
  return c;
}

// Four is the one multisample count the texture checks accept. Pass a descriptor with kAttach
// usage, since the default sampled usage is refused.
TextureResourceDesc ms(TextureResourceDesc d) {
  d.sampleCount = 4;
  return d;
}

// The textures and views used here pass the creation checks tested above, so the exception comes
// from createRenderTarget.
const ResourceCase kTargetCases[] = {
    {"NoAttachments", [](auto& t) { target(t, [](auto&, auto&) {}); }, "render target requires at least one attachment"},
    {"Discard",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         d.colorAttachments.push_back(color(a.add(t, rgba(4, 4, kAttach))));
         d.colorAttachments[0].storeOp = StoreOp::DISCARD;
       });
     },
     "StoreOp::Discard is not implemented by the OpenGL bootstrap"},
    {"NullView", [](auto& t) { target(t, [](auto& d, auto&) { d.colorAttachments.push_back(color(nullptr)); }); },
     "render attachment view is null"},
    {"NotAnAttachment",
     [](auto& t) { target(t, [&](auto& d, auto& a) { d.colorAttachments.push_back(color(a.add(t, rgba(4, 4)))); }); },
     "render attachment texture is missing RenderAttachment usage"},
    {"SecondOfOtherSize",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         d.colorAttachments.push_back(color(a.add(t, rgba(4, 4, kAttach))));
         // Only the width differs from the first attachment, which is enough to break the
         // matching-extent rule.
         d.colorAttachments.push_back(color(a.add(t, rgba(8, 4, kAttach))));
       });
     },
     "render attachments must have matching extent and sample count"},
    {"DepthAsColor",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         d.colorAttachments.push_back(
             color(a.add(t, with(rgba(4, 4, kAttach), [](auto& x) { x.format = TextureFormat::DEPTH32_FLOAT; }))));
       });
     },
     "color attachment requires an all-aspect color texture view"},
    {"SameTextureTwice",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         TextureView* v = a.add(t, rgba(4, 4, kAttach));
         // A second view of the same texture gives two different view pointers, so the duplicate
         // check has to compare the textures behind them.
         a.views.push_back(t.device().createTextureView(a.textures.back().get(), TextureViewDesc{}));
         d.colorAttachments.push_back(color(v));
         d.colorAttachments.push_back(color(a.views.back().get()));
       });
     },
     "MRT color attachments must reference distinct textures"},
    {"ResolveIntoSampledOnly",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         // Size, format and sample counts are right for a resolve; only the target's usage is
         // wrong. The two add calls may run in either order, as each returns the view it has just
         // stored.
         d.colorAttachments.push_back(color(a.add(t, ms(rgba(4, 4, kAttach))), a.add(t, rgba(4, 4))));
       });
     },
     "resolve target requires a color render attachment"},
    {"ResolveIntoMultisample",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         // Source and target both have four samples, so the target cannot receive a resolve.
         d.colorAttachments.push_back(color(a.add(t, ms(rgba(4, 4, kAttach))), a.add(t, ms(rgba(4, 4, kAttach)))));
       });
     },
     "resolve requires multisampled source and single-sample target"},
    {"ResolveOfOtherSize",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         d.colorAttachments.push_back(color(a.add(t, ms(rgba(4, 4, kAttach))), a.add(t, rgba(8, 8, kAttach))));
       });
     },
     "resolve source and target must match extent and format"},
    {"DepthOnColorTexture",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         d.depthStencilAttachment = DepthStencilAttachmentDesc{a.add(t, rgba(4, 4, kAttach))};
       });
     },
     "depth attachment requires a depth-capable texture view"},
    {"StencilOnlyDepthView",
     [](auto& t) {
       target(t, [&](auto& d, auto& a) {
         TextureViewDesc v;
         // The texture format does have depth, but this view exposes only stencil. The check
         // therefore has to look at the view's aspect as well as the format.
         v.aspect = TextureAspect::STENCIL_ONLY;
         d.depthStencilAttachment = DepthStencilAttachmentDesc{
             a.add(t, with(rgba(4, 4, kAttach), [](auto& x) { x.format = TextureFormat::DEPTH24_STENCIL8; }), v)};
       });
     },
     "depth attachment requires a depth-capable texture view"},
};

INSTANTIATE_TEST_SUITE_P(RenderTarget, OpenGLResourceMessages, ::testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Uniform usage decides the target only when neither vertex nor index usage is present: VERTEX
// with UNIFORM gives GL_ARRAY_BUFFER, and INDEX with UNIFORM gives GL_ELEMENT_ARRAY_BUFFER.
TEST_F(OpenGLResources, BufferTargetsFollowTheFirstDrawableUsage) {
  auto both = device().createBuffer({16, BufferUsage::VERTEX | BufferUsage::UNIFORM, ""}, nullptr);
  auto index = device().createBuffer({16, BufferUsage::INDEX | BufferUsage::UNIFORM, ""}, nullptr);
  auto uniform = device().createBuffer({16, BufferUsage::UNIFORM | BufferUsage::COPY_DST, "u"}, nullptr);
  EXPECT_EQ(static_cast<OpenGLBuffer*>(both.get())->glTarget(), static_cast<unsigned>(GL_ARRAY_BUFFER));
  EXPECT_EQ(static_cast<OpenGLBuffer*>(index.get())->glTarget(), static_cast<unsigned>(GL_ELEMENT_ARRAY_BUFFER));
  EXPECT_EQ(static_cast<OpenGLBuffer*>(uniform.get())->glTarget(), static_cast<unsigned>(GL_UNIFORM_BUFFER));
  // glGetBufferParameteriv reads whichever buffer is bound to the target, so the buffer must be
  // bound before its usage hint is queried.
  glBindBuffer(GL_UNIFORM_BUFFER, static_cast<OpenGLBuffer*>(uniform.get())->glName());
  GLint hint = 0;
  glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &hint);
  EXPECT_EQ(hint, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  EXPECT_EQ(both->getSize(), 16u);
}

// The arguments of setData are data, size, offset. A write past the end is reported on stderr and
// dropped; it does not throw.
TEST_F(OpenGLResources, SetDataWritesInsideAndRefusesPastTheEnd) {
  const std::vector<uint8_t> zeros(16, 0), ones(16, 1);
  auto buffer = device().createBuffer({16, BufferUsage::UNIFORM, ""}, zeros.data());
  buffer->setData(ones.data(), 8, 8);  // ends exactly at the end
  // 8 + 9 = 17, one byte more than the buffer holds.
  buffer->setData(ones.data(), 9, 8);
  EXPECT_EQ(takeStderr(), "OpenGLBuffer::setData: out of bounds (offset=8 size=9 buffer_size=16)\n");
  // 1 + (2^64 - 1) wraps to 0, which a plain test of offset + size against 16 would let through.
  buffer->setData(ones.data(), 1, ~uint64_t{0});  // offset + size wraps
  EXPECT_NE(takeStderr(), "");
  // Filled with 9, a value never written to the buffer, so a readback that does nothing cannot
  // pass for a correct result.
  std::vector<uint8_t> read(16, 9);
  glBindBuffer(GL_UNIFORM_BUFFER, static_cast<OpenGLBuffer*>(buffer.get())->glName());
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, 16, read.data());
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  EXPECT_EQ(read, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(OpenGLResources, CreationCountsIntoTheActiveFrame) {
  auto& profile = *device().profileContext();
  profile.beginFrame(1, 1, BackendType::OPENGL);
  const std::vector<uint8_t> data(64, 0);
  auto withData = device().createBuffer({64, BufferUsage::VERTEX, ""}, data.data());
  auto without = device().createBuffer({32, BufferUsage::VERTEX, ""}, nullptr);
  const TextureInitialData pixels{kPixels.data(), kPixels.size(), 0};
  auto tex = device().createTexture(with(rgba(256, 256), [](auto& d) { d.mipLevelCount = 3; }), &pixels);
  // Copies the counters while the frame is still active. Allocation counts both buffers, 64 + 32 =
  // 96 bytes, but upload counts only the one with data. The texture adds its base level alone,
  // 262144 bytes, although it has three mip levels.
  const RenderCounters c = profile.activeFrame()->counters;
  EXPECT_EQ(c.buffer_allocations, 2u);
  EXPECT_EQ(c.buffer_allocated_bytes, 96u);
  EXPECT_EQ(c.buffer_upload_bytes, 64u);
  EXPECT_EQ(c.texture_upload_bytes, 256u * 256u * 4u);
  profile.cancelFrame();
}

TEST_F(OpenGLResources, PaddedRowsUploadTheirPixelsOnly) {
  // 2 x 2 RGBA8 with rows of 12 bytes: the last 4 bytes of each row are padding.
  const std::vector<uint8_t> rows = {10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0,
                                     70, 80, 90, 255, 1, 2, 3, 255, 0, 0, 0, 0};
  // 12 + 2 x 4 = 20 bytes: one full padded row, then only the pixels of the last one.
  const TextureInitialData data{rows.data(), 20, 12};  // the final row needs no padding
  auto tex = texture(rgba(2, 2, TextureUsage::TEXTURE_BINDING | kAttach | TextureUsage::COPY_SRC), &data);
  // Pixel (1, 1) starts at byte 12 + 4 = 16, which holds 1, 2, 3, 255. If the pitch were ignored,
  // the read would start at byte 8 + 4 = 12 and give 70, 80, 90, 255.
  EXPECT_EQ(readPixel(tex.get(), 1, 1), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  // Unpack state belongs to the context, so the upload must put back the OpenGL defaults of 4 and
  // 0, or a later upload would read its rows with this pitch.
  EXPECT_EQ(glInteger(GL_UNPACK_ALIGNMENT), 4);
  EXPECT_EQ(glInteger(GL_UNPACK_ROW_LENGTH), 0);
}

TEST_F(OpenGLResources, ViewsAndTargetsReportWhatTheyWereMadeFrom) {
  auto tex = texture(with(rgba(4, 4, kAttach), [](auto& d) { d.format = TextureFormat::RGBA16_FLOAT; }));
  auto v = device().createTextureView(tex.get(), TextureViewDesc{});
  EXPECT_EQ(v->getDesc().format, TextureFormat::RGBA16_FLOAT);
  EXPECT_EQ(v->getTexture(), tex.get());

  auto depth = texture(with(rgba(4, 4, kAttach), [](auto& d) { d.format = TextureFormat::DEPTH24_STENCIL8; }));
  auto depthView = device().createTextureView(depth.get(), TextureViewDesc{});
  RenderPassDesc desc;
  desc.depthStencilAttachment = DepthStencilAttachmentDesc{depthView.get()};
  desc.label = "shadow";
  auto depthOnly = device().createRenderTarget(desc);
  EXPECT_EQ(depthOnly->getWidth(), 4);
  EXPECT_EQ(depthOnly->getSampleCount(), 1u);
  static_cast<OpenGLRenderTarget*>(depthOnly.get())->beginPass();
  // GL_DRAW_BUFFER describes the framebuffer bound for drawing, so this has to be read between
  // beginPass and endPass. With no color attachment there is nothing to draw to.
  EXPECT_EQ(glInteger(GL_DRAW_BUFFER), GL_NONE);
  static_cast<OpenGLRenderTarget*>(depthOnly.get())->endPass();
  EXPECT_EQ(glInteger(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(OpenGLResources, ResolveTargetGetsALabelledSecondFramebuffer) {
  auto source = texture(ms(rgba(4, 4, kAttach)));
  auto resolve = texture(rgba(4, 4, kAttach));
  auto sv = device().createTextureView(source.get(), TextureViewDesc{});
  auto rv = device().createTextureView(resolve.get(), TextureViewDesc{});
  RenderPassDesc desc;
  desc.colorAttachments.push_back(color(sv.get(), rv.get()));
  desc.label = "scene";
  auto t = device().createRenderTarget(desc);
  const GLuint fbo = static_cast<OpenGLRenderTarget*>(t.get())->glResolveFramebuffer();
  // An ASSERT, because without a second framebuffer there is no label to read.
  ASSERT_NE(fbo, 0u);
  char label[64] = {};
  GLsizei length = 0;
  glGetObjectLabel(GL_FRAMEBUFFER, fbo, sizeof(label), &length, label);
  EXPECT_STREQ(label, "scene_resolve");
}

// A combined depth-stencil clear when both load ops clear; stencil alone
// otherwise.
TEST_F(OpenGLResources, DepthStencilClearsFollowTheLoadOps) {
  auto depth = texture(with(rgba(4, 4, kAttach), [](auto& d) { d.format = TextureFormat::DEPTH24_STENCIL8; }));
  auto dv = device().createTextureView(depth.get(), TextureViewDesc{});
  // Reads one pixel and splits it: depth is in the upper 24 bits and stencil in the lower 8, so
  // 0x80000007 gives depth 0x800000 and stencil 7. Only the read binding is changed and then
  // reset; the draw binding is left alone.
  const auto readDepthStencil = [&](const RenderTarget& rt) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<const OpenGLRenderTarget&>(rt).glFramebuffer());
    GLuint packed = 0;
    glReadPixels(1, 1, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &packed);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return std::pair<uint32_t, uint32_t>{packed >> 8, packed & 0xff};
  };
  RenderPassDesc desc;
  desc.depthStencilAttachment = DepthStencilAttachmentDesc{dv.get(), LoadOp::CLEAR, StoreOp::STORE, 0.5f,
                                                           LoadOp::CLEAR, StoreOp::STORE, 7};
  auto both = device().createRenderTarget(desc);
  static_cast<OpenGLRenderTarget*>(both.get())->beginPass();
  const auto [d1, s1] = readDepthStencil(*both);
  // 16777215 is 2^24 - 1, the largest 24-bit depth. One step is about 6e-8, so the tolerance
  // covers the rounding of 0.5, which has no exact 24-bit value.
  EXPECT_NEAR(d1 / 16777215.0, 0.5, 1e-6);
  EXPECT_EQ(s1, 7u);
  desc.depthStencilAttachment->depthLoadOp = LoadOp::LOAD;
  // This value must have no effect, because depth is now loaded. A stray depth clear would turn
  // the stored 0.5 into 1.0 and fail the check below.
  desc.depthStencilAttachment->depthClearValue = 1.0f;
  desc.depthStencilAttachment->stencilClearValue = 3;
  // Uses the same depth view as the first target, so the 0.5 written by the first pass is what
  // this one loads.
  auto stencilOnly = device().createRenderTarget(desc);
  static_cast<OpenGLRenderTarget*>(stencilOnly.get())->beginPass();
  const auto [d2, s2] = readDepthStencil(*stencilOnly);
  EXPECT_NEAR(d2 / 16777215.0, 0.5, 1e-6);
  EXPECT_EQ(s2, 3u);
  // The test calls beginPass without endPass, so it binds framebuffer 0 again itself.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
}  // namespace HX::Test
