#pragma once
// A forward scan over raw XML text that keeps the line count, for the checks
// and cuts made on a document's text before (or instead of) tinyxml2
// parsing it whole. Internal to hx_asset.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace HX::Asset::Detail {

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool startsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  size_t pos() const { return pos_; }
  int line() const { return line_; }  // 1-based, as tinyxml2 counts lines

  void advance(size_t n = 1) {
    const size_t end = std::min(text_.size(), pos_ + n);
    line_ += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    pos_ = end;
  }
  // Moves past the next `end`, or to the end of the text.
  void skipPast(std::string_view end) {
    const size_t at = text_.find(end, pos_);
    advance(at == std::string_view::npos ? text_.size() - pos_ : at - pos_ + end.size());
  }
  struct StartTag {
    std::string name;
    int line = 0;             // of its '<'
    size_t attributes = 0;    // one '=' outside quotes per attribute
    bool selfClosing = false;  // ends in "/>"
  };
  // Reads the start tag whose '<' is at the scan position, to past its '>'
  // (or to the end of malformed text). Quoted attribute values may hold '>'.
  StartTag readStartTag() {
    StartTag tag;
    tag.line = line_;
    advance();
    while (!done() && !endsXmlName(peek())) {
      tag.name += peek();
      advance();
    }
    char quote = 0;
    char last = 0;
    while (!done() && (quote || peek() != '>')) {
      const char c = peek();
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        ++tag.attributes;
      }
      if (!isSpace(c)) last = c;
      advance();
    }
    tag.selfClosing = last == '/';
    if (!done()) advance();  // the '>'
    return tag;
  }

  enum class Tag { NONE, START, END };
  // Moves past text and other markup to the next tag: an end tag ("</...>")
  // is moved past and END returned; at a start tag's '<' the scan stops and
  // START is returned (readStartTag reads it); NONE at the end of the text.
  Tag nextTag() {
    while (!done()) {
      if (peek() != '<') {
        const size_t at = text_.find('<', pos_);
        advance(at == std::string_view::npos ? text_.size() - pos_ : at - pos_);
        continue;
      }
      if (skipNonElementMarkup()) continue;
      if (!startsWith("</")) return Tag::START;
      skipPast(">");
      return Tag::END;
    }
    return Tag::NONE;
  }

  // Past what is not an element's start or end tag at the scan position (a
  // comment, CDATA section, processing instruction or declaration); false
  // when there is none there.
  bool skipNonElementMarkup() {
    if (startsWith("<!--")) {
      skipPast("-->");
    } else if (startsWith("<![CDATA[")) {
      skipPast("]]>");
    } else if (startsWith("<?")) {
      skipPast("?>");
    } else if (startsWith("<!")) {
      skipPast(">");
    } else {
      return false;
    }
    return true;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool endsXmlName(char c) { return isSpace(c) || c == '/' || c == '>'; }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace HX::Asset::Detail
