#pragma once
// One linear pass over the text of an OBJ file before tinyobjloader parses it,
// for what that parser would get silently wrong or spend unbounded time on:
//
// - a number of a `v`, `vn` or `vt` statement that does not read as one (the
//   parser takes 0 for "nan", "inf" or "abc") refuses the file, and so does
//   an optional one after them (w, vertex colours) whose exponent would
//   overflow the parser's int accumulator (2147483648 or 2147483649);
// - faces of more than kObjMaxParserFaceCorners corners: the parser's ear
//   clipping takes time quadratic in the corner count, and without
//   triangulation it cannot store such a face at all. With triangulation on, a
//   face whose corners lie in order around its first one (every convex face)
//   is replaced by that fan of triangles here, in linear time; any other, or
//   any with triangulation off, refuses the file.
//
// The same reader's material library (MTL) files are checked by
// prescanMtlText: a number of a numeric statement or a texture option whose
// exponent would overflow the number reader's int accumulator, or an integer
// (illum, -texres) beyond the int range that atoi reads, refuses the file;
// so does a real number that the reader would make infinite or NaN ("nan",
// "inf", or beyond the float range, as in Kd 1e39), and a negative colour
// component (Ka, Kd, Ks, Ke, Kt, Tf) or specular exponent (Ns).
//
// Errors are std::runtime_error naming the file, the line and the offending
// token or corner count.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace HX::Asset {

// The most corners a face may have for the parser to see it as it is.
inline constexpr size_t kObjMaxParserFaceCorners = 255;

// Whether the parser's number reader takes `t` as a number: an optional sign,
// digits with an optional fraction (or a fraction alone), and an exponent of
// at most nine digits that, once begun, has digits. Anything after a complete
// mantissa is ignored by the parser, and so here.
bool readsAsObjNumber(std::string_view t);

// Whether `t` holds an exponent that overflows the parser's int accumulator,
// which checks one digit too late: the digits 214748364 (leading zeros
// aside) after an "e" or "E" and its sign, then an 8 or a 9.
bool overflowsParserExponent(std::string_view t);

// Checks `text` (the OBJ file at `path`). Returns the text to parse instead
// when a face had to be fanned, else nothing (parse `text` itself).
std::optional<std::string> prescanObjText(std::string_view text, const std::string& path, bool triangulate);

// Checks `text` (the MTL file at `path`) before the parser's material reader
// reads it. Numbers that do not read stay the reader's defaults, as before;
// non-finite ones throw "Non-finite MTL number in '<path>' at line <n>:
// <keyword> '<token>'", negative colours and exponents "Negative MTL number
// in '<path>' at line <n>: <keyword> '<token>' (colours and shininess are at
// least 0)".
void prescanMtlText(std::string_view text, const std::string& path);

}  // namespace HX::Asset
