// The rendering API of the root module: device-layer enumerations and
// descriptors, the device with its textures, buffers and pipelines, render
// hooks, frame profiling and the renderer facade. Device objects, held
// textures and hook callables follow python/lifetimes.h.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "backend/graphics_device.h"
#include "python/array_helpers.h"
#include "python/bind_render_types.h"
#include "python/bind_units.h"
#include "python/lifetimes.h"
#include "render/post_processor.h"
#include "render/renderer.h"
#include "render/text_renderer.h"
#include "scene/scene_backend.h"

namespace HX::Python {

namespace B = Backend;

namespace {

// A Python buffer read as one block of bytes: strided or reversed views are
// copied into a contiguous block, so nothing past the exposed memory is read.
class ByteBlock {
 public:
  // Asks for a read-only, strided view with format information, so immutable exporters such as
  // bytes and sliced NumPy arrays are both accepted. When the request fails, the exporter has
  // already set a Python exception, which error_already_set carries to the caller unchanged. No
  // view is held at that point and the destructor does not run for a half-built object, so there
  // is nothing to release.
  explicit ByteBlock(const py::buffer& data) {
    if (PyObject_GetBuffer(data.ptr(), &_view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
    // The view's len is the byte count of the logical elements, not the span they cover in memory.
    // For a float32 array sliced as a[::2] with 3 elements, len is 12 although the elements spread
    // over 20 bytes, so the copy gets 12 bytes, packed in C order.
    if (!PyBuffer_IsContiguous(&_view, 'C')) {
      _copy.resize(static_cast<size_t>(_view.len));
      if (PyBuffer_ToContiguous(_copy.data(), &_view, _view.len, 'C') != 0) {
        // Throwing from a constructor skips the destructor, so the view has to be released by hand
        // here. Otherwise the exporter would stay locked, and a bytearray, for example, could no
        // longer be resized.
        PyBuffer_Release(&_view);
        throw py::error_already_set();
      }
    }
  }
  // Releasing a view touches Python reference counts, so a ByteBlock must be destroyed while the
  // GIL is held. The uses in this file are locals of bound functions, which pybind11 calls with
  // the GIL held.
  ~ByteBlock() { PyBuffer_Release(&_view); }
  // A copy would release the same view a second time, so each view has exactly one owner.
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  // An empty _copy means the exporter's memory is already contiguous and is handed out directly.
  // Zero-length views count as contiguous, so a copied view always has a non-empty _copy and the
  // test is unambiguous. The pointer is valid only while this ByteBlock lives.
  const void* data() const { return _copy.empty() ? _view.buf : _copy.data(); }
  uint64_t size() const { return static_cast<uint64_t>(_view.len); }

 private:
  // Declared next to _copy because both together define where the bytes live: the view is held for
  // the whole lifetime even after a copy was made, since size() keeps reading its len.
  Py_buffer _view{};
  std::vector<unsigned char> _copy;
};

// The encoder and context a hook receives; both stop working when the hook
// call returns (the engine records into the pass only during it).
struct HookScope {
  // Borrowed from the engine for the duration of one hook call. Read it only after checking the
  // active flag, because Python code can keep the wrapping object much longer than the call.
  RenderHookContext* context;
  // Shared with the encoder references made from this scope, so one write at the end of the hook
  // call switches all of them off, including copies that Python stored elsewhere.
  std::shared_ptr<bool> active;
};
// Pairs a borrowed encoder with the flag of the hook call it came from. Python holds this small
// value instead of the encoder itself, so a stored reference can be refused later without touching
// the encoder.
struct PassEncoderRef {
  B::RenderPassEncoder* encoder;
  std::shared_ptr<bool> active;
  // The single way from the Python wrapper to the encoder. The flag is tested before the pointer
  // is dereferenced; the runtime_error reaches Python as RuntimeError. New encoder methods should
  // go through here too.
  B::RenderPassEncoder& get() const {
    if (!*active) throw std::runtime_error("render pass encoder is not active");
    return *encoder;
  }
};

// Optional array arguments that NumPy converts itself, so its own errors
// reach the caller unchanged.
FloatArray toFloatArray(const py::handle& value) {
  // Lists, integer arrays and strided arrays all come out as packed float32 data. NumPy raises a
  // scalar to a one-dimensional array, so 2.0 arrives with shape (1,), and it turns None into a
  // NaN entry rather than rejecting it. Callers therefore have to test for None before they get
  // here.
  py::object array = py::module_::import("numpy").attr("ascontiguousarray")(value, "float32");
  return array.cast<FloatArray>();
}


// Copies each record into its own Python object, so the tuple stays valid after the source vector
// is gone. The record type must already be registered with pybind11 when this runs, or the cast
// raises. An empty vector gives an empty tuple.
template <class Record>
py::tuple tupleOf(const std::vector<Record>& records) {
  py::tuple result(records.size());
  for (size_t i = 0; i < records.size(); ++i) result[i] = py::cast(records[i]);
  return result;
}

// Carries the Renderer class object from bind_render, which sets it, to bind_renderer_members,
// which adds the methods. It is null until bind_render has run. The object is allocated once and
// never deleted, so no Python reference is dropped during static destruction, when the interpreter
// may already be gone.
py::class_<Renderer>* rendererClass = nullptr;

}  // namespace

// Call only after ruling out None, because NumPy would convert None to NaN instead of failing. The
// name is passed on to vec4Array to identify the argument.
std::vector<glm::vec4> optionalVec4Array(const py::object& value, const char* name) {
  return vec4Array(toFloatArray(value), name);
}
// Same precondition as optionalVec4Array: the caller handles None first, as dynamicGeometry does.
std::vector<glm::vec3> optionalVec3Array(const py::object& value, const char* name) {
  return vec3Array(toFloatArray(value), name);
}
// Turns the Python arguments of a geometry update into owned vectors. None for normals leaves the
// normals vector empty, which is how callers see that none were given. Otherwise the counts must
// agree: 4 positions with 3 normals raise ValueError, and so does an empty normals array with 4
// positions.
DynamicGeometry dynamicGeometry(const FloatArray& positions, const py::object& normals) {
  DynamicGeometry g{vec3Array(positions, "positions"), {}};
  if (!normals.is_none()) {
    g.normals = optionalVec3Array(normals, "normals");
    if (g.normals.size() != g.positions.size()) throw py::value_error("normals must match positions length");
  }
  return g;
}


// Registration order matters. A default argument is converted to a Python object while def runs,
// so its type has to be registered earlier: TextureWrap and TextureFilter come before SamplerDesc,
// and SamplerDesc before create_texture. Types named in signatures are also best registered first,
// since pybind11 otherwise prints the raw C++ name in the docstring. When adding a binding, place
// it after the types it uses.
void bind_render(py::module_& m) {
  py::enum_<B::BackendType>(m, "BackendType")
      .value("OPENGL", B::BackendType::OPENGL)
      .value("VULKAN", B::BackendType::VULKAN)
      .value("WEBGPU", B::BackendType::WEBGPU);
  py::enum_<B::ShaderType>(m, "ShaderType")
      .value("VERTEX", B::ShaderType::VERTEX)
      .value("FRAGMENT", B::ShaderType::FRAGMENT)
      .value("GEOMETRY", B::ShaderType::GEOMETRY)
      .value("COMPUTE", B::ShaderType::COMPUTE);
  py::enum_<TransformSource>(m, "TransformSource")
      .value("SCENE_GRAPH", TransformSource::SCENE_GRAPH)
      .value("EXTERNAL_BUFFER", TransformSource::EXTERNAL_BUFFER);
  bind_external_buffer_desc(m);

  // No constructor is bound, so Python cannot create an empty Texture; create_texture builds one
  // by pairing the new texture with the lifetime token of its device. The methods reach the
  // texture through get() instead of keeping a pointer of their own.
  py::class_<PyTexture>(m, "Texture", "GPU texture object created by a GraphicsDevice.")
      .def("bind", [](const PyTexture& t, int slot) { t.get().bind(slot); }, py::arg("slot") = 0,
           "Bind this texture to a texture unit.")
      .def("unbind", [](const PyTexture& t) { t.get().unbind(); }, "Unbind this texture from the active context.")
      .def("get_width", [](const PyTexture& t) { return t.get().getWidth(); }, "Return the texture width in pixels.")
      .def("get_height", [](const PyTexture& t) { return t.get().getHeight(); },
           "Return the texture height in pixels.")
      .def_property_readonly("width", [](const PyTexture& t) { return t.get().getWidth(); }, "Texture width in pixels.")
      .def_property_readonly("height", [](const PyTexture& t) { return t.get().getHeight(); },
                             "Texture height in pixels.");

  py::enum_<B::TextureWrap>(m, "TextureWrap", "Backend-neutral texture coordinate wrapping mode.")
      .value("REPEAT", B::TextureWrap::REPEAT)
      .value("CLAMP_TO_EDGE", B::TextureWrap::CLAMP_TO_EDGE)
      .value("MIRRORED_REPEAT", B::TextureWrap::MIRRORED_REPEAT);
  py::enum_<B::TextureFilter>(m, "TextureFilter", "Backend-neutral texture sampling filter.")
      .value("NEAREST", B::TextureFilter::NEAREST)
      .value("LINEAR", B::TextureFilter::LINEAR)
      .value("LINEAR_MIPMAP_LINEAR", B::TextureFilter::LINEAR_MIPMAP_LINEAR);
  // The constructor takes keyword arguments only, so two wrap modes or two filters cannot be
  // swapped by position. The third argument of each arg_v is just the text shown in the signature;
  // the second is the value used.
  py::class_<B::SamplerDesc>(m, "SamplerDesc", "Texture sampler settings independent of GL/WebGPU.")
      .def(py::init([](B::TextureWrap u, B::TextureWrap v, B::TextureFilter minFilter, B::TextureFilter magFilter) {
             // Aggregate initialization, so the order must follow the member order of SamplerDesc.
             // The last member is value-initialized and has no keyword here.
             return B::SamplerDesc{u, v, minFilter, magFilter, {}};
           }),
           py::kw_only(), py::arg_v("wrap_u", B::TextureWrap::REPEAT, "TextureWrap.Repeat"),
           py::arg_v("wrap_v", B::TextureWrap::REPEAT, "TextureWrap.Repeat"),
           py::arg_v("min_filter", B::TextureFilter::LINEAR_MIPMAP_LINEAR, "TextureFilter.LinearMipmapLinear"),
           py::arg_v("mag_filter", B::TextureFilter::LINEAR, "TextureFilter.Linear"),
           "Create texture sampler settings from keyword arguments.")
      .def_readwrite("wrap_u", &B::SamplerDesc::wrap_u, "Texture coordinate wrapping mode on the U axis.")
      .def_readwrite("wrap_v", &B::SamplerDesc::wrap_v, "Texture coordinate wrapping mode on the V axis.")
      .def_readwrite("min_filter", &B::SamplerDesc::min_filter, "Texture minification filter.")
      .def_readwrite("mag_filter", &B::SamplerDesc::mag_filter, "Texture magnification filter.")
      .def("__repr__", [](const B::SamplerDesc& d) {
        // This is Python's own str.format, so the enum values are printed by their Python string
        // conversion and no C++ name table is needed.
        return py::str("SamplerDesc(wrap_u={}, wrap_v={}, min_filter={}, mag_filter={})")
            .format(d.wrap_u, d.wrap_v, d.min_filter, d.mag_filter);
      });

  py::enum_<B::BufferUsage>(m, "BufferUsage", py::arithmetic())
      .value("NONE", B::BufferUsage::NONE)
      .value("VERTEX", B::BufferUsage::VERTEX)
      .value("INDEX", B::BufferUsage::INDEX)
      .value("UNIFORM", B::BufferUsage::UNIFORM)
      .value("COPY_SRC", B::BufferUsage::COPY_SRC)
      .value("COPY_DST", B::BufferUsage::COPY_DST)
      .def("__or__",
           [](B::BufferUsage a, const py::object& b) -> py::object {
             // Returning NotImplemented, instead of raising, lets Python try the other operand's
             // reflected operator and then raise its usual TypeError. It is a shared singleton, so
             // the reference is borrowed and counted up rather than stolen.
             if (!py::isinstance<B::BufferUsage>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::cast(static_cast<B::BufferUsage>(static_cast<uint32_t>(a) |
                                                         static_cast<uint32_t>(b.cast<B::BufferUsage>())));
           },
           py::is_operator());
  py::enum_<B::VertexFormat>(m, "VertexFormat")
      .value("FLOAT32", B::VertexFormat::FLOAT32)
      .value("FLOAT32_X2", B::VertexFormat::FLOAT32_X2)
      .value("FLOAT32_X3", B::VertexFormat::FLOAT32_X3)
      .value("FLOAT32_X4", B::VertexFormat::FLOAT32_X4)
      .value("SINT32_X4", B::VertexFormat::SINT32_X4);
  py::enum_<B::VertexStepMode>(m, "VertexStepMode")
      .value("VERTEX", B::VertexStepMode::VERTEX)
      .value("INSTANCE", B::VertexStepMode::INSTANCE);
  py::enum_<B::PrimitiveTopology>(m, "PrimitiveTopology")
      .value("POINT_LIST", B::PrimitiveTopology::POINT_LIST)
      .value("LINE_LIST", B::PrimitiveTopology::LINE_LIST)
      .value("LINE_STRIP", B::PrimitiveTopology::LINE_STRIP)
      .value("TRIANGLE_LIST", B::PrimitiveTopology::TRIANGLE_LIST)
      .value("TRIANGLE_STRIP", B::PrimitiveTopology::TRIANGLE_STRIP);
  py::enum_<B::CullMode>(m, "CullMode")
      .value("NONE", B::CullMode::NONE)
      .value("FRONT", B::CullMode::FRONT)
      .value("BACK", B::CullMode::BACK);
  py::enum_<B::CompareFunction>(m, "CompareFunction")
      .value("NEVER", B::CompareFunction::NEVER)
      .value("LESS", B::CompareFunction::LESS)
      .value("LESS_EQUAL", B::CompareFunction::LESS_EQUAL)
      .value("GREATER", B::CompareFunction::GREATER)
      .value("GREATER_EQUAL", B::CompareFunction::GREATER_EQUAL)
      .value("EQUAL", B::CompareFunction::EQUAL)
      .value("NOT_EQUAL", B::CompareFunction::NOT_EQUAL)
      .value("ALWAYS", B::CompareFunction::ALWAYS);
  py::enum_<B::IndexFormat>(m, "IndexFormat")
      .value("UINT16", B::IndexFormat::UINT16)
      .value("UINT32", B::IndexFormat::UINT32);
  py::enum_<SceneHookBlendMode>(m, "SceneHookBlendMode")
      .value("OPAQUE", SceneHookBlendMode::OPAQUE)
      .value("ALPHA", SceneHookBlendMode::ALPHA)
      .value("ADDITIVE", SceneHookBlendMode::ADDITIVE);
  py::enum_<RenderHookPhase>(m, "RenderHookPhase")
      .value("AFTER_OPAQUE", RenderHookPhase::AFTER_OPAQUE)
      .value("AFTER_TRANSPARENT", RenderHookPhase::AFTER_TRANSPARENT);
  py::enum_<ToneMapMode>(m, "ToneMapMode")
      .value("OFF", ToneMapMode::OFF)
      .value("REINHARD", ToneMapMode::REINHARD)
      .value("EXPONENTIAL", ToneMapMode::EXPONENTIAL)
      .value("ACES_NARKOWICZ", ToneMapMode::ACES_NARKOWICZ)
      .value("ACES_FITTED", ToneMapMode::ACES_FITTED);
  // Roles are translated to slot numbers by textureSlotForRole when a texture is attached; the
  // renderer itself is given the slot.
  py::enum_<TextureRole>(m, "TextureRole", "Renderer texture binding roles used by material shaders.")
      .value("BASE_COLOR", TextureRole::BASE_COLOR)
      .value("DIFFUSE", TextureRole::DIFFUSE)
      .value("NORMAL", TextureRole::NORMAL)
      .value("METALLIC_ROUGHNESS", TextureRole::METALLIC_ROUGHNESS)
      .value("AMBIENT_OCCLUSION", TextureRole::AMBIENT_OCCLUSION)
      .value("EMISSIVE", TextureRole::EMISSIVE)
      .value("METALLIC", TextureRole::METALLIC)
      .value("ROUGHNESS", TextureRole::ROUGHNESS)
      .value("OCCLUSION_ROUGHNESS_METALLIC", TextureRole::OCCLUSION_ROUGHNESS_METALLIC);
  py::enum_<AlphaMode>(m, "AlphaMode", "How a renderable handles fragment alpha in scene and depth passes.")
      .value("OPAQUE", AlphaMode::OPAQUE)
      .value("MASK", AlphaMode::MASK)
      .value("BLEND", AlphaMode::BLEND);
  py::enum_<TextAlignment>(m, "TextAlignment")
      .value("LEFT", TextAlignment::LEFT)
      .value("CENTER", TextAlignment::CENTER)
      .value("RIGHT", TextAlignment::RIGHT);
  py::enum_<TextDepthMode>(m, "TextDepthMode")
      .value("DEPTH_TESTED", TextDepthMode::DEPTH_TESTED)
      .value("OVERLAY", TextDepthMode::OVERLAY);
  py::enum_<ScreenAnchor>(m, "ScreenAnchor")
      .value("TOP_LEFT", ScreenAnchor::TOP_LEFT)
      .value("TOP_CENTER", ScreenAnchor::TOP_CENTER)
      .value("TOP_RIGHT", ScreenAnchor::TOP_RIGHT)
      .value("CENTER_LEFT", ScreenAnchor::CENTER_LEFT)
      .value("CENTER", ScreenAnchor::CENTER)
      .value("CENTER_RIGHT", ScreenAnchor::CENTER_RIGHT)
      .value("BOTTOM_LEFT", ScreenAnchor::BOTTOM_LEFT)
      .value("BOTTOM_CENTER", ScreenAnchor::BOTTOM_CENTER)
      .value("BOTTOM_RIGHT", ScreenAnchor::BOTTOM_RIGHT);

  py::class_<B::ShaderStage>(m, "ShaderStage")
      .def(py::init<>())
      .def(py::init([](std::string source, B::ShaderType stage, std::string entry) {
             return B::ShaderStage{std::move(source), stage, std::move(entry)};
           }),
           py::arg("source"), py::arg("stage"), py::arg("entry_point") = "main")
      .def_readwrite("source", &B::ShaderStage::source)
      .def_readwrite("stage", &B::ShaderStage::stage)
      .def_readwrite("entry_point", &B::ShaderStage::entry_point);
  // Kept in a named variable because defList is a free function that takes the class object, which
  // interrupts the chain of def calls. VertexBufferLayout and SceneHookPipelineDesc below are
  // built the same way.
  py::class_<B::ShaderDesc> shaderDesc(m, "ShaderDesc");
  shaderDesc.def(py::init<>())
      ;
  // List members go through defList and not def_readwrite. With the conversions from
  // pybind11/stl.h, a plain std::vector field reads back as a new Python list, so an append on it
  // would change that temporary list and never reach the descriptor.
  defList(shaderDesc, "stages", &B::ShaderDesc::stages);
  shaderDesc
      .def_readwrite("name", &B::ShaderDesc::name);
  py::class_<B::VertexAttributeDesc>(m, "VertexAttributeDesc")
      .def(py::init([] { return B::VertexAttributeDesc{B::VertexFormat::FLOAT32, 0, 0}; }))
      .def(py::init([](B::VertexFormat format, uint64_t offset, uint32_t location) {
             return B::VertexAttributeDesc{format, offset, location};
           }),
           py::arg("format"), py::arg("offset"), py::arg("shader_location"))
      .def_readwrite("format", &B::VertexAttributeDesc::format)
      .def_readwrite("offset", &B::VertexAttributeDesc::offset)
      .def_readwrite("shader_location", &B::VertexAttributeDesc::shader_location);
  py::class_<B::VertexBufferLayout> layout(m, "VertexBufferLayout");
  layout.def(py::init<>())
      .def_readwrite("array_stride", &B::VertexBufferLayout::array_stride)
      .def_readwrite("step_mode", &B::VertexBufferLayout::step_mode);
  defList(layout, "attributes", &B::VertexBufferLayout::attributes);
  // Filled field by field from Python and passed to create_scene_hook_pipeline. Fields that are
  // not assigned keep the defaults of the C++ struct.
  py::class_<SceneHookPipelineDesc> hookDesc(m, "SceneHookPipelineDesc");
  hookDesc.def(py::init<>()).def_readwrite("shader", &SceneHookPipelineDesc::shader);
  defList(hookDesc, "vertex_buffers", &SceneHookPipelineDesc::vertex_buffers);
  hookDesc.def_readwrite("topology", &SceneHookPipelineDesc::topology)
      .def_readwrite("cull_mode", &SceneHookPipelineDesc::cull_mode)
      .def_readwrite("blend", &SceneHookPipelineDesc::blend)
      .def_readwrite("depth_test", &SceneHookPipelineDesc::depth_test)
      .def_readwrite("depth_write", &SceneHookPipelineDesc::depth_write)
      .def_readwrite("use_scene_frame_bindings", &SceneHookPipelineDesc::use_scene_frame_bindings)
      .def_readwrite("depth_compare", &SceneHookPipelineDesc::depth_compare)
      .def_readwrite("label", &SceneHookPipelineDesc::label);

  // Like Texture, a Buffer has no constructor in Python and comes from create_buffer, tied to the
  // lifetime token of its device.
  py::class_<PyBuffer>(m, "Buffer")
      .def_property_readonly("size", [](const PyBuffer& b) { return b.get().getSize(); })
      .def_property_readonly("usage", [](const PyBuffer& b) { return b.get().getUsage(); })
      .def(
          "set_data",
          [](const PyBuffer& b, const py::buffer& data, uint64_t offset) {
            B::Buffer& buffer = b.get();
            const ByteBlock bytes(data);
            // Both range tests use this one value. With a size of 64 and an offset of 48, 16 bytes
            // fit and 17 raise ValueError; an offset of 64 accepts only an empty upload. The
            // offset test must stay first, because size - offset would wrap for a larger offset.
            // An offset near 2^64 is refused there, whereas adding 16 bytes to it could wrap to a
            // small sum and pass.
            const uint64_t size = buffer.getSize();
            // Written so that offset + count cannot wrap.
            if (offset > size || bytes.size() > size - offset)
              throw py::value_error("buffer upload exceeds allocation");
            // Reached only after the range is checked. The source pointer stays valid through the
            // call because bytes is still in scope.
            buffer.setData(bytes.data(), bytes.size(), offset);
          },
          py::arg("data"), py::arg("offset") = 0);
  // An opaque handle without methods: Python gets it from create_scene_hook_pipeline and gives it
  // back to set_pipeline.
  py::class_<PyPipeline>(m, "GraphicsPipeline");

  // Each method here goes through PassEncoderRef::get(), so recording with an encoder kept after
  // its hook call raises RuntimeError. Pipelines and buffers are passed to the engine as the
  // result of pointer(), which is why the hook documentation asks callers to keep them alive.
  py::class_<PassEncoderRef>(m, "RenderPassEncoder")
      .def(
          "set_viewport",
          [](const PassEncoderRef& e, float x, float y, float w, float h, float minDepth, float maxDepth) {
            e.get().setViewport(x, y, w, h, minDepth, maxDepth);
          },
          py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::arg("min_depth") = 0.0f,
          py::arg("max_depth") = 1.0f)
      .def(
          "set_pipeline", [](const PassEncoderRef& e, const PyPipeline& p) { e.get().setPipeline(p.pointer()); },
          py::arg("pipeline"))
      .def(
          "set_vertex_buffer",
          [](const PassEncoderRef& e, uint32_t slot, const PyBuffer& b, uint64_t offset) {
            e.get().setVertexBuffer(slot, b.pointer(), offset);
          },
          py::arg("slot"), py::arg("buffer"), py::arg("offset") = 0)
      .def(
          "set_index_buffer",
          [](const PassEncoderRef& e, const PyBuffer& b, B::IndexFormat format, uint64_t offset) {
            e.get().setIndexBuffer(b.pointer(), format, offset);
          },
          py::arg("buffer"), py::arg("format"), py::arg("offset") = 0)
      .def(
          "draw",
          [](const PassEncoderRef& e, uint32_t count, uint32_t instances, uint32_t first, uint32_t firstInstance) {
            // With the defaults, draw(36) records 36 vertices for one instance, starting at vertex
            // 0 and instance 0.
            e.get().draw(count, instances, first, firstInstance);
          },
          py::arg("vertex_count"), py::arg("instance_count") = 1, py::arg("first_vertex") = 0,
          py::arg("first_instance") = 0)
      .def(
          "draw_indexed",
          [](const PassEncoderRef& e, uint32_t count, uint32_t instances, uint32_t first, int32_t baseVertex,
             uint32_t firstInstance) { e.get().drawIndexed(count, instances, first, baseVertex, firstInstance); },
          py::arg("index_count"), py::arg("instance_count") = 1, py::arg("first_index") = 0,
          py::arg("base_vertex") = 0, py::arg("first_instance") = 0);
  // The width and height properties read the context only while the hook call is running and give
  // 0 afterwards, so a size of 0 on a stored context means that its call has ended.
  py::class_<HookScope>(m, "RenderHookContext")
      .def_property_readonly(
          "pass_encoder", [](const HookScope& s) { return PassEncoderRef{s.context->pass_encoder, s.active}; },
          py::keep_alive<0, 1>())
      .def_property_readonly("width", [](const HookScope& s) { return *s.active ? s.context->width : 0; })
      .def_property_readonly("height", [](const HookScope& s) { return *s.active ? s.context->height : 0; });

  // No constructor is bound; Python gets the device from Renderer.device(), which returns a
  // reference and leaves ownership with the renderer.
  py::class_<B::GraphicsDevice>(m, "GraphicsDevice",
                                "Factory for backend graphics resources such as textures and buffers.", collectableTies())
      .def(
          "create_texture",
          [](B::GraphicsDevice& device, const std::string& path, bool flip, const B::SamplerDesc& sampler) {
            // The token ties the Python object to this device, so the wrapper can tell when the
            // device behind its texture has ended.
            return PyTexture(device.createTexture(path, flip, sampler), device.lifetimeToken());
          },
          py::arg("path"), py::arg("flip") = false, py::arg_v("sampler", B::SamplerDesc{}, "SamplerDesc()"),
          "Load a texture from an image file.")
      .def(
          "create_buffer",
          [](B::GraphicsDevice& device, const py::buffer& data, B::BufferUsage usage, const std::string& label) {
            // Must stay alive until createBuffer returns, since the device reads the initial
            // contents from it. Its size also becomes the size in the descriptor: a float32 array
            // with 12 elements requests 48 bytes. Later set_data calls have to fit within the size
            // the buffer reports.
            const ByteBlock bytes(data);
            B::BufferDesc desc{bytes.size(), usage, label};
            return PyBuffer(device.createBuffer(desc, bytes.data()), device.lifetimeToken());
          },
          py::arg("data"), py::arg("usage"), py::arg("label") = "",
          "Create a GPU buffer initialized from a contiguous Python buffer.");

  // This and the profiling records below expose read-only attributes and no constructor, so
  // assigning to one from Python raises AttributeError. They are results to inspect, not settings.
  py::class_<B::ProfilerCapabilities>(m, "ProfilerCapabilities")
      .def_readonly("cpu_scopes", &B::ProfilerCapabilities::cpu_scopes)
      .def_readonly("gpu_timestamps", &B::ProfilerCapabilities::gpu_timestamps)
      .def_readonly("pass_timestamps", &B::ProfilerCapabilities::pass_timestamps)
      .def_readonly("external_timestamps", &B::ProfilerCapabilities::external_timestamps)
      .def_readonly("command_timestamps", &B::ProfilerCapabilities::command_timestamps)
      .def_readonly("in_pass_timestamps", &B::ProfilerCapabilities::in_pass_timestamps)
      .def_readonly("debug_groups", &B::ProfilerCapabilities::debug_groups)
      .def_readonly("timestamp_capacity", &B::ProfilerCapabilities::timestamp_capacity);
  py::enum_<B::ProfileTimingDomain>(m, "ProfileTimingDomain")
      .value("CPU", B::ProfileTimingDomain::CPU)
      .value("GPU", B::ProfileTimingDomain::GPU);
  py::enum_<B::ProfileSampleStatus>(m, "ProfileSampleStatus")
      .value("PENDING", B::ProfileSampleStatus::PENDING)
      .value("READY", B::ProfileSampleStatus::READY)
      .value("UNSUPPORTED", B::ProfileSampleStatus::UNSUPPORTED)
      .value("CAPACITY_EXCEEDED", B::ProfileSampleStatus::CAPACITY_EXCEEDED)
      .value("DROPPED", B::ProfileSampleStatus::DROPPED)
      .value("INVALID", B::ProfileSampleStatus::INVALID)
      .value("DEVICE_LOST", B::ProfileSampleStatus::DEVICE_LOST);
  py::class_<B::ProfileSample>(m, "ProfileSample")
      .def_readonly("sample_id", &B::ProfileSample::sample_id)
      .def_readonly("parent_sample_id", &B::ProfileSample::parent_sample_id)
      .def_readonly("path", &B::ProfileSample::path)
      .def_readonly("domain", &B::ProfileSample::domain)
      .def_readonly("duration_ms", &B::ProfileSample::duration_ms)
      .def_readonly("status", &B::ProfileSample::status)
      .def_property_readonly("available", &B::ProfileSample::available);
  py::class_<B::RenderCounters>(m, "RenderCounters")
      .def_readonly("draw_calls", &B::RenderCounters::draw_calls)
      .def_readonly("indexed_draw_calls", &B::RenderCounters::indexed_draw_calls)
      .def_readonly("instances", &B::RenderCounters::instances)
      .def_readonly("triangles", &B::RenderCounters::triangles)
      .def_readonly("buffer_upload_bytes", &B::RenderCounters::buffer_upload_bytes)
      .def_readonly("texture_upload_bytes", &B::RenderCounters::texture_upload_bytes)
      .def_readonly("external_buffer_bytes", &B::RenderCounters::external_buffer_bytes)
      .def_readonly("buffer_allocations", &B::RenderCounters::buffer_allocations)
      .def_readonly("buffer_allocated_bytes", &B::RenderCounters::buffer_allocated_bytes);
  // Counters, metadata and samples are returned by value, so what Python holds does not point into
  // this profile. Samples become a tuple, which cannot be appended to by mistake. The tuple is
  // rebuilt on each access, so read it once before looping over it by index.
  py::class_<B::FrameProfile>(m, "FrameProfile")
      .def_readonly("capture_id", &B::FrameProfile::capture_id)
      .def_readonly("frame_index", &B::FrameProfile::frame_index)
      .def_readonly("revision", &B::FrameProfile::revision)
      .def_readonly("finalized", &B::FrameProfile::finalized)
      .def_readonly("backend", &B::FrameProfile::backend)
      .def_readonly("gpu_latency_frames", &B::FrameProfile::gpu_latency_frames)
      .def_readonly("dropped_samples", &B::FrameProfile::dropped_samples)
      .def_property_readonly("counters", [](const B::FrameProfile& f) { return f.counters; })
      .def_property_readonly("metadata", [](const B::FrameProfile& f) { return f.metadata; })
      .def_property_readonly("samples", [](const B::FrameProfile& f) { return tupleOf(f.samples); });
  py::class_<B::ScopeProfileSummary>(m, "ScopeProfileSummary")
      .def_readonly("path", &B::ScopeProfileSummary::path)
      .def_readonly("domain", &B::ScopeProfileSummary::domain)
      .def_readonly("sample_count", &B::ScopeProfileSummary::sample_count)
      .def_readonly("ready_frames", &B::ScopeProfileSummary::ready_frames)
      .def_readonly("pending_frames", &B::ScopeProfileSummary::pending_frames)
      .def_readonly("unavailable_frames", &B::ScopeProfileSummary::unavailable_frames)
      .def_readonly("mean_ms", &B::ScopeProfileSummary::mean_ms)
      .def_readonly("median_ms", &B::ScopeProfileSummary::median_ms)
      .def_readonly("p95_ms", &B::ScopeProfileSummary::p95_ms)
      .def_readonly("max_ms", &B::ScopeProfileSummary::max_ms);
  // The scopes are copied into a new tuple on each access, as with FrameProfile.samples.
  py::class_<B::ProfileSummary>(m, "ProfileSummary")
      .def_readonly("capture_id", &B::ProfileSummary::capture_id)
      .def_readonly("frame_count", &B::ProfileSummary::frame_count)
      .def_readonly("first_frame_index", &B::ProfileSummary::first_frame_index)
      .def_readonly("last_frame_index", &B::ProfileSummary::last_frame_index)
      .def_property_readonly("scopes", [](const B::ProfileSummary& s) { return tupleOf(s.scopes); });

  // Members come with bind_renderer_members, once the scene's light records
  // and backends exist for their signatures.
  rendererClass = new py::class_<Renderer>(m, "Renderer",
                                            "Renderer facade for updating renderable resources and draw settings.",
                                            collectableTies());
}

// Second stage of the Renderer binding. It must run after bind_render, which sets rendererClass,
// and after the types used in these signatures are registered. Run it once: pybind11 appends a
// repeated def to the existing overloads instead of replacing them.
void bind_renderer_members() {
  py::class_<Renderer>& r = *rendererClass;
  r.def("set_profiler_enabled", &Renderer::setProfilerEnabled, py::arg("enabled"),
        "Enable CPU/GPU pass profiling at the next frame boundary. Disabled by default.")
      .def_property_readonly("profiler_enabled", &Renderer::profilerEnabled)
      .def_property_readonly("profiler_capabilities", &Renderer::profilerCapabilities)
      .def(
          "latest_frame_profile",
          [](const Renderer& self) -> std::optional<B::FrameProfile> {
            // An empty result becomes None in Python. Otherwise the profile is copied, so the
            // Python object does not change when the profiler updates the frame; a caller waiting
            // for a newer revision or for finalized has to ask again.
            auto latest = self.getProfiler().latestFrameProfile();
            if (!latest) return std::nullopt;
            return *latest;
          },
          "Return an immutable snapshot of the latest captured frame, or None.")
      .def(
          "frame_profile_history",
          [](const Renderer& self) {
            // The entries are pointers, and each frame is copied in full, samples included, before
            // it is moved into its Python object. Polling code that needs only the newest frame is
            // cheaper with latest_frame_profile.
            const auto history = self.getProfiler().frameProfileHistory();
            py::tuple result(history.size());
            for (size_t i = 0; i < history.size(); ++i) result[i] = py::cast(B::FrameProfile(*history[i]));
            return result;
          },
          "Return up to 240 immutable frame snapshots, oldest first.")
      .def("export_profile_json", &Renderer::exportProfileJson, py::arg("path"), py::kw_only(),
           py::arg("max_frames") = 240,
           "Write up to max_frames raw snapshots and latest-capture summary without GPU waits.")
      .def("profile_summary", &Renderer::profileSummary, py::kw_only(), py::arg("max_frames") = 240,
           "Summarize the latest capture using complete per-frame scope sums; max_frames is 1..240.")
      .def("device", &Renderer::getDevice, py::return_value_policy::reference,
           "Return the graphics device owned by this renderer.")
      .def(
          "create_scene_hook_pipeline",
          [](Renderer& self, const SceneHookPipelineDesc& desc) {
            B::GraphicsDevice* device = self.getDevice();
            auto pipeline = self.createSceneHookPipeline(desc);
            // The pipeline gets the same lifetime token as textures and buffers from this device,
            // so all three wrappers follow the same rule when the device ends.
            return PyPipeline(std::move(pipeline), device->lifetimeToken());
          },
          py::arg("desc"), "Create a custom graphics pipeline compatible with the scene render targets.")
      .def(
          "add_render_hook",
          [](Renderer& self, RenderHookPhase phase, const py::function& callback) {
            // The callable sits behind a shared_ptr so that copying the hook lambda only bumps a
            // C++ counter. Capturing a py::function directly would change Python reference counts
            // on each copy, which is allowed only with the GIL held.
            auto callable = std::make_shared<PythonCallable>(callback);
            return self.addRenderHook(phase, [callable](RenderHookContext& context) {
              // The renderer may invoke the hook from code that does not hold the GIL; acquiring
              // it is also fine if this thread already has it. It has to be the first local, so
              // that it is released last, after the Python objects created by the call are gone.
              py::gil_scoped_acquire gil;
              // Each call gets its own flag. An encoder stored during one frame therefore stays
              // disabled even while the same hook is running again in a later frame.
              const auto active = std::make_shared<bool>(true);
              // Clears the flag from a destructor so that it happens on a normal return and also
              // when the callback raises. With a plain assignment after the call, an exception
              // would leave stored encoders usable after the pass.
              struct Close {
                const std::shared_ptr<bool>& active;
                ~Close() { *active = false; }
              } close{active};
              // The scope is passed as a value, and whatever Python keeps of it shares the flag
              // that Close clears. The callback's return value is ignored, and a Python exception
              // leaves here as error_already_set and travels on to the code that ran the hook.
              callable->get()(HookScope{&context, active});
            });
          },
          py::arg("phase"), py::arg("callback"),
          "Run a Python command-recording callback at a scene render phase. Keep all referenced pipelines and "
          "buffers alive until removal.")
      .def("remove_render_hook", &Renderer::removeRenderHook, py::arg("handle"),
           "Remove a previously registered render hook.")
      .def(
          "set_point_lights",
          [](Renderer& self, std::vector<Scene::PointLight> lights) { self.setPointLights(std::move(lights)); },
          py::arg("lights"), "Store point lights for renderers/shaders that support them.")
      .def(
          "point_lights",
          [](const Renderer& self) {
            // Without a device the result is an empty list and the renderer's stored lights are
            // not consulted. In either case Python receives a new list, so appending to it does
            // not change the renderer; pass the edited list to set_point_lights.
            return self.getDevice() ? self.pointLights() : std::vector<Scene::PointLight>{};
          },
          "Return stored point lights.")
      .def(
          "set_spot_lights",
          [](Renderer& self, std::vector<Scene::SpotLight> lights) { self.setSpotLights(std::move(lights)); },
          py::arg("lights"), "Store spot lights for renderers/shaders that support them.")
      .def(
          "spot_lights",
          [](const Renderer& self) {
            // Same rule as point_lights: an empty list without a device, and otherwise a separate
            // list that has to be passed back through set_spot_lights.
            return self.getDevice() ? self.spotLights() : std::vector<Scene::SpotLight>{};
          },
          "Return stored spot lights.")
      .def("sync_scene_lights", &Renderer::syncSceneLights, py::arg("scene").none(true),
           "Sync renderer lights from /lights scene prims. Intended for diagnostics and tests.")
      .def(
          "update_renderable_transforms",
          [](Renderer& self, uint32_t handle, const MatrixArray& transforms, const py::object& colors) {
            // The number of matrices read here is the instance count that the colors are checked
            // against below.
            const InstanceMatrices matrices = instanceMatrixView(transforms, "transforms");
            // None is passed on as a null pointer, which keeps "no colors given" distinct from an
            // empty color array.
            if (colors.is_none()) return self.updateRenderableTransforms(handle, matrices, nullptr);
            std::vector<glm::vec4> values = optionalVec4Array(colors, "colors");
            // One color is repeated for all instances: 1 color with 100 transforms becomes 100
            // entries. 100 colors with 100 transforms pass unchanged, and 50 with 100 raise
            // ValueError. A single color with one or zero transforms is passed on as it is.
            if (values.size() == 1 && matrices.size() > 1) values.assign(matrices.size(), values.front());
            else if (values.size() != matrices.size() && values.size() != 1)
              throw py::value_error("colors must have length 1 or match transforms");
            self.updateRenderableTransforms(handle, matrices, &values);
          },
          py::arg("handle"), py::arg("transforms"), py::arg("colors") = py::none(),
          "Replace instance transforms, optionally with per-instance colors.")
      .def(
          "set_renderable_colors",
          [](Renderer& self, uint32_t handle, const FloatArray& colors) {
            // The colors are forwarded in the number given. Repeating a single color for all
            // instances is done in update_renderable_transforms, not in this binding.
            self.setRenderableColors(handle, vec4Array(colors, "colors"));
          },
          py::arg("handle"), py::arg("colors"), "Set per-instance colors for a renderable.")
      .def("set_renderable_external_buffer", &Renderer::setRenderableExternalBuffer, py::arg("handle"),
           py::arg("descriptor"), "Attach an external CPU/GPU transform buffer to a renderable.")
      .def("map_renderable_cuda_transform_buffers", &Renderer::mapRenderableCudaTransformBuffers,
           py::arg("handles"), py::arg("count"), py::arg("device_id"), py::arg("stream_handle") = 0,
           "Map multiple renderable transform VBOs for direct CUDA writes.")
      .def("unmap_renderable_cuda_transform_buffers", &Renderer::unmapRenderableCudaTransformBuffers,
           py::arg("handles"), py::arg("device_id"), py::arg("stream_handle") = 0,
           "Unmap transform VBOs after direct CUDA writes.")
      .def("set_renderable_double_sided", &Renderer::setRenderableDoubleSided, py::arg("handle"),
           py::arg("enabled") = true, "Enable or disable double-sided rendering for a renderable.")
      .def("set_renderable_casts_shadow", &Renderer::setRenderableCastsShadow, py::arg("handle"),
           py::arg("enabled") = true, "Enable or disable shadow casting for a renderable.")
      .def("set_renderable_alpha_mode", &Renderer::setRenderableAlphaMode, py::arg("handle"), py::arg("mode"),
           py::arg("cutoff") = 0.5f, "Select opaque, alpha-mask, or alpha-blend rendering.")
      .def(
          "set_renderable_texture",
          [](Renderer& self, uint32_t handle, const PyTexture* texture, TextureRole role) {
            // This overload must stay registered before the slot one. pybind11 tries overloads in
            // order, and an enum value can also convert to an integer, so the slot version could
            // otherwise take a TextureRole as a raw slot number. A call with only a handle and a
            // texture does not match here, because role has no default, and falls through to slot
            // 0.
            setRendererTexture(self, handle, texture, textureSlotForRole(role));
          },
          py::arg("handle"), py::arg("texture").none(true), py::arg("role"),
          "Attach a texture to a renderable using a material texture role.")
      .def(
          "set_renderable_texture",
          [](Renderer& self, uint32_t handle, const PyTexture* texture, int slot) {
            // Both overloads end in setRendererTexture with a slot number, so a texture bound by
            // role is replaced by a later one bound to the same raw slot.
            setRendererTexture(self, handle, texture, slot);
          },
          py::arg("handle"), py::arg("texture").none(true), py::arg("slot") = 0,
          "Attach a texture to a renderable using a raw texture slot.")
      .def(
          "update_renderable_geometry",
          [](Renderer& self, uint32_t handle, const FloatArray& positions, const py::object& normals) {
            // Conversion and the length check finish before the renderer is called, so a bad array
            // raises without changing the renderable. With normals omitted, g.normals is empty.
            const DynamicGeometry g = dynamicGeometry(positions, normals);
            self.updateRenderableGeometry(handle, g.positions, g.normals);
          },
          py::arg("handle"), py::arg("positions"), py::arg("normals") = py::none(),
          "Update dynamic vertex positions and optional normals.")
      .def(
          "update_renderable_skinning_matrices",
          [](Renderer& self, uint32_t handle, const FloatArray& bones) {
            // NumPy arrays are row-major by default while glm stores matrices by column. The
            // translation of a bone sits at flat indices 3, 7 and 11 in the array but at 12, 13
            // and 14 in a glm matrix, so the data cannot be copied across as one block.
            self.updateRenderableSkinningMatrices(handle, mat4RowMajorArray(bones, "bone_matrices"));
          },
          py::arg("handle"), py::arg("bone_matrices"), "Update bone matrices for a skinned renderable.");
}

// Shared by both set_renderable_texture overloads. The renderer receives a raw pointer, so this
// function also holds a reference to the Python texture, which keeps it alive while bound. A null
// texture clears the binding.
void setRendererTexture(Renderer& renderer, uint32_t handle, const PyTexture* texture, int slot) {
  B::Texture* raw = texture ? texture->pointer() : nullptr;
  // Runs before the held reference is changed. The renderer has then already switched to the new
  // texture when the old one may be released, and if this call throws, the earlier reference is
  // still in place.
  renderer.setRenderableTexture(handle, raw, slot);
  // Held per (handle, slot) until rebound or the renderer ends.
  const uint64_t key = (static_cast<uint64_t>(handle) << 32) | static_cast<uint32_t>(slot);
  // The handle fills the upper 32 bits of the key and the slot the lower 32: handle 5 with slot 2
  // gives 21474836482. Narrowing the slot to uint32_t first keeps a negative value from spreading
  // its sign bits over the handle. Casting the pointer finds the existing Python object rather
  // than making a second wrapper, and None takes its place when the slot is cleared.
  holdReference(&renderer, key, renderer.lifetimeToken(), texture ? py::cast(texture) : py::none());
}

}  // namespace HX::Python
