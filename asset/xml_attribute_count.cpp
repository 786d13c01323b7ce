/*
 * Scans raw XML tag by tag, stopping at the first element over an attribute limit.
 */
#include "asset/xml_attribute_count.h"

#include <utility>

#include "asset/xml_scanner.h"

namespace HX::Asset::Detail {

std::optional<CrowdedElement> elementWithMoreAttributesThan(std::string_view xml, size_t limit) {
  XmlScanner s(xml);
  for (XmlScanner::Tag kind; (kind = s.nextTag()) != XmlScanner::Tag::NONE;) {
    if (kind == XmlScanner::Tag::END) continue;
    XmlScanner::StartTag tag = s.readStartTag();
    // The limit itself passes: with limit 3, three attributes continue, four return.
    if (tag.attributes > limit) return CrowdedElement{std::move(tag.name), tag.line};
  }
  return std::nullopt;
}

}  // namespace HX::Asset::Detail
