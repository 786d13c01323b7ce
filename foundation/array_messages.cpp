/*
 * Formats the wording of size refusals and compares nothing: the caller has already found the
 * mismatch, or wants a shape written out.
 */
#include "foundation/array_messages.h"

namespace HX {

std::string countMismatch(std::string_view what, std::size_t expected, std::size_t given) {
  return std::string(what) + " must have " + std::to_string(expected) + " entries, got " + std::to_string(given);
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t d = 0; d < shape.size(); ++d) text += (d ? ", " : "") + std::to_string(shape[d]);
  return text + "]";
}

}  // namespace HX
