// The mesh instancer's external sources, culling, picking and draw
// recording: descriptor checks as one table on host views, versioned and
// pinned-event consumption, colours with transforms on the GPU, and draws of
// a test pipeline on the instancer's slots and locations read back as pixels.

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "../backend/gl_device_fixture.h"
#include "rasterizer_fixture.h"
#include "backend/cuda_interop_api.h"
#include "render/mesh_instancer.h"
#include "scene/prim.h"
#if __has_include("asset/stl/stl_loader.h")
#include "asset/stl/stl_loader.h"
#endif

namespace HX {
namespace {

using Backend::Buffer;
using Test::messageOf;

// Records what the instancer asks of an encoder.
class RecordingEncoder : public Backend::RenderPassEncoder {
 public:
  // Just the two counts the tests check; offsets and first-instance arguments are dropped.
  struct Draw {
    uint32_t indexCount, instanceCount;
  };
  void setViewport(float, float, float, float, float, float) override {}
  void setScissor(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void setLineWidth(float) override {}
  void setPolygonMode(Backend::PolygonMode) override {}
  void setPipeline(Backend::GraphicsPipeline*) override {}
  void setBindGroup(uint32_t, Backend::BindGroup*) override {}
  // A later bind to the same slot replaces the earlier one, so after recording the array shows
  // what the last draw used. The slot is not range-checked here and must stay below 8, the size of
  // the array.
  void setVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t) override { slots[slot] = buffer; }
  void setIndexBuffer(Buffer* buffer, Backend::IndexFormat, uint64_t) override { index = buffer; }
  // Meshes are expected to be drawn through their index buffer, so a plain draw marks the running
  // test as failed without stopping it.
  void draw(uint32_t, uint32_t, uint32_t, uint32_t) override { ADD_FAILURE() << "non-indexed draw"; }
  void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t, int32_t, uint32_t) override {
    draws.push_back({indexCount, instanceCount});
  }
  void end() override {}
  // Null means the slot was never bound. Nothing resets the array between draws, so tests that
  // need a clean view use a fresh encoder.
  std::array<Buffer*, 8> slots{};
  Buffer* index = nullptr;
  std::vector<Draw> draws;
};

// glm stores matrices by column, so the x translation is float 12 of the sixteen. Tests that write
// raw storage rely on this.
glm::mat4 translation(float x, float y = 0.0f, float z = 0.0f) { return glm::translate(glm::mat4(1.0f), {x, y, z}); }

class InstancerDrawTest : public Test::GLDeviceTest {
 protected:
  // Sets the instancer up to take its transforms from an external buffer; tests that walk prims
  // call init themselves with SCENE_GRAPH instead.
  void init(MeshInstancer& instancer, const Scene::MeshData& mesh = Scene::Prim::createCubeData(1.0f)) {
    instancer.init(&device(), mesh, TransformSource::EXTERNAL_BUFFER, nullptr);
  }
  // Parent of the prims the tests add. As a fixture member it outlives the instancers that are
  // local to a test body and hold prims added under it.
  Scene::Prim root{"root", Scene::PrimType::ROOT, nullptr};
};

// ---- External buffer descriptors -------------------------------------------

struct ExternalCase {
  // One row of the descriptor table: what goes into the descriptor, then what update() must do
  // with it. The name becomes the test's suffix, so it has to be unique and made of characters
  // googletest accepts.
  const char* name;
  std::vector<int64_t> shape;
  // Counted in float elements, not bytes; empty means tightly packed. {32, 4, 1} steps two
  // matrices per instance.
  std::vector<int64_t> strides;
  // Zero takes the instance count from the first dimension of the shape.
  int32_t count = 0;
  // Distance between matrices in bytes, zero when unset: 64 is one matrix, 128 skips every other
  // one.
  int32_t strideBytes = 0;
  Sim::SimDType dtype = Sim::SimDType::FLOAT32;
  ExternalBufferFormat format = ExternalBufferFormat::MAT4;
  ExternalSyncPolicy policy = ExternalSyncPolicy::NONE;
  Sim::SimMemoryType memory = Sim::SimMemoryType::CPU_HOST;
  bool nullData = false;
  std::string message;  // empty: accepted
  int instances = 0;
  int secondMatrixElement = 1;  // which stored matrix instance 1 reads
};

// Leaves the message empty, which the test reads as acceptance. The expected instance count is
// given apart from count, because count may be 0 and then comes from the shape.
ExternalCase accepted(const char* name, std::vector<int64_t> shape, std::vector<int64_t> strides, int32_t count,
                      int instances, int second = 1) {
  ExternalCase c{name, std::move(shape), std::move(strides)};
  c.count = count;
  c.instances = instances;
  c.secondMatrixElement = second;
  return c;
}
// The message is compared in full, so a case passes only when the intended check is the one that
// refused it.
ExternalCase refused(const char* name, std::vector<int64_t> shape, std::vector<int64_t> strides, int32_t count,
                     std::string message) {
  ExternalCase c{name, std::move(shape), std::move(strides)};
  c.count = count;
  c.message = std::move(message);
  return c;
}
// Takes the case by value, so edits to a shared base such as kBase do not leak into other rows.
// The lambda changes the fields that differ and, for refusals, sets the expected message.
template <typename Edit>
ExternalCase edited(ExternalCase c, const char* name, Edit edit) {
  c.name = name;
  edit(c);
  return c;
}

class ExternalBufferCases : public InstancerDrawTest, public ::testing::WithParamInterface<ExternalCase> {};

TEST_P(ExternalBufferCases, ConsumeOrRefuse) {
  const ExternalCase& c = GetParam();
  // Eight distinct matrices: element k is a translation by k along x. The
  // storage is exactly the matrices, so a read past it is an ASan error.
  std::vector<float> storage(8 * 16);
  // Copies 64 bytes, one matrix, to float offset 16 * k. The x translation then tells which stored
  // matrix an instance has read.
  for (int k = 0; k < 8; ++k) std::memcpy(&storage[16 * k], glm::value_ptr(translation(float(k))), 64);
  MeshInstancer instancer;
  init(instancer);
  Scene::Prim* owner = root.addChild("owner", Scene::PrimType::MESH);
  // One prim is registered while the accepted cases expect two to five instances, so the count
  // must come from the buffer and not from the prims.
  instancer.addPrim(owner);
  ExternalBufferDesc desc;
  // The view borrows this memory; storage stays alive until the last update() has read it.
  desc.view.data = c.nullData ? nullptr : storage.data();
  desc.view.memory_type = c.memory;
  desc.view.dtype = c.dtype;
  desc.view.shape = c.shape;
  desc.view.strides = c.strides;
  desc.count = c.count;
  desc.stride_bytes = c.strideBytes;
  desc.format = c.format;
  desc.sync_policy = c.policy;
  instancer.setExternalBuffer(desc);
  // Only update() runs inside the catch: setExternalBuffer has to take even a bad descriptor
  // without throwing, and the refusal comes when the buffer is consumed.
  const std::string message = messageOf<std::runtime_error>([&] { instancer.update(); });
  if (!c.message.empty()) {
    EXPECT_EQ(message, c.message);
    return;
  }
  // messageOf gives this text when nothing was thrown. Stopping here keeps a refused case from
  // going on to index the transforms.
  ASSERT_EQ(message, "no exception");
  EXPECT_EQ(instancer.instanceCount, c.instances);
  ASSERT_EQ(instancer.transforms.size(), size_t(c.instances));
  if (c.instances > 1) {
    // Instance 1 shows the stride that was applied. With {32, 4, 1} it starts at float 32, which
    // is matrix 2, so its x translation must be 2.
    EXPECT_EQ(instancer.transforms[1], translation(float(c.secondMatrixElement)));
  }
  // No colours were supplied, yet there must be one per instance so both arrays can be indexed
  // alike.
  EXPECT_EQ(instancer.colors.size(), size_t(c.instances));
  EXPECT_FALSE(instancer.externalOnGpu);
}

// Five packed matrices with the count taken from the shape. Each refusal derived from it breaks
// one thing, so the message can be tied to that change.
const ExternalCase kBase = accepted("Base", {5, 16}, {}, 0, 5);

// Accepted strided rows stay inside the eight stored matrices: StrideBytesWithinExtent reads four
// at 128 bytes, the last ending at byte 448 of 512. StrideBytesBeyondExtent declares five matrices
// but steps 256 bytes, so its third would start at matrix 8. RankOneCountBeyondFloats declares 16
// floats for five matrices that need 80. Both must be refused from the numbers in the descriptor
// alone, even where the storage itself is larger.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ExternalBufferCases,
    ::testing::Values(
        accepted("CountFromShapeN44", {5, 4, 4}, {16, 4, 1}, 0, 5), accepted("FirstThreeOfFive", {5, 16}, {}, 3, 3),
        accepted("EveryOtherMatrix", {4, 4, 4}, {32, 4, 1}, 0, 4, 2), accepted("RankOneWithCount", {32}, {}, 2, 2),
        edited(accepted("StrideBytes", {8, 16}, {}, 4, 4, 2), "StrideBytesWithinExtent",
               [](ExternalCase& c) { c.strideBytes = 128; }),
        accepted("RowStrideFromStrides", {4, 16}, {32, 1}, 0, 4, 2),
        refused("CountExceedsShape", {5, 16}, {}, 6, "External transform buffer count exceeds view.shape[0]"),
        edited(kBase, "StrideBytesBelowOneMatrix", [](ExternalCase& c) {
          // A matrix takes 64 bytes, so a step of 32 would make neighbouring instances overlap.
          c.strideBytes = 32;
          c.message = "External Mat4 buffer stride is smaller than one matrix";
        }),
        edited(kBase, "Float64", [](ExternalCase& c) {
          c.dtype = Sim::SimDType::FLOAT64;
          c.message = "External Mat4 transform buffer must use float32 elements";
        }),
        edited(kBase, "PositionRotation", [](ExternalCase& c) {
          c.format = ExternalBufferFormat::POSITION_ROTATION;
          c.message = "Only ExternalBufferFormat::Mat4 is currently supported";
        }),
        edited(kBase, "Fence", [](ExternalCase& c) {
          c.policy = ExternalSyncPolicy::FENCE;
          c.message = "ExternalSyncPolicy::Fence is not implemented by this backend";
        }),
        edited(kBase, "EventWithoutHandle", [](ExternalCase& c) {
          // The test body never fills in an event handle, so choosing the policy is enough to
          // trigger this refusal.
          c.policy = ExternalSyncPolicy::EVENT;
          c.message = "ExternalSyncPolicy::Event requires ready_event_handle";
        }),
        edited(kBase, "NullData", [](ExternalCase& c) {
          c.nullData = true;
          c.message = "External transform buffer is empty";
        }),
        edited(kBase, "OpenGLBufferView", [](ExternalCase& c) {
          // The pointer still leads to valid host floats; the declared memory type alone must
          // cause the refusal.
          c.memory = Sim::SimMemoryType::OPENGL_BUFFER;
          c.message = "The active graphics backend cannot consume this external GPU buffer";
        }),
        refused("EmptyShape", {0, 16}, {}, 0, "External transform buffer is empty"),
        refused("RankOneWithoutCount", {16}, {}, 0, "External Mat4 buffer count requires shape [N, 16] or [N, 4, 4]"),
        refused("NegativeCount", {5, 16}, {}, -1, "External transform buffer count cannot be negative"),
        refused("WrongShape", {5, 3, 4}, {}, 0, "External Mat4 buffer shape must be [N, 16] or [N, 4, 4]"),
        refused("RankFour", {5, 1, 4, 4}, {}, 0, "External Mat4 buffer shape must be [N, 16] or [N, 4, 4]"),
        refused("GappedRows", {5, 16}, {32, 2}, 0, "External [N, 16] matrices must be contiguous per instance"),
        refused("GappedColumns", {5, 4, 4}, {16, 8, 1}, 0, "External [N, 4, 4] matrices must be contiguous per instance"),
        // Reads the view's shape and strides do not cover: refused, not read.
        refused("RankOneCountBeyondFloats", {16}, {}, 5, "External transform buffer is smaller than count matrices"),
        edited(refused("StrideBytesBeyondExtent", {5, 16}, {}, 3,
                       "External transform buffer is smaller than count matrices at stride_bytes"),
               "StrideBytesBeyondExtent", [](ExternalCase& c) { c.strideBytes = 256; })),
    [](const auto& info) { return std::string(info.param.name); });

// Under the versioned policy the version number, not the content, decides whether host memory is
// read again. The producer has to raise it after writing, or the instances keep the old matrices.
TEST_F(InstancerDrawTest, VersionedHostViewIsCopiedOncePerVersion) {
  std::vector<float> storage(2 * 16);
  std::memcpy(storage.data(), glm::value_ptr(translation(1.0f)), 64);
  std::memcpy(storage.data() + 16, glm::value_ptr(translation(2.0f)), 64);
  MeshInstancer instancer;
  init(instancer);
  instancer.addPrim(root.addChild("owner", Scene::PrimType::MESH));
  ExternalBufferDesc desc;
  desc.view.data = storage.data();
  desc.view.dtype = Sim::SimDType::FLOAT32;
  desc.view.shape = {2, 16};
  desc.view.version = 7;
  desc.sync_policy = ExternalSyncPolicy::VERSIONED;
  instancer.setExternalBuffer(desc);
  instancer.update();
  EXPECT_EQ(instancer.transforms[0], translation(1.0f));
  storage[12] = 5.0f;  // x translation of matrix 0, without a version bump
  instancer.update();
  EXPECT_EQ(instancer.transforms[0], translation(1.0f));
  desc.view.version = 7;
  // Setting the descriptor again must not count as new data while its version is still 7.
  instancer.setExternalBuffer(desc);  // same descriptor: still consumed
  instancer.update();
  EXPECT_EQ(instancer.transforms[0], translation(1.0f));
  // The 5 written earlier becomes visible only now, with the new version.
  desc.view.version = 8;
  instancer.setExternalBuffer(desc);
  instancer.update();
  EXPECT_EQ(instancer.transforms[0], translation(5.0f));
}

// A fake CUDA runtime that only counts event waits.
int gEventSyncs = 0;
// The event fakes are plain function pointers and cannot capture, so they report through globals;
// the test that uses them resets the counter first.
uint64_t gLastEvent = 0;
// Built once by a lambda that runs on the spot. Entries not assigned here stay null, so this table
// serves just the event path.
const Backend::CudaInteropApi kEventApi = [] {
  Backend::CudaInteropApi api{};
  api.eventSynchronize = [](uint64_t event) {
    ++gEventSyncs;
    gLastEvent = event;
    // Zero is CUDA's success code; another value would be treated as a failed wait.
    return 0;
  };
  api.errorString = [](int) { return "fake"; };
  return api;
}();

TEST_F(InstancerDrawTest, EventOnPinnedMemoryWaitsForTheEventBeforeCopying) {
  // Installed before the first update(), so that the wait goes to the fake and no CUDA runtime is
  // needed.
  Backend::setCudaInteropApiForTesting(&kEventApi);
  gEventSyncs = 0;
  std::vector<float> storage(16);
  std::memcpy(storage.data(), glm::value_ptr(translation(3.0f)), 64);
  MeshInstancer instancer;
  init(instancer);
  instancer.addPrim(root.addChild("owner", Scene::PrimType::MESH));
  ExternalBufferDesc desc;
  desc.view.data = storage.data();
  desc.view.memory_type = Sim::SimMemoryType::CPU_PINNED;
  desc.view.dtype = Sim::SimDType::FLOAT32;
  desc.view.shape = {1, 4, 4};
  desc.view.ready_event_handle = 42;
  desc.sync_policy = ExternalSyncPolicy::EVENT;
  instancer.setExternalBuffer(desc);
  instancer.update();
  instancer.update();
  // The replacement is global, so it is taken out again before the checks to keep later tests from
  // using it.
  Backend::setCudaInteropApiForTesting(nullptr);
  // Two updates give two waits: unlike a version, an event handle does not mark the data as
  // already consumed.
  EXPECT_EQ(gEventSyncs, 2);
  EXPECT_EQ(gLastEvent, 42u);
  EXPECT_EQ(instancer.transforms[0], translation(3.0f));
}

TEST_F(InstancerDrawTest, SetColorsWithDirectCudaTransformsKeepsTheInstances) {
  MeshInstancer instancer;
  init(instancer);
  instancer.prepareDirectCudaTransforms(3);
  EXPECT_EQ(instancer.instanceCount, 3);
  // One colour for three instances: the list must be padded to the instance count, not cut the
  // count down to one, since the transforms are provided separately.
  instancer.setColors({glm::vec4(1, 0, 0, 1)});
  EXPECT_EQ(instancer.instanceCount, 3);
  EXPECT_EQ(instancer.colors.size(), 3u);
  EXPECT_FALSE(instancer.colorsDirty);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.prepareDirectCudaTransforms(-1); }),
            "direct CUDA transform count cannot be negative");
  // The refused negative count must leave the earlier three instances in place.
  EXPECT_EQ(instancer.instanceCount, 3);
}

// ---- Culling and picking -----------------------------------------------------

// Colours are uploaded only when they change: the full and the culled colour
// buffers still follow a changed prim colour, a changed visible set and
// explicitly set colours, frame after frame.
TEST_F(InstancerDrawTest, ColourBuffersFollowEveryChange) {
  MeshInstancer instancer;
  instancer.init(&device(), Scene::Prim::createCubeData(1.0f), TransformSource::SCENE_GRAPH, nullptr);
  std::vector<Scene::Prim*> prims;
  for (int i = 0; i < 3; ++i) {
    Scene::Prim* p = root.addChild("p" + std::to_string(i), Scene::PrimType::MESH);
    // Unit cubes at x = 0, 3 and 6, each reaching 0.5 to either side, with gaps wide enough for a
    // view to end between them.
    p->setLocalTranslation(glm::vec3(3.0f * float(i), 0, 0));
    // Red carries the prim's number plus one, so a list of reds reads as a list of prims. The
    // buffers hold floats, so values above 1 survive.
    p->setAttribute("primvars:displaycolorAlpha", glm::vec4(float(i + 1), 0, 0, 1));
    instancer.addPrim(p);
    prims.push_back(p);
  }
  // Builds a view that limits x to the given range; y and z are wide enough for all three cubes.
  const auto sees = [](float from, float to) {
    return Geometry::Frustum::fromViewProjection(glm::ortho(from, to, -1.0f, 1.0f, -10.0f, 10.0f));
  };
  // The red channels of the full and of the drawn (culled) colour buffers.
  const auto frame = [&](const Geometry::Frustum& view, bool callUpdate = true) {
    // The last two frames skip the update, so the buffers are seen exactly as updateFromTransforms
    // and setColors left them.
    if (callUpdate) instancer.update();
    instancer.applyFrustumCulling(&view);
    RecordingEncoder forward;
    // Recorded after culling, because the visible set decides which buffers the forward draw
    // binds.
    instancer.recordForwardDraw(forward);
    std::vector<float> full, drawn;
    const std::vector<float> onFull = HX::Test::readFloats(instancer.instanceColorBuffer.get());
    // A colour takes 16 bytes, so instance i starts at byte 16 * i.
    for (int i = 0; i < instancer.instanceCount; ++i) full.push_back(HX::Test::vec4At(onFull, 16 * size_t(i)).r);
    // Slot 4 is read through the encoder, so this is the colour buffer the draw really uses,
    // whether full or culled.
    const std::vector<float> onDrawn = HX::Test::readFloats(forward.slots[4]);
    // Only the first visibleInstanceCount() entries belong to this frame; the buffer may be
    // longer.
    for (int i = 0; i < instancer.visibleInstanceCount(); ++i) drawn.push_back(HX::Test::vec4At(onDrawn, 16 * size_t(i)).r);
    return std::make_pair(full, drawn);
  };
  using Reds = std::pair<std::vector<float>, std::vector<float>>;
  // The first view, x from -1 to 4, holds the cubes at 0 and 3 and ends before the third begins at
  // 5.5. The second, 2 to 7, begins past the first cube's edge at 0.5.
  const Geometry::Frustum firstTwo = sees(-1.0f, 4.0f), lastTwo = sees(2.0f, 7.0f);
  EXPECT_EQ(frame(firstTwo), (Reds{{1, 2, 3}, {1, 2}}));
  EXPECT_EQ(frame(firstTwo), (Reds{{1, 2, 3}, {1, 2}}));  // nothing changed
  prims[1]->setAttribute("primvars:displaycolorAlpha", glm::vec4(5, 0, 0, 1));
  EXPECT_EQ(frame(firstTwo), (Reds{{1, 5, 3}, {1, 5}}));
  EXPECT_EQ(frame(lastTwo), (Reds{{1, 5, 3}, {5, 3}}));  // another visible set
  prims[0]->setVisible(false);
  // Hiding prim 0 moves the others to indices 0 and 1. The visible indices change from {1, 2} to
  // {0, 1} while the drawn colours stay the same, so neither comparison can stand in for the
  // other.
  EXPECT_EQ(frame(lastTwo), (Reds{{5, 3}, {5, 3}}));  // other instance indices, same colours
  EXPECT_EQ(frame(firstTwo), (Reds{{5, 3}, {5}}));
  prims[0]->setVisible(true);
  EXPECT_EQ(frame(lastTwo), (Reds{{1, 5, 3}, {5, 3}}));
  // Replaces the prims' three instances by two given directly, at x = 0 and 3; both lie in the
  // first view.
  instancer.updateFromTransforms({translation(0), translation(3)}, nullptr);
  instancer.setColors({glm::vec4(7, 0, 0, 1), glm::vec4(8, 0, 0, 1)});
  EXPECT_EQ(frame(firstTwo, false), (Reds{{7, 8}, {7, 8}}));
  instancer.setColors({glm::vec4(9, 0, 0, 1)});  // padded with white
  EXPECT_EQ(frame(firstTwo, false), (Reds{{9, 1}, {9, 1}}));
}

// A frame skips the prim walk and the culling while nothing changed; every
// kind of scene write is seen on the next frame. Three owner prims under a
// group prim, an unrelated prim beside them; after the write, the full and
// the drawn (culled) buffers equal what a walk over the prims gives, also on
// the frame after (nothing stale, nothing lost).
struct SceneWriteCase {
  // The name is the test suffix. The write gets the group, the three owners in order and the
  // unrelated prim, and runs once between two pairs of compared frames.
  const char* name;
  std::function<void(Scene::Prim& group, std::vector<Scene::Prim*>& owners, Scene::Prim& other)> write;
};

class InstancerSceneWrites : public InstancerDrawTest, public ::testing::WithParamInterface<SceneWriteCase> {};

TEST_P(InstancerSceneWrites, NextFrameDrawsWhatThePrimsSay) {
  Scene::Prim* group = root.addChild("group", Scene::PrimType::XFORM);
  // Never added to the instancer, so moving it must not change what is drawn.
  Scene::Prim* other = root.addChild("other", Scene::PrimType::MESH);
  std::vector<Scene::Prim*> owners;
  MeshInstancer instancer;
  instancer.init(&device(), Scene::Prim::createCubeData(1.0f), TransformSource::SCENE_GRAPH, nullptr);
  for (int i = 0; i < 3; ++i) {
    Scene::Prim* p = group->addChild("p" + std::to_string(i), Scene::PrimType::MESH);
    p->setLocalTranslation(glm::vec3(3.0f * float(i), 0, 0));
    p->setAttribute("primvars:displaycolorAlpha", glm::vec4(float(i + 1), 0, 0, 1));
    instancer.addPrim(p);
    owners.push_back(p);
  }
  // Sees x in [-1, 10].
  const Geometry::Frustum view =
      Geometry::Frustum::fromViewProjection(glm::ortho(-1.0f, 10.0f, -1.0f, 1.0f, -10.0f, 10.0f));
  struct Frame {
    std::vector<glm::mat4> full, drawn;
    std::vector<glm::vec4> fullColors, drawnColors;
  };
  // Reads the first count elements of a GPU buffer as typed values. The element argument matters
  // only for its type, and a count of zero returns before the buffer is touched, which hidden or
  // culled sets need.
  const auto rows = [](Buffer* buffer, int count, auto element) {
    std::vector<decltype(element)> out(size_t(std::max(count, 0)));
    if (count <= 0) return out;
    const std::vector<float> floats = HX::Test::readFloats(buffer);
    std::memcpy(static_cast<void*>(out.data()), floats.data(), sizeof(element) * out.size());
    return out;
  };
  // One frame in the order the instancer needs: update, cull, then record. The drawn lists come
  // from the slots the encoder saw, slot 1 for transforms and slot 4 for colours.
  const auto frame = [&] {
    instancer.update();
    instancer.applyFrustumCulling(&view);
    RecordingEncoder forward;
    instancer.recordForwardDraw(forward);
    Frame f;
    f.full = rows(instancer.instanceTransformBuffer.get(), instancer.instanceCount, glm::mat4());
    f.fullColors = rows(instancer.instanceColorBuffer.get(), instancer.instanceCount, glm::vec4());
    f.drawn = rows(forward.slots[1], instancer.visibleInstanceCount(), glm::mat4());
    f.drawnColors = rows(forward.slots[4], instancer.visibleInstanceCount(), glm::vec4());
    return f;
  };
  // The reference answer, computed afresh from the prims without the instancer's caches. It walks
  // the owners in the order they were added, so comparing the lists also checks instance order.
  const auto expected = [&] {
    Frame f;
    for (Scene::Prim* p : owners) {
      // Hidden and inactive prims, or those under such an ancestor, get no instance at all; they
      // are absent from the full buffers as well as the drawn ones.
      if (!p->isActiveInHierarchy() || !p->isVisibleInHierarchy()) continue;
      const glm::mat4 m = p->computeModelMatrix();
      const glm::vec4 c = p->getAttribute<glm::vec4>("primvars:displaycolorAlpha");
      f.full.push_back(m);
      f.fullColors.push_back(c);
      // Culling affects the drawn lists alone. It tests the mesh bounds moved by the prim's
      // matrix, so a scaled prim is judged by its scaled box.
      if (!Geometry::intersects(view, Geometry::transformAABB(instancer.localBounds, m))) continue;
      f.drawn.push_back(m);
      f.drawnColors.push_back(c);
    }
    return f;
  };
  // Compares without tolerance, so the buffers must hold bit-equal matrices and colours, or at
  // least equal values, in the same order.
  const auto same = [](const Frame& a, const Frame& b) {
    EXPECT_EQ(a.full, b.full);
    EXPECT_EQ(a.fullColors, b.fullColors);
    EXPECT_EQ(a.drawn, b.drawn);
    EXPECT_EQ(a.drawnColors, b.drawnColors);
  };
  same(frame(), expected());
  same(frame(), expected());  // unchanged: skipped, still the same
  // By now two frames have filled any caches, so a write that fails to invalidate them shows up as
  // an old value in the next comparison.
  GetParam().write(*group, owners, *other);
  same(frame(), expected());
  // The second frame after the write catches a change that was applied once and then lost.
  same(frame(), expected());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Covers transform, colour, visibility and activity writes, on the owners and on their ancestor,
// plus writes in bulk and one that concerns no instance. Each case starts from owners at x = 0, 3
// and 6, all in view.
INSTANTIATE_TEST_SUITE_P(
    Writes, InstancerSceneWrites,
    ::testing::Values(
        SceneWriteCase{"Nothing", [](auto&, auto&, auto&) {}},
        SceneWriteCase{"OwnerTranslation", [](auto&, auto& o, auto&) { o[1]->setLocalTranslation({3, 2, 0}); }},
        SceneWriteCase{"OwnerMatrix",
                       [](auto&, auto& o, auto&) {
                         // Doubling the first cube changes its bounds as well as its matrix.
                         o[0]->setLocalMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
                       }},
        SceneWriteCase{"OwnerOutOfView", [](auto&, auto& o, auto&) { o[2]->setLocalTranslation({50, 0, 0}); }},
        SceneWriteCase{"AncestorTranslation", [](auto& g, auto&, auto&) { g.setLocalTranslation({0, 0.5f, 0}); }},
        SceneWriteCase{"OpAttributeThroughTheMap",
                       [](auto&, auto& o, auto&) {
                         const Scene::Token op("xformOp:translate");
                         o[1]->attributes().at(op) = glm::vec3(4, 0, 0);
                         // A write through the attribute map bypasses setAttribute, so the prim
                         // has to be told by hand; this call is what lets the change be noticed.
                         o[1]->onAttributeChanged(op);
                       }},
        SceneWriteCase{"Colour",
                       [](auto&, auto& o, auto&) {
                         o[1]->setAttribute("primvars:displaycolorAlpha", glm::vec4(5, 0, 0, 1));
                       }},
        SceneWriteCase{"ColourThroughTheMap",
                       [](auto&, auto& o, auto&) {
                         const Scene::Token colour("primvars:displaycolorAlpha");
                         o[0]->attributes().at(colour) = glm::vec4(6, 0, 0, 1);
                         o[0]->onAttributeChanged(colour);
                       }},
        SceneWriteCase{"OwnerHidden", [](auto&, auto& o, auto&) { o[0]->setVisible(false); }},
        SceneWriteCase{"AncestorHidden", [](auto& g, auto&, auto&) { g.setVisible(false); }},
        SceneWriteCase{"OwnerInactive", [](auto&, auto& o, auto&) { o[1]->setActive(false); }},
        SceneWriteCase{"AncestorInactive", [](auto& g, auto&, auto&) { g.setActive(false); }},
        SceneWriteCase{"ManyWritesWalkAgain",
                       [](auto&, auto& o, auto&) {
                         // One hundred writes to three prims, far more than one each. The last
                         // ones leave the owners at x = 99, 97 and 98, outside the view, so the
                         // full set keeps three instances and nothing is drawn.
                         for (int k = 0; k < 100; ++k) o[k % 3]->setLocalTranslation({float(k), 0, 0});
                       }},
        SceneWriteCase{"ManyWritesAndAColour",
                       [](auto&, auto& o, auto&) {
                         // The modulo keeps the cubes in view: the final positions are 1, 6 and 0.
                         // The colour write after the burst must not get lost among the moves.
                         for (int k = 0; k < 100; ++k) o[k % 3]->setLocalTranslation({float(k % 7), 0, 0});
                         o[2]->setAttribute("primvars:displaycolorAlpha", glm::vec4(7, 0, 0, 0.5f));
                       }},
        SceneWriteCase{"ManyWritesAndHidden",
                       [](auto&, auto& o, auto&) {
                         for (int k = 0; k < 100; ++k) o[k % 3]->setLocalTranslation({float(k % 5), 0, 0});
                         // Here the set itself shrinks after the burst: the owners at x = 4 and 3
                         // remain, and the one at 2 drops out.
                         o[1]->setVisible(false);
                       }},
        SceneWriteCase{"UnrelatedPrimMoves", [](auto&, auto&, auto& other) { other.setLocalTranslation({1, 1, 1}); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstancerDrawTest, CullingDrawsTheVisibleSubsetAndKeepsFullIndicesAndShadowSet) {
  MeshInstancer instancer;
  init(instancer);
  instancer.updateFromTransforms({translation(0), translation(10), translation(20), translation(30)}, nullptr);
  // The box reaches x = 1, so only the cube at 0 is inside; the next one begins at 9.5.
  const auto frustum = Geometry::Frustum::fromViewProjection(glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f));
  instancer.applyFrustumCulling(&frustum);
  EXPECT_EQ(instancer.visibleInstanceCount(), 1);
  RecordingEncoder forward, shadow;
  instancer.recordForwardDraw(forward);
  instancer.recordDraw(shadow, false, false);
  ASSERT_EQ(forward.draws.size(), 1u);
  EXPECT_EQ(forward.draws[0].instanceCount, 1u);
  // The culled draw has to use a buffer of its own, because the shadow draw and picking still need
  // the full one.
  EXPECT_NE(forward.slots[1], instancer.instanceTransformBuffer.get());
  ASSERT_EQ(shadow.draws.size(), 1u);
  EXPECT_EQ(shadow.draws[0].instanceCount, 4u);  // shadow casters outside the view still cast
  EXPECT_EQ(shadow.slots[1], instancer.instanceTransformBuffer.get());
  for (int i = 0; i < 4; ++i) {
    int index = -1;
    float distance = 0.0f;
    // Starts above cube i at z = 5 and looks down. The top face lies at z = 0.5, hence the
    // distance of 4.5. Three of the four cubes are culled at this point and must still be hit
    // under their full indices.
    const Geometry::Ray ray{glm::vec3(10.0f * i, 0.0f, 5.0f), glm::vec3(0.0f, 0.0f, -1.0f)};
    ASSERT_TRUE(instancer.findRayIntersection(ray, index, distance, nullptr, nullptr));
    EXPECT_EQ(index, i);
    EXPECT_FLOAT_EQ(distance, 4.5f);
  }
  instancer.update();  // a full upload ends the culled set
  EXPECT_EQ(instancer.visibleInstanceCount(), 4);
}

TEST_F(InstancerDrawTest, SkinnedInstancersAreNeverCulledAndGrazingRayPicksLowerIndex) {
  MeshInstancer instancer;
  init(instancer);
  // The cubes meet at the plane x = 0, exactly where the ray runs, so both are hit at the same
  // distance and the tie must go to index 0.
  instancer.updateFromTransforms({translation(0.5f), translation(-0.5f)}, nullptr);
  int index = -1;
  float distance = 0.0f;
  ASSERT_TRUE(instancer.findRayIntersection({glm::vec3(0, 0, 5), glm::vec3(0, 0, -1)}, index, distance, nullptr, nullptr));
  EXPECT_EQ(index, 0);
  instancer.skinned = true;
  // This view contains neither cube, so a count of 2 shows that culling was bypassed.
  const auto frustum = Geometry::Frustum::fromViewProjection(glm::ortho(10.0f, 11.0f, 10.0f, 11.0f, -1.0f, 1.0f));
  instancer.applyFrustumCulling(&frustum);
  EXPECT_EQ(instancer.visibleInstanceCount(), 2);
}

// ---- Draw recording ------------------------------------------------------------

TEST_F(InstancerDrawTest, RecordOperationsBindTheirSlotsAndRefuseMissingStreams) {
  MeshInstancer instancer;
  init(instancer);
  RecordingEncoder nothing;
  instancer.recordForwardDraw(nothing);  // no instances: nothing recorded or checked
  EXPECT_TRUE(nothing.draws.empty());
  instancer.updateFromTransforms({translation(0)}, nullptr);
  RecordingEncoder material;
  // Vertex streams are checked below against the buffers the instancer reports for their shader
  // locations, so slots and locations cannot drift apart unnoticed.
  instancer.recordMaterialDraw(material, true, true, false);
  const std::array<uint32_t, 6> locations{0, 99, 1, 2, 99, 10};  // slot -> stream location (99: instance data)
  for (uint32_t slot = 0; slot < 6; ++slot) {
    if (locations[slot] == 99) continue;
    EXPECT_EQ(material.slots[slot], instancer.binding(locations[slot])->buffer) << slot;
  }
  EXPECT_EQ(material.slots[4], instancer.instanceColorBuffer.get());
  EXPECT_EQ(material.index, instancer.indexBuffer.get());
  // The cube has no bone streams, so each skinned record call must throw instead of drawing with
  // unbound inputs.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.recordSkinnedForwardDraw(material); }),
            "RHI skinned forward draw is missing buffers");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.recordMaterialDraw(material, false, false, true); }),
            "RHI skinned material draw is missing bone vertex buffers");
  RecordingEncoder mask;
  // There is one instance, so index 1 is just past the end; it is ignored quietly, without an
  // exception.
  instancer.recordInstanceMask(mask, 1, false, false);  // out of range: nothing
  EXPECT_TRUE(mask.draws.empty());
  // With the third argument true, the mask reads its matrix from the override buffer in slot 1 and
  // draws a single instance.
  instancer.recordInstanceMask(mask, 0, true, false);
  ASSERT_EQ(mask.draws.size(), 1u);
  EXPECT_EQ(mask.draws[0].instanceCount, 1u);
  EXPECT_EQ(mask.slots[1], instancer.overrideTransformBuffer.get());
  EXPECT_EQ(messageOf<std::runtime_error>([&] { instancer.recordInstanceMask(mask, 0, false, true); }),
            "RHI skinned mask draw is missing bone vertex buffers");
}

// A pipeline on the instancer's slots and shader locations: the instance
// matrix maps straight to clip space and the instance colour is drawn.
class InstancerPixels : public InstancerDrawTest {
 protected:
  // The slot numbers, strides and shader locations below must match what the instancer binds; a
  // mismatch would show as wrong pixels in the tests that use this pipeline.
  std::unique_ptr<Backend::GraphicsPipeline> instancedPipeline() {
    using namespace Backend;
    // Normal, uv and tangent are multiplied by zero: the shader refers to their streams without
    // letting them change the colour. There is no camera uniform, so projection has to be part of
    // each instance matrix.
    const char* vertex = R"(#version 410 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 m0;
layout(location = 4) in vec4 m1;
layout(location = 5) in vec4 m2;
layout(location = 6) in vec4 m3;
layout(location = 7) in vec4 color;
layout(location = 10) in vec4 tangent;
out vec4 vColor;
void main() {
  vColor = color + 0.0 * vec4(normal, uv.x + tangent.x);
  gl_Position = mat4(m0, m1, m2, m3) * vec4(position, 1.0);
}
)";
    const char* fragment = R"(#version 410 core
in vec4 vColor;
out vec4 outColor;
void main() { outColor = vColor; }
)";
    std::vector<VertexBufferLayout> slots(6);
    slots[0] = {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 0}}};
    // An attribute holds at most four floats, so the 64-byte matrix is passed as four columns, 16
    // bytes apart, at locations 3 to 6. It advances once per instance, not per vertex.
    slots[1] = {64, VertexStepMode::INSTANCE,
                {{VertexFormat::FLOAT32_X4, 0, 3}, {VertexFormat::FLOAT32_X4, 16, 4}, {VertexFormat::FLOAT32_X4, 32, 5},
                 {VertexFormat::FLOAT32_X4, 48, 6}}};
    slots[2] = {12, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X3, 0, 1}}};
    slots[3] = {8, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X2, 0, 2}}};
    slots[4] = {16, VertexStepMode::INSTANCE, {{VertexFormat::FLOAT32_X4, 0, 7}}};
    slots[5] = {16, VertexStepMode::VERTEX, {{VertexFormat::FLOAT32_X4, 0, 10}}};
    return makePipeline(vertex, fragment, TextureFormat::RGBA8_UNORM, slots);
  }
  // Records one material draw into the target and submits it. The pass has to end before the
  // encoder is submitted, and the viewport must match the target so that clip space covers all its
  // pixels.
  void draw(const MeshInstancer& instancer, Backend::RenderTarget* target, Backend::GraphicsPipeline* pipeline,
            int size) {
    auto encoder = device().createCommandEncoder();
    auto pass = encoder->beginRenderPass(target);
    pass->setViewport(0, 0, float(size), float(size), 0, 1);
    pass->setPipeline(pipeline);
    instancer.recordMaterialDraw(*pass, true, true, false);
    pass->end();
    submit(*encoder);
  }
};

TEST_F(InstancerPixels, TenThousandCubesInOneDrawLandOnTheirGridPixels) {
  constexpr int kSize = 200, kGrid = 100;
  // One world unit is one pixel, with the origin at the lower left corner.
  const glm::mat4 projection = glm::ortho(0.0f, float(kSize), 0.0f, float(kSize), -10.0f, 10.0f);
  std::vector<glm::mat4> transforms;
  std::vector<glm::vec4> colors;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      // A unit cube centred on pixel (2i, 2j).
      transforms.push_back(projection * translation(2.0f * i + 0.5f, 2.0f * j + 0.5f));
      // Red alternates by column, so a cube landing one column off would show the wrong colour;
      // green marks every cube.
      colors.emplace_back(i % 2 ? 1.0f : 0.0f, 1.0f, 0.0f, 1.0f);
    }
  }
  MeshInstancer instancer;
  init(instancer);
  instancer.updateFromTransforms(transforms, &colors);
  RecordingEncoder counted;
  instancer.recordForwardDraw(counted);
  ASSERT_EQ(counted.draws.size(), 1u);
  // The full grid of 100 x 100 must go out as one instanced draw, not as a draw per cube.
  EXPECT_EQ(counted.draws[0].instanceCount, 10000u);

  auto target = makeColorTarget(kSize, kSize);
  auto pipeline = instancedPipeline();
  draw(instancer, target.target.get(), pipeline.get(), kSize);
  // Samples both ends of the grid, red and non-red columns, and positions where i and j differ,
  // which would reveal swapped axes.
  for (auto [i, j] : {std::pair{0, 0}, {1, 0}, {57, 13}, {99, 99}, {42, 98}}) {
    SCOPED_TRACE(testing::Message() << i << "," << j);
    const auto cube = readPixel(target.texture.get(), 2 * i, 2 * j);
    EXPECT_EQ(cube[0], i % 2 ? 255 : 0);
    EXPECT_EQ(cube[1], 255);
    // Cubes cover the even pixels only, so the diagonal neighbour stays empty. For cube (99, 99)
    // that is pixel (199, 199), still inside the image.
    const auto gap = readPixel(target.texture.get(), 2 * i + 1, 2 * j + 1);
    EXPECT_EQ(gap[1], 0);
  }
}

#if __has_include("asset/stl/stl_loader.h")
TEST_F(InstancerPixels, Solo12BaseSilhouetteMatchesItsBounds) {
  const auto corpus = HX::Test::corpusRoot();
  // The mesh comes from a corpus that may not be installed; without it the test is skipped, not
  // failed.
  if (!corpus) GTEST_SKIP() << "no corpus";
  const auto path = *corpus / "urdf/solo12/example-robot-data/robots/solo_description/meshes/stl/solo12/solo_12_base.stl";
  const Scene::MeshData mesh = Asset::loadStl(path.string());
  MeshInstancer instancer;
  init(instancer, mesh);
  EXPECT_TRUE(instancer.hasTangents);
  ASSERT_NE(instancer.binding(MeshInstancer::kNormalLocation), nullptr);
  constexpr int kSize = 128;
  // The mesh's xy box fills the middle of the image, seen along -z.
  const Geometry::AABB box = instancer.localBounds;
  // A square view 1.25 times the longer side: that side then covers 128 / 1.25 = 102.4 pixels,
  // with a margin of 12.8 at each end, so clipping cannot hide an oversized mesh.
  const float extent = std::max(box.max.x - box.min.x, box.max.y - box.min.y) * 1.25f;
  const glm::vec3 centre = 0.5f * (box.min + box.max);
  // The depth range is a multiple of the mesh's thickness plus 1, which keeps near and far apart
  // even for a flat mesh.
  const glm::mat4 projection = glm::ortho(centre.x - extent / 2, centre.x + extent / 2, centre.y - extent / 2,
                                          centre.y + extent / 2, -(box.max.z - box.min.z) * 4 - 1, (box.max.z - box.min.z) * 4 + 1);
  // Moves only z to the middle of the depth range; x and y are already centred by the projection.
  const glm::mat4 viewZ = translation(0, 0, -centre.z);
  const std::vector<glm::vec4> green{glm::vec4(0, 1, 0, 1)};
  instancer.updateFromTransforms({projection * viewZ}, &green);
  auto target = makeColorTarget(kSize, kSize);
  auto pipeline = instancedPipeline();
  draw(instancer, target.target.get(), pipeline.get(), kSize);
  const Backend::TextureReadback pixels = device().readTexture(target.view.get());
  ASSERT_EQ(pixels.componentCount, 4u);
  // Starts inside out, so the first lit pixel sets all four limits. If nothing is lit, they keep
  // impossible values and the comparisons below report it.
  int minX = kSize, minY = kSize, maxX = -1, maxY = -1;
  for (int y = 0; y < kSize; ++y) {  // rows bottom to top, as GL's y
    for (int x = 0; x < kSize; ++x) {
      // Looks at green, the only colour channel the mesh is drawn with.
      if (pixels.data[(size_t(y) * kSize + size_t(x)) * 4 + 1] < 0.5f) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  // Maps a world coordinate to pixels across the view: the centre gives 64, and the lower end of
  // the longer side gives 0.1 * 128 = 12.8.
  const auto toPixel = [&](float v, float c) { return (v - (c - extent / 2)) / extent * kSize; };
  EXPECT_NEAR(minX, toPixel(box.min.x, centre.x), 2.0);
  // A pixel index names its lower edge, so the far side of the silhouette is one past the last lit
  // pixel. Two pixels of tolerance cover rounding at the edges.
  EXPECT_NEAR(maxX + 1, toPixel(box.max.x, centre.x), 2.0);
  EXPECT_NEAR(minY, toPixel(box.min.y, centre.y), 2.0);
  EXPECT_NEAR(maxY + 1, toPixel(box.max.y, centre.y), 2.0);
}
#endif

}  // namespace
}  // namespace HX
