#pragma once
// Internal: the heap Bullet allocates from (its btAlignedAlloc hook),
// installed when the engine is loaded. Include only from .cpp files.
//
// A world of a thousand robots holds about 140 MB of Bullet's objects
// (multibodies and their links, colliders, shapes, manifolds, solver rows),
// every one of which a step touches. From the C library's heap, on 4 KiB
// pages, nearly each object a pass reaches misses the TLB. Here blocks of
// up to 64 KiB are carved, in size classes, from 64 MiB regions advised for
// transparent huge pages (Linux's "madvise" mode; elsewhere, or when the
// system declines, they are ordinary pages). A larger block is a mapping of
// its own, advised likewise and returned to the system when freed. Only
// Bullet's own allocations come here: the rest of the process keeps the C
// library's heap and its page policy.
//
// Freed blocks go back to their class's free list for the next allocation
// of that class; regions are kept for the life of the process. Each block's
// header says what it is, so that a block is freed right by any copy of
// this code (every Python extension module that links the engine has one,
// over one shared Bullet library); a block Bullet allocated before the hook
// was installed has no such header and is freed to the C library.
// Allocation throws std::bad_alloc when the system
// has no memory left, which Bullet's callers turn into a refusal. Thread
// safe: workers may grow Bullet's arrays inside a step.
//
// Under the address and thread sanitizers, and elsewhere than Linux, Bullet
// keeps malloc (so that the sanitizers see its blocks).

#include <cstddef>

namespace HX::Detail {

// Routes Bullet's allocations to the heap; idempotent and thread safe.
void installBulletHeap();

// The heap itself (exposed for its tests): a block of at least `size`
// bytes, 16-byte aligned; throws std::bad_alloc.
void* bulletHeapAllocate(size_t size);
// Frees a block of bulletHeapAllocate or of malloc; null is ignored.
void bulletHeapFree(void* p) noexcept;

}  // namespace HX::Detail
