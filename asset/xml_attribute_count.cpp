#include "asset/xml_attribute_count.h"

#include <algorithm>
#include <utility>

namespace HX::Asset::Detail {
namespace {

// Walks the text once, keeping the line count.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool startsWith(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
  int line() const { return line_; }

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

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

bool endsName(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

}  // namespace

std::optional<CrowdedElement> elementWithMoreAttributesThan(std::string_view xml, size_t limit) {
  Scanner s(xml);
  while (!s.done()) {
    if (s.peek() != '<') {
      s.advance();
    } else if (s.startsWith("<!--")) {
      s.skipPast("-->");
    } else if (s.startsWith("<![CDATA[")) {
      s.skipPast("]]>");
    } else if (s.startsWith("<?")) {
      s.skipPast("?>");
    } else if (s.startsWith("<!") || s.startsWith("</")) {
      s.skipPast(">");
    } else {
      const int line = s.line();
      s.advance();
      std::string name;
      while (!s.done() && !endsName(s.peek())) {
        name += s.peek();
        s.advance();
      }
      // One '=' outside quotes per attribute.
      size_t attributes = 0;
      char quote = 0;
      while (!s.done() && (quote || s.peek() != '>')) {
        const char c = s.peek();
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=' && ++attributes > limit) {
          return CrowdedElement{std::move(name), line};
        }
        s.advance();
      }
    }
  }
  return std::nullopt;
}

}  // namespace HX::Asset::Detail
