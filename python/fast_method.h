#pragma once
// Argument-less scalar getters bound as plain CPython method descriptors
// instead of pybind11 functions. pybind11's dispatcher (overload walk,
// argument loader, keyword handling, return-value policy) costs ~4x a
// pure-Python method for a call that does nothing; a METH_NOARGS
// descriptor leaves the self type check to CPython and reads the C++ object
// straight from the pybind11 instance, about a third of that.
//
// For classes registered with pybind11's simple layout (one C++ type, no
// multiple inheritance), which the check at definition enforces. The
// docstring carries pybind11's signature line, so stubs and help() read the
// same as for any other method. Engine exceptions are translated like
// pybind11's (RuntimeError with the message).
#include <exception>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

namespace fast_method_detail {

template <typename R>
PyObject* toPython(R value) {
  if constexpr (std::is_same_v<R, bool>) {
    return PyBool_FromLong(value ? 1 : 0);
  } else if constexpr (std::is_floating_point_v<R>) {
    return PyFloat_FromDouble(static_cast<double>(value));
  } else {
    static_assert(std::is_integral_v<R>, "fast getters return bool, integer or floating-point values");
    return PyLong_FromLongLong(static_cast<long long>(value));
  }
}

template <typename R>
constexpr const char* pythonName() {
  if constexpr (std::is_same_v<R, bool>) return "bool";
  if constexpr (std::is_floating_point_v<R>) return "float";
  return "int";
}

template <typename C, auto Getter>
PyObject* call(PyObject* self, PyObject* /*unused*/) {
  // CPython's method descriptor has checked that self is an instance of
  // the class (or of a subclass).
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  void* value = inst->simple_layout ? inst->simple_value_holder[0] : nullptr;
  if (value == nullptr || !inst->simple_holder_constructed) {
    PyErr_SetString(PyExc_TypeError, "the object was not initialized (its __init__ did not run)");
    return nullptr;
  }
  try {
    return toPython((static_cast<const C*>(value)->*Getter)());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nullptr;
  }
}

}  // namespace fast_method_detail

// Defines `name` on `cls` as a fast getter calling `Getter` (a const member
// function of C without arguments returning bool, an integer or a float).
template <auto Getter, typename C, typename... Options>
void defFastGetter(py::class_<C, Options...>& cls, const char* name, const char* doc = nullptr) {
  using R = decltype((std::declval<const C&>().*Getter)());
  const std::string qualified = py::str(cls.attr("__module__")).cast<std::string>() + "." +
                                cls.attr("__qualname__").template cast<std::string>();
  // Static storage: CPython keeps pointers to the definition and its text.
  static const std::string text = std::string(name) + "(self: " + qualified + ") -> " +
                                  fast_method_detail::pythonName<R>() + "\n" + (doc ? std::string("\n") + doc + "\n" : "");
  static PyMethodDef def{name, &fast_method_detail::call<C, Getter>, METH_NOARGS, text.c_str()};
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (!py::detail::get_type_info(type)->simple_type) py::pybind11_fail(std::string("fast getter on a non-simple class: ") + name);
  py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &def));
  if (!descriptor) throw py::error_already_set();
  cls.attr(name) = descriptor;
}

}  // namespace HX::Python
