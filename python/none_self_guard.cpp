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
#include <vector>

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

bool ofModule(PyTypeObject* type, const std::string& root) {
  const py::object name = py::getattr(reinterpret_cast<PyObject*>(type), "__module__", py::none());
  if (!py::isinstance<py::str>(name)) return false;
  const std::string text = name.cast<std::string>();
  return text == root || text.rfind(root + ".", 0) == 0;
}

void guardClass(PyTypeObject* type) {
  for (auto item : py::reinterpret_borrow<py::dict>(type->tp_dict)) {
    py::handle value = item.second;
    if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      for (const char* accessor : {"fget", "fset", "fdel"}) guardFunction(value.attr(accessor));
    } else {
      guardFunction(value);
    }
  }
}

}  // namespace

void refuse_none_self(py::module_& m) {
  // Every class pybind11 registered for this module, nested and unexported
  // ones included (other extension modules sharing pybind11's registry keep
  // theirs as they are).
  std::vector<PyTypeObject*> types;
  py::detail::with_internals([&](py::detail::internals& internals) {
    for (const auto& entry : internals.registered_types_py) types.push_back(entry.first);
  });
  const std::string root = m.attr("__name__").cast<std::string>();
  for (PyTypeObject* type : types) {
    if (ofModule(type, root)) guardClass(type);
  }
}

}  // namespace HX::Python
