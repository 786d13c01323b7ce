#pragma once
// Every std::string the module hands to Python becomes a str even when its
// bytes are not UTF-8: names read from files (materials, subsets, meshes,
// links, joints, nodes, prims) keep the bytes their file wrote in C++, and
// Python decodes them as UTF-8 with each invalid byte replaced by U+FFFD, as
// `bytes.decode("utf-8", "replace")` does. Valid UTF-8 reads unchanged;
// str -> std::string is pybind11's own.
//
// The binding target force-includes this header in each of its translation
// units (python/CMakeLists.txt), ahead of any use of the caster: a
// specialisation that one unit saw and another did not would make two
// different std::string conversions.
#include <string>

#include <pybind11/cast.h>

namespace pybind11::detail {

template <>
struct type_caster<std::string> : string_caster<std::string> {
  static handle cast(const std::string& src, return_value_policy, handle) {
    PyObject* text = PyUnicode_DecodeUTF8(src.data(), static_cast<ssize_t>(src.size()), "replace");
    if (!text) throw error_already_set();
    return text;
  }
};

}  // namespace pybind11::detail

namespace HX::Python {

// `bytes` with every byte that is not UTF-8 replaced by U+FFFD, for text
// that goes to Python as a C string (warnings): what the caster above gives.
inline std::string replacedUtf8(const std::string& bytes) {
  pybind11::str text = pybind11::reinterpret_steal<pybind11::str>(
      pybind11::detail::type_caster<std::string>::cast(bytes, pybind11::return_value_policy::copy, {}));
  return text.cast<std::string>();
}

}  // namespace HX::Python
