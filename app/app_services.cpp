// The App's scene, renderable, light, text and debug services: thin checks
// and conversions in front of the scene backend, the scene render system,
// the renderer and the rasteriser.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/app.h"
#include "asset/bvh_loader.h"
#include "render/rasterizer.h"
#include "scene/prim.h"
#include "scene/prim_path.h"
#include "scene/render_component.h"

namespace HX {

namespace {

// Checks and converts what callers pass in, then hands it to the subsystem that does the work.
// Mesh calls define a prim, fill it and register a renderable, whose handle the later update calls
// use; the raw float overloads validate their pointers and counts and go on to the typed ones.
// Calls that change which resources are in use also invalidate the resource manager's usage cache.
// Light setters edit the default light's prim or, without a scene, the renderer's light. Debug,
// text and skybox calls do nothing until a rasteriser exists.
constexpr const char* kDefaultLightPath = "/lights/default_directional";

glm::vec3 clamp01(const glm::vec3& v) { return glm::clamp(v, glm::vec3(0.0f), glm::vec3(1.0f)); }

// (x, y, z, w), divided by its norm; identity when the norm is not above 0.
glm::quat normalisedRotation(const glm::vec4& xyzw) {
  // For (0, 0, 2, 2) the norm is about 2.83, so z and w both become 0.707, a quarter turn about z.
  const float n = std::sqrt(xyzw.x * xyzw.x + xyzw.y * xyzw.y + xyzw.z * xyzw.z + xyzw.w * xyzw.w);
  // Written as a negated test so that a NaN norm gives the identity too.
  if (!(n > 0.0f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  return glm::quat(xyzw.w / n, xyzw.x / n, xyzw.y / n, xyzw.z / n);  // glm::quat takes (w, x, y, z)
}

// count consecutive matrices of 16 floats; rowMajor transposes each.
std::vector<glm::mat4> copyMatrices(const float* floats, size_t count, bool rowMajor) {
  std::vector<glm::mat4> out(count);
  for (size_t i = 0; i < count; ++i) {
    // glm stores a matrix as four consecutive columns, so the floats are taken as column-major
    // here. The source must hold 16 × count floats.
    std::memcpy(&out[i][0][0], floats + 16 * i, 16 * sizeof(float));
    // A row-major translation sits in floats 3, 7 and 11, the bottom row after the copy;
    // transposing moves it into column 3, where glm expects it.
    if (rowMajor) out[i] = glm::transpose(out[i]);
  }
  return out;
}

// Reads tightly packed vectors: two glm::vec3 take 6 consecutive floats, with no padding between
// them.
template <class Vec>
std::vector<Vec> copyVectors(const float* floats, size_t count) {
  constexpr size_t kWidth = sizeof(Vec) / sizeof(float);
  std::vector<Vec> out(count);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) std::memcpy(out.data(), floats, count * kWidth * sizeof(float));
  return out;
}

}  // namespace

// ---- Mesh prims and renderables ----

App::MeshPrimResult App::addMeshPrim(MeshPrimDesc desc) {
  // Tested before the scene is touched, so a rejected description leaves no prim behind.
  if (desc.material == nullptr || !scene || desc.path.empty()) return {};
  Scene::Prim* prim = scene->definePrim(desc.path, Scene::PrimType::MESH);
  if (prim == nullptr) return {};
  // The mesh is moved out of desc, which is this function's own copy; desc.meshData must not be
  // read after this.
  prim->setMeshData(std::make_shared<Scene::MeshData>(std::move(desc.meshData)));
  prim->setLocalTranslation(desc.translation);
  prim->setLocalRotation(normalisedRotation(desc.rotation));
  prim->setLocalScale(desc.scale);
  prim->setDisplayColorAlpha(desc.color);
  // Only the prim is handed over, not the mesh, so the mesh data has to be on the prim by now.
  const uint32_t handle = addRenderable(desc.material, prim, TransformSource::SCENE_GRAPH);
  if (handle != kInvalidRenderable) {
    setRenderableDoubleSided(handle, desc.doubleSided);
    setRenderableCastsShadow(handle, desc.castsShadow);
  }
  // The prim can be valid while the handle is kInvalidRenderable: a failed registration does not
  // take the prim out of the scene again.
  return {prim, handle};
}

// The geometry ends up in two places: the prim gets a plain copy without skinning data, and the
// renderer gets the whole skinned mesh. Only a translation is set on the prim, not a rotation or
// scale.
App::MeshPrimResult App::addSkinnedMeshPrim(Material* material, const std::string& path,
                                            Scene::SkinnedMeshData mesh, glm::vec3 translation, glm::vec4 color,
                                            bool castsShadow) {
  // The skinning data is checked up front, so that an unusable mesh does not leave an empty prim
  // in the scene.
  if (material == nullptr || !scene || path.empty() || !mesh.hasValidVertexSkinning()) return {};
  Scene::Prim* prim = scene->definePrim(path, Scene::PrimType::MESH);
  if (prim == nullptr) return {};
  // The skinning arrays stay with the skinned mesh, which goes on to the renderer.
  auto data = std::make_shared<Scene::MeshData>();
  // Copied, not moved, because mesh is still needed complete for addSkinnedRenderable below.
  data->positions = mesh.mesh.positions;
  data->normals = mesh.mesh.normals;
  data->uvs = mesh.mesh.uvs;
  data->tangents = mesh.mesh.tangents;
  data->indices = mesh.mesh.indices;
  prim->setMeshData(std::move(data));
  prim->setLocalTranslation(translation);
  prim->setDisplayColorAlpha(color);
  const uint32_t handle = addSkinnedRenderable(material, prim, mesh, TransformSource::SCENE_GRAPH);
  if (handle != kInvalidRenderable) setRenderableCastsShadow(handle, castsShadow);
  return {prim, handle};
}

// A null prim is refused because it is dereferenced below; the material is passed on unchecked.
// The caller gets a handle, or kInvalidRenderable when no component came back.
uint32_t App::addRenderable(Material* material, Scene::Prim* prim, TransformSource source) {
  if (prim == nullptr) return kInvalidRenderable;
  std::shared_ptr<Scene::RenderComponent> component = sceneRenderSystem.addRenderable(*prim, material, source);
  // Runs even when no component was created, so the cache is never left standing after an attempt.
  resourceManager.invalidateUsageCache();
  return component ? sceneRenderSystem.handle(*component) : kInvalidRenderable;
}

uint32_t App::addSkinnedRenderable(Material* material, Scene::Prim* prim, const Scene::SkinnedMeshData& mesh,
                                   TransformSource source) {
  if (prim == nullptr) return kInvalidRenderable;
  std::shared_ptr<Scene::RenderComponent> component =
      sceneRenderSystem.addSkinnedRenderable(*prim, material, mesh, source);
  resourceManager.invalidateUsageCache();
  return component ? sceneRenderSystem.handle(*component) : kInvalidRenderable;
}

// Order matters: the subtree's prims are recorded, then whatever refers to them is released, and
// only then are they removed from the scene. The root and unknown paths are refused.
bool App::removePrim(const std::string& path) {
  if (!scene || path.empty() || path == "/") return false;
  Scene::Prim* prim = scene->getPrimAtPath(path);
  if (prim == nullptr) return false;
  // Raw pointers, good only until scene->removePrim below; all uses of the list must stay above
  // that call.
  std::vector<Scene::Prim*> subtree;
  prim->traverse([&subtree](Scene::Prim* p) { subtree.push_back(p); });
  sceneRenderSystem.detachSubtree(*prim);
  // Follows the detaching of components and covers renderer entries that were registered for a
  // prim without one.
  for (Scene::Prim* p : subtree) renderer.removePrim(p);
  for (Scene::Prim* p : subtree) {
    // The active camera is known by path, so paths are compared. Removing a parent of the camera
    // clears it as well, since the list holds the whole subtree.
    if (p->getPath() == activeSceneCameraPath_) {
      activeSceneCameraPath_.clear();
      break;
    }
  }
  // The hover (last pick) goes with the selection, as the panels expect; a
  // force drag ends only when it holds a prim of the subtree.
  clearSelection();
  resetLastPick();
  // With /robot being removed, a drag on /robot/arm ends here, while a drag on /box goes on.
  if (forceDragActive && std::find(subtree.begin(), subtree.end(), forceDragPick.prim) != subtree.end())
    endForceDrag();
  // The last step, because the code above still reads the prims.
  const bool removed = scene->removePrim(path);
  if (removed) resourceManager.invalidateUsageCache();
  return removed;
}

// Goes through the path so that the full clean-up above runs for a pointer as well.
bool App::removePrim(Scene::Prim* prim) { return prim != nullptr && removePrim(prim->getPath()); }

// Removes one renderable and leaves the prim in the scene, unlike the two overloads above.
void App::removePrim(uint32_t handle, Scene::Prim* prim) {
  if (prim == nullptr) return;
  std::shared_ptr<Scene::RenderComponent> component = prim->getRenderComponent();
  // The component is removed only if it owns this handle. Another handle on the same prim goes
  // straight to the renderer and leaves the component alone.
  if (component && sceneRenderSystem.handle(*component) == handle) {
    prim->removeRenderComponent();  // its detach notification unregisters it
  } else {
    renderer.removePrim(handle, prim);
  }
  resourceManager.invalidateUsageCache();
}

// ---- Renderable updates ----

void App::updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms,
                                     const InstanceColors& colors) {
  renderer.updateRenderableTransforms(handle, transforms, colors);
}
bool App::getRenderableInstanceTransform(uint32_t handle, int instance, glm::mat4& out) const {
  return renderer.getRenderableInstanceTransform(handle, instance, out);
}
bool App::setRenderableInstanceTransform(uint32_t handle, int instance, const glm::mat4& transform) {
  return renderer.setRenderableInstanceTransform(handle, instance, transform);
}
void App::setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc) {
  renderer.setRenderableExternalBuffer(handle, desc);
}
void App::setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors) {
  renderer.setRenderableColors(handle, colors);
}
void App::setRenderableDoubleSided(uint32_t handle, bool doubleSided) {
  renderer.setRenderableDoubleSided(handle, doubleSided);
}
void App::setRenderableCastsShadow(uint32_t handle, bool castsShadow) {
  renderer.setRenderableCastsShadow(handle, castsShadow);
}
void App::setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff) {
  renderer.setRenderableAlphaMode(handle, mode, cutoff);
}
void App::setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role) {
  renderer.setRenderableTexture(handle, texture, role);
  // A new texture changes which resources are in use; the colour, shadow and alpha setters above
  // do not, so they leave the cache alone.
  resourceManager.invalidateUsageCache();
}
void App::setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot) {
  renderer.setRenderableTexture(handle, texture, slot);
  resourceManager.invalidateUsageCache();
}
void App::updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                   const std::vector<glm::vec3>& normals) {
  renderer.updateRenderableGeometry(handle, positions, normals);
}
void App::updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices) {
  renderer.updateRenderableSkinningMatrices(handle, matrices);
}

// Bad input is ignored without a report, and the renderable keeps its earlier instances.
void App::updateRenderableTransforms(uint32_t handle, const float* transforms, const float* colors, size_t count,
                                     size_t colorCount) {
  // A null pointer is accepted only together with a count of 0, which passes on an empty set.
  if (count > 0 && transforms == nullptr) return;
  if (colorCount > 0 && colors == nullptr) return;
  // Colours may be absent, a single one, or one per instance: for 100 instances, 0, 1 and 100 are
  // accepted and 2 is not.
  if (colorCount > 1 && colorCount != count) return;
  // Straight through: the instancer copies them once.
  updateRenderableTransforms(handle, InstanceMatrices(transforms, count),
                             InstanceColors(reinterpret_cast<const glm::vec4*>(colors), colorCount));
}

// Expects four floats per colour, so rgba must hold 4 × count values.
void App::setRenderableColors(uint32_t handle, const float* rgba, size_t count) {
  if (count > 0 && rgba == nullptr) return;
  setRenderableColors(handle, copyVectors<glm::vec4>(rgba, count));
}

void App::updateRenderableGeometry(uint32_t handle, const float* positions, const float* normals,
                                   size_t positionCount, size_t normalCount) {
  if (positionCount > 0 && positions == nullptr) return;
  // Normals are optional, but when given there must be exactly one per position; otherwise the
  // whole update is dropped, positions included.
  if (normalCount != 0 && (normalCount != positionCount || normals == nullptr)) return;
  updateRenderableGeometry(handle, copyVectors<glm::vec3>(positions, positionCount),
                           copyVectors<glm::vec3>(normals, normalCount));
}

// Takes row-major matrices and transposes them, whereas the vector overload passes glm matrices on
// as they are. The instance transforms above are not transposed either, so the two raw inputs
// differ in layout.
void App::updateRenderableSkinningMatrices(uint32_t handle, const float* matrices, size_t count) {
  if (matrices == nullptr) return;
  updateRenderableSkinningMatrices(handle, copyMatrices(matrices, count, true));
}

// ---- Default directional light ----

Scene::Prim* App::defaultDirectionalLightPrim() {
  // Not a plain lookup: it goes through definePrim, so calling a light setter can bring this prim
  // into the scene.
  return scene ? scene->definePrim(kDefaultLightPath, Scene::PrimType::LIGHT) : nullptr;
}

namespace {

// Reads the default light (its prim's, else the renderer's), lets change
// edit one field and writes the whole record back. Nothing before the
// renderer is bound: it has no light then.
template <class Change>
void editDefaultLight(Scene::Prim* prim, Renderer& renderer, Change&& change) {
  // With a prim the edit goes to the prim alone; the renderer's own light is not written here.
  if (prim != nullptr) {
    Scene::DirectionalLight light = prim->getDirectionalLight();
    change(light);
    prim->setDirectionalLight(light);
    return;
  }
  // The change is dropped, not stored for later, so a caller without a scene has to set the light
  // again once the rasteriser is there.
  if (renderer.getRasterizer() == nullptr) return;
  Scene::DirectionalLight light = renderer.light();
  change(light);
  renderer.setLight(light);
}

}  // namespace

void App::setLightDirection(const glm::vec3& direction) {
  const float length = glm::length(direction);
  // Too short to give a direction, and dividing by it could blow up; the light keeps its old one.
  if (length < 1e-4f) return;
  // Stored at unit length: (0, -3, 4) has length 5 and becomes (0, -0.6, 0.8).
  editDefaultLight(defaultDirectionalLightPrim(), renderer,
                   [&](Scene::DirectionalLight& light) { light.direction = direction / length; });
}
// Each channel is limited to 0..1, so (1.5, 0.5, -1) becomes (1, 0.5, 0). Brightness beyond that
// is set through the intensity, which has no upper limit.
void App::setLightColor(const glm::vec3& color) {
  editDefaultLight(defaultDirectionalLightPrim(), renderer,
                   [&](Scene::DirectionalLight& light) { light.color = clamp01(color); });
}
void App::setLightIntensity(float intensity) {
  // The comparison is false for NaN as well as for negative values, so both are stored as 0.
  editDefaultLight(defaultDirectionalLightPrim(), renderer,
                   [&](Scene::DirectionalLight& light) { light.intensity = intensity > 0.0f ? intensity : 0.0f; });
}
void App::setLightAmbient(const glm::vec3& ambient) {
  editDefaultLight(defaultDirectionalLightPrim(), renderer,
                   [&](Scene::DirectionalLight& light) { light.ambient = clamp01(ambient); });
}

// ---- Debug lines and points, text, skybox ----

void App::logDebugLines(const std::string& path, const std::vector<glm::vec3>& starts,
                        const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, float lineWidth,
                        bool hidden) {
  // Lines logged before the rasteriser exists are lost, not queued. The same holds for the points,
  // texts and skybox below.
  if (rasterizer) rasterizer->logDebugLines(path, starts, ends, colors, lineWidth, hidden);
}
void App::logDebugAxes(const std::string& path, const glm::mat4& transform, float length, float lineWidth,
                       bool hidden) {
  if (rasterizer) rasterizer->logDebugAxes(path, transform, length, lineWidth, hidden);
}
void App::logDebugAxes(const std::string& path, const glm::vec3& origin, const glm::vec3& xAxis,
                       const glm::vec3& yAxis, const glm::vec3& zAxis, float length, float lineWidth, bool hidden) {
  if (rasterizer) rasterizer->logDebugAxes(path, origin, xAxis, yAxis, zAxis, length, lineWidth, hidden);
}
void App::clearDebugLines(const std::string& path) {
  if (rasterizer) rasterizer->clearDebugLines(path);
}
void App::logDebugPoints(const std::string& path, std::span<const glm::vec3> points,
                         std::span<const glm::vec4> colors, float size, bool hidden, bool overlay) {
  if (rasterizer) rasterizer->logDebugPoints(path, points, colors, size, hidden, overlay);
}
void App::clearDebugPoints(const std::string& path) {
  if (rasterizer) rasterizer->clearDebugPoints(path);
}
void App::setWorldText(const std::string& name, const WorldTextDesc& desc) {
  if (rasterizer) rasterizer->setWorldText(name, desc);
}
void App::setWorldTextString(const std::string& name, std::string text) {
  // The string was taken by value, so it can be moved on without another copy.
  if (rasterizer) rasterizer->setWorldTextString(name, std::move(text));
}
void App::setWorldTextPosition(const std::string& name, const glm::vec3& position) {
  if (rasterizer) rasterizer->setWorldTextPosition(name, position);
}
void App::setWorldTextHidden(const std::string& name, bool hidden) {
  if (rasterizer) rasterizer->setWorldTextHidden(name, hidden);
}
void App::removeWorldText(const std::string& name) {
  if (rasterizer) rasterizer->removeWorldText(name);
}
void App::clearWorldText() {
  if (rasterizer) rasterizer->clearWorldText();
}
void App::setScreenText(const std::string& name, const ScreenTextDesc& desc) {
  if (rasterizer) rasterizer->setScreenText(name, desc);
}
void App::setScreenTextString(const std::string& name, std::string text) {
  if (rasterizer) rasterizer->setScreenTextString(name, std::move(text));
}
void App::setScreenTextPosition(const std::string& name, const glm::vec2& pixels) {
  if (rasterizer) rasterizer->setScreenTextPosition(name, pixels);
}
void App::setScreenTextHidden(const std::string& name, bool hidden) {
  if (rasterizer) rasterizer->setScreenTextHidden(name, hidden);
}
void App::removeScreenText(const std::string& name) {
  if (rasterizer) rasterizer->removeScreenText(name);
}
void App::clearScreenText() {
  if (rasterizer) rasterizer->clearScreenText();
}
void App::setSkybox(const std::string& imagePath) {
  // Passes the up axis as it is at this moment; changing upAxis afterwards does not reach the
  // skybox through this call.
  if (rasterizer) rasterizer->setSkybox(imagePath, upAxis);
}
void App::setSkybox(const std::vector<std::string>& faceImagePaths) {
  if (rasterizer) rasterizer->setSkybox(faceImagePaths, upAxis);
}

// ---- Up-axis conversions ----

glm::vec3 App::axisPos(const glm::vec3& v, UpAxis from, UpAxis to) const {
  if (from == to) return v;
  const int f = static_cast<int>(from);
  const int t = static_cast<int>(to);
  glm::vec3 w;
  // Shifts the components cyclically so that axis f lands on axis t, which relies on the
  // enumerators being 0 to 2. With f = 1 and t = 2, (1, 2, 3) gives w[2] = 2, w[0] = 3 and w[1] =
  // 1, so (3, 1, 2). A cyclic shift is a rotation, so handedness is kept; swapping two axes would
  // mirror the scene.
  for (int i = 0; i < 3; ++i) w[(t + i) % 3] = v[(f + i) % 3];
  return w;
}
glm::vec3 App::axisPos(float x, float y, float z, UpAxis from, UpAxis to) const {
  return axisPos(glm::vec3(x, y, z), from, to);
}
// Converts into the App's current up axis, so the result is stale once upAxis changes.
glm::vec3 App::upPos(const glm::vec3& v, UpAxis from) const { return axisPos(v, from, upAxis); }
glm::vec3 App::upPos(float x, float y, float z, UpAxis from) const {
  return axisPos(glm::vec3(x, y, z), from, upAxis);
}
// The vector part lies along the rotation axis, so it is converted like a position, and w, which
// holds the angle, stays. This works only because axisPos does not mirror; a mirroring map would
// also have to reverse the angle.
glm::quat App::axisQuat(const glm::quat& q, UpAxis from, UpAxis to) const {
  const glm::vec3 v = axisPos(glm::vec3(q.x, q.y, q.z), from, to);
  return glm::quat(q.w, v.x, v.y, v.z);
}
glm::quat App::axisQuat(float w, float x, float y, float z, UpAxis from, UpAxis to) const {
  return axisQuat(glm::quat(w, x, y, z), from, to);
}
glm::quat App::upQuat(const glm::quat& q, UpAxis from) const { return axisQuat(q, from, upAxis); }
glm::quat App::upQuat(float w, float x, float y, float z, UpAxis from) const {
  return axisQuat(glm::quat(w, x, y, z), from, upAxis);
}

// ---- Motion loading ----

Animation::SkeletonMotion App::loadBVHMotion(const std::string& path, float scale, const std::string& rootPath) {
  Animation::SkeletonMotion motion = Asset::BVHLoader::loadMotion(path, scale, false);
  std::string root = rootPath;
  // A given root path is used as it is. Otherwise the motion's own name is used, and failing that
  // the file name without extension: clips/walk.bvh gives "walk".
  if (root.empty()) {
    std::string name = motion.motionName();
    if (name.empty()) name = std::filesystem::path(path).stem().string();
    root = Scene::PrimPath::safeToken(std::move(name), "motion");
    // The token has no leading slash, and the scene needs an absolute path.
    root.insert(root.begin(), '/');
  }
  // Added to a given root path too, so "/actor" becomes "/actor/skeleton_tree". Motions that
  // resolve to the same root therefore share one tree path.
  root += "/skeleton_tree";
  // Loading also writes to the scene: the skeleton's prims are defined here, before the motion is
  // returned.
  Scene::defineSkeletonTree(scene.get(), root, *motion.tree());
  return motion;
}

}  // namespace HX
