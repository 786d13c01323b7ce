#include "scene/scene_factory.h"

#include <stdexcept>

#include "scene/native_scene.h"

namespace HX::Scene {

std::unique_ptr<SceneBackend> SceneFactory::createBackend(BackendType type) {
  switch (type) {
    case BackendType::NATIVE:
      return std::make_unique<NativeScene>();
    case BackendType::USD:
      throw std::runtime_error("SceneFactory::createBackend: the USD scene backend is not built");
  }
  throw std::runtime_error("Unknown scene backend type");
}

}  // namespace HX::Scene
