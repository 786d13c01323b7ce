#pragma once
// Material binding and shader-network reads over the stage view, matching
// usd-core's UsdShade answers for the cases the importers meet.
//
// computeBoundMaterial is ComputeBoundMaterial for one purpose: direct
// `material:binding:<purpose>` relationships, and where none binds the
// all-purpose `material:binding` ones (with no purpose, those only: a
// binding such as `material:binding:preview` is then not seen); the nearest
// one on the prim or its ancestors, unless an ancestor's binding is marked
// bindMaterialAs = "strongerThanDescendants". A binding counts with or
// without MaterialBindingAPI applied (usd-core warns and honours it), and a
// GeomSubset without a binding of its own inherits its mesh's. When the
// winning binding's first target is not a Material prim, nothing is bound.
// Collection bindings are not resolved. Functions return invalid prims or
// empty values, never throw.
//
// A MaterialBindingCache kept over one pass of a stage resolves each prim's
// binding once, from its parent's, so binding every prim of a deep tree is
// linear in the prims; it must not outlive changes to the stage.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

// What a prim's ancestors and the prim itself bind, as target paths.
struct ResolvedBinding {
  std::string nearest;    // first target of the nearest binding
  std::string strongest;  // first target of the topmost strongerThanDescendants one
};
using MaterialBindingCache = std::unordered_map<Prim, ResolvedBinding>;

// The material bound to `prim` for `purpose` ("physics", ...; the
// all-purpose binding when the purpose binds none, or when it is empty);
// invalid when none is. `cache` memoises the all-purpose binding of the
// prims walked (one cache per stage composition, reused across calls).
Prim computeBoundMaterial(const Prim& prim, std::string_view purpose = {}, MaterialBindingCache* cache = nullptr);

// The shader feeding the material's universal `outputs:surface`, following
// connections through node-graph outputs; invalid when there is none.
Prim computeSurfaceSource(const Prim& material);

// The prims of the sources connected to `inputs:<input>` of a shader, in
// authored order (empty when the input is absent or unconnected).
std::vector<Prim> connectedSourcePrims(const Prim& shader, std::string_view input);

// An asset path held by an attribute: the text as authored, that text
// anchored to the layer that authored it (Prim::anchoredAssetPath), and Ar's
// resolution of it (Prim::resolvedAssetPath: "" when nothing is there;
// usd-core's Sdf.AssetPath.resolvedPath). Nothing when the attribute holds
// no asset value.
struct AssetPathValue {
  std::string resolved;
  std::string authored;
  std::string anchored;
};
std::optional<AssetPathValue> assetPathValue(const Prim& prim, std::string_view attribute);

// Ar's resolution of an anchored asset path; "" when nothing is there.
std::string resolveAsset(const std::string& anchored);

// The tiles of a UDIM texture set: for an anchored path holding "<UDIM>",
// the tiles 1001 to 1100 that Ar resolves, the first "<UDIM>" replaced by
// the tile number, in tile order, as usd-core's
// UsdShadeUdimUtils.ResolveUdimTilePaths finds them beside the layer; empty
// for any other path.
struct UdimTile {
  std::string resolved;
  int tile = 0;
};
bool isUdimPath(std::string_view path);
std::vector<UdimTile> udimTiles(const std::string& anchored);

}  // namespace HX::Scene::Usd
