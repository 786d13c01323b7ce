#pragma once
// Persistent debug segments (lines, arrows, coordinate axes) as real scene
// geometry: every segment is one instance of a shared unit mesh along +Y of
// length 1 (a capsule for lines, an arrow for arrows), posed by a 4x4
// instance transform that turns +Y onto the segment and stretches Y to its
// length. Three targets: the App's renderables (one prim, one renderable;
// returns its handle), a render component of that prim (returned for later
// updates), or the scene only (one child prim per segment named by its
// index, no renderable). Updates replace instance transforms and colours and
// create nothing.
//
// Segment colours: white without colours, the one colour for all, or one per
// segment. Segments shorter than 1e-6 are skipped (colours stay with their
// index). Raw arrays hold count xyz triples and colorCount RGBA quadruples,
// read and not kept. Argument errors are std::invalid_argument, raised
// before anything changes; a missing App, material or scene gives -1, an
// empty component or an empty list. Stateless; the App's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX {
class App;
class Material;
}  // namespace HX

namespace HX::Scene {

class Prim;
class RenderComponent;
class SceneBackend;

class DebugDraw {
 public:
  static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

  // App renderables.
  static uint32_t logLines(App* app, Material* material, const std::string& path, const float* starts,
                           const float* ends, const float* colors, size_t count, size_t colorCount, float radius,
                           int segments);
  static uint32_t logArrows(App* app, Material* material, const std::string& path, const float* starts,
                            const float* ends, const float* colors, size_t count, size_t colorCount, float radius,
                            int segments);
  static uint32_t logLines(App* app, Material* material, const std::string& path,
                           const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                           const std::vector<glm::vec4>& colors, float radius, int segments);
  static uint32_t logArrows(App* app, Material* material, const std::string& path,
                            const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                            const std::vector<glm::vec4>& colors, float radius, int segments);
  static std::shared_ptr<RenderComponent> logLineComponent(App* app, Material* material, const std::string& path,
                                                           const std::vector<glm::vec3>& starts,
                                                           const std::vector<glm::vec3>& ends,
                                                           const std::vector<glm::vec4>& colors, float radius,
                                                           int segments);
  static std::shared_ptr<RenderComponent> logArrowComponent(App* app, Material* material, const std::string& path,
                                                            const std::vector<glm::vec3>& starts,
                                                            const std::vector<glm::vec3>& ends,
                                                            const std::vector<glm::vec4>& colors, float radius,
                                                            int segments);
  // X red, Y green, Z blue, of length max(length, 1e-4), rotation (x, y, z,
  // w) normalised (zero: identity).
  static uint32_t logCoordinateAxes(App* app, Material* material, const std::string& path, const glm::vec3& origin,
                                    const glm::quat& rotation, float length, float radius, int segments);

  // Updates; a null App or handle -1 does nothing (nothing is checked).
  static void updateLines(App* app, uint32_t handle, const float* starts, const float* ends, const float* colors,
                          size_t count, size_t colorCount);
  static void updateArrows(App* app, uint32_t handle, const float* starts, const float* ends, const float* colors,
                           size_t count, size_t colorCount);
  static void updateLines(App* app, uint32_t handle, const std::vector<glm::vec3>& starts,
                          const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors);
  static void updateArrows(App* app, uint32_t handle, const std::vector<glm::vec3>& starts,
                           const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors);
  static void updateLines(App* app, RenderComponent& component, const std::vector<glm::vec3>& starts,
                          const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors);
  static void updateArrows(App* app, RenderComponent& component, const std::vector<glm::vec3>& starts,
                           const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors);

  // Scene only: prims path/0, path/1, ... (gaps for skipped segments), not
  // owned, in segment order.
  static std::vector<Prim*> logLines(SceneBackend* scene, const std::string& path,
                                     const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                                     const std::vector<glm::vec4>& colors, float radius, int segments);
  static std::vector<Prim*> logArrows(SceneBackend* scene, const std::string& path,
                                      const std::vector<glm::vec3>& starts, const std::vector<glm::vec3>& ends,
                                      const std::vector<glm::vec4>& colors, float radius, int segments);
  static std::vector<Prim*> logCoordinateAxes(SceneBackend* scene, const std::string& path, const glm::vec3& origin,
                                              const glm::quat& rotation, float length, float radius, int segments);

  // Instance transforms: midpoint (line) or start (arrow), +Y onto the
  // segment, Y scaled to its length. False, out untouched, below 1e-6.
  static bool makeLineTransform(const glm::vec3& start, const glm::vec3& end, glm::mat4& out);
  static bool makeArrowTransform(const glm::vec3& start, const glm::vec3& end, glm::mat4& out);
};

}  // namespace HX::Scene
