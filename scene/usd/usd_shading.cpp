/*
 * Answers which material a prim is drawn with, which shader feeds that material, and which files
 * its textures name. Binding and connection lookups share one pattern: `Prim::targets` gives
 * source paths as text, the part after the last dot is split off, and the stage turns the rest
 * back into a prim. A caller goes from the bound material to its surface shader, then to the
 * sources of that shader's inputs and their asset paths. The only state kept between calls is the
 * caller's binding cache.
 */
#include "scene/usd/usd_shading.h"

#include <pxr/ar/resolver.h>

namespace HX::Scene::Usd {
namespace {

// Connections of an attribute as prims: the property part of each source path
// is dropped ("/Looks/Tex.outputs:rgb" → "/Looks/Tex").
std::vector<Prim> sourcePrims(const Prim& prim, std::string_view attribute) {
  std::vector<Prim> out;
  for (const std::string& source : prim.targets(attribute)) {
    const std::size_t dot = source.rfind('.');
    Prim p = prim.stage()->primAtPath(dot == std::string::npos ? source : source.substr(0, dot));
    // Sources that name no prim are kept as invalid prims, so check each entry before use.
    out.push_back(p);
  }
  return out;
}

// The first connected source as (prim, output attribute name).
bool firstSource(const Prim& prim, std::string_view attribute, Prim* sourcePrim, std::string* sourceAttribute) {
  const std::vector<std::string> sources = prim.targets(attribute);
  if (sources.empty()) return false;
  const std::string& source = sources.front();
  const std::size_t dot = source.rfind('.');
  if (dot == std::string::npos) return false;
  *sourcePrim = prim.stage()->primAtPath(source.substr(0, dot));
  *sourceAttribute = source.substr(dot + 1);
  // Both outputs are already overwritten when this returns false for a source that does not exist.
  return sourcePrim->isValid();
}

}  // namespace

namespace {

// The target `relationship` binds to `prim` through the prim and its
// ancestors: walking up, the nearest binding counts unless an ancestor's is
// stronger than descendants, and then the topmost such one does. Empty when
// none binds.
std::string boundPath(const Prim& prim, const std::string& relationship, MaterialBindingCache* cache) {
  MaterialBindingCache local;
  const ResolvedBinding& resolved =
      inheritedValue(prim, cache != nullptr ? *cache : local, ResolvedBinding{},
                     [&relationship](const Prim& p, const ResolvedBinding& above) {
                       const std::vector<std::string> targets = p.targets(relationship);
                       if (targets.empty()) return above;
                       // `strongest` is handed down from above and only filled while empty, so the
                       // topmost marked binding wins. If /A binds M1 as strongerThanDescendants
                       // and /A/B binds M2, then /A/B gets nearest M2 and strongest M1, and M1 is
                       // returned.
                       ResolvedBinding own{targets.front(), above.strongest};
                       if (own.strongest.empty() &&
                           p.metadataToken(relationship, "bindMaterialAs") == "strongerThanDescendants") {
                         own.strongest = targets.front();
                       }
                       return own;
                     });
  return resolved.strongest.empty() ? resolved.nearest : resolved.strongest;
}

}  // namespace

Prim computeBoundMaterial(const Prim& prim, std::string_view purpose, MaterialBindingCache* cache) {
  if (!prim.isValid() || prim.isPseudoRoot()) return {};
  std::string bound;
  // The cache is keyed by prim alone, so a purpose's bindings must stay out of it: they would be
  // read back as all-purpose ones.
  if (!purpose.empty()) bound = boundPath(prim, "material:binding:" + std::string(purpose), nullptr);
  if (bound.empty()) bound = boundPath(prim, "material:binding", cache);
  if (bound.empty()) return {};
  Prim material = prim.stage()->primAtPath(bound);
  // A purpose binding whose target is no Material ends here as unbound; the all-purpose binding is
  // not tried.
  return material.isValid() && material.isA("Material") ? material : Prim();
}

Prim computeSurfaceSource(const Prim& material) {
  if (!material.isValid() || !material.isA("Material")) return {};
  Prim current = material;
  std::string output = "outputs:surface";
  // Node-graph outputs forward to what they are connected to; the bound keeps
  // a cycle of outputs from looping.
  for (int hop = 0; hop < 64; ++hop) {
    Prim source;
    std::string sourceOutput;
    if (!firstSource(current, output, &source, &sourceOutput)) return {};
    if (source.isA("Shader")) return source;
    // A Material passes too, since its schema derives from NodeGraph.
    if (!source.isA("NodeGraph")) return {};
    current = source;
    output = sourceOutput;
  }
  return {};
}

std::vector<Prim> connectedSourcePrims(const Prim& shader, std::string_view input) {
  if (!shader.isValid()) return {};
  return sourcePrims(shader, "inputs:" + std::string(input));
}

std::optional<AssetPathValue> assetPathValue(const Prim& prim, std::string_view attribute) {
  std::optional<std::string> authored = prim.authoredAssetPath(attribute);
  if (!authored) return std::nullopt;
  // Anchored before `authored` is moved from below. An authored empty path gives a value with
  // three empty strings, not nullopt.
  std::string anchored = prim.anchoredAssetPath(attribute, *authored);
  return AssetPathValue{prim.resolvedAssetPath(attribute), std::move(*authored), std::move(anchored)};
}

std::string resolveAsset(const std::string& anchored) {
  if (anchored.empty()) return {};
  return pxr::ArGetResolver().Resolve(anchored);
}

namespace {
constexpr std::string_view kUdim = "<UDIM>";
}  // namespace

bool isUdimPath(std::string_view path) { return path.find(kUdim) != std::string_view::npos; }

std::vector<UdimTile> udimTiles(const std::string& anchored) {
  std::vector<UdimTile> tiles;
  const std::size_t at = anchored.find(kUdim);
  if (at == std::string::npos) return tiles;
  const std::string head = anchored.substr(0, at);
  const std::string tail = anchored.substr(at + kUdim.size());
  for (int tile = 1001; tile <= 1100; ++tile) {
    // Tiles that do not resolve are skipped, so identify an entry by `tile`, not by its position.
    // "a.<UDIM>.png" with only 1001 and 1003 present gives two entries after 100 lookups.
    if (std::string resolved = resolveAsset(head + std::to_string(tile) + tail); !resolved.empty()) {
      tiles.push_back({std::move(resolved), tile});
    }
  }
  return tiles;
}

}  // namespace HX::Scene::Usd
