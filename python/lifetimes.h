#pragma once
// Who keeps what alive between Python and the engine, one rule each.
//
// Prims: every prim reaching Python is a `Prim` object holding a checked
// PrimHandle, never a bare pointer; a removed prim (or one whose scene is
// gone) raises RuntimeError "Prim '<path>' has been removed". `Prim(name,
// type, parent)` is owned by its Python object; prims reached from such a
// prim, and a constructed prim with a parent, keep the owning Python object
// alive.
//
// Raw pointers: wherever the engine keeps a raw `Material*`, `Texture*` or
// backend pointer that Python handed it, the receiver holds that Python
// object in a held-reference slot until the slot is rebound or cleared, or
// the receiver's lifetime token expires. Reading the binding back returns the
// held object itself.
//
// Device objects: textures, buffers and pipelines made from Python remember
// their device's lifetime token; once the device is destroyed their methods
// raise RuntimeError "graphics device has been destroyed" and dropping them
// frees nothing (the context is gone).
//
// Callables: a Python callable stored in an engine callback is shared by all
// copies of that callback; the last copy drops it with the GIL taken, and not
// at all once the interpreter is finalising.
//
// Every function here runs with the GIL held.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include <pybind11/pybind11.h>

#include "scene/prim.h"

namespace HX::Python {

namespace py = pybind11;

// ---- Prims ------------------------------------------------------------------

struct PrimRef {
  PrimRef(Scene::PrimHandle h, std::shared_ptr<Scene::Prim> o, py::object k)
      : _prim(h.get()), handle(std::move(h)), owned(std::move(o)), keep(std::move(k)) {}

 private:
  // The prim while the handle has not expired. Declared first, beside the
  // handle's control-block pointer: every call reads both, and in a
  // 16-byte-aligned heap block the two then share a cache line three times
  // in four (at opposite ends they never did, and a call over many prims paid
  // that extra miss on a busy machine).
  Scene::Prim* _prim;

 public:
  Scene::PrimHandle handle;
  // Set for a prim constructed from Python, which the Python object owns.
  std::shared_ptr<Scene::Prim> owned;
  // The Python object this reference keeps alive: the owner of a
  // Python-owned tree, or the parent given to the constructor.
  py::object keep;
  // The prim; the handle's RuntimeError once it has been removed. Checking
  // expiry reads the anchor's count without locking it, which is enough:
  // prims are destroyed only on this thread, under the GIL.
  Scene::Prim& get() const { return handle.expired() ? handle.require() : *_prim; }
};

// None for a null prim. `from` is the Python prim the result was reached
// through (or None): a prim of a Python-owned tree keeps its owner alive.
py::object primToPy(const Scene::Prim* prim);
py::object primToPy(const Scene::Prim* prim, const PrimRef& from, py::handle fromObject);

// ---- Reference cycles ---------------------------------------------------------
// Objects handed out by an App (its scene, camera, renderer, prims, visuals)
// keep it alive through pybind11's keep-alive ties, which the garbage
// collector cannot see: an App subclass that stores one on `self` would form
// a cycle that no collection frees, and the next App() would be refused.
// These type extras give a bound type collector support: its instances
// report their ties to the collector and drop them when it breaks a cycle.
// `collectableTies` for any type; `collectablePrims` for Prim, whose
// PrimRef::keep is reported and dropped too.
py::custom_type_setup collectableTies();
py::custom_type_setup collectablePrims();

// ---- Held references ----------------------------------------------------------

// Slots of one receiver are small integers chosen by the binding that fills
// them (a texture slot, a handle, a field index).
// Holds `object` for (receiver, slot) until replaced, cleared by None, or
// `receiverAlive` expires (checked lazily on later calls).
void holdReference(const void* receiver, uint64_t slot, std::weak_ptr<const void> receiverAlive, py::handle object);
// The held object, or None.
py::object heldReference(const void* receiver, uint64_t slot);
// Number of live held references (for the leak tests).
size_t heldReferenceCount();

// ---- Device objects -----------------------------------------------------------

struct DeviceDestroyed : std::runtime_error {
  DeviceDestroyed() : std::runtime_error("graphics device has been destroyed") {}
};

// A texture, buffer or pipeline seen from Python: owned when made by a
// Python call, else a reference to an object another holder owns.
template <class T>
class DeviceObject {
 public:
  DeviceObject(std::unique_ptr<T> object, std::weak_ptr<const void> device)
      : _ptr(object.get()), _owned(std::move(object)), _device(std::move(device)), _fromDevice(true) {}
  explicit DeviceObject(T* borrowed) : _ptr(borrowed) {}
  DeviceObject(DeviceObject&&) = default;
  ~DeviceObject() {
    // The device (and its context) is gone: releasing would touch it.
    if (_fromDevice && _device.expired()) (void)_owned.release();
  }

  // The engine object; DeviceDestroyed once its device is gone.
  T& get() const {
    if (_fromDevice && _device.expired()) throw DeviceDestroyed();
    return *_ptr;
  }
  // The raw pointer for engine receivers, checked like get().
  T* pointer() const { return &get(); }
  T* rawPointer() const { return _ptr; }
  // Expires with this Python object (the engine's texture lifetime tokens).
  std::weak_ptr<const void> lifetimeToken() const { return _alive; }

 private:
  T* _ptr = nullptr;
  std::unique_ptr<T> _owned;
  std::weak_ptr<const void> _device;
  bool _fromDevice = false;
  std::shared_ptr<const int> _alive = std::make_shared<const int>(0);
};

// The Python object for an engine pointer held under (receiver, slot): the
// held one when it still wraps `ptr`, else a new borrowing wrapper; None for
// null.
template <class T>
py::object deviceObjectToPy(T* ptr, const void* receiver, uint64_t slot) {
  if (ptr == nullptr) return py::none();
  py::object held = heldReference(receiver, slot);
  if (!held.is_none() && held.cast<const DeviceObject<T>&>().rawPointer() == ptr) return held;
  return py::cast(DeviceObject<T>(ptr));
}

// ---- Callables ----------------------------------------------------------------

// One strong reference to a Python callable, dropped with the GIL taken.
class PythonCallable {
 public:
  explicit PythonCallable(py::handle callable) : _callable(callable.inc_ref().ptr()) {}
  ~PythonCallable();
  PythonCallable(const PythonCallable&) = delete;
  PythonCallable& operator=(const PythonCallable&) = delete;
  py::handle get() const { return _callable; }

 private:
  PyObject* _callable;
};

}  // namespace HX::Python
