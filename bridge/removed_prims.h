#pragma once
// The prims a bridge drives may be deleted underneath it at any time (the
// editor's Scene > Delete, App::removePrim from a program). A bridge then
// drops the entries of the removed prims, prints one warning per removed
// subtree on the error stream
//   "Warning: <bridge>: prim '<path>' was removed from the scene; it is no longer updated"
// and goes on with the rest. Entries hold checked handles (PrimHandle), so
// noticing a removal costs one atomic load per entry; the drop itself runs
// only when something was removed. One thread: the scene's.

#include <string>
#include <vector>

#include "scene/prim.h"

namespace HX::Bridge {

class RemovedPrimReport {
 public:
  explicit RemovedPrimReport(const char* bridge) : bridge_(bridge) {}

  // True when `handle` once named a prim that has since been destroyed (an
  // empty handle never held one and is not removed). Prints the warning
  // unless a prim above it (or itself) was already named by this report.
  bool removed(const Scene::PrimHandle& handle);

 private:
  const char* bridge_;
  std::vector<std::string> named_;
};

// Erases the entries whose handle (handleOf(entry)) names a removed prim,
// keeping the order of the rest; true when any went.
template <class Entry, class HandleOf>
bool dropRemovedEntries(std::vector<Entry>& entries, RemovedPrimReport& report, HandleOf handleOf) {
  const size_t before = entries.size();
  std::erase_if(entries, [&](const Entry& entry) { return report.removed(handleOf(entry)); });
  return entries.size() != before;
}

}  // namespace HX::Bridge
