#include "render/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>

#include "scene/prim.h"

namespace HX {

namespace {

const char* sourceName(TransformSource source) {
  return source == TransformSource::EXTERNAL_BUFFER ? "ExternalBuffer" : "SceneGraph";
}

// Indices past the vertex count would make the GPU read out of range.
bool indicesInRange(const Scene::MeshData& mesh) {
  const auto vertexCount = mesh.positions.size();
  return std::all_of(mesh.indices.begin(), mesh.indices.end(), [&](uint32_t i) { return i < vertexCount; });
}

// std140 image of light_uniforms; entries past the uploaded counts stay zero.
struct LightBlock {
  glm::vec4 direction;  // view space, w = 0
  glm::vec4 color;      // colour x intensity, w = 1
  glm::vec4 ambient;    // w = 0
  glm::vec4 pointPosition[4];  // view space, w = max(range, 1e-4)
  glm::vec4 pointColor[4];     // w = 1
  glm::vec4 spotPosition[2];   // view space, w = max(range, 1e-4)
  glm::vec4 spotDirection[2];  // view space, w = cos(smaller cone angle)
  glm::vec4 spotColor[2];      // w = cos(larger cone angle)
  glm::ivec4 counts;           // x points, y spots
};
static_assert(offsetof(LightBlock, pointPosition) == 48 && offsetof(LightBlock, pointColor) == 112 &&
              offsetof(LightBlock, spotPosition) == 176 && offsetof(LightBlock, spotDirection) == 208 &&
              offsetof(LightBlock, spotColor) == 240 && offsetof(LightBlock, counts) == 272 &&
              sizeof(LightBlock) == Rasterizer::kLightBlockSize);

constexpr float kMinLightRange = 1e-4f;

// The stored direction when usable, else the default: a zero or non-finite
// direction would turn every lit pixel and shadow matrix into NaN.
glm::vec3 usableLightDirection(const glm::vec3& d) {
  const float length = glm::length(d);
  if (!std::isfinite(length) || length <= 1e-6f) return Scene::kDefaultDirectionalLightDirection;
  return d / length;
}

std::unique_ptr<Backend::Buffer> createUniformBuffer(Backend::GraphicsDevice& device, uint64_t size,
                                                     const char* label, int bindingPoint) {
  Backend::BufferDesc desc;
  desc.size = size;
  desc.usage = Backend::BufferUsage::UNIFORM | Backend::BufferUsage::COPY_DST;
  desc.label = label;
  const std::vector<uint8_t> zeros(size, 0);
  auto buffer = device.createBuffer(desc, zeros.data());
  device.bindUniformBuffer(buffer.get(), bindingPoint);
  return buffer;
}

}  // namespace

Rasterizer::Rasterizer(Backend::GraphicsDevice* device) : device(device) {
  if (!device) throw std::invalid_argument("ForwardPass requires a graphics device");
  cameraUniforms = createUniformBuffer(*device, kCameraBlockSize, "camera_uniforms", 0);
  lightUniforms = createUniformBuffer(*device, kLightBlockSize, "light_uniforms", 1);
  shadowUniforms = createUniformBuffer(*device, kShadowBlockSize, "shadow_uniforms", 2);
  updateShadowUBO(0.0f);
}

// ---- Directional shadows ---------------------------------------------------------

int32_t Rasterizer::_cascadeCount() const { return std::clamp(cascadeCount, 1, 4); }

glm::vec4 Rasterizer::computeCascadeSplits(const Camera& camera) const {
  const float n = camera.getNearPlane() > 0.001f ? camera.getNearPlane() : 0.001f;
  const float f = std::max(std::min(shadowDistance, camera.getFarPlane()), n + 0.001f);
  const float lambda = std::clamp(cascadeLambda, 0.0f, 1.0f);
  const int count = _cascadeCount();
  glm::vec4 splits(0.0f);
  for (int i = 1; i <= count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(count);
    splits[i - 1] = lambda * n * std::pow(f / n, t) + (1.0f - lambda) * (n + t * (f - n));
  }
  return splits;
}

glm::mat4 Rasterizer::computeLightSpaceMatrix(const Camera& camera, UpAxis up, float nearDistance,
                                              float farDistance, int snapResolution) {
  const glm::vec3 d = usableLightDirection(light.direction);
  const bool zUp = up == UpAxis::Z;
  const float along = zUp ? d.z : d.y;
  const glm::vec3 lightUp = std::abs(along) < 0.99f ? (zUp ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0))
                                                    : glm::vec3(1, 0, 0);
  if (!(nearDistance > 0.001f)) nearDistance = 0.001f;
  farDistance = std::max(farDistance, nearDistance + 0.001f);

  const std::array<glm::vec3, 8> corners = camera.getFrustumPos(nearDistance, farDistance);
  glm::vec3 center(0.0f);
  for (const glm::vec3& c : corners) center += c;
  center /= 8.0f;
  const float range = farDistance - nearDistance;
  const glm::mat4 view = glm::lookAtRH(center + d * std::max(range, 10.0f), center, lightUp);

  float minX = std::numeric_limits<float>::max(), minY = minX, minZ = minX;
  float maxX = -minX, maxY = -minX, maxZ = -minX;
  float radius = 0.0f;
  for (const glm::vec3& c : corners) {
    const glm::vec3 v = glm::vec3(view * glm::vec4(c, 1.0f));
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
    radius = std::max(radius, glm::length(c - center));
  }
  const float zPad = std::max(range * 0.25f, 5.0f);
  glm::mat4 projection;
  if (tightShadowFit) {
    const float margin = std::max(range * 0.05f, 1.0f);
    minX -= margin, maxX += margin, minY -= margin, maxY += margin;
    shadowExtent = std::max((maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    projection = glm::orthoRH_NO(minX, maxX, minY, maxY, -maxZ - zPad, -minZ + zPad);
  } else {
    const float h = radius + std::max(range * 0.25f, 2.0f);
    shadowExtent = h;
    projection = glm::orthoRH_NO(-h, h, -h, h, -maxZ - zPad, -minZ + zPad);
  }
  glm::mat4 m = projection * view;

  // Snap the world origin to whole texels so the grid stays put while the
  // camera moves by less than a texel.
  const float halfRes = static_cast<float>(snapResolution > 0 ? snapResolution : shadowMapSize) * 0.5f;
  const glm::vec4 origin = m * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  const glm::vec2 texel = glm::vec2(origin) * halfRes;
  const glm::vec2 offset = (glm::round(texel) - texel) / halfRes;
  m[3][0] += offset.x;
  m[3][1] += offset.y;
  return m;
}

glm::mat4 Rasterizer::computeLightSpaceMatrix(const Camera& camera, UpAxis up) {
  return computeLightSpaceMatrix(camera, up, camera.getNearPlane(), std::min(shadowDistance, camera.getFarPlane()));
}

void Rasterizer::_writeShadowBlock(const glm::mat4 (&matrices)[4], const glm::vec4& splits,
                                   const glm::vec4& extents, const glm::vec4& sizes, const glm::vec4& params) {
  // Six regions, each its own upload, in block order.
  shadowUniforms->setData(matrices, sizeof(matrices), 0);
  shadowUniforms->setData(glm::value_ptr(splits), 16, 256);
  shadowUniforms->setData(glm::value_ptr(extents), 16, 272);
  shadowUniforms->setData(glm::value_ptr(sizes), 16, 288);
  // As stored, unless unusable (then the direction the light is drawn with).
  const float length = glm::length(light.direction);
  const glm::vec3 stored = std::isfinite(length) && length > 1e-6f ? light.direction : usableLightDirection(light.direction);
  const glm::vec4 direction(stored, shadowFilterParam);
  shadowUniforms->setData(glm::value_ptr(direction), 16, 304);
  shadowUniforms->setData(glm::value_ptr(params), 16, 320);
}

void Rasterizer::updateShadowUBO(float value) {
  const auto pcf = static_cast<float>(std::clamp(pcfSamples, 1, 16));
  if (useCascades && shadowTexture && shadowDistance > 0.0f) {
    const glm::vec4 sizes(cascadeSizes[0], cascadeSizes[1], cascadeSizes[2], cascadeSizes[3]);
    _writeShadowBlock(cascadeMatrices, cascadeSplits, cascadeExtents, sizes,
                      glm::vec4(pcf, static_cast<float>(_cascadeCount()), 1.0f, 0.0f));
    return;
  }
  const glm::mat4 matrices[4] = {lightSpaceMatrix, glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
  _writeShadowBlock(matrices, cascadeSplits, glm::vec4(value, 0, 0, 0), glm::vec4(static_cast<float>(shadowMapSize)),
                    glm::vec4(pcf, 0, 0, 0));
}

void Rasterizer::updateShadowPassUBO(const glm::mat4& matrix, float extent) {
  const glm::mat4 matrices[4] = {matrix, glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
  _writeShadowBlock(matrices, glm::vec4(0.0f), glm::vec4(extent, 0, 0, 0),
                    glm::vec4(static_cast<float>(shadowMapSize), 0, 0, 0),
                    glm::vec4(static_cast<float>(std::clamp(pcfSamples, 1, 16)), 0, 0, 0));
}

void Rasterizer::setShadowMap(Backend::Texture* texture, const glm::mat4& lightSpace, float filterParam,
                              float distance) {
  shadowTexture = texture;
  lightSpaceMatrix = lightSpace;
  shadowFilterParam = filterParam;
  shadowDistance = distance;
  shadowExtent = distance;
  updateShadowUBO(texture ? distance : 0.0f);
}

// ---- Frame data ----------------------------------------------------------------

void Rasterizer::updateFrameData(const glm::mat4& view, const glm::mat4& projection) {
  frustum = Geometry::Frustum::fromViewProjection(projection * view);
  cameraUniforms->setData(glm::value_ptr(view), sizeof(glm::mat4), 0);
  cameraUniforms->setData(glm::value_ptr(projection), sizeof(glm::mat4), sizeof(glm::mat4));
  _uploadLights(view);
  for (auto& [key, batch] : instancers) batch.instancer.update();
}

void Rasterizer::_uploadLights(const glm::mat4& view) {
  const glm::mat3 rotation(view);
  LightBlock block{};
  block.direction = glm::vec4(glm::normalize(rotation * usableLightDirection(light.direction)), 0.0f);
  block.color = glm::vec4(light.color * light.intensity, 1.0f);
  block.ambient = glm::vec4(light.ambient, 0.0f);
  const size_t points = std::min(pointLights.size(), kMaxPointLights);
  for (size_t i = 0; i < points; ++i) {
    const Scene::PointLight& p = pointLights[i];
    block.pointPosition[i] = glm::vec4(glm::vec3(view * glm::vec4(p.position, 1.0f)), std::max(p.range, kMinLightRange));
    block.pointColor[i] = glm::vec4(p.color * p.intensity, 1.0f);
  }
  const size_t spots = std::min(spotLights.size(), kMaxSpotLights);
  for (size_t i = 0; i < spots; ++i) {
    const Scene::SpotLight& s = spotLights[i];
    const glm::vec3 d = glm::length(s.direction) <= 1e-4f ? glm::vec3(0.0f, 0.0f, -1.0f) : s.direction;
    const float smaller = std::min(s.innerConeAngle, s.outerConeAngle);
    const float larger = std::max(s.innerConeAngle, s.outerConeAngle);
    block.spotPosition[i] = glm::vec4(glm::vec3(view * glm::vec4(s.position, 1.0f)), std::max(s.range, kMinLightRange));
    block.spotDirection[i] = glm::vec4(glm::normalize(rotation * d), std::cos(smaller));
    block.spotColor[i] = glm::vec4(s.color * s.intensity, std::cos(larger));
  }
  block.counts = glm::ivec4(static_cast<int>(points), static_cast<int>(spots), 0, 0);

  // Uploaded field by field, in block order.
  const auto put = [&](const auto& field) {
    const auto* base = reinterpret_cast<const uint8_t*>(&block);
    const auto* at = reinterpret_cast<const uint8_t*>(&field);
    lightUniforms->setData(at, sizeof(field), static_cast<uint64_t>(at - base));
  };
  put(block.direction);
  put(block.color);
  put(block.ambient);
  put(block.pointPosition);
  put(block.pointColor);
  put(block.spotPosition);
  put(block.spotDirection);
  put(block.spotColor);
  put(block.counts);
}

Rasterizer::~Rasterizer() = default;

// ---- Registration ------------------------------------------------------------

template <typename Init>
uint32_t Rasterizer::_addRenderable(Material* material, Scene::Prim* prim, TransformSource source, Init&& init) {
  if (!material || !prim) return kInvalidHandle;
  const std::shared_ptr<Scene::MeshData> mesh = prim->resolveMeshData();
  if (!mesh || mesh->positions.empty() || mesh->indices.empty()) return kInvalidHandle;

  // The newest generation of the triple is the only one that may be live.
  InstancerKey key{mesh.get(), material, source, 0};
  auto newest = instancers.upper_bound(InstancerKey{key.mesh, material, source, std::numeric_limits<uint32_t>::max()});
  Batch* batch = nullptr;
  if (newest != instancers.begin()) {
    --newest;
    const InstancerKey& k = newest->first;
    if (k.mesh == key.mesh && k.material == material && k.source == source) {
      key.generation = k.generation;
      if (newest->second.live() && newest->second.mesh.lock() == mesh) {
        batch = &newest->second;
      } else {
        ++key.generation;  // the address now names another mesh or material
      }
    }
  }
  if (!batch) {
    if (!indicesInRange(*mesh)) {
      std::cerr << "Error: mesh of prim '" << prim->getPath() << "' has indices past its " << mesh->positions.size()
                << " vertices; not registered\n";
      return kInvalidHandle;
    }
    batch = &instancers[key];
    batch->mesh = mesh;
    batch->materialAlive = material->lifetimeToken();
    init(batch->instancer, *mesh);
  }

  registerPrimSource(prim, source);
  batch->instancer.addPrim(prim);

  auto [entry, inserted] = handles.try_emplace(key, static_cast<uint32_t>(renderables.size()));
  if (inserted) {
    renderables.push_back(&batch->instancer);
    renderableBatches_.push_back(batch);
  }
  return entry->second;
}

uint32_t Rasterizer::addRenderable(Material* material, Scene::Prim* prim, TransformSource source) {
  return _addRenderable(material, prim, source, [&](MeshInstancer& instancer, const Scene::MeshData& mesh) {
    instancer.init(device, mesh, source, material);
  });
}

uint32_t Rasterizer::addSkinnedRenderable(Material* material, Scene::Prim* prim,
                                          const Scene::SkinnedMeshData& skinned, TransformSource source) {
  if (!skinned.hasValidVertexSkinning()) return kInvalidHandle;
  return _addRenderable(material, prim, source, [&](MeshInstancer& instancer, const Scene::MeshData&) {
    instancer.init(device, skinned, source, material);
  });
}

void Rasterizer::registerPrimSource(Scene::Prim* prim, TransformSource source) {
  if (!prim) return;
  PrimSourceRegistrations& entry = primRegistrations[prim];
  const bool external = source == TransformSource::EXTERNAL_BUFFER;
  uint32_t& mine = external ? entry.externalBufferCount : entry.sceneGraphCount;
  const uint32_t other = external ? entry.sceneGraphCount : entry.externalBufferCount;
  if (other != 0) {
    const TransformSource existing = external ? TransformSource::SCENE_GRAPH : TransformSource::EXTERNAL_BUFFER;
    throw std::runtime_error("Prim '" + prim->getPath() + "' is already registered with " + sourceName(existing) +
                             "; cannot also register it with " + sourceName(source));
  }
  ++mine;
}

void Rasterizer::unregisterPrimSource(Scene::Prim* prim, TransformSource source) {
  auto it = primRegistrations.find(prim);
  if (it == primRegistrations.end()) return;
  uint32_t& count =
      source == TransformSource::EXTERNAL_BUFFER ? it->second.externalBufferCount : it->second.sceneGraphCount;
  if (count > 0) --count;
  if (it->second.sceneGraphCount == 0 && it->second.externalBufferCount == 0) primRegistrations.erase(it);
}

bool Rasterizer::getPrimTransformSource(const Scene::Prim* prim, TransformSource& out) const {
  auto it = primRegistrations.find(prim);
  if (it == primRegistrations.end()) return false;
  out = it->second.externalBufferCount != 0 ? TransformSource::EXTERNAL_BUFFER : TransformSource::SCENE_GRAPH;
  return true;
}

void Rasterizer::removePrim(Scene::Prim* prim) {
  if (!prim) return;
  for (auto& [key, batch] : instancers) batch.instancer.removePrim(prim);
  primRegistrations.erase(prim);
}

void Rasterizer::removePrim(uint32_t handle, Scene::Prim* prim) {
  MeshInstancer* batch = _at(handle);
  if (!batch) return;
  unregisterPrimSource(prim, batch->transformSource);
  batch->removePrim(prim);
}

// ---- Per-renderable settings ---------------------------------------------------

void Rasterizer::setRenderableDoubleSided(uint32_t handle, bool doubleSided) {
  if (MeshInstancer* b = _at(handle)) b->doubleSided = doubleSided;
}

void Rasterizer::setRenderableCastsShadow(uint32_t handle, bool castsShadow) {
  if (MeshInstancer* b = _at(handle)) b->castsShadow = castsShadow;
}

void Rasterizer::setRenderableAlphaMode(uint32_t handle, AlphaMode mode, float cutoff) {
  if (MeshInstancer* b = _at(handle)) b->setAlphaMode(mode, cutoff);
}

void Rasterizer::setRenderableTexture(uint32_t handle, Backend::Texture* texture, int slot) {
  MeshInstancer* b = _at(handle);
  if (!b) return;
  auto& overrides = b->textureOverrides;
  auto it = std::find_if(overrides.begin(), overrides.end(), [&](const auto& pair) { return pair.second == slot; });
  if (it != overrides.end()) {
    it->first = texture;
  } else {
    overrides.emplace_back(texture, slot);
  }
}

void Rasterizer::setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role) {
  setRenderableTexture(handle, texture, textureSlotForRole(role));
}

void Rasterizer::setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors) {
  if (MeshInstancer* b = _at(handle)) b->setColors(colors);
}

void Rasterizer::updateRenderableTransforms(uint32_t handle, const std::vector<glm::mat4>& transforms,
                                            const std::vector<glm::vec4>* colors) {
  if (MeshInstancer* b = _at(handle)) b->updateFromTransforms(transforms, colors);
}

void Rasterizer::setRenderableExternalBuffer(uint32_t handle, const ExternalBufferDesc& desc) {
  if (MeshInstancer* b = _at(handle)) b->setExternalBuffer(desc);
}

bool Rasterizer::getRenderableInstanceTransform(uint32_t handle, int instance, glm::mat4& out) const {
  const MeshInstancer* b = _at(handle);
  return b && b->getInstanceTransform(instance, out);
}

bool Rasterizer::setRenderableInstanceTransform(uint32_t handle, int instance, const glm::mat4& transform) {
  MeshInstancer* b = _at(handle);
  if (!b || b->transformSource != TransformSource::EXTERNAL_BUFFER) return false;
  return b->setInstanceTransform(instance, transform);
}

void Rasterizer::updateRenderableGeometry(uint32_t handle, const std::vector<glm::vec3>& positions,
                                          const std::vector<glm::vec3>& normals) {
  if (MeshInstancer* b = _at(handle)) b->updateGeometry(positions, normals);
}

void Rasterizer::updateRenderableSkinningMatrices(uint32_t handle, const std::vector<glm::mat4>& matrices) {
  if (MeshInstancer* b = _at(handle)) b->updateRenderableSkinningMatrices(matrices);
}

// ---- GPU-resident transforms -----------------------------------------------------

std::vector<Sim::GpuArrayView> Rasterizer::mapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles,
                                                                             int instanceCount, int deviceId,
                                                                             uint64_t stream) {
  // Every handle is checked first so that a bad one leaves no batch prepared
  // with transforms nobody will write.
  for (uint32_t h : handles) {
    if (!_at(h)) throw std::out_of_range("invalid renderable handle for CUDA map");
  }
  std::vector<Backend::Buffer*> buffers;
  buffers.reserve(handles.size());
  for (uint32_t h : handles) {
    renderables[h]->prepareDirectCudaTransforms(instanceCount);
    buffers.push_back(renderables[h]->instanceTransformBuffer.get());
  }
  std::vector<Sim::GpuArrayView> views;
  bool mapped = false;
  try {
    mapped = device->mapCudaBuffers(buffers, views, static_cast<uint64_t>(std::max(instanceCount, 0)), 64, deviceId,
                                    stream);
  } catch (...) {
    for (uint32_t h : handles) renderables[h]->prepareDirectCudaTransforms(0);
    throw;
  }
  if (!mapped) {
    // Nothing wrote the prepared transforms: draw nothing rather than garbage.
    for (uint32_t h : handles) renderables[h]->prepareDirectCudaTransforms(0);
    throw std::runtime_error("graphics backend cannot map CUDA transform buffers");
  }
  return views;
}

void Rasterizer::unmapRenderableCudaTransformBuffers(const std::vector<uint32_t>& handles, int deviceId,
                                                     uint64_t stream) {
  std::vector<Backend::Buffer*> buffers;
  buffers.reserve(handles.size());
  for (uint32_t h : handles) {
    MeshInstancer* b = _at(h);
    if (!b) throw std::out_of_range("invalid renderable handle for CUDA unmap");
    buffers.push_back(b->instanceTransformBuffer.get());
  }
  device->unmapCudaBuffers(buffers, deviceId, stream);
}

// ---- Picking -------------------------------------------------------------------

RayPickResult Rasterizer::rayPick(const Geometry::Ray& ray) const {
  RayPickResult result;
  for (uint32_t handle = 0; handle < renderables.size(); ++handle) {
    const MeshInstancer* batch = renderables[handle];
    if (!batch || !renderableBatches_[handle]->live()) continue;
    int instance = -1;
    float distance = 0.0f;
    Geometry::AABB bounds{};
    Scene::Prim* prim = nullptr;
    if (!batch->findRayIntersection(ray, instance, distance, &bounds, &prim, true)) continue;
    if (!(distance < result.distance)) continue;  // ties keep the lower handle
    result.hit = true;
    result.handle = handle;
    result.instance_index = instance;
    result.transform_source = batch->transformSource;
    result.prim = batch->transformSource == TransformSource::SCENE_GRAPH ? prim : nullptr;
    result.distance = distance;
    result.position = ray.origin + ray.direction * distance;
    result.bounds = bounds;
  }
  return result;
}

bool Rasterizer::buildPrimSelection(Scene::Prim* prim, RayPickResult& result) const {
  result = RayPickResult{};
  result.distance = 0.0f;
  for (uint32_t handle = 0; handle < renderables.size(); ++handle) {
    const MeshInstancer* batch = renderables[handle];
    if (!batch || batch->transformSource != TransformSource::SCENE_GRAPH) continue;
    int instance = -1;
    Geometry::AABB bounds{};
    if (!batch->findPrimInstance(prim, instance, &bounds)) continue;
    result.hit = true;
    result.handle = handle;
    result.instance_index = instance;
    result.prim = prim;
    result.bounds = bounds;
    return true;
  }
  return false;
}

// ---- Render hooks ------------------------------------------------------------------

uint64_t Rasterizer::addRenderHook(RenderHookPhase phase, RenderHookCallback callback) {
  if (!callback) throw std::invalid_argument("render hook callback is empty");
  const auto index = static_cast<size_t>(phase);
  if (index >= 2) throw std::invalid_argument("render hook phase is invalid");
  const uint64_t id = nextRenderHookId++;
  renderHooks[index].push_back(std::make_shared<RenderHookEntry>(RenderHookEntry{id, std::move(callback)}));
  return id;
}

bool Rasterizer::removeRenderHook(uint64_t id) {
  if (id == 0) return false;
  for (auto& list : renderHooks) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry->id == id; });
    if (it == list.end()) continue;
    list.erase(it);
    return true;
  }
  return false;
}

void Rasterizer::recordRenderHooks(RenderHookPhase phase, Backend::RenderTarget* target) {
  const auto index = static_cast<size_t>(phase);
  if (!target || index >= 2 || renderHooks[index].empty()) return;
  // The walk runs over a snapshot: hooks may change the lists, and the
  // snapshot keeps a hook alive that removes itself while it runs.
  const std::vector<std::shared_ptr<RenderHookEntry>> snapshot = renderHooks[index];
  auto encoder = device->createCommandEncoder();
  auto pass = encoder->beginRenderPass(target, Backend::ProfilePassOptions{device->profileContext().get(), "render/hooks"});
  RenderHookContext context{pass.get(), target, nullptr, viewportWidth, viewportHeight};
  const auto& live = renderHooks[index];
  for (const auto& entry : snapshot) {
    if (std::find(live.begin(), live.end(), entry) == live.end()) continue;  // removed meanwhile
    entry->callback(context);
  }
  pass->end();
  auto commands = encoder->finish();
  device->submit(*commands);
}

// ---- Inspection ------------------------------------------------------------------

MeshInstancer* Rasterizer::renderable(uint32_t handle) const { return _at(handle); }

bool Rasterizer::isRenderableLive(uint32_t handle) const {
  return handle < renderableBatches_.size() && renderableBatches_[handle]->live();
}

}  // namespace HX
