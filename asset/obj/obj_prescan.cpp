#include "asset/obj/obj_prescan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "asset/line_tokens.h"

namespace HX::Asset {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line as the parser sees it: it splits lines at "\n", "\r\n" and "\r"
// and stops reading a line at a NUL.
struct Line {
  std::string_view text;  // without its terminator, cut at a NUL
  size_t begin = 0;       // offset of the line in the file
  size_t end = 0;         // offset just past the line's text, before its terminator
};

class Lines {
 public:
  // Most files hold no carriage return and no NUL: each line then costs one
  // search for its end.
  explicit Lines(std::string_view text)
      : text_(text),
        hasCarriageReturns_(text.find('\r') != std::string_view::npos),
        hasNuls_(text.find('\0') != std::string_view::npos) {}
  bool next(Line& line) {
    if (at_ >= text_.size()) return false;
    const std::string_view rest = text_.substr(at_);
    size_t e = std::min(rest.find('\n'), rest.size());
    if (hasCarriageReturns_) e = std::min(e, rest.substr(0, e).find('\r'));
    line.begin = at_;
    line.end = at_ + e;
    line.text = rest.substr(0, e);
    if (hasNuls_) line.text = line.text.substr(0, line.text.find('\0'));
    at_ += e;
    if (at_ < text_.size()) {
      const bool crlf = text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n';
      at_ += crlf ? 2 : 1;
    }
    ++number_;
    return true;
  }
  size_t number() const { return number_; }  // of the line last returned, from 1

 private:
  std::string_view text_;
  bool hasCarriageReturns_;
  bool hasNuls_;
  size_t at_ = 0;
  size_t number_ = 0;
};

// Tokens are separated by spaces and tabs.
using Tokens = LineTokens<isBlank>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }


// The statement a line starts with, when it is one checked here.
enum class Statement { Other, Position, Normal, TexCoord, Face, UseMaterial };

Statement statementOf(std::string_view& line) {
  size_t b = 0;
  while (b < line.size() && isBlank(line[b])) ++b;
  line.remove_prefix(b);
  const auto is = [&](std::string_view keyword) {
    return line.size() > keyword.size() && line.substr(0, keyword.size()) == keyword && isBlank(line[keyword.size()]);
  };
  Statement s = Statement::Other;
  size_t skip = 0;
  if (is("v")) {
    s = Statement::Position, skip = 1;
  } else if (is("vn")) {
    s = Statement::Normal, skip = 2;
  } else if (is("vt")) {
    s = Statement::TexCoord, skip = 2;
  } else if (is("f")) {
    s = Statement::Face, skip = 1;
  } else if (line.starts_with("usemtl")) {  // the parser needs no blank after this keyword
    s = Statement::UseMaterial, skip = 6;
  }
  line.remove_prefix(skip);
  return s;
}

bool hasBlank(std::string_view text) { return std::any_of(text.begin(), text.end(), isBlank); }

size_t countTokens(std::string_view text) {
  Tokens tokens(text);
  size_t n = 0;
  while (!tokens.next().empty()) ++n;
  return n;
}

[[noreturn]] void refuseFace(const std::string& path, size_t line, size_t corners, const std::string& why) {
  throw std::runtime_error("OBJ face at line " + std::to_string(line) + " of '" + path + "' has " +
                           std::to_string(corners) + " corners" + why);
}

// Whether the fan of triangles around the first corner covers the polygon
// without overlap: seen from the first corner, the others follow one another
// in the polygon's turning direction (its Newell normal), less than a full
// turn in all. Every convex polygon is such a fan. Slivers inverted by the
// rounding of written coordinates (up to 1e-9 of the squared extent) pass.
// Works in double precision in the plane that drops the normal's largest
// component.
bool isFanAroundFirstCorner(const std::vector<glm::dvec3>& p) {
  const size_t n = p.size();
  glm::dvec3 normal(0.0), lo = p[0], hi = p[0];
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec3& a = p[i];
    const glm::dvec3& b = p[(i + 1) % n];
    normal += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    lo = glm::min(lo, a);
    hi = glm::max(hi, a);
  }
  const glm::dvec3 m = glm::abs(normal);
  const int drop = m.x >= m.y && m.x >= m.z ? 0 : (m.y >= m.z ? 1 : 2);
  if (!(m[drop] > 0.0)) return false;
  const int u = (drop + 1) % 3, v = (drop + 2) % 3;
  const double orientation = normal[drop] > 0.0 ? 1.0 : -1.0;
  const double slack = 1e-9 * glm::dot(hi - lo, hi - lo);
  const auto ray = [&](size_t i) { return glm::dvec2(p[i][u] - p[0][u], p[i][v] - p[0][v]); };
  double swept = 0.0;
  for (size_t i = 1; i + 1 < n; ++i) {
    const glm::dvec2 a = ray(i), b = ray(i + 1);
    const double cross = orientation * (a.x * b.y - a.y * b.x);
    if (cross < -slack) return false;
    swept += std::atan2(cross, glm::dot(a, b));
  }
  return swept < 2.0 * std::numbers::pi;
}

// The position index a face corner token names (1-based, or negative from the
// last position read), or -1 when it names none of the `count` read so far.
int64_t cornerPosition(std::string_view token, size_t count) {
  int64_t index = 0;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (ec != std::errc() || ptr == token.data() || index == 0) return -1;
  const int64_t resolved = index > 0 ? index - 1 : static_cast<int64_t>(count) + index;
  return resolved >= 0 && static_cast<uint64_t>(resolved) < count ? resolved : -1;
}

double readCoordinate(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  double x = 0.0;
  std::from_chars(token.data(), token.data() + token.size(), x);
  return x;
}

// The fan of triangles of one face line, as face lines of the same tokens.
std::string fanOf(std::string_view corners) {
  Tokens tokens(corners);
  std::vector<std::string_view> c;
  for (std::string_view t = tokens.next(); !t.empty(); t = tokens.next()) c.push_back(t);
  std::string out;
  out.reserve(corners.size() * 3);
  for (size_t i = 1; i + 1 < c.size(); ++i) {
    if (!out.empty()) out += '\n';
    out.append("f ").append(c[0]).append(" ").append(c[i]).append(" ").append(c[i + 1]);
  }
  return out;
}

// Rewrites every face of more than the parser's corner limit as its fan
// (with `fanFaces`), refusing those the fan would not cover, and every
// usemtl name with blanks in it as its escaped form (with `escapeNames`).
std::string rewriteStatements(std::string_view text, const std::string& path, bool fanFaces, bool escapeNames,
                              const std::vector<size_t>& droppedLines) {
  std::string out;
  out.reserve(text.size() + (fanFaces ? text.size() / 2 : 0));
  std::vector<glm::dvec3> positions;
  std::vector<glm::dvec3> polygon;
  Lines lines(text);
  size_t copied = 0;
  const auto replaceLine = [&](const Line& line, std::string_view replacement) {
    out.append(text.substr(copied, line.begin - copied));
    out += replacement;
    copied = line.end;
  };
  auto dropped = droppedLines.begin();
  for (Line line; lines.next(line);) {
    std::string_view rest = line.text;
    const Statement s = statementOf(rest);
    if (dropped != droppedLines.end() && *dropped == lines.number()) {
      ++dropped;
      replaceLine(line, "");  // the line stays, so later lines keep their numbers
    } else if (s == Statement::Position && fanFaces) {
      Tokens tokens(rest);
      glm::dvec3 p(0.0);
      for (int k = 0; k < 3; ++k) p[k] = readCoordinate(tokens.next());
      positions.push_back(p);
    } else if (s == Statement::Face && fanFaces && countTokens(rest) > kObjMaxParserFaceCorners) {
      Tokens tokens(rest);
      polygon.clear();
      const size_t corners = countTokens(rest);
      for (std::string_view t = tokens.next(); !t.empty(); t = tokens.next()) {
        const int64_t index = cornerPosition(t, positions.size());
        if (index < 0)
          refuseFace(path, lines.number(), corners,
                     " and names a vertex that does not exist: '" + std::string(t) + "'");
        polygon.push_back(positions[static_cast<size_t>(index)]);
      }
      if (!isFanAroundFirstCorner(polygon)) {
        refuseFace(path, lines.number(), corners,
                   " and is no fan around its first corner; faces of more than " +
                       std::to_string(kObjMaxParserFaceCorners) + " corners are triangulated only as such a fan");
      }
      replaceLine(line, fanOf(rest));
    } else if (s == Statement::UseMaterial && escapeNames && hasBlank(objMaterialName(rest))) {
      replaceLine(line, "usemtl " + escapeObjNameBlanks(objMaterialName(rest)));
    }
  }
  out.append(text.substr(copied));
  return out;
}

// One index of a face corner as the parser's atoi reads it: an optional sign
// and the digits after it, of any length (atoi would wrap them).
struct CornerIndex {
  bool present = false;  // digits were read (atoi gives 0 otherwise, which the parser refuses)
  bool negative = false;
  bool beyondInt = false;  // more than an int holds
  uint64_t magnitude = 0;
  std::string_view digits;  // without leading zeros
};

CornerIndex readCornerIndex(std::string_view field) {
  CornerIndex c;
  size_t i = 0;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) c.negative = field[i++] == '-';
  const size_t start = i;
  while (i < field.size() && isDigit(field[i])) {
    if (c.magnitude > uint64_t(std::numeric_limits<int>::max())) {
      c.beyondInt = true;
    } else {
      c.magnitude = 10 * c.magnitude + uint64_t(field[i] - '0');
    }
    ++i;
  }
  c.present = i > start;
  c.beyondInt = c.beyondInt || c.magnitude > uint64_t(std::numeric_limits<int>::max());
  c.digits = field.substr(start, i - start);
  while (c.digits.size() > 1 && c.digits.front() == '0') c.digits.remove_prefix(1);
  return c;
}

// The faces of `text` that name an item the file does not hold (see
// ObjUnheldFaces), by line number, and what the first one names. Faces of
// more than kObjMaxParserFaceCorners corners are the fan rewrite's.
ObjUnheldFaces findUnheldFaces(std::string_view text, std::vector<size_t>& lineNumbers) {
  enum Kind { V, VT, VN };
  static constexpr const char* kStatement[3] = {"v", "vt", "vn"};
  size_t total[3] = {0, 0, 0};
  {
    Lines lines(text);
    for (Line line; lines.next(line);) {
      std::string_view rest = line.text;
      switch (statementOf(rest)) {
        case Statement::Position: ++total[V]; break;
        case Statement::TexCoord: ++total[VT]; break;
        case Statement::Normal: ++total[VN]; break;
        default: break;
      }
    }
  }
  ObjUnheldFaces unheld;
  size_t read[3] = {0, 0, 0};
  Lines lines(text);
  for (Line line; lines.next(line);) {
    std::string_view rest = line.text;
    const Statement s = statementOf(rest);
    if (s == Statement::Position) ++read[V];
    if (s == Statement::TexCoord) ++read[VT];
    if (s == Statement::Normal) ++read[VN];
    if (s != Statement::Face) continue;
    ++unheld.faces;
    if (rest.size() > 2 * kObjMaxParserFaceCorners && countTokens(rest) > kObjMaxParserFaceCorners) continue;
    Tokens tokens(rest);
    std::string named;
    Kind kind = V;
    for (std::string_view t = tokens.next(); !t.empty() && named.empty(); t = tokens.next()) {
      // v, v/t, v//n, v/t/n: the fields between slashes, as the parser
      // takes them (an empty field names nothing).
      std::string_view fields[3];
      for (int f = 0; f < 3; ++f) {
        const size_t slash = t.find('/');
        fields[f] = t.substr(0, slash);
        if (slash == std::string_view::npos) break;
        t.remove_prefix(slash + 1);
      }
      const Kind order[3] = {V, VN, VT};
      for (const Kind k : order) {
        const CornerIndex c = readCornerIndex(fields[k == V ? 0 : k == VT ? 1 : 2]);
        if (!c.present || (c.magnitude == 0 && !c.beyondInt)) continue;  // the parser's own refusals
        if (c.negative && (c.beyondInt || c.magnitude > read[k])) {
          named = std::string("a ") + kStatement[k] + " before the file's first";
        } else if (!c.negative && (c.beyondInt || c.magnitude > total[k])) {
          named = std::string(kStatement[k]) + " " + std::string(c.digits);
        } else {
          continue;
        }
        kind = k;
        break;
      }
    }
    if (named.empty()) continue;
    if (unheld.dropped++ == 0) {
      unheld.first = std::move(named);
      unheld.held = total[kind];
    }
    lineNumbers.push_back(lines.number());
  }
  return unheld;
}
}  // namespace

bool overflowsParserExponent(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != 'e' && t[i] != 'E') continue;
    size_t k = i + 1;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    while (k < t.size() && t[k] == '0') ++k;
    if (t.substr(k, 9) == "214748364" && k + 9 < t.size() && (t[k + 9] == '8' || t[k + 9] == '9')) return true;
  }
  return false;
}

bool readsAsObjNumber(std::string_view t) {
  size_t i = 0;
  const auto digitsFrom = [&](size_t& k) {
    const size_t start = k;
    while (k < t.size() && isDigit(t[k])) ++k;
    return k - start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i < t.size() && t[i] == '.') {
    ++i;
    digitsFrom(i);
  } else {
    if (digitsFrom(i) == 0) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      digitsFrom(i);
    }
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // The parser refuses exponents beyond what an int holds.
    const size_t start = i;
    if (digitsFrom(i) == 0 || i - start > 9) return false;
  }
  return true;
}

namespace {

// How many numbers the material library reader takes after a statement's
// keyword, and whether it reads them as reals (its overflowing exponent
// reader) or as ints (atoi, undefined beyond the int range). Statements it
// reads no number of have none here.
struct MtlNumbers {
  int count = 0;
  bool integer = false;
};

// Colours (Ka, Kd, Ks, Ke, Kt, Tf) and the specular exponent (Ns) cannot be
// negative; values above 1 are valid (HDR colours, sharp highlights).
bool isNonNegativeMtlStatement(std::string_view keyword) {
  static constexpr std::string_view kNonNegative[] = {"Ka", "Kd", "Ks", "Kt", "Tf", "Ke", "Ns"};
  return std::find(std::begin(kNonNegative), std::end(kNonNegative), keyword) != std::end(kNonNegative);
}

// Whether the reader's value for the finite real number `t` is below zero
// ("-0" and numbers that underflow to -0 are not).
bool isNegativeMtlReal(std::string_view t) {
  if (!readsAsObjNumber(t)) return false;  // the reader's default, 0
  double value = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && static_cast<float>(value) < 0.0f;
}

MtlNumbers mtlStatementNumbers(std::string_view keyword) {
  static constexpr std::string_view kThree[] = {"Ka", "Kd", "Ks", "Kt", "Tf", "Ke"};
  static constexpr std::string_view kOne[] = {"Ni", "Ns", "d", "Tr", "Pr", "Pm", "Ps", "Pc", "Pcr", "aniso", "anisor"};
  if (std::find(std::begin(kThree), std::end(kThree), keyword) != std::end(kThree)) return {3, false};
  if (std::find(std::begin(kOne), std::end(kOne), keyword) != std::end(kOne)) return {1, false};
  if (keyword == "illum") return {1, true};
  return {};
}

// The statements whose values are a texture name after options.
bool isMtlTextureStatement(std::string_view keyword) {
  static constexpr std::string_view kTextures[] = {"map_Ka", "map_Kd",   "map_Ks",   "map_Ns", "map_bump", "map_Bump",
                                                   "bump",   "map_d",    "map_disp", "map_Disp", "disp",   "refl",
                                                   "map_Pr", "map_Pm",   "map_Ps",   "map_Ke", "norm"};
  return std::find(std::begin(kTextures), std::end(kTextures), keyword) != std::end(kTextures);
}

// The values a texture option takes: numbers, or (count 1, not read as a
// number) a word such as "on" or a channel name. An unknown option starts the
// texture name, as it does for the reader.
std::optional<MtlNumbers> mtlTextureOption(std::string_view option, bool& numeric) {
  numeric = true;
  if (option == "-boost" || option == "-bm") return MtlNumbers{1, false};
  if (option == "-o" || option == "-s" || option == "-t") return MtlNumbers{3, false};
  if (option == "-mm") return MtlNumbers{2, false};
  if (option == "-texres") return MtlNumbers{1, true};
  numeric = false;
  if (option == "-blendu" || option == "-blendv" || option == "-clamp" || option == "-type" || option == "-imfchan" ||
      option == "-colorspace") {
    return MtlNumbers{1, false};
  }
  return std::nullopt;
}

// Whether atoi's result for `t` is defined: its leading digits (after blanks
// and a sign) hold a value within the int range.
bool fitsAtoi(std::string_view t) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  while (i < t.size() && t[i] == '0') ++i;
  uint64_t value = 0;
  for (; i < t.size() && isDigit(t[i]); ++i) {
    value = value * 10 + uint64_t(t[i] - '0');
    if (value > uint64_t{2147483648}) return false;
  }
  return value < uint64_t{2147483648} || negative;
}

// Whether the reader's value for the real number `t` would not be finite:
// the words nan, inf and infinity, any case and sign (which it reads as 0
// without a word), and
// numbers beyond the float range (which it reads as a double and narrows to
// a float, out of range). Numbers too small for a float are 0 or denormal.
bool isNonFiniteMtlReal(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: an exponent tells which, else the
    // digits before the point.
    const std::string_view mantissa = t.substr(0, t.find_first_of("eE"));
    const bool tiny = mantissa.size() < t.size()
                          ? t.substr(mantissa.size() + 1, 1) == "-"
                          : mantissa.substr(0, mantissa.find('.')).find_first_not_of("-0") == std::string_view::npos;
    return !tiny && readsAsObjNumber(t);
  }
  if (ec != std::errc()) return false;
  // A word is one only whole ("nan.png" is some other word the reader skips).
  if (!std::isfinite(value)) return end == t.data() + t.size();
  return std::fabs(value) > double(std::numeric_limits<float>::max()) && readsAsObjNumber(t);
}

// One change to the MTL text: bytes [begin, end) of the file become
// `replacement`.
struct MtlEdit {
  size_t begin = 0;
  size_t end = 0;
  std::string_view replacement;
};

// The reader's statement-level problems with one number, worst first: a
// number it cannot read safely or would make non-finite costs the statement
// (or texture option) it belongs to; a negative colour or exponent is
// clamped to 0.
enum class MtlFault { None, Unreadable, NonFinite, Negative };

MtlFault mtlNumberFault(std::string_view t, bool integer, bool nonNegative) {
  if (integer ? !fitsAtoi(t) : overflowsParserExponent(t)) return MtlFault::Unreadable;
  if (integer) return MtlFault::None;
  if (isNonFiniteMtlReal(t)) return MtlFault::NonFinite;
  if (nonNegative && isNegativeMtlReal(t)) return MtlFault::Negative;
  return MtlFault::None;
}

// `t` in single quotes, as the warnings quote the file's tokens.
std::string quoted(std::string_view t) {
  std::string q;
  q.reserve(t.size() + 2);
  q += '\'';
  q += t;
  q += '\'';
  return q;
}

const char* mtlFaultName(MtlFault fault) {
  return fault == MtlFault::Unreadable ? "Unreadable" : fault == MtlFault::NonFinite ? "Non-finite" : "Negative";
}

}  // namespace

MtlRepair prescanMtlText(std::string_view text, const std::string& path) {
  MtlRepair repair;
  std::vector<MtlEdit> edits;
  Lines lines(text);
  // Offset of a token of the current line in the file.
  const auto offsetOf = [&](const Line& line, std::string_view token) {
    return line.begin + static_cast<size_t>(token.data() - line.text.data());
  };
  for (Line line; lines.next(line);) {
    Tokens tokens(line.text);
    const std::string_view keyword = tokens.next();
    const auto warn = [&](MtlFault fault, std::string_view statement, std::string_view values, const char* outcome) {
      repair.warnings += std::string(mtlFaultName(fault)) + " MTL number in '" + path + "' at line " +
                         std::to_string(lines.number()) + ": " + std::string(statement) + " " + std::string(values) +
                         outcome + "\n";
    };
    if (const MtlNumbers numbers = mtlStatementNumbers(keyword); numbers.count > 0) {
      const bool nonNegative = isNonNegativeMtlStatement(keyword);
      std::vector<std::string_view> negatives;
      MtlFault dropped = MtlFault::None;
      std::string_view droppedToken;
      for (int k = 0; k < numbers.count && dropped == MtlFault::None; ++k) {
        const std::string_view t = tokens.next();
        const MtlFault fault = mtlNumberFault(t, numbers.integer, nonNegative);
        if (fault == MtlFault::Negative) {
          negatives.push_back(t);
        } else if (fault != MtlFault::None) {
          dropped = fault;
          droppedToken = t;
        }
      }
      if (dropped != MtlFault::None) {
        // The whole statement goes: the material keeps the reader's default.
        edits.push_back({line.begin, line.end, {}});
        warn(dropped, keyword, quoted(droppedToken), "; the statement is ignored");
      } else if (!negatives.empty()) {
        std::string values;
        for (const std::string_view t : negatives) {
          if (!values.empty()) values += ' ';
          values += quoted(t);
          edits.push_back({offsetOf(line, t), offsetOf(line, t) + t.size(), "0"});
        }
        warn(MtlFault::Negative, keyword, values, " clamped to 0 (colours and shininess are at least 0)");
      }
    } else if (isMtlTextureStatement(keyword)) {
      for (std::string_view option = tokens.next(); !option.empty() && option.front() == '-'; option = tokens.next()) {
        bool numeric = false;
        const std::optional<MtlNumbers> values = mtlTextureOption(option, numeric);
        if (!values) break;  // the texture name
        MtlFault dropped = MtlFault::None;
        std::string_view droppedToken, last = option;
        for (int k = 0; k < values->count; ++k) {
          const std::string_view value = tokens.next();
          if (!value.empty()) last = value;
          const MtlFault fault = numeric ? mtlNumberFault(value, values->integer, false) : MtlFault::None;
          if (dropped == MtlFault::None && fault != MtlFault::None) {
            dropped = fault;
            droppedToken = value;
          }
        }
        if (dropped == MtlFault::None) continue;
        // The option goes with its values; the texture stays.
        edits.push_back({offsetOf(line, option), offsetOf(line, last) + last.size(), {}});
        warn(dropped, std::string(keyword) + " " + std::string(option), quoted(droppedToken),
             "; the option is ignored");
      }
    }
  }
  if (edits.empty()) return repair;
  std::string& out = repair.text.emplace();
  out.reserve(text.size());
  size_t copied = 0;
  for (const MtlEdit& e : edits) {
    out.append(text.substr(copied, e.begin - copied)).append(e.replacement);
    copied = e.end;
  }
  out.append(text.substr(copied));
  return repair;
}

std::string_view mtlRepairKind(std::string_view warning) {
  constexpr std::string_view kMiddle = " MTL number in '";
  for (const MtlFault fault : {MtlFault::Unreadable, MtlFault::NonFinite, MtlFault::Negative}) {
    const std::string_view name = mtlFaultName(fault);
    if (!warning.starts_with(name) || warning.substr(name.size(), kMiddle.size()) != kMiddle) continue;
    const size_t end = warning.find("' at line ", name.size() + kMiddle.size());
    return end == std::string_view::npos ? std::string_view() : warning.substr(0, end + 1);
  }
  return {};
}

ObjRepair prescanObjText(std::string_view text, const std::string& path, bool triangulate) {
  bool largeFaces = false;
  bool blankNames = false;
  const bool canEscape = text.find_first_of(kObjEscapeBytes) == std::string_view::npos;
  Lines lines(text);
  for (Line line; lines.next(line);) {
    std::string_view rest = line.text;
    const Statement s = statementOf(rest);
    if (s == Statement::Other) continue;
    if (s == Statement::UseMaterial) {
      blankNames = blankNames || (canEscape && hasBlank(objMaterialName(rest)));
      continue;
    }
    if (s == Statement::Face) {
      // Most faces are short; count only those that could be long.
      if (rest.size() <= 2 * kObjMaxParserFaceCorners) continue;
      const size_t corners = countTokens(rest);
      if (corners <= kObjMaxParserFaceCorners) continue;
      if (!triangulate) {
        refuseFace(path, lines.number(), corners,
                   "; without triangulation a face may have at most " + std::to_string(kObjMaxParserFaceCorners));
      }
      largeFaces = true;
      continue;
    }
    // The numbers the parser reads of the statement: x y z of a position or
    // a normal, u and v of a texture coordinate; a comment ends them.
    // The optional ones after them (w, vertex colours) are read by the parser
    // too, and refused only for an exponent its reader would overflow on.
    const int numbers = s == Statement::TexCoord ? 2 : 3;
    Tokens tokens(rest);
    for (int k = 0;; ++k) {
      const std::string_view t = tokens.next();
      if (t.empty() || t.front() == '#') break;
      if (k < numbers ? !readsAsObjNumber(t) : overflowsParserExponent(t)) {
        throw std::runtime_error("Unreadable OBJ number in '" + path + "' at line " + std::to_string(lines.number()) +
                                 ": '" + std::string(t) + "'");
      }
    }
  }
  ObjRepair repair;
  std::vector<size_t> droppedLines;
  repair.unheld = findUnheldFaces(text, droppedLines);
  if (largeFaces || blankNames || !droppedLines.empty())
    repair.text = rewriteStatements(text, path, largeFaces, blankNames, droppedLines);
  return repair;
}

std::string_view objMaterialName(std::string_view rest) {
  const size_t first = rest.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return rest.substr(first, rest.find_last_not_of(" \t") + 1 - first);
}

std::string escapeObjNameBlanks(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c == ' ' ? kObjEscapeBytes[0] : c == '\t' ? kObjEscapeBytes[1] : c;
  return out;
}

void unescapeObjNameBlanks(std::string& text) {
  for (char& c : text) c = c == kObjEscapeBytes[0] ? ' ' : c == kObjEscapeBytes[1] ? '\t' : c;
}

}  // namespace HX::Asset
