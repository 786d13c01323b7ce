#pragma once
// Array exchange between Python and the engine. Every float array argument of
// a binding is a C-contiguous float32 `FloatArray` (NumPy converts whatever
// the caller passes, with forced casting, before the binding body runs). The
// views below point into that array without copying and are valid only for
// the duration of the binding call. Bad shapes raise ValueError (through
// pybind11::value_error) with the argument's name, the shapes it takes and
// the one it got ("kps expected shape [N], [1, N], or [N, 1], got [2, 12]").
// An [N, 1] or [1, N] array is taken as N values wherever [N] is.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "render/instance_arrays.h"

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

// "[2, 12]": an array's shape as the shape messages write it ("[]" for a scalar).
std::string shapeText(const py::array& array);

ArrayView<glm::vec3> vec3ArrayView(const FloatArray& array, const char* name);  // [3] or [N, 3]
ArrayView<glm::vec4> vec4ArrayView(const FloatArray& array, const char* name);  // [4] or [N, 4]
ArrayView<float> mat4ArrayView(const FloatArray& array, const char* name);      // count = matrices of 16 floats
ArrayView<float> floatVectorView(const FloatArray& array, const char* name);    // [N], [1, N] or [N, 1]
std::vector<glm::vec3> vec3Array(const FloatArray& array, const char* name);
std::vector<glm::vec4> vec4Array(const FloatArray& array, const char* name);
// Blocks of 16 read row-major: element (r, c) is float 4r + c of the block.
std::vector<glm::mat4> mat4RowMajorArray(const FloatArray& array, const char* name);

// A matrix-array argument ([16], [4, 4], [N, 16] or [N, 4, 4], blocks of 16
// values as stored) that reaches the engine without a conversion copy:
// C-contiguous, aligned, native float32 and float64 arrays are read in place
// (float64 narrowed where the engine copies them); anything else goes through
// NumPy's float32 conversion first, exactly as a FloatArray argument does,
// and its signature text is FloatArray's.
struct MatrixArray {
  py::array array;  // float32 or float64, C-contiguous
};
// The matrices of `value` (valid while it lives); shape errors as
// mat4ArrayView's.
InstanceMatrices instanceMatrixView(const MatrixArray& value, const char* name);

// New one-dimensional float32 arrays holding copies.
py::array_t<float> floatArrayFromVector(const std::vector<float>& values);
py::array_t<float> floatArrayFromValues(const float* values, size_t count);
// New float32 array [N, 3].
py::array_t<float> floatArrayFromVec3Vector(const std::vector<glm::vec3>& values);

// Exactly 3 (4) items of a Python sequence; ValueError name + " input must
// have exactly 3 values" (" input must have exactly 4 xyzw values") + ", got "
// + the length.
glm::vec3 vec3FromSequence(const py::sequence& seq, const char* name);
glm::quat quatFromXYZWSequence(const py::sequence& seq, const char* name);

// N floats from an object with the buffer protocol, in memory order; empty
// for anything else (lists and tuples are no buffers). A buffer of another
// element count raises ValueError name + " expected exactly N values, got M".
template <size_t N>
std::optional<std::array<float, N>> fixedFloatArray(const py::handle& value, const char* name);

// Engine handles report use after release as std::logic_error; the Python
// face of that is RuntimeError with the engine's text, which is what pybind11
// gives for any std::exception it has no closer mapping for.

}  // namespace HX::Python

namespace pybind11::detail {

template <>
struct type_caster<HX::Python::MatrixArray> {
  using FloatArray = HX::Python::FloatArray;
  PYBIND11_TYPE_CASTER(HX::Python::MatrixArray, handle_type_name<FloatArray>::name);

  bool load(handle src, bool convert) {
    using Doubles = array_t<double, array::c_style>;
    // In the conversion pass only, as FloatArray would convert it then.
    if (convert && Doubles::check_(src) && (reinterpret_borrow<array>(src).flags() & npy_api::NPY_ARRAY_ALIGNED_)) {
      value.array = reinterpret_borrow<array>(src);
      return true;
    }
    make_caster<FloatArray> floats;
    if (!floats.load(src, convert)) return false;
    value.array = cast_op<FloatArray&&>(std::move(floats));
    return true;
  }
};

}  // namespace pybind11::detail
