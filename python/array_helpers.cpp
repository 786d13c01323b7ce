/*
 * Checks the shapes of arrays coming from Python and exposes them as pointer-and-count views, or
 * copies them into glm values and new NumPy arrays. vectorCount and matrixCount decide which
 * shapes are accepted and how many items they hold; the view functions pair that count with the
 * array's data pointer, and the copying readers build on the views. This relies on the arrays
 * being C-contiguous, since strides are not consulted. Short fixed-size inputs take a separate
 * path, through either the sequence protocol or the buffer protocol.
 */
#include "python/array_helpers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/array_messages.h"

namespace HX::Python {

namespace {

// `name` + `suffix` + ", got [<shape>]": the shape that came as well as the
// ones that would do.
[[noreturn]] void shapeError(const char* name, const char* suffix, const py::array& given) {
  throw py::value_error(std::string(name) + suffix + ", got " + shapeText(given));
}

// Count of N-float vectors in an array of shape [0], [N] or [K, N].
size_t vectorCount(const FloatArray& array, size_t n, const char* name, const char* suffix) {
  // A flat array is not split into vectors: for n = 3, shape [6] raises while [2, 3] gives 2.
  // Shape [0, 3] gives 0 through the two-dimensional case, but [0, 4] raises because the width is
  // still checked.
  const auto ndim = array.ndim();
  if (ndim == 1 && array.shape(0) == 0) return 0;
  if (ndim == 1 && static_cast<size_t>(array.shape(0)) == n) return 1;
  if (ndim == 2 && static_cast<size_t>(array.shape(1)) == n) return static_cast<size_t>(array.shape(0));
  shapeError(name, suffix, array);
}

// T must be tightly packed floats, since its size gives the row width (12 bytes for glm::vec3
// means 3) and the array memory is reinterpreted as T without a copy.
template <typename T>
ArrayView<T> vectorView(const FloatArray& array, const char* name, const char* suffix) {
  const size_t n = sizeof(T) / sizeof(float);
  const size_t count = vectorCount(array, n, name, suffix);
  if (count == 0) return {};
  return {reinterpret_cast<const T*>(array.data()), count};
}

constexpr const char* kVec3Suffix = " expected shape [3] or [N, 3]";
constexpr const char* kVec4Suffix = " expected shape [4] or [N, 4]";

// Count of 16-value matrices in an array of shape [0], [16], [4, 4], [N, 16]
// or [N, 4, 4].
size_t matrixCount(const py::array& array, const char* name) {
  // The accepted shapes do not overlap: [4, 4] is one matrix, [4, 16] is four and [4, 4, 4] is
  // also four. Shapes [0, 16] and [0, 4, 4] are valid and give 0.
  constexpr const char* suffix = " expected shape [16], [4, 4], [N, 16], or [N, 4, 4]";
  const auto ndim = array.ndim();
  size_t count = 0;
  if (ndim == 1 && (array.shape(0) == 0 || array.shape(0) == 16)) {
    count = array.shape(0) == 0 ? 0 : 1;
  } else if (ndim == 2 && array.shape(0) == 4 && array.shape(1) == 4) {
    count = 1;
  } else if (ndim == 2 && array.shape(1) == 16) {
    count = static_cast<size_t>(array.shape(0));
  } else if (ndim == 3 && array.shape(1) == 4 && array.shape(2) == 4) {
    count = static_cast<size_t>(array.shape(0));
  } else {
    shapeError(name, suffix, array);
  }
  return count;
}

}  // namespace

std::string shapeText(const py::array& array) {
  return HX::shapeText(std::vector<std::int64_t>(array.shape(), array.shape() + array.ndim()));
}

ArrayView<glm::vec3> vec3ArrayView(const FloatArray& array, const char* name) {
  return vectorView<glm::vec3>(array, name, kVec3Suffix);
}

ArrayView<glm::vec4> vec4ArrayView(const FloatArray& array, const char* name) {
  return vectorView<glm::vec4>(array, name, kVec4Suffix);
}

ArrayView<float> mat4ArrayView(const FloatArray& array, const char* name) {
  const size_t count = matrixCount(array, name);
  if (count == 0) return {};
  return {array.data(), count};
}

// The item size, 8 or 4 bytes, selects the pointer type handed to InstanceMatrices. The values
// stay in the array, so nothing is converted here.
InstanceMatrices instanceMatrixView(const MatrixArray& value, const char* name) {
  const size_t count = matrixCount(value.array, name);
  if (count == 0) return {};
  // The caster lets only float32 and float64 through.
  if (value.array.itemsize() == sizeof(double)) return {static_cast<const double*>(value.array.data()), count};
  return {static_cast<const float*>(value.array.data()), count};
}

ArrayView<float> floatVectorView(const FloatArray& array, const char* name) {
  const auto ndim = array.ndim();
  // A scalar has no dimension to count, so it gets its own message before the shape cases.
  if (ndim == 0) shapeError(name, " expected a 1D array", array);
  size_t count = 0;
  if (ndim == 1) {
    count = static_cast<size_t>(array.shape(0));
  } else if (ndim == 2 && array.shape(0) == 1) {
    count = static_cast<size_t>(array.shape(1));
  } else if (ndim == 2 && array.shape(1) == 1) {
    count = static_cast<size_t>(array.shape(0));
  } else {
    shapeError(name, " expected shape [N], [1, N], or [N, 1]", array);
  }
  // An empty array keeps its data pointer here instead of becoming null, so callers must test
  // count rather than data.
  return {array.data(), count};
}

std::vector<glm::vec3> vec3Array(const FloatArray& array, const char* name) {
  const auto view = vec3ArrayView(array, name);
  return std::vector<glm::vec3>(view.data, view.data + view.count);
}

std::vector<glm::vec4> vec4Array(const FloatArray& array, const char* name) {
  const auto view = vec4ArrayView(array, name);
  return std::vector<glm::vec4>(view.data, view.data + view.count);
}

// glm indexes the column first, so m[c][r] receives row r, column c of the block. Floats 3, 7 and
// 11 therefore end up in m[3], the translation column.
std::vector<glm::mat4> mat4RowMajorArray(const FloatArray& array, const char* name) {
  const auto view = mat4ArrayView(array, name);
  std::vector<glm::mat4> result;
  result.reserve(view.count);
  for (size_t i = 0; i < view.count; ++i) {
    const float* p = view.data + 16 * i;
    glm::mat4 m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[c][r] = p[4 * r + c];
    result.push_back(m);
  }
  return result;
}

py::array_t<float> floatArrayFromValues(const float* values, size_t count) {
  py::array_t<float> result(static_cast<py::ssize_t>(count));
  // With a count of 0 the source pointer is not read, so it may be null.
  if (count) std::memcpy(result.mutable_data(), values, count * sizeof(float));
  return result;
}

py::array_t<float> floatArrayFromVector(const std::vector<float>& values) {
  return floatArrayFromValues(values.data(), values.size());
}

py::array_t<float> floatArrayFromVec3Vector(const std::vector<glm::vec3>& values) {
  py::array_t<float> result({static_cast<py::ssize_t>(values.size()), py::ssize_t{3}});
  // Copying in one block depends on glm::vec3 being exactly three packed floats, matching a row of
  // the [N, 3] array.
  if (!values.empty()) std::memcpy(result.mutable_data(), values.data(), values.size() * sizeof(glm::vec3));
  return result;
}

namespace {

// Items are fetched from the last to the first, so a short sequence whose
// length lies fails on the first fetch rather than after a partial read.
template <size_t N>
std::array<float, N> sequenceFloats(const py::sequence& seq, const char* name, const char* suffix) {
  const Py_ssize_t length = PySequence_Length(seq.ptr());
  // A negative length means Python has already set an exception, which is passed on unchanged.
  if (length < 0) throw py::error_already_set();
  if (static_cast<size_t>(length) != N)
    throw py::value_error(std::string(name) + suffix + ", got " + std::to_string(length));
  std::array<float, N> values{};
  // The test happens before the decrement, so the unsigned index runs from N - 1 down to 0 without
  // wrapping.
  for (size_t k = N; k-- > 0;) values[k] = seq[k].cast<float>();
  return values;
}

}  // namespace

glm::vec3 vec3FromSequence(const py::sequence& seq, const char* name) {
  const auto v = sequenceFloats<3>(seq, name, " input must have exactly 3 values");
  return {v[0], v[1], v[2]};
}

glm::quat quatFromXYZWSequence(const py::sequence& seq, const char* name) {
  const auto v = sequenceFloats<4>(seq, name, " input must have exactly 4 xyzw values");
  return glm::quat(v[3], v[0], v[1], v[2]);  // glm takes w first
}

// An empty result means the value could not be read as a float buffer, whereas a readable buffer
// of the wrong size raises. Only the total element count matters, so a [2, 2] array is accepted
// for N = 4.
template <size_t N>
std::optional<std::array<float, N>> fixedFloatArray(const py::handle& value, const char* name) {
  if (!value || !PyObject_CheckBuffer(value.ptr())) return std::nullopt;
  // release gives up the reference and reinterpret_steal below takes it over without adding
  // another, so the converted array is freed on return. The floats are copied out before that.
  PyObject* converted = FloatArray::ensure(value).release().ptr();
  if (!converted) {
    PyErr_Clear();
    return std::nullopt;
  }
  const auto array = py::reinterpret_steal<FloatArray>(converted);
  if (static_cast<size_t>(array.size()) != N)
    throw py::value_error(std::string(name) + " expected exactly " + std::to_string(N) + " values, got " +
                          std::to_string(array.size()));
  std::array<float, N> values{};
  std::memcpy(values.data(), array.data(), N * sizeof(float));
  return values;
}

// The header only declares the template, so other source files can link just the sizes
// instantiated here; a new N needs its own line.
template std::optional<std::array<float, 2>> fixedFloatArray<2>(const py::handle&, const char*);
template std::optional<std::array<float, 3>> fixedFloatArray<3>(const py::handle&, const char*);
template std::optional<std::array<float, 4>> fixedFloatArray<4>(const py::handle&, const char*);
template std::optional<std::array<float, 9>> fixedFloatArray<9>(const py::handle&, const char*);
template std::optional<std::array<float, 16>> fixedFloatArray<16>(const py::handle&, const char*);

}  // namespace HX::Python
