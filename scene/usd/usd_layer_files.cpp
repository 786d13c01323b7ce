#include "scene/usd/usd_layer_files.h"

#include <set>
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

// The files a layer's sublayers, references and payloads name, as authored:
// those of every prim spec, inside variants too (selected or not). Walks the
// prim specs alone (the layer's own dependency list visits every property
// spec as well, which on large layers costs more than reading them).
std::vector<std::string> compositionAssets(const SdfLayerRefPtr& layer) {
  std::vector<std::string> out = layer->GetSubLayerPaths();
  std::vector<SdfPath> pending{SdfPath::AbsoluteRootPath()};
  VtValue value;
  while (!pending.empty()) {
    const SdfPath path = std::move(pending.back());
    pending.pop_back();
    if (layer->HasField(path, SdfFieldKeys->References, &value)) addArcAssets<SdfReferenceListOp>(value, &out);
    if (layer->HasField(path, SdfFieldKeys->Payload, &value)) addArcAssets<SdfPayloadListOp>(value, &out);
    if (layer->HasField(path, SdfChildrenKeys->PrimChildren, &value) && value.IsHolding<TfTokenVector>()) {
      for (const TfToken& child : value.UncheckedGet<TfTokenVector>()) pending.push_back(path.AppendChild(child));
    }
    if (layer->HasField(path, SdfChildrenKeys->VariantSetChildren, &value) && value.IsHolding<TfTokenVector>()) {
      for (const TfToken& set : value.UncheckedGet<TfTokenVector>()) {
        VtValue variants;
        const SdfPath setPath = path.AppendVariantSelection(set.GetString(), "");
        if (!layer->HasField(setPath, SdfChildrenKeys->VariantChildren, &variants) ||
            !variants.IsHolding<TfTokenVector>()) {
          continue;
        }
        for (const TfToken& variant : variants.UncheckedGet<TfTokenVector>()) {
          pending.push_back(path.AppendVariantSelection(set.GetString(), variant.GetString()));
        }
      }
    }
  }
  return out;
}

}  // namespace

StagePtr withRegularLayerFiles(const std::string& path,
                               const std::function<StagePtr(const SdfLayerRefPtr& root)>& compose,
                               std::string* problem) {
  std::vector<SdfLayerRefPtr> opened;
  std::set<std::string> seen;
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string layerPath = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(layerPath).second) continue;
    const std::string file =
        ArIsPackageRelativePath(layerPath) ? ArSplitPackageRelativePathOuter(layerPath).first : layerPath;
    if (!Foundation::isRegularFile(file)) {
      *problem = "layer " + layerPath + " is not a regular file";
      return nullptr;
    }
    SdfLayerRefPtr layer = SdfLayer::FindOrOpen(layerPath);
    if (!layer) continue;  // composition reports a dependency that does not open; the root gives null
    for (const std::string& asset : compositionAssets(layer)) {
      // Unresolved paths (missing files, expressions) are composition's to report.
      std::string resolved = ArGetResolver().Resolve(SdfComputeAssetPathRelativeToLayer(layer, asset));
      if (!resolved.empty()) pending.push_back(std::move(resolved));
    }
    opened.push_back(std::move(layer));
  }
  // The root is the first layer opened, when it opened at all.
  return compose(opened.empty() ? SdfLayerRefPtr() : opened.front());
}

}  // namespace HX::Scene::Usd
