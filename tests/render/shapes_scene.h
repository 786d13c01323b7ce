#pragma once
// The scene of the facade's scene tests, in the native scene backend, Y up:
// a 20 m grey ground at y = 0, a red unit cube, a green sphere and a blue
// capsule resting on it along x (vertex-colour material, display colours),
// and a directional light under "/lights" shining from above and to the
// side, so the shapes cast shadows onto the ground beside them. A camera
// looks at the row from the front and above.

#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "foundation/camera.h"
#include "render/material.h"
#include "render/scene_render_system.h"
#include "scene/native_scene.h"
#include "scene/prim.h"

namespace HX::Test {

struct ShapesScene {
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  // Toward the light: behind and above the row, so the shadows fall toward the camera.
  static inline const glm::vec3 kLightDirection = glm::normalize(glm::vec3(0.2f, 0.6f, -0.8f));

  ShapesScene() {
    ground = mesh("/ground", Scene::Prim::createPlaneData(20.0f, UpAxis::Y), {0, 0, 0}, {0.6f, 0.6f, 0.6f});
    cube = mesh("/shapes/cube", Scene::Prim::createCubeData(1.0f), {-1.5f, 0.5f, 0}, {0.9f, 0.1f, 0.1f});
    sphere = mesh("/shapes/sphere", Scene::Prim::createSphereData(0.5f, 32, 16), {0, 0.5f, 0}, {0.1f, 0.8f, 0.1f});
    capsule = mesh("/shapes/capsule", Scene::Prim::createCapsuleData(0.35f, 1.0f, UpAxis::Y, 24), {1.5f, 0.5f, 0},
                   {0.1f, 0.2f, 0.9f});
    sun = scene.definePrim("/lights/sun", Scene::PrimType::LIGHT);
    Scene::DirectionalLight light;
    light.direction = kLightDirection;
    light.intensity = 3.0f;
    light.ambient = glm::vec3(0.1f);
    sun->setDirectionalLight(light);
  }

  Scene::Prim* mesh(const std::string& path, Scene::MeshData data, const glm::vec3& at, const glm::vec3& color) {
    Scene::Prim* prim = scene.definePrim(path, Scene::PrimType::MESH);
    prim->setMeshData(std::make_shared<Scene::MeshData>(std::move(data)));
    prim->setLocalTranslation(at);
    prim->setDisplayColorAlpha(glm::vec4(color, 1.0f));
    return prim;
  }

  // Registers the ground and the three shapes (one batch each: their meshes differ).
  void registerWith(Scene::SceneRenderSystem& system) {
    for (Scene::Prim* prim : {ground, cube, sphere, capsule}) {
      system.addRenderable(*prim, &material, TransformSource::SCENE_GRAPH);
    }
  }

  // Where the ground receives the shadow of a point of the scene.
  static glm::vec3 shadowOnGround(const glm::vec3& point) {
    return point - kLightDirection * (point.y / kLightDirection.y);
  }

  // Pixel (x, y) of the image, y = 0 at the bottom row, as a world ray.
  Geometry::Ray rayThrough(float x, float y) const {
    const glm::mat4 inverse = glm::inverse(projection * view);
    const glm::vec2 ndc((x + 0.5f) / kWidth * 2.0f - 1.0f, (y + 0.5f) / kHeight * 2.0f - 1.0f);
    const glm::vec4 nearPoint = inverse * glm::vec4(ndc, -1.0f, 1.0f);
    const glm::vec4 farPoint = inverse * glm::vec4(ndc, 1.0f, 1.0f);
    const glm::vec3 origin = glm::vec3(nearPoint) / nearPoint.w;
    return {origin, glm::normalize(glm::vec3(farPoint) / farPoint.w - origin)};
  }
  // The image pixel a world point lands on (x right, y up from the bottom).
  glm::vec2 pixelOf(const glm::vec3& world) const {
    const glm::vec4 clip = projection * view * glm::vec4(world, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {(ndc.x * 0.5f + 0.5f) * kWidth - 0.5f, (ndc.y * 0.5f + 0.5f) * kHeight - 0.5f};
  }

  Scene::NativeScene scene;
  VertexColorMaterial material;
  Scene::Prim* ground = nullptr;
  Scene::Prim* cube = nullptr;
  Scene::Prim* sphere = nullptr;
  Scene::Prim* capsule = nullptr;
  Scene::Prim* sun = nullptr;
  Camera camera = [] {
    Camera c(glm::vec3(0.0f, 3.0f, 6.0f), glm::vec3(0.0f, 0.3f, 0.0f), UpAxis::Y);
    c.updateProjMatrix(kWidth, kHeight);
    return c;
  }();
  glm::mat4 view = camera.viewMatrix;
  glm::mat4 projection = camera.projMatrix;
};

}  // namespace HX::Test
