/*
 * Splits attribute text at white space and converts each token whole. nextToken advances a
 * position its caller holds, the convert overloads judge one token, and the public readers differ
 * in what failure leaves: the fixed-buffer and single-integer ones return no result, while the
 * list ones keep the values before the bad token.
 */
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
  // Stripping the plus from "+-1" would leave "-1", which converts.
  if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
  return token;
}

// One token converted whole: a number (in double precision, narrowed for a
// float) or an int.
bool convert(std::string_view token, double& out) {
  token = withoutPlus(token);
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  // from_chars stops at the first character it can't use: "0.5,1" yields 0.5 with ptr at the
  // comma, short of the end, and is refused.
  return ec == std::errc() && ptr == token.data() + token.size();
}

bool convert(std::string_view token, float& out) {
  double v = 0.0;
  const bool whole = convert(token, v);
  // Runs on failure too, so a refused token still overwrites out: "abc" stores 0.
  out = static_cast<float>(v);
  return whole;
}

bool convert(std::string_view token, int& out) {
  token = withoutPlus(token);
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  return ec == std::errc() && ptr == token.data() + token.size();
}

template <typename T>
TokenList<T> readAll(std::string_view text) {
  TokenList<T> list;
  size_t pos = 0;
  for (std::string_view token = nextToken(text, pos); !token.empty(); token = nextToken(text, pos)) {
    T v{};
    if (!convert(token, v)) {
      list.badToken = token;
      break;
    }
    list.values.push_back(v);
  }
  return list;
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
    // The count test comes first, so out[maxCount] is never written: with maxCount 3, a fourth
    // token ends the read unconverted.
    if (n == maxCount || !convert(token, out[n])) return std::nullopt;
    ++n;
  }
  return n;
}

// An empty optional equals no int, so a bad token and a short list both give false.
bool readNumbers(std::string_view text, float* out, int count) { return readNumberList(text, out, count) == count; }

std::optional<int> readInteger(std::string_view text) {
  size_t pos = 0;
  const std::string_view token = nextToken(text, pos);
  int v = 0;
  // The second nextToken continues from the moved pos, so "1 2" is refused.
  if (token.empty() || !nextToken(text, pos).empty() || !convert(token, v)) return std::nullopt;
  return v;
}

TokenList<float> readAllNumbers(std::string_view text) { return readAll<float>(text); }
TokenList<double> readAllDoubles(std::string_view text) { return readAll<double>(text); }
TokenList<int> readAllIntegers(std::string_view text) { return readAll<int>(text); }

}  // namespace HX::Asset::Detail
