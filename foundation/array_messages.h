#pragma once
// The texts of array-size refusals, shared by the engine's size checks, the
// batched views and the Python bindings, so every layer says what came and
// what was expected in the same words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HX {

// `what` + " must have " + expected + " entries, got " + given (say
// "setKPs: kps must have 12 entries, got 11").
std::string countMismatch(std::string_view what, std::size_t expected, std::size_t given);

// An array's shape as the shape messages write it: "[2, 12]" ("[]" for none).
std::string shapeText(const std::vector<std::int64_t>& shape);

}  // namespace HX
