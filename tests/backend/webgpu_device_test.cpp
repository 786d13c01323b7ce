// The device base defaults and the WebGPU placeholder.

#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/webgpu_device.h"
#include "test_support.h"

namespace HX::Backend {
namespace {

using HX::Test::StreamCapture;

// Checks how the graphics backend behaves where it has no GPU timing or no implementation.
// WebGPUDevice stands in as the concrete device for the base-class defaults, and PlainPassEncoder
// does the same for the encoder's profiled beginRenderPass. The profiling tests begin a frame
// first and then read the samples from the active frame, where GPU work that cannot be timed
// appears as UNSUPPORTED. The last part runs a table of calls, one test per row, and compares the
// whole text of the exception with the operation's name.
TEST(GraphicsDeviceBase, DefaultsOfADeviceWithoutGpuTiming) {
  WebGPUDevice device;
  const ProfilerCapabilities caps = device.profilerCapabilities();
  EXPECT_TRUE(caps.cpu_scopes);
  EXPECT_FALSE(caps.gpu_timestamps || caps.pass_timestamps || caps.external_timestamps || caps.command_timestamps ||
               caps.in_pass_timestamps || caps.debug_groups);
  EXPECT_EQ(caps.timestamp_capacity, 0u);
  EXPECT_TRUE(device.pollProfileResults(3).empty());
  EXPECT_FALSE(device.isValidationEnabled());
  // The request is accepted without an exception but changes nothing.
  device.setValidationEnabled(true);
  EXPECT_FALSE(device.isValidationEnabled());
  std::vector<Sim::GpuArrayView> views(2);
  // Mapping reports the missing support through its return value, while unmapping below throws.
  EXPECT_FALSE(device.mapCudaBuffers({}, views, 1, 64, 0, 0));
  try {
    device.unmapCudaBuffers({}, 0, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CUDA buffer unmap is unsupported by this graphics backend");
  }
  // The explicit std::string and std::vector arguments pick the two overloads, one image or six
  // faces; both must fail with the same message.
  for (const auto& call : {std::function<void()>([&] { device.createCubemapTexture(std::string("cross.png")); }),
                           std::function<void()>([&] { device.createCubemapTexture(std::vector<std::string>(6)); })}) {
    try {
      call();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cubemap textures are unsupported");
    }
  }
}

TEST(GraphicsDeviceBase, ExternalScopeWithoutTimingRecordsOneUnsupportedSample) {
  WebGPUDevice device;
  auto& profile = *device.profileContext();
  profile.beginFrame(1, 1, BackendType::WEBGPU);
  // A null scope leaves the caller nothing to end, so the sample has to be in the frame as soon as
  // the call returns.
  EXPECT_EQ(device.profileExternalScope("x"), nullptr);
  // ASSERT rather than EXPECT, because the lines below index the first sample.
  ASSERT_EQ(profile.activeFrame()->samples.size(), 1u);
  EXPECT_EQ(profile.activeFrame()->samples[0].path, "x");
  EXPECT_EQ(profile.activeFrame()->samples[0].status, ProfileSampleStatus::UNSUPPORTED);
  EXPECT_EQ(profile.activeFrame()->samples[0].domain, ProfileTimingDomain::GPU);
}

// An encoder that keeps the base's profiled beginRenderPass and counts the
// plain passes it is asked for.
class PlainPassEncoder : public CommandEncoder {
 public:
  using CommandEncoder::beginRenderPass;
  // Returning null is enough here: the tests look at the recorded targets and never use a pass.
  std::unique_ptr<RenderPassEncoder> beginRenderPass(RenderTarget* target) override {
    targets.push_back(target);
    return nullptr;
  }
  std::unique_ptr<CommandBuffer> finish() override { return nullptr; }
  std::vector<RenderTarget*> targets;
};

// The smallest target that can be instantiated; the test compares its address and nothing else.
struct NoTarget : RenderTarget {
  const RenderPassDesc& getDesc() const override { return desc; }
  int getWidth() const override { return 0; }
  int getHeight() const override { return 0; }
  uint32_t getSampleCount() const override { return 1; }
  RenderPassDesc desc;
};

TEST(GraphicsDeviceBase, ProfiledPassOfAnEncoderWithoutTimingRecordsUnsupportedAndOpensAPlainPass) {
  ProfileContext profile(nullptr, 16);
  profile.beginFrame(1, 1, BackendType::WEBGPU);
  PlainPassEncoder encoder;
  NoTarget none;
  RenderTarget* target = &none;
  encoder.beginRenderPass(target, ProfilePassOptions{&profile, "render/pass"});
  // Without a profile context the plain pass is still opened but no sample is recorded, which is
  // why two targets stand against one sample below.
  encoder.beginRenderPass(target, ProfilePassOptions{nullptr, "unprofiled"});
  EXPECT_EQ(encoder.targets, (std::vector<RenderTarget*>{target, target}));
  ASSERT_EQ(profile.activeFrame()->samples.size(), 1u);
  EXPECT_EQ(profile.activeFrame()->samples[0].path, "render/pass");
  EXPECT_EQ(profile.activeFrame()->samples[0].domain, ProfileTimingDomain::GPU);
  EXPECT_EQ(profile.activeFrame()->samples[0].status, ProfileSampleStatus::UNSUPPORTED);
}

TEST(WebGPUDevice, InitializeAndShutdownPrintOnceEach) {
  StreamCapture out(std::cout);
  {
    WebGPUDevice device;
    device.initialize();
    // The second call must stay silent: the text taken next holds the message once.
    device.initialize();
    EXPECT_EQ(out.take(), "WebGPU Device skeleton initialized\n");
    EXPECT_EQ(device.getBackendType(), BackendType::WEBGPU);
    EXPECT_NO_THROW(device.checkError());
  }
  // Nothing called shutdown() on the device; the message comes from its destructor at the end of
  // the scope above.
  EXPECT_EQ(out.take(), "WebGPU Device skeleton shutdown\n");
  WebGPUDevice never;
  // A device that was never initialized has nothing to shut down and prints nothing.
  never.shutdown();
  EXPECT_EQ(out.take(), "");
}

// The operation is the exact text expected between "WebGPUDevice::" and " is not implemented yet",
// so it includes a parameter type where the message has one.
struct NotImplementedCase {
  const char* operation;
  std::function<void(WebGPUDevice&)> call;
};

class WebGPUNotImplemented : public ::testing::TestWithParam<NotImplementedCase> {};

TEST_P(WebGPUNotImplemented, NamesTheOperation) {
  WebGPUDevice device;
  try {
    GetParam().call(device);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("WebGPUDevice::") + GetParam().operation + " is not implemented yet");
  }
}

// The typed arguments select the overload under test. For example, TextureDesc and a file name
// both report "createTexture", while TextureResourceDesc reports
// "createTexture(TextureResourceDesc)".
const NotImplementedCase kCases[] = {
    {"beginFrame", [](auto& d) { d.beginFrame(); }},
    {"clear", [](auto& d) { d.clear(0, 0, 0, 1); }},
    {"drawIndexedInstanced", [](auto& d) { d.drawIndexedInstanced(3, 1); }},
    {"setStencilOp", [](auto& d) { d.setStencilOp(StencilOp::KEEP, StencilOp::KEEP, StencilOp::KEEP); }},
    {"setClearColor", [](auto& d) { d.setClearColor(0, 0, 0, 1); }},
    {"createBuffer(BufferDesc)", [](auto& d) { d.createBuffer(BufferDesc{}, nullptr); }},
    {"createTexture", [](auto& d) { d.createTexture(TextureDesc{}); }},
    // The sampler overload keeps the base body and fails through the plain one.
    {"createTexture", [](auto& d) { d.createTexture(TextureDesc{}, SamplerDesc{}); }},
    {"createTexture", [](auto& d) { d.createTexture(std::string("a.png"), false, 10497.0f, 9729.0f, 9729.0f); }},
    {"createTexture(TextureResourceDesc)", [](auto& d) { d.createTexture(TextureResourceDesc{}, nullptr); }},
    {"createRenderTarget", [](auto& d) { d.createRenderTarget(RenderPassDesc{}); }},
    {"createGraphicsPipeline", [](auto& d) { d.createGraphicsPipeline(GraphicsPipelineDesc{}); }},
    {"readTexture", [](auto& d) { d.readTexture(nullptr); }},
    {"createCommandEncoder", [](auto& d) { d.createCommandEncoder(); }},
    {"createFramebuffer", [](auto& d) { d.createFramebuffer(FramebufferDesc{}); }},
};

// No name generator is passed, so the tests are numbered. The operation strings would not do as
// names: they repeat, and some contain parentheses, which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(Operations, WebGPUNotImplemented, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace HX::Backend
