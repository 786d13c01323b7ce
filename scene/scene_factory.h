#pragma once
// Creates the scene backend that the application asks for at start-up.

#include <memory>

#include "scene/scene_backend.h"

namespace HX::Scene {

class SceneFactory {
 public:
  // NATIVE gives a new NativeScene. Throws std::runtime_error for USD while
  // this build has no USD backend, and "Unknown scene backend type" for any
  // other value.
  static std::unique_ptr<SceneBackend> createBackend(BackendType type);
};

}  // namespace HX::Scene
