#pragma once
// Internal: refusals that say where they happened. A build that equips many
// bodies and shapes passes on an error of one of them with the body and
// shape named before the error's own message.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace HX::Detail {

// Throws the first of `Types` that `e` is (most derived first) with
// `message`; returns when it is none of them.
template <typename First, typename... Rest>
void throwAsFirstOf(const std::exception& e, const std::string& message) {
  if (dynamic_cast<const First*>(&e)) throw First(message);
  if constexpr (sizeof...(Rest) > 0) throwAsFirstOf<Rest...>(e, message);
}

// Rethrows the exception being handled as the same standard exception type
// with `context` + ": " before its message, so callers that catch by type
// still do. std::bad_alloc and exceptions of other types pass through
// unchanged. Call only from inside a catch block.
[[noreturn]] inline void rethrowWithContext(std::string_view context) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throwAsFirstOf<std::invalid_argument, std::domain_error, std::length_error, std::out_of_range, std::logic_error,
                   std::range_error, std::overflow_error, std::underflow_error, std::runtime_error>(
        e, std::string(context) + ": " + e.what());
    throw;
  }
}

}  // namespace HX::Detail
