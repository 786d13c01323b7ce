#include "asset/attribute_numbers.h"

#include <charconv>
#include <system_error>

namespace HX::Asset::Detail {

namespace {

// The next token of `text` from `pos` on (empty at the end); `pos` moves past it.
std::string_view nextToken(std::string_view text, size_t& pos) {
  while (pos < text.size() && isNumberSpace(text[pos])) ++pos;
  size_t end = pos;
  while (end < text.size() && !isNumberSpace(text[end])) ++end;
  const std::string_view token = text.substr(pos, end - pos);
  pos = end;
  return token;
}

// from_chars takes no leading '+'; "+-1" stays unreadable.
std::string_view withoutPlus(std::string_view token) {
  if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
  return token;
}

}  // namespace

bool isNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isBlankText(const char* text) {
  if (text == nullptr) return true;
  while (isNumberSpace(*text)) ++text;
  return *text == '\0';
}

std::optional<int> readNumberList(std::string_view text, float* out, int maxCount) {
  int n = 0;
  size_t pos = 0;
  for (std::string_view token = nextToken(text, pos); !token.empty(); token = nextToken(text, pos)) {
    token = withoutPlus(token);
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size() || n == maxCount) return std::nullopt;
    out[n++] = static_cast<float>(v);
  }
  return n;
}

bool readNumbers(std::string_view text, float* out, int count) { return readNumberList(text, out, count) == count; }

std::optional<int> readInteger(std::string_view text) {
  size_t pos = 0;
  std::string_view token = withoutPlus(nextToken(text, pos));
  if (token.empty() || !nextToken(text, pos).empty()) return std::nullopt;
  int v = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
  return v;
}

}  // namespace HX::Asset::Detail
