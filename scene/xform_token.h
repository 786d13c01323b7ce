#pragma once
// Interned names for prim attributes, and the transform-op attribute names.
//
// A Token stands for a string through two process-wide tables, so attribute
// maps hash and compare a 64-bit id instead of a string. Id 0 is the empty
// (default) token; every interned string, the empty string included, has an
// id of 1 or more. Entries are never removed and ids never reused, so a
// token keeps its string for the life of the process.
//
// Not thread-safe: tokens are created and looked up only on the thread that
// owns the scene.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace HX::Scene {

class Token {
 public:
  using TokenTable = std::unordered_map<std::string, uint64_t>;
  using ReverseTable = std::unordered_map<uint64_t, std::string>;

  struct Hash {
    size_t operator()(const Token& t) const noexcept { return static_cast<size_t>(t._id); }
  };

  Token() = default;
  // Interns the string on first sight.
  explicit Token(const std::string& s) : _id(getOrCreateId(s)) {}

  static uint64_t getOrCreateId(const std::string& s);
  static TokenTable& getTokenTable();
  static ReverseTable& getReverseTable();

  uint64_t id() const { return _id; }
  // The interned string; an empty string for the empty token.
  const std::string& str() const;

  bool operator==(const Token& o) const { return _id == o._id; }
  bool operator!=(const Token& o) const { return _id != o._id; }

 private:
  uint64_t _id = 0;
};

// Kinds of transform op, as getXformOpType classifies attribute names.
enum class XformOpType : int32_t {
  TRANSLATE = 0,
  ROTATE_QUATERNION = 1,
  ROTATE_XYZ = 2,  // degrees about X, Y, Z
  SCALE = 3,
  TRANSFORM = 4,
  NOT_AN_OP = 5,
};

// The interned transform-op attribute names. Value types in the attribute
// map: translate vec3, rotateQuat quat (x,y,z,w), rotateXYZ vec3 degrees,
// scale vec3, transform mat4, opOrder list of strings.
struct XformTokens {
  static const Token translate;   // "xformOp:translate"
  static const Token rotateQuat;  // "xformOp:rotateQuaternion"
  static const Token rotateXYZ;   // "xformOp:rotateXYZ"
  static const Token scale;       // "xformOp:scale"
  static const Token transform;   // "xformOp:transform"
  static const Token opOrder;     // "xformOpOrder"
  // Stands in for a missing "xformOpOrder": scale, rotateQuat, translate.
  static const std::vector<Token> defaultOpOrder;

  // Inline: the prim asks after every attribute write.
  static XformOpType getXformOpType(const Token& t) {
    if (t == translate) return XformOpType::TRANSLATE;
    if (t == rotateQuat) return XformOpType::ROTATE_QUATERNION;
    if (t == rotateXYZ) return XformOpType::ROTATE_XYZ;
    if (t == scale) return XformOpType::SCALE;
    if (t == transform) return XformOpType::TRANSFORM;
    return XformOpType::NOT_AN_OP;
  }
  // True for opOrder and for every op token.
  static bool isXformAttribute(const Token& t) {
    return t == opOrder || getXformOpType(t) != XformOpType::NOT_AN_OP;
  }
};

}  // namespace HX::Scene
