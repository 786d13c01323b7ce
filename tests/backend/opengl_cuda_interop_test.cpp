// CUDA buffer interop of the OpenGL device. No GPU here: the real runtime is
// checked for its error report, everything else runs on a fake call table
// whose "device memory" is a host copy of each mapped GL buffer.

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/cuda_interop_api.h"
#include "backend/opengl_buffer.h"
#include "gl_device_fixture.h"

namespace HX::Test {
namespace {

using namespace HX::Backend;
using Sim::GpuArrayView;
using Sim::SimMemoryType;

// Everything the fake runtime saw; one instance at a time (the table holds
// plain function pointers).
struct FakeCuda {
  // Answered by getDevice and changed only by a setDevice that succeeds. Tests expect it back at 0
  // after a call that switched devices.
  int currentDevice = 0;
  std::vector<int> setDeviceCalls;
  std::vector<unsigned> registerFlags;
  // Counts successful maps only, while unmapCalls also counts unmaps that answer an error. Equal
  // counts therefore mean that nothing was left mapped, even when the unmap itself failed.
  int mapCalls = 0;
  int unmapCalls = 0;
  // Number of resources in each successful map; a single entry of 3 shows one batch instead of
  // three separate maps.
  std::vector<int> mapCounts;
  // Counts the calls that go through answer; unregistering and the error text do not.
  int totalCalls = 0;
  std::string failCall;  // the call that answers an error
  // Counted down on each matching call. With 1, the first call sees 1 and succeeds, the second
  // sees 0 and fails.
  int failAfter = 0;     // successful calls of failCall before it fails
  std::map<void*, unsigned> glNames;  // resource -> GL buffer
  // The bytes of each vector serve as the mapped pointer. They stay in place until the unmap
  // erases the entry, so a view's data must not be used after that.
  std::map<void*, std::vector<uint8_t>> mapped;
  // Starts at 1 so that no handle is a null pointer.
  unsigned nextResource = 1;

  // Returns the pointer by reference so that the fixture can set and clear it. It must be set
  // before any table entry that uses get runs.
  static FakeCuda*& instance() {
    static FakeCuda* fake = nullptr;
    return fake;
  }
  static FakeCuda& get() { return *instance(); }
  // Records a call and gives its result: 999 stands for an error of the chosen call, 0 for
  // success. The countdown is touched only when the name matches, because the comparison comes
  // first.
  int answer(const std::string& call) {
    ++totalCalls;
    if (call == failCall && failAfter-- <= 0) return 999;
    return 0;
  }
};

// Copies a whole GL buffer to or from a host vector, which takes the buffer's size in both
// directions. It needs a current context.
void copyBuffer(unsigned name, std::vector<uint8_t>& bytes, bool toGL) {
  // This target is used for plain copies, so the vertex and index bindings the device may rely on
  // stay as they are.
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  GLint64 size = 0;
  glGetBufferParameteri64v(GL_COPY_WRITE_BUFFER, GL_BUFFER_SIZE, &size);
  bytes.resize(static_cast<size_t>(size));
  if (toGL) {
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, size, bytes.data());
  } else {
    glGetBufferSubData(GL_COPY_WRITE_BUFFER, 0, size, bytes.data());
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// The entries are positional and must follow the field order of CudaInteropApi. Lambdas without
// captures convert to function pointers, which is why their state lives in FakeCuda.
const CudaInteropApi kFake{
    [](int* device) {
      *device = FakeCuda::get().currentDevice;
      return FakeCuda::get().answer("getDevice");
    },
    [](int device) {
      // The attempt is logged before the answer, so a refused switch appears here too while
      // currentDevice stays unchanged.
      FakeCuda::get().setDeviceCalls.push_back(device);
      const int error = FakeCuda::get().answer("setDevice");
      if (error == 0) FakeCuda::get().currentDevice = device;
      return error;
    },
    [](uint64_t, uint64_t) { return FakeCuda::get().answer("streamWaitEvent"); },
    [](uint64_t) { return FakeCuda::get().answer("eventSynchronize"); },
    [](CudaGraphicsResource* resource, unsigned glBuffer, unsigned flags) {
      FakeCuda& f = FakeCuda::get();
      f.registerFlags.push_back(flags);
      *resource = reinterpret_cast<void*>(static_cast<uintptr_t>(f.nextResource++));
      f.glNames[*resource] = glBuffer;
      return f.answer("register");
    },
    [](CudaGraphicsResource resource) {
      // Reaches the fake instance, so registered buffers have to be destroyed before TearDown
      // clears it; the locals of a test body are.
      FakeCuda::get().glNames.erase(resource);
      return 0;
    },
    [](int count, CudaGraphicsResource* resources, uint64_t) {
      FakeCuda& f = FakeCuda::get();
      if (const int error = f.answer("map"); error != 0) return error;  // a failed map maps nothing
      ++f.mapCalls;
      f.mapCounts.push_back(count);
      // Mapping downloads each GL buffer into its host copy, so the mapped pointer shows the
      // buffer's present contents.
      for (int i = 0; i < count; ++i) copyBuffer(f.glNames[resources[i]], f.mapped[resources[i]], false);
      return 0;
    },
    [](int count, CudaGraphicsResource* resources, uint64_t) {
      FakeCuda& f = FakeCuda::get();
      // Counted before the answer is known, so that a failing unmap still balances its map.
      ++f.unmapCalls;
      for (int i = 0; i < count; ++i) {
        // Uploads the host copy first, then drops it. This is how a write through a mapped pointer
        // reaches the GL buffer, and it happens even when the answer below is an error.
        copyBuffer(f.glNames[resources[i]], f.mapped[resources[i]], true);
        f.mapped.erase(resources[i]);
      }
      return f.answer("unmap");
    },
    [](void** pointer, size_t* size, CudaGraphicsResource resource) {
      FakeCuda& f = FakeCuda::get();
      *pointer = f.mapped[resource].data();
      *size = f.mapped[resource].size();
      return f.answer("pointer");
    },
    [](void* dst, size_t dstPitch, const void* src, size_t srcPitch, size_t width, size_t rows, uint64_t) {
      const int error = FakeCuda::get().answer("memcpy2D");
      if (error != 0) return error;
      // Copies width bytes per row and steps each side by its own pitch, so padding between source
      // rows is skipped.
      for (size_t r = 0; r < rows; ++r) {
        std::memcpy(static_cast<uint8_t*>(dst) + r * dstPitch, static_cast<const uint8_t*>(src) + r * srcPitch, width);
      }
      return 0;
    },
    [](int) { return "fake error"; },
};

class OpenGLCudaInterop : public GLDeviceTest {
 public:
  std::unique_ptr<Buffer> buffer(uint64_t size) {
    return device().createBuffer({size, BufferUsage::VERTEX | BufferUsage::COPY_DST, ""}, nullptr);
  }
  static std::vector<uint8_t> contents(Buffer& b) {
    std::vector<uint8_t> bytes;
    // The cast is unchecked; the buffers come from the OpenGL device of the fixture.
    copyBuffer(static_cast<OpenGLBuffer&>(b).glName(), bytes, false);
    return bytes;
  }
  // The data is really host memory, which the fake copy can read directly.
  static GpuArrayView cudaView(void* data, int device = -1) {
    GpuArrayView view;
    view.data = data;
    view.memory_type = SimMemoryType::CUDA_DEVICE;
    view.device_id = device;
    return view;
  }
};

class OpenGLFakeCudaInterop : public OpenGLCudaInterop {
 public:
  void SetUp() override {
    // The base comes first because the fake's copies need its GL context. The instance is set
    // before the table is installed, so no entry can run without its state.
    OpenGLCudaInterop::SetUp();
    FakeCuda::instance() = &fake_;
    setCudaInteropApiForTesting(&kFake);
  }
  void TearDown() override {
    // Buffers made by a test are gone; unregistering needs no fake state.
    setCudaInteropApiForTesting(nullptr);
    FakeCuda::instance() = nullptr;
    OpenGLCudaInterop::TearDown();
  }
  FakeCuda fake_;
};

TEST_F(OpenGLCudaInterop, RealRuntimeReportsItsErrorOrTheBaseAnswersStand) {
  auto b = buffer(640);
  std::vector<GpuArrayView> views;
  std::vector<uint8_t> source(64);
  const GpuArrayView host;
  // A default view does not describe CUDA memory and is refused with false, whether or not the
  // runtime is linked.
  EXPECT_FALSE(b->setExternalData(host, 1, 64, 0));
  // Without the runtime, mapping and external data answer false, but unmapping throws.
  if (!cudaRuntimeLinked()) {
    EXPECT_FALSE(device().mapCudaBuffers({b.get()}, views, 10, 64, 0, 0));
    EXPECT_FALSE(b->setExternalData(cudaView(source.data()), 1, 64, 0));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { device().unmapCudaBuffers({b.get()}, 0, 0); }),
              "CUDA buffer unmap is unsupported by this graphics backend");
    return;
  }
  // An empty batch succeeds before the runtime is asked; the calls below show that asking it would
  // throw here.
  EXPECT_TRUE(device().mapCudaBuffers({}, views, 10, 64, 0, 0));
  const std::vector<std::function<void()>> reachCuda{
      [&] { device().mapCudaBuffers({b.get()}, views, 10, 64, 0, 0); },
      [&] { b->setExternalData(cudaView(source.data()), 1, 64, 0); },
      [&] { device().unmapCudaBuffers({b.get()}, 0, 0); },
  };
  for (const auto& call : reachCuda) {
    const std::string message = messageOf<std::runtime_error>(call);
    // Only the start is compared, as the rest is the runtime's own wording.
    EXPECT_EQ(message.rfind("cudaGetDevice: ", 0), 0u) << message;
  }
  EXPECT_TRUE(views.empty());
}

TEST_F(OpenGLFakeCudaInterop, BatchMapGivesOneViewPerBufferInOrder) {
  std::vector<std::unique_ptr<Buffer>> owned;
  for (int i = 0; i < 3; ++i) owned.push_back(buffer(10 * 64));
  std::vector<Buffer*> buffers{owned[0].get(), owned[1].get(), owned[2].get()};
  std::vector<GpuArrayView> views(2);  // stale entries are cleared
  // Ten instances of 64 bytes fill each 640-byte buffer exactly. Device -1 asks for no switch, and
  // 77 is a stream handle that must reappear in each view.
  ASSERT_TRUE(device().mapCudaBuffers(buffers, views, 10, 64, -1, 77));
  EXPECT_EQ(fake_.mapCounts, std::vector<int>{3});
  EXPECT_EQ(fake_.registerFlags, (std::vector<unsigned>{0, 0, 0}));  // no write-discard
  ASSERT_EQ(views.size(), 3u);
  std::vector<void*> pointers;
  for (const GpuArrayView& v : views) {
    // 64 bytes hold one 4x4 float matrix, hence 10 x 4 x 4. The strides count elements, not bytes:
    // 16 floats to the next matrix, 4 to the next row.
    EXPECT_EQ(v.shape, (std::vector<int64_t>{10, 4, 4}));
    EXPECT_EQ(v.strides, (std::vector<int64_t>{16, 4, 1}));
    EXPECT_EQ(v.memory_type, SimMemoryType::OPENGL_BUFFER);
    EXPECT_EQ(v.dtype, Sim::SimDType::FLOAT32);
    EXPECT_EQ(v.lifetime, Sim::SimLifetimePolicy::BORROWED);
    EXPECT_EQ(v.version, 0u);
    EXPECT_EQ(v.stream_handle, 77u);
    pointers.push_back(v.data);
  }
  // In buffer order: a write through view 1 lands in buffer 1.
  static_cast<float*>(views[1].data)[0] = 2.5f;
  // The unmap has to come before the contents are read, since only then does the fake write the
  // host copy back to GL.
  device().unmapCudaBuffers(buffers, -1, 77);
  EXPECT_EQ(fake_.unmapCalls, 1);
  float first = 0;
  std::memcpy(&first, contents(*owned[1]).data(), sizeof first);
  EXPECT_EQ(first, 2.5f);
  EXPECT_TRUE(fake_.setDeviceCalls.empty());
}

TEST_F(OpenGLFakeCudaInterop, RefusalsMakeNoCudaCall) {
  // 639 bytes, one short of the 640 that ten instances need. One unfit buffer refuses the whole
  // batch, and the old view entry is cleared as well.
  auto small = buffer(10 * 64 - 1);
  auto fits = buffer(10 * 64);
  std::vector<GpuArrayView> views(1);
  EXPECT_FALSE(device().mapCudaBuffers({fits.get(), small.get()}, views, 10, 64, 0, 0));
  EXPECT_TRUE(views.empty());
  EXPECT_FALSE(device().mapCudaBuffers({fits.get(), nullptr}, views, 10, 64, 0, 0));
  EXPECT_FALSE(device().mapCudaBuffers({fits.get()}, views, UINT64_MAX / 2, 64, 0, 0));  // size overflows
  EXPECT_TRUE(device().mapCudaBuffers({}, views, 10, 64, 0, 0));
  EXPECT_FALSE(fits->setExternalData(GpuArrayView{}, 1, 64, 0));
  EXPECT_EQ(messageOf<std::runtime_error>([&] { device().unmapCudaBuffers({fits.get(), nullptr}, 0, 0); }),
            "CUDA transform unmap requires OpenGL buffers");
  device().unmapCudaBuffers({}, 0, 0);
  EXPECT_EQ(messageOf<std::runtime_error>([&] { fits->setExternalData(cudaView(nullptr), 1, 64, 0); }),
            "CUDA external buffer has a null pointer");
  uint8_t byte = 0;
  // 11 rows of 64 bytes are 704, more than the 640 the buffer holds.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { fits->setExternalData(cudaView(&byte), 11, 64, 0); }),
            "CUDA external data exceeds the OpenGL buffer capacity");
  EXPECT_EQ(messageOf<std::runtime_error>([&] { fits->setExternalData(cudaView(&byte), UINT64_MAX / 8, 16, 0); }),
            "CUDA external data exceeds the OpenGL buffer capacity");  // the product would wrap
  // The refusals and empty batches above are settled before the first runtime call, so nothing has
  // to be undone.
  EXPECT_EQ(fake_.totalCalls, 0);
}

TEST_F(OpenGLFakeCudaInterop, ExternalRowsAreGatheredFromTheirStride) {
  auto b = buffer(4 * 64);
  // Each 80-byte row carries 64 bytes of payload and 16 of padding. Row 1 starts at source byte 80
  // and must land at buffer byte 64.
  std::vector<uint8_t> source(4 * 80);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  auto& profile = *device().profileContext();
  // The byte counter belongs to the active frame, so one has to be open during the upload. It
  // counts the payload, 4 x 64 = 256, without the padding.
  profile.beginFrame(1, 1, BackendType::OPENGL);
  ASSERT_TRUE(b->setExternalData(cudaView(source.data(), 1), 4, 64, 80));
  EXPECT_EQ(profile.activeFrame()->counters.external_buffer_bytes, 256u);
  profile.cancelFrame();
  const auto bytes = contents(*b);
  for (size_t row = 0; row < 4; ++row) {
    for (size_t k = 0; k < 64; ++k) ASSERT_EQ(bytes[row * 64 + k], source[row * 80 + k]) << row << " " << k;
  }
  EXPECT_EQ(fake_.setDeviceCalls, (std::vector<int>{1, 0}));  // switched to the view's device and back
  EXPECT_EQ(fake_.mapCalls, fake_.unmapCalls);
  // Stride 0: the rows are one packed block.
  ASSERT_TRUE(b->setExternalData(cudaView(source.data()), 2, 64, 0));
  const auto packed = contents(*b);
  // Two rows of 64 bytes cover the first 128 bytes only; the rest of the buffer is not part of
  // this upload.
  EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 128),
            std::vector<uint8_t>(source.begin(), source.begin() + 128));
}

// One failing runtime call, chosen by name and by the number of successes before it, with the
// exact message expected from it.
struct FailureCase {
  const char* name;
  const char* failCall;
  int failAfter;
  bool map;  // mapCudaBuffers, else setExternalData
  const char* message;
};

class OpenGLCudaFailures : public OpenGLFakeCudaInterop, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenGLCudaFailures, UnmapRestoreTheDeviceAndLeaveNoViews) {
  const FailureCase& c = GetParam();
  std::vector<std::unique_ptr<Buffer>> owned;
  for (int i = 0; i < 3; ++i) owned.push_back(buffer(10 * 64));
  std::vector<uint8_t> source(10 * 64);
  fake_.failCall = c.failCall;
  // For the pointer case with 1, all three buffers are already mapped when the second pointer
  // query fails, so the error path has to unmap the whole batch.
  fake_.failAfter = c.failAfter;
  std::vector<GpuArrayView> views;
  const std::string message = messageOf<std::runtime_error>([&] {
    if (c.map) {
      // Device 2 differs from the current device 0, which forces a switch that the failure has to
      // undo.
      device().mapCudaBuffers({owned[0].get(), owned[1].get(), owned[2].get()}, views, 10, 64, 2, 0);
    } else {
      owned[0]->setExternalData(cudaView(source.data(), 2), 10, 64, 0);
    }
  });
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(views.empty());
  // A failed registration or map leaves both counts at 0; the later failures must give one map and
  // one unmap.
  EXPECT_EQ(fake_.mapCalls, fake_.unmapCalls) << "left mapped";
  EXPECT_EQ(fake_.currentDevice, 0) << "device not restored";
}

// The batch path marks its map and pointer messages with "(batch)", so the text also tells which
// path failed. The ending comes from the fake's error function.
const FailureCase kFailures[] = {
    {"MapPointerOfSecondBuffer", "pointer", 1, true, "cudaGraphicsResourceGetMappedPointer(batch): fake error"},
    {"MapRegistration", "register", 1, true, "cudaGraphicsGLRegisterBuffer: fake error"},
    {"MapBatch", "map", 0, true, "cudaGraphicsMapResources(batch): fake error"},
    {"CopyPointer", "pointer", 0, false, "cudaGraphicsResourceGetMappedPointer: fake error"},
    {"Copy", "memcpy2D", 0, false, "cudaMemcpy2DAsync: fake error"},
    {"CopyUnmap", "unmap", 0, false, "cudaGraphicsUnmapResources: fake error"},
};
INSTANTIATE_TEST_SUITE_P(Fake, OpenGLCudaFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenGLFakeCudaInterop, FailedUnmapRestoresTheDevice) {
  auto b = buffer(64);
  fake_.failCall = "unmap";
  // Device 3 forces a switch before the unmap fails, so the check below sees whether the error
  // path switched back.
  EXPECT_EQ(messageOf<std::runtime_error>([&] { device().unmapCudaBuffers({b.get()}, 3, 0); }),
            "cudaGraphicsUnmapResources(batch): fake error");
  EXPECT_EQ(fake_.currentDevice, 0);
}

}  // namespace
}  // namespace HX::Test
