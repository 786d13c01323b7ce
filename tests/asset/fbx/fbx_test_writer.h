/*
 * Turns a tree of named elements with typed values into the bytes of an FBX file, in one of four
 * encodings. DocumentBuilder collects objects, connections and takes in separate lists, and its
 * write() arranges them into top-level elements and hands them to the free write(), which picks
 * the binary or the ASCII serialiser. Objects refer to each other only through numeric ids and
 * connection records, so the caller chooses unique ids and makes the links. The format is fixed
 * when the builder is created, because object names and key weights are stored differently in
 * binary and ASCII. A builder can be written once, since writing moves its contents out.
 */
#pragma once
// FBX fixture writer for the importer tests and fuzz seeds: one element tree
// serialised as binary 7.4 (32-bit record headers), binary 7.5 (64-bit) with
// raw or zlib arrays (stored deflate blocks), or ASCII 7.x, plus builders
// for the objects, connections and animation the FBX tests need.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace HX::Test::FbxWriter {

// Both BINARY_7500 variants use 64-bit headers and differ only in whether arrays are wrapped in a
// zlib stream.
enum class Format { BINARY_7400, BINARY_7500, BINARY_7500_COMPRESSED, ASCII_7500 };
inline constexpr Format kAllFormats[] = {Format::BINARY_7400, Format::BINARY_7500, Format::BINARY_7500_COMPRESSED,
                                         Format::ASCII_7500};

// The results serve as test name suffixes, so they must be distinct and hold only letters and
// digits. The "?" is reached only for a value outside the enum.
inline const char* formatName(Format f) {
  switch (f) {
    case Format::BINARY_7400:
      return "binary7400";
    case Format::BINARY_7500:
      return "binary7500";
    case Format::BINARY_7500_COMPRESSED:
      return "binary7500deflate";
    case Format::ASCII_7500:
      return "ascii7500";
  }
  return "?";
}

// How a list of child records ends: the null record of the header's size,
// or the forms some writers emit instead (a zero end offset followed by
// other bytes; a 7.4-sized null record in a 7.5 file).
enum class Sentinel { NULL_RECORD, ZERO_END_OFFSET_ONLY, SHORT_NULL_RECORD };

// One property of an element. `code` decides which member is written: 'L' reads `i`, 'D' reads
// `d`, 'S' and 'R' read `s`, and arrays read one of the two vectors. The helpers below fill the
// members by position, so reordering them would break those calls.
struct Value {
  char code = 'L';  // L D S, arrays d l i f
  int64_t i = 0;
  double d = 0.0;
  std::string s;
  std::vector<double> doubles;   // 'd' and 'f'
  std::vector<int64_t> ints;     // 'l' and 'i'
  bool byte = false;             // a one-byte scalar under `code`
};

inline Value I(int64_t v) { return Value{'L', v}; }
// A one-byte scalar under any type code (binary only; ASCII prints the number).
inline Value Byte(char code, int8_t v) { return Value{code, v, 0.0, {}, {}, {}, true}; }
inline Value D(double v) { return Value{'D', 0, v}; }
inline Value S(std::string v) { return Value{'S', 0, 0.0, std::move(v)}; }
inline Value R(std::string bytes) { return Value{'R', 0, 0.0, std::move(bytes)}; }
inline Value ArrD(std::vector<double> v) { return Value{'d', 0, 0.0, {}, std::move(v)}; }
inline Value ArrF(std::vector<double> v) { return Value{'f', 0, 0.0, {}, std::move(v)}; }
inline Value ArrL(std::vector<int64_t> v) { return Value{'l', 0, 0.0, {}, {}, std::move(v)}; }
inline Value ArrI(std::vector<int64_t> v) { return Value{'i', 0, 0.0, {}, {}, std::move(v)}; }

// An element with its values and nested elements. The whole document is a tree of these, and both
// serialisers walk it recursively.
struct Node {
  std::string name;
  std::vector<Value> values;
  std::vector<Node> children;
};

namespace Detail {

// Bytes are copied in host order. The binary format is little-endian, so this relies on a
// little-endian machine.
inline void put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <class T>
void putScalar(std::string& out, T v) {
  put(out, &v, sizeof(T));
}

// zlib stream of stored deflate blocks, with its Adler-32.
inline std::string zlibStored(const std::string& data) {
  // The length is given explicitly along with the two header bytes. Read as one big-endian number
  // they must be a multiple of 31: 0x7801 is 30721 = 31 * 991.
  std::string out("\x78\x01", 2);
  size_t at = 0;
  // The loop runs at least once, so empty input still gets a final block of length 0, without
  // which the stream would not be valid.
  do {
    // A stored block has a 16-bit length, so larger data is split: 70000 bytes become blocks of
    // 65535 and 4465.
    const size_t n = std::min<size_t>(65535, data.size() - at);
    // The lowest bit marks the last block and the two bits above it, both zero, mean "stored". The
    // lengths that follow start on a byte boundary, so the rest of this byte is padding.
    out.push_back(at + n == data.size() ? 1 : 0);
    putScalar<uint16_t>(out, uint16_t(n));
    // The length is repeated as its complement, which a decoder uses to check the block header.
    putScalar<uint16_t>(out, uint16_t(~n));
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
  uint32_t a = 1, b = 0;
  for (const unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16) | a;
  // The checksum goes out with its highest byte first, unlike the other numbers here, so it cannot
  // go through putScalar.
  for (int i = 3; i >= 0; --i) out.push_back(char((adler >> (8 * i)) & 0xFF));
  return out;
}

inline void binaryValue(std::string& out, const Value& v, bool compress) {
  out.push_back(v.code);
  // The code still announces its usual type, but only one byte follows. This comes before the
  // switch, so it applies under any code.
  if (v.byte) {
    putScalar<int8_t>(out, int8_t(v.i));
    return;
  }
  switch (v.code) {
    case 'L':
      putScalar<int64_t>(out, v.i);
      return;
    case 'D':
      putScalar<double>(out, v.d);
      return;
    case 'S':
    case 'R':
      putScalar<uint32_t>(out, uint32_t(v.s.size()));
      out += v.s;
      return;
    default:
      break;
  }
  std::string data;
  size_t count = 0;
  // Values are held as doubles and wide integers and take their stored width only here. A double
  // above the float range therefore turns infinite in an 'f' array.
  for (const double x : v.doubles) v.code == 'd' ? putScalar<double>(data, x) : putScalar<float>(data, float(x));
  for (const int64_t x : v.ints) v.code == 'l' ? putScalar<int64_t>(data, x) : putScalar<int32_t>(data, int32_t(x));
  // The helpers fill only one of the two lists, so the sum is the length of whichever is in use.
  count = v.doubles.size() + v.ints.size();
  if (compress) data = zlibStored(data);
  // An array header holds the element count, a compression flag and the stored byte length. Nine
  // doubles give 9, 0, 72; compressed they give 9, 1, 83, as the zlib wrapping adds 2 + 5 + 4
  // bytes.
  putScalar<uint32_t>(out, uint32_t(count));
  putScalar<uint32_t>(out, compress ? 1u : 0u);
  putScalar<uint32_t>(out, uint32_t(data.size()));
  out += data;
}

inline void binaryNode(std::string& out, const Node& node, bool wide, bool compress,
                       Sentinel sentinel = Sentinel::NULL_RECORD) {
  // End offsets count from the start of the file, so `out` must already hold everything written
  // before this record.
  const size_t start = out.size();
  const size_t w = wide ? 8 : 4;
  // Space for the three header words is reserved now and filled in at the end, since the end
  // offset and the property length are not known yet.
  out.append(3 * w, '\0');
  // The name length is a single byte, so an element name may have at most 255 characters.
  out.push_back(char(node.name.size()));
  out += node.name;
  const size_t propsStart = out.size();
  for (const Value& v : node.values) binaryValue(out, v, compress);
  // Measured before the children are written, because the header counts only the element's own
  // values here.
  const uint64_t propsLength = out.size() - propsStart;
  // An element without children ends right after its values. A null record is written only to
  // close a list of children.
  if (!node.children.empty()) {
    for (const Node& c : node.children) binaryNode(out, c, wide, compress, sentinel);
    // 13 is 3 * 4 + 1, the size of a null record with 32-bit words. It is 12 bytes short of the 25
    // that a 64-bit file normally uses.
    if (sentinel == Sentinel::SHORT_NULL_RECORD) {
      out.append(13, '\0');
    } else {
      const size_t at = out.size();
      out.append(3 * w + 1, '\0');
      // Only the end offset stays zero and the rest is filled with a nonzero byte. In a 64-bit
      // file that is 8 zero bytes followed by 17 filled ones.
      if (sentinel == Sentinel::ZERO_END_OFFSET_ONLY) std::memset(&out[at + w], 0x5a, 2 * w + 1);
    }
  }
  // The order is fixed by the format: end offset, number of values, length of the values in bytes.
  const uint64_t words[3] = {out.size(), node.values.size(), propsLength};
  for (int i = 0; i < 3; ++i) {
    if (wide)
      std::memcpy(&out[start + i * w], &words[i], 8);
    else {
      // The narrow layout keeps only 32 bits of an offset, so such a file has to stay below 4 GiB.
      const uint32_t v = uint32_t(words[i]);
      std::memcpy(&out[start + i * w], &v, 4);
    }
  }
}

inline std::string base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t w = 0;
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    for (size_t k = 0; k < 3; ++k) w = (w << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // A group of n bytes yields n + 1 digits and is padded to four. The single byte 'M' becomes
    // "TQ==".
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(w >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// Seventeen significant digits are enough for any finite double to be read back exactly.
inline std::string asciiNumber(double d) { return fmt::format("{:.17g}", d); }

inline void asciiNode(std::string& out, const Node& node, int depth) {
  const std::string indent(size_t(depth), '\t');
  out += indent + node.name + ": ";
  bool first = true;
  for (const Value& v : node.values) {
    if (!first) out += ", ";
    first = false;
    if (v.byte) {
      out += std::to_string(v.i);
      continue;
    }
    switch (v.code) {
      case 'L':
        out += std::to_string(v.i);
        break;
      case 'D':
        out += asciiNumber(v.d);
        break;
      case 'S':
        // The text is written without escaping, so a string must not contain a double quote.
        out += '"' + v.s + '"';
        break;
      case 'R':
        out += '"';
        // Raw bytes cannot appear in a text file as they are, so they are written as quoted
        // base64.
        out += base64(v.s);
        out += '"';
        break;
      default: {
        // An array is written as its count after an asterisk and then a braced block with one "a:"
        // entry. Nine values at the top level begin with "*9 {".
        out += fmt::format("*{} {{\n{}\ta: ", v.doubles.size() + v.ints.size(), indent);
        bool f = true;
        // Float arrays print the double given: a reader rounds it to the
        // same float, and packed integer words stay exact.
        const auto separate = [&] {
          if (!f) out += ',';
          f = false;
        };
        // The comma operator runs separate() first, which puts a comma before every number except
        // the first. The flag is shared by both loops.
        for (const double x : v.doubles) separate(), out += asciiNumber(x);
        for (const int64_t x : v.ints) separate(), out += std::to_string(x);
        out += "\n" + indent + "}";
      }
    }
  }
  // The closing brace is enough to end a list in text form, so the sentinel variants have no
  // effect on ASCII output.
  if (!node.children.empty()) {
    out += " {\n";
    for (const Node& c : node.children) asciiNode(out, c, depth + 1);
    out += indent + "}";
  }
  out += "\n";
}

}  // namespace Detail

inline bool isBinary(Format f) { return f != Format::ASCII_7500; }

// Writes `top` (the top-level elements) in `format`. `version` overrides the
// header's version (binary) or the first comment line's (ASCII).
inline std::string write(const std::vector<Node>& top, Format format, int version = 0,
                         Sentinel sentinel = Sentinel::NULL_RECORD) {
  if (!isBinary(format)) {
    const int v = version ? version : 7500;
    // The version is split into its digits: 7500 gives 7.5.0.
    std::string out = fmt::format("; FBX {}.{}.{} project file\n", v / 1000, v / 100 % 10, v / 10 % 10);
    for (const Node& n : top) Detail::asciiNode(out, n, 0);
    return out;
  }
  // The header width follows the format and not `version`. An override changes only the number in
  // the file, so a document can claim a version that does not match its layout.
  const bool wide = format != Format::BINARY_7400;
  const uint32_t v = version ? uint32_t(version) : (wide ? 7500u : 7400u);
  // The length has to be given because the signature contains zero bytes, at which an ordinary
  // string constructor would stop. With the four version bytes, the first record starts at offset
  // 27.
  std::string out("Kaydara FBX Binary  \0\x1a\0", 23);
  Detail::putScalar<uint32_t>(out, v);
  for (const Node& n : top) Detail::binaryNode(out, n, wide, format == Format::BINARY_7500_COMPRESSED, sentinel);
  // The top level ends like a list of children, so the sentinel variants apply here too, with 25
  // or 13 bytes in the regular form.
  if (sentinel == Sentinel::SHORT_NULL_RECORD) {
    out.append(13, '\0');
  } else {
    const size_t at = out.size();
    out.append(wide ? 25 : 13, '\0');
    if (sentinel == Sentinel::ZERO_END_OFFSET_ONLY) std::memset(&out[at + (wide ? 8 : 4)], 0x5a, wide ? 17 : 9);
  }
  out.append(16, '\xfa');  // footer bytes the reader never looks at
  return out;
}

// ---- document builders ----------------------------------------------------

// "Name\x00\x01Class" in binary files, "Class::Name" in ASCII ones.
inline std::string objectName(const std::string& cls, const std::string& name, Format f) {
  // Binary names put the object name first and ASCII names put the class first. The explicit
  // length of 2 keeps the leading zero byte of the separator.
  return isBinary(f) ? name + std::string("\x00\x01", 2) + cls : cls + "::" + name;
}

// A property entry has four leading strings (name, type, an empty label and the flags "A") before
// its values, so the first value sits at position 4.
inline Node P(const std::string& name, const std::string& type, std::vector<Value> values) {
  Node p{"P", {S(name), S(type), S(""), S("A")}, {}};
  for (Value& v : values) p.values.push_back(std::move(v));
  return p;
}
inline Node P3(const std::string& name, double x, double y, double z) {
  // The type string is the same whatever `name` is, so use P directly for an entry that needs
  // another type.
  return P(name, "Lcl Translation", {D(x), D(y), D(z)});
}

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// Tests fill this by position, often with only the first three fields, so new fields belong at the
// end.
struct ModelSpec {
  int64_t id = 0;
  std::string name;
  std::string kind = "LimbNode";  // LimbNode, Null, Mesh, Camera, ...
  Vec3 translation, rotation, scaling{1, 1, 1};
  std::vector<Node> extraProperties;  // further P entries (pivots, offsets, order)
};

// One key of a curve. The flags go into their own array, while the slopes and packed weights share
// a group of four numbers per key.
struct KeySpec {
  double seconds = 0.0;
  double value = 0.0;
  int64_t flags = 0x4;  // linear
  double rightSlope = 0.0, nextLeftSlope = 0.0;
  int64_t weights = 0x0D050D05;  // 3333 / 3333 ten-thousandths
};

// A second has 46186158000 ticks, so 0.5 gives 23093079000. The cast truncates towards zero, so
// half a tick is added away from zero first, which rounds negative times correctly too.
inline int64_t ticks(double seconds) { return int64_t(seconds * 46186158000.0 + (seconds >= 0 ? 0.5 : -0.5)); }

// A time property (LocalStart, LocalStop, ...) of `seconds`.
inline Node KTime(const std::string& name, double seconds) { return P(name, "KTime", {I(ticks(seconds))}); }

// A document under construction: objects, connections, takes, settings.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Format f) : format_(f) {}

  int64_t model(const ModelSpec& m) {
    Node p70{"Properties70", {}, {}};
    // Only values that differ from the default are written, so a default transform leaves no
    // entry. NaN counts as true here and as unequal to 1 below, so a bad number is still written.
    if (m.translation.x || m.translation.y || m.translation.z)
      p70.children.push_back(P("Lcl Translation", "Lcl Translation", {D(m.translation.x), D(m.translation.y), D(m.translation.z)}));
    if (m.rotation.x || m.rotation.y || m.rotation.z)
      p70.children.push_back(P("Lcl Rotation", "Lcl Rotation", {D(m.rotation.x), D(m.rotation.y), D(m.rotation.z)}));
    if (m.scaling.x != 1 || m.scaling.y != 1 || m.scaling.z != 1)
      p70.children.push_back(P("Lcl Scaling", "Lcl Scaling", {D(m.scaling.x), D(m.scaling.y), D(m.scaling.z)}));
    // Extra entries follow the transform entries in the order given.
    for (const Node& e : m.extraProperties) p70.children.push_back(e);
    objects_.push_back(Node{"Model", {I(m.id), S(objectName("Model", m.name, format_)), S(m.kind)},
                            {Node{"Version", {I(232)}, {}}, p70}});
    return m.id;
  }
  // The child comes first. Parent 0 is the scene root, and an object is not attached anywhere
  // until it is connected.
  void connect(int64_t child, int64_t parent) { connections_.push_back(Node{"C", {S("OO"), I(child), I(parent)}, {}}); }
  void connectProperty(int64_t child, int64_t parent, const std::string& property) {
    connections_.push_back(Node{"C", {S("OP"), I(child), I(parent), S(property)}, {}});
  }
  // A stack with one layer and the given properties (LocalStart, LocalStop
  // as KTime); returns the layer id.
  int64_t stack(int64_t id, const std::string& name, std::vector<Node> properties = {}) {
    std::vector<Node> children;
    // Without properties the element is left out entirely, so the stack has no times of its own.
    if (!properties.empty()) children.push_back(Node{"Properties70", {}, std::move(properties)});
    objects_.push_back(
        Node{"AnimationStack", {I(id), S(objectName("AnimStack", name, format_)), S("")}, std::move(children)});
    // The layer takes the id after the stack's, so both must be free: stack 900 also uses 901.
    objects_.push_back(Node{"AnimationLayer", {I(id + 1), S(objectName("AnimLayer", "BaseLayer", format_)), S("")}, {}});
    connect(id + 1, id);
    return id + 1;
  }
  // A curve node on `property` of `model` in `layer` with defaults and one
  // curve per given channel (nullptr: none).
  void curveNode(int64_t id, int64_t layer, int64_t model, const std::string& property, Vec3 defaults,
                 const std::vector<KeySpec>* channels[3]) {
    Node p70{"Properties70", {}, {P("d|X", "Number", {D(defaults.x)}), P("d|Y", "Number", {D(defaults.y)}),
                               P("d|Z", "Number", {D(defaults.z)})}};
    objects_.push_back(Node{"AnimationCurveNode", {I(id), S(objectName("AnimCurveNode", "T", format_)), S("")}, {p70}});
    connect(id, layer);
    // The curve node belongs to the layer as an object, but drives the model through one named
    // property.
    connectProperty(id, model, property);
    static const char* kChannels[3] = {"d|X", "d|Y", "d|Z"};
    for (int a = 0; a < 3; ++a) {
      if (!channels[a]) continue;
      // Ids id + 1 to id + 3 are reserved for X, Y and Z even when a channel is missing. With id
      // 910, a lone Z curve gets 913.
      const int64_t cid = id + 1 + a;
      std::vector<int64_t> times, flags, weights, refs;
      std::vector<double> values, data;
      for (const KeySpec& k : *channels[a]) {
        times.push_back(ticks(k.seconds));
        values.push_back(k.value);
        flags.push_back(k.flags);
        // A count of 1 gives every key its own attributes, so the flag and data arrays run in step
        // with the times.
        refs.push_back(1);
        // The third number of each group is a placeholder; write() puts the key's packed weights
        // there.
        data.insert(data.end(), {k.rightSlope, k.nextLeftSlope, 0.0, 0.0});
        weights.push_back(k.weights);
      }
      Node curve{"AnimationCurve", {I(cid), S(objectName("AnimCurve", "", format_)), S("")},
                 {Node{"Default", {D(0)}, {}}, Node{"KeyVer", {I(4009)}, {}}, Node{"KeyTime", {ArrL(times)}, {}},
                  Node{"KeyValueFloat", {ArrF(values)}, {}}, Node{"KeyAttrFlags", {ArrI(flags)}, {}},
                  Node{"KeyAttrDataFloat", {ArrF(data)}, {}}, Node{"KeyAttrRefCount", {ArrI(refs)}, {}}}};
      // The words are kept with the curve's id because their stored form depends on the format and
      // is settled only when the document is written.
      weightWords_.push_back({cid, weights});
      objects_.push_back(std::move(curve));
      connectProperty(cid, id, kChannels[a]);
    }
  }
  // Adds only the take with its time range. The animation stack of the same name has to be created
  // separately with stack().
  void take(const std::string& name, double from, double to) {
    takes_.push_back(Node{"Take", {S(name)}, {Node{"FileName", {S(name + ".tak")}, {}},
                                              Node{"LocalTime", {I(ticks(from)), I(ticks(to))}, {}},
                                              Node{"ReferenceTime", {I(ticks(from)), I(ticks(to))}, {}}}});
  }
  void settings(int up, int upSign, int coord, int coordSign, int timeMode, double customRate = -1.0) {
    settings_ = Node{"GlobalSettings", {}, {Node{"Version", {I(1000)}, {}},
                                            Node{"Properties70", {}, {P("UpAxis", "int", {I(up)}), P("UpAxisSign", "int", {I(upSign)}),
                                                                     P("CoordAxis", "int", {I(coord)}),
                                                                     P("CoordAxisSign", "int", {I(coordSign)}),
                                                                     P("TimeMode", "enum", {I(timeMode)}),
                                                                     P("CustomFrameRate", "double", {D(customRate)})}}}};
  }
  void modelTemplate(std::vector<Node> properties) {
    // Sets the property defaults shared by all models. A second call replaces the first.
    definitions_ = Node{"Definitions", {}, {Node{"ObjectType", {S("Model")}, {Node{"PropertyTemplate", {S("FbxNode")}, {Node{"Properties70", {}, std::move(properties)}}}}}}};
  }
  // Lets a test alter or add objects before writing. A curve must keep its id as its first value
  // and four numbers per key, since write() relies on both.
  std::vector<Node>& objects() { return objects_; }

  // A mesh geometry: control points (x, y, z triples), polygon corners (the
  // last of each polygon stored as ~index) and layer elements.
  int64_t geometry(int64_t id, std::vector<double> vertices, std::vector<int64_t> polygonVertexIndex,
                   std::vector<Node> layers = {}) {
    Node g{"Geometry", {I(id), S(objectName("Geometry", "", format_)), S("Mesh")},
           {Node{"Vertices", {ArrD(std::move(vertices))}, {}},
            Node{"PolygonVertexIndex", {ArrI(std::move(polygonVertexIndex))}, {}}}};
    // Layers are appended after the vertices and corners, in the order given.
    for (Node& l : layers) g.children.push_back(std::move(l));
    objects_.push_back(std::move(g));
    return id;
  }
  // One layer element; `indexName` empty: Direct reference.
  static Node layer(const std::string& element, const std::string& valuesName, const std::string& mapping,
                    std::vector<double> values, const std::string& indexName = "", std::vector<int64_t> indices = {}) {
    Node l{element, {I(0)}, {Node{"Version", {I(101)}, {}}, Node{"MappingInformationType", {S(mapping)}, {}},
                             Node{"ReferenceInformationType", {S(indexName.empty() ? "Direct" : "IndexToDirect")}, {}},
                             Node{valuesName, {ArrD(std::move(values))}, {}}}};
    // The index list is written exactly when the reference type above says IndexToDirect, so the
    // two always agree.
    if (!indexName.empty()) l.children.push_back(Node{indexName, {ArrI(std::move(indices))}, {}});
    return l;
  }
  static Node materialLayer(const std::string& mapping, std::vector<int64_t> indices) {
    return Node{"LayerElementMaterial", {I(0)}, {Node{"MappingInformationType", {S(mapping)}, {}},
                                                 Node{"ReferenceInformationType", {S("IndexToDirect")}, {}},
                                                 Node{"Materials", {ArrI(std::move(indices))}, {}}}};
  }
  int64_t material(int64_t id, const std::string& name, std::vector<Node> properties = {}) {
    objects_.push_back(Node{"Material", {I(id), S(objectName("Material", name, format_)), S("")},
                            {Node{"Properties70", {}, std::move(properties)}}});
    return id;
  }
  int64_t texture(int64_t id, const std::string& relative, const std::string& file) {
    objects_.push_back(Node{"Texture", {I(id), S(objectName("Texture", "tex", format_)), S("")},
                            {Node{"FileName", {S(file)}, {}}, Node{"RelativeFilename", {S(relative)}, {}}}});
    return id;
  }
  int64_t video(int64_t id, const std::string& content) {
    // The content is a raw value: length-prefixed bytes in binary files, base64 in ASCII ones.
    objects_.push_back(Node{"Video", {I(id), S(objectName("Video", "vid", format_)), S("Clip")},
                            {Node{"Content", {R(content)}, {}}}});
    return id;
  }
  int64_t skin(int64_t id) {
    objects_.push_back(Node{"Deformer", {I(id), S(objectName("Deformer", "Skin", format_)), S("Skin")}, {}});
    return id;
  }
  // Matrices column-major, 16 doubles; empty: identity.
  int64_t cluster(int64_t id, std::vector<int64_t> indexes, std::vector<double> weights,
                  std::vector<double> transform = {}, std::vector<double> transformLink = {}) {
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Node c{"Deformer", {I(id), S(objectName("SubDeformer", "", format_)), S("Cluster")}, {}};
    // Empty lists are left out instead of being written with no elements, so the importer also
    // meets clusters that lack these entries. The two matrices below are always written.
    if (!indexes.empty()) c.children.push_back(Node{"Indexes", {ArrI(std::move(indexes))}, {}});
    if (!weights.empty()) c.children.push_back(Node{"Weights", {ArrD(std::move(weights))}, {}});
    c.children.push_back(Node{"Transform", {ArrD(transform.empty() ? identity : transform)}, {}});
    c.children.push_back(Node{"TransformLink", {ArrD(transformLink.empty() ? identity : transformLink)}, {}});
    objects_.push_back(std::move(c));
    return id;
  }

  // Serialises the document; the builder is spent afterwards.
  std::string write(int version = 0, Sentinel sentinel = Sentinel::NULL_RECORD) {
    // The packed weight words travel as the float bit pattern in binary and
    // as the integer in ASCII, as real writers store them.
    for (Node& o : objects_) {
      for (const auto& [cid, weights] : weightWords_) {
        // The name is tested first, so values[0] is read only on curves, which have their id
        // there.
        if (o.name != "AnimationCurve" || o.values[0].i != cid) continue;
        for (Node& c : o.children) {
          if (c.name != "KeyAttrDataFloat") continue;
          for (size_t k = 0; k < weights.size(); ++k) {
            if (isBinary(format_)) {
              float f;
              const uint32_t bits = uint32_t(weights[k]);
              // The bits are copied and not converted. Widening to double and narrowing again in
              // binaryValue restores the same float, so the packed word arrives unchanged.
              std::memcpy(&f, &bits, 4);
              c.values[0].doubles[4 * k + 2] = double(f);
            } else {
              // In text the word is printed as a number: 0x0D050D05 becomes 218434821, which a
              // double holds exactly.
              c.values[0].doubles[4 * k + 2] = double(weights[k]);
            }
          }
        }
      }
    }
    std::vector<Node> top;
    const int v = version ? version : (format_ == Format::BINARY_7400 ? 7400 : 7500);
    top.push_back(Node{"FBXHeaderExtension", {}, {Node{"FBXHeaderVersion", {I(1003)}, {}}, Node{"FBXVersion", {I(v)}, {}}}});
    // An empty name means that the element was never set, and it is then left out of the file.
    if (!settings_.name.empty()) top.push_back(settings_);
    if (!definitions_.name.empty()) top.push_back(definitions_);
    top.push_back(Node{"Objects", {}, std::move(objects_)});
    top.push_back(Node{"Connections", {}, std::move(connections_)});
    if (!takes_.empty()) {
      Node takes{"Takes", {}, {Node{"Current", {S("")}, {}}}};
      for (const Node& t : takes_) takes.children.push_back(t);
      top.push_back(takes);
    }
    // The caller's `version` is passed on as given. When it is 0, the free function picks the same
    // default as above, so the file header and the FBXVersion entry agree.
    return FbxWriter::write(top, format_, version, sentinel);
  }

 private:
  Format format_;
  std::vector<Node> objects_, connections_, takes_;
  Node settings_, definitions_;
  // Pairs a curve's id with one packed weight word per key, in key order.
  std::vector<std::pair<int64_t, std::vector<int64_t>>> weightWords_;
};

}  // namespace HX::Test::FbxWriter
