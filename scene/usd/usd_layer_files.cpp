#include "scene/usd/usd_layer_files.h"

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <pxr/ar/packageUtils.h>
#include <pxr/ar/resolver.h>
#include <pxr/sdf/layerUtils.h>

#include "foundation/regular_file.h"

namespace HX::Scene::Usd {

using namespace pxr;

namespace {

// The first child that a prim, variant set or variant of `layer` names in
// its children list but the layer holds no spec for, described, or an empty
// string. Only a damaged usdc can name one, and OpenUSD's own walks of a
// layer (its asset dependencies among them) end the process dereferencing
// it. The walk follows the lists from the root, as those walks do.
std::string unheldChild(const SdfLayerRefPtr& layer) {
  std::vector<SdfPath> pending{SdfPath::AbsoluteRootPath()};
  while (!pending.empty()) {
    const SdfPath at = std::move(pending.back());
    pending.pop_back();
    const auto names = [&](const TfToken& field) { return layer->GetFieldAs<TfTokenVector>(at, field); };
    std::vector<std::tuple<const TfToken*, TfToken, SdfPath>> children;  // list, name, the child's path
    if (const auto [set, variant] = at.GetVariantSelection(); at.IsPrimVariantSelectionPath() && variant.empty()) {
      for (const TfToken& name : names(SdfChildrenKeys->VariantChildren)) {
        children.emplace_back(&SdfChildrenKeys->VariantChildren, name,
                              at.GetParentPath().AppendVariantSelection(set, name.GetString()));
      }
    } else {
      for (const TfToken& name : names(SdfChildrenKeys->PrimChildren)) {
        children.emplace_back(&SdfChildrenKeys->PrimChildren, name, at.AppendChild(name));
      }
      for (const TfToken& name : names(SdfChildrenKeys->VariantSetChildren)) {
        children.emplace_back(&SdfChildrenKeys->VariantSetChildren, name,
                              at.AppendVariantSelection(name.GetString(), ""));
      }
    }
    for (auto& [list, name, child] : children) {
      if (child.IsEmpty() || !layer->HasSpec(child)) {
        return "the " + list->GetString() + " of <" + at.GetString() + "> name '" + name.GetString() +
               "', which it holds no spec for";
      }
      pending.push_back(std::move(child));
    }
  }
  return {};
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
    if (std::string child = unheldChild(layer); !child.empty()) {
      *problem = "layer " + layerPath + " is damaged: " + child;
      return nullptr;
    }
    for (const std::string& asset : layer->GetCompositionAssetDependencies()) {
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
