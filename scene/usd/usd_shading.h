#pragma once
// Material binding and shader-network reads over the stage view, matching
// usd-core's UsdShade answers for the cases the importers meet.
//
// computeBoundMaterial is ComputeBoundMaterial with its default arguments:
// all-purpose direct `material:binding` relationships only (a purpose-only
// binding such as `material:binding:preview` is not seen), the nearest one
// on the prim or its ancestors, unless an ancestor's binding is marked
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

// The material bound to `prim` for all purposes; invalid when none is.
Prim computeBoundMaterial(const Prim& prim, MaterialBindingCache* cache = nullptr);

// The shader feeding the material's universal `outputs:surface`, following
// connections through node-graph outputs; invalid when there is none.
Prim computeSurfaceSource(const Prim& material);

// The prims of the sources connected to `inputs:<input>` of a shader, in
// authored order (empty when the input is absent or unconnected).
std::vector<Prim> connectedSourcePrims(const Prim& shader, std::string_view input);

// An asset path held by an attribute: Ar's resolution anchored to the layer
// that authored it, and the text as authored ("" when not an asset value).
struct AssetPathValue {
  std::string resolved;
  std::string authored;
};
std::optional<AssetPathValue> assetPathValue(const Prim& prim, std::string_view attribute);

}  // namespace HX::Scene::Usd
