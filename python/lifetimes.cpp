#include "python/lifetimes.h"

#include <unordered_map>

namespace HX::Python {

py::object primToPy(const Scene::Prim* prim) {
  if (prim == nullptr) return py::none();
  return py::cast(PrimRef{prim->handle(), nullptr, py::object()});
}

py::object primToPy(const Scene::Prim* prim, const PrimRef& from, py::handle fromObject) {
  if (prim == nullptr) return py::none();
  py::object keep = from.owned ? py::reinterpret_borrow<py::object>(fromObject) : from.keep;
  return py::cast(PrimRef{prim->handle(), nullptr, std::move(keep)});
}

namespace {

// The keep-alive ties of a pybind11 instance (its "patients").
int traverseTies(PyObject* self, visitproc visit, void* arg) {
  int result = 0;
  if (reinterpret_cast<py::detail::instance*>(self)->has_patients)
    py::detail::with_internals([&](py::detail::internals& internals) {
      const auto found = internals.patients.find(self);
      if (found == internals.patients.end()) return;
      for (PyObject* patient : found->second)
        if ((result = visit(patient, arg)) != 0) return;
    });
  if (result != 0) return result;
  Py_VISIT(Py_TYPE(self));  // heap types are referenced by their instances
  return 0;
}

int clearTies(PyObject* self) {
  if (reinterpret_cast<py::detail::instance*>(self)->has_patients) py::detail::clear_patients(self);
  return 0;
}

// The PrimRef of a Prim instance, or null while it is being built.
PrimRef* primRefOf(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  py::detail::value_and_holder v = inst->get_value_and_holder();
  return v.holder_constructed() ? v.value_ptr<PrimRef>() : nullptr;
}

int traversePrim(PyObject* self, visitproc visit, void* arg) {
  if (PrimRef* ref = primRefOf(self)) Py_VISIT(ref->keep.ptr());
  return traverseTies(self, visit, arg);
}

int clearPrim(PyObject* self) {
  if (PrimRef* ref = primRefOf(self)) {
    const py::object dropped = std::move(ref->keep);  // released after the member is already empty
  }
  return clearTies(self);
}

py::custom_type_setup collectable(traverseproc traverse, inquiry clear) {
  return py::custom_type_setup([traverse, clear](PyHeapTypeObject* heapType) {
    PyTypeObject& type = heapType->ht_type;
    type.tp_flags |= Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = traverse;
    type.tp_clear = clear;
  });
}

struct HeldKey {
  const void* receiver;
  uint64_t slot;
  bool operator==(const HeldKey& o) const { return receiver == o.receiver && slot == o.slot; }
};
struct HeldKeyHash {
  size_t operator()(const HeldKey& k) const {
    return std::hash<const void*>()(k.receiver) ^ (std::hash<uint64_t>()(k.slot) * 0x9e3779b97f4a7c15ull);
  }
};
struct Held {
  std::weak_ptr<const void> receiverAlive;
  py::object object;
};

class HeldTable {
 public:
  void set(const HeldKey& key, std::weak_ptr<const void> alive, py::handle object) {
    sweepWhenGrown();
    if (object.is_none()) {
      _entries.erase(key);
      return;
    }
    Held& entry = _entries[key];
    entry.receiverAlive = std::move(alive);
    entry.object = py::reinterpret_borrow<py::object>(object);
  }
  py::object get(const HeldKey& key) {
    auto it = _entries.find(key);
    if (it == _entries.end()) return py::none();
    // A receiver that died left its slots; a new receiver at the same
    // address must not see them.
    if (it->second.receiverAlive.expired()) {
      _entries.erase(it);
      return py::none();
    }
    return it->second.object;
  }
  size_t liveCount() {
    sweep();
    return _entries.size();
  }

 private:
  // Entries of dead receivers go once the table has doubled since the last
  // sweep, so holding stays amortised O(1).
  void sweepWhenGrown() {
    if (_entries.size() >= _sweepAt) sweep();
  }
  void sweep() {
    for (auto it = _entries.begin(); it != _entries.end();) {
      it = it->second.receiverAlive.expired() ? _entries.erase(it) : std::next(it);
    }
    _sweepAt = 2 * _entries.size() + 64;
  }
  std::unordered_map<HeldKey, Held, HeldKeyHash> _entries;
  size_t _sweepAt = 64;
};

// Never destroyed: its Python objects must not be released after the
// interpreter has gone.
HeldTable& heldTable() {
  static HeldTable* table = new HeldTable();
  return *table;
}

}  // namespace

py::custom_type_setup collectableTies() { return collectable(&traverseTies, &clearTies); }
py::custom_type_setup collectablePrims() { return collectable(&traversePrim, &clearPrim); }

void holdReference(const void* receiver, uint64_t slot, std::weak_ptr<const void> receiverAlive, py::handle object) {
  heldTable().set({receiver, slot}, std::move(receiverAlive), object);
}

py::object heldReference(const void* receiver, uint64_t slot) { return heldTable().get({receiver, slot}); }

size_t heldReferenceCount() { return heldTable().liveCount(); }

PythonCallable::~PythonCallable() {
  if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
  py::gil_scoped_acquire gil;
  Py_DECREF(_callable);
}

}  // namespace HX::Python
