#include "asset/xml_nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/xml_scanner.h"

namespace HX::Asset::Detail {
namespace {

using tinyxml2::XMLElement;

// Levels of one piece, well within tinyxml2's 99: an element that opens at
// this level below its piece's root starts a piece of its own.
constexpr int kPieceLevels = 64;

// One element cut out of the text, with all it holds.
struct Piece {
  std::string text;
  int firstLine = 1;  // in the whole document
  int baseLevel = 0;  // levels open above its root element
  XMLElement* placeholder = nullptr;
};

// A text with its pieces replaced by empty placeholder elements (followed by
// the pieces' line breaks, so that the lines of what follows stay).
struct Split {
  std::string text;
  std::vector<Piece> pieces;
  std::string error;
};

// Moves the scan past the content and end tag of the element whose start tag
// it has just read; false for text that ends first.
bool skipElementContent(XmlScanner& s) {
  int open = 1;
  for (XmlScanner::Tag kind; open > 0 && (kind = s.nextTag()) != XmlScanner::Tag::NONE;) {
    if (kind == XmlScanner::Tag::END) {
      --open;
    } else if (!s.readStartTag().selfClosing) {
      ++open;
    }
  }
  return open == 0;
}

Split split(std::string_view text, int firstLine, int baseLevel, int maxLevels, const std::string& tag) {
  Split out;
  out.text.reserve(text.size());
  XmlScanner s(text);
  int level = baseLevel;  // elements open at the scan position
  size_t copied = 0;
  for (XmlScanner::Tag kind; (kind = s.nextTag()) != XmlScanner::Tag::NONE;) {
    if (kind == XmlScanner::Tag::END) {
      --level;
      continue;
    }
    const size_t start = s.pos();
    const XmlScanner::StartTag t = s.readStartTag();
    const int here = level + 1;
    const int line = firstLine + t.line - 1;
    // The reader counts the levels that open tags hold open: an element
    // written with an end tag opens one more for what it holds, whether or
    // not it holds anything, and a self-closing one opens none.
    if (here > maxLevels || (here == maxLevels && !t.selfClosing)) {
      out.error = fmt::format("<{}> (line {}) is nested {} elements deep{}, more than the {} levels MuJoCo's XML "
                              "reader takes",
                              t.name, line, here,
                              here == maxLevels ? " and written with an end tag, which opens one more level" : "",
                              maxLevels);
      return out;
    }
    if (t.selfClosing) continue;
    if (here - baseLevel < kPieceLevels) {
      level = here;
      continue;
    }
    // Malformed text (an element that never ends) is left whole for the
    // parser to report.
    if (!skipElementContent(s)) break;
    const std::string_view region = text.substr(start, s.pos() - start);
    out.text.append(text.substr(copied, start - copied));
    out.text += fmt::format("<{}/>", tag);
    out.text.append(static_cast<size_t>(std::count(region.begin(), region.end(), '\n')), '\n');
    copied = s.pos();
    out.pieces.push_back({std::string(region), line, here - 1, nullptr});
  }
  out.text.append(text.substr(copied));
  return out;
}

// A tag name the text does not hold, so that no element of it is taken for a
// placeholder.
std::string placeholderTag(std::string_view xml) {
  std::string tag = "hx-piece";
  while (xml.find(tag) != std::string_view::npos) tag += '_';
  return tag;
}

// Pre-order over `root` and its clone `copy` together: each placeholder of
// the clone, in document order, and each other element of it with its
// original.
template <typename F>
void walkTogether(const XMLElement* root, XMLElement* copy, F&& visit) {
  std::vector<std::pair<const XMLElement*, XMLElement*>> pending{{root, copy}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    visit(a, b);
    std::vector<std::pair<const XMLElement*, XMLElement*>> children;
    const XMLElement* ca = a->FirstChildElement();
    XMLElement* cb = b->FirstChildElement();
    for (; ca && cb; ca = ca->NextSiblingElement(), cb = cb->NextSiblingElement()) children.emplace_back(ca, cb);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

// Hands each placeholder element among `found` (document order) to its piece.
bool givePlaceholders(const std::vector<XMLElement*>& found, std::vector<Piece>& pieces, std::vector<Piece>& pending) {
  if (found.size() != pieces.size()) return false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].placeholder = found[i];
    pending.push_back(std::move(pieces[i]));
  }
  return true;
}

}  // namespace

std::string parseNestedXml(std::string_view xml, tinyxml2::XMLDocument& doc, int maxLevels,
                           const std::function<void(tinyxml2::XMLElement*, int)>& keepLine) {
  const auto xmlError = [](const tinyxml2::XMLDocument& d) { return fmt::format("XML error: {}", d.ErrorStr()); };
  if (doc.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS) return "";
  if (doc.ErrorID() != tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED) return xmlError(doc);

  const std::string tag = placeholderTag(xml);
  Split top = split(xml, 1, 0, maxLevels, tag);
  if (!top.error.empty()) return top.error;
  doc.Clear();
  if (doc.Parse(top.text.data(), top.text.size()) != tinyxml2::XML_SUCCESS) return xmlError(doc);
  std::vector<XMLElement*> found;
  if (XMLElement* root = doc.FirstChildElement()) {
    walkTogether(root, root, [&](const XMLElement*, XMLElement* e) {
      if (tag == e->Name()) found.push_back(e);
    });
  }
  std::vector<Piece> pending;
  const std::string lost = "XML error: the document's elements could not be told apart from its structure";
  if (!givePlaceholders(found, top.pieces, pending)) return lost;

  while (!pending.empty()) {
    Piece piece = std::move(pending.back());
    pending.pop_back();
    Split inner = split(piece.text, piece.firstLine, piece.baseLevel, maxLevels, tag);
    if (!inner.error.empty()) return inner.error;
    tinyxml2::XMLDocument part(doc.ProcessEntities(), doc.WhitespaceMode());
    if (part.Parse(inner.text.data(), inner.text.size()) != tinyxml2::XML_SUCCESS) {
      return fmt::format("{} (counting lines from line {})", xmlError(part), piece.firstLine);
    }
    const XMLElement* root = part.FirstChildElement();
    if (root == nullptr) return lost;
    XMLElement* clone = root->DeepClone(&doc)->ToElement();
    found.clear();
    walkTogether(root, clone, [&](const XMLElement* a, XMLElement* b) {
      if (tag == b->Name()) {
        found.push_back(b);
      } else {
        keepLine(b, piece.firstLine + a->GetLineNum() - 1);
      }
    });
    if (!givePlaceholders(found, inner.pieces, pending)) return lost;
    tinyxml2::XMLNode* parent = piece.placeholder->Parent();
    parent->InsertAfterChild(piece.placeholder, clone);
    parent->DeleteChild(piece.placeholder);
  }
  return "";
}

}  // namespace HX::Asset::Detail
