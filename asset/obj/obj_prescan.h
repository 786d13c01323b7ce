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
//   any with triangulation off, refuses the file;
// - a `usemtl` name with blanks in it, which the parser cuts at its first
//   blank: the name is written with its blanks escaped (escapeObjNameBlanks),
//   the key under which the library path's material reader also files the
//   material (obj_fast_parser.h).
//
// The same reader's material library (MTL) files are mended by
// prescanMtlText, never refused: a material is no geometry, so a bad number
// costs only what it sets. A number of a numeric statement or a texture
// option whose exponent would overflow the number reader's int accumulator,
// an integer (illum, -texres) beyond the int range that atoi reads, and a
// real number that the reader would make infinite or NaN ("nan", "inf", or
// beyond the float range, as in Kd 1e39) drop their statement (the material
// keeps the reader's default) or their texture option (the texture stays);
// a negative colour component (Ka, Kd, Ks, Ke, Kt, Tf) or specular exponent
// (Ns) is clamped to 0. Each mended statement or option gives one warning
// naming the file, the line, the keyword and the value.
//
// OBJ errors are std::runtime_error naming the file, the line and the
// offending token or corner count.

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

// Faces that name a vertex, normal or texture coordinate the file does not
// hold: a 1-based index past the file's last (however many digits it has:
// the parser's atoi would wrap it into some other item), or a relative one
// reaching back past the first. The prescan leaves them out of the text it
// hands on (faces of more than kObjMaxParserFaceCorners corners aside,
// which it refuses as it fans them), so the parser never makes up an item
// for them, and the loader says how many there were and what the first
// names.
struct ObjUnheldFaces {
  size_t dropped = 0;  // faces left out
  size_t faces = 0;    // face statements in the file
  std::string first;   // what the first names: "v 9", "vt 4294967297", "a vn before the file's first"
  size_t held = 0;     // how many of that kind the file holds
};

// What prescanObjText made of an OBJ file: the text to parse instead when a
// face had to be fanned or left out or a material name escaped (else
// nothing: parse the file's own), and the faces left out.
struct ObjRepair {
  std::optional<std::string> text;
  ObjUnheldFaces unheld;
};

// Checks `text` (the OBJ file at `path`).
ObjRepair prescanObjText(std::string_view text, const std::string& path, bool triangulate);

// The material name of a `usemtl` statement whose line goes on with `rest`
// after the keyword: the rest of the line without the blanks around it, as
// `newmtl` takes the rest of its line.
std::string_view objMaterialName(std::string_view rest);

// `name` with its spaces and tabs replaced by the control characters 0x1F
// and 0x1E, which the parser reads as part of a word; unescapeObjNameBlanks
// turns them back. A file that holds either character (kObjEscapeBytes)
// keeps the parser's own reading of its names.
inline constexpr std::string_view kObjEscapeBytes = "\x1f\x1e";
std::string escapeObjNameBlanks(std::string_view name);
void unescapeObjNameBlanks(std::string& text);

// What prescanMtlText made of an MTL file: the text to read instead when
// something was mended (else nothing: read the file's own), and one warning
// line (ending in "\n", as the parser's own warnings do) per mended
// statement or option:
//   "Negative MTL number in '<path>' at line <n>: Kd '-7' clamped to 0
//    (colours and shininess are at least 0)"
//   "Non-finite MTL number in '<path>' at line <n>: Kd '1e39'; the statement
//    is ignored"
//   "Unreadable MTL number in '<path>' at line <n>: Ns '5e2147483648'; the
//    statement is ignored"
//   "Non-finite MTL number in '<path>' at line <n>: bump -bm 'inf'; the
//    option is ignored"
// Numbers that do not read at all stay the reader's defaults, silently.
struct MtlRepair {
  std::optional<std::string> text;
  std::string warnings;
};
MtlRepair prescanMtlText(std::string_view text, const std::string& path);

// The kind of a warning line of prescanMtlText, its words before " at line"
// ("Negative MTL number in '<path>'"), which names the file and what was
// mended; empty for any other line.
std::string_view mtlRepairKind(std::string_view warning);

}  // namespace HX::Asset
