#include "scene/usd/usd_stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pxr/ar/resolver.h>
#include <pxr/gf/half.h>
#include <pxr/gf/matrix4d.h>
#include <pxr/gf/quatd.h>
#include <pxr/gf/quatf.h>
#include <pxr/gf/quath.h>
#include <pxr/gf/rotation.h>
#include <pxr/gf/vec2f.h>
#include <pxr/gf/vec3d.h>
#include <pxr/gf/vec3f.h>
#include <pxr/gf/vec3h.h>
#include <pxr/pcp/cache.h>
#include <pxr/pcp/errors.h>
#include <pxr/pcp/iterator.h>
#include <pxr/pcp/layerStack.h>
#include <pxr/pcp/layerStackIdentifier.h>
#include <pxr/pcp/mapExpression.h>
#include <pxr/pcp/node.h>
#include <pxr/pcp/primIndex.h>
#include <pxr/sdf/assetPath.h>
#include <pxr/sdf/attributeSpec.h>
#include <pxr/sdf/layer.h>
#include <pxr/sdf/layerUtils.h>
#include <pxr/sdf/listOp.h>
#include <pxr/sdf/path.h>
#include <pxr/sdf/primSpec.h>
#include <pxr/sdf/relationshipSpec.h>
#include <pxr/sdf/schema.h>
#include <pxr/sdf/types.h>
#include <pxr/sdf/valueTypeName.h>
#include <pxr/tf/diagnosticMgr.h>
#include <pxr/tf/errorMark.h>
#include <pxr/tf/pathUtils.h>
#include <pxr/tf/smallVector.h>
#include <pxr/vt/array.h>
#include <pxr/vt/value.h>

#include "foundation/regular_file.h"
#include "scene/usd/usd_layer_files.h"
#include "scene/usd/usd_plugins.h"

namespace HX::Scene::Usd {

using namespace pxr;

namespace {

const TfToken& apiSchemasKey() {
  static const TfToken key("apiSchemas");
  return key;
}

// Typed-schema ancestry of the schemas the engine reads, and of every
// Xformable schema OpenUSD ships (lights, curves, instancers, skeletons,
// volumes, ...), so that their transforms compose.
const std::map<std::string, std::string, std::less<>>& schemaParents() {
  static const std::map<std::string, std::string, std::less<>> parents = {
      {"Imageable", "Typed"},  {"Scope", "Imageable"},     {"Xformable", "Imageable"}, {"Xform", "Xformable"},
      {"Camera", "Xformable"}, {"Boundable", "Xformable"}, {"Gprim", "Boundable"},     {"PointBased", "Gprim"},
      {"Mesh", "PointBased"},  {"Points", "PointBased"},   {"Sphere", "Gprim"},        {"Cube", "Gprim"},
      {"Cylinder", "Gprim"},   {"Capsule", "Gprim"},       {"Cone", "Gprim"},          {"Plane", "Gprim"},
      {"Cylinder_1", "Gprim"}, {"Capsule_1", "Gprim"},     {"Curves", "PointBased"},   {"BasisCurves", "Curves"},
      {"NurbsCurves", "Curves"}, {"HermiteCurves", "Curves"}, {"NurbsPatch", "PointBased"},
      {"TetMesh", "PointBased"}, {"Volume", "Gprim"},      {"ParticleField", "Gprim"},
      {"ParticleField3DGaussianSplat", "ParticleField"},   {"PointInstancer", "Boundable"},
      {"SkelRoot", "Boundable"}, {"Skeleton", "Boundable"}, {"GenerativeProcedural", "Boundable"},
      {"SpatialAudio", "Xformable"}, {"VolumeFieldBase", "Xformable"}, {"FieldBase", "VolumeFieldBase"},
      {"VolumeFieldAsset", "FieldBase"}, {"FieldAsset", "VolumeFieldAsset"}, {"Field3DAsset", "FieldAsset"},
      {"OpenVDBAsset", "FieldAsset"},
      {"BoundableLightBase", "Boundable"}, {"NonboundableLightBase", "Xformable"},
      {"SphereLight", "BoundableLightBase"}, {"RectLight", "BoundableLightBase"},
      {"DiskLight", "BoundableLightBase"}, {"CylinderLight", "BoundableLightBase"},
      {"PortalLight", "BoundableLightBase"}, {"DistantLight", "NonboundableLightBase"},
      {"DomeLight", "NonboundableLightBase"}, {"DomeLight_1", "NonboundableLightBase"},
      {"GeometryLight", "NonboundableLightBase"}, {"PluginLight", "Xformable"}, {"LightFilter", "Xformable"},
      {"PluginLightFilter", "LightFilter"},
      {"GeomSubset", "Typed"}, {"NodeGraph", "Typed"},     {"Material", "NodeGraph"},  {"Shader", "Typed"},
      {"PhysicsJoint", "Imageable"},          {"PhysicsFixedJoint", "PhysicsJoint"},
      {"PhysicsRevoluteJoint", "PhysicsJoint"}, {"PhysicsPrismaticJoint", "PhysicsJoint"},
      {"PhysicsSphericalJoint", "PhysicsJoint"}, {"PhysicsDistanceJoint", "PhysicsJoint"},
      {"PhysicsScene", "Typed"},  {"PhysicsCollisionGroup", "Typed"},
  };
  return parents;
}

// Properties a schema defines, with their fallback (empty when it has none).
struct SchemaProperty {
  const char* schema;
  const char* name;
  VtValue fallback;
};

const std::vector<SchemaProperty>& schemaProperties() {
  static const std::vector<SchemaProperty> table = [] {
    const auto tok = [](const char* t) { return VtValue(TfToken(t)); };
    const float inf = std::numeric_limits<float>::infinity();
    return std::vector<SchemaProperty>{
        {"Imageable", "purpose", tok("default")},
        {"Imageable", "visibility", tok("inherited")},
        {"Imageable", "proxyPrim", VtValue()},
        {"Xformable", "xformOpOrder", VtValue()},
        {"Boundable", "extent", VtValue()},
        {"Gprim", "doubleSided", VtValue(false)},
        {"Gprim", "orientation", tok("rightHanded")},
        {"Gprim", "primvars:displayColor", VtValue()},
        {"Gprim", "primvars:displayOpacity", VtValue()},
        {"PointBased", "points", VtValue()},
        {"PointBased", "normals", VtValue()},
        {"PointBased", "velocities", VtValue()},
        {"PointBased", "accelerations", VtValue()},
        {"Mesh", "faceVertexCounts", VtValue()},
        {"Mesh", "faceVertexIndices", VtValue()},
        {"Mesh", "subdivisionScheme", tok("catmullClark")},
        {"Mesh", "interpolateBoundary", tok("edgeAndCorner")},
        {"Mesh", "faceVaryingLinearInterpolation", tok("cornersPlus1")},
        {"Mesh", "triangleSubdivisionRule", tok("catmullClark")},
        {"Mesh", "holeIndices", VtValue()},
        {"Sphere", "radius", VtValue(1.0)},
        {"Cube", "size", VtValue(2.0)},
        {"Cylinder", "height", VtValue(2.0)},
        {"Cylinder", "radius", VtValue(1.0)},
        {"Cylinder", "axis", tok("Z")},
        {"Capsule", "height", VtValue(1.0)},
        {"Capsule", "radius", VtValue(0.5)},
        {"Capsule", "axis", tok("Z")},
        {"Cone", "height", VtValue(2.0)},
        {"Cone", "radius", VtValue(1.0)},
        {"Cone", "axis", tok("Z")},
        {"Plane", "width", VtValue(2.0)},
        {"Plane", "length", VtValue(2.0)},
        {"Plane", "axis", tok("Z")},
        {"GeomSubset", "elementType", tok("face")},
        {"GeomSubset", "familyName", tok("")},
        {"GeomSubset", "indices", VtValue()},
        {"Shader", "info:implementationSource", tok("id")},
        // UsdPhysics. API schemas (applied, not typed) carry their fallbacks
        // too; "__INSTANCE__" stands for a multiple-apply instance name.
        {"PhysicsJoint", "physics:jointEnabled", VtValue(true)},
        {"PhysicsJoint", "physics:localPos0", VtValue(GfVec3f(0.0F))},
        {"PhysicsJoint", "physics:localPos1", VtValue(GfVec3f(0.0F))},
        {"PhysicsJoint", "physics:localRot0", VtValue(GfQuatf(1.0F))},
        {"PhysicsJoint", "physics:localRot1", VtValue(GfQuatf(1.0F))},
        {"PhysicsJoint", "physics:collisionEnabled", VtValue(false)},
        {"PhysicsJoint", "physics:excludeFromArticulation", VtValue(false)},
        {"PhysicsJoint", "physics:breakForce", VtValue(inf)},
        {"PhysicsJoint", "physics:breakTorque", VtValue(inf)},
        {"PhysicsJoint", "physics:body0", VtValue()},
        {"PhysicsJoint", "physics:body1", VtValue()},
        {"PhysicsRevoluteJoint", "physics:axis", tok("X")},
        {"PhysicsRevoluteJoint", "physics:lowerLimit", VtValue(-inf)},
        {"PhysicsRevoluteJoint", "physics:upperLimit", VtValue(inf)},
        {"PhysicsPrismaticJoint", "physics:axis", tok("X")},
        {"PhysicsPrismaticJoint", "physics:lowerLimit", VtValue(-inf)},
        {"PhysicsPrismaticJoint", "physics:upperLimit", VtValue(inf)},
        {"PhysicsRigidBodyAPI", "physics:rigidBodyEnabled", VtValue(true)},
        {"PhysicsRigidBodyAPI", "physics:kinematicEnabled", VtValue(false)},
        {"PhysicsRigidBodyAPI", "physics:startsAsleep", VtValue(false)},
        {"PhysicsRigidBodyAPI", "physics:velocity", VtValue(GfVec3f(0.0F))},
        {"PhysicsRigidBodyAPI", "physics:angularVelocity", VtValue(GfVec3f(0.0F))},
        {"PhysicsCollisionAPI", "physics:collisionEnabled", VtValue(true)},
        {"PhysicsMeshCollisionAPI", "physics:approximation", tok("none")},
        {"PhysicsMassAPI", "physics:mass", VtValue(0.0F)},
        {"PhysicsMassAPI", "physics:density", VtValue(0.0F)},
        {"PhysicsMassAPI", "physics:centerOfMass", VtValue(GfVec3f(-inf, -inf, -inf))},
        {"PhysicsMassAPI", "physics:diagonalInertia", VtValue(GfVec3f(0.0F))},
        {"PhysicsMassAPI", "physics:principalAxes", VtValue(GfQuatf(0.0F, 0.0F, 0.0F, 0.0F))},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:type", tok("force")},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:maxForce", VtValue(inf)},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:targetPosition", VtValue(0.0F)},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:targetVelocity", VtValue(0.0F)},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:damping", VtValue(0.0F)},
        {"PhysicsDriveAPI", "drive:__INSTANCE__:physics:stiffness", VtValue(0.0F)},
    };
  }();
  return table;
}

bool typeIsA(std::string_view type, std::string_view schema) {
  const auto& parents = schemaParents();
  for (std::string_view current = type; !current.empty();) {
    if (current == schema) return true;
    const auto it = parents.find(current);
    if (it == parents.end()) return false;
    current = it->second;
  }
  return false;
}

// The first property of the table called `name` whose schema `type` is.
const SchemaProperty* schemaProperty(std::string_view type, std::string_view name) {
  static const auto byName = [] {
    std::unordered_map<std::string_view, std::vector<const SchemaProperty*>> index;
    for (const SchemaProperty& p : schemaProperties()) index[p.name].push_back(&p);
    return index;
  }();
  const auto it = byName.find(name);
  if (it == byName.end()) return nullptr;
  for (const SchemaProperty* p : it->second) {
    if (typeIsA(type, p->schema)) return p;
  }
  return nullptr;
}

// The property of an applied API schema ("Name" or multiple-apply
// "Name:instance") called `name`, or null.
const SchemaProperty* apiSchemaProperty(const TfTokenVector& applied, std::string_view name) {
  static constexpr std::string_view kInstance = "__INSTANCE__";
  static const auto bySchema = [] {
    std::unordered_map<std::string_view, std::vector<const SchemaProperty*>> index;
    for (const SchemaProperty& p : schemaProperties()) index[p.schema].push_back(&p);
    return index;
  }();
  for (const TfToken& token : applied) {
    const std::string& entry = token.GetString();
    const std::size_t colon = entry.find(':');
    const std::string_view schema = std::string_view(entry).substr(0, colon);
    const std::string_view instance =
        colon == std::string::npos ? std::string_view() : std::string_view(entry).substr(colon + 1);
    const auto properties = bySchema.find(schema);
    if (properties == bySchema.end()) continue;
    for (const SchemaProperty* property : properties->second) {
      const SchemaProperty& p = *property;
      // The property name with the instance in place of the placeholder.
      const std::string_view pattern = p.name;
      const std::size_t at = pattern.find(kInstance);
      if (at == std::string_view::npos ? pattern == name
                                       : !instance.empty() &&
                                             name.size() == pattern.size() - kInstance.size() + instance.size() &&
                                             name.substr(0, at) == pattern.substr(0, at) &&
                                             name.substr(at, instance.size()) == instance &&
                                             name.substr(at + instance.size()) == pattern.substr(at + kInstance.size())) {
        return &p;
      }
    }
  }
  return nullptr;
}

// Sdf's text parser recurses per nesting level and overflows the stack on
// deeply nested input (a crash inside OpenUSD, which is not ours to fix), so
// usda text is scanned first and refused past this many open brackets.
constexpr int kMaxUsdaNesting = 1000;

// Deepest bracket nesting of usda text, outside strings and comments.
int usdaNesting(std::string_view text) {
  // The characters the scan stops at; it skips all others in a tight loop.
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (const unsigned char c : std::string_view("#\"'{([})]")) special[c] = true;
    return special;
  }();
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (i < text.size() && !kSpecial[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    const char c = text[i];
    if (c == '#') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (c == '"' || c == '\'') {
      const bool triple = text.substr(i, 3) == std::string(3, c);
      const std::string close = triple ? std::string(3, c) : std::string(1, c);
      size_t j = i + close.size();
      while (j < text.size() && text.substr(j, close.size()) != close) j += text[j] == '\\' ? 2 : 1;
      i = j + close.size() - 1;
    } else if (c == '{' || c == '(' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ')' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

const std::string& tooDeepProblem() {
  static const std::string problem = "nesting deeper than " + std::to_string(kMaxUsdaNesting) + " levels is refused";
  return problem;
}

// An OpenUSD message on one line: OpenUSD's internal namespace left out,
// line breaks made single spaces, no trailing space.
std::string oneLine(std::string text) {
  for (std::size_t at = text.find("pxrInternal_"); at != std::string::npos; at = text.find("pxrInternal_", at)) {
    const std::size_t end = text.find("__pxrReserved__::", at);
    if (end == std::string::npos) break;
    text.erase(at, end + std::strlen("__pxrReserved__::") - at);
  }
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The OpenUSD errors posted since `mark` as one line (their commentaries,
// "; " between them), and cleared so that they are not printed as well.
std::string takeErrors(TfErrorMark& mark) {
  std::string out;
  for (const TfError& error : mark) {
    const std::string text = oneLine(error.GetCommentary());
    if (!text.empty()) out += (out.empty() ? "" : "; ") + text;
  }
  mark.Clear();
  return out;
}

// Decodes one LZ4 block into the front of `out` (at most `out.size()` bytes,
// the rest left as it is), its length in `*written`; false when the block is
// malformed or longer.
bool decodeLz4Block(const unsigned char* in, size_t inSize, std::vector<unsigned char>& out, size_t* written) {
  size_t i = 0, o = 0;
  const auto length = [&](size_t base, size_t* value) {
    *value = base;
    if (base != 15) return true;
    for (unsigned char b = 255; b == 255;) {
      if (i >= inSize) return false;
      b = in[i++];
      *value += b;
    }
    return true;
  };
  while (i < inSize) {
    const unsigned char token = in[i++];
    size_t literals = 0, match = 0;
    if (!length(token >> 4, &literals) || literals > inSize - i || literals > out.size() - o) return false;
    std::memcpy(out.data() + o, in + i, literals);
    i += literals;
    o += literals;
    if (i == inSize) break;  // the last sequence has literals only
    if (inSize - i < 2) return false;
    const size_t offset = in[i] | (size_t{in[i + 1]} << 8);
    i += 2;
    if (!length(token & 15, &match)) return false;
    match += 4;
    if (offset == 0 || offset > o || match > out.size() - o) return false;
    if (offset >= match) {
      std::memcpy(out.data() + o, out.data() + o - offset, match);
      o += match;
    } else {
      for (size_t k = 0; k < match; ++k, ++o) out[o] = out[o - offset];  // overlaps itself
    }
  }
  *written = o;
  return true;
}

// OpenUSD's fast compression: a chunk count byte, then one LZ4 block (count
// 0) or, for inputs past LZ4's 2 GiB limit, that many sized blocks. Decodes
// the single-block form into `out` (see decodeLz4Block); false otherwise.
bool decodeFastCompression(const std::vector<unsigned char>& in, std::vector<unsigned char>& out, size_t* written) {
  return !in.empty() && in[0] == 0 && decodeLz4Block(in.data() + 1, in.size() - 1, out, written);
}

// LZ4's largest block input: OpenUSD writes every table up to this many
// bytes as the single-block form.
constexpr uint64_t kLz4BlockLimit = 0x7E000000;

// Decodes a fast-compressed table of `out.size()` bytes. A table that should
// be one block and does not decode is damage, named by the returned problem:
// OpenUSD's own decoder takes some such blocks (an LZ4 match offset of 0
// copies from output never written) and unpacks whatever it made of them. So
// is one that decodes short of `out.size()` bytes (OpenUSD decodes some
// tables into memory it never clears and reads past the decoded part), unless
// `written` takes the decoded length for the caller to judge. Otherwise an
// empty string, with `*decoded` false only for a table past the block limit,
// which OpenUSD's chunked form holds and OpenUSD judges alone.
std::string decodeTable(const std::vector<unsigned char>& in, std::vector<unsigned char>& out,
                        const std::string& what, bool* decoded, size_t* written = nullptr) {
  size_t length = 0;
  *decoded = decodeFastCompression(in, out, &length);
  if (*decoded && written) *written = length;
  if (*decoded && !written && length != out.size()) {
    *decoded = false;
    return what + " decode to " + std::to_string(length) + " of their " + std::to_string(out.size()) + " bytes";
  }
  if (*decoded || out.size() > kLz4BlockLimit) return {};
  return what + " do not decode (a malformed LZ4 block of " + std::to_string(in.size()) + " bytes for " +
         std::to_string(out.size()) + ")";
}

// Entries of a usdc's TOKENS, STRINGS, PATHS, FIELDS and FIELDSETS.
// OpenUSD's spec types run from unknown (0) to variant set (11) and index
// its schema's tables unchecked.
constexpr uint64_t kUsdcSpecTypes = 12;

struct UsdcTables {
  uint64_t tokens = 0, strings = 0, paths = 0, fields = 0, fieldSets = 0;
};

// OpenUSD's integer compression: fast compression (above) of a 32-bit common
// value, 2 bits per integer (0 the common value, 1-3 an 8-, 16- or 32-bit
// value following the codes) and those values; each is a difference from the
// integer before (from 0). Decodes `count` integers into `out`, as
// decodeTable does.
std::string decodeCompressedInts(const std::vector<unsigned char>& in, uint64_t count, const std::string& what,
                                 std::vector<int32_t>& out, bool* decoded) {
  const uint64_t codeBytes = (count * 2 + 7) / 8;
  std::vector<unsigned char> encoded(4 + codeBytes + 4 * count, 0);
  size_t written = 0;
  if (std::string problem = decodeTable(in, encoded, what, decoded, &written); !*decoded) return problem;
  // The encoding's length follows from its codes; OpenUSD decodes into
  // memory it never clears and reads that many bytes whatever the block held.
  static constexpr size_t kWidth[] = {0, 1, 2, 4};
  // The bytes the values of four integers take, by their code byte.
  static constexpr auto kQuadWidth = [] {
    std::array<uint8_t, 256> width{};
    for (unsigned b = 0; b < 256; ++b) {
      width[b] = static_cast<uint8_t>(kWidth[b & 3] + kWidth[(b >> 2) & 3] + kWidth[(b >> 4) & 3] + kWidth[b >> 6]);
    }
    return width;
  }();
  const unsigned char* codes = encoded.data() + 4;
  size_t needed = 4 + codeBytes;
  if (written >= 4 + codeBytes) {
    // Whole code bytes by the table, then the codes of the last integers
    // (the rest of that byte is no code).
    for (uint64_t b = 0; b < count / 4; ++b) needed += kQuadWidth[codes[b]];
    for (uint64_t i = count / 4 * 4; i < count; ++i) needed += kWidth[(codes[i / 4] >> (2 * (i % 4))) & 3];
  }
  if (written < needed) {
    *decoded = false;
    return what + " decode to " + std::to_string(written) + " bytes, short of the " + std::to_string(needed) +
           " their codes need";
  }
  int32_t common = 0;
  std::memcpy(&common, encoded.data(), 4);
  size_t at = 4 + codeBytes;
  out.resize(count);
  uint32_t value = 0;  // wraps as OpenUSD's signed sums do
  // Each value is read as 4 little-endian bytes and sign-extended from its
  // width: the buffer holds 4 bytes per integer after the codes, so a read
  // at the i-th value's offset (at most 4 i bytes in) stays inside it.
  static constexpr unsigned kExtend[] = {0, 24, 16, 0};
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned code = (codes[i / 4] >> (2 * (i % 4))) & 3;
    uint32_t raw = 0;
    std::memcpy(&raw, encoded.data() + at, 4);
    const int32_t wide = static_cast<int32_t>(raw << kExtend[code]) >> kExtend[code];
    const int32_t delta = code == 0 ? common : wide;
    at += kWidth[code];
    value += static_cast<uint32_t>(delta);
    out[i] = static_cast<int32_t>(value);
  }
  return {};
}

// Walks a usdc's values as OpenUSD will unpack them, checking every count it
// allocates by and every token, string and path index it looks up unchecked.
// A value representation is 64-bit: bit 63 array (for the types with an
// array form, see hasArrayForm), bit 62 inlined (no offset), bit 61
// compressed, bit 60 an array edit, bits 48-55 the type, the low 48 bits the
// inlined payload or the value's file offset. An array edit is two
// representations at its offset (the dense array and the 64-bit indices of
// its edits), which OpenUSD reads whatever the other bits say. Elements take
// at least a byte each, or a 1/1024 byte when compressed (see the structural
// sections).
// Nested values (dictionary entries, time samples) are representations
// reached by 64-bit jumps relative to the jump's own offset. `version` is the
// file's, as major << 16 | minor << 8 | patch.
class UsdcValueWalk {
 public:
  UsdcValueWalk(std::ifstream& in, uint64_t fileSize, unsigned version, const UsdcTables& tables)
      : in_(in), fileSize_(fileSize), version_(version), payloadOffsets_(version >= 0x000800),
        tables_(tables) {}

  // The problem of field `f`'s value, or an empty string when it is sound.
  std::string field(uint64_t f, uint64_t rep) {
    field_ = f;
    return value(rep, 0);
  }

 private:
  // Value types by OpenUSD's crate numbering.
  enum : unsigned {
    kInt = 3, kInt64 = 5, kUInt64 = 6, kString = 10, kToken = 11, kAssetPath = 12, kDictionary = 31, kTokenListOp = 32, kStringListOp = 33,
    kPathListOp = 34, kReferenceListOp = 35, kIntListOp = 36, kInt64ListOp = 37, kUIntListOp = 38,
    kUInt64ListOp = 39, kPathVector = 40, kTokenVector = 41, kSpecifier = 42, kPermission = 43, kVariability = 44,
    kVariantSelections = 45, kTimeSamples = 46, kPayload = 47, kDoubleVector = 48, kLayerOffsetVector = 49,
    kStringVector = 50, kValue = 52, kUnregisteredValue = 53, kUnregisteredValueListOp = 54, kPayloadListOp = 55, kTimeCode = 56,
    kPathExpression = 57, kRelocates = 58, kSpline = 59
  };
  // Past this many nested values, or this many values in all, a layer is
  // refused: OpenUSD recurses per level and a jump may lead back to itself.
  static constexpr int kMaxDepth = 64;
  static constexpr uint64_t kMaxValues = uint64_t{1} << 20;
  // Arrays shorter than this are written uncompressed whatever their
  // compressed bit says.
  static constexpr uint64_t kMinCompressedCount = 16;

  // The table a type's 32-bit elements (or inlined payload) index, or null.
  // A single asset path is a token, an array's asset paths are strings.
  const uint64_t* indexTable(unsigned type, bool array) const {
    switch (type) {
      case kAssetPath: return array ? &tables_.strings : &tables_.tokens;
      case kToken:
      case kTokenVector:
      case kTokenListOp: return &tables_.tokens;
      case kString:
      case kStringVector:
      case kStringListOp:
      case kVariantSelections:
      case kPathExpression: return &tables_.strings;
      case kPathVector:
      case kPathListOp: return &tables_.paths;
      default: return nullptr;
    }
  }

  // How many values an enum type has (OpenUSD stores an inlined payload into
  // the enum unchecked), or 0.
  static uint64_t enumValues(unsigned type) {
    switch (type) {
      case kSpecifier: return SdfNumSpecifiers;
      case kPermission: return SdfNumPermissions;
      case kVariability: return SdfNumVariabilities;
      default: return 0;
    }
  }

  // Whether OpenUSD reads a type's array bit. The types walked below as one
  // value (dictionaries, list ops, vectors, enums, variant selections, time
  // samples, payloads, nested values, relocates, splines) have no array form: OpenUSD
  // ignores the bit and unpacks the one value at the offset or inlined
  // payload, so a list op's header and counts are read where an array's
  // count would be. Path expressions have one (a count, then string indices).
  static bool hasArrayForm(unsigned type) {
    return !((type >= kDictionary && type <= kStringVector) || (type >= kValue && type <= kPayloadListOp) ||
             type == kRelocates || type == kSpline);
  }

  // The problems name the field whose value they are in; made only when
  // one is found.
  std::string label() const { return "section FIELDS's value " + std::to_string(field_); }

  // Reads through a window of the file: values lie close together, and a
  // seek of the stream per value costs two system calls.
  bool read(uint64_t offset, void* out, uint64_t bytes) {
    if (offset > fileSize_ || fileSize_ - offset < bytes) return false;
    if (bytes > kWindowBytes) return readFile(offset, out, bytes);
    if (offset < windowStart_ || offset - windowStart_ + bytes > window_.size()) {
      window_.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, fileSize_ - offset)));
      if (!readFile(offset, window_.data(), window_.size())) {
        window_.clear();
        return false;
      }
      windowStart_ = offset;
    }
    std::memcpy(out, window_.data() + (offset - windowStart_), static_cast<size_t>(bytes));
    return true;
  }
  bool readFile(uint64_t offset, void* out, uint64_t bytes) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes)));
  }

  std::string badIndex(unsigned type, uint64_t index, uint64_t limit) const {
    return label() + " (type " + std::to_string(type) + ") names entry " + std::to_string(index) +
           " of a table of " + std::to_string(limit);
  }

  // Reads the 64-bit count at `at` of `width`-byte elements (0: at least a
  // byte, or 1/1024 byte compressed) into `count`; an empty string when the
  // elements fit the file.
  std::string countAt(uint64_t at, unsigned type, uint64_t width, bool compressed, uint64_t* count) {
    if (!read(at, count, 8)) return label() + " at offset " + std::to_string(at) + " ends inside its count";
    return fitsAfter(at + 8, type, width, compressed, *count);
  }

  // Whether `count` elements (see countAt) fit the file after `from`.
  std::string fitsAfter(uint64_t from, unsigned type, uint64_t width, bool compressed, uint64_t count) {
    const uint64_t room = fileSize_ - from;
    if (count > (compressed ? 1024 * room : room)) {
      return label() + " (type " + std::to_string(type) + ") claims " + std::to_string(count) + " elements in the " +
             std::to_string(room) + " bytes after it";
    }
    if (width != 0 && !compressed && count > room / width) {
      return label() + " (type " + std::to_string(type) + ") ends inside its " + std::to_string(count) + " elements";
    }
    return {};
  }

  // `count` 32-bit indices at `at`, each below `limit`.
  // Read in chunks, so that no value costs an allocation.
  std::string indicesAt(uint64_t at, uint64_t count, unsigned type, uint64_t limit) {
    std::array<uint32_t, 256> chunk;
    for (uint64_t done = 0; done < count;) {
      const uint64_t n = std::min<uint64_t>(chunk.size(), count - done);
      if (!read(at + 4 * done, chunk.data(), 4 * n)) {
        return label() + " (type " + std::to_string(type) + ") ends inside its " + std::to_string(count) + " elements";
      }
      for (uint64_t k = 0; k < n; ++k) {
        if (chunk[k] >= limit) return badIndex(type, chunk[k], limit);
      }
      done += n;
    }
    return {};
  }

  // A counted run of `width`-byte elements at `*at` (indices into `limit`
  // when given); moves `*at` past it.
  std::string runAt(uint64_t* at, unsigned type, uint64_t width, const uint64_t* limit) {
    uint64_t count = 0;
    if (std::string problem = countAt(*at, type, width, false, &count); !problem.empty()) return problem;
    if (limit) {
      if (std::string problem = indicesAt(*at + 8, count, type, *limit); !problem.empty()) return problem;
    }
    *at += 8 + width * count;
    return {};
  }

  // A dictionary at `*at`: a count, then per entry a key (a string index) and
  // a jump to the entry's value representation, the next entry following
  // that representation. Moves `*at` past the last one.
  std::string dictionaryAt(uint64_t* at, unsigned type, int depth) {
    uint64_t count = 0;
    if (std::string problem = countAt(*at, type, 12, false, &count); !problem.empty()) return problem;
    *at += 8;
    for (uint64_t i = 0; i < count; ++i) {
      if (std::string problem = indicesAt(*at, 1, type, tables_.strings); !problem.empty()) return problem;
      *at += 4;
      if (std::string problem = nestedValueAt(at, depth); !problem.empty()) return problem;
    }
    return {};
  }

  // A value nested in another (a dictionary's entry, an unregistered value):
  // a 64-bit relative jump at `*at` to its representation, after which the
  // enclosing value goes on. Moves `*at` past that representation.
  std::string nestedValueAt(uint64_t* at, int depth) {
    if (std::string problem = jumpAt(*at, at); !problem.empty()) return problem;
    if (std::string problem = repAt(*at, depth); !problem.empty()) return problem;
    *at += 8;
    return {};
  }

  // One reference or payload at `*at`: an asset path (a string index), a
  // prim path (a path index), then a layer offset (two doubles; payloads
  // carry it from version 0.8 on) and, for a reference, its custom data
  // dictionary. Moves `*at` past it.
  std::string arcAt(uint64_t* at, unsigned type, int depth) {
    const bool reference = type == kReferenceListOp;
    if (std::string problem = indicesAt(*at, 1, type, tables_.strings); !problem.empty()) return problem;
    if (std::string problem = indicesAt(*at + 4, 1, type, tables_.paths); !problem.empty()) return problem;
    *at += 8 + (reference || payloadOffsets_ ? 16 : 0);
    return reference ? dictionaryAt(at, type, depth) : std::string();
  }

  // Bytes a reference (with an empty dictionary) or a payload takes at least.
  uint64_t arcBytes(unsigned type) const { return type == kReferenceListOp ? 32 : payloadOffsets_ ? 24 : 8; }

  // The representation reached by the 64-bit relative jump at `at`, and the
  // offset after it.
  std::string jumpAt(uint64_t at, uint64_t* target) {
    int64_t jump = 0;
    if (!read(at, &jump, 8)) return label() + " at offset " + std::to_string(at) + " ends inside a jump";
    const uint64_t to = at + static_cast<uint64_t>(jump);
    if (jump < 0 ? uint64_t{0} - static_cast<uint64_t>(jump) > at : to > fileSize_ || to < at) {
      return label() + " jumps by " + std::to_string(jump) + " from offset " + std::to_string(at) + " outside the file";
    }
    *target = to;
    return {};
  }

  // Bytes an uncompressed array element of a type takes (OpenUSD copies
  // them out of the file whole), or 0 when unknown.
  static uint64_t elementBytes(unsigned type) {
    // Bool, uchar, int, uint, int64, uint64, half, float, double, then
    // string, token and asset path indices, matrix2d/3d/4d, quatd/f/h and
    // vec2d/f/h/i, vec3d/f/h/i, vec4d/f/h/i.
    static constexpr uint8_t kBytes[] = {0,  1,  1,   4,  4,  8,  8,  2,  4,  8, 4,  4,  4,  32, 72, 128,
                                         32, 16, 8,  16, 8,  4,  8, 24, 12, 6, 12, 32, 16, 8,  16};
    if (type < std::size(kBytes)) return kBytes[type];
    return type == kTimeCode ? 8 : 0;
  }

  // An array at `at`: its count, then its elements, indices into `limit`
  // when given and not compressed. The count is 64-bit from version 0.7 on,
  // 32-bit before, and before 0.5 it follows a 32-bit rank; arrays are
  // compressed from 0.5 on.
  std::string arrayAt(uint64_t at, unsigned type, bool compressed, const uint64_t* limit) {
    const uint64_t head = version_ >= 0x000700 || version_ < 0x000500 ? 8 : 4;  // bytes before the elements
    uint64_t count = 0;
    if (version_ >= 0x000700) {
      if (!read(at, &count, 8)) return label() + " at offset " + std::to_string(at) + " ends inside its count";
    } else {
      uint32_t count32 = 0;
      if (!read(at + head - 4, &count32, 4)) return label() + " at offset " + std::to_string(at) + " ends inside its count";
      count = count32;
      compressed = compressed && version_ >= 0x000500;
    }
    if (std::string problem = fitsAfter(at + head, type, elementBytes(type), compressed, count); !problem.empty()) {
      return problem;
    }
    // A compressed integer array of at least kMinCompressedCount elements
    // is a 64-bit byte count, then that block. OpenUSD reads the block
    // unchecked, up to the bound its element count implies, so the count
    // must fit the file. Shorter arrays are stored uncompressed.
    // Table indices (tokens, strings, paths) are compressed as integers
    // too; writers store them plain, but OpenUSD decodes a compressed block
    // and looks the indices up unchecked, so they are decoded and checked.
    compressed = compressed && count >= kMinCompressedCount;
    if (compressed && ((type >= kInt && type <= kUInt64) || limit)) {
      uint64_t bytes = 0;
      if (!read(at + head, &bytes, 8)) return label() + " at offset " + std::to_string(at) + " ends inside its block size";
      if (bytes > fileSize_ - at - head - 8) {
        return label() + " (type " + std::to_string(type) + ") holds a compressed block of " + std::to_string(bytes) +
               " bytes in the " + std::to_string(fileSize_ - at - head - 8) + " bytes after it";
      }
      if (limit) {
        std::vector<unsigned char> block(bytes);
        std::vector<int32_t> indices;
        bool decoded = false;
        const std::string what = label() + " (type " + std::to_string(type) + ")'s indices";
        std::string problem = !block.empty() && !read(at + head + 8, block.data(), bytes)
                                  ? what + " end past the file"
                                  : decodeCompressedInts(block, count, what, indices, &decoded);
        if (!decoded) return problem.empty() ? what + " do not decode" : problem;
        for (const int32_t index : indices) {
          if (static_cast<uint32_t>(index) >= *limit) return badIndex(type, static_cast<uint32_t>(index), *limit);
        }
        return {};
      }
    }
    return limit && !compressed ? indicesAt(at + head, count, type, *limit) : std::string();
  }

  std::string repAt(uint64_t at, int depth) {
    uint64_t rep = 0;
    if (!read(at, &rep, 8)) return label() + " at offset " + std::to_string(at) + " ends inside a nested value";
    return value(rep, depth + 1);
  }

  std::string value(uint64_t rep, int depth) {
    if (depth > kMaxDepth) return label() + " nests values deeper than " + std::to_string(kMaxDepth);
    if (++walked_ > kMaxValues) return label() + " nests more than " + std::to_string(kMaxValues) + " values";
    const auto type = static_cast<unsigned>((rep >> 48) & 0xFF);
    // OpenUSD reads an array at its offset whatever the inlined bit says
    // (writers never inline one).
    const bool array = ((rep >> 63) & 1) && hasArrayForm(type), inlined = ((rep >> 62) & 1) && !array,
               compressed = (rep >> 61) & 1;
    const uint64_t offset = rep & ((uint64_t{1} << 48) - 1);
    const uint64_t* limit = indexTable(type, array);
    // The edit bit, like the array bit, is ignored for a type with no array
    // form (OpenUSD reads the one value at the offset).
    if (((rep >> 60) & 1) && hasArrayForm(type)) {
      if (offset > fileSize_ || fileSize_ - offset < 16) {
        return label() + " (type " + std::to_string(type) + ") is an array edit at offset " + std::to_string(offset) +
               " outside the file";
      }
      // An offset of 0 is the identity edit. Otherwise the offset holds two
      // representations, the edit's elements (an array of the edited type)
      // and its operations (an int64 array). OpenUSD unpacks each as that
      // array whatever type and flags it carries, so anything else there is
      // refused. Writers never set the array bit on an edit; with it OpenUSD
      // also reads an array at the offset, its count the first representation.
      if (offset == 0) return {};
      if (array) {
        if (std::string problem = arrayAt(offset, type, compressed, limit); !problem.empty()) return problem;
      }
      for (const auto& [at, part, partType] :
           {std::tuple{offset, "elements", type}, std::tuple{offset + 8, "operations", unsigned{kInt64}}}) {
        uint64_t partRep = 0;
        read(at, &partRep, 8);
        const unsigned flags = static_cast<unsigned>(partRep >> 60);  // array, inlined, compressed, edit
        if (((partRep >> 48) & 0xFF) != partType || (flags & 0xD) != 0x8) {
          return label() + " (type " + std::to_string(type) + ") is an array edit whose " + part +
                 " are no array of type " + std::to_string(partType);
        }
        if (std::string problem = value(partRep, depth + 1); !problem.empty()) return problem;
      }
      return {};
    }
    // An inlined path expression is the empty one: its payload indexes nothing.
    if (inlined && !array && limit && type != kPathExpression && offset >= *limit) {
      return badIndex(type, offset, *limit);
    }
    if (const uint64_t values = enumValues(type); inlined && !array && values != 0 && offset >= values) {
      return label() + " (type " + std::to_string(type) + ") holds " + std::to_string(offset) + " for an enum of " +
             std::to_string(values) + " values";
    }
    // A single token, string or asset path is always written inlined (its
    // table index is the payload). OpenUSD reads one at a file offset past
    // the end of its own tables whatever the offset holds, so the crash
    // depends on what lies behind them.
    if ((type == kToken || type == kString || type == kAssetPath) && !inlined && !array) {
      const char* what = type == kToken ? "a token" : type == kString ? "a string" : "an asset path";
      return label() + " (type " + std::to_string(type) + ") is " + what + " at offset " + std::to_string(offset) +
             ", not inlined";
    }
    // An offset of 0 stands for an empty array; any other value there is
    // read from the file's header.
    if (inlined || (array && offset == 0)) return {};
    if (offset > fileSize_) return label() + " at offset " + std::to_string(offset) + " outside the file";
    if (array) return arrayAt(offset, type, compressed, limit);
    uint64_t count = 0;
    switch (type) {
      case kTokenVector:
      case kPathVector:
      case kStringVector: {
        uint64_t at = offset;
        return runAt(&at, type, 4, limit);
      }
      case kDoubleVector: return countAt(offset, type, 8, false, &count);
      case kLayerOffsetVector: return countAt(offset, type, 16, false, &count);  // offset and scale
      case kVariantSelections: {
        if (std::string problem = countAt(offset, type, 8, false, &count); !problem.empty()) return problem;
        return indicesAt(offset + 8, 2 * count, type, *limit);  // name and selection, both strings
      }
      case kPayload: {
        uint64_t at = offset;
        return arcAt(&at, type, depth);
      }
      case kPathExpression: return indicesAt(offset, 1, type, *limit);  // the expression's text, a string
      case kRelocates: {
        // A count of (source, target) pairs of path indices.
        if (std::string problem = countAt(offset, type, 8, false, &count); !problem.empty()) return problem;
        return indicesAt(offset + 8, 2 * count, type, tables_.paths);
      }
      case kTokenListOp:
      case kStringListOp:
      case kPathListOp:
      case kReferenceListOp:
      case kPayloadListOp:
      case kIntListOp:
      case kInt64ListOp:
      case kUIntListOp:
      case kUInt64ListOp:
      case kUnregisteredValueListOp: {
        // A header byte, then a counted run per flag: explicit (bit 1),
        // added (2), prepended (5), appended (6), deleted (3), ordered (4).
        unsigned char header = 0;
        if (!read(offset, &header, 1)) return label() + " at offset " + std::to_string(offset) + " ends inside its header";
        // References, payloads and unregistered values (each a nested value)
        // vary in size and are walked one by one.
        const bool arcs = type == kReferenceListOp || type == kPayloadListOp;
        const bool nested = type == kUnregisteredValueListOp;
        const uint64_t width = arcs     ? arcBytes(type)
                               : nested || type == kInt64ListOp || type == kUInt64ListOp ? 8
                                                                                         : 4;
        uint64_t at = offset + 1;
        for (const int bit : {1, 2, 5, 6, 3, 4}) {
          if (!((header >> bit) & 1)) continue;
          if (!arcs && !nested) {
            if (std::string problem = runAt(&at, type, width, limit); !problem.empty()) return problem;
            continue;
          }
          if (std::string problem = countAt(at, type, width, false, &count); !problem.empty()) return problem;
          at += 8;
          for (uint64_t i = 0; i < count; ++i) {
            if (std::string problem = arcs ? arcAt(&at, type, depth) : nestedValueAt(&at, depth); !problem.empty()) {
              return problem;
            }
          }
        }
        return {};
      }
      case kDictionary: {
        uint64_t at = offset;
        return dictionaryAt(&at, type, depth);
      }
      case kSpline: {
        // A byte count and that many bytes of knots, then the knots' custom
        // data: a count, then per entry a time (a double) and a dictionary.
        if (std::string problem = countAt(offset, type, 1, false, &count); !problem.empty()) return problem;
        uint64_t at = offset + 8 + count;
        if (std::string problem = countAt(at, type, 16, false, &count); !problem.empty()) return problem;
        at += 8;
        for (uint64_t i = 0; i < count; ++i) {
          at += 8;
          if (std::string problem = dictionaryAt(&at, type, depth); !problem.empty()) return problem;
        }
        return {};
      }
      case kValue:
      case kUnregisteredValue: {
        uint64_t at = offset;
        return nestedValueAt(&at, depth);
      }
      case kTimeSamples: {
        // A jump to the times' representation, after it a jump to the count
        // of value representations, which follow; OpenUSD looks a time's
        // value up by the time's position, and unpacks the times as a double
        // vector whatever their representation says, so it must be one (as
        // writers write it).
        uint64_t timesAt = 0, valuesAt = 0;
        if (std::string problem = jumpAt(offset, &timesAt); !problem.empty()) return problem;
        uint64_t timesRep = 0, times = 0;
        if (!read(timesAt, &timesRep, 8)) return label() + " at offset " + std::to_string(timesAt) + " ends inside its times";
        if (((timesRep >> 48) & 0xFF) != kDoubleVector || (timesRep >> 60) != 0) {
          return label() + " (type " + std::to_string(type) + ") holds times that are no double vector";
        }
        if (std::string problem = value(timesRep, depth + 1); !problem.empty()) return problem;
        if (std::string problem = jumpAt(timesAt + 8, &valuesAt); !problem.empty()) return problem;
        if (std::string problem = countAt(valuesAt, type, 8, false, &count); !problem.empty()) return problem;
        if (read(timesRep & ((uint64_t{1} << 48) - 1), &times, 8) && times != count) {
          return label() + " holds " + std::to_string(count) + " time sample values for " + std::to_string(times) +
                 " times";
        }
        for (uint64_t i = 0; i < count; ++i) {
          if (std::string problem = repAt(valuesAt + 8 + 8 * i, depth); !problem.empty()) return problem;
        }
        return {};
      }
      default: return {};
    }
  }

  static constexpr uint64_t kWindowBytes = 64 * 1024;
  std::ifstream& in_;
  std::vector<unsigned char> window_;  // the file's bytes from windowStart_
  uint64_t windowStart_ = 0;
  const uint64_t fileSize_;
  const unsigned version_;     // major << 16 | minor << 8 | patch
  const bool payloadOffsets_;  // payloads carry a layer offset from version 0.8 on
  const UsdcTables& tables_;
  uint64_t field_ = 0;
  uint64_t walked_ = 0;
};

// The values of a usdc's field table (see UsdcValueWalk). Returns an empty
// string when every value is sound.
std::string usdcValueProblem(std::ifstream& in, uint64_t fileSize, unsigned version, uint64_t fields,
                             const std::vector<unsigned char>& compressedReps, const UsdcTables& tables) {
  std::vector<unsigned char> reps(fields * 8, 0);
  bool decoded = false;
  if (std::string problem = decodeTable(compressedReps, reps, "section FIELDS's value representations", &decoded);
      !decoded) {
    return problem;
  }
  UsdcValueWalk walk(in, fileSize, version, tables);
  for (uint64_t f = 0; f < fields; ++f) {
    uint64_t rep = 0;
    std::memcpy(&rep, reps.data() + 8 * f, 8);
    if (std::string problem = walk.field(f, rep); !problem.empty()) return problem;
  }
  return {};
}

// OpenUSD rebuilds a usdc's paths from a tree of entries (each a slot of
// the path table, an element token, negative for a property, and a jump; see
// the PATHS rules in usdcTableProblem) by appending each element to its
// parent's path. An element that is no prim name, variant selection or
// property name, or one that does not fit its parent (a property of the root
// or of a property, a prim below a property), leaves its slot an empty path,
// as does a slot no entry fills; OpenUSD then dereferences it for a spec at
// that slot. The integer tables are the decoded PATHS blocks and the specs'
// path slots (empty when absent or in the chunked form, which OpenUSD judges
// alone; their entries are checked against the path table); `text` is the
// token names, nul-separated. Returns an empty string when every spec's slot
// holds a path; the first spec at a path another spec holds (two slots may
// build one path) goes to `repeatedSpec`.
std::string usdcPathTreeProblem(const std::vector<int32_t>& slots, const std::vector<int32_t>& elements,
                                const std::vector<int32_t>& jumps, const std::vector<int32_t>& specPaths,
                                uint64_t pathCount, const std::vector<unsigned char>& text,
                                std::string* repeatedSpec) {
  const size_t n = slots.size();
  if (n == 0 || elements.size() != n || jumps.size() != n) return {};
  // Views into the decoded text: one pass, nothing allocated per token.
  std::vector<std::string_view> tokens;
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find('\0', at), all.size());
    tokens.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  enum Kind { kNone, kRoot, kPrim, kVariant, kProperty, kTarget };
  // The parents each kind of element may be appended to.
  const auto fits = [](Kind kind, Kind parent) {
    switch (kind) {
      case kPrim: return parent == kRoot || parent == kPrim || parent == kVariant;
      case kVariant: return parent == kPrim || parent == kVariant;
      case kProperty: return parent == kPrim || parent == kVariant || parent == kTarget;  // target: a relational attribute
      case kTarget: return parent == kProperty;
      default: return false;
    }
  };
  // Whether an element is valid, judged once per token and kind: a plain
  // identifier ([A-Za-z_][A-Za-z0-9_]*, what writers name nearly every prim
  // and property with) is a valid prim name and property name; anything else
  // goes to the path parser.
  constexpr int kKinds = kTarget + 1;
  std::vector<int8_t> validElements(tokens.size() * kKinds, -1);  // -1 not judged yet
  const auto plainIdentifier = [](std::string_view name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
  };
  const auto validElement = [&](int32_t token, Kind kind) {
    if (static_cast<size_t>(token) >= tokens.size()) return false;
    int8_t& known = validElements[static_cast<size_t>(token) * kKinds + kind];
    if (known < 0) {
      const std::string_view name = tokens[static_cast<size_t>(token)];
      static constexpr const char* kParents[] = {"", "", "/", "/A", "/A.", "/A.r"};  // a parent path of each kind
      known = ((kind == kPrim || kind == kProperty) && plainIdentifier(name)) ||
              SdfPath::IsValidPathString(kParents[kind] + std::string(name));
    }
    return known == 1;
  };
  // Each entry builds one path: its parent's and an element. Two entries may
  // build the same path from different tokens of one text (a writer keeps one
  // token per text, a damaged table need not), so paths are told apart by
  // their parent and element text, not by slot: each token stands for the
  // first token of its text.
  constexpr size_t kUnbuilt = SIZE_MAX;
  std::vector<uint64_t> canonical(tokens.size());
  {
    std::unordered_map<std::string_view, uint64_t> first;
    first.reserve(tokens.size());
    for (size_t t = 0; t < tokens.size(); ++t) canonical[t] = first.try_emplace(tokens[t], t).first->second;
  }
  // (parent path, element) -> path, open-addressed and never half full: one
  // probe of one cache line for nearly every entry of large tables.
  struct PathSlot {
    uint64_t parent, element, path;  // path 0: a free slot
  };
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  std::vector<PathSlot> pathTable(capacity, PathSlot{0, 0, 0});
  size_t builtPaths = 0;
  const auto pathOf = [&](uint64_t parent, bool property, size_t token) -> size_t {
    const uint64_t element = canonical[token] << 1 | uint64_t{property};
    uint64_t h = parent * 0x9E3779B97F4A7C15ULL ^ element * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 29;
    for (size_t i = h & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
      PathSlot& slot = pathTable[i];
      if (slot.path == 0) {
        slot = {parent, element, ++builtPaths};
        return builtPaths;
      }
      if (slot.parent == parent && slot.element == element) return slot.path;
    }
  };
  std::vector<size_t> slotPath(pathCount, kUnbuilt);
  std::vector<char> visited(n, 0);
  struct Run {
    size_t at;  // the first entry of a sibling run
    Kind parent;
    size_t parentPath;
  };
  std::vector<Run> pending{{0, kNone, kUnbuilt}};
  while (!pending.empty()) {
    auto [at, parent, parentPath] = pending.back();
    pending.pop_back();
    for (;;) {
      if (at >= n || visited[at]) return "section PATHS's tree reaches entry " + std::to_string(at) + " twice or past its end";
      const size_t entry = at++;
      visited[entry] = 1;
      Kind kind = kRoot;
      size_t path = 0;  // the root
      if (parent != kNone) {
        const int32_t element = elements[entry];
        const int32_t token = element < 0 ? -element : element;
        const char lead = static_cast<size_t>(token) < tokens.size() && !tokens[static_cast<size_t>(token)].empty()
                              ? tokens[static_cast<size_t>(token)][0]
                              : '\0';
        kind = element < 0 ? kProperty : lead == '{' ? kVariant : lead == '[' ? kTarget : kPrim;
        if (!fits(kind, parent) || !validElement(token, kind)) {
          return "section PATHS's entry " + std::to_string(entry) + " appends element " + std::to_string(element) +
                 " that is no valid path element there";
        }
        path = pathOf(parentPath, element < 0, static_cast<size_t>(token));
      }
      const auto slot = static_cast<size_t>(slots[entry]);  // checked against the path table
      slotPath[slot] = path;
      const int32_t jump = jumps[entry];
      const bool hasChild = jump > 0 || jump == -1, hasSibling = jump >= 0;
      if (hasChild) {
        if (hasSibling) pending.push_back({entry + static_cast<size_t>(jump), parent, parentPath});
        parent = kind;
        parentPath = path;
      }
      if (!hasChild && !hasSibling) break;
    }
  }
  // Slots no entry fills stay empty paths (a writer keeps one for the empty
  // path); a spec must not be at one, nor share its path with another spec:
  // OpenUSD keeps one spec per path and leaves the other's data null, and
  // when the two are at different slots its parallel population races on
  // that path.
  std::vector<size_t> specOfPath(builtPaths + 1, kUnbuilt);
  for (size_t i = 0; i < specPaths.size(); ++i) {
    const auto slot = static_cast<size_t>(specPaths[i]);
    if (slotPath[slot] == kUnbuilt) {
      return "section SPECS's spec " + std::to_string(i) + " is at path " + std::to_string(slot) +
             ", which the path tree never builds";
    }
    size_t& holder = specOfPath[slotPath[slot]];
    if (holder != kUnbuilt && repeatedSpec->empty()) {
      *repeatedSpec = "section SPECS's spec " + std::to_string(i) + " is at path " + std::to_string(slot) +
                      ", which spec " + std::to_string(holder) + " holds too";
    }
    holder = i;
  }
  return {};
}

// A usdc section's name and extent, as its table of contents gives them.
struct UsdcSection {
  std::string name;
  uint64_t start, size;
};

// The integer tables OpenUSD indexes with unchecked, and what each entry
// must lie within.
enum UsdcRule {
  kIndex,        // 0 <= v < limit
  kIndexOrEnd,   // an index, or -1 closing a field set (and the table)
  kSignedIndex,  // |v| < limit; the sign marks a property path element
  kJump,         // -2 a leaf, 0 a sibling next, -1 a child next, n > 0 a child next and a sibling n entries on
  kSetStart,     // an index of the field set table where a field set begins (0, or after a -1)
};

// The problem of integer table `ints` (named `where`) under `rule` and
// `limit`, or an empty string. `fieldSets` is the field set table a
// kSetStart entry points into: OpenUSD finds a spec's fields by a set's
// start alone.
std::string usdcIntsProblem(const std::vector<int32_t>& ints, UsdcRule rule, uint64_t limit,
                            const std::vector<int32_t>& fieldSets, const std::string& where) {
  // The first entry `ok` refuses (given the entry and how many entries are
  // left from it on), or ints.size().
  const auto firstBad = [&](auto ok) {
    for (size_t i = 0; i < ints.size(); ++i) {
      if (!ok(int64_t{ints[i]}, uint64_t{ints.size() - i})) return i;
    }
    return ints.size();
  };
  const auto index = [&](int64_t v) { return v >= 0 && static_cast<uint64_t>(v) < limit; };
  size_t bad = ints.size();
  switch (rule) {
    case kIndex: bad = firstBad([&](int64_t v, uint64_t) { return index(v); }); break;
    case kIndexOrEnd: bad = firstBad([&](int64_t v, uint64_t) { return v == -1 || index(v); }); break;
    case kSignedIndex:
      bad = firstBad([&](int64_t v, uint64_t) { return static_cast<uint64_t>(v < 0 ? -v : v) < limit; });
      break;
    case kJump:
      bad = firstBad([](int64_t v, uint64_t left) {
        return v >= -2 && (v < 0 || static_cast<uint64_t>(v) < left) && (v == -2 || v == 0 || left > 1);
      });
      break;
    case kSetStart:
      bad = firstBad([&](int64_t v, uint64_t) {
        const auto at = static_cast<size_t>(v);
        return index(v) && (v == 0 || fieldSets.empty() || (at <= fieldSets.size() && fieldSets[at - 1] == -1));
      });
      break;
  }
  if (bad < ints.size()) return where + " hold " + std::to_string(ints[bad]) + " at entry " + std::to_string(bad);
  if (rule == kIndexOrEnd && !ints.empty() && ints.back() != -1) return where + " do not end with -1";
  return {};
}

// Bytes of one record of a structural section as files before version 0.4
// store them, uncompressed after the section's count (TOKENS aside). Version
// 0.0.1 alone leads each path and spec record with 4 unused bytes (measured:
// on files OpenUSD writes as 0.0.1 they hold whatever memory held, and
// OpenUSD reads the file whatever they are; it reads 0.0.2 and later as 0.1).
// A path record with both a child and a sibling is followed by an 8-byte
// offset, so its section holds at least this many bytes a record.
uint64_t usdcRecordBytes(const std::string& section, unsigned version) {
  if (section == "PATHS" || section == "SPECS") return version == 0x000001 ? 16 : 12;
  return section == "FIELDS" ? 16 : 4;
}

// The path tree of a file before version 0.4 (section `paths`, whose first
// record follows its 64-bit count): records in depth-first order, each a path
// slot, an element token index and a byte of flags (bit 0 a child follows,
// bit 1 a sibling, bit 2 the element is a property name; see
// usdcRecordBytes). A record with both a child and a sibling is followed by
// the sibling's 64-bit file offset, the child coming next. OpenUSD reads at
// least the first record, then wherever the flags lead, unbounded by the
// path count and the section: a record outside the section, or reached
// twice (a loop OpenUSD never leaves), is the problem returned. The records
// are rewritten in the compressed form's terms (slots, signed elements and
// jumps, see usdcTableProblem), numbered in OpenUSD's depth-first order, so
// that the compressed form's rules and usdcPathTreeProblem judge both forms.
std::string usdcOldPathTree(std::ifstream& in, const UsdcSection& paths, unsigned version, std::vector<int32_t>& slots,
                            std::vector<int32_t>& elements, std::vector<int32_t>& jumps) {
  const uint64_t recordBytes = usdcRecordBytes("PATHS", version), lead = recordBytes - 12;
  const uint64_t first = paths.start + 8, end = paths.start + paths.size;
  const auto within = [&](uint64_t at, uint64_t bytes) { return at >= first && at <= end && end - at >= bytes; };
  std::set<uint64_t> visited;
  // Records whose sibling is pending: the sibling's offset and the record.
  std::vector<std::pair<uint64_t, size_t>> pending{{first, SIZE_MAX}};
  while (!pending.empty()) {
    auto [at, from] = pending.back();
    pending.pop_back();
    if (from != SIZE_MAX) jumps[from] = static_cast<int32_t>(slots.size() - from);
    for (;;) {
      if (!within(at, recordBytes) || !visited.insert(at).second) {
        return "section PATHS's record at offset " + std::to_string(at) +
               (within(at, recordBytes) ? " is reached twice" : " lies outside the section");
      }
      uint32_t record[3] = {};
      in.clear();
      in.seekg(static_cast<std::streamoff>(at + lead));
      in.read(reinterpret_cast<char*>(record), sizeof record);
      const uint32_t token = record[1], flags = record[2] & 0xff;
      const bool hasChild = flags & 1, hasSibling = flags & 2, property = flags & 4;
      // The compressed form marks a property by a negative token index, so
      // token 0 cannot be one; writers keep token 0 for a name no path uses.
      if (property && (token == 0 || token > INT32_MAX)) {
        return "section PATHS's record at offset " + std::to_string(at) + " names property token " +
               std::to_string(token);
      }
      slots.push_back(static_cast<int32_t>(record[0]));
      elements.push_back(property ? -static_cast<int32_t>(token) : static_cast<int32_t>(token));
      jumps.push_back(hasChild ? -1 : hasSibling ? 0 : -2);
      at += recordBytes;
      if (hasChild && hasSibling) {
        uint64_t sibling = 0;
        if (!within(at, 8)) {
          return "section PATHS's record at offset " + std::to_string(at - recordBytes) +
                 " ends inside its sibling's offset";
        }
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(&sibling), 8);
        pending.emplace_back(sibling, slots.size() - 1);
        at += 8;
      }
      if (!hasChild && !hasSibling) break;
    }
  }
  return {};
}

// The records of a file before version 0.4, whose counts `countOf` gives
// (already checked against their sections): a field is 4 bytes of padding,
// a token index and a value representation; a field set entry a field index
// (-1 closes a set); a string a token index; a spec a path index, a field set
// index and a spec type (see usdcRecordBytes); the paths a tree (see
// usdcOldPathTree). OpenUSD looks every index up unchecked: the tables are
// judged by the compressed form's rules, the path tree and the specs' paths
// by usdcPathTreeProblem, and the fields' values are walked as in later
// versions.
template <typename CountOf>
std::string usdcRecordsProblem(std::ifstream& in, uint64_t fileSize, unsigned version,
                               const std::vector<UsdcSection>& sections, const CountOf& countOf) {
  const UsdcTables tables{countOf("TOKENS"), countOf("STRINGS"), countOf("PATHS"), countOf("FIELDS"),
                          countOf("FIELDSETS")};
  const auto sectionOf = [&](const char* name) {
    return std::find_if(sections.begin(), sections.end(), [&](const UsdcSection& s) { return s.name == name; });
  };
  const auto read = [&](uint64_t at, void* out, uint64_t bytes) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (bytes != 0) in.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
  };
  // Word `word` of each `stride`-word record of a section.
  const auto column = [&](const char* name, size_t word, size_t stride) {
    std::vector<int32_t> out;
    const auto section = sectionOf(name);
    if (section == sections.end()) return out;
    std::vector<int32_t> words(countOf(name) * stride);
    read(section->start + 8, words.data(), 4 * words.size());
    for (size_t at = word; at < words.size(); at += stride) out.push_back(words[at]);
    return out;
  };
  std::vector<int32_t> slots, elements, jumps;
  if (const auto paths = sectionOf("PATHS"); paths != sections.end()) {
    if (std::string problem = usdcOldPathTree(in, *paths, version, slots, elements, jumps); !problem.empty()) {
      return problem;
    }
  }
  const size_t spec = usdcRecordBytes("SPECS", version) / 4 - 3;  // a spec's first word in its record
  const std::vector<int32_t> fieldSets = column("FIELDSETS", 0, 1), specPaths = column("SPECS", spec, spec + 3);
  const struct {
    const char* where;
    std::vector<int32_t> ints;
    UsdcRule rule;
    uint64_t limit;
  } checks[] = {{"section FIELDS's field tokens", column("FIELDS", 1, 4), kIndex, tables.tokens},
                {"section FIELDSETS's field sets", fieldSets, kIndexOrEnd, tables.fields},
                {"section PATHS's path indices", slots, kIndex, tables.paths},
                {"section PATHS's path elements", elements, kSignedIndex, tables.tokens},
                {"section SPECS's spec paths", specPaths, kIndex, tables.paths},
                {"section SPECS's spec field sets", column("SPECS", spec + 1, spec + 3), kSetStart, tables.fieldSets},
                {"section SPECS's spec types", column("SPECS", spec + 2, spec + 3), kIndex, kUsdcSpecTypes},
                {"section STRINGS's tokens", column("STRINGS", 0, 1), kIndex, tables.tokens}};
  for (const auto& check : checks) {
    if (std::string problem = usdcIntsProblem(check.ints, check.rule, check.limit, fieldSets, check.where);
        !problem.empty()) {
      return problem;
    }
  }
  // The token names: a byte count after the token count, then the text.
  std::vector<unsigned char> names;
  if (const auto tokens = sectionOf("TOKENS"); tokens != sections.end()) {
    uint64_t bytes = 0;
    read(tokens->start + 8, &bytes, 8);
    names.resize(bytes);
    read(tokens->start + 16, names.data(), bytes);
  }
  std::string repeatedSpec;
  if (std::string problem = usdcPathTreeProblem(slots, elements, jumps, specPaths, tables.paths, names, &repeatedSpec);
      !problem.empty()) {
    return problem;
  }
  UsdcValueWalk walk(in, fileSize, version, tables);
  const std::vector<int32_t> low = column("FIELDS", 2, 4), high = column("FIELDS", 3, 4);
  for (size_t f = 0; f < low.size(); ++f) {
    const uint64_t rep = uint64_t{static_cast<uint32_t>(low[f])} | uint64_t{static_cast<uint32_t>(high[f])} << 32;
    if (std::string problem = walk.field(f, rep); !problem.empty()) return problem;
  }
  return repeatedSpec;
}

// A usdc (crate) file starts with "PXR-USDC", an 8-byte version and the
// offset of its table of contents: a section count, then 16-byte names with
// a start and a size each. OpenUSD trusts these, so they are checked against
// the file size first. Returns an empty string when sound.
std::string usdcTableProblem(std::ifstream& in, uint64_t fileSize) {
  const auto readU64 = [&in](uint64_t* v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(v), 8)); };
  uint64_t tocOffset = 0, count = 0;
  in.seekg(16);
  if (!readU64(&tocOffset) || tocOffset < 24 || tocOffset > fileSize || fileSize - tocOffset < 8) {
    return "table of contents offset " + std::to_string(tocOffset) + " outside the file";
  }
  in.seekg(static_cast<std::streamoff>(tocOffset));
  if (!readU64(&count) || count > (fileSize - tocOffset - 8) / 32) {
    return "section count " + std::to_string(count) + " does not fit the file";
  }
  std::vector<UsdcSection> sections;
  for (uint64_t i = 0; i < count; ++i) {
    char name[17] = {};
    uint64_t start = 0, size = 0;
    if (!in.read(name, 16) || !readU64(&start) || !readU64(&size) || start > fileSize || size > fileSize - start) {
      return std::string("section ") + name + " (start " + std::to_string(start) + ", size " + std::to_string(size) +
             ") outside the file";
    }
    sections.push_back({name, start, size});
  }
  // Every structural section is a run of 64-bit counts, from which the reader
  // allocates, and of blocks (a 64-bit byte size, then that many bytes) that it
  // copies out whole: both are checked against the section before OpenUSD
  // trusts them. Compressed entries take at least a quarter byte before LZ4,
  // which expands at most 255-fold, so a count beyond 1024 entries per section
  // byte cannot be genuine. Files before version 0.4 store the sections
  // uncompressed and only their leading count is checked (each entry at
  // least 4 bytes, a token name at least its nul), and TOKENS's names, a byte
  // count and that many bytes, which OpenUSD allocates by.
  enum Item : char { kCount = 'c', kBlock = 'b' };
  struct Layout {
    const char* name;
    const char* items;  // one Item per field, in file order
  };
  // STRINGS is a count of 32-bit token indices, which the count check bounds.
  static constexpr Layout kLayouts[] = {{"TOKENS", "ccb"},     {"STRINGS", "c"},   {"FIELDS", "cbb"},
                                        {"FIELDSETS", "cb"},   {"PATHS", "ccbbb"}, {"SPECS", "cbbb"}};
  in.seekg(8);
  unsigned char version[3] = {};
  in.read(reinterpret_cast<char*>(version), 3);
  const bool compressedSections = version[0] > 0 || version[1] >= 4;
  const unsigned fileVersion = unsigned{version[0]} << 16 | unsigned{version[1]} << 8 | version[2];
  // Per structural section: its counts and its blocks (file offset, size),
  // in file order.
  struct Walked {
    std::vector<uint64_t> counts;
    std::vector<std::pair<uint64_t, uint64_t>> blocks;
  };
  std::map<std::string, Walked> walked;
  for (const UsdcSection& section : sections) {
    const auto layout = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                     [&](const Layout& l) { return section.name == l.name; });
    if (layout == std::end(kLayouts)) continue;
    in.seekg(static_cast<std::streamoff>(section.start));
    const uint64_t end = section.start + section.size;
    uint64_t at = section.start;
    Walked& w = walked[section.name];
    w = {};
    const char* items = compressedSections ? layout->items : section.name == "TOKENS" ? "cb" : "c";
    for (const char item : std::string(items)) {
      uint64_t value = 0;
      if (end - at < 8 || !readU64(&value)) {
        return "section " + section.name + " ends inside its header (" + std::to_string(section.size) + " bytes)";
      }
      at += 8;
      if (item == kCount) {
        const uint64_t most = compressedSections       ? 1024 * section.size
                              : section.name == "TOKENS" ? section.size
                                                         : (section.size - 8) / usdcRecordBytes(section.name, fileVersion);
        if (value > most) {
          return "section " + section.name + " claims " + std::to_string(value) + " entries in " +
                 std::to_string(section.size) + " bytes";
        }
        w.counts.push_back(value);
      } else {
        if (value > end - at) {
          return "section " + section.name + " holds a block of " + std::to_string(value) + " bytes past its end";
        }
        w.blocks.emplace_back(at, value);
        at += value;
        in.seekg(static_cast<std::streamoff>(at));
      }
    }
  }
  if (!compressedSections) {
    return usdcRecordsProblem(in, fileSize, fileVersion, sections, [&](const std::string& name) {
                                const auto it = walked.find(name);
                                return it != walked.end() && !it->second.counts.empty() ? it->second.counts[0] : 0;
                              });
  }
  const auto countOf = [&](const char* name, size_t i) {
    const auto it = walked.find(name);
    return it != walked.end() && i < it->second.counts.size() ? it->second.counts[i] : 0;
  };
  UsdcTables tables{countOf("TOKENS", 0), countOf("STRINGS", 0), countOf("PATHS", 0), countOf("FIELDS", 0),
                    countOf("FIELDSETS", 0)};
  const auto block = [&](const char* name, size_t i) {
    std::vector<unsigned char> bytes;
    const auto it = walked.find(name);
    if (it == walked.end() || i >= it->second.blocks.size()) return bytes;
    bytes.resize(it->second.blocks[i].second);
    in.clear();
    in.seekg(static_cast<std::streamoff>(it->second.blocks[i].first));
    if (!bytes.empty()) in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  struct IntTable {
    const char* section;
    size_t block;
    uint64_t entries;
    const char* what;
    UsdcRule rule;
    uint64_t limit;
  };
  const uint64_t encodedPaths = countOf("PATHS", 1), specs = countOf("SPECS", 0);
  // OpenUSD builds the path table from the first encoded path on, whatever
  // their count.
  if (tables.paths != 0 && encodedPaths == 0) {
    return "section PATHS encodes none of its " + std::to_string(tables.paths) + " paths";
  }
  const IntTable intTables[] = {{"FIELDS", 0, tables.fields, "field tokens", kIndex, tables.tokens},
                                {"FIELDSETS", 0, tables.fieldSets, "field sets", kIndexOrEnd, tables.fields},
                                {"PATHS", 0, encodedPaths, "path indices", kIndex, tables.paths},
                                {"PATHS", 1, encodedPaths, "path elements", kSignedIndex, tables.tokens},
                                {"PATHS", 2, encodedPaths, "path jumps", kJump, encodedPaths},
                                {"SPECS", 0, specs, "spec paths", kIndex, tables.paths},
                                {"SPECS", 1, specs, "spec field sets", kSetStart, tables.fieldSets},
                                {"SPECS", 2, specs, "spec types", kIndex, kUsdcSpecTypes}};
  // The decoded field set table, which spec field sets must point into at a
  // set's first field: OpenUSD finds a spec's fields by that start alone.
  std::vector<int32_t> fieldSets;
  std::map<std::pair<std::string, size_t>, std::vector<int32_t>> decoded;
  for (const IntTable& t : intTables) {
    std::vector<int32_t>& ints = decoded[{t.section, t.block}];
    const std::string where = std::string("section ") + t.section + "'s " + t.what;
    // A table of no entries leaves OpenUSD nothing to look up; an empty
    // block for some entries makes it decode bytes it never read.
    const std::vector<unsigned char> bytes = block(t.section, t.block);
    if (t.entries == 0) continue;
    if (bytes.empty()) return where + " hold no bytes for " + std::to_string(t.entries) + " entries";
    bool complete = false;
    if (std::string problem = decodeCompressedInts(bytes, t.entries, where, ints, &complete); !complete) {
      if (problem.empty()) continue;  // the chunked form, OpenUSD's to judge
      return problem;
    }
    if (std::string problem = usdcIntsProblem(ints, t.rule, t.limit, fieldSets, where); !problem.empty()) {
      return problem;
    }
    if (t.rule == kIndexOrEnd) fieldSets = ints;
  }
  // STRINGS holds the token index of each string, looked up unchecked.
  if (const auto strings = walked.find("STRINGS"); strings != walked.end() && tables.strings != 0) {
    const auto section = std::find_if(sections.begin(), sections.end(), [](const UsdcSection& s) { return s.name == "STRINGS"; });
    if (tables.strings > (section->size - 8) / 4) return "section STRINGS ends inside its " + std::to_string(tables.strings) + " entries";
    std::vector<uint32_t> tokens(tables.strings);
    in.clear();
    in.seekg(static_cast<std::streamoff>(section->start + 8));
    in.read(reinterpret_cast<char*>(tokens.data()), static_cast<std::streamsize>(4 * tokens.size()));
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i] >= tables.tokens) {
        return "section STRINGS's entry " + std::to_string(i) + " names token " + std::to_string(tokens[i]) +
               " of a table of " + std::to_string(tables.tokens);
      }
    }
  }
  // A repeated spec is reported after the values: it harms only the
  // population, which a damaged value would not reach. The tree is judged
  // when the token names are in the form decoded here (else OpenUSD judges).
  std::string repeatedSpec;
  if (!decoded[{"PATHS", 0}].empty()) {
    std::vector<unsigned char> names(countOf("TOKENS", 1), 0);
    bool namesDecoded = false;
    if (std::string problem = decodeTable(block("TOKENS", 0), names, "section TOKENS's names", &namesDecoded);
        !problem.empty()) {
      return problem;
    }
    if (namesDecoded) {
      if (std::string problem = usdcPathTreeProblem(decoded[{"PATHS", 0}], decoded[{"PATHS", 1}],
                                                     decoded[{"PATHS", 2}], decoded[{"SPECS", 0}], tables.paths,
                                                     names, &repeatedSpec);
          !problem.empty()) {
        return problem;
      }
    }
  }
  const std::vector<unsigned char> compressedReps = block("FIELDS", 1);
  if (tables.fields == 0) return repeatedSpec;
  if (compressedReps.empty()) {
    return "section FIELDS's value representations hold no bytes for " + std::to_string(tables.fields) + " entries";
  }
  std::string problem = usdcValueProblem(in, fileSize, fileVersion, tables.fields, compressedReps, tables);
  return problem.empty() ? repeatedSpec : problem;
}

bool validPrimPath(const std::string& text, SdfPath* out) {
  if (text.empty() || !SdfPath::IsValidPathString(text)) return false;
  SdfPath path(text);
  if (!path.IsAbsolutePath() || !(path.IsPrimPath() || path.IsAbsoluteRootPath())) return false;
  *out = path;
  return true;
}

}  // namespace

constexpr uint32_t kNoPrim = std::numeric_limits<uint32_t>::max();

namespace {

// A growing table whose entries stay in place: fixed chunks of a power of
// two entries (a deque of large entries holds only a few per block and
// leaves much of each unused), indexed by a shift and a mask.
template <class T>
class StableTable {
 public:
  T& operator[](size_t i) { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  size_t size() const { return size_; }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  T& push_back(T&& value) {
    if ((size_ & (kChunk - 1)) == 0) chunks_.push_back(std::make_unique<T[]>(kChunk));
    T& slot = (*this)[size_++];
    slot = std::move(value);
    return slot;
  }

 private:
  static constexpr size_t kShift = 10;
  static constexpr size_t kChunk = size_t{1} << kShift;
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace

struct Stage::Impl {
  SdfLayerRefPtr root;
  SdfLayerRefPtr session;
  // No layer holds a composition arc: the prims are the layer stack's own
  // specs (session over root) and are read from it, with no cache.
  // `directLayers` are those that hold prims, strongest first.
  bool direct = false;
  std::vector<SdfLayerHandle> directLayers;
  std::unique_ptr<PcpCache> cache;
  // Composition errors met so far, each once, in order; printed on stderr
  // as they are met unless the opener takes them (Stage::open).
  std::set<std::string> reportedErrors;
  std::vector<std::string> compositionErrors;
  bool printProblems = true;

  // The prim's opinions, strongest first: every layer of every node that can
  // contribute specs (composition in usd mode keeps no prim stack). Read
  // directly, every layer of the stack with a spec at the prim's path, and
  // no node (the identity mapping).
  struct Site {
    SdfLayerHandle layer;
    SdfPath path;
    PcpNodeRef node;
  };
  // Most prims have one site (one layer, no arcs): kept in the entry.
  using Sites = TfSmallVector<Site, 1>;

  // The prim table: every path a handle has named, interned once with its
  // parent, so handles walk the namespace without path text. Entries live as
  // long as the stage (a StableTable keeps them in place); what the current
  // composition says about a prim is filled in on first use and belongs to
  // one composition: `generation` tells whether it is current.
  enum Known : uint8_t {
    kSites = 1, kExists = 2, kType = 4, kSpecifier = 8, kActive = 16, kApplied = 32, kProperties = 64, kIndex = 128
  };
  struct Entry {
    SdfPath path;
    std::string text;
    uint32_t parent = kNoPrim;  // none for the pseudo-root
    uint32_t generation = 0;
    uint8_t known = 0;  // Known bits valid in this generation
    bool exists = false;
    bool active = true;
    SdfSpecifier specifier = SdfSpecifierOver;
    TfToken typeName;
    Sites sites;
    TfTokenVector applied;
    TfTokenVector properties;  // listed by any site, in TfTokenFastArbitraryLessThan order
    uint32_t world = kNoPrim;  // into `worlds`, once computed
    const PcpPrimIndex* index = nullptr;  // owned by `cache`; null for no prim
  };
  StableTable<Entry> entries;
  std::unordered_map<SdfPath, uint32_t, SdfPath::Hash> byPath;
  // The same by path text (views of the entries' own), so that a path handed
  // out before comes back without being parsed again.
  std::unordered_map<std::string_view, uint32_t> byText;
  // Property names asked of this stage as tokens, each checked once; the
  // empty token for a name that is no namespaced identifier.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, TfToken, NameHash, std::equal_to<>> propertyNames;
  StableTable<GfMatrix4d> worlds;  // local-to-world matrices of this composition (no copies as it grows)
  uint32_t generation = 0;

  // What the schema table says of each type name met, worked out once: its
  // typed-schema ancestry (itself first) and, by property name, the first
  // property of the table that the type defines (null when none).
  struct TypeFacts {
    std::vector<std::string_view> lineage;
    std::unordered_map<TfToken, const SchemaProperty*, TfToken::HashFunctor> properties;
  };
  std::unordered_map<TfToken, TypeFacts, TfToken::HashFunctor> types;

  // The last property resolved: importers ask whether a property exists, is
  // authored and what it holds one after another, and each answer needs the
  // property's path in every site. Valid for `generation` only.
  struct ResolvedProperty {
    uint32_t prim = kNoPrim;
    uint32_t generation = 0;
    TfToken name;
    bool spec = false;    // some site has a spec of it
    VtValue value;        // the strongest default, empty when unauthored or blocked
    SdfLayerHandle layer;  // the layer that authored `value`
  };
  ResolvedProperty lastProperty;

  Impl() {
    const Entry& root = entries.push_back({SdfPath::AbsoluteRootPath(), "/"});
    byPath.emplace(SdfPath::AbsoluteRootPath(), 0);
    byText.emplace(root.text, 0);
  }

  // The entry of `path`, made with those of its missing ancestors (top down,
  // without recursion: namespaces can be deep).
  uint32_t intern(const SdfPath& path) {
    if (const auto it = byPath.find(path); it != byPath.end()) return it->second;
    std::vector<SdfPath> missing{path};
    uint32_t parent = kNoPrim;
    for (SdfPath a = path.GetParentPath(); !a.IsEmpty(); a = a.GetParentPath()) {
      if (const auto it = byPath.find(a); it != byPath.end()) {
        parent = it->second;
        break;
      }
      missing.push_back(a);
    }
    for (auto m = missing.rbegin(); m != missing.rend(); ++m) parent = addEntry(parent, *m);
    return parent;
  }

  // The entry of `path`, a child of prim table entry `parent`.
  uint32_t internChild(uint32_t parent, const SdfPath& path) {
    if (const auto it = byPath.find(path); it != byPath.end()) return it->second;
    return addEntry(parent, path);
  }

  uint32_t addEntry(uint32_t parent, const SdfPath& path) {
    const auto index = static_cast<uint32_t>(entries.size());
    // A plain child's text is its parent's and its name (OpenUSD would
    // make a path token of every path it writes out).
    std::string text;
    if (parent != kNoPrim && path.IsPrimPath() && !path.ContainsPrimVariantSelection()) {
      const std::string& above = entries[parent].text;
      const std::string& name = path.GetName();
      text.reserve(above.size() + 1 + name.size());
      if (above.size() > 1) text.append(above);  // the root's "/" is the separator itself
      text.append("/").append(name);
    } else {
      text = path.GetAsString();
    }
    const Entry& entry = entries.push_back({path, std::move(text), parent});
    byPath.emplace(path, index);
    byText.emplace(entry.text, index);
    return index;
  }

  const TfToken& propertyName(std::string_view name) {
    auto it = propertyNames.find(name);
    if (it == propertyNames.end()) {
      std::string text(name);
      TfToken token = SdfPath::IsValidNamespacedIdentifier(text) ? TfToken(text) : TfToken();
      it = propertyNames.emplace(std::move(text), std::move(token)).first;
    }
    return it->second;
  }

  // The entry with its cached facts reset when they belong to an earlier
  // composition.
  Entry& current(uint32_t index) {
    Entry& e = entries[index];
    if (e.generation != generation) {
      e.generation = generation;
      e.known = 0;
      e.sites.clear();
      e.applied.clear();
      e.properties.clear();
      e.world = kNoPrim;
      e.index = nullptr;
    }
    return e;
  }

  // (Re)composes the whole stage, every payload included, and retires what
  // the prim table knew of the previous composition. Composition errors
  // (cycles, missing layers) are reported once each.
  void compose() {
    ++generation;
    worlds.clear();
    if (direct) {
      directLayers.clear();
      for (const SdfLayerRefPtr& layer : {session, root}) {
        if (!layer->GetRootPrims().empty()) directLayers.push_back(layer);
      }
      return;
    }
    cache = std::make_unique<PcpCache>(PcpLayerStackIdentifier(root, session), std::string(), true);
    PcpErrorVector errors;
    cache->ComputePrimIndexesInParallel(
        SdfPath::AbsoluteRootPath(), &errors, [](const PcpPrimIndex&, TfTokenVector*) { return true; },
        [](const SdfPath&) { return true; });
    report(errors);
  }

  void report(const PcpErrorVector& errors) {
    for (const PcpErrorBasePtr& error : errors) {
      std::string line = oneLine(error->ToString());
      if (!reportedErrors.insert(line).second) continue;
      if (printProblems) std::cerr << "USD composition: " << line << std::endl;
      compositionErrors.push_back(std::move(line));
    }
  }

  // Drops the OpenUSD errors posted since `mark` whose text a composition
  // error already carries (a referenced layer that does not parse is posted
  // once by the parser as it is opened and once, with the parser's text, by
  // composition).
  void dropCarriedErrors(TfErrorMark& mark) {
    TfDiagnosticMgr& diagnostics = TfDiagnosticMgr::GetInstance();
    for (auto it = mark.begin(); it != mark.end();) {
      const std::string text = oneLine(it->GetCommentary());
      const bool carried =
          !text.empty() && std::any_of(compositionErrors.begin(), compositionErrors.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
          });
      it = carried ? diagnostics.EraseError(it) : std::next(it);
    }
  }

  // Null for a path that names no prim (the table also holds the variant
  // selections between a variant's prims and their parents).
  const PcpPrimIndex* index(const SdfPath& path) {
    if (!path.IsAbsoluteRootOrPrimPath()) return nullptr;
    if (const PcpPrimIndex* found = cache->FindPrimIndex(path)) return found;
    PcpErrorVector errors;
    const PcpPrimIndex& computed = cache->ComputePrimIndex(path, &errors);
    report(errors);
    return computed.IsValid() ? &computed : nullptr;
  }

  // The prim's composed index, looked up once per composition.
  const PcpPrimIndex* primIndex(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kIndex) == 0) {
      e.index = index(e.path);
      e.known |= kIndex;
    }
    return e.index;
  }

  const Sites& sites(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kSites) == 0) {
      if (direct) {
        if (e.path.IsAbsoluteRootOrPrimPath()) {
          for (const SdfLayerHandle& layer : directLayers) {
            if (layer->HasSpec(e.path)) e.sites.push_back({layer, e.path, PcpNodeRef()});
          }
        }
      } else if (const PcpPrimIndex* idx = primIndex(prim)) {
        for (const PcpNodeRef& node : idx->GetNodeRange()) {
          if (!node.CanContributeSpecs()) continue;
          for (const SdfLayerRefPtr& layer : node.GetLayerStack()->GetLayers()) {
            if (layer->HasSpec(node.GetPath())) e.sites.push_back({layer, node.GetPath(), node});
          }
        }
      }
      e.known |= kSites;
    }
    return e.sites;
  }
  const Sites& sites(const SdfPath& path) { return sites(intern(path)); }

  // Strongest opinion of a prim field.
  template <class T>
  std::optional<T> primField(uint32_t prim, const TfToken& field) {
    for (const Site& site : sites(prim)) {
      VtValue value;
      if (site.layer->HasField(site.path, field, &value) && value.IsHolding<T>()) return value.UncheckedGet<T>();
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> primField(const SdfPath& path, const TfToken& field) {
    return primField<T>(intern(path), field);
  }

  SdfSpecifier specifier(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kSpecifier) == 0) {
      // The strongest defining specifier wins; "over" only when nothing defines.
      e.specifier = SdfSpecifierOver;
      for (const Site& site : sites(prim)) {
        VtValue value;
        if (site.layer->HasField(site.path, SdfFieldKeys->Specifier, &value) && value.IsHolding<SdfSpecifier>() &&
            value.UncheckedGet<SdfSpecifier>() != SdfSpecifierOver) {
          e.specifier = value.UncheckedGet<SdfSpecifier>();
          break;
        }
      }
      e.known |= kSpecifier;
    }
    return e.specifier;
  }
  SdfSpecifier specifier(const SdfPath& path) { return specifier(intern(path)); }

  bool active(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kActive) == 0) {
      e.active = primField<bool>(prim, SdfFieldKeys->Active).value_or(true);
      e.known |= kActive;
    }
    return e.active;
  }

  const TfToken& typeName(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kType) == 0) {
      e.typeName = prim == 0 ? TfToken() : primField<TfToken>(prim, SdfFieldKeys->TypeName).value_or(TfToken());
      e.known |= kType;
    }
    return e.typeName;
  }

  bool exists(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kExists) == 0) {
      if (direct) {
        e.exists = prim == 0 || !sites(prim).empty();
      } else {
        const PcpPrimIndex* idx = prim == 0 ? nullptr : primIndex(prim);
        e.exists = prim == 0 || (idx != nullptr && idx->HasSpecs());
      }
      e.known |= kExists;
    }
    return e.exists;
  }

  // Strongest default value of a property and the layer that authored it.
  // The property names the prim's sites list (each prim spec lists its
  // properties): a quick no for the many unauthored ones importers ask for.
  const TfTokenVector& properties(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kProperties) == 0) {
      for (const Site& site : sites(prim)) {
        VtValue children;
        if (site.layer->HasField(site.path, SdfChildrenKeys->PropertyChildren, &children) &&
            children.IsHolding<TfTokenVector>()) {
          const TfTokenVector& names = children.UncheckedGet<TfTokenVector>();
          e.properties.insert(e.properties.end(), names.begin(), names.end());
        }
      }
      std::sort(e.properties.begin(), e.properties.end(), TfTokenFastArbitraryLessThan());
      e.properties.erase(std::unique(e.properties.begin(), e.properties.end()), e.properties.end());
      e.known |= kProperties;
    }
    return e.properties;
  }
  bool listsProperty(uint32_t prim, const TfToken& name) {
    const TfTokenVector& names = properties(prim);
    return std::binary_search(names.begin(), names.end(), name, TfTokenFastArbitraryLessThan());
  }

  // A property's specs and strongest default value, each property path made
  // once per site.
  const ResolvedProperty& resolveProperty(uint32_t prim, const TfToken& name) {
    ResolvedProperty& r = lastProperty;
    if (r.prim == prim && r.generation == generation && r.name == name) return r;
    r = ResolvedProperty{prim, generation, name};
    if (!listsProperty(prim, name)) return r;
    bool valueFound = false;
    for (const Site& site : sites(prim)) {
      const SdfPath path = site.path.AppendProperty(name);
      if (!valueFound && site.layer->HasField(path, SdfFieldKeys->Default, &r.value)) {
        valueFound = true;
        r.spec = true;  // a field lives in a spec
        if (r.value.IsHolding<SdfValueBlock>()) {
          r.value = VtValue();
        } else {
          r.layer = site.layer;
        }
      } else if (!r.spec) {
        r.spec = site.layer->HasSpec(path);
      }
      if (r.spec && valueFound) break;
    }
    return r;
  }

  VtValue propertyValue(uint32_t prim, const TfToken& name, SdfLayerHandle* authoredIn = nullptr) {
    const ResolvedProperty& r = resolveProperty(prim, name);
    if (authoredIn != nullptr && !r.value.IsEmpty()) *authoredIn = r.layer;
    return r.value;
  }

  bool propertyAuthored(uint32_t prim, const TfToken& name) { return resolveProperty(prim, name).spec; }

  TypeFacts& typeFacts(const TfToken& type) {
    auto [it, fresh] = types.try_emplace(type);
    if (fresh) {
      const auto& parents = schemaParents();
      for (std::string_view current = type.GetString(); !current.empty();) {
        it->second.lineage.push_back(current);
        const auto parent = parents.find(current);
        if (parent == parents.end()) break;
        current = parent->second;
      }
    }
    return it->second;
  }

  bool isA(uint32_t prim, std::string_view schema) {
    const std::vector<std::string_view>& lineage = typeFacts(typeName(prim)).lineage;
    return std::find(lineage.begin(), lineage.end(), schema) != lineage.end();
  }

  // The property of the prim's typed schema called `name`, or null.
  const SchemaProperty* typedProperty(uint32_t prim, const TfToken& name) {
    const TfToken& type = typeName(prim);
    auto& known = typeFacts(type).properties;
    const auto [it, fresh] = known.try_emplace(name, nullptr);
    if (fresh) it->second = schemaProperty(type.GetString(), name.GetString());
    return it->second;
  }

  VtValue attributeField(uint32_t prim, const TfToken& name, const TfToken& field) {
    if (!listsProperty(prim, name)) return {};
    for (const Site& site : sites(prim)) {
      VtValue value;
      if (site.layer->HasField(site.path.AppendProperty(name), field, &value)) return value;
    }
    return {};
  }

  // A list-op field composed weak to strong over the prim's sites.
  template <class ListOp, class Map>
  std::vector<typename ListOp::ItemType> composeListOp(uint32_t prim, const std::optional<TfToken>& property,
                                                        const TfToken& field, Map map) {
    std::vector<typename ListOp::ItemType> items;
    const Sites& all = sites(prim);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const Site& site = *it;
      const SdfPath specPath = property ? site.path.AppendProperty(*property) : site.path;
      VtValue value;
      if (!site.layer->HasField(specPath, field, &value) || !value.IsHolding<ListOp>()) continue;
      const ListOp& authored = value.UncheckedGet<ListOp>();
      if (simpleListOp(authored, items.empty(), site.node, map, &items)) continue;
      ListOp op = authored;
      op.ModifyOperations([&](const typename ListOp::ItemType& item) { return map(site.node, item); });
      op.ApplyOperations(&items);
    }
    return items;
  }

  // The common list op, applied without Sdf's general machinery: an explicit
  // list, or (onto nothing) prepended and appended items alone, that maps to
  // a few distinct items, which are then the result. False for anything else,
  // which the caller applies in full.
  template <class ListOp, class Map>
  static bool simpleListOp(const ListOp& op, bool ontoNothing, const PcpNodeRef& node, Map& map,
                           std::vector<typename ListOp::ItemType>* items) {
    constexpr size_t kFew = 16;  // distinctness is checked pairwise
    const bool explicitList = op.IsExplicit();
    if (!explicitList && (!ontoNothing || !op.GetDeletedItems().empty() || !op.GetAddedItems().empty() ||
                          !op.GetOrderedItems().empty())) {
      return false;
    }
    const auto& first = explicitList ? op.GetExplicitItems() : op.GetPrependedItems();
    const auto& second = op.GetAppendedItems();
    if ((explicitList && (!second.empty() || !op.GetPrependedItems().empty())) ||
        first.size() + second.size() > kFew) {
      return false;
    }
    std::vector<typename ListOp::ItemType> out;
    out.reserve(first.size() + second.size());
    for (const auto* list : {&first, &second}) {
      for (const auto& item : *list) {
        auto mapped = map(node, item);
        if (!mapped) continue;
        if (std::find(out.begin(), out.end(), *mapped) != out.end()) return false;
        out.push_back(std::move(*mapped));
      }
    }
    *items = std::move(out);
    return true;
  }

  // Composed children, in order, as prim table entries.
  std::vector<uint32_t> children(uint32_t prim) {
    std::vector<uint32_t> out;
    TfTokenVector order;
    if (direct) {
      directChildNames(prim, &order);
    } else {
      const PcpPrimIndex* idx = primIndex(prim);
      if (idx == nullptr) return out;
      PcpTokenSet prohibited;
      idx->ComputePrimChildNames(&order, &prohibited);
    }
    out.reserve(order.size());
    const SdfPath& path = entries[prim].path;  // entries stay in place as the table grows
    for (const TfToken& t : order) out.push_back(internChild(prim, path.AppendChild(t)));
    return out;
  }

  // Child names as Pcp composes them over one layer stack: weakest layer
  // first, each appending the names of its primChildren not met before, then
  // reordering the whole by its primOrder.
  void directChildNames(uint32_t prim, TfTokenVector* order) {
    const Sites& all = sites(prim);
    PcpTokenSet met;
    TfTokenVector names;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->layer->HasField(it->path, SdfChildrenKeys->PrimChildren, &names)) {
        met.reserve(met.size() + names.size());
        for (TfToken& name : names) {
          if (met.insert(name).second) order->push_back(std::move(name));
        }
      }
      if (it->layer->HasField(it->path, SdfFieldKeys->PrimOrder, &names)) SdfApplyListOrdering(order, names);
    }
  }

  // The applied API schemas: the composed apiSchemas list op.
  const TfTokenVector& applied(uint32_t prim) {
    Entry& e = current(prim);
    if ((e.known & kApplied) == 0) {
      if (prim != 0) {
        e.applied = composeListOp<SdfTokenListOp>(
            prim, std::nullopt, apiSchemasKey(),
            [](const PcpNodeRef&, const TfToken& t) { return std::optional<TfToken>(t); });
      }
      e.known |= kApplied;
    }
    return e.applied;
  }

  // Only a prim with a composition arc can be an instance, whatever its
  // instanceable flag says.
  bool instanceable(uint32_t prim) {
    if (direct) return false;
    const PcpPrimIndex* idx = prim == 0 ? nullptr : primIndex(prim);
    return idx != nullptr && idx->IsInstanceable();
  }

  bool passesDefaultPredicate(uint32_t prim) {
    return prim == 0 || (specifier(prim) == SdfSpecifierDef && active(prim));
  }

  VtValue layerMetadata(const TfToken& field) const {
    for (const SdfLayerRefPtr& layer : {session, root}) {
      VtValue value;
      if (layer && layer->HasField(SdfPath::AbsoluteRootPath(), field, &value)) return value;
    }
    return {};
  }
};

namespace {

// Conversion of a composed VtValue to the engine-side type, exact held type
// only. Scalars (bool, int, float, double) are held as themselves; the other
// types are specialised below.
template <class T>
std::optional<T> fromValue(const VtValue& v) {
  return v.IsHolding<T>() ? std::optional<T>(v.UncheckedGet<T>()) : std::nullopt;
}

template <class Elem, class Out>
std::optional<std::vector<Out>> fromArray(const VtValue& v) {
  if (!v.IsHolding<VtArray<Elem>>()) return std::nullopt;
  const VtArray<Elem>& array = v.UncheckedGet<VtArray<Elem>>();
  std::vector<Out> out(array.size());
  static_assert(sizeof(Elem) == sizeof(Out));
  if (!array.empty()) std::memcpy(static_cast<void*>(out.data()), array.cdata(), array.size() * sizeof(Elem));
  return out;
}

template <>
std::optional<std::string> fromValue(const VtValue& v) {
  if (v.IsHolding<TfToken>()) return v.UncheckedGet<TfToken>().GetString();
  if (v.IsHolding<std::string>()) return v.UncheckedGet<std::string>();
  if (v.IsHolding<SdfAssetPath>()) return v.UncheckedGet<SdfAssetPath>().GetAssetPath();
  return std::nullopt;
}
template <>
std::optional<glm::dvec3> fromValue(const VtValue& v) {
  if (!v.IsHolding<GfVec3d>()) return std::nullopt;
  const GfVec3d& g = v.UncheckedGet<GfVec3d>();
  return glm::dvec3(g[0], g[1], g[2]);
}
template <>
std::optional<glm::vec3> fromValue(const VtValue& v) {
  if (!v.IsHolding<GfVec3f>()) return std::nullopt;
  const GfVec3f& g = v.UncheckedGet<GfVec3f>();
  return glm::vec3(g[0], g[1], g[2]);
}
template <>
std::optional<glm::quat> fromValue(const VtValue& v) {
  if (!v.IsHolding<GfQuatf>()) return std::nullopt;
  const GfQuatf& g = v.UncheckedGet<GfQuatf>();
  return glm::quat(g.GetReal(), g.GetImaginary()[0], g.GetImaginary()[1], g.GetImaginary()[2]);
}
template <>
std::optional<glm::dmat4> fromValue(const VtValue& v) {
  if (!v.IsHolding<GfMatrix4d>()) return std::nullopt;
  const GfMatrix4d& g = v.UncheckedGet<GfMatrix4d>();
  glm::dmat4 m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = g[i][j];
  return m;
}
template <>
std::optional<std::vector<int32_t>> fromValue(const VtValue& v) {
  return fromArray<int, int32_t>(v);
}
template <>
std::optional<std::vector<int64_t>> fromValue(const VtValue& v) {
  return fromArray<int64_t, int64_t>(v);
}
template <>
std::optional<std::vector<glm::quat>> fromValue(const VtValue& v) {
  // GfQuat* hold the imaginary part first, glm::quat the real part last in
  // memory (w first only in its constructor): converted one by one.
  const auto convert = [](const auto& array) {
    std::vector<glm::quat> out;
    out.reserve(array.size());
    for (const auto& q : array) {
      const auto& i = q.GetImaginary();
      out.emplace_back(static_cast<float>(q.GetReal()), static_cast<float>(i[0]), static_cast<float>(i[1]),
                       static_cast<float>(i[2]));
    }
    return out;
  };
  if (v.IsHolding<VtArray<GfQuath>>()) return convert(v.UncheckedGet<VtArray<GfQuath>>());
  if (v.IsHolding<VtArray<GfQuatf>>()) return convert(v.UncheckedGet<VtArray<GfQuatf>>());
  if (v.IsHolding<VtArray<GfQuatd>>()) return convert(v.UncheckedGet<VtArray<GfQuatd>>());
  return std::nullopt;
}
template <>
std::optional<std::vector<float>> fromValue(const VtValue& v) {
  return fromArray<float, float>(v);
}
template <>
std::optional<std::vector<double>> fromValue(const VtValue& v) {
  return fromArray<double, double>(v);
}
template <>
std::optional<std::vector<glm::vec2>> fromValue(const VtValue& v) {
  return fromArray<GfVec2f, glm::vec2>(v);
}
template <>
std::optional<std::vector<glm::vec3>> fromValue(const VtValue& v) {
  return fromArray<GfVec3f, glm::vec3>(v);
}
template <>
std::optional<std::vector<std::string>> fromValue(const VtValue& v) {
  if (!v.IsHolding<VtTokenArray>()) return std::nullopt;
  std::vector<std::string> out;
  for (const TfToken& t : v.UncheckedGet<VtTokenArray>()) out.push_back(t.GetString());
  return out;
}

glm::dmat4 toGlm(const GfMatrix4d& g) { return *fromValue<glm::dmat4>(VtValue(g)); }

GfMatrix4d toGf(const glm::dmat4& m) {
  GfMatrix4d g;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = m[i][j];
  return g;
}

std::optional<double> scalarOf(const VtValue& v) {
  if (v.IsHolding<double>()) return v.UncheckedGet<double>();
  if (v.IsHolding<float>()) return v.UncheckedGet<float>();
  if (v.IsHolding<GfHalf>()) return static_cast<double>(v.UncheckedGet<GfHalf>());
  return std::nullopt;
}

std::optional<GfVec3d> vec3Of(const VtValue& v) {
  if (v.IsHolding<GfVec3d>()) return v.UncheckedGet<GfVec3d>();
  if (v.IsHolding<GfVec3f>()) return GfVec3d(v.UncheckedGet<GfVec3f>());
  if (v.IsHolding<GfVec3h>()) return GfVec3d(v.UncheckedGet<GfVec3h>());
  return std::nullopt;
}

std::optional<GfQuatd> quatOf(const VtValue& v) {
  if (v.IsHolding<GfQuatd>()) return v.UncheckedGet<GfQuatd>();
  if (v.IsHolding<GfQuatf>()) return GfQuatd(v.UncheckedGet<GfQuatf>());
  if (v.IsHolding<GfQuath>()) return GfQuatd(v.UncheckedGet<GfQuath>());
  return std::nullopt;
}

GfMatrix4d axisRotation(int axis, double degrees) {
  static const GfVec3d axes[3] = {GfVec3d::XAxis(), GfVec3d::YAxis(), GfVec3d::ZAxis()};
  return GfMatrix4d(1.0).SetRotate(GfRotation(axes[axis], degrees));
}

// The matrix of one xform op, or nothing when its value has the wrong type.
// Rotation orders name the axis applied first; with row vectors the first
// rotation is the leftmost factor.
std::optional<GfMatrix4d> opMatrix(const std::string& kind, const VtValue& value) {
  if (kind == "translate" || kind == "scale") {
    const auto v = vec3Of(value);
    if (!v) return std::nullopt;
    return kind == "translate" ? GfMatrix4d(1.0).SetTranslate(*v) : GfMatrix4d(1.0).SetScale(*v);
  }
  if (kind.size() == 7 && kind.starts_with("rotate")) {
    const int axis = kind[6] - 'X';
    const auto angle = scalarOf(value);
    if (axis < 0 || axis > 2 || !angle) return std::nullopt;
    return axisRotation(axis, *angle);
  }
  if (kind.size() == 9 && kind.starts_with("rotate")) {
    const auto angles = vec3Of(value);
    if (!angles) return std::nullopt;
    GfMatrix4d m(1.0);
    for (int k = 0; k < 3; ++k) {
      const int axis = kind[6 + k] - 'X';
      if (axis < 0 || axis > 2) return std::nullopt;
      m = m * axisRotation(axis, (*angles)[axis]);
    }
    return m;
  }
  if (kind == "orient") {
    const auto q = quatOf(value);
    if (!q) return std::nullopt;
    return GfMatrix4d(1.0).SetRotate(GfRotation(*q));
  }
  if (kind == "transform") {
    if (!value.IsHolding<GfMatrix4d>()) return std::nullopt;
    return value.UncheckedGet<GfMatrix4d>();
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- Prim

const std::string& Prim::path() const {
  static const std::string none;
  return stage_ ? stage_->impl().entries[index_].text : none;
}

bool Prim::isValid() const { return stage_ && stage_->impl().exists(index_); }

bool Prim::operator==(const Prim& other) const {
  return stage_ == other.stage_ && (stage_ == nullptr || index_ == other.index_);
}

std::string Prim::name() const {
  if (!stage_) return {};
  const SdfPath& p = stage_->impl().entries[index_].path;
  return p.IsAbsoluteRootPath() ? std::string("/") : p.GetName();
}

std::string Prim::typeName() const {
  if (!stage_) return {};
  return stage_->impl().typeName(index_).GetString();
}

std::string Prim::specifier() const {
  if (!stage_) return {};
  switch (stage_->impl().specifier(index_)) {
    case SdfSpecifierDef:
      return "def";
    case SdfSpecifierClass:
      return "class";
    default:
      return "over";
  }
}

bool Prim::isActive() const {
  if (!stage_ || isPseudoRoot()) return stage_ != nullptr;
  return stage_->impl().active(index_);
}

bool Prim::isDefined() const {
  if (!stage_) return false;
  Stage::Impl& impl = stage_->impl();
  for (uint32_t p = index_; p != 0 && p != kNoPrim; p = impl.entries[p].parent) {
    if (impl.specifier(p) == SdfSpecifierOver) return false;
  }
  return true;
}

bool Prim::isAbstract() const {
  if (!stage_) return false;
  Stage::Impl& impl = stage_->impl();
  for (uint32_t p = index_; p != 0 && p != kNoPrim; p = impl.entries[p].parent) {
    if (impl.specifier(p) == SdfSpecifierClass) return true;
  }
  return false;
}

bool Prim::isInstance() const { return stage_ != nullptr && stage_->impl().instanceable(index_); }

bool Prim::isInstanceProxy() const {
  if (!stage_ || isPseudoRoot()) return false;
  Stage::Impl& impl = stage_->impl();
  for (uint32_t p = impl.entries[index_].parent; p != 0 && p != kNoPrim; p = impl.entries[p].parent) {
    if (impl.instanceable(p)) return true;
  }
  return false;
}

std::string Prim::opinionsKey() const {
  std::string key;
  if (!stage_) return key;
  for (const Stage::Impl::Site& site : stage_->impl().sites(index_)) {
    key.append(site.layer->GetIdentifier()).append(1, '\n').append(site.path.GetString()).append(1, '\n');
  }
  return key;
}

Prim Prim::parent() const {
  if (!stage_ || isPseudoRoot()) return {};
  const uint32_t p = stage_->impl().entries[index_].parent;
  return p == kNoPrim ? Prim() : Prim(stage_, p);
}

std::vector<Prim> Prim::allChildren() const {
  std::vector<Prim> out;
  if (!stage_ || !isActive()) return out;  // an inactive prim's subtree is not composed
  const std::vector<uint32_t> kids = stage_->impl().children(index_);
  out.reserve(kids.size());
  for (const uint32_t c : kids) out.push_back(Prim(stage_, c));
  return out;
}

std::vector<Prim> Prim::children() const {
  std::vector<Prim> out = allChildren();
  std::erase_if(out, [this](const Prim& c) { return !stage_->impl().passesDefaultPredicate(c.index_); });
  return out;
}

bool Prim::isA(std::string_view schema) const {
  return stage_ != nullptr && stage_->impl().isA(index_, schema);
}

bool Prim::isVisible() const {
  for (Prim p = *this; p.isValid() && !p.isPseudoRoot(); p = p.parent()) {
    if (p.isA("Imageable") && p.get<std::string>("visibility") == "invisible") return false;
  }
  return true;
}

std::vector<std::string> Prim::appliedSchemas() const {
  if (!stage_) return {};
  const TfTokenVector& applied = stage_->impl().applied(index_);
  std::vector<std::string> out;
  out.reserve(applied.size());
  for (const TfToken& t : applied) out.push_back(t.GetString());
  return out;
}

bool Prim::hasAppliedSchema(std::string_view schema) const {
  if (!stage_) return false;
  const TfTokenVector& applied = stage_->impl().applied(index_);
  return std::any_of(applied.begin(), applied.end(), [&](const TfToken& t) { return t.GetString() == schema; });
}

std::vector<std::string> Prim::propertyNames() const {
  std::vector<std::string> names;
  if (stage_ && !isPseudoRoot()) {
    for (const TfToken& t : stage_->impl().properties(index_)) names.push_back(t.GetString());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Prim::hasProperty(std::string_view name) const {
  if (!stage_ || isPseudoRoot()) return false;
  Stage::Impl& impl = stage_->impl();
  const TfToken& token = impl.propertyName(name);
  if (token.IsEmpty()) return false;
  return impl.typedProperty(index_, token) != nullptr || impl.propertyAuthored(index_, token) ||
         apiSchemaProperty(impl.applied(index_), name) != nullptr;
}

bool Prim::hasAuthoredValue(std::string_view name) const {
  if (!stage_ || isPseudoRoot()) return false;
  const TfToken& token = stage_->impl().propertyName(name);
  return !token.IsEmpty() && !stage_->impl().propertyValue(index_, token).IsEmpty();
}

template <class T>
std::optional<T> Prim::get(std::string_view name) const {
  if (!stage_ || isPseudoRoot()) return std::nullopt;
  Stage::Impl& impl = stage_->impl();
  const TfToken& token = impl.propertyName(name);
  if (token.IsEmpty()) return std::nullopt;
  const VtValue value = impl.propertyValue(index_, token);
  if (!value.IsEmpty()) return fromValue<T>(value);
  if (const SchemaProperty* p = impl.typedProperty(index_, token); p != nullptr && !p->fallback.IsEmpty()) {
    return fromValue<T>(p->fallback);
  }
  if (const SchemaProperty* p = apiSchemaProperty(impl.applied(index_), name); p != nullptr && !p->fallback.IsEmpty()) {
    return fromValue<T>(p->fallback);
  }
  return std::nullopt;
}

template std::optional<bool> Prim::get(std::string_view) const;
template std::optional<int32_t> Prim::get(std::string_view) const;
template std::optional<float> Prim::get(std::string_view) const;
template std::optional<double> Prim::get(std::string_view) const;
template std::optional<std::string> Prim::get(std::string_view) const;
template std::optional<glm::dvec3> Prim::get(std::string_view) const;
template std::optional<glm::vec3> Prim::get(std::string_view) const;
template std::optional<glm::quat> Prim::get(std::string_view) const;
template std::optional<glm::dmat4> Prim::get(std::string_view) const;
template std::optional<std::vector<int32_t>> Prim::get(std::string_view) const;
template std::optional<std::vector<int64_t>> Prim::get(std::string_view) const;
template std::optional<std::vector<glm::quat>> Prim::get(std::string_view) const;
template std::optional<std::vector<float>> Prim::get(std::string_view) const;
template std::optional<std::vector<double>> Prim::get(std::string_view) const;
template std::optional<std::vector<std::string>> Prim::get(std::string_view) const;
template std::optional<std::vector<glm::vec2>> Prim::get(std::string_view) const;
template std::optional<std::vector<glm::vec3>> Prim::get(std::string_view) const;

std::optional<std::string> Prim::metadataToken(std::string_view attribute, std::string_view field) const {
  if (!stage_ || isPseudoRoot()) return std::nullopt;
  const TfToken& token = stage_->impl().propertyName(attribute);
  if (token.IsEmpty()) return std::nullopt;
  const VtValue v = stage_->impl().attributeField(index_, token, TfToken(std::string(field)));
  return fromValue<std::string>(v);
}

std::vector<int64_t> Prim::int64ListMetadata(std::string_view field) const {
  if (!stage_ || isPseudoRoot()) return {};
  return stage_->impl().composeListOp<SdfInt64ListOp>(
      index_, std::nullopt, TfToken(std::string(field)),
      [](const PcpNodeRef&, int64_t id) { return std::optional<int64_t>(id); });
}

std::vector<std::string> Prim::targets(std::string_view property) const {
  std::vector<std::string> out;
  if (!stage_ || isPseudoRoot()) return out;
  const TfToken& name = stage_->impl().propertyName(property);
  if (name.IsEmpty() || !stage_->impl().listsProperty(index_, name)) return out;
  const auto mapPath = [](const PcpNodeRef& node, const SdfPath& p) -> std::optional<SdfPath> {
    if (!node) return p;  // read directly: the layer's namespace is the stage's
    const SdfPath mapped = node.GetMapToRoot().MapSourceToTarget(p);
    return mapped.IsEmpty() ? std::nullopt : std::optional<SdfPath>(mapped);
  };
  Stage::Impl& impl = stage_->impl();
  auto paths = impl.composeListOp<SdfPathListOp>(index_, name, SdfFieldKeys->TargetPaths, mapPath);
  if (paths.empty()) paths = impl.composeListOp<SdfPathListOp>(index_, name, SdfFieldKeys->ConnectionPaths, mapPath);
  out.reserve(paths.size());
  for (const SdfPath& p : paths) {
    // A prim the table holds has its text already.
    const auto known = impl.byPath.find(p);
    out.push_back(known != impl.byPath.end() ? impl.entries[known->second].text : p.GetString());
  }
  return out;
}

std::string Prim::resolvedAssetPath(std::string_view attribute) const {
  if (!stage_ || isPseudoRoot()) return {};
  const TfToken& token = stage_->impl().propertyName(attribute);
  if (token.IsEmpty()) return {};
  SdfLayerHandle layer;
  const VtValue v = stage_->impl().propertyValue(index_, token, &layer);
  if (!v.IsHolding<SdfAssetPath>() || !layer) return {};
  const std::string& asset = v.UncheckedGet<SdfAssetPath>().GetAssetPath();
  if (asset.empty()) return {};
  return ArGetResolver().Resolve(SdfComputeAssetPathRelativeToLayer(layer, asset));
}

std::string Prim::anchoredAssetPath(std::string_view attribute, const std::string& path) const {
  if (!stage_ || isPseudoRoot() || path.empty()) return {};
  const TfToken& token = stage_->impl().propertyName(attribute);
  if (token.IsEmpty()) return {};
  SdfLayerHandle layer;
  const VtValue v = stage_->impl().propertyValue(index_, token, &layer);
  if (!v.IsHolding<SdfAssetPath>() || !layer) return {};
  const std::string anchored = SdfComputeAssetPathRelativeToLayer(layer, path);
  // A search path ("textures/a.png") that names nothing beside the layer is
  // left relative, for Ar's search paths; beside the layer is where it was
  // looked for first.
  if (!TfIsRelativePath(anchored) || layer->IsAnonymous()) return anchored;
  return SdfComputeAssetPathRelativeToLayer(layer, "./" + path);
}

std::optional<std::string> Prim::authoredAssetPath(std::string_view attribute) const {
  if (!stage_ || isPseudoRoot()) return std::nullopt;
  const TfToken& token = stage_->impl().propertyName(attribute);
  if (token.IsEmpty()) return std::nullopt;
  const VtValue v = stage_->impl().propertyValue(index_, token);
  if (!v.IsHolding<SdfAssetPath>()) return std::nullopt;
  return v.UncheckedGet<SdfAssetPath>().GetAssetPath();
}

glm::dmat4 Prim::localTransform(bool* resetsXformStack) const {
  if (resetsXformStack != nullptr) *resetsXformStack = false;
  if (!stage_ || !isA("Xformable")) return glm::dmat4(1.0);
  // The authored order alone: no schema gives xformOpOrder a fallback.
  static const TfToken kOrder("xformOpOrder");
  const VtValue order = stage_->impl().propertyValue(index_, kOrder);
  if (!order.IsHolding<VtTokenArray>()) return glm::dmat4(1.0);
  GfMatrix4d local(1.0);
  for (const TfToken& token : order.UncheckedGet<VtTokenArray>()) {
    const std::string& entry = token.GetString();
    if (entry == "!resetXformStack!") {
      if (resetsXformStack != nullptr) *resetsXformStack = true;
      local.SetIdentity();
      continue;
    }
    const bool invert = entry.starts_with("!invert!");
    const std::string op = invert ? entry.substr(8) : entry;
    if (!op.starts_with("xformOp:")) continue;
    const TfToken& name = stage_->impl().propertyName(op);
    if (name.IsEmpty()) continue;
    const std::string rest = op.substr(8);
    const std::string kind = rest.substr(0, rest.find(':'));
    const VtValue value = stage_->impl().propertyValue(index_, name);
    auto m = opMatrix(kind, value);
    if (!m) continue;  // absent op or a value of the wrong type contributes nothing
    if (invert) {
      double det = 0.0;
      const GfMatrix4d inverse = m->GetInverse(&det);
      if (!std::isfinite(det) || det == 0.0) continue;  // a singular op cannot be undone
      m = inverse;
    }
    // Ops apply in order to a row vector: the first op is the leftmost factor
    // in p * M0 * M1 ..., so each later op multiplies from the right... of the
    // accumulated opposite order: local = M(last) * ... * M(first).
    local = *m * local;
  }
  return toGlm(local);
}

glm::dmat4 Prim::localToWorld() const {
  if (!stage_ || isPseudoRoot()) return glm::dmat4(1.0);
  Stage::Impl& impl = stage_->impl();
  // Up to the nearest ancestor whose matrix is known (or the root), then
  // down again, keeping each prim's matrix: world = local * parent's world
  // (row vectors), or local alone below a !resetXformStack!.
  std::vector<uint32_t> pending;
  uint32_t p = index_;
  for (; p != 0 && p != kNoPrim && impl.current(p).world == kNoPrim; p = impl.entries[p].parent) pending.push_back(p);
  GfMatrix4d world = p != 0 && p != kNoPrim ? impl.worlds[impl.entries[p].world] : GfMatrix4d(1.0);
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    bool reset = false;
    const GfMatrix4d local = toGf(Prim(stage_, *it).localTransform(&reset));
    world = reset ? local : local * world;
    impl.current(*it).world = static_cast<uint32_t>(impl.worlds.size());
    impl.worlds.push_back(GfMatrix4d(world));
  }
  return toGlm(world);
}

// ---------------------------------------------------------------- Stage

Stage::Stage() : impl_(std::make_unique<Impl>()) {}
Stage::~Stage() = default;

template <>
StagePtr Stage::fromRootLayer<SdfLayerRefPtr>(SdfLayerRefPtr root, bool direct, bool printProblems) {
  if (!root) return nullptr;
  StagePtr stage(new Stage());
  stage->impl_->root = std::move(root);
  stage->impl_->direct = direct;
  stage->impl_->printProblems = printProblems;
  stage->impl_->session = SdfLayer::CreateAnonymous("session.usda");
  stage->impl_->compose();
  return stage;
}

StagePtr Stage::open(const std::string& path, std::string* problem, Composition composition) {
  ensurePluginsRegistered();
  // The reason goes to the caller when asked for, else to stderr (except for
  // a path that names no regular file, which callers report in their words).
  const auto refuse = [&](std::string reason, bool print) -> StagePtr {
    if (problem != nullptr) {
      *problem = std::move(reason);
    } else if (print) {
      std::cerr << "USD layer " << path << ": " << reason << std::endl;
    }
    return nullptr;
  };
  if (path.empty() || !Foundation::isRegularFile(path)) return refuse(Foundation::openFailureReason(path), false);
  {
    std::ifstream in(path, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (head.starts_with("#usda")) {
      // The whole text in one read (a character iterator costs more than the scan).
      std::string text(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
      in.clear();
      in.seekg(0);
      text.resize(static_cast<size_t>(in.read(text.data(), static_cast<std::streamsize>(text.size())).gcount()));
      if (usdaNesting(text) > kMaxUsdaNesting) return refuse(tooDeepProblem(), true);
    } else if (head == "PXR-USDC") {
      const std::string damage = usdcTableProblem(in, std::filesystem::file_size(path));
      if (!damage.empty()) return refuse("damaged usdc file: " + damage, true);
    }
  }
  // Errors of a layer that opens after all are printed when the mark goes.
  TfErrorMark mark;
  std::string layerProblem;
  StagePtr stage = withRegularLayerFiles(
      path,
      [&](const SdfLayerRefPtr& root, bool arcFree) {
        return fromRootLayer(root, arcFree && composition == Composition::kAutomatic, problem == nullptr);
      },
      &layerProblem);
  if (stage) {
    // The opener that takes the composition errors hears of such a layer once.
    if (problem != nullptr) stage->impl_->dropCarriedErrors(mark);
    return stage;
  }
  if (!layerProblem.empty()) return refuse(layerProblem, true);
  const std::string errors = takeErrors(mark);
  return refuse(errors.empty() ? "OpenUSD cannot read it" : errors, true);
}

StagePtr Stage::fromUsdaText(const std::string& text, Composition composition) {
  ensurePluginsRegistered();
  if (usdaNesting(text) > kMaxUsdaNesting) {
    std::cerr << "USD layer <text>: " << tooDeepProblem() << std::endl;
    return nullptr;
  }
  SdfLayerRefPtr root = SdfLayer::CreateAnonymous("text.usda");
  if (!root || !root->ImportFromString(text)) return nullptr;
  return fromRootLayer(root, composition == Composition::kAutomatic && !hasCompositionArcs(root), true);
}

StagePtr Stage::createInMemory() {
  ensurePluginsRegistered();
  StagePtr stage(new Stage());
  stage->impl_->root = SdfLayer::CreateAnonymous("stage.usda");
  stage->impl_->session = SdfLayer::CreateAnonymous("session.usda");
  if (!stage->impl_->root) return nullptr;
  stage->impl_->direct = true;  // an empty layer; authoring here adds no arcs
  stage->impl_->compose();
  return stage;
}

bool Stage::readsLayerSpecs() const { return impl_->direct; }

const std::vector<std::string>& Stage::compositionErrors() const { return impl_->compositionErrors; }

Prim Stage::pseudoRoot() { return Prim(shared_from_this(), 0); }

Prim Stage::primAtPath(const std::string& path) {
  uint32_t prim = 0;
  if (const auto known = impl_->byText.find(path); known != impl_->byText.end()) {
    prim = known->second;
  } else {
    SdfPath p;
    if (!validPrimPath(path, &p)) return {};
    prim = impl_->intern(p);
  }
  if (!impl_->exists(prim)) return {};
  // Below an inactive prim nothing is composed.
  for (uint32_t a = impl_->entries[prim].parent; a != 0 && a != kNoPrim; a = impl_->entries[a].parent) {
    if (!impl_->active(a)) return {};
  }
  return Prim(shared_from_this(), prim);
}

Prim Stage::defaultPrim() {
  const VtValue v = impl_->layerMetadata(SdfFieldKeys->DefaultPrim);
  if (!v.IsHolding<TfToken>() || v.UncheckedGet<TfToken>().IsEmpty()) return {};
  const std::string name = v.UncheckedGet<TfToken>().GetString();
  return primAtPath(name.starts_with('/') ? name : "/" + name);
}

// Depth first over prim table entries, children in composed order: those
// `keep` accepts are listed and entered unless `enter` refuses them (an
// inactive prim's subtree is not composed, so it is never entered).
template <class Keep, class Enter>
std::vector<Prim> Stage::walk(uint32_t start, Keep keep, Enter enter) {
  Impl& impl = *impl_;
  const StagePtr self = shared_from_this();
  std::vector<Prim> out;
  std::vector<uint32_t> stack{start};
  std::vector<uint32_t> kids;
  while (!stack.empty()) {
    const uint32_t prim = stack.back();
    stack.pop_back();
    if (prim != 0) out.push_back(Prim(self, prim));
    if (!impl.active(prim) || (prim != 0 && !enter(prim))) continue;
    kids = impl.children(prim);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (keep(*it)) stack.push_back(*it);
    }
  }
  return out;
}

std::vector<Prim> Stage::traverse(bool instanceProxies) {
  Impl& impl = *impl_;
  return walk(0, [&](uint32_t prim) { return impl.passesDefaultPredicate(prim); },
              [&](uint32_t prim) { return instanceProxies || !impl.instanceable(prim); });
}

std::vector<Prim> Stage::traverseFrom(const Prim& root, bool instanceProxies) {
  if (root.stage().get() != this || !root.isValid()) return {};
  if (root.isPseudoRoot()) return traverse(instanceProxies);
  Impl& impl = *impl_;
  return walk(root.index_, [&](uint32_t prim) { return impl.passesDefaultPredicate(prim); },
              [&](uint32_t prim) { return instanceProxies || !impl.instanceable(prim); });
}

std::vector<Prim> Stage::traverseAll() {
  Impl& impl = *impl_;
  // Instances are not entered: their descendants are instance proxies.
  return walk(0, [](uint32_t) { return true; }, [&](uint32_t prim) { return !impl.instanceable(prim); });
}

Prim Stage::enclosingInstance(const std::string& path) {
  SdfPath p;
  if (!validPrimPath(path, &p)) return {};
  for (SdfPath a = p.GetParentPath(); !a.IsEmpty() && !a.IsAbsoluteRootPath(); a = a.GetParentPath()) {
    if (!a.IsPrimPath()) continue;  // a variant selection between a prim and its parent
    const uint32_t prim = impl_->intern(a);
    if (impl_->exists(prim) && impl_->instanceable(prim)) return Prim(shared_from_this(), prim);
  }
  return {};
}

std::string Stage::upAxis() const {
  return fromValue<std::string>(impl_->layerMetadata(TfToken("upAxis"))).value_or("Y");
}
double Stage::metersPerUnit() const {
  return fromValue<double>(impl_->layerMetadata(TfToken("metersPerUnit"))).value_or(0.01);
}
double Stage::kilogramsPerUnit() const {
  return fromValue<double>(impl_->layerMetadata(TfToken("kilogramsPerUnit"))).value_or(1.0);
}
bool Stage::hasAuthoredMetadata(std::string_view field) const {
  return !impl_->layerMetadata(TfToken(std::string(field))).IsEmpty();
}

Prim Stage::define(const std::string& path, const std::string& typeName) {
  SdfPath p;
  if (!validPrimPath(path, &p) || p.IsAbsoluteRootPath() || p.ContainsPrimVariantSelection()) return {};
  // Opinions below an instance would be ignored by composition (its prims
  // come from the prototype): such prims are read-only.
  if (enclosingInstance(path)) return {};
  // Undefined ancestors become typeless defs, as a stage's DefinePrim makes them.
  std::vector<SdfPath> undefined;
  for (SdfPath a = p.GetParentPath(); !a.IsAbsoluteRootPath(); a = a.GetParentPath()) {
    if (impl_->specifier(a) == SdfSpecifierOver) undefined.push_back(a);
  }
  SdfPrimSpecHandle spec = SdfCreatePrimInLayer(impl_->root, p);
  if (!spec) return {};
  spec->SetSpecifier(SdfSpecifierDef);
  spec->SetTypeName(typeName);
  for (const SdfPath& a : undefined) {
    if (SdfPrimSpecHandle s = impl_->root->GetPrimAtPath(a)) s->SetSpecifier(SdfSpecifierDef);
  }
  impl_->compose();
  return Prim(shared_from_this(), impl_->intern(p));
}

bool Stage::setDouble(const Prim& prim, const std::string& attribute, double value) {
  if (prim.stage().get() != this || !prim.isValid() || prim.isPseudoRoot() || prim.isInstanceProxy() ||
      !SdfPath::IsValidNamespacedIdentifier(attribute)) {
    return false;
  }
  const SdfPath p = impl_->entries[prim.index_].path;
  SdfPrimSpecHandle spec = SdfCreatePrimInLayer(impl_->root, p);
  if (!spec) return false;
  SdfAttributeSpecHandle attr = impl_->root->GetAttributeAtPath(p.AppendProperty(TfToken(attribute)));
  if (!attr) attr = SdfAttributeSpec::New(spec, attribute, SdfValueTypeNames->Double);
  if (!attr || !attr->SetDefaultValue(VtValue(value))) return false;
  impl_->compose();
  return true;
}

bool Stage::setDefaultPrim(const Prim& prim) {
  if (prim.stage().get() != this || !prim.isValid() || prim.isPseudoRoot()) return false;
  const SdfPath p = impl_->entries[prim.index_].path;
  impl_->root->SetDefaultPrim(p.IsRootPrimPath() ? p.GetNameToken() : TfToken(p.GetString()));
  return true;
}

bool Stage::exportTo(const std::string& path, bool addSourceComment) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext != ".usda" && ext != ".usdc" && ext != ".usd") return false;
  SdfLayerRefPtr flat = SdfLayer::CreateAnonymous("flattened" + ext);
  if (!flat) return false;
  Impl& impl = *impl_;
  // Layer metadata the stage reads.
  for (const char* field : {"upAxis", "metersPerUnit", "kilogramsPerUnit"}) {
    const VtValue v = impl.layerMetadata(TfToken(field));
    if (!v.IsEmpty()) flat->SetField(SdfPath::AbsoluteRootPath(), TfToken(field), v);
  }
  const VtValue defaultPrim = impl.layerMetadata(SdfFieldKeys->DefaultPrim);
  if (!defaultPrim.IsEmpty()) flat->SetField(SdfPath::AbsoluteRootPath(), SdfFieldKeys->DefaultPrim, defaultPrim);

  for (const Prim& prim : traverseAll()) {
    const SdfPath p = impl.entries[prim.index_].path;
    SdfPrimSpecHandle parent = flat->GetPrimAtPath(p.GetParentPath());
    if (p.GetParentPath().IsAbsoluteRootPath()) parent = flat->GetPseudoRoot();
    if (!parent) continue;
    const SdfSpecifier specifier = impl.specifier(prim.index_);
    SdfPrimSpecHandle spec = SdfPrimSpec::New(parent, p.GetName(), specifier, prim.typeName());
    if (!spec) continue;
    if (const auto active = impl.primField<bool>(prim.index_, SdfFieldKeys->Active)) spec->SetActive(*active);
    if (const auto kind = impl.primField<TfToken>(prim.index_, SdfFieldKeys->Kind)) spec->SetKind(*kind);
    const std::vector<std::string> schemas = prim.appliedSchemas();
    if (!schemas.empty()) {
      SdfTokenListOp op;
      op.SetPrependedItems(TfTokenVector(schemas.begin(), schemas.end()));
      spec->SetField(apiSchemasKey(), VtValue(op));
    }
    const Impl::Sites sites = impl.sites(prim.index_);
    for (const std::string& name : prim.propertyNames()) {
      const TfToken token(name);
      // The strongest spec gives the property's kind and declared type.
      SdfPropertySpecHandle strongest;
      for (const Impl::Site& site : sites) {
        if ((strongest = site.layer->GetPropertyAtPath(site.path.AppendProperty(token)))) break;
      }
      if (!strongest) continue;
      if (SdfAttributeSpecHandle source = TfDynamic_cast<SdfAttributeSpecHandle>(strongest)) {
        SdfAttributeSpecHandle attr =
            SdfAttributeSpec::New(spec, name, source->GetTypeName(), source->GetVariability(), source->IsCustom());
        if (!attr) continue;
        const VtValue value = impl.propertyValue(prim.index_, token);
        if (!value.IsEmpty()) attr->SetDefaultValue(value);
        for (const char* field : {"interpolation", "elementSize"}) {
          const VtValue meta = impl.attributeField(prim.index_, token, TfToken(field));
          if (!meta.IsEmpty()) attr->SetField(TfToken(field), meta);
        }
        const std::vector<std::string> connections = prim.targets(name);
        for (const std::string& c : connections) attr->GetConnectionPathList().Append(SdfPath(c));
      } else {
        SdfRelationshipSpecHandle rel = SdfRelationshipSpec::New(spec, name, strongest->IsCustom());
        if (!rel) continue;
        for (const std::string& t : prim.targets(name)) rel->GetTargetPathList().Append(SdfPath(t));
      }
    }
  }
  const std::string comment =
      addSourceComment ? "Generated from Composed Stage of root layer " + impl.root->GetIdentifier() : std::string();
  return flat->Export(path, comment);
}

}  // namespace HX::Scene::Usd
