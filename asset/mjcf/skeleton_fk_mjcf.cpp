// SkeletonFK::fromMJCF lives in hx_asset: it needs the MJCF importer, and the
// animation library must not depend on the importers.

#include "animation/skeleton_fk.h"
#include "asset/mjcf/mjcf_loader.h"

namespace HX::Animation {

SkeletonFK SkeletonFK::fromMJCF(const std::string& path, float scale, const std::string& order) {
  // Scale 1 and the files' own convention: the display scale is applied by
  // the users of the pose, never to the description.
  const HX::Asset::ArticulationDesc desc =
      HX::Asset::MJCFLoader::load(path, 1.0f, order, HX::Utils::CoordinateSystem::Z_UP_X_FORWARD);
  return fromData(desc, scale);
}

}  // namespace HX::Animation
