#pragma once
// A bound on the attributes of one XML element, checked on the raw text
// before tinyxml2 parses it: tinyxml2 looks every attribute it reads up
// among the element's earlier ones (to refuse duplicates), so an element of
// n attributes costs it n² steps, minutes for n = 10^5. Robot description
// formats give an element a few dozen attributes at most, so a file over a
// generous bound is refused before the parse.
//
// Internal to hx_asset. Never throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace HX::Asset::Detail {

struct CrowdedElement {
  std::string name;  // the element's tag
  int line = 0;      // 1-based, as tinyxml2 counts lines
};

// The first start tag of `xml` holding more than `limit` attributes, or
// nullopt. Comments, CDATA sections, processing instructions, declarations
// and quoted attribute values are skipped over; malformed text is scanned
// as far as it goes (the parser reports it). Linear in the text's length.
std::optional<CrowdedElement> elementWithMoreAttributesThan(std::string_view xml, size_t limit);

}  // namespace HX::Asset::Detail
