#pragma once
// Internal: capacity helpers for Bullet's arrays, shared by the solvers.

#include <algorithm>

#include <LinearMath/btAlignedObjectArray.h>

namespace HX::Detail {

// Grows an array's capacity geometrically to at least `size` (Bullet's
// reserve and resize grow to exactly the size asked for, so a count that
// creeps up step by step would reallocate on every step).
template <typename T>
void reserveGrowing(btAlignedObjectArray<T>& array, int size) {
  if (size > array.capacity()) array.reserve(std::max(size, 2 * array.capacity()));
}

}  // namespace HX::Detail
