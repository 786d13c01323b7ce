#include "scene/usd/usd_layer_files.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include <pxr/ar/packageUtils.h>
#include <pxr/ar/resolver.h>
#include <pxr/sdf/layerUtils.h>
#include <pxr/sdf/listOp.h>
#include <pxr/sdf/path.h>
#include <pxr/sdf/payload.h>
#include <pxr/sdf/reference.h>
#include <pxr/sdf/schema.h>

#include "foundation/regular_file.h"

namespace HX::Scene::Usd {

using namespace pxr;

namespace {

// The asset paths of a list op's items that composition may open: every
// list but the deleted items.
template <class ListOp>
void addArcAssets(const VtValue& value, std::vector<std::string>* out) {
  if (!value.IsHolding<ListOp>()) return;
  const ListOp& op = value.UncheckedGet<ListOp>();
  for (const auto* items : {&op.GetExplicitItems(), &op.GetAddedItems(), &op.GetPrependedItems(),
                            &op.GetAppendedItems(), &op.GetOrderedItems()}) {
    for (const auto& item : *items) {
      if (!item.GetAssetPath().empty()) out->push_back(item.GetAssetPath());
    }
  }
}

// Fields of a prim spec (or of the pseudo-root) that make composition
// bring in opinions from elsewhere or move them.
bool isArcField(const TfToken& field) {
  static const TfToken* const kArcs[] = {
      &SdfFieldKeys->References,      &SdfFieldKeys->Payload,          &SdfFieldKeys->InheritPaths,
      &SdfFieldKeys->Specializes,     &SdfFieldKeys->VariantSetNames,  &SdfFieldKeys->VariantSelection,
      &SdfFieldKeys->Relocates,       &SdfFieldKeys->LayerRelocates,   &SdfFieldKeys->SubLayers,
      &SdfChildrenKeys->VariantSetChildren};
  return std::any_of(std::begin(kArcs), std::end(kArcs), [&](const TfToken* arc) { return *arc == field; });
}

// What a walk of a layer's prim specs found: the files its sublayers,
// references and payloads name, as authored, and whether it holds any
// composition arc (one that names no file, such as an internal reference or
// an inherit, included).
struct LayerArcs {
  std::vector<std::string> assets;
  bool arcs = false;
};

// The arcs of every prim spec of a layer, inside variants too (selected or
// not). Walks the prim specs alone (the layer's own dependency list visits
// every property spec as well, which on large layers costs more than reading
// them). A children list naming a prim, variant set or variant the layer
// holds no spec for (only a damaged usdc can) ends the walk, described in
// `damage`: OpenUSD's own walks of a layer end the process dereferencing it.
LayerArcs compositionArcs(const SdfLayerRefPtr& layer, std::string* damage) {
  LayerArcs found{layer->GetSubLayerPaths()};
  std::vector<std::string>& out = found.assets;
  std::vector<SdfPath> pending{SdfPath::AbsoluteRootPath()};
  const auto follow = [&](const SdfPath& at, const TfToken& list, const TfToken& name, SdfPath child) {
    if (child.IsEmpty() || !layer->HasSpec(child)) {
      *damage = "the " + list.GetString() + " of <" + at.GetString() + "> name '" + name.GetString() +
                "', which it holds no spec for";
      return false;
    }
    pending.push_back(std::move(child));
    return true;
  };
  VtValue value;
  while (!pending.empty()) {
    const SdfPath at = std::move(pending.back());
    pending.pop_back();
    const auto names = [&](const TfToken& field) { return layer->GetFieldAs<TfTokenVector>(at, field); };
    if (const auto [set, variant] = at.GetVariantSelection(); at.IsPrimVariantSelectionPath() && variant.empty()) {
      for (const TfToken& name : names(SdfChildrenKeys->VariantChildren)) {
        if (!follow(at, SdfChildrenKeys->VariantChildren, name,
                    at.GetParentPath().AppendVariantSelection(set, name.GetString()))) {
          return {};
        }
      }
      continue;
    }
    // The fields this layer holds for the prim are listed once; only those present are read.
    bool references = false, payload = false, primChildren = false, variantSets = false;
    for (const TfToken& field : layer->ListFields(at)) {
      references = references || field == SdfFieldKeys->References;
      payload = payload || field == SdfFieldKeys->Payload;
      primChildren = primChildren || field == SdfChildrenKeys->PrimChildren;
      variantSets = variantSets || field == SdfChildrenKeys->VariantSetChildren;
      found.arcs = found.arcs || isArcField(field);
    }
    if (references && layer->HasField(at, SdfFieldKeys->References, &value)) {
      addArcAssets<SdfReferenceListOp>(value, &out);
    }
    if (payload && layer->HasField(at, SdfFieldKeys->Payload, &value)) addArcAssets<SdfPayloadListOp>(value, &out);
    if (primChildren) {
      for (const TfToken& name : names(SdfChildrenKeys->PrimChildren)) {
        if (!follow(at, SdfChildrenKeys->PrimChildren, name, at.AppendChild(name))) return {};
      }
    }
    if (variantSets) {
      for (const TfToken& name : names(SdfChildrenKeys->VariantSetChildren)) {
        if (!follow(at, SdfChildrenKeys->VariantSetChildren, name, at.AppendVariantSelection(name.GetString(), ""))) {
          return {};
        }
      }
    }
  }
  return found;
}

}  // namespace

StagePtr withRegularLayerFiles(const std::string& path,
                               const std::function<StagePtr(const SdfLayerRefPtr& root, bool arcFree)>& compose,
                               std::string* problem) {
  std::vector<SdfLayerRefPtr> opened;
  std::set<std::string> seen;
  std::vector<std::string> pending{path};
  bool arcs = false;  // some layer opened holds a composition arc
  while (!pending.empty()) {
    const std::string layerPath = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(layerPath).second) continue;
    const std::string file =
        ArIsPackageRelativePath(layerPath) ? ArSplitPackageRelativePathOuter(layerPath).first : layerPath;
    if (!Foundation::isRegularFile(file)) {
      *problem = "layer " + layerPath + ": " + Foundation::openFailureReason(file);
      return nullptr;
    }
    SdfLayerRefPtr layer = SdfLayer::FindOrOpen(layerPath);
    if (!layer) continue;  // composition reports a dependency that does not open; the root gives null
    std::string damage;
    const LayerArcs found = compositionArcs(layer, &damage);
    if (!damage.empty()) {
      *problem = "layer " + layerPath + " is damaged: " + damage;
      return nullptr;
    }
    arcs = arcs || found.arcs;
    for (const std::string& asset : found.assets) {
      // Unresolved paths (missing files, expressions) are composition's to report.
      std::string resolved = ArGetResolver().Resolve(SdfComputeAssetPathRelativeToLayer(layer, asset));
      if (!resolved.empty()) pending.push_back(std::move(resolved));
    }
    opened.push_back(std::move(layer));
  }
  // The root is the first layer opened, when it opened at all. Other layers
  // are opened only for the root's arcs.
  return compose(opened.empty() ? SdfLayerRefPtr() : opened.front(), !arcs);
}

bool hasCompositionArcs(const SdfLayerRefPtr& layer) {
  std::string damage;
  const LayerArcs found = compositionArcs(layer, &damage);
  return found.arcs || !damage.empty();
}

}  // namespace HX::Scene::Usd
