#pragma once
// Parsing XML documents nested deeper than tinyxml2 parses at once. The
// tinyxml2 build the engine links (Debian's 9.0) refuses elements nested 99
// deep, a bound compiled into the library; MJCF models nest bodies deeper
// (a chain of 100 links), and MuJoCo's own reader takes up to 499 levels.
// A document tinyxml2 refuses for its depth alone is cut, on its text, into
// pieces nested less deep, each parsed on its own and cloned into place, so
// that the result is the tree tinyxml2 would have parsed.
//
// Internal to hx_asset. Never throws on malformed text: the reason is
// returned.

#include <functional>
#include <string>
#include <string_view>

#include <tinyxml2.h>

namespace HX::Asset::Detail {

// Parses `xml` into `doc` (entity and white-space modes as `doc` was made
// with): "" on success, else the reason ("XML error: <tinyxml2's text>", or
// the element nested deeper than `maxLevels`, the root element being level
// 1, or one at `maxLevels` written with an end tag, which opens a level
// deeper for its content, as tinyxml2 counts levels: a self-closing element
// opens none). A document tinyxml2 parses whole is parsed exactly so; the depth is
// only checked on one it cannot. The elements of a cut piece are clones,
// which tinyxml2 gives no line number: `keepLine(element, line)` is called
// for each of them with its 1-based line in `xml`.
std::string parseNestedXml(std::string_view xml, tinyxml2::XMLDocument& doc, int maxLevels,
                           const std::function<void(tinyxml2::XMLElement*, int)>& keepLine);

}  // namespace HX::Asset::Detail
