#pragma once
// Strict reading of the numbers in XML attribute text, shared by the URDF and
// MJCF importers: every whitespace-separated token must convert whole, so
// that text such as "0.5,1" or "1 2 abc" is told apart from a shorter list.
//
// Tokens are decimal or exponent forms with an optional sign ("nan" and
// "inf" convert too; the importers decide what is finite enough), read in
// double precision in the classic locale and narrowed to float, so that a
// value beyond the float range comes back as an infinity for the caller to
// refuse rather than as an unreadable token.

#include <optional>
#include <string_view>
#include <vector>

namespace HX::Asset::Detail {

// The white space that separates numbers: space, tab, CR, LF, VT, FF.
bool isNumberSpace(char c);

// True when `text` is null (attribute absent) or holds only white space.
bool isBlankText(const char* text);

// Reads the numbers of `text` into `out`; their count, or nullopt when a
// token does not convert whole or there are more than `maxCount`.
std::optional<int> readNumberList(std::string_view text, float* out, int maxCount);

// Reads exactly `count` numbers; false on any other count or text (`out`
// may then hold partial values).
bool readNumbers(std::string_view text, float* out, int count);

// One integer token (optional sign, decimal digits) that fits an int; nullopt
// for anything else, "1.5", "3abc" and blank text included.
std::optional<int> readInteger(std::string_view text);

// Every token of a list of any length converted (numbers as readNumberList
// converts them, integers as readInteger does), or, when one does not
// convert, the first such token (a view into the text) with the values
// before it. The list grows with the text, never beyond its token count.
template <typename T>
struct TokenList {
  std::vector<T> values;
  std::string_view badToken;  // empty when every token converted
};
TokenList<float> readAllNumbers(std::string_view text);
TokenList<int> readAllIntegers(std::string_view text);
// As readAllNumbers, kept in double precision: for a rule the file's numbers
// must meet as written (MJCF's triangle inequality of moments of inertia).
TokenList<double> readAllDoubles(std::string_view text);

}  // namespace HX::Asset::Detail
