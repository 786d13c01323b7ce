// Root-module simulation views and records: the view enumerations,
// GpuArrayView with its CUDA and host array interfaces, the CUDA transform
// launchers, SimModel, SimState and SimVisualBatch; and, registered by
// bind_render in its place, ExternalBufferDesc with the batch's descriptor
// method that names it.
//
// Host views (CPU_HOST, CPU_PINNED) also speak NumPy's array interface: the
// array's base is a small block object holding a copy of the view, so the
// memory's owner lives while any array made from it does, even when the view
// object was an alias of a member that a later call replaces. Views of memory
// a producer allocated keep their pointer, memory type, dtype, shape, strides
// and owner read-only, and no interface hands out bytes outside that memory.
#include <pybind11/stl.h>

#include <atomic>
#include <string>

#include "python/array_helpers.h"
#include "python/bind_units.h"
#include "render/renderable_types.h"
#include "sim/gpu_transforms.h"
#include "sim/sim_records.h"

namespace HX::Python {

namespace {

using Sim::GpuArrayView;
using Sim::SimDType;
using Sim::SimLifetimePolicy;
using Sim::SimMemoryType;

// Set by the interpreter's atexit hooks: Py_IsInitialized stays true while
// finalisation runs, so it alone cannot tell that dropping a reference is unsafe.
std::atomic<bool> gInterpreterExiting{false};

// Deleter of the shared pointer that setOwner makes. It runs on whichever thread drops the last
// copy of a view, which need not hold the GIL, so it takes the GIL itself before touching the
// reference count.
struct PyOwnerRelease {
  void operator()(void* object) const noexcept {
    // This test has to come before PyGILState_Ensure, which must not be called once the
    // interpreter is going away. The reference is then leaked on purpose; the process is ending
    // anyway.
    if (!Py_IsInitialized() || gInterpreterExiting.load()) return;  // abandoned, never touched
    // Ensure and Release nest, so this works both on a thread that already holds the GIL and on a
    // native thread that Python has never seen.
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(object));  // immortal objects ignore this
    PyGILState_Release(state);
  }
};

// Type codes of the array interface protocol: byte order, kind, then size in bytes, so "<f4" is a
// little-endian 4-byte float. One-byte types have no byte order and use "|". UNKNOWN falls to the
// null result, which both interfaces turn into an error rather than guess an element size.
const char* typeString(SimDType dtype) {
  switch (dtype) {
    case SimDType::FLOAT32: return "<f4";
    case SimDType::FLOAT64: return "<f8";
    case SimDType::INT32: return "<i4";
    case SimDType::UINT32: return "<u4";
    case SimDType::INT64: return "<i8";
    case SimDType::UINT64: return "<u8";
    case SimDType::UINT8: return "|u1";
    case SimDType::BOOL: return "|b1";
    default: return nullptr;
  }
}

// The scale turns element strides into the byte strides the protocol wants: {4, 1} with scale 4
// gives (16, 4). Shapes keep the default scale of 1.
py::tuple int64Tuple(const std::vector<int64_t>& values, int64_t scale = 1) {
  py::tuple out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = py::int_(values[i] * scale);
  return out;
}

// Both array interfaces refuse strides that do not give one step per
// dimension, and a view of a producer's block that reaches outside it: a
// consumer would read or write past the described memory.
void requireMatchingStrides(const GpuArrayView& view, const char* interfaceName) {
  // Empty strides pass, because they stand for a packed row-major layout. A view of shape {8, 4,
  // 4} therefore needs three strides or none.
  if (!view.strides.empty() && view.strides.size() != view.shape.size())
    throw std::runtime_error(std::string(interfaceName) + " strides must have one entry per shape dimension");
}
void requireWithinOwner(const GpuArrayView& view, const char* interfaceName) {
  std::string problem;
  // The reason comes from withinOwnedMemory; the prefix tells the Python caller which interface
  // refused the view.
  if (!Sim::withinOwnedMemory(view, &problem)) throw std::runtime_error(std::string(interfaceName) + ": " + problem);
}

// Views of memory a producer allocated (PhysicsGpuSystem's buffers, a
// SimVisualBatch's matrices) keep what describes that memory: a changed
// pointer, shape, stride, dtype or memory type would send NumPy or torch
// outside the block, and a replaced owner would let it be freed under them.
// "GpuArrayView '<name>' belongs to <producer>: its " + what, for a producer's view; empty otherwise.
std::string producerRefusal(const GpuArrayView& view, const std::string& what) {
  // A view without a producer's block gives the empty string, which callers read as permission. A
  // refused shape assignment ends as "GpuArrayView 'x' belongs to P: its shape is read-only".
  const Sim::OwnedMemoryBlock* block = Sim::ownedMemoryBlock(view);
  return block ? "GpuArrayView '" + view.name + "' belongs to " + block->producer + ": its " + what : std::string();
}

// Raises AttributeError, the error Python itself uses for a read-only attribute. setOwner reports
// the same kind of refusal as RuntimeError, since it is a method call.
void requireOwnLayout(const GpuArrayView& view, const char* field) {
  const std::string refusal = producerRefusal(view, std::string(field) + " is read-only");
  if (!refusal.empty()) throw py::attribute_error(refusal);
}

// A read-write property whose setter first refuses a producer's view.
template <class T>
void defLayoutField(py::class_<GpuArrayView>& cls, const char* name, T GpuArrayView::* member) {
  // The getter returns by value, so for shape and strides Python receives a fresh list: appending
  // to view.shape changes only that list, and a new layout has to be assigned whole. The setter
  // keeps the name as a bare pointer, so callers must pass a string that outlives the class, such
  // as a literal.
  cls.def_property(
      name, [member](const GpuArrayView& v) { return v.*member; },
      [name, member](GpuArrayView& v, const T& value) {
        // The refusal comes before the write, so a rejected assignment leaves the view as it was.
        requireOwnLayout(v, name);
        v.*member = value;
      });
}

// Built anew on each attribute access, and the checks run each time too, because Python may have
// changed the pointer, shape or strides since the last one. The dictionary describes the memory in
// place; no data is copied.
py::dict cudaArrayInterface(const GpuArrayView& view) {
  if (view.memory_type != SimMemoryType::CUDA_DEVICE)
    throw std::runtime_error("__cuda_array_interface__ is only valid for CUDA buffers");
  // Stricter than the host interface: a null pointer is refused here even when the shape has no
  // elements.
  if (view.data == nullptr) throw std::runtime_error("__cuda_array_interface__ requires a non-null data pointer");
  const char* typestr = typeString(view.dtype);
  if (typestr == nullptr) throw std::runtime_error("__cuda_array_interface__ requires a known dtype");
  // The stride count is checked before the reach of the view, so a malformed view is reported as
  // such and not as one that leaves its block.
  requireMatchingStrides(view, "__cuda_array_interface__");
  requireWithinOwner(view, "__cuda_array_interface__");
  py::dict d;
  d["version"] = 3;
  d["shape"] = int64Tuple(view.shape);
  d["typestr"] = typestr;
  // The second entry is the protocol's read-only flag; false lets the consumer write through the
  // pointer.
  d["data"] = py::make_tuple(py::int_(reinterpret_cast<uintptr_t>(view.data)), false);
  // The view counts strides in elements and the protocol in bytes: FLOAT32 strides {16, 4, 1}
  // become (64, 16, 4). Leaving the key out tells the consumer that the array is packed in
  // row-major order.
  if (!view.strides.empty()) d["strides"] = int64Tuple(view.strides, static_cast<int64_t>(Sim::dtypeSize(view.dtype)));
  // The protocol forbids 0 as a stream value, so a zero handle leaves the key out and the consumer
  // is asked for no stream synchronisation.
  if (view.stream_handle != 0) d["stream"] = py::int_(view.stream_handle);
  return d;
}

// The bytes a host view reaches, as a writable buffer whose owner is a copy
// of the view: NumPy keeps it as the array's base.
struct HostBlock {
  // Carries the shared owner along with the metadata. This copy, not the Python view object, is
  // what keeps owned memory alive under an array.
  GpuArrayView view;
  // The lowest address the view reaches. With negative strides that lies below view.data.
  char* begin = nullptr;
  py::ssize_t bytes = 0;
};

// Hands NumPy a buffer object instead of the usual (pointer, flag) pair, because NumPy holds a
// reference to such an object for as long as the array exists. The checks go from memory type and
// dtype to shape, strides, pointer and reach, since the later ones compute with what the earlier
// ones have accepted.
py::dict hostArrayInterface(const GpuArrayView& view) {
  if (!view.isCpu()) throw std::runtime_error("__array_interface__ is only valid for host buffers");
  const char* typestr = typeString(view.dtype);
  // The usual way to meet an empty view is a PhysicsGpuSystem's before it
  // made its buffers: say which call does.
  if (typestr == nullptr && view.empty() && view.data == nullptr)
    throw std::runtime_error(
        "__array_interface__ requires a known dtype: the view is empty (a PhysicsGpuSystem fills its views in "
        "init(); the acceleration, link-command and dynamics views on their first fetch, prepare or compute call)");
  // Reached by views of unknown dtype that do have a pointer or elements, for which the hint about
  // unfilled views would mislead.
  if (typestr == nullptr) throw std::runtime_error("__array_interface__ requires a known dtype");
  // Signs are checked before any product is taken: dimensions of -2 and -3 would otherwise
  // multiply to a plausible 6 elements.
  for (int64_t dim : view.shape)
    if (dim < 0) throw std::runtime_error("__array_interface__ requires non-negative shape dimensions");
  requireMatchingStrides(view, "__array_interface__");
  // A view with no dimensions counts as having no elements here, so a default view is not taken
  // for a scalar.
  const int64_t elements = view.shape.empty() ? 0 : view.numel();
  // Null is accepted only when there is nothing to read, for example with shape {0, 3}.
  if (view.data == nullptr && elements != 0)
    throw std::runtime_error("__array_interface__ requires a non-null data pointer");
  // Filled by reachedBytes with the lowest address and the one past the highest, as a half-open
  // range. The length must also fit Py_ssize_t, the type in which Python buffers state their size.
  uintptr_t begin = 0, end = 0;
  if (!Sim::reachedBytes(view, begin, end) || end - begin > uintptr_t(PY_SSIZE_T_MAX))
    throw std::runtime_error("__array_interface__ shape and strides reach beyond the address space");
  requireWithinOwner(view, "__array_interface__");
  const int64_t size = static_cast<int64_t>(Sim::dtypeSize(view.dtype));
  // NumPy refuses a null buffer even for no elements: an empty view gets an
  // empty buffer at a valid address.
  static char emptyBytes[1];
  // Starts as the empty buffer; the branch below replaces the address and length only when there
  // are elements to expose.
  HostBlock block{view, emptyBytes, 0};
  int64_t offset = 0;
  if (elements != 0) {
    block.begin = reinterpret_cast<char*>(begin);
    block.bytes = static_cast<py::ssize_t>(end - begin);
    // The first element need not sit at the start of the buffer. For four FLOAT32 values with
    // stride -1 and data at address 1012, the range is 1000 to 1016, so the buffer has 16 bytes
    // and the offset is 12. With non-negative strides the offset is 0.
    offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(view.data) - begin);
  }
  py::dict d;
  d["version"] = 3;
  d["shape"] = int64Tuple(view.shape);
  d["typestr"] = typestr;
  // The block becomes a Python object here, so the dictionary and later the array share its
  // lifetime by ordinary reference counting.
  d["data"] = py::cast(std::move(block));
  // None means packed row-major order. Given strides are scaled to bytes, as in the CUDA
  // interface, and negative ones keep their sign.
  d["strides"] = view.strides.empty() ? py::object(py::none()) : py::object(int64Tuple(view.strides, size));
  // Counted in bytes from the start of the buffer, which is why it has to be derived from the same
  // begin address as the block.
  d["offset"] = offset;
  return d;
}

// UINT32 and UINT64 are handed over as the signed type of their width.
py::object signedCopy(const GpuArrayView& view) {
  // Only the copy changes dtype; the caller's view keeps its unsigned one. Element size and bytes
  // stay the same, so the view reaches the same memory, but a large value reads as negative:
  // 4294967295 in UINT32 appears as -1.
  GpuArrayView copy = view;
  if (copy.dtype == SimDType::UINT32) copy.dtype = SimDType::INT32;
  if (copy.dtype == SimDType::UINT64) copy.dtype = SimDType::INT64;
  return py::cast(std::move(copy));
}

// Host views reach torch through NumPy (torch.from_numpy(np.asarray(view))).
py::object gpuArrayViewTorch(const GpuArrayView& view) {
  // The tensor is made by torch reading __cuda_array_interface__ from the signed copy, so the
  // pointer, dtype, stride and reach checks of cudaArrayInterface apply here as well and their
  // errors surface through this call.
  if (view.memory_type != SimMemoryType::CUDA_DEVICE)
    throw std::runtime_error("GpuArrayView.torch() requires a CUDA buffer");
  py::object data = signedCopy(view);
  // Imported at the call, so this module loads without torch and only callers of torch() need it
  // installed.
  py::module_ torch = py::module_::import("torch");
  // A negative device_id leaves the choice to torch's current CUDA device; 1 gives "cuda:1".
  const std::string device = view.device_id < 0 ? "cuda" : "cuda:" + std::to_string(view.device_id);
  return torch.attr("as_tensor")(py::arg("data") = data, py::arg("device") = device);
}

// Replaces the owner of a caller-made view. The refusal comes first, so a producer's view keeps
// its owner even when None is passed.
void setOwner(GpuArrayView& view, const py::object& owner) {
  const std::string refusal = producerRefusal(view, "owner cannot be replaced");
  if (!refusal.empty()) throw std::runtime_error(refusal);
  if (owner.is_none()) {
    // Drops only this view's share. Copies made earlier, such as the one inside a HostBlock, still
    // hold the old owner.
    view.owner.reset();
    return;
  }
  // inc_ref takes the one strong reference that PyOwnerRelease later gives back. Copies of the
  // view share the same control block, so the Python object is released once, after the last copy
  // is gone, and not once per copy.
  view.owner = std::shared_ptr<void>(owner.inc_ref().ptr(), PyOwnerRelease{});
}

// Flattens in glm's column-major order: entry 4 * c + r is column c, row r, so the translation
// sits at indices 12, 13 and 14. A consumer that wants row-major matrices has to transpose.
py::tuple matrixTuple(const glm::mat4& m) {
  py::tuple out(16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[4 * c + r] = m[c][r];
  return out;
}

py::tuple vec3Tuple(const glm::vec3& v) { return py::make_tuple(v.x, v.y, v.z); }
// Scalar last, matching the x, y, z, w order in which add_shape and set_body_transform read
// rotations. glm's own constructor takes w first, so the order is easy to mix up.
py::tuple quatTuple(const glm::quat& q) { return py::make_tuple(q.x, q.y, q.z, q.w); }

// The accessors below that read or write poses go through this one mapping, so a pose set for an
// (env, body) pair is read back from the same slot.
size_t stateIndex(const SimState& state, int32_t env, int32_t body) {
  return static_cast<size_t>(state.bodyIndex(env, body));
}

void setModel(SimVisualBatch& batch, const SimModel& model) {
  // The batch takes the model's shapes before the check: a caller inspecting
  // it after the error sees what it was given.
  batch.shape_body_ids = model.shape_body_ids;
  batch.shape_local_positions = model.shape_local_positions;
  batch.shape_local_rotations = model.shape_local_rotations;
  batch.shape_renderable_handles = model.shape_renderable_handles;
  // The old matrices belong to the previous model's shapes. Clearing them makes transforms() raise
  // until new ones are prepared, instead of returning matrices for the wrong shapes.
  batch.shape_transforms.clear();
  if (!model.isValid()) throw py::value_error("SimVisualBatch received invalid SimModel");
}

// Builds new Python tuples from the matrices, so a list already returned does not change when the
// batch is prepared again.
py::list preparedTransforms(const SimVisualBatch& batch, int32_t shape) {
  // The sign test has to precede the cast to size_t below, where -1 would become a huge index.
  if (shape < 0 || shape >= batch.renderableCount()) throw py::index_error("SimVisualBatch shape index out of range");
  // A valid shape index can still lack matrices, for example right after set_model. That is an
  // error in the order of calls, hence RuntimeError and not IndexError.
  if (static_cast<size_t>(shape) >= batch.shape_transforms.size())
    throw std::runtime_error("SimVisualBatch transforms are not prepared for this shape");
  py::list out;
  for (const glm::mat4& m : *batch.shape_transforms[static_cast<size_t>(shape)]) out.append(matrixTuple(m));
  return out;
}

}  // namespace

void bind_sim(py::module_& m) {
  // Python runs exit hooks in reverse order of registration, so hooks registered after this one
  // still run with owner release working. Once the flag is set, PyOwnerRelease leaves its
  // references alone.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { gInterpreterExiting.store(true); }));

  // The enumerations are registered before GpuArrayView, so the view's property signatures can
  // name Python types.
  py::enum_<SimMemoryType>(m, "SimMemoryType")
      .value("CPU_HOST", SimMemoryType::CPU_HOST)
      .value("CPU_PINNED", SimMemoryType::CPU_PINNED)
      .value("CUDA_DEVICE", SimMemoryType::CUDA_DEVICE)
      .value("OPENGL_BUFFER", SimMemoryType::OPENGL_BUFFER)
      .value("VULKAN_BUFFER", SimMemoryType::VULKAN_BUFFER)
      .value("WEBGPU_BUFFER", SimMemoryType::WEBGPU_BUFFER)
      .value("EXTERNAL", SimMemoryType::EXTERNAL);
  py::enum_<SimDType>(m, "SimDType")
      .value("FLOAT32", SimDType::FLOAT32)
      .value("FLOAT64", SimDType::FLOAT64)
      .value("INT32", SimDType::INT32)
      .value("UINT32", SimDType::UINT32)
      .value("INT64", SimDType::INT64)
      .value("UINT64", SimDType::UINT64)
      .value("UINT8", SimDType::UINT8)
      .value("BOOL", SimDType::BOOL)
      .value("UNKNOWN", SimDType::UNKNOWN);
  // Only a label as far as these bindings go: set_owner does not update it and neither array
  // interface reads it. What holds memory alive is the owner.
  py::enum_<SimLifetimePolicy>(m, "SimLifetimePolicy")
      .value("BORROWED", SimLifetimePolicy::BORROWED)
      .value("SHARED_OWNER", SimLifetimePolicy::SHARED_OWNER)
      .value("EXTERNAL_OWNER", SimLifetimePolicy::EXTERNAL_OWNER);

  py::class_<GpuArrayView> view(
      m, "GpuArrayView",
      "Metadata view for CPU/GPU simulation buffers. The producer owns memory lifetime and synchronization.");
  // Written out by hand because the field is a void pointer and Python sees an integer. The setter
  // makes the same refusal as defLayoutField.
  view.def(py::init<>())
      .def_property(
          "ptr", [](const GpuArrayView& v) { return reinterpret_cast<uintptr_t>(v.data); },
          [](GpuArrayView& v, uintptr_t p) {
            requireOwnLayout(v, "ptr");
            v.data = reinterpret_cast<void*>(p);
          },
          "Raw memory pointer encoded as an integer.");
  defLayoutField(view, "memory_type", &GpuArrayView::memory_type);
  defLayoutField(view, "dtype", &GpuArrayView::dtype);
  // Writable even on a producer's view, since neither field changes which bytes the view
  // describes. device_id does choose the device that torch() asks for.
  view.def_readwrite("lifetime", &GpuArrayView::lifetime).def_readwrite("device_id", &GpuArrayView::device_id);
  defLayoutField(view, "shape", &GpuArrayView::shape);
  defLayoutField(view, "strides", &GpuArrayView::strides);
  // These stay writable as well. stream_handle feeds the "stream" entry of the CUDA interface, and
  // name appears in the refusal messages.
  view.def_readwrite("version", &GpuArrayView::version)
      .def_readwrite("stream_handle", &GpuArrayView::stream_handle)
      .def_readwrite("ready_event_handle", &GpuArrayView::ready_event_handle)
      .def_readwrite("name", &GpuArrayView::name)
      .def_property_readonly("empty", &GpuArrayView::empty)
      .def_property_readonly("has_owner", &GpuArrayView::hasOwner)
      .def_property_readonly("is_cuda", &GpuArrayView::isCuda)
      .def_property_readonly("is_cpu", &GpuArrayView::isCpu)
      .def_property_readonly("numel", &GpuArrayView::numel)
      .def_property_readonly("byte_size", &GpuArrayView::byteSize)
      .def_property_readonly("__cuda_array_interface__", &cudaArrayInterface)
      .def_property_readonly("__array_interface__", &hostArrayInterface)
      .def("set_owner", &setOwner, py::arg("owner"), "Keep a Python buffer owner alive with this metadata view.")
      .def("torch", &gpuArrayViewTorch, "Return a zero-copy Torch CUDA tensor view of this buffer.");
  // Has no constructor, so Python gets one only through __array_interface__. It exports plain
  // unsigned bytes in one dimension, with false for read-only so that arrays can be written; the
  // element type and shape come from the interface dictionary.
  py::class_<HostBlock>(view, "_HostBlock", py::buffer_protocol()).def_buffer([](HostBlock& b) {
    return py::buffer_info(b.begin, 1, "B", 1, {b.bytes}, {py::ssize_t{1}}, false);
  });

  // transforms is taken by non-const reference, so the launcher works on the caller's own view
  // object and not on a temporary.
  m.def(
      "indexed_rigid_state_to_mat4_cuda",
      [](const GpuArrayView& state, const GpuArrayView& rows, GpuArrayView& transforms) {
        Sim::launchIndexedRigidStateToMat4CUDA(state, rows, transforms);
      },
      py::arg("rigid_state"), py::arg("rigid_rows"), py::arg("transforms"),
      "Gather selected rigid state rows into CUDA Mat4 transforms.");
  m.def(
      "articulation_link_state_to_mat4_cuda",
      [](const GpuArrayView& state, const GpuArrayView& rows, const GpuArrayView& links, GpuArrayView& transforms,
         int32_t linkCount) { Sim::launchArticulationLinkStateToMat4CUDA(state, rows, links, transforms, linkCount); },
      py::arg("articulation_link_state"), py::arg("articulation_rows"), py::arg("link_indices"), py::arg("transforms"),
      py::arg("link_count"), "Gather articulation link state into link-major CUDA Mat4 transforms.");
  // The list of outputs is converted to a vector of view copies. The copies point at the same
  // memory, but they are separate from the Python view objects.
  m.def(
      "articulation_link_state_to_mapped_mat4_cuda",
      [](const GpuArrayView& state, const GpuArrayView& rows, const GpuArrayView& links,
         const std::vector<GpuArrayView>& outputs) {
        Sim::launchArticulationLinkStateToMappedMat4CUDA(state, rows, links, outputs);
      },
      py::arg("articulation_link_state"), py::arg("articulation_rows"), py::arg("link_indices"),
      py::arg("mapped_transforms"), "Write articulation link transforms directly into mapped graphics buffers.");

  py::class_<SimModel>(m, "SimModel",
                       "Low-level simulation topology for engine-owned renderer batch paths. This interface uses "
                       "internal renderable handles.")
      .def(py::init<>())
      .def("set_body_renderables", &SimModel::setBodyRenderables, py::arg("renderable_handles"),
           "Compatibility helper for one shape per body. Expects internal renderable handles from low-level renderer "
           "paths.")
      .def(
          "add_shape",
          [](SimModel& model, int32_t body, uint32_t handle, const py::sequence& pos, const py::sequence& rot,
             const std::string& name) {
            // Both sequences are converted and the body index is checked before the model is
            // touched, so a bad argument adds no shape.
            const glm::quat q = quatFromXYZWSequence(rot, "quat");
            const glm::vec3 p = vec3FromSequence(pos, "vec3");
            if (body < 0) throw py::value_error("SimModel shape body index must be non-negative");
            model.addShape(body, p, q, handle, name);
            // The index of the shape just added: 0 for the first, 1 for the second. It is the
            // shape_id to use with a batch that was given this model.
            return model.shapeCount() - 1;
          },
          py::arg("body_id"), py::arg("renderable_handle"),
          py::arg_v("local_pos", py::make_tuple(0.0, 0.0, 0.0), "(0.0, 0.0, 0.0)"),
          py::arg_v("local_rot", py::make_tuple(0.0, 0.0, 0.0, 1.0), "(0.0, 0.0, 0.0, 1.0)"), py::arg("name") = "",
          "Add one shape-to-renderable mapping for native visual batches. Regular scene objects should be authored "
          "through app.scene instead.")
      .def("add_object_boundary", &SimModel::addObjectBoundary, py::arg("body_start"), py::arg("body_count"),
           py::arg("name") = "")
      .def_property_readonly("body_count", &SimModel::bodyCount)
      .def_property_readonly("shape_count", &SimModel::shapeCount)
      .def("is_valid", &SimModel::isValid)
      .def_readwrite("body_names", &SimModel::body_names)
      .def_readwrite("shape_names", &SimModel::shape_names)
      .def_readwrite("object_names", &SimModel::object_names);

  py::class_<SimState>(m, "SimState", "Low-level simulation state used by renderer batch paths.")
      .def(py::init<>())
      .def("resize", &SimState::resize)
      .def("body_index", &SimState::bodyIndex)
      .def(
          "set_body_transform",
          [](SimState& state, int32_t env, int32_t body, const py::sequence& pos, const py::sequence& rot) {
            const glm::quat q = quatFromXYZWSequence(rot, "quat");
            const glm::vec3 p = vec3FromSequence(pos, "vec3");
            // Computed after both conversions and before either write, so position and rotation
            // are not left half updated by a malformed sequence.
            const size_t i = stateIndex(state, env, body);
            state.positions[i] = p;
            state.rotations[i] = q;
          },
          py::arg("env_id"), py::arg("body_id"), py::arg("pos"), py::arg("rot"))
      .def("get_body_pos",
           [](const SimState& s, int32_t env, int32_t body) { return vec3Tuple(s.positions[stateIndex(s, env, body)]); })
      .def("get_body_rot",
           [](const SimState& s, int32_t env, int32_t body) { return quatTuple(s.rotations[stateIndex(s, env, body)]); })
      .def("body_matrix",
           [](const SimState& s, int32_t env, int32_t body) {
             const size_t i = stateIndex(s, env, body);
             return matrixTuple(poseMatrix(s.positions[i], s.rotations[i]));
           })
      .def_readonly("num_envs", &SimState::num_envs)
      .def_readonly("num_bodies", &SimState::num_bodies);

  // The calls have an order: set_model gives the shapes and drops old matrices, prepare_from_state
  // computes new ones from a SimState, and transforms reads them. After another set_model, the
  // batch has to be prepared again.
  py::class_<SimVisualBatch>(m, "SimVisualBatch",
                             "Low-level SimState-to-renderable transform batch. This is the native backend for "
                             "ExternalBuffer visual sync, not the high-level viewer wrapper.")
      .def(py::init<>())
      .def("clear", &SimVisualBatch::clear)
      .def("set_model", &setModel)
      .def("prepare_from_state", &SimVisualBatch::prepareFromState)
      .def_property_readonly("renderable_count", &SimVisualBatch::renderableCount)
      .def("renderable", &SimVisualBatch::renderable, py::arg("shape_id"),
           "Return the internal renderable handle for a native batch shape.")
      .def("transforms", &preparedTransforms);
}

// Must run after bind_sim: the default for view is converted to a Python GpuArrayView while the
// constructor is being defined, and the last step looks up the registered SimVisualBatch class.
void bind_external_buffer_desc(py::module_& m) {
  // Both enumerations precede the descriptor because its default arguments are converted to Python
  // objects at definition time, which fails for an unregistered type.
  py::enum_<ExternalBufferFormat>(m, "ExternalBufferFormat")
      .value("MAT4", ExternalBufferFormat::MAT4)
      .value("POSITION_ROTATION", ExternalBufferFormat::POSITION_ROTATION)
      .value("POSITION_ROTATION_SCALE", ExternalBufferFormat::POSITION_ROTATION_SCALE)
      .value("CUSTOM", ExternalBufferFormat::CUSTOM);
  py::enum_<ExternalSyncPolicy>(m, "ExternalSyncPolicy")
      .value("NONE", ExternalSyncPolicy::NONE)
      .value("VERSIONED", ExternalSyncPolicy::VERSIONED)
      .value("FENCE", ExternalSyncPolicy::FENCE)
      .value("EVENT", ExternalSyncPolicy::EVENT);
  py::class_<ExternalBufferDesc>(m, "ExternalBufferDesc",
                                 "Descriptor for renderer buffers whose storage is owned externally.")
      .def(py::init([](const GpuArrayView& v, ExternalBufferFormat format, int32_t count, int32_t strideBytes,
                       ExternalSyncPolicy policy) { return ExternalBufferDesc{v, format, count, strideBytes, policy}; }),
           py::kw_only(), py::arg_v("view", GpuArrayView(), "GpuArrayView()"),
           py::arg_v("format", ExternalBufferFormat::MAT4, "ExternalBufferFormat.MAT4"), py::arg("count") = 0,
           py::arg("stride_bytes") = 0, py::arg_v("sync_policy", ExternalSyncPolicy::NONE, "ExternalSyncPolicy.NONE"),
           "Create an external buffer descriptor from keyword arguments.")
      .def_readwrite("view", &ExternalBufferDesc::view, "External array metadata and ownership view.")
      .def_readwrite("format", &ExternalBufferDesc::format, "Element layout used to decode the external buffer.")
      .def_readwrite("count", &ExternalBufferDesc::count, "Element count; zero derives it from the view shape.")
      .def_readwrite("stride_bytes", &ExternalBufferDesc::stride_bytes,
                     "Element stride in bytes; zero derives it from the view.")
      .def_readwrite("sync_policy", &ExternalBufferDesc::sync_policy,
                     "Synchronization policy for external producer updates.")
      .def("__repr__", [](const ExternalBufferDesc& d) {
        // The enumerations use the plain form, which prints ExternalBufferFormat.MAT4, while their
        // repr would add brackets and the number. The view is wrapped as a copy made for this
        // call.
        return py::str("ExternalBufferDesc(view={!r}, format={}, count={!r}, stride_bytes={!r}, sync_policy={})")
            .format(py::cast(GpuArrayView(d.view)), d.format, d.count, d.stride_bytes, d.sync_policy);
      });

  // The batch's last member: its result type is registered only now.
  const py::object batch = py::type::of<SimVisualBatch>();
  // The class was finished in bind_sim, so the method is attached as an attribute. is_method makes
  // Python pass the instance as self, as it would for a method added with def.
  batch.attr("external_transform_desc") =
      py::cpp_function(&SimVisualBatch::externalTransformDesc, py::name("external_transform_desc"),
                       py::is_method(batch), py::arg("shape_id"), py::arg("version"),
                       py::arg("name") = "sim_visual_batch_transforms");
}

}  // namespace HX::Python
