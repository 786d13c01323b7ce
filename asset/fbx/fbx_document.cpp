/*
 * Turns the bytes of an FBX file into a tree of elements and converts their values on request. The
 * constructor picks the binary or ASCII parser, and both feed the Builder, which appends elements
 * and properties to two flat vectors and records the tree as indices. Once the vectors have
 * stopped growing, finish() replaces the indices with pointers, and only then can the tree be
 * walked. Names, strings and array payloads are views into the document's own bytes. Arrays stay
 * in stored form until a read call decompresses or parses them and converts each value to the
 * requested type.
 */
#include "asset/fbx/fbx_document.h"

#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "asset/fbx/fbx_document_builder.h"

namespace HX::Asset::Fbx {

namespace {

// NaN gives 0 and values out of range give the nearest limit, so 1e30 becomes the largest int64.
// The comparison is >= because that limit rounds up to 2^63 as a double, and casting 2^63 itself
// would be undefined.
template <class T>
T saturatingCast(double value) {
  if (std::isnan(value)) return 0;
  if (value <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

size_t elementSize(char code) {
  switch (code) {
    case 'd':
    case 'l':
      return 8;
    case 'f':
    case 'i':
      return 4;
    default:
      return 1;  // b, c
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor& decompressor() {
  // Each thread allocates one decompressor on first use and reuses it for later arrays, so calls
  // on different threads share no state and need no lock.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return *d;
}

// The element bytes of a binary array, decompressed into `scratch` when
// needed. The declared size was checked against the stored length when the
// property was parsed.
std::string_view binaryArrayBytes(const Property& p, std::string& scratch) {
  // The binary parser reads the count from 32 bits, so this product cannot overflow 64 bits.
  const uint64_t size = p.count * elementSize(p.code);
  // Raw arrays are returned as a view of the document without a copy. Otherwise the view points
  // into `scratch`, which the caller must keep alive while using it.
  if (p.encoding == 0) return p.bytes;
  scratch.resize(size);
  if (size == 0) return scratch;
  // With a null actual-size argument libdeflate demands exactly `size` bytes of output, so a
  // stream that comes out shorter is an error too.
  const libdeflate_result r =
      libdeflate_zlib_decompress(&decompressor(), p.bytes.data(), p.bytes.size(), scratch.data(), size, nullptr);
  if (r != LIBDEFLATE_SUCCESS)
    throw ParseError(fmt::format("corrupt compressed array of {} elements ({} bytes)", p.count, p.bytes.size()));
  return scratch;
}

// A stored real as the target type; integer targets refuse values outside
// their range (and NaN).
template <class T, class R>
T fromReal(R v) {
  if constexpr (std::is_integral_v<T>) {
    // The negated test catches NaN, for which every comparison is false. For a float source the
    // int32 limit rounds up to 2^31, and the strict < keeps that value away from the cast.
    // Accepted fractions truncate toward zero: 2.9 becomes 2.
    if (!(std::abs(v) < R(std::numeric_limits<T>::max())))
      throw ParseError(fmt::format("array value {} does not fit an integer", v));
  }
  return static_cast<T>(v);
}

template <class T>
T fromStored(const char* at, char code) {
  // Array data can start at any byte of the file, so values are copied out with memcpy rather than
  // read through a possibly misaligned pointer.
  const auto load = [at]<class S>(S) {
    S v;
    std::memcpy(&v, at, sizeof(S));
    return v;
  };
  switch (code) {
    case 'd':
      return fromReal<T>(load(double{}));
    case 'f':
      return fromReal<T>(load(float{}));
    case 'l': {
      const int64_t v = load(int64_t{});
      // Of the target types, only int32 needs this range check; for float and double the
      // conversion may merely round.
      if constexpr (std::is_same_v<T, int32_t>) {
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          throw ParseError(fmt::format("array value {} does not fit a 32-bit integer", v));
      }
      return static_cast<T>(v);
    }
    case 'i':
      return static_cast<T>(load(int32_t{}));
    default:
      // Byte elements are read as unsigned: 0xFF gives 255, not -1.
      return static_cast<T>(static_cast<uint8_t>(*at));
  }
}

// One number of an ASCII array: integral text as int64 where it fits, else
// as double.
struct AsciiNumber {
  bool integral = false;
  int64_t integer = 0;
  double real = 0.0;
};

bool parseAsciiNumber(std::string_view token, AsciiNumber& out) {
  const char* b = token.data();
  const char* e = b + token.size();
  if (b != e && *b == '+') ++b;
  // The n and N keep "nan" and "inf" out of the integer path. Digits too long for int64, such as
  // 9223372036854775808, fail here and fall through to the double parse.
  if (token.find_first_of(".eEnN") == std::string_view::npos) {
    const auto [p, ec] = std::from_chars(b, e, out.integer);
    if (ec == std::errc() && p == e) {
      out.integral = true;
      out.real = double(out.integer);
      return true;
    }
  }
  const auto [p, ec] = std::from_chars(b, e, out.real);
  // The whole token must be consumed, so "12abc" is refused. Out of range is let through because
  // from_chars leaves the output unset in that case and the block below fills it: 1e999 becomes
  // HUGE_VAL, 1e-999 becomes 0.
  if (p != e || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: the nearest representable value.
    out.real = token.find_first_of("eE") != std::string_view::npos && token.find("e-") == std::string_view::npos &&
                       token.find("E-") == std::string_view::npos
                   ? (token[0] == '-' ? -HUGE_VAL : HUGE_VAL)
                   : 0.0;
  }
  out.integral = false;
  return true;
}

// Calls `sink(AsciiNumber)` for each comma- or blank-separated number; a
// ';' comment runs to the end of its line, wherever a blank may stand.
template <class Sink>
void forEachAsciiNumber(std::string_view text, Sink&& sink) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of separators collapse, so "1,,2" yields two numbers and no empty one. A comment on the
    // last line has no newline to find, and the min() then stops at the end of the text.
    while (i < text.size() && (text[i] == ',' || text[i] == ';' || std::isspace(static_cast<unsigned char>(text[i]))))
      i = text[i] == ';' ? std::min(text.find('\n', i), text.size()) : i + 1;
    if (i >= text.size()) break;
    size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != ';' && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    AsciiNumber n;
    if (!parseAsciiNumber(text.substr(i, j - i), n))
      throw ParseError(fmt::format("array value '{}' is not a number", text.substr(i, std::min<size_t>(j - i, 32))));
    sink(n);
    i = j;
  }
}

// Replaces `out` with the array's values as T. For ASCII arrays the declared count only guides the
// reservation, and the result has as many entries as the text has numbers: "*1000 { a: 1,2 }"
// gives two. Binary arrays give exactly the declared count.
template <class T>
void decodeArray(const Property& p, std::vector<T>& out) {
  if (!p.isArray()) throw ParseError(fmt::format("property of type '{}' is not an array", p.code));
  out.clear();
  if (p.code == 'a') {
    // Never reserve more than the text can hold (two characters a value).
    out.reserve(std::min<uint64_t>(p.count, p.bytes.size() / 2 + 1));
    forEachAsciiNumber(p.bytes, [&](const AsciiNumber& n) {
      if constexpr (std::is_integral_v<T>) {
        if (n.integral) {
          if (n.integer < std::numeric_limits<T>::min() || n.integer > std::numeric_limits<T>::max())
            throw ParseError(fmt::format("array value {} does not fit a {}-bit integer", n.integer, 8 * sizeof(T)));
          out.push_back(static_cast<T>(n.integer));
        } else {
          out.push_back(fromReal<T>(n.real));
        }
      } else {
        out.push_back(static_cast<T>(n.real));
      }
    });
    return;
  }
  std::string scratch;
  const std::string_view raw = binaryArrayBytes(p, scratch);
  const size_t esize = elementSize(p.code);
  out.resize(p.count);
  // When stored and target types match, the bytes are copied in one block. The parser or the
  // decompressor has already ensured that raw.size() is count times element size, so the copy fits
  // the resized vector.
  if ((p.code == 'd' && std::is_same_v<T, double>) || (p.code == 'f' && std::is_same_v<T, float>) ||
      (p.code == 'l' && std::is_same_v<T, int64_t>) || (p.code == 'i' && std::is_same_v<T, int32_t>)) {
    if (!out.empty()) std::memcpy(out.data(), raw.data(), raw.size());
    return;
  }
  for (uint64_t i = 0; i < p.count; ++i) out[i] = fromStored<T>(raw.data() + i * esize, p.code);
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

double Property::asDouble() const {
  if (code == 'F' || code == 'D') return real;
  if (isNumber()) return double(integer);
  return 0.0;
}

// Reals truncate toward zero and saturate at the int64 limits; properties that are not numbers
// give 0.
int64_t Property::asInt() const {
  if (code == 'F' || code == 'D') return saturatingCast<int64_t>(real);
  if (isNumber()) return integer;
  return 0;
}

// Looks at direct children only and returns the first match in file order, so later elements of
// the same name must be reached through `next`.
const Element* Element::child(std::string_view name) const {
  for (const Element* c = firstChild; c; c = c->next)
    if (c->id == name) return c;
  return nullptr;
}

Document::Document(std::string bytes) : bytes_(std::move(bytes)) {
  Builder builder(*this);
  // Typical files hold about one property per 24 bytes and one element per
  // 48; the vectors grow past these guesses when a file is denser.
  properties_.reserve(bytes_.size() / 24 + 16);
  elements_.reserve(bytes_.size() / 48 + 16);
  if (looksLikeBinaryFbx(bytes_)) {
    parseBinaryDocument(builder, bytes_);
    builder.finish();
  } else {
    // Unlike the binary header, the ASCII version may sit in an element. finish() must therefore
    // run before the version check, which walks the tree through pointers that do not exist until
    // then.
    parseAsciiDocument(builder, bytes_);
    builder.finish();
    checkAsciiVersion(builder, bytes_);
  }
}

const Element* Document::topLevel(std::string_view name) const {
  for (const Element* e = firstTopLevel(); e; e = e->next)
    if (e->id == name) return e;
  return nullptr;
}

void Document::readArray(const Property& property, std::vector<double>& out) const { decodeArray(property, out); }
void Document::readArray(const Property& property, std::vector<float>& out) const { decodeArray(property, out); }
void Document::readArray(const Property& property, std::vector<int64_t>& out) const { decodeArray(property, out); }
void Document::readArray(const Property& property, std::vector<int32_t>& out) const { decodeArray(property, out); }

// Yields 32-bit words and keeps the bit pattern of floats instead of converting them: a stored
// 1.0f reads as 0x3F800000. In ASCII the spelling decides, so "1" gives the integer 1 while "1.0"
// gives 0x3F800000.
void Document::readArrayBits32(const Property& property, std::vector<uint32_t>& out) const {
  if (property.code == 'a') {
    out.clear();
    out.reserve(std::min<uint64_t>(property.count, property.bytes.size() / 2 + 1));
    forEachAsciiNumber(property.bytes, [&](const AsciiNumber& n) {
      if (n.integral) {
        // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
        out.push_back(static_cast<uint32_t>(n.integer));
      } else {
        uint32_t bits = 0;
        const float f = static_cast<float>(n.real);
        std::memcpy(&bits, &f, 4);
        out.push_back(bits);
      }
    });
    return;
  }
  // Other element types are widened to int64 first and then cut to their low 32 bits.
  if (property.code != 'f' && property.code != 'i') {
    std::vector<int64_t> values;
    decodeArray(property, values);
    out.assign(values.begin(), values.end());
    return;
  }
  std::string scratch;
  const std::string_view raw = binaryArrayBytes(property, scratch);
  out.resize(property.count);
  if (!out.empty()) std::memcpy(out.data(), raw.data(), raw.size());
}

std::string Document::readBlob(const Element& element, uint32_t first) const {
  // A binary file stores the blob as one raw property, whereas ASCII spreads it as base64 over
  // every string property from `first` on. A missing or non-string property gives an empty result.
  if (binary_) {
    const Property* p = element.property(first);
    return p && p->isString() ? std::string(p->bytes) : std::string();
  }
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint32_t i = first; i < element.propertyCount; ++i) {
    const Property& p = element.properties[i];
    if (!p.isString()) continue;
    // Writers encode each fragment on its own, padding included: bits left
    // over at a fragment's end are padding, not the next fragment's start.
    acc = 0;
    bits = 0;
    for (const char c : p.bytes) {
      const int v = base64Value(c);
      if (v < 0) continue;  // padding, line breaks
      acc = (acc << 6) | uint32_t(v);
      bits += 6;
      // At most 12 bits are pending here, so a character completes at most one byte. For "TW" the
      // values 19 and 22 make 1238 in 12 bits; shifting out the low 4 gives 77, the letter M, and
      // those 4 bits wait for the next character.
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xFF));
      }
    }
  }
  return out;
}

// Appends an element as the last child of `parent`, or at top level when it is negative. Links are
// indices because push_back may reallocate the vectors and invalidate pointers; remembering the
// last sibling makes each append constant time.
int Document::Builder::open(std::string_view id, int parent) {
  const int index = static_cast<int>(doc.elements_.size());
  doc.elements_.push_back(Element{id});
  Links links;
  links.firstProperty = doc.properties_.size();
  links_.push_back(links);
  if (parent < 0) {
    if (lastTopLevel_ >= 0) links_[size_t(lastTopLevel_)].next = index;
    lastTopLevel_ = index;
  } else {
    Links& p = links_[size_t(parent)];
    if (p.lastChild >= 0)
      links_[size_t(p.lastChild)].next = index;
    else
      p.firstChild = index;
    p.lastChild = index;
  }
  return index;
}

// The property goes to the element opened last. An element's properties must therefore all be
// added before its first child is opened, as both parsers do, which keeps them one contiguous
// range.
void Document::Builder::addProperty(const Property& property) {
  doc.properties_.push_back(property);
  ++links_.back().propertyCount;
}

// Call once, after the last element and property: the pointers taken here would dangle if either
// vector grew again, and the links they come from are cleared at the end.
void Document::Builder::finish() {
  for (size_t i = 0; i < doc.elements_.size(); ++i) {
    Element& e = doc.elements_[i];
    const Links& l = links_[i];
    e.properties = l.propertyCount ? doc.properties_.data() + l.firstProperty : nullptr;
    e.propertyCount = l.propertyCount;
    e.firstChild = l.firstChild >= 0 ? &doc.elements_[size_t(l.firstChild)] : nullptr;
    e.next = l.next >= 0 ? &doc.elements_[size_t(l.next)] : nullptr;
  }
  links_.clear();
}

}  // namespace HX::Asset::Fbx
