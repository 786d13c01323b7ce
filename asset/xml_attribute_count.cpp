#include "asset/xml_attribute_count.h"

#include <utility>

#include "asset/xml_scanner.h"

namespace HX::Asset::Detail {

std::optional<CrowdedElement> elementWithMoreAttributesThan(std::string_view xml, size_t limit) {
  XmlScanner s(xml);
  while (!s.done()) {
    if (s.peek() != '<') {
      s.advance();
      continue;
    }
    if (s.skipNonElementMarkup()) continue;
    if (s.startsWith("</")) {
      s.skipPast(">");
      continue;
    }
    XmlScanner::StartTag tag = s.readStartTag();
    if (tag.attributes > limit) return CrowdedElement{std::move(tag.name), tag.line};
  }
  return std::nullopt;
}

}  // namespace HX::Asset::Detail
