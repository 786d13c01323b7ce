#include "scene/scene_changes.h"

#include <array>
#include <memory>
#include <mutex>

namespace HX::Scene {

namespace {

struct Record {
  std::mutex mutex;
  uint64_t structure = 0;
  uint64_t sequence = 0;
  uint64_t attributes = 0;
  // Allocated at the first content change: 128 KiB that processes without
  // scenes never pay.
  std::unique_ptr<std::array<const Prim*, SceneChanges::kCapacity>> ring;
};

// Never destroyed: prims that outlive static destruction (a static scene
// destroyed after this function's statics) still record their removal.
Record& record() {
  static Record* r = new Record;
  return *r;
}

}  // namespace

namespace {

void recordContent(const Prim* prim, uint64_t attributes) {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  if (!r.ring) r.ring = std::make_unique<std::array<const Prim*, SceneChanges::kCapacity>>();
  (*r.ring)[r.sequence % SceneChanges::kCapacity] = prim;
  ++r.sequence;
  r.attributes += attributes;
}

}  // namespace

void SceneChanges::content(const Prim* prim) { recordContent(prim, 0); }

void SceneChanges::attribute(const Prim* prim) { recordContent(prim, 1); }

void SceneChanges::structure() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  ++r.structure;
}

SceneChanges::Cursor SceneChanges::now() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return {r.structure, r.sequence, r.attributes};
}

uint64_t SceneChanges::revision() {
  const Cursor c = now();
  return c.structure + c.sequence;
}

bool SceneChanges::changedSince(const Cursor& from, const Cursor& to, size_t limit, std::vector<const Prim*>& out) {
  out.clear();
  Record& r = record();
  std::lock_guard lock(r.mutex);
  if (from.structure != to.structure || to.structure != r.structure) return false;
  if (to.sequence < from.sequence || to.sequence - from.sequence > limit) return false;
  // Entries from `from` on are still in the ring while fewer than kCapacity
  // were recorded after them.
  if (r.sequence - from.sequence > kCapacity) return false;
  for (uint64_t s = from.sequence; s < to.sequence; ++s) out.push_back((*r.ring)[s % kCapacity]);
  return true;
}

}  // namespace HX::Scene
