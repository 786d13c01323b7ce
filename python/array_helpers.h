#pragma once
// Array exchange between Python and the engine. Every float array argument of
// a binding is a C-contiguous float32 `FloatArray` (NumPy converts whatever
// the caller passes, with forced casting, before the binding body runs). The
// views below point into that array without copying and are valid only for
// the duration of the binding call. Bad shapes raise ValueError (through
// pybind11::value_error) with the argument's name followed by a fixed suffix.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Pointer to the first element and element count; (nullptr, 0) for an empty
// one-dimensional array of vectors or matrices.
template <typename T>
struct ArrayView {
  const T* data = nullptr;
  size_t count = 0;
  const T& operator[](size_t i) const { return data[i]; }
};

ArrayView<glm::vec3> vec3ArrayView(const FloatArray& array, const char* name);  // [3] or [N, 3]
ArrayView<glm::vec4> vec4ArrayView(const FloatArray& array, const char* name);  // [4] or [N, 4]
ArrayView<float> mat4ArrayView(const FloatArray& array, const char* name);      // count = matrices of 16 floats
ArrayView<float> floatVectorView(const FloatArray& array, const char* name);    // [N], [1, N] or [N, 1]
std::vector<glm::vec3> vec3Array(const FloatArray& array, const char* name);
std::vector<glm::vec4> vec4Array(const FloatArray& array, const char* name);
// Blocks of 16 read row-major: element (r, c) is float 4r + c of the block.
std::vector<glm::mat4> mat4RowMajorArray(const FloatArray& array, const char* name);

// New one-dimensional float32 arrays holding copies.
py::array_t<float> floatArrayFromVector(const std::vector<float>& values);
py::array_t<float> floatArrayFromValues(const float* values, size_t count);
// New float32 array [N, 3].
py::array_t<float> floatArrayFromVec3Vector(const std::vector<glm::vec3>& values);

// Exactly 3 (4) items of a Python sequence; ValueError name + " input must
// have exactly 3 values" (" input must have exactly 4 xyzw values").
glm::vec3 vec3FromSequence(const py::sequence& seq, const char* name);
glm::quat quatFromXYZWSequence(const py::sequence& seq, const char* name);

// N floats from an object with the buffer protocol, in memory order; empty
// for anything else (lists and tuples are no buffers). A buffer of another
// element count raises ValueError name + " expected exactly N values".
template <size_t N>
std::optional<std::array<float, N>> fixedFloatArray(const py::handle& value, const char* name);

// Engine handles report use after release as std::logic_error; the Python
// face of that is RuntimeError with the engine's text, which is what pybind11
// gives for any std::exception it has no closer mapping for.

}  // namespace HX::Python
