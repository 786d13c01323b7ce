#include "scene/usd/usd_layer_files.h"

#include <set>
#include <vector>

#include <pxr/ar/packageUtils.h>
#include <pxr/ar/resolver.h>
#include <pxr/sdf/layerUtils.h>

#include "foundation/regular_file.h"

namespace HX::Scene::Usd {

using namespace pxr;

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
