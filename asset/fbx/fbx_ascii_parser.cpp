// ASCII FBX 7.x: the binary tree as text. "Name: value, value {" opens an
// element; values are numbers, quoted strings, bare words or arrays
// "*N { a: v, v, ... }"; ';' starts a comment that runs to the end of its
// line, wherever a blank may stand (inside arrays too). Arrays keep their text
// and are converted when read. The version comes from
// FBXHeaderExtension/FBXVersion, else from the "; FBX 7.x.y project file"
// first line.

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "asset/fbx/fbx_document_builder.h"

namespace HX::Asset::Fbx {

namespace {

enum class Tok { End, Key, String, Word, ArrayCount, Comma, Open, Close };

class AsciiParser {
 public:
  AsciiParser(Document::Builder& builder, std::string_view text) : b_(builder), s_(text) {}

  void run() {
    b_.setBinary(false);
    elements(-1, 1);
  }

 private:
  struct Token {
    Tok kind = Tok::End;
    std::string_view text;
  };

  static bool isWordChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ',' && c != '{' && c != '}' && c != '"' &&
           c != ';' && c != ':';
  }

  void skipBlanks() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ';') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (c == '\n') ++line_;
        ++pos_;
      } else {
        break;
      }
    }
  }

  // The brace that closes an array's text starting at `from`; braces inside
  // comments do not count.
  size_t arrayClose(size_t from) const {
    for (size_t i = from; i < s_.size(); ++i) {
      if (s_[i] == '}') return i;
      if (s_[i] == ';') {
        i = s_.find('\n', i);
        if (i == std::string_view::npos) break;
      }
    }
    return std::string_view::npos;
  }

  Token peek() {
    const size_t save = pos_;
    const int line = line_;
    const Token t = next();
    pos_ = save;
    line_ = line;
    return t;
  }

  Token next() {
    skipBlanks();
    if (pos_ >= s_.size()) return {Tok::End, {}};
    const char c = s_[pos_];
    if (c == ',') return {Tok::Comma, s_.substr(pos_++, 1)};
    if (c == '{') return {Tok::Open, s_.substr(pos_++, 1)};
    if (c == '}') return {Tok::Close, s_.substr(pos_++, 1)};
    if (c == '"') {
      const size_t close = s_.find('"', pos_ + 1);
      if (close == std::string_view::npos) throw ParseError(fmt::format("unterminated string on line {}", line_));
      const std::string_view body = s_.substr(pos_ + 1, close - pos_ - 1);
      for (const char ch : body) line_ += ch == '\n';
      pos_ = close + 1;
      return {Tok::String, body};
    }
    if (c == '*') {
      const size_t start = ++pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      if (pos_ == start) throw ParseError(fmt::format("'*' without an array length on line {}", line_));
      return {Tok::ArrayCount, s_.substr(start, pos_ - start)};
    }
    if (c == ':') throw ParseError(fmt::format("unexpected ':' on line {}", line_));
    const size_t start = pos_;
    while (pos_ < s_.size() && isWordChar(s_[pos_])) ++pos_;
    const std::string_view word = s_.substr(start, pos_ - start);
    if (pos_ < s_.size() && s_[pos_] == ':') {
      ++pos_;
      return {Tok::Key, word};
    }
    return {Tok::Word, word};
  }

  // Elements until the closing brace of the parent (or the end at top level).
  void elements(int parent, int depth) {
    if (depth > kMaxNesting) throw ParseError(fmt::format("elements nested deeper than {} levels", kMaxNesting));
    for (;;) {
      const Token t = next();
      if (t.kind == Tok::End) {
        if (parent >= 0) throw ParseError("unexpected end of file inside '{'");
        return;
      }
      if (t.kind == Tok::Close) {
        if (parent < 0) throw ParseError(fmt::format("unmatched '}}' on line {}", line_));
        return;
      }
      if (t.kind != Tok::Key)
        throw ParseError(fmt::format("expected an element name on line {}, found '{}'", line_, t.text.substr(0, 32)));
      element(t.text, parent, depth);
    }
  }

  void element(std::string_view name, int parent, int depth) {
    const int self = b_.open(name, parent);
    bool expectValue = true;  // after the name or a comma
    for (;;) {
      const Token t = peek();
      if (t.kind == Tok::Comma) {
        next();
        expectValue = true;
        continue;
      }
      if (!expectValue || (t.kind != Tok::String && t.kind != Tok::Word && t.kind != Tok::ArrayCount)) break;
      next();
      value(t, depth);
      expectValue = false;
    }
    if (peek().kind == Tok::Open) {
      next();
      elements(self, depth + 1);
    }
  }

  void value(const Token& t, int depth) {
    Property p;
    if (t.kind == Tok::String) {
      p.code = 'S';
      p.bytes = t.text;
    } else if (t.kind == Tok::ArrayCount) {
      if (depth + 1 > kMaxNesting) throw ParseError(fmt::format("elements nested deeper than {} levels", kMaxNesting));
      uint64_t count = 0;
      std::from_chars(t.text.data(), t.text.data() + t.text.size(), count);
      if (next().kind != Tok::Open) throw ParseError(fmt::format("array without '{{' on line {}", line_));
      // The values follow "a:"; the text runs to the closing brace.
      skipBlanks();
      if (s_.substr(pos_, 2) == "a:") pos_ += 2;
      const size_t close = arrayClose(pos_);
      if (close == std::string_view::npos) throw ParseError(fmt::format("unterminated array on line {}", line_));
      p.code = 'a';
      p.count = count;
      p.bytes = s_.substr(pos_, close - pos_);
      for (const char ch : p.bytes) line_ += ch == '\n';
      pos_ = close + 1;
    } else {
      const char* b = t.text.data();
      const char* e = b + t.text.size();
      if (b != e && *b == '+') ++b;
      int64_t i = 0;
      double d = 0.0;
      if (const auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
        p.code = 'L';
        p.integer = i;
      } else if (const auto r2 = std::from_chars(b, e, d); r2.ptr == e && r2.ec == std::errc()) {
        p.code = 'D';
        p.real = d;
      } else {
        p.code = 'S';  // bare words: T, Y, W, ...
        p.bytes = t.text;
      }
    }
    b_.addProperty(p);
  }

  Document::Builder& b_;
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

int asciiVersion(const Document& doc, std::string_view s_) {
  if (const Element* header = doc.topLevel("FBXHeaderExtension")) {
    if (const Element* v = header->child("FBXVersion"); v && v->propertyCount > 0)
      return static_cast<int>(std::clamp<int64_t>(v->properties[0].asInt(), 0, 1000000));
  }
  // "; FBX 7.5.0 project file"; each part is one digit in real files, and
  // larger ones (up to 99) must not overflow the version number.
  const std::string_view head = s_.substr(0, s_.find('\n'));
  const size_t at = head.find("FBX ");
  if (head.starts_with(";") && at != std::string_view::npos) {
    int major = 0, minor = 0, patch = 0;
    const char* p = head.data() + at + 4;
    const char* e = head.data() + head.size();
    auto r = std::from_chars(p, e, major);
    if (r.ec == std::errc() && r.ptr < e && *r.ptr == '.') {
      r = std::from_chars(r.ptr + 1, e, minor);
      if (r.ec == std::errc() && r.ptr < e && *r.ptr == '.') std::from_chars(r.ptr + 1, e, patch);
      const auto part = [](int v) { return std::clamp(v, 0, 99); };
      return part(major) * 1000 + part(minor) * 100 + part(patch) * 10;
    }
  }
  return 0;
}

}  // namespace

void parseAsciiDocument(Document::Builder& builder, std::string_view bytes) {
  AsciiParser(builder, bytes).run();
}

void checkAsciiVersion(Document::Builder& builder, std::string_view bytes) {
  const int version = asciiVersion(builder.doc, bytes);
  builder.setVersion(version);
  if (version == 0) throw ParseError("not an FBX file (neither the binary header nor an FBX version)");
  if (version < 7000) throw ParseError(fmt::format("unsupported FBX version {} (7000 or later required)", version));
}

}  // namespace HX::Asset::Fbx
