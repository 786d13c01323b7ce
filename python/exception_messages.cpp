// Exception messages quote what the caller passed and what files hold (paths,
// names, environment values), in whatever bytes they came. pybind11 turns a
// message into a str strictly, so bytes that are not UTF-8 would replace the
// engine's exception by a UnicodeDecodeError about the message. Such a message
// is decoded with U+FFFD for each invalid byte instead, under the exception
// type pybind11 gives it; every other exception is left to pybind11.
#include <new>
#include <stdexcept>
#include <string_view>

#include <pybind11/pybind11.h>

#include "python/bind_units.h"

namespace HX::Python {

namespace {

// Sets `type` with `message` decoded with replacement when the message is not
// UTF-8, and says whether it did; a UTF-8 message is pybind11's to translate.
bool setDecoded(PyObject* type, const char* message) {
  const std::string_view text(message);
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (PyObject* strict = PyUnicode_DecodeUTF8(text.data(), size, nullptr)) {
    Py_DECREF(strict);
    return false;
  }
  PyErr_Clear();
  PyObject* replaced = PyUnicode_DecodeUTF8(text.data(), size, "replace");
  if (!replaced) return true;  // Python's own error (memory) stays set
  PyErr_SetObject(type, replaced);
  Py_DECREF(replaced);
  return true;
}

}  // namespace

void install_exception_messages() {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::invalid_argument& e) {
      if (!setDecoded(PyExc_ValueError, e.what())) throw;
    } catch (const std::domain_error& e) {
      if (!setDecoded(PyExc_ValueError, e.what())) throw;
    } catch (const std::length_error& e) {
      if (!setDecoded(PyExc_ValueError, e.what())) throw;
    } catch (const std::out_of_range& e) {
      if (!setDecoded(PyExc_IndexError, e.what())) throw;
    } catch (const std::range_error& e) {
      if (!setDecoded(PyExc_ValueError, e.what())) throw;
    } catch (const std::overflow_error& e) {
      if (!setDecoded(PyExc_OverflowError, e.what())) throw;
    } catch (const std::exception& e) {
      if (!setDecoded(PyExc_RuntimeError, e.what())) throw;
    }
  });
}

}  // namespace HX::Python
