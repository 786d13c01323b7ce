// Vec2, Vec3, Vec4, Quat, Mat3 and Mat4: Python value classes over GLM's
// single-precision types, each with an implicit conversion from any object
// (constructor overload 2), so a binding parameter of one of these types also
// takes tuples, lists, arrays and objects with the right attributes.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "python/array_helpers.h"
#include "python/bind_units.h"

namespace HX::Python {

namespace {

// printf into a string sized by a first dry run (finite floats near FLT_MAX
// print with 39 digits before the point).
template <typename... T>
std::string formatFloats(const char* format, T... values) {
  // The dry run returns the length without the terminating zero: "hx.vec2(%.2f, %.2f)" with 1 and
  // 2 gives 19, the length of "hx.vec2(1.00, 2.00)".
  const int size = std::snprintf(nullptr, 0, format, static_cast<double>(values)...);
  std::string text(static_cast<size_t>(size), '\0');
  // snprintf counts the terminator in its limit, so the limit must be size() + 1 or the last
  // character is cut; the extra zero lands on the string's own terminator.
  std::snprintf(text.data(), text.size() + 1, format, static_cast<double>(values)...);
  return text;
}

// The cast converts, so Python ints and objects with __float__ are accepted. A value that cannot
// become a float raises out of the whole conversion; the next form is not tried.
float toFloat(const py::handle& value) { return value.cast<float>(); }

// py::hasattr reports an attribute whose getter raises as missing, so such an object moves on to
// the next form.
bool hasAttributes(const py::handle& obj, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!py::hasattr(obj, n)) return false;
  return true;
}

// Length hint with default 0; a failing hint counts as no match.
Py_ssize_t lengthHint(const py::handle& obj) {
  const Py_ssize_t hint = PyObject_LengthHint(obj.ptr(), 0);
  if (hint < 0) {
    // The failed call left a Python exception set. It has to be cleared, because the callers go on
    // to raise an error of their own.
    PyErr_Clear();
    return -1;
  }
  return hint;
}

// Length of an object that passes the sequence check; -1 for other objects.
Py_ssize_t sequenceLength(const py::handle& obj) {
  // The sequence check is false for a dict, so dicts stop here, while lengthHint lets them
  // through. A failing __len__ is passed on as the exception it raised.
  if (!PySequence_Check(obj.ptr())) return -1;
  const Py_ssize_t length = PySequence_Length(obj.ptr());
  if (length < 0) throw py::error_already_set();
  return length;
}

// Vec2 and Vec3: instance, buffer, attributes, then length hint and items.
template <typename V>
V smallVectorFromObject(const py::object& obj, const char* name, std::initializer_list<const char*> attributes,
                        const char* failure) {
  constexpr int n = V::length();
  if (py::isinstance<V>(obj)) return obj.cast<V>();
  if (auto values = fixedFloatArray<n>(obj, name)) {
    V v;
    for (int i = 0; i < n; ++i) v[i] = (*values)[i];
    return v;
  }
  if (hasAttributes(obj, attributes)) {
    V v;
    int i = 0;
    // The order of the names decides the component: with {"x", "y", "z"} the value of y goes to
    // v[1].
    for (const char* a : attributes) v[i++] = toFloat(obj.attr(a));
    return v;
  }
  // Items are fetched by integer key through the general lookup, so the dict {0: 1.0, 1: 2.0} also
  // gives Vec2(1, 2). A bare number has hint 0 and matches no size.
  if (lengthHint(obj) == n) {
    V v;
    for (int i = 0; i < n; ++i) v[i] = toFloat(obj[py::int_(i)]);
    return v;
  }
  throw py::value_error(failure);
}

// Tries buffer, attributes, then sequence. There is no instance test, since a Vec4 has the four
// attributes itself. A refusal is a RuntimeError in Python, where Vec2 and Vec3 raise ValueError.
glm::vec4 vec4FromObject(const py::object& obj) {
  if (auto values = fixedFloatArray<4>(obj, "Vec4")) return {(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
  if (hasAttributes(obj, {"x", "y", "z", "w"}))
    return {toFloat(obj.attr("x")), toFloat(obj.attr("y")), toFloat(obj.attr("z")), toFloat(obj.attr("w"))};
  if (sequenceLength(obj) == 4) {
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    return {toFloat(seq[0]), toFloat(seq[1]), toFloat(seq[2]), toFloat(seq[3])};
  }
  throw std::runtime_error("Cannot convert to vec4");
}

// Positional input is read as w, x, y, z, so [1, 0, 0, 0] is the identity; an object with the four
// attributes is read by name. Lists in x, y, z, w order have to go through from_xyzw.
glm::quat quatFromObject(const py::object& obj) {
  if (auto v = fixedFloatArray<4>(obj, "Quat")) return glm::quat((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  if (hasAttributes(obj, {"w", "x", "y", "z"}))
    return glm::quat(toFloat(obj.attr("w")), toFloat(obj.attr("x")), toFloat(obj.attr("y")), toFloat(obj.attr("z")));
  if (sequenceLength(obj) == 4) {
    const auto seq = py::reinterpret_borrow<py::sequence>(obj);
    return glm::quat(toFloat(seq[0]), toFloat(seq[1]), toFloat(seq[2]), toFloat(seq[3]));
  }
  throw std::runtime_error("Cannot convert to quat");
}

// Matrices: an instance is copied; a buffer is read in storage order (array
// row i becomes column i); a nested sequence gives one column per row.
template <typename M>
M matrixFromObject(const py::object& obj, const char* name, const char* failure) {
  constexpr int n = M::length();
  // An instance must be taken before the buffer test. The buffer a matrix exports is indexed (row,
  // column), while the buffer path below turns array rows into columns, so going through it would
  // transpose the matrix.
  if (py::isinstance<M>(obj)) return obj.cast<M>();
  M m(1.0f);
  if (PyObject_CheckBuffer(obj.ptr())) {
    // ensure gives an empty object instead of throwing, and release hands its reference to the
    // steal below. When the conversion fails, the object may still be read as a nested sequence.
    PyObject* converted = FloatArray::ensure(obj).release().ptr();
    if (!converted) {
      PyErr_Clear();
    } else {
      const auto array = py::reinterpret_steal<FloatArray>(converted);
      // The total is what counts, not the shape: for Mat4 a flat array of 16 values passes as well
      // as a 4 by 4 one.
      if (array.size() != n * n)
        throw py::value_error(std::string(name) + " expected exactly " + std::to_string(n * n) + " values");
      // Array element i * n + k lands in m[i][k]. For Mat4, element 13 (row 3, column 1) becomes
      // m[3][1], the y translation.
      std::memcpy(&m[0][0], array.data(), sizeof(M));
      return m;
    }
  }
  if (sequenceLength(obj) == n) {
    const auto rows = py::reinterpret_borrow<py::sequence>(obj);
    for (int i = 0; i < n; ++i) {
      const auto row = rows[i].cast<py::sequence>();
      if constexpr (n == 3) {
        // Items past the third are ignored, and a shorter row raises from the item access.
        for (int k = 0; k < 3; ++k) m[i][k] = toFloat(row[k]);
      } else {
        // A row of another length leaves that column as in the identity.
        if (sequenceLength(row) == 4)
          for (int k = 0; k < 4; ++k) m[i][k] = toFloat(row[k]);
      }
    }
    return m;
  }
  throw py::value_error(failure);
}

// Prints rows as in written mathematics although m is indexed column first, so the translation
// m[3] of a Mat4 shows as the last column of the text.
template <typename M>
std::string matrixRepr(const M& m, const char* name) {
  constexpr int n = M::length();
  std::ostringstream out;
  out << name << "(\n";
  for (int r = 0; r < n; ++r) {
    out << "  [";
    for (int c = 0; c < n; ++c) out << (c ? ", " : "") << m[c][r];
    out << "]" << (r + 1 < n ? ",\n" : "\n");
  }
  out << ")";
  return out.str();
}

// Column-major storage seen with (row, column) indices.
template <typename M>
py::buffer_info matrixBuffer(M& m) {
  // A step down a row is one float and a step along a row is a whole column. In a Mat4, entry (1,
  // 3) lies at 1 * 4 + 3 * 16 = 52 bytes, which is m[3][1]. The buffer points into the matrix, so
  // writes through an uncopied view change it.
  constexpr py::ssize_t n = M::length();
  return py::buffer_info(&m[0][0], sizeof(float), py::format_descriptor<float>::format(), 2, {n, n},
                         {py::ssize_t(sizeof(float)), py::ssize_t(n * sizeof(float))});
}

// Exposes the vector's own floats without a copy, so writing through a NumPy view changes the
// Python object.
template <typename V>
py::buffer_info vectorBuffer(V& v) {
  return py::buffer_info(&v[0], sizeof(float), py::format_descriptor<float>::format(), 1, {py::ssize_t(V::length())},
                         {py::ssize_t(sizeof(float))});
}

// Each result is a new vector. With is_operator, an operand that does not convert yields
// NotImplemented, so Python can try the other side before raising TypeError. Vector operands take
// the implicit conversion: Vec3(1, 2, 3) + (1, 1, 1) works.
template <typename V, typename Class>
void defVectorArithmetic(Class& cls) {
  cls.def("__add__", [](const V& a, const V& b) { return V(a + b); }, py::is_operator())
      .def("__sub__", [](const V& a, const V& b) { return V(a - b); }, py::is_operator())
      .def("__neg__", [](const V& a) { return V(-a); }, py::is_operator())
      .def("__mul__", [](const V& a, float s) { return V(a * s); }, py::is_operator())
      .def("__rmul__", [](const V& a, float s) { return V(s * a); }, py::is_operator())
      .def("__truediv__", [](const V& a, float s) { return V(a / s); }, py::is_operator());
}

template <typename V, typename Class>
void defFields(Class& cls, std::initializer_list<std::pair<const char*, int>> fields) {
  for (const auto& [name, index] : fields) {
    // The accessors outlive this loop, so they capture their own copy of the index.
    const int i = index;
    cls.def_property(
        name, [i](const V& v) { return v[i]; }, [i](V& v, float value) { v[i] = value; });
  }
}

// The identity comes out as [1, 0, 0, 0] with wxyz set and as [0, 0, 0, 1] without it.
py::array_t<float> quatArray(const glm::quat& q, bool wxyz) {
  const float values[4] = {wxyz ? q.w : q.x, wxyz ? q.x : q.y, wxyz ? q.y : q.z, wxyz ? q.z : q.w};
  return floatArrayFromValues(values, 4);
}

// Quat.from_wxyz / from_xyzw: a buffer of four values, else four items by
// length hint; anything else is the same count error.
std::array<float, 4> quatValues(const py::object& values, const char* name) {
  if (auto v = fixedFloatArray<4>(values, name)) return *v;
  if (lengthHint(values) == 4)
    return {toFloat(values[py::int_(0)]), toFloat(values[py::int_(1)]), toFloat(values[py::int_(2)]),
            toFloat(values[py::int_(3)])};
  throw py::value_error(std::string(name) + " expected exactly 4 values");
}

}  // namespace

// Signatures are built when a method is registered, so a class has to exist before another one
// names it: Vec3 comes before Quat.__mul__, and Vec4 before Mat4.__getitem__.
void bind_math(py::module_& m) {
  py::class_<glm::vec2> vec2(m, "Vec2", py::buffer_protocol());
  // With the defaults a single number matches this overload first, so Vec2(3.0) is (3, 0). The
  // implicit conversion calls the same constructor and reads a bare number the same way.
  vec2.def(py::init<float, float>(), py::arg("x") = 0.0f, py::arg("y") = 0.0f)
      .def(py::init([](const py::object& obj) {
        return smallVectorFromObject<glm::vec2>(obj, "Vec2", {"x", "y"}, "Cannot convert input to hx.vec2");
      }))
      .def_buffer([](glm::vec2& v) { return vectorBuffer(v); });
  defFields<glm::vec2>(vec2, {{"x", 0}, {"y", 1}});
  defVectorArithmetic<glm::vec2>(vec2);
  vec2.def("__repr__", [](const glm::vec2& v) { return formatFloats("hx.vec2(%.2f, %.2f)", v.x, v.y); });
  // pybind11 drops the error of a failed implicit conversion and treats the argument as not
  // matching. The conversion messages therefore show on a direct Vec2(...) call, while a binding
  // parameter gives the usual TypeError.
  py::implicitly_convertible<py::object, glm::vec2>();

  py::class_<glm::vec3> vec3(m, "Vec3", py::buffer_protocol());
  vec3.def(py::init<float, float, float>(), py::arg("x") = 0.0f, py::arg("y") = 0.0f, py::arg("z") = 0.0f)
      .def(py::init([](const py::object& obj) {
        return smallVectorFromObject<glm::vec3>(obj, "Vec3", {"x", "y", "z"}, "Cannot convert input to hx.vec3");
      }))
      .def_buffer([](glm::vec3& v) { return vectorBuffer(v); });
  defFields<glm::vec3>(vec3, {{"x", 0}, {"y", 1}, {"z", 2}});
  defVectorArithmetic<glm::vec3>(vec3);
  vec3.def("__repr__",
           [](const glm::vec3& v) { return formatFloats("hx.vec3(%.2f, %.2f, %.2f)", v.x, v.y, v.z); });
  py::implicitly_convertible<py::object, glm::vec3>();

  py::class_<glm::vec4> vec4(m, "Vec4", py::buffer_protocol());
  vec4.def(py::init<float, float, float, float>())
      .def(py::init([](const py::object& obj) { return vec4FromObject(obj); }))
      .def_buffer([](glm::vec4& v) { return vectorBuffer(v); });
  defFields<glm::vec4>(vec4, {{"x", 0}, {"y", 1}, {"z", 2}, {"w", 3}});
  defVectorArithmetic<glm::vec4>(vec4);
  vec4.def("__repr__", [](const glm::vec4& v) {
    return formatFloats("vec4(%f, %f, %f, %f)", v.x, v.y, v.z, v.w);
  });
  py::implicitly_convertible<py::object, glm::vec4>();

  py::class_<glm::quat> quat(m, "Quat");
  quat.def(py::init([](float w, float x, float y, float z) { return glm::quat(w, x, y, z); }), py::arg("w"),
           py::arg("x"), py::arg("y"), py::arg("z"))
      .def(py::init([](const py::object& obj) { return quatFromObject(obj); }))
      .def_static(
          "from_wxyz",
          [](const py::object& values) {
            const auto v = quatValues(values, "wxyz quaternion");
            return glm::quat(v[0], v[1], v[2], v[3]);
          },
          py::arg("values"), "Create a quaternion from wxyz values.")
      .def_static(
          "from_xyzw",
          [](const py::object& values) {
            const auto v = quatValues(values, "xyzw quaternion");
            // The last value moves to the front for glm: [0, 0, 0, 1] gives w = 1, the identity.
            return glm::quat(v[3], v[0], v[1], v[2]);
          },
          py::arg("values"), "Create a quaternion from xyzw values.")
      .def("to_wxyz", [](const glm::quat& q) { return quatArray(q, true); }, "Return a copied wxyz NumPy array.")
      .def("to_xyzw", [](const glm::quat& q) { return quatArray(q, false); }, "Return a copied xyzw NumPy array.")
      .def(
          "__array__",
          [](const glm::quat& q, const py::object& dtype, const py::object&) -> py::object {
            py::array_t<float> array = quatArray(q, true);
            if (dtype.is_none()) return array;
            // The array is already a fresh copy, so astype may return it as it is when the dtype
            // matches. NumPy's copy argument is accepted but not used.
            return array.attr("astype")(dtype, py::arg("copy") = false);
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none(), "Return a copied wxyz NumPy array.");
  for (const auto& [name, member] : {std::pair{"w", &glm::quat::w}, std::pair{"x", &glm::quat::x},
                                     std::pair{"y", &glm::quat::y}, std::pair{"z", &glm::quat::z}}) {
    const auto field = member;
    quat.def_property(
        name, [field](const glm::quat& q) { return q.*field; }, [field](glm::quat& q, float v) { q.*field = v; });
  }
  quat.def(
          "__mul__",
          [](const glm::quat& q, const glm::vec3& v) {
            // Not normalised: a non-unit quaternion scales as well as rotates.
            const glm::vec3 u(q.x, q.y, q.z);
            const glm::vec3 uv = glm::cross(u, v);
            const glm::vec3 uuv = glm::cross(u, uv);
            // Computes v + 2(w(u x v) + u x (u x v)). For a quarter turn about z, w = z = 0.7071
            // and v = (1, 0, 0): uv is (0, 0.7071, 0), uuv is (-0.5, 0, 0), and the sum is (0, 1,
            // 0).
            return glm::vec3(v + 2.0f * (q.w * uv + uuv));
          },
          py::arg("vector"), py::is_operator(), "Rotate a vec3 by this quaternion.")
      .def("__repr__", [](const glm::quat& q) {
        return formatFloats("quat(w=%f, x=%f, y=%f, z=%f)", q.w, q.x, q.y, q.z);
      });
  py::implicitly_convertible<py::object, glm::quat>();

  py::class_<glm::mat3> mat3(m, "Mat3", py::buffer_protocol());
  // The value fills the diagonal: Mat3() is the identity and Mat3(2.0) scales by two.
  mat3.def(py::init<float>(), py::arg("value") = 1.0f)
      .def(py::init([](const py::object& obj) {
             return matrixFromObject<glm::mat3>(obj, "Mat3", "Cannot convert to hx.mat3");
           }),
           "Copy a Mat3, or read nine values in storage order: array row i (or item i of a nested sequence) "
           "becomes column i.")
      .def_buffer([](glm::mat3& v) { return matrixBuffer(v); })
      .def("__repr__", [](const glm::mat3& v) { return matrixRepr(v, "hx.mat3"); });
  py::implicitly_convertible<py::object, glm::mat3>();

  py::class_<glm::mat4> mat4(m, "Mat4", py::buffer_protocol());
  mat4.def(py::init<float>(), py::arg("value") = 1.0f)
      .def(py::init([](const py::object& obj) {
             return matrixFromObject<glm::mat4>(obj, "Mat4", "Cannot convert input to hx.mat4");
           }),
           "Copy a Mat4, or read sixteen values in storage order: array row i (or item i of a nested sequence) "
           "becomes column i.")
      .def_buffer([](glm::mat4& v) { return matrixBuffer(v); })
      .def("__repr__", [](const glm::mat4& v) { return matrixRepr(v, "hx.mat4"); })
      .def("__getitem__", [](const glm::mat4& v, int64_t index) {
        // The unsigned cast turns -1 into a huge number, so one comparison refuses both ends. The
        // IndexError at 4 also ends a Python for loop over the columns.
        if (static_cast<uint64_t>(index) > 3) throw py::index_error("");
        // Returns a copy of the column, so changing the result leaves the matrix as it was.
        return glm::vec4(v[static_cast<int>(index)]);
      });
  py::implicitly_convertible<py::object, glm::mat4>();
}

void bind_math_functions(py::module_& m) {
  // glm multiplies the translation on the right, so v is measured in the matrix's own axes: a
  // matrix scaling by 2 moved by (1, 0, 0) gets the translation (2, 0, 0). The argument is not
  // changed.
  m.def("translate", [](const glm::mat4& mat, const glm::vec3& v) { return glm::translate(mat, v); },
        "Translate a matrix by a vector");
  // Also multiplied on the right: the first three columns are scaled and the translation column
  // stays.
  m.def("scale", [](const glm::mat4& mat, const glm::vec3& v) { return glm::scale(mat, v); },
        "Scale a matrix by a vector");
}

}  // namespace HX::Python
