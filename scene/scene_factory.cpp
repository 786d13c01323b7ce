/*
 * Maps a backend type to a newly made scene owned by the caller; a value matching no case reaches
 * the final throw.
 */
#include "scene/scene_factory.h"

#include <stdexcept>

#include "scene/native_scene.h"
#include "scene/usd_scene.h"

namespace HX::Scene {

std::unique_ptr<SceneBackend> SceneFactory::createBackend(BackendType type) {
  switch (type) {
    case BackendType::NATIVE:
      return std::make_unique<NativeScene>();
    case BackendType::USD:
      return std::make_unique<USDScene>();
  }
  throw std::runtime_error("Unknown scene backend type");
}

}  // namespace HX::Scene
