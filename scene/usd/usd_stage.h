#pragma once
// The engine's view of a USD stage, built on OpenUSD's real Sdf layers and Pcp
// composition (the usd level of OpenUSD is not available here). A Stage owns
// its root layer, an in-memory session layer, a composition cache (only when
// some layer has composition arcs, see Composition) and a table of the prims
// its handles name; Prim is a value handle (shared stage + index
// into that table) that stays safe to use after the stage is dropped
// elsewhere. What composition says about a prim (its opinions, type, applied
// schemas, local-to-world transform) is computed once per composition and
// kept in the table, so walking parents, children and ancestors' transforms
// costs no path text. pxr types never appear in this header.
//
// Values are the strongest opinion at the default time; typed reads need the
// exact held type (a float array is not read as a double array). Matrices are
// glm::dmat4 holding OpenUSD's row-vector matrices with m[i][j] equal to
// GfMatrix4d's [i][j]: points transform as p' = (p, 1) * M, the translation is
// m[3][0..2].
//
// Nothing here throws for bad files or paths: failures give null stages,
// invalid prims or empty optionals, with one diagnostic line on stderr where
// the user should learn about it (open and the other factories throw
// std::runtime_error only when OpenUSD's plugin files are missing). Usda text
// nested deeper than 1000 levels is refused: OpenUSD's parser would overflow
// the stack. Not thread-safe, reads included (they fill the prim table); use
// one stage per thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace HX::Scene::Usd {

class Stage;
using StagePtr = std::shared_ptr<Stage>;

// A prim of a stage, made by the stage (traversals, primAtPath, parent,
// children). Default-constructed: invalid. Equal (and hashed alike) when
// stage and path are the same.
class Prim {
 public:
  Prim() = default;

  bool isValid() const;
  explicit operator bool() const { return isValid(); }
  bool operator==(const Prim& other) const;

  const StagePtr& stage() const { return stage_; }
  // Absolute path text; "/" for the pseudo-root, "" when invalid.
  const std::string& path() const;
  // For unordered containers (std::hash<Prim> below): equal prims, equal hashes.
  std::size_t hash() const { return std::hash<const Stage*>()(stage_.get()) ^ (std::size_t{index_} << 1); }
  // Last path element; "/" for the pseudo-root (as OpenUSD names it).
  std::string name() const;
  // Composed type name ("" for the pseudo-root and typeless prims).
  std::string typeName() const;
  // "def", "over" or "class".
  std::string specifier() const;
  bool isActive() const;
  bool isDefined() const;   // def or class, and every ancestor too
  bool isAbstract() const;  // class, or below a class
  bool isInstance() const;
  // Below an instance: an instance proxy, whose opinions come from the
  // instance's prototype. The stage authors nothing at or below one.
  bool isInstanceProxy() const;
  // Names every spec the prim's opinions come from (layer and path,
  // strongest first). Prims with equal keys compose the same values and
  // metadata, whatever their paths: the proxies of one prototype do.
  // (Relationship targets, mapped into each prim's namespace, may differ.)
  std::string opinionsKey() const;
  bool isPseudoRoot() const { return stage_ != nullptr && index_ == 0; }
  Prim parent() const;

  // Children passing the default predicate (active, loaded, defined,
  // non-abstract), in composed order.
  std::vector<Prim> children() const;
  // Every composed child, whatever its specifier or activation (none for an
  // inactive prim).
  std::vector<Prim> allChildren() const;

  // Computed visibility: false when the prim or an ancestor has visibility
  // "invisible" (Imageable prims only, as UsdGeomImageable computes it).
  bool isVisible() const;

  // Typed-schema ancestry: isA("Gprim") holds for a Mesh prim.
  bool isA(std::string_view schema) const;
  // Composed apiSchemas list op, multiple-apply instances as "Name:instance".
  std::vector<std::string> appliedSchemas() const;
  // That list holds `schema` ("Name", or "Name:instance" for one instance).
  bool hasAppliedSchema(std::string_view schema) const;

  // Property names of composed specs (not schema-only ones), sorted.
  std::vector<std::string> propertyNames() const;
  // Authored anywhere in the composed prim, or defined by its schema.
  bool hasProperty(std::string_view name) const;
  // A non-blocked default value is authored.
  bool hasAuthoredValue(std::string_view name) const;
  // The composed default value when it holds exactly T, else the fallback of
  // the prim's typed schema or of an applied API schema when it has one of
  // type T, else nothing. Supported T: bool,
  // int32_t, float, double, std::string (token, string or asset path text),
  // glm::dvec3, glm::vec3, glm::quat (from quatf), std::vector<int32_t>,
  // std::vector<int64_t>, std::vector<float>, std::vector<double>,
  // std::vector<std::string> (token arrays), std::vector<glm::vec2>,
  // std::vector<glm::vec3>, glm::dmat4, and std::vector<glm::quat>, which
  // alone takes more than one held type: quath, quatf or quatd arrays (point
  // instancer orientations are quath, or quatf).
  template <class T>
  std::optional<T> get(std::string_view name) const;
  // Attribute metadata as token text ("interpolation", ...); nothing when
  // unauthored.
  std::optional<std::string> metadataToken(std::string_view attribute, std::string_view field) const;
  // An int64 list-op prim metadata field ("inactiveIds"), composed over the
  // prim's opinions; empty when unauthored.
  std::vector<int64_t> int64ListMetadata(std::string_view field) const;
  // Composed relationship targets or attribute connections, mapped into this
  // stage's namespace.
  std::vector<std::string> targets(std::string_view property) const;
  // Asset-valued attribute resolved by Ar relative to the layer that authored
  // it ("" when unresolvable).
  std::string resolvedAssetPath(std::string_view attribute) const;
  // The authored text of an asset-valued attribute; nothing when the value
  // is absent or not an asset path.
  std::optional<std::string> authoredAssetPath(std::string_view attribute) const;
  // `path` anchored to the layer that authored the attribute's asset value,
  // as OpenUSD anchors asset paths before resolving them
  // (SdfComputeAssetPathRelativeToLayer: a relative path joined to that
  // layer's folder, or inside its package), whether or not anything is
  // there (a search path such as "textures/a.png" that names nothing beside
  // the layer, which OpenUSD leaves relative for its search paths, is
  // joined to the layer's folder too); "" when the attribute holds no asset
  // value or `path` is empty.
  std::string anchoredAssetPath(std::string_view attribute, const std::string& path) const;

  // Local transform from xformOpOrder (identity for non-Xformable prims) and
  // whether it resets the parent's transform.
  glm::dmat4 localTransform(bool* resetsXformStack = nullptr) const;
  // Product of local transforms from the root (or from the nearest
  // !resetXformStack!); OpenUSD's row-vector order. Kept per prim until the
  // stage changes, so a traversal asking every prim costs one product each.
  glm::dmat4 localToWorld() const;

 private:
  friend class Stage;
  Prim(StagePtr stage, uint32_t index) : stage_(std::move(stage)), index_(index) {}

  StagePtr stage_;
  uint32_t index_ = 0;  // into the stage's prim table; 0 is the pseudo-root
};

class Stage : public std::enable_shared_from_this<Stage> {
 public:
  // How the composed prim tree is found. kAutomatic: when no layer of the
  // stage holds a composition arc (no sublayers, references, payloads,
  // inherits, specializes, variant sets, relocates), the composed prims are
  // the root layer's own specs and are read from it directly, the same
  // answers without building a prim index per prim; otherwise by Pcp.
  // kIndexed: by Pcp always.
  enum class Composition { kAutomatic, kIndexed };

  // Opens .usda, .usdc or .usdz (read-only) with every payload loaded. Null
  // when it cannot be opened, and for a usdc whose tables, counts or indices
  // do not fit the file (OpenUSD trusts them). Why, in one line (OpenUSD's
  // file:line:col of a syntax error, the damaged usdc section, or for a path
  // that is no regular file Foundation::openFailureReason's "No such file or
  // directory", "is a directory" ...), goes to `*problem` when given, else to
  // stderr as a line naming the file (nothing for a path that is no regular
  // file). A caller that takes `problem` also takes the composition errors of
  // a stage that opens (compositionErrors), which are then not printed.
  static StagePtr open(const std::string& path, std::string* problem = nullptr,
                       Composition composition = Composition::kAutomatic);
  // A stage over usda text held in memory (null when it does not parse).
  static StagePtr fromUsdaText(const std::string& text, Composition composition = Composition::kAutomatic);
  // A new stage over an anonymous .usda root layer.
  static StagePtr createInMemory();
  ~Stage();

  // Whether the prims are read from the root layer's specs directly (see
  // Composition), which stays so while the stage is authored through this
  // class (it authors no arcs).
  bool readsLayerSpecs() const;

  // What composition could not do (a referenced or payload layer that does
  // not open, with the parser's reason when it does not parse; a cycle; a
  // prim path a reference names that is not there), one line each in
  // OpenUSD's words, each once, in the order met: while the stage opens and
  // as prims are composed later. Also printed on stderr as
  // "USD composition: <line>" when met, unless the stage was opened with a
  // `problem` to fill; OpenUSD's own lines for a layer whose failure a
  // composition error carries are then left out too.
  const std::vector<std::string>& compositionErrors() const;

  Prim pseudoRoot();
  Prim primAtPath(const std::string& path);
  Prim defaultPrim();
  // Prims passing the default predicate, depth first in composed order, the
  // pseudo-root excluded. Instances are visited but not entered unless
  // instanceProxies is set.
  std::vector<Prim> traverse(bool instanceProxies = false);
  // The same below `root`: `root` first (whatever it is), then its
  // descendants passing the default predicate. Empty for an invalid root or
  // one of another stage.
  std::vector<Prim> traverseFrom(const Prim& root, bool instanceProxies = false);
  // Every composed prim, whatever its specifier or activation; inactive prims
  // and instances are listed but not entered.
  std::vector<Prim> traverseAll();

  // Stage metadata from the session and root layers, with OpenUSD's
  // defaults: "Y", 0.01, 1.
  std::string upAxis() const;
  double metersPerUnit() const;
  double kilogramsPerUnit() const;
  bool hasAuthoredMetadata(std::string_view field) const;

  // The instance a path lies below (strictly: an instance's own path is
  // not below it), the nearest one; invalid when none. Prims there are
  // instance proxies, which cannot be authored.
  Prim enclosingInstance(const std::string& path);

  // Authoring, in the root layer. define() makes a def prim of the type
  // (and typeless defs for undefined ancestors); invalid prim on a bad path
  // and below an instance (see enclosingInstance). setDouble refuses
  // instance proxies too.
  Prim define(const std::string& path, const std::string& typeName);
  bool setDouble(const Prim& prim, const std::string& attribute, double value);
  bool setDefaultPrim(const Prim& prim);
  // Flattens the composed stage into one layer and writes it; format by
  // extension (.usda, .usdc, .usd). False for .usdz and on failure.
  bool exportTo(const std::string& path, bool addSourceComment = true);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Stage();
  // Wraps an opened root layer (an OpenUSD layer handle, kept out of this
  // header), its specs read directly when `direct`, its composition errors
  // printed when `printProblems`; null for a null layer.
  template <class LayerRef>
  static StagePtr fromRootLayer(LayerRef root, bool direct, bool printProblems);
  // Depth first from prim table entry `start` (listed unless it is the
  // pseudo-root).
  template <class Keep, class Enter>
  std::vector<Prim> walk(uint32_t start, Keep keep, Enter enter);
  std::unique_ptr<Impl> impl_;
};

// A value each prim derives from its parent's: memo[prim] = step(prim,
// value of its parent), `top` standing for the pseudo-root's (and for an
// invalid parent's). Each prim is computed once, top down, and kept in
// `memo`, which is valid while the stage does not change; iterative, so deep
// namespaces cannot exhaust the stack. Gives `top` for an invalid prim or
// the pseudo-root.
template <class T, class Step>
const T& inheritedValue(const Prim& prim, std::unordered_map<Prim, T>& memo, const T& top, Step step);

}  // namespace HX::Scene::Usd

template <>
struct std::hash<HX::Scene::Usd::Prim> {
  std::size_t operator()(const HX::Scene::Usd::Prim& prim) const noexcept { return prim.hash(); }
};

template <class T, class Step>
const T& HX::Scene::Usd::inheritedValue(const Prim& prim, std::unordered_map<Prim, T>& memo, const T& top,
                                        Step step) {
  std::vector<Prim> pending;
  const T* above = &top;
  for (Prim p = prim; p.isValid() && !p.isPseudoRoot(); p = p.parent()) {
    if (const auto it = memo.find(p); it != memo.end()) {
      above = &it->second;
      break;
    }
    pending.push_back(p);
  }
  // Map nodes stay in place as the map grows, so `above` stays valid.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    above = &memo.emplace(*it, step(*it, *above)).first->second;
  }
  return *above;
}
