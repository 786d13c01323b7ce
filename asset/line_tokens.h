#pragma once
// Splitting one line of an importer's text into tokens, on demand and without
// copies: the views point into the line, which must outlive them.

#include <string_view>

namespace HX::Asset {

// `IsSeparator` tells the characters between tokens; runs of them count as
// one, and leading and trailing ones are skipped.
template <bool (*IsSeparator)(char)>
class LineTokens {
 public:
  explicit LineTokens(std::string_view line) : rest_(line) {}

  // The next token, or an empty view when the line has no more.
  std::string_view next() {
    size_t b = 0;
    while (b < rest_.size() && IsSeparator(rest_[b])) ++b;
    size_t e = b;
    while (e < rest_.size() && !IsSeparator(rest_[e])) ++e;
    const std::string_view token = rest_.substr(b, e - b);
    rest_.remove_prefix(e);
    return token;
  }

 private:
  std::string_view rest_;
};

}  // namespace HX::Asset
