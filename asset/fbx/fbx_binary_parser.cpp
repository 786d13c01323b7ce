// Binary FBX 7.x: a 27-byte header (magic, version), then node records
// (end offset, property count, property-list length, name, properties,
// children closed by a null record). A null record is one whose end offset
// is 0: writers zero the whole header, but some leave the other fields (or
// the tail of a record's last bytes) as they are, and the end offset alone
// is what marks the end of a list. The three header words are 32-bit below
// version 7500 and 64-bit from it. Every offset is checked in 64 bits against
// the enclosing record and the file before it is followed.

#include <cstring>

#include <fmt/format.h>

#include "asset/fbx/fbx_document_builder.h"

namespace HX::Asset::Fbx {

namespace {

constexpr std::string_view kMagic("Kaydara FBX Binary  \0", 21);
constexpr size_t kHeaderSize = 27;

class BinaryParser {
 public:
  BinaryParser(Document::Builder& builder, std::string_view bytes) : b_(builder), bytes_(bytes) {}

  void run() {
    if (bytes_.size() < kHeaderSize) throw ParseError("truncated binary header");
    if (bytes_.substr(0, kMagic.size()) != kMagic) throw ParseError("damaged binary header");
    const uint32_t version = u32(23);
    if (version < 7000) throw ParseError(fmt::format("unsupported FBX version {} (7000 or later required)", version));
    b_.setBinary(true);
    b_.setVersion(static_cast<int>(version));
    wide_ = version >= 7500;
    const uint64_t headerSize = wide_ ? 25 : 13;
    uint64_t pos = kHeaderSize;
    // Top-level records run until a null record; the footer after it is
    // not read. A file cut short after whole records is still accepted.
    while (pos + headerSize <= bytes_.size()) {
      if (word(pos) == 0) break;
      pos = record(pos, bytes_.size(), -1, 1);
    }
  }

 private:
  uint32_t u32(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  uint64_t u64(uint64_t at) const {
    uint64_t v;
    std::memcpy(&v, bytes_.data() + at, 8);
    return v;
  }
  uint64_t word(uint64_t at) const { return wide_ ? u64(at) : u32(at); }

  // Whether the child list that reaches `end` stops at `at`: a null record
  // (end offset 0), or a tail too short for a record header that holds
  // nothing but zeros (a sentinel cut to fit its parent).
  bool listEndsAt(uint64_t at, uint64_t end, uint64_t headerSize) const {
    if (end - at >= headerSize) return word(at) == 0;
    return bytes_.substr(at, end - at).find_first_not_of('\0') == std::string_view::npos;
  }

  // Parses the record at `pos`, which must end by `limit`; returns its end.
  uint64_t record(uint64_t pos, uint64_t limit, int parent, int depth) {
    if (depth > kMaxNesting) throw ParseError(fmt::format("records nested deeper than {} levels", kMaxNesting));
    const uint64_t w = wide_ ? 8 : 4;
    const uint64_t headerSize = 3 * w + 1;
    if (headerSize > limit - pos) throw ParseError(fmt::format("truncated record header at offset {}", pos));
    const uint64_t end = word(pos);
    const uint64_t propertyCount = word(pos + w);
    const uint64_t propertyBytes = word(pos + 2 * w);
    const uint64_t nameLength = static_cast<uint8_t>(bytes_[pos + 3 * w]);
    const uint64_t nameAt = pos + headerSize;
    if (end > limit || end < nameAt || nameLength > end - nameAt)
      throw ParseError(fmt::format("record at offset {} has end offset {} outside [{}, {}]", pos, end, nameAt, limit));
    const uint64_t propsAt = nameAt + nameLength;
    if (propertyBytes > end - propsAt)
      throw ParseError(
          fmt::format("record at offset {} has a property list of {} bytes past its end", pos, propertyBytes));
    if (propertyCount > propertyBytes)
      throw ParseError(fmt::format("record at offset {} declares {} properties in {} bytes", pos, propertyCount,
                                   propertyBytes));
    const std::string_view name = bytes_.substr(nameAt, nameLength);
    const int self = b_.open(name, parent);
    const uint64_t propsEnd = propsAt + propertyBytes;
    uint64_t at = propsAt;
    for (uint64_t i = 0; i < propertyCount; ++i) at = property(at, propsEnd, name);
    if (at != propsEnd)
      throw ParseError(fmt::format("record at offset {} has {} unread property bytes", pos, propsEnd - at));
    while (at < end && !listEndsAt(at, end, headerSize)) at = record(at, end, self, depth + 1);
    return end;
  }

  // One property of record `owner` (named in errors).
  uint64_t property(uint64_t at, uint64_t limit, std::string_view owner) {
    if (at >= limit) throw ParseError(fmt::format("truncated property at offset {}", at));
    Property p;
    p.code = bytes_[at++];
    const uint64_t left = limit - at;
    const auto need = [&](uint64_t n) {
      if (n > left) throw ParseError(fmt::format("property '{}' at offset {} runs past its record", p.code, at - 1));
    };
    const auto scalar = [&]<class T>(T) {
      need(sizeof(T));
      T v;
      std::memcpy(&v, bytes_.data() + at, sizeof(T));
      at += sizeof(T);
      return v;
    };
    switch (p.code) {
      case 'Y':
        p.integer = scalar(int16_t{});
        break;
      case 'C':
      case 'B':
        p.code = 'C';
        p.integer = scalar(uint8_t{});
        break;
      case 'Z':  // a signed byte (Maya writes them for audio clips)
        p.integer = scalar(int8_t{});
        break;
      case 'I':
        p.integer = scalar(int32_t{});
        break;
      case 'F':
        p.real = scalar(float{});
        break;
      case 'D':
        p.real = scalar(double{});
        break;
      case 'L':
        p.integer = scalar(int64_t{});
        break;
      case 'S':
      case 'R': {
        need(4);
        const uint64_t length = u32(at);
        at += 4;
        if (length > left - 4)
          throw ParseError(fmt::format("string of {} bytes at offset {} runs past its record", length, at - 4));
        p.bytes = bytes_.substr(at, length);
        at += length;
        break;
      }
      case 'f':
      case 'd':
      case 'l':
      case 'i':
      case 'b':
      case 'c': {
        need(12);
        p.count = u32(at);
        p.encoding = u32(at + 4);
        const uint64_t stored = u32(at + 8);
        at += 12;
        if (stored > left - 12)
          throw ParseError(fmt::format("array of {} bytes at offset {} runs past its record", stored, at - 13));
        const uint64_t esize = (p.code == 'd' || p.code == 'l') ? 8 : (p.code == 'f' || p.code == 'i') ? 4 : 1;
        const uint64_t size = p.count * esize;  // count < 2^32, so no overflow
        if (p.encoding == 0) {
          if (stored != size)
            throw ParseError(
                fmt::format("raw array of {} elements at offset {} stores {} bytes, not {}", p.count, at - 13, stored, size));
        } else if (p.encoding == 1) {
          if (size > kMaxDeflateRatio * stored)
            throw ParseError(fmt::format("compressed array at offset {} declares {} bytes from {} compressed bytes",
                                         at - 13, size, stored));
        } else {
          throw ParseError(fmt::format("array at offset {} has unknown encoding {}", at - 13, p.encoding));
        }
        p.bytes = bytes_.substr(at, stored);
        at += stored;
        break;
      }
      default:
        throw ParseError(fmt::format("unknown property type code 0x{:02x} in record '{}' at offset {}",
                                     static_cast<uint8_t>(p.code), owner.substr(0, 64), at - 1));
    }
    b_.addProperty(p);
    return at;
  }

  Document::Builder& b_;
  std::string_view bytes_;
  bool wide_ = false;
};

}  // namespace

bool looksLikeBinaryFbx(std::string_view bytes) { return bytes.starts_with("Kaydara FBX Binary"); }

void parseBinaryDocument(Document::Builder& builder, std::string_view bytes) { BinaryParser(builder, bytes).run(); }

}  // namespace HX::Asset::Fbx
