#pragma once
// What the rendering, material and scene binding units share: the Python
// classes of device objects and the conversions of optional array arguments.
#include <cstdint>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "backend/graphics_device.h"
#include "python/array_helpers.h"
#include "python/lifetimes.h"

namespace HX {
class Renderer;
}

namespace HX::Python {

using PyTexture = DeviceObject<Backend::Texture>;
using PyBuffer = DeviceObject<Backend::Buffer>;
using PyPipeline = DeviceObject<Backend::GraphicsPipeline>;

// Any object NumPy converts to float32 (its own conversion errors propagate
// unchanged), read as [N, 4] / [N, 3] under `name`.
std::vector<glm::vec4> optionalVec4Array(const py::object& value, const char* name);
std::vector<glm::vec3> optionalVec3Array(const py::object& value, const char* name);
// Dynamic vertex positions and optional normals (None: none), checked:
// ValueError "normals must match positions length".
struct DynamicGeometry {
  std::vector<glm::vec3> positions, normals;
};
DynamicGeometry dynamicGeometry(const FloatArray& positions, const py::object& normals);
// Binds `texture` (None clears) to a renderable slot and holds its Python
// object there until rebound or the renderer ends.
void setRendererTexture(Renderer& renderer, uint32_t handle, const PyTexture* texture, int slot);

// A read-write list attribute exchanged as a whole: reading gives a new list
// of copies (never references into the vector), assigning replaces it.
template <class Class, class C, class T, class... Extra>
void defList(Class& cls, const char* name, std::vector<T> C::*member, const Extra&... extra) {
  cls.def_property(
      name, [member](const C& self) { return std::vector<T>(self.*member); },
      [member](C& self, std::vector<T> values) { self.*member = std::move(values); }, extra...);
}

// Renderer members, registered once the scene types they name exist.
void bind_renderer_members();

}  // namespace HX::Python
