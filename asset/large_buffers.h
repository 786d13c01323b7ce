#pragma once
// Room for the large buffers of an import (file bytes, mesh arrays, weld
// tables), taken once and backed by huge pages where the system offers them.
//
// A million-triangle import fills a few hundred megabytes of fresh memory;
// with 4 KiB pages the kernel's page faults and zeroing cost about as much as
// the import's own work. Advising the kernel to back such buffers with 2 MiB
// pages (Linux's transparent huge pages in "madvise" mode) before they are
// first written removes most of that. Elsewhere, or when the system declines,
// the buffers are ordinary memory. Throws only std::bad_alloc.

#include <cstddef>

#include "foundation/huge_pages.h"

namespace HX::Asset {

// Reserves room for `count` elements of a std::vector or std::string
// (nothing when it already has it) and advises huge pages for the new buffer.
template <typename Container>
void reserveLarge(Container& c, size_t count) {
  if (c.capacity() >= count) return;
  c.reserve(count);
  adviseHugePages(c.data(), c.capacity() * sizeof(*c.data()));
}

}  // namespace HX::Asset
