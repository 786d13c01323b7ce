#pragma once
// What changed in the scenes of this process since a point in time, so that
// per-frame consumers (the renderer's instancers) refresh only what moved
// instead of walking every prim.
//
// Two kinds of change. Content: one prim's own data that a consumer reads
// per prim — its transform (also when an ancestor's moved it: every prim
// whose world matrix becomes stale is recorded) and its attributes. They are
// recorded in order in a ring of kCapacity prims. Structure: anything that
// changes which prims a consumer draws or how it finds them — visibility,
// activity, children added or removed, components, mesh data, destruction;
// only counted, consumers start over.
//
// A Cursor is a point in time (`now`); `changedSince` hands back the prims
// with content changes after it, or reports that the consumer must walk
// everything: the structure moved, the ring lost entries, or more changes
// are pending than the consumer wants to handle one by one. Prim pointers
// are identities only (a structure change precedes any destruction).
// Attribute changes other than transforms are also counted on their own, so
// that a consumer refreshing every prim's transform can tell whether it must
// read their attributes again.
//
// Thread-safe (one mutex); scenes on several threads share the record.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HX::Scene {

class Prim;

class SceneChanges {
 public:
  static constexpr uint64_t kCapacity = uint64_t{1} << 14;

  struct Cursor {
    uint64_t structure = ~uint64_t{0};  // default: before anything, never equal to now()
    uint64_t sequence = 0;
    uint64_t attributes = 0;  // the content changes that were attribute writes
    bool operator==(const Cursor&) const = default;
  };

  // A transform change of the prim (its own or an ancestor's).
  static void content(const Prim* prim);
  // A write of one of the prim's other attributes: recorded as content and
  // counted in Cursor::attributes.
  static void attribute(const Prim* prim);
  static void structure();
  static Cursor now();
  // A count that moves with every change of either kind.
  static uint64_t revision();
  // Fills `out` with the prims of the content changes in [from, to) (in
  // order, repeats kept) and returns true; false (out emptied) when the
  // structure moved between the two, entries were lost, or more than
  // `limit` changes are pending.
  static bool changedSince(const Cursor& from, const Cursor& to, size_t limit, std::vector<const Prim*>& out);
};

}  // namespace HX::Scene
