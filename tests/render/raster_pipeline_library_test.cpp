// The forward pass's pipeline cache on fake pipelines: pass signatures from
// pipeline descriptions, the key order with the shader generation, factory
// use and retirement.

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "render/raster_pipeline_library.h"

namespace HX {
namespace {

using Backend::GraphicsPipelineDesc;
using Backend::TextureFormat;

// Tests the signature, the key and the library without a graphics device, using a pipeline that
// holds nothing but its description. Descriptions go through fromPipelineDesc, which copies out
// formats, sample count and topology or throws on a broken rule. Keys are then compared with each
// other, and finally the library is given fakes under keys that differ in shader generation. It
// takes ownership of a pipeline through a unique_ptr and hands out raw pointers, so the tests
// recognise an entry by its address.
class FakePipeline : public Backend::GraphicsPipeline {
 public:
  const GraphicsPipelineDesc& getDesc() const override { return desc; }
  GraphicsPipelineDesc desc;
};

GraphicsPipelineDesc withTargets(size_t count, TextureFormat format = TextureFormat::RGBA8_UNORM) {
  GraphicsPipelineDesc desc;
  desc.colorTargets.resize(count);
  for (auto& target : desc.colorTargets) target.format = format;
  return desc;
}

// Everything but the family and generation stays at its default, so two of these keys with
// different generations differ in nothing else.
RasterPipelineKey keyAt(uint64_t generation) {
  RasterPipelineKey key;
  key.family = RasterPipelineFamily::PBR;
  key.shaderGeneration = generation;
  return key;
}

// Catches the named exception type and those derived from it; another type escapes and fails the
// test. The fallback text matches none of the expected messages, so a call that doesn't throw
// fails as well.
template <typename Exception, typename Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

struct RefusedDescCase {
  const char* name;
  GraphicsPipelineDesc desc;
  const char* message;
};

// Runs one case per description that must be refused, comparing the exact message, so a case
// refused for another rule's reason still fails.
class RasterPassSignatureRefusal : public ::testing::TestWithParam<RefusedDescCase> {};

TEST_P(RasterPassSignatureRefusal, NamesTheBrokenRule) {
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { RasterPassSignature::fromPipelineDesc(GetParam().desc); }),
            GetParam().message);
}

// Takes a description that is otherwise accepted, so the sample count is the one rule it breaks.
RefusedDescCase zeroSamples(GraphicsPipelineDesc desc) {
  desc.sampleCount = 0;
  return {"ZeroSamples", desc, "Raster pass signature requires a non-zero sample count"};
}
RefusedDescCase nineTargetsZeroSamples() {
  GraphicsPipelineDesc desc = withTargets(9);
  desc.sampleCount = 0;  // the target count is checked first
  return {"NineTargetsBeforeSampleCount", desc, "Raster pass signature exceeds the supported color target count"};
}
// The first target keeps a valid format, so the check has to go past index 0 to find the undefined
// one.
RefusedDescCase undefinedSecondTarget() {
  GraphicsPipelineDesc desc = withTargets(2);
  desc.colorTargets[1].format = TextureFormat::UNDEFINED;
  return {"UndefinedColorFormat", desc, "Raster pass signature has an undefined color format"};
}

INSTANTIATE_TEST_SUITE_P(Descriptions, RasterPassSignatureRefusal,
                         ::testing::Values(RefusedDescCase{"NineTargets", withTargets(9),
                                                           "Raster pass signature exceeds the supported color target count"},
                                           nineTargetsZeroSamples(), zeroSamples(withTargets(1)),
                                           undefinedSecondTarget()),
                         [](const auto& info) { return std::string(info.param.name); });

// With no colour targets every format slot stays UNDEFINED. Slots beyond the count need a fixed
// value because they are part of the key, where leftovers would make equal passes compare as
// different.
TEST(RasterPassSignature, DepthOnlyDescriptionHasNoColorFormats) {
  GraphicsPipelineDesc desc;
  desc.depthStencil = Backend::DepthStencilState{};
  desc.depthStencil->format = TextureFormat::DEPTH24_STENCIL8;
  desc.topology = Backend::PrimitiveTopology::LINE_LIST;
  desc.sampleCount = 4;
  const RasterPassSignature signature = RasterPassSignature::fromPipelineDesc(desc);
  EXPECT_EQ(signature.colorTargetCount, 0);
  for (TextureFormat format : signature.colorFormats) EXPECT_EQ(format, TextureFormat::UNDEFINED);
  EXPECT_EQ(signature.depthFormat, TextureFormat::DEPTH24_STENCIL8);
  EXPECT_EQ(signature.sampleCount, 4u);
  EXPECT_EQ(signature.topology, Backend::PrimitiveTopology::LINE_LIST);
}

// Eight is the most that is accepted, as nine are refused above. Without a depth state the depth
// format is UNDEFINED rather than an error.
TEST(RasterPassSignature, EightTargetsAcceptedAndNoDepthStateGivesUndefinedDepth) {
  const RasterPassSignature signature = RasterPassSignature::fromPipelineDesc(withTargets(8, TextureFormat::RGBA16_FLOAT));
  EXPECT_EQ(signature.colorTargetCount, 8);
  for (TextureFormat format : signature.colorFormats) EXPECT_EQ(format, TextureFormat::RGBA16_FLOAT);
  EXPECT_EQ(signature.depthFormat, TextureFormat::UNDEFINED);
}

// Here b has the lower generation, 1 against 5, yet must sort after a because skinned is compared
// first. If the generation led the order, b would come first.
TEST(RasterPipelineKey, OrdersByFieldsInDeclarationOrderWithGenerationLast) {
  RasterPipelineKey a = keyAt(5);
  RasterPipelineKey b = keyAt(1);
  b.skinned = true;  // a later field decides only when earlier ones tie
  EXPECT_LT(a, b);
  RasterPipelineKey c = keyAt(1);
  c.family = RasterPipelineFamily::VERTEX_COLOR;
  EXPECT_LT(c, a);
  // Same generation as a, so the signature alone has to decide.
  RasterPipelineKey d = keyAt(5);
  d.signature.colorFormats[0] = TextureFormat::RGBA8_UNORM;
  d.signature.colorTargetCount = 1;
  EXPECT_LT(a, d);
  EXPECT_LT(keyAt(1), keyAt(2));
  EXPECT_EQ(keyAt(3), keyAt(3));
}

class RasterPipelineLibraryTest : public ::testing::Test {
 protected:
  // Makes a new object on each call, so equal pointers mean the same stored pipeline and not just
  // an equal one.
  static std::unique_ptr<Backend::GraphicsPipeline> fake() { return std::make_unique<FakePipeline>(); }
  RasterPipelineLibrary library;
};

// A key whose generation isn't stored counts as a miss, even if the rest matches. On a miss find
// returns null, while get throws.
TEST_F(RasterPipelineLibraryTest, KeysDifferingOnlyInGenerationAreDistinct) {
  library.add(keyAt(1), fake());
  EXPECT_NE(library.find(keyAt(1)), nullptr);
  EXPECT_EQ(library.find(keyAt(2)), nullptr);
  EXPECT_EQ(messageOf<std::logic_error>([&] { library.get(keyAt(2)); }),
            "RasterPipelineLibrary has no pipeline for the requested key");
}

// The first call misses, runs the factory and stores the result; later calls return the same
// pointer.
TEST_F(RasterPipelineLibraryTest, FactoryIsCalledOncePerMissingKeyAndNotCheckedOnAHit) {
  int calls = 0;
  const RasterPipelineLibrary::Factory factory = [&] {
    ++calls;
    return fake();
  };
  Backend::GraphicsPipeline* first = library.getOrCreate(keyAt(1), factory);
  EXPECT_EQ(library.getOrCreate(keyAt(1), factory), first);
  // An empty factory is accepted here because the key is already stored; on a miss it is refused.
  EXPECT_EQ(library.getOrCreate(keyAt(1), RasterPipelineLibrary::Factory{}), first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(library.get(keyAt(1)), first);
}

// Every refused call leaves the map as it was.
struct RefusedCallCase {
  const char* name;
  // A plain function pointer, so the lambdas in the cases can't capture anything and build their
  // keys and pipelines themselves.
  void (*call)(RasterPipelineLibrary&);
  const char* message;
};

class RasterPipelineLibraryRefusal : public ::testing::TestWithParam<RefusedCallCase> {};

// Stores one pipeline under generation 1 before the refused call. Cases that need a miss use
// generation 2, and the duplicate case uses 1 again.
TEST_P(RasterPipelineLibraryRefusal, ThrowsItsMessageAndKeepsTheMap) {
  RasterPipelineLibrary library;
  library.add(keyAt(1), std::make_unique<FakePipeline>());
  Backend::GraphicsPipeline* stored = library.find(keyAt(1));
  std::string message;
  try {
    GetParam().call(library);
    message = "no exception";
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, GetParam().message);
  // A size of 1 shows that a failed factory leaves no empty entry behind, and the unchanged
  // pointer that a duplicate doesn't replace the stored pipeline.
  EXPECT_EQ(library.size(), 1u);
  EXPECT_EQ(library.find(keyAt(1)), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RasterPipelineLibraryRefusal,
    ::testing::Values(
        RefusedCallCase{"AddNull", [](RasterPipelineLibrary& l) { l.add(keyAt(2), nullptr); },
                        "RasterPipelineLibrary cannot register a null pipeline"},
        RefusedCallCase{"AddDuplicate",
                        [](RasterPipelineLibrary& l) { l.add(keyAt(1), std::make_unique<FakePipeline>()); },
                        "RasterPipelineLibrary received a duplicate pipeline key"},
        RefusedCallCase{"EmptyFactoryOnMiss",
                        [](RasterPipelineLibrary& l) { l.getOrCreate(keyAt(2), RasterPipelineLibrary::Factory{}); },
                        "RasterPipelineLibrary requires a pipeline factory"},
        RefusedCallCase{"FactoryReturnsNull",
                        [](RasterPipelineLibrary& l) {
                          // Returns a typed null pointer, so the factory itself runs normally and
                          // the library has to check what it gets.
                          l.getOrCreate(keyAt(2), [] { return std::unique_ptr<Backend::GraphicsPipeline>(); });
                        },
                        "RasterPipelineLibrary factory returned a null pipeline"},
        RefusedCallCase{"FactoryThrows",
                        [](RasterPipelineLibrary& l) {
                          // The return type is written out because a body that only throws would
                          // be deduced as void, which doesn't convert to the factory type.
                          l.getOrCreate(keyAt(2), []() -> std::unique_ptr<Backend::GraphicsPipeline> {
                            throw std::runtime_error("compile failed");
                          });
                        },
                        "compile failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bound itself is kept: with generations 0 to 3, retiring before 0 removes nothing, and
// retiring before 2 removes 0 and 1 but leaves 2 and 3.
TEST_F(RasterPipelineLibraryTest, RetireRemovesOnlyOlderGenerations) {
  for (uint64_t generation : {0u, 1u, 2u, 3u}) library.add(keyAt(generation), fake());
  library.retireBeforeShaderGeneration(0);
  EXPECT_EQ(library.size(), 4u);
  library.retireBeforeShaderGeneration(2);
  EXPECT_EQ(library.size(), 2u);
  EXPECT_EQ(library.find(keyAt(1)), nullptr);
  EXPECT_NE(library.find(keyAt(2)), nullptr);
  EXPECT_NE(library.find(keyAt(3)), nullptr);
}

}  // namespace
}  // namespace HX
