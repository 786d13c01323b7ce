#pragma once
// Advice to back memory with huge pages (Linux's transparent huge pages in
// "madvise" mode), for buffers that are large, or that many small objects
// share, and are written soon after they are taken. With 4 KiB pages the
// kernel's page faults and zeroing, and the TLB misses of walks over such
// memory, can cost as much as the work on it. Elsewhere, or when the system
// declines, the memory stays on ordinary pages.

#include <cstddef>

namespace HX {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes);
// untouched memory only (pages already faulted in stay as they are).
void adviseHugePages(void* data, size_t bytes) noexcept;

inline constexpr size_t kHugePageBytes = size_t{2} << 20;

}  // namespace HX
