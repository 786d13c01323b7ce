#pragma once
// A module function whose common call skips pybind11's dispatcher. For a
// microsecond computation on arrays, the dispatcher's overload walk and the
// argument casters (a dtype lookup and a flags check per array) cost more
// than the work. The function stays defined by pybind11; defFastPath puts a
// plain CPython function (METH_FASTCALL) in its place that first offers a
// call to `Fast`, and passes every call Fast declines, unchanged, to the
// pybind11 function, so keywords, conversions, overloads and every error
// message stay pybind11's. The docstring is the pybind11 function's, so
// help() and the stubs read the same.
//
// `Fast` sees the positional arguments of a call without keywords. It
// returns a new reference, or nullptr with no Python error set to decline.
// It must decline whatever it cannot do exactly as the pybind11 function
// would (also when that function would raise): the declined call is run
// again from the start by pybind11.
#include <string>

#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

using FastPath = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs);

namespace fast_function_detail {

template <FastPath Fast>
PyObject* call(PyObject* bound, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (kwnames == nullptr) {
    if (PyObject* result = Fast(args, nargs)) return result;
  }
  return PyObject_Vectorcall(bound, args, nargs, kwnames);
}

}  // namespace fast_function_detail

// Replaces `m.<name>`, a function pybind11 defined, by its fast form.
template <FastPath Fast>
void defFastPath(py::module_& m, const char* name) {
  py::object bound = m.attr(name);
  // Static storage: CPython keeps pointers to the definition and its text.
  static const std::string doc = py::str(bound.attr("__doc__")).cast<std::string>();
  static PyMethodDef def{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_function_detail::call<Fast>)),
                         METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  py::object fast = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, bound.ptr(), m.attr("__name__").ptr()));
  if (!fast) throw py::error_already_set();
  m.attr(name) = fast;
}

}  // namespace HX::Python
