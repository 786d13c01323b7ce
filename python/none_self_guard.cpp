// pybind11 3 passes None as `self` to a method that has no argument records.
// Its dispatcher refuses None only for an argument whose record says so, and
// it writes the `self` record (None refused) only when py::arg annotations
// make it write the others. A method bound by member-function pointer takes
// `self` as a C++ pointer, which None loads as null, so `Camera.get_fov(None)`
// called the member on a null object. Lambdas taking `const T&` were safe
// only because a null reference fails to cast.
//
// After everything is bound, every method of the module's classes without
// argument records gets the `self` record pybind11 writes for an annotated
// method. None as self then fails overload resolution like any other
// mismatch: TypeError "incompatible function arguments". Signatures and
// docstrings were written at definition and do not change.
#include <cstring>
#include <string>
#include <unordered_set>

#include "python/bind_units.h"

namespace HX::Python {

namespace {

void guardFunction(py::handle value) {
  py::handle function = py::detail::get_function(value);
  if (!function || !PyCFunction_Check(function.ptr())) return;
  PyObject* self = PyCFunction_GET_SELF(function.ptr());
  if (self == nullptr) return;
  for (py::detail::function_record* rec = py::detail::function_record_ptr_from_PyObject(self); rec != nullptr;
       rec = rec->next) {
    // Constructors check their self themselves (they receive the instance's
    // value slot, not the object).
    if (!rec->is_method || rec->is_constructor || !rec->args.empty()) continue;
    // The record owns its strings (freed with it).
    rec->args.emplace_back(strdup("self"), nullptr, py::handle(), /*convert=*/true, /*none=*/false);
  }
}

bool ours(py::handle object, const std::string& root) {
  const py::object name = py::getattr(object, PyModule_Check(object.ptr()) ? "__name__" : "__module__", py::none());
  if (!py::isinstance<py::str>(name)) return false;
  const std::string text = name.cast<std::string>();
  return text == root || text.rfind(root + ".", 0) == 0;
}

void guardNamespace(py::handle dict, const std::string& root, std::unordered_set<PyObject*>& seen) {
  for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
    py::handle value = item.second;
    if (PyType_Check(value.ptr()) || PyModule_Check(value.ptr())) {
      if (!ours(value, root) || !seen.insert(value.ptr()).second) continue;
      guardNamespace(PyType_Check(value.ptr()) ? reinterpret_cast<PyTypeObject*>(value.ptr())->tp_dict
                                               : PyModule_GetDict(value.ptr()),
                     root, seen);
    } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      for (const char* accessor : {"fget", "fset", "fdel"}) guardFunction(value.attr(accessor));
    } else {
      guardFunction(value);
    }
  }
}

}  // namespace

void refuse_none_self(py::module_& m) {
  std::unordered_set<PyObject*> seen{m.ptr()};
  guardNamespace(m.attr("__dict__"), m.attr("__name__").cast<std::string>(), seen);
}

}  // namespace HX::Python
