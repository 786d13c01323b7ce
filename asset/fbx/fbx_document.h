#pragma once
// The FBX node-record tree, as both FBX encodings (binary 7.x and ASCII 7.x)
// store it: a list of named elements, each with typed properties and nested
// child elements. The scene reader (fbx_scene.h) builds objects on it.
//
// Ownership: a Document owns the file bytes; every string view and array
// span it hands out points into them and lives as long as the Document.
// Arrays stay encoded (raw, deflate-compressed or ASCII text) until read, so
// a reader that never asks for an array never pays for it.
//
// Throws: ParseError (a std::runtime_error whose message is the reason only,
// without the file name) for malformed input; the parsers check every offset,
// count and length against its record and the file, limit nesting to
// kMaxNesting levels and bound every allocation by the input size.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace HX::Asset::Fbx {

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxNesting = 64;
// Deflate cannot expand data by more than about 1032:1; a larger declared
// size is a lie and is refused before anything is allocated.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// One property of an element. Binary files give the type codes of the
// format: Y (int16), Z (int8), C (bool), I (int32), F (float), D (double), L (int64),
// S (string), R (raw bytes) and the arrays f d l i b c. ASCII files give L
// for integers, D for other numbers, S for strings and bare words, and the
// array code 'a' (numbers of any kind, as text).
struct Property {
  char code = 0;
  int64_t integer = 0;     // Y Z C I L
  double real = 0.0;       // F D
  std::string_view bytes;  // S R: the payload; arrays: the stored data (binary) or the text between the braces (ASCII)
  uint64_t count = 0;      // arrays: declared element count
  uint32_t encoding = 0;   // binary arrays: 0 raw, 1 zlib-deflate

  bool isArray() const { return code == 'f' || code == 'd' || code == 'l' || code == 'i' || code == 'b' || code == 'c' || code == 'a'; }
  bool isNumber() const {
    return code == 'Y' || code == 'Z' || code == 'C' || code == 'I' || code == 'L' || code == 'F' || code == 'D';
  }
  bool isString() const { return code == 'S' || code == 'R'; }
  // Numbers convert to each other (doubles to integers by truncation,
  // saturated; NaN gives 0); other kinds give 0 or an empty view.
  double asDouble() const;
  int64_t asInt() const;
  std::string_view asString() const { return isString() ? bytes : std::string_view(); }
};

struct Element {
  std::string_view id;
  const Property* properties = nullptr;
  uint32_t propertyCount = 0;
  const Element* firstChild = nullptr;
  const Element* next = nullptr;  // next sibling

  const Property* property(uint32_t i) const { return i < propertyCount ? properties + i : nullptr; }
  // First child with this id, or null.
  const Element* child(std::string_view name) const;
};

class Document {
 public:
  // Parses `bytes` (moved in) as binary or ASCII FBX, decided by the binary
  // magic. Throws ParseError, including "unsupported FBX version N (7000 or
  // later required)" for pre-7 files.
  explicit Document(std::string bytes);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool isBinary() const { return binary_; }
  int version() const { return version_; }  // e.g. 7400
  const Element* firstTopLevel() const { return elements_.empty() ? nullptr : &elements_[0]; }
  const Element* topLevel(std::string_view name) const;
  size_t elementCount() const { return elements_.size(); }

  // Decodes an array property into `out` (resized to its element count),
  // converting element types. Integer targets refuse non-integral-range
  // values. Throws ParseError for a malformed or non-array property.
  void readArray(const Property& property, std::vector<double>& out) const;
  void readArray(const Property& property, std::vector<float>& out) const;
  void readArray(const Property& property, std::vector<int64_t>& out) const;
  void readArray(const Property& property, std::vector<int32_t>& out) const;
  // The 32-bit patterns of an array of floats: the stored bits of a binary f
  // array, the integer values of an ASCII array (ASCII writers print the
  // packed words of curve attributes as integers).
  void readArrayBits32(const Property& property, std::vector<uint32_t>& out) const;
  // The bytes of a blob: a binary R property, or the base64 text of every
  // string property of the element from `first` on, each decoded on its own
  // and the bytes joined (ASCII files split long content over several
  // separately padded strings).
  std::string readBlob(const Element& element, uint32_t first) const;

  // Parser internals, public for the two encoding-specific parser units.
  struct Builder;

 private:
  friend struct Builder;
  std::string bytes_;
  bool binary_ = false;
  int version_ = 0;
  std::vector<Element> elements_;
  std::vector<Property> properties_;
};

}  // namespace HX::Asset::Fbx
