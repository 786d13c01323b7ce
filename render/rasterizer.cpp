/*
 * Draws batches of instanced meshes through a chain of GPU passes and keeps the registry that maps
 * integer handles to those batches. Registration groups prims by mesh, material and transform
 * source; a handle indexes three parallel vectors that refer into the batch map. In a frame,
 * renderShadowMap leaves shadow matrices and a depth texture behind, and updateFrameData stores
 * the frustum and uploads camera and lights. Both belong before render, which reads that state
 * while drawing opaque batches, sky, transparent batches and overlays in turn. Each pass collects
 * or prepares its draws first, then records and submits them through _submitPass.
 */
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
  // With 3 vertices, indices 0 to 2 pass and 3 fails. An empty index list passes here, so
  // _addRenderable rejects it separately.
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
// The offsets follow from 16-byte vectors: three of them put pointPosition at 48, and four more
// put pointColor at 112. _uploadLights uses these C++ offsets as buffer offsets, so a reordered or
// resized field would land in the wrong place on the GPU; the assertion stops the build instead.
static_assert(offsetof(LightBlock, pointPosition) == 48 && offsetof(LightBlock, pointColor) == 112 &&
              offsetof(LightBlock, spotPosition) == 176 && offsetof(LightBlock, spotDirection) == 208 &&
              offsetof(LightBlock, spotColor) == 240 && offsetof(LightBlock, counts) == 272 &&
              sizeof(LightBlock) == Rasterizer::kLightBlockSize);

// Floor for the range stored in a light's w component, so a range of zero or below is uploaded as
// a small positive number.
constexpr float kMinLightRange = 1e-4f;

// The stored direction when usable, else the default: a zero or non-finite
// direction would turn every lit pixel and shadow matrix into NaN.
glm::vec3 usableLightDirection(const glm::vec3& d) {
  const float length = glm::length(d);
  // The finite test also catches finite vectors whose squared length overflows: a component of
  // 1e20 squares past the float maximum, giving an infinite length and so the default direction.
  if (!std::isfinite(length) || length <= 1e-6f) return Scene::kDefaultDirectionalLightDirection;
  return d / length;
}

// Creates the block filled with zeros, so a read before the first upload sees defined values, and
// attaches it to its binding point. The caller owns the returned buffer; the device receives a raw
// pointer for the binding.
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

// The order of the steps matters. The passes receive raw pointers to the uniform buffers and
// shadow framebuffers, so these must exist first, and later passes take layouts and bind groups
// from earlier ones. A null device is refused before anything uses it.
Rasterizer::Rasterizer(Backend::GraphicsDevice* device) : device(device) {
  // 2. The passes are bound to the device, the forward pass first.
  if (!device) throw std::invalid_argument(forwardPass_.getName() + " requires a graphics device");
  forwardPass_.setDevice(device);
  shadowPass_.setDevice(device);
  skyboxPass_.setDevice(device);
  selectionMaskPass_.setDevice(device);
  // 3. The frame blocks on binding points 0-2.
  cameraUniforms = createUniformBuffer(*device, kCameraBlockSize, "camera_uniforms", 0);
  lightUniforms = createUniformBuffer(*device, kLightBlockSize, "light_uniforms", 1);
  shadowUniforms = createUniformBuffer(*device, kShadowBlockSize, "shadow_uniforms", 2);
  // 4. Depth-only shadow framebuffers: the single map, then the cascades.
  const auto depthFramebuffer = [&](int size) {
    Backend::FramebufferDesc desc;
    desc.width = desc.height = size;
    desc.depthOnly = true;
    return device->createFramebuffer(desc);
  };
  shadowFramebuffer_ = depthFramebuffer(shadowMapSize);
  // All four cascade maps are created whatever cascadeCount says, so the count can be raised
  // between frames without creating framebuffers.
  for (size_t i = 0; i < 4; ++i) cascadeFramebuffers_[i] = depthFramebuffer(cascadeSizes[i]);
  // 5-8.
  selectionMaskPass_.initializeResources(cameraUniforms.get(), shaders);
  // Shadows come before the forward pass, which needs the shadow pass's sampling layout. The
  // skybox and both overlays follow, because they take the forward pass's frame layout.
  initShadowRhi();
  initForwardRhi();
  skyboxPass_.initializeResources(forwardPass_.frameLayout(), shaders);
  // 9-10. The overlays draw with the forward pass's frame bindings.
  debugRenderer_.init(device, forwardPass_.frameLayout(), forwardPass_.frameBindGroup(), &shaders);
  textRenderer_.init(device, FontAtlasData::loadAscii(getAssetPath(kDefaultFontPath), 48.0f, 512, 512),
                     forwardPass_.frameLayout(), forwardPass_.frameBindGroup(), &shaders);
  // 11. Shadows start off.
  updateShadowUBO(0.0f);
}

void Rasterizer::initForwardRhi() {
  forwardPass_.initializeResources(cameraUniforms.get(), lightUniforms.get(), shadowUniforms.get(),
                                   shadowPass_.samplingLayout(), shaders);
}

void Rasterizer::initShadowRhi() {
  shadowPass_.initializeResources(shadowUniforms.get(), shaders);
  shadowPass_.initializeDepthTargets(shadowFramebuffer_.get(),
                                     {cascadeFramebuffers_[0].get(), cascadeFramebuffers_[1].get(),
                                      cascadeFramebuffers_[2].get(), cascadeFramebuffers_[3].get()});
  shadowPass_.initializeSampling();
  // Binds a depth texture before any shadow map has been drawn. The opaque and transparent passes
  // return early while the sampling bind group is missing, so without this step a scene without
  // shadows would depend on a later rebuild.
  rebuildShadowSamplingBindings(activeShadowTexture());
}

void Rasterizer::setBackgroundSettings(const BackgroundSettings& settings) { forwardPass_.setBackgroundSettings(settings); }

// ---- Directional shadows ---------------------------------------------------------

int32_t Rasterizer::_cascadeCount() const { return std::clamp(cascadeCount, 1, 4); }

// Returns the far distance of each cascade, blending logarithmic splits with even ones by
// cascadeLambda. With near 1, far 100, two cascades and lambda 0.5, the first split mixes 10
// (logarithmic) and 50.5 (even) into 30.25, and the second is 100. Components past the cascade
// count stay 0.
glm::vec4 Rasterizer::computeCascadeSplits(const Camera& camera) const {
  // A near plane of zero would break the division f / n below, so it is raised to 0.001; a NaN
  // fails the comparison and gets the same value.
  const float n = camera.getNearPlane() > 0.001f ? camera.getNearPlane() : 0.001f;
  // Shadows end at shadowDistance or the far plane, whichever is closer. Keeping f above n makes
  // the ratio exceed 1, so the splits increase.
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

// Fits an orthographic light projection around the part of the camera frustum between the two
// distances. It also writes shadowExtent, the half width of the covered area, so callers working
// through several slices must copy that value before the next call.
glm::mat4 Rasterizer::computeLightSpaceMatrix(const Camera& camera, UpAxis up, float nearDistance,
                                              float farDistance, int snapResolution) {
  const glm::vec3 d = usableLightDirection(light.direction);
  const bool zUp = up == UpAxis::Z;
  const float along = zUp ? d.z : d.y;
  // A light within about 8 degrees of the scene's up axis (cosine 0.99 or more) is nearly parallel
  // to it, and lookAt cannot build a stable basis from parallel vectors. The X axis then serves as
  // up.
  const glm::vec3 lightUp = std::abs(along) < 0.99f ? (zUp ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0))
                                                    : glm::vec3(1, 0, 0);
  // The negated comparison also replaces a NaN distance, which a plain less-than test would let
  // through.
  if (!(nearDistance > 0.001f)) nearDistance = 0.001f;
  farDistance = std::max(farDistance, nearDistance + 0.001f);

  const std::array<glm::vec3, 8> corners = camera.getFrustumPos(nearDistance, farDistance);
  glm::vec3 center(0.0f);
  for (const glm::vec3& c : corners) center += c;
  center /= 8.0f;
  const float range = farDistance - nearDistance;
  // The eye sits along +d from the slice's centre, so the light direction points towards the
  // light. With an orthographic projection the distance shifts depth without changing scale; the
  // minimum of 10 keeps the eye apart from the centre for very thin slices.
  const glm::mat4 view = glm::lookAtRH(center + d * std::max(range, 10.0f), center, lightUp);

  // The bounds start inverted, minimum at the largest float and maximum at its negative, so the
  // first corner replaces both.
  float minX = std::numeric_limits<float>::max(), minY = minX, minZ = minX;
  float maxX = -minX, maxY = -minX, maxZ = -minX;
  float radius = 0.0f;
  for (const glm::vec3& c : corners) {
    const glm::vec3 v = glm::vec3(view * glm::vec4(c, 1.0f));
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
    // Measured in world space from the centre, so this radius does not change when the camera
    // merely turns.
    radius = std::max(radius, glm::length(c - center));
  }
  // Widens the depth range at both ends, so casters somewhat outside the slice can still throw
  // shadows into it.
  const float zPad = std::max(range * 0.25f, 5.0f);
  glm::mat4 projection;
  // The tight fit spends the map's resolution on the slice's actual box, but that box changes as
  // the camera turns. The other branch uses the corner radius, which keeps the covered width, and
  // with it the texel size, constant under rotation.
  if (tightShadowFit) {
    const float margin = std::max(range * 0.05f, 1.0f);
    minX -= margin, maxX += margin, minY -= margin, maxY += margin;
    shadowExtent = std::max((maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    // A right-handed view looks down negative Z, so the largest z is the nearest point and both
    // signs flip. Corners from z = -30 to -10 with a pad of 5 give a near plane of 5 and a far
    // plane of 35.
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
  // Clip space spans 2 units across the map, hence half the resolution per unit. At 2048 texels an
  // origin at x = 0.3 falls on texel 307.2; rounding to 307 gives an offset of -0.2 / 1024.
  const glm::vec2 texel = glm::vec2(origin) * halfRes;
  const glm::vec2 offset = (glm::round(texel) - texel) / halfRes;
  // The projection is orthographic, so w stays 1 and adding to the translation column moves all
  // points by the same amount.
  m[3][0] += offset.x;
  m[3][1] += offset.y;
  return m;
}

// Form for a single map: one matrix covers the view from the near plane to shadowDistance, or to
// the far plane if that is closer.
glm::mat4 Rasterizer::computeLightSpaceMatrix(const Camera& camera, UpAxis up) {
  return computeLightSpaceMatrix(camera, up, camera.getNearPlane(), std::min(shadowDistance, camera.getFarPlane()));
}

void Rasterizer::_writeShadowBlock(const glm::mat4 (&matrices)[4], const glm::vec4& splits,
                                   const glm::vec4& extents, const glm::vec4& sizes, const glm::vec4& params) {
  // Six regions, each its own upload, in block order.
  shadowUniforms->setData(matrices, sizeof(matrices), 0);
  // The four matrices fill bytes 0 to 255; the five vectors follow at 16-byte steps, from 256 to
  // 320.
  shadowUniforms->setData(glm::value_ptr(splits), 16, 256);
  shadowUniforms->setData(glm::value_ptr(extents), 16, 272);
  shadowUniforms->setData(glm::value_ptr(sizes), 16, 288);
  // As stored, unless unusable (then the direction the light is drawn with).
  const float length = glm::length(light.direction);
  // A usable direction goes out with its original length, not normalised. The test repeats the one
  // in usableLightDirection, so both agree on when the default replaces the stored value.
  const glm::vec3 stored = std::isfinite(length) && length > 1e-6f ? light.direction : usableLightDirection(light.direction);
  const glm::vec4 direction(stored, shadowFilterParam);
  shadowUniforms->setData(glm::value_ptr(direction), 16, 304);
  shadowUniforms->setData(glm::value_ptr(params), 16, 320);
  // Remembered for _recordForward, which passes it on as a shader feature. The block written last
  // decides: a set cascade flag in params.z or a positive first extent means shadows are sampled.
  shadowsSampled_ = params.z > 0.5f || extents.x > 0.0f;
}

// Writes the block that the forward pass samples with. In single-map mode value becomes the first
// extent, and 0 there switches shadows off; in cascade mode value is ignored and the stored
// cascade extents are used.
void Rasterizer::updateShadowUBO(float value) {
  const auto pcf = static_cast<float>(std::clamp(pcfSamples, 1, 16));
  // This condition must match _cascadedShadowsOn, which selects the textures. If the two differed,
  // the shader would look up one set of maps with the matrices of another.
  if (useCascades && shadowTexture && shadowDistance > 0.0f) {
    const glm::vec4 sizes(cascadeSizes[0], cascadeSizes[1], cascadeSizes[2], cascadeSizes[3]);
    // The last vector holds the filter sample count, the number of cascades and the cascade flag
    // that _writeShadowBlock tests.
    _writeShadowBlock(cascadeMatrices, cascadeSplits, cascadeExtents, sizes,
                      glm::vec4(pcf, static_cast<float>(_cascadeCount()), 1.0f, 0.0f));
    return;
  }
  const glm::mat4 matrices[4] = {lightSpaceMatrix, glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
  _writeShadowBlock(matrices, cascadeSplits, glm::vec4(value, 0, 0, 0), glm::vec4(static_cast<float>(shadowMapSize)),
                    glm::vec4(pcf, 0, 0, 0));
}

// Places the matrix of the map about to be drawn in the first slot, so the cascades take turns
// there. Call it before submitting the depth pass that needs it; it replaces the whole block,
// including the sampling data from updateShadowUBO.
void Rasterizer::updateShadowPassUBO(const glm::mat4& matrix, float extent) {
  const glm::mat4 matrices[4] = {matrix, glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
  _writeShadowBlock(matrices, glm::vec4(0.0f), glm::vec4(extent, 0, 0, 0),
                    glm::vec4(static_cast<float>(shadowMapSize), 0, 0, 0),
                    glm::vec4(static_cast<float>(std::clamp(pcfSamples, 1, 16)), 0, 0, 0));
}

// Installs a depth texture supplied by the caller. The pointer is kept and bound by later frames,
// so the texture must stay valid until it is replaced. The distance doubles as the shadow extent,
// and a null texture uploads 0, which turns single-map shadows off. A later renderShadowMap
// overwrites these settings.
void Rasterizer::setShadowMap(Backend::Texture* texture, const glm::mat4& lightSpace, float filterParam,
                              float distance) {
  shadowTexture = texture;
  lightSpaceMatrix = lightSpace;
  shadowFilterParam = filterParam;
  shadowDistance = distance;
  shadowExtent = distance;
  updateShadowUBO(texture ? distance : 0.0f);
}

bool Rasterizer::_cascadedShadowsOn() const { return useCascades && shadowTexture && shadowDistance > 0.0f; }

// With shadows off this falls back to the renderer's own depth map, so the sampling slots still
// have a texture bound while the uploaded extent keeps shadows disabled. The result is null if
// that framebuffer is absent.
Backend::Texture* Rasterizer::activeShadowTexture() const {
  if (shadowTexture && shadowDistance > 0.0f) return shadowTexture;
  return shadowFramebuffer_ ? shadowFramebuffer_->getDepthTexture() : nullptr;
}

// Cascade i samples its own map when cascaded shadows are on, else texture.
std::array<Backend::Texture*, 4> Rasterizer::_samplingTextures(Backend::Texture* texture) const {
  std::array<Backend::Texture*, 4> textures{texture, texture, texture, texture};
  if (_cascadedShadowsOn()) {
    for (size_t i = 0; i < 4; ++i) {
      // A cascade without a map keeps the shared texture, so no slot becomes null and
      // bindShadowTextures can dereference all four.
      if (cascadeDepthTextures[i]) textures[i] = cascadeDepthTextures[i];
    }
  }
  return textures;
}

void Rasterizer::rebuildShadowSamplingBindings(Backend::Texture* texture) {
  // A null texture leaves the previous bindings in place.
  if (!texture) return;
  shadowPass_.rebuildSampling(_samplingTextures(texture), debugCascadeTint && useCascades);
}

void Rasterizer::bindShadowTextures(Backend::Texture* texture) {
  if (!texture) return;
  const auto textures = _samplingTextures(texture);
  // Shadow maps occupy texture units 1 to 4, so unit 1 takes array element 0.
  for (int unit = 1; unit <= 4; ++unit) textures[static_cast<size_t>(unit - 1)]->bind(unit);
}

// Computes the light matrices, draws casters into one map or into one map per cascade, and
// finishes with the shadow block holding what the forward pass needs. It also selects the texture
// that activeShadowTexture returns to render.
void Rasterizer::renderShadowMap(const Camera& camera, UpAxis up, int viewportWidth, int viewportHeight) {
  auto scope = device->profileContext()->cpuScope("render/shadow");
  // Without casters the maps would hold only the cleared depth, which lights
  // every fragment: shadows off draws the same image without the depth passes.
  if (!shadowPass_.mapTarget || !(shadowDistance > 0.0f) || !_anyShadowCaster()) {
    // Clearing the texture before the upload matters: updateShadowUBO tests it, and with a
    // leftover texture and cascades on it would write the cascade block and keep shadows enabled.
    shadowTexture = nullptr;
    updateShadowUBO(0.0f);
    return;
  }
  cascadeSplits = computeCascadeSplits(camera);
  const int count = _cascadeCount();
  float previous = camera.getNearPlane();
  for (int i = 0; i < count; ++i) {
    // Each slice starts where the previous one ended: splits of 30.25 and 100 with a near plane of
    // 1 give the slices 1 to 30.25 and 30.25 to 100. The extent is copied at once, because the
    // next call overwrites shadowExtent.
    cascadeMatrices[i] = computeLightSpaceMatrix(camera, up, previous, cascadeSplits[i], cascadeSizes[i]);
    cascadeExtents[i] = shadowExtent;
    previous = cascadeSplits[i];
  }
  Backend::Framebuffer* ofRecord = shadowFramebuffer_.get();
  if (useCascades) {
    lightSpaceMatrix = cascadeMatrices[0];
    if (cascadeFramebuffers_[0]) ofRecord = cascadeFramebuffers_[0].get();
  } else {
    lightSpaceMatrix = computeLightSpaceMatrix(camera, up);
    // The call above measured the whole shadow range, so the first extent from the cascade loop no
    // longer applies.
    cascadeExtents[0] = shadowExtent;
  }
  // Set before the upload, since updateShadowUBO reads shadowTexture to choose between the cascade
  // and single-map forms.
  shadowTexture = ofRecord ? ofRecord->getDepthTexture() : nullptr;
  updateShadowUBO(shadowTexture ? shadowExtent : 0.0f);
  if (useCascades) {
    for (int i = 0; i < count; ++i) {
      if (!cascadeFramebuffers_[i]) continue;
      lightSpaceMatrix = cascadeMatrices[i];
      cascadeDepthTextures[i] = cascadeFramebuffers_[i]->getDepthTexture();
      // Each depth pass needs its own matrix in the first slot, so upload and draw alternate and
      // cannot be split into two loops.
      updateShadowPassUBO(cascadeMatrices[i], cascadeExtents[i]);
      drawShadowCasters(shadowPass_.cascadeTargets[i].get(), cascadeSizes[i]);
    }
    // After the loop the block still holds the last cascade's matrix alone. The first cascade
    // becomes current again and the full block is rewritten; without this the forward pass would
    // sample with data meant for a depth pass.
    lightSpaceMatrix = cascadeMatrices[0];
    shadowTexture = cascadeDepthTextures[0];
    updateShadowUBO(shadowTexture ? shadowExtent : 0.0f);
  } else {
    // In this mode the block written here also stays for the forward pass. Its positive extent
    // keeps shadowsSampled_ true.
    updateShadowPassUBO(lightSpaceMatrix, shadowExtent);
    drawShadowCasters(shadowPass_.mapTarget.get(), shadowMapSize);
  }
  // The depth passes ran with viewports the size of their maps, so the caller's viewport is set
  // again on the device.
  device->setViewport(0, 0, viewportWidth, viewportHeight);
}

// Applies the same conditions as drawShadowCasters: live, at least one instance, and casting
// enabled. The two must agree, or renderShadowMap would skip maps that have casters or draw empty
// ones.
bool Rasterizer::_anyShadowCaster() {
  for (const auto& [key, batch] : instancers) {
    if (batch.live() && batch.instancer.instanceCount > 0 && batch.instancer.castsShadow) return true;
  }
  return false;
}

void Rasterizer::drawShadowCasters(Backend::RenderTarget* target, int size) {
  if (!target || size <= 0) return;
  const std::vector<MeshInstancer*> casters = _collect([](const MeshInstancer& b) { return b.castsShadow; });
  const ShadowPass::PreparedDraws draws = shadowPass_.prepare(casters);
  _submitPass(target, "render/shadow", true, size, size,
              [&](Backend::RenderPassEncoder& pass) { shadowPass_.record(pass, draws); });
}

// ---- Frame data ----------------------------------------------------------------

void Rasterizer::updateFrameData(const glm::mat4& view, const glm::mat4& projection) {
  // Built from projection times view, so the planes are in world space and can be tested against
  // world bounds without a transform.
  frustum = Geometry::Frustum::fromViewProjection(projection * view);
  // The camera block holds the view matrix at byte 0 and the projection directly after it at byte
  // 64.
  cameraUniforms->setData(glm::value_ptr(view), sizeof(glm::mat4), 0);
  cameraUniforms->setData(glm::value_ptr(projection), sizeof(glm::mat4), sizeof(glm::mat4));
  _uploadLights(view);
  for (auto& [key, batch] : instancers) batch.instancer.update();
}

void Rasterizer::_uploadLights(const glm::mat4& view) {
  // The upper 3x3 part drops the view's translation, which must not affect directions. Positions
  // use the full matrix with w = 1.
  const glm::mat3 rotation(view);
  LightBlock block{};
  block.direction = glm::vec4(glm::normalize(rotation * usableLightDirection(light.direction)), 0.0f);
  block.color = glm::vec4(light.color * light.intensity, 1.0f);
  block.ambient = glm::vec4(light.ambient, 0.0f);
  // Lights past the fixed array sizes are left out in list order, which also keeps the writes
  // below inside the block.
  const size_t points = std::min(pointLights.size(), kMaxPointLights);
  for (size_t i = 0; i < points; ++i) {
    const Scene::PointLight& p = pointLights[i];
    block.pointPosition[i] = glm::vec4(glm::vec3(view * glm::vec4(p.position, 1.0f)), std::max(p.range, kMinLightRange));
    block.pointColor[i] = glm::vec4(p.color * p.intensity, 1.0f);
  }
  const size_t spots = std::min(spotLights.size(), kMaxSpotLights);
  for (size_t i = 0; i < spots; ++i) {
    const Scene::SpotLight& s = spotLights[i];
    // A spot direction that is almost zero cannot be normalised, so it becomes world -Z before
    // rotation.
    const glm::vec3 d = glm::length(s.direction) <= 1e-4f ? glm::vec3(0.0f, 0.0f, -1.0f) : s.direction;
    // Sorting the angles accepts them in either order. An inner angle of 0.5 with an outer of 0.3
    // still stores cos 0.3 (about 0.955) with the direction and cos 0.5 (about 0.878) with the
    // colour, so the first is not below the second.
    const float smaller = std::min(s.innerConeAngle, s.outerConeAngle);
    const float larger = std::max(s.innerConeAngle, s.outerConeAngle);
    block.spotPosition[i] = glm::vec4(glm::vec3(view * glm::vec4(s.position, 1.0f)), std::max(s.range, kMinLightRange));
    block.spotDirection[i] = glm::vec4(glm::normalize(rotation * d), std::cos(smaller));
    block.spotColor[i] = glm::vec4(s.color * s.intensity, std::cos(larger));
  }
  block.counts = glm::ivec4(static_cast<int>(points), static_cast<int>(spots), 0, 0);
  // _recordForward reads this as a shader feature, so it describes the last upload, not the light
  // lists as they stand when drawing.
  localLightsUploaded_ = points + spots > 0;

  // Uploaded field by field, in block order.
  const auto put = [&](const auto& field) {
    const auto* base = reinterpret_cast<const uint8_t*>(&block);
    const auto* at = reinterpret_cast<const uint8_t*>(&field);
    // The offset is the field's distance from the start of the block, so the argument must be a
    // member of block itself; a copy would produce a meaningless offset.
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

// ---- Frame passes --------------------------------------------------------------

template <typename Record>
void Rasterizer::_submitPass(Backend::RenderTarget* target, const char* name, bool setViewport, int width, int height,
                             Record&& record) {
  // Each call is one encoder, one pass and one submission, so the order of calls is the order in
  // which passes reach the device.
  auto encoder = device->createCommandEncoder();
  auto pass = encoder->beginRenderPass(target, Backend::ProfilePassOptions{device->profileContext().get(), name});
  if (setViewport) pass->setViewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);
  try {
    record(*pass);
  } catch (...) {
    // A failed recording (a raising render hook) closes its pass and drops
    // the encoder unsubmitted: half-recorded commands never reach the device.
    pass->end();
    throw;
  }
  pass->end();
  auto commands = encoder->finish();
  device->submit(*commands);
}

template <typename Keep>
std::vector<MeshInstancer*> Rasterizer::_collect(Keep&& keep) {
  // The pointers refer to entries of a std::map, which do not move when others are added or
  // removed. They stay valid until their own batch is erased.
  std::vector<MeshInstancer*> out;
  out.reserve(instancers.size());
  for (auto& [key, batch] : instancers) {
    // A batch whose mesh or material died draws nothing.
    if (!batch.live() || batch.instancer.instanceCount <= 0) continue;
    // The predicate runs once for each live batch with instances, and callers rely on that: the
    // opaque pass culls and counts inside it.
    if (keep(batch.instancer)) out.push_back(&batch.instancer);
  }
  return out;
}

void Rasterizer::render(const glm::mat4& view, const glm::mat4& projection, Backend::RenderTarget* target) {
  // The counters cover one call of render and are filled by the opaque pass while frustum culling
  // is on.
  totalBatches = culledBatches = totalInstances = culledInstances = 0;
  Backend::Texture* texture = activeShadowTexture();
  // Shadow settings may have changed since the last frame, so the bind group and texture units are
  // refreshed before any forward pass reads them.
  rebuildShadowSamplingBindings(texture);
  bindShadowTextures(texture);
  renderOpaquePass(texture, target);
  recordRenderHooks(RenderHookPhase::AFTER_OPAQUE, target);
  // The sky comes after opaque geometry and before transparent batches, so these can blend over
  // it.
  renderSkyboxPass(view, projection, target);
  renderTransparentPass(texture, target);
  recordRenderHooks(RenderHookPhase::AFTER_TRANSPARENT, target);
  renderDebugOverlayPass(target);
}

void Rasterizer::renderOpaquePass(Backend::Texture*, Backend::RenderTarget* target) {
  auto scope = device->profileContext()->cpuScope("render/scene/opaque");
  if (!target || !forwardPass_.frameBindGroup() || !shadowPass_.samplingBindGroup) return;
  const std::vector<MeshInstancer*> opaque = _collect([&](MeshInstancer& b) {
    if (b.transparent) return false;
    if (!frustumCulling) {
      b.applyFrustumCulling(nullptr);  // draw the full set again
      return true;
    }
    const auto count = static_cast<uint32_t>(b.instanceCount);
    ++totalBatches;
    // With 100 instances of which 30 are visible, the totals grow by 100 and the culled count by
    // 70. The batch itself counts as culled when none is visible, and is then left out of the draw
    // list.
    totalInstances += count;
    b.applyFrustumCulling(&frustum);
    // A negative count is raised to 0 first, because the unsigned cast would turn it into a huge
    // number.
    const auto visible = static_cast<uint32_t>(std::max(b.visibleInstanceCount(), 0));
    culledInstances += count - visible;
    if (visible == 0) ++culledBatches;
    return visible > 0;
  });
  _recordForward(opaque, false, target, "render/scene/opaque");
}

void Rasterizer::renderTransparentPass(Backend::Texture*, Backend::RenderTarget* target) {
  auto scope = device->profileContext()->cpuScope("render/scene/transparent");
  if (!target || !forwardPass_.frameBindGroup() || !shadowPass_.samplingBindGroup) return;
  const std::vector<MeshInstancer*> transparent = _collect([](MeshInstancer& b) {
    // Clears any culling left from an earlier opaque pass, which matters for a batch that has
    // since become transparent.
    if (b.transparent) b.applyFrustumCulling(nullptr);  // never culled
    return b.transparent;
  });
  // An empty pass would only resolve the target again.
  if (!transparent.empty()) _recordForward(transparent, true, target, "render/scene/transparent");
}

void Rasterizer::_recordForward(const std::vector<MeshInstancer*>& list, bool transparent,
                                Backend::RenderTarget* target, const char* name) {
  // Set before prepare, so the draws are prepared under the features of this frame. The two flags
  // come from the latest shadow and light uploads.
  forwardPass_.setShaderFeatures({shadowsSampled_, localLightsUploaded_});
  const ForwardPass::PreparedDraws draws = forwardPass_.prepare(list, transparent);
  _submitPass(target, name, true, viewportWidth, viewportHeight, [&](Backend::RenderPassEncoder& pass) {
    pass.setPolygonMode(wireframe ? Backend::PolygonMode::LINE : Backend::PolygonMode::FILL);
    forwardPass_.record(pass, draws, shadowPass_.samplingBindGroup.get());
  });
}

// The matrices are not used here; the sky draws with the forward pass's frame bindings, which were
// set up with the camera block that updateFrameData fills.
void Rasterizer::renderSkyboxPass(const glm::mat4&, const glm::mat4&, Backend::RenderTarget* target) {
  if (!target || !skyboxPass_.hasTexture() || !skyboxPass_.hasPipeline()) return;
  _submitPass(target, "render/skybox", true, viewportWidth, viewportHeight, [&](Backend::RenderPassEncoder& pass) {
    skyboxPass_.record(pass, forwardPass_.frameBindGroup());
  });
}

void Rasterizer::setSkybox(const std::string& path, UpAxis up) { skyboxPass_.setTexture(path, up); }
void Rasterizer::setSkybox(const std::vector<std::string>& facePaths, UpAxis up) { skyboxPass_.setTexture(facePaths, up); }

void Rasterizer::renderSelectionMaskPass(const RayPickResult& pick, Backend::Framebuffer* mask, int width, int height) {
  if (!mask || !pick.hit || pick.instance_index < 0 || width <= 0 || height <= 0) return;
  MeshInstancer* batch = _at(pick.handle);
  // A batch can still be registered after its mesh or material has died, so a handle that resolves
  // is not enough to draw it.
  if (!batch || !isRenderableLive(pick.handle)) return;
  // prepare receives the mask framebuffer and has to run before outputTarget is read for the pass
  // below.
  SelectionMaskPass::PreparedDraw draw = selectionMaskPass_.prepare(batch, pick.instance_index, mask);
  auto scope = device->profileContext()->cpuScope("render/selection_mask");
  _submitPass(selectionMaskPass_.outputTarget.get(), "render/selection_mask", true, width, height,
              [&](Backend::RenderPassEncoder& pass) { selectionMaskPass_.record(pass, draw); });
}

// Rebuilds the wireframe boxes of all instances from their current world bounds. Switching the
// option off removes the lines at the next overlay pass.
void Rasterizer::updateDebugRenderAABB() {
  static constexpr const char* kBatch = "/renderer/aabb";
  if (!showRenderAABB) {
    debugRenderer_.clearLines(kBatch);
    return;
  }
  std::vector<glm::vec3> starts, ends;
  for (const auto& [key, entry] : instancers) {
    const MeshInstancer& batch = entry.instancer;
    if (batch.instanceCount <= 0) continue;
    for (const Geometry::AABB& box : batch.currentInstanceWorldBounds()) {
      // Uses the same frustum as the opaque pass, so with culling on, boxes outside the view are
      // not drawn.
      if (!box.isValid() || (frustumCulling && !Geometry::intersects(frustum, box))) continue;
      const glm::vec3 lo = box.min, hi = box.max;
      // Corners 0 to 3 run around the low-z face and 4 to 7 around the high-z face in the same
      // order, so corner i + 4 lies opposite corner i.
      const glm::vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                              {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
      // Four edges per face and four joining them; each box adds 12 entries to both lists.
      static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      for (const auto& [a, b] : kEdges) {
        starts.push_back(c[a]);
        ends.push_back(c[b]);
      }
    }
  }
  const std::vector<glm::vec4> colors(starts.size(), glm::vec4(0.45f, 1.0f, 0.55f, 1.0f));
  // When no box qualifies, the empty batch is logged as hidden.
  debugRenderer_.logLines(kBatch, starts, ends, colors, 1.0f, starts.empty());
}

void Rasterizer::renderDebugOverlayPass(Backend::RenderTarget* target) {
  auto scope = device->profileContext()->cpuScope("render/debug");
  // Both overlays are brought up to date before hasDraws is asked, since this call may add or
  // clear the lines that decide whether a pass is needed.
  updateDebugRenderAABB();
  textRenderer_.prepare(viewportWidth, viewportHeight);
  if (!target || (!debugRenderer_.hasDraws() && !textRenderer_.hasDraws())) return;
  _submitPass(target, "render/debug", true, viewportWidth, viewportHeight, [&](Backend::RenderPassEncoder& pass) {
    debugRenderer_.record(pass);
    textRenderer_.record(pass);
  });
}

// Lines are addressed by path. The path "/renderer/aabb" belongs to updateDebugRenderAABB, which
// rewrites or clears it on each overlay pass, so callers need other names.
void Rasterizer::logDebugLines(const std::string& path, const std::vector<glm::vec3>& starts,
                               const std::vector<glm::vec3>& ends, const std::vector<glm::vec4>& colors, float width,
                               bool hidden) {
  debugRenderer_.logLines(path, starts, ends, colors, width, hidden);
}
void Rasterizer::logDebugAxes(const std::string& path, const glm::mat4& transform, float length, float width,
                              bool hidden) {
  debugRenderer_.logAxes(path, transform, length, width, hidden);
}
void Rasterizer::logDebugAxes(const std::string& path, const glm::vec3& origin, const glm::vec3& xAxis,
                              const glm::vec3& yAxis, const glm::vec3& zAxis, float length, float width, bool hidden) {
  debugRenderer_.logAxes(path, origin, xAxis, yAxis, zAxis, length, width, hidden);
}
void Rasterizer::clearDebugLines(const std::string& path) { debugRenderer_.clearLines(path); }
void Rasterizer::logDebugPoints(const std::string& path, std::span<const glm::vec3> points,
                                std::span<const glm::vec4> colors, float size, bool hidden, bool overlay) {
  debugRenderer_.logPoints(path, points, colors, size, hidden, overlay);
}
void Rasterizer::clearDebugPoints(const std::string& path) { debugRenderer_.clearPoints(path); }
void Rasterizer::setWorldText(const std::string& name, const WorldTextDesc& desc) { textRenderer_.setWorldText(name, desc); }
void Rasterizer::setWorldTextString(const std::string& name, std::string text) {
  // The string was taken by value, so moving it on avoids a second copy.
  textRenderer_.setWorldString(name, std::move(text));
}
void Rasterizer::setWorldTextPosition(const std::string& name, const glm::vec3& position) {
  textRenderer_.setWorldPosition(name, position);
}
void Rasterizer::setWorldTextHidden(const std::string& name, bool hidden) { textRenderer_.setWorldHidden(name, hidden); }
void Rasterizer::removeWorldText(const std::string& name) { textRenderer_.removeWorldText(name); }
void Rasterizer::clearWorldText() { textRenderer_.clearWorldText(); }
void Rasterizer::setScreenText(const std::string& name, const ScreenTextDesc& desc) {
  textRenderer_.setScreenText(name, desc);
}
void Rasterizer::setScreenTextString(const std::string& name, std::string text) {
  textRenderer_.setScreenString(name, std::move(text));
}
void Rasterizer::setScreenTextPosition(const std::string& name, const glm::vec2& pixels) {
  textRenderer_.setScreenPosition(name, pixels);
}
void Rasterizer::setScreenTextHidden(const std::string& name, bool hidden) { textRenderer_.setScreenHidden(name, hidden); }
void Rasterizer::removeScreenText(const std::string& name) { textRenderer_.removeScreenText(name); }
void Rasterizer::clearScreenText() { textRenderer_.clearScreenText(); }

// ---- Registration ------------------------------------------------------------

template <typename Init>
uint32_t Rasterizer::_addRenderable(Material* material, Scene::Prim* prim, TransformSource source, Init&& init) {
  // Finds or creates the batch for the mesh, material and source, attaches the prim and returns
  // the batch's handle. Missing arguments and meshes without vertices or indices give
  // kInvalidHandle and change nothing.
  if (!material || !prim) return kInvalidHandle;
  const std::shared_ptr<Scene::MeshData> mesh = prim->resolveMeshData();
  if (!mesh || mesh->positions.empty() || mesh->indices.empty()) return kInvalidHandle;

  // The newest generation of the triple is the only one that may be live.
  InstancerKey key{mesh.get(), material, source, 0};
  // Searching with the largest generation lands just past this triple's entries, so the element
  // before it is the newest one. With generations 0 and 2 present, stepping back reaches 2.
  auto newest = instancers.upper_bound(InstancerKey{key.mesh, material, source, std::numeric_limits<uint32_t>::max()});
  Batch* batch = nullptr;
  if (newest != instancers.begin()) {
    --newest;
    const InstancerKey& k = newest->first;
    // The element before may belong to a different triple when this one has no entries yet, so the
    // fields are compared again.
    if (k.mesh == key.mesh && k.material == material && k.source == source) {
      key.generation = k.generation;
      // The key holds plain addresses, which can be reused once a mesh is freed. Comparing the
      // locked pointer as well proves that the batch was built from this very mesh.
      if (newest->second.live() && newest->second.mesh.lock() == mesh) {
        batch = &newest->second;
      } else {
        ++key.generation;  // the address now names another mesh or material
      }
    }
  }
  if (!batch) {
    // Checked before the map entry is created, so a refused mesh leaves no empty batch behind.
    // Existing batches passed this test when they were made.
    if (!indicesInRange(*mesh)) {
      std::cerr << "Error: mesh of prim '" << prim->getPath() << "' has indices past its " << mesh->positions.size()
                << " vertices; not registered\n";
      return kInvalidHandle;
    }
    batch = &instancers[key];
    batch->mesh = mesh;
    batch->materialAlive = material->lifetimeToken();
    // Runs for new batches alone. Further prims with the same triple join the existing batch and
    // reuse its buffers.
    init(batch->instancer, *mesh);
  }

  registerPrimSource(prim, source);
  batch->instancer.addPrim(prim);

  // A new handle is the next free index. A key that already has one gets it back, so prims sharing
  // a batch share its handle.
  auto [entry, inserted] = handles.try_emplace(key, static_cast<uint32_t>(renderables.size()));
  if (inserted) {
    // The three vectors grow together and are not shortened on removal, which keeps one handle
    // valid as an index into all of them.
    renderables.push_back(&batch->instancer);
    renderableBatches_.push_back(batch);
    renderableKeys_.push_back(key);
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
  // Invalid skinning data is refused before anything is registered. The prim's own mesh still
  // forms the key and has its indices checked, while the buffers are built from the skinned data.
  if (!skinned.hasValidVertexSkinning()) return kInvalidHandle;
  return _addRenderable(material, prim, source, [&](MeshInstancer& instancer, const Scene::MeshData&) {
    instancer.init(device, skinned, source, material);
  });
}

// Counts registrations per prim and enforces one transform source for each. A prim registered
// twice from the scene graph has a count of 2; adding it from an external buffer then throws,
// before any count changes.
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
  // The count is unsigned, so going below 0 would wrap to a huge value and the entry would never
  // be erased.
  if (count > 0) --count;
  // Erasing the entry when both counts reach 0 frees the prim to be registered with the other
  // source.
  if (it->second.sceneGraphCount == 0 && it->second.externalBufferCount == 0) primRegistrations.erase(it);
}

// Returns false for unregistered prims and leaves out untouched. Testing one count is enough,
// because registerPrimSource lets just one of them be nonzero.
bool Rasterizer::getPrimTransformSource(const Scene::Prim* prim, TransformSource& out) const {
  auto it = primRegistrations.find(prim);
  if (it == primRegistrations.end()) return false;
  out = it->second.externalBufferCount != 0 ? TransformSource::EXTERNAL_BUFFER : TransformSource::SCENE_GRAPH;
  return true;
}

// Takes the prim out of each batch that holds it, releasing batches left without prims.
void Rasterizer::removePrim(Scene::Prim* prim) {
  if (!prim) return;
  for (auto it = instancers.begin(); it != instancers.end();) {
    const bool held = std::find(it->second.instancer.ownerPrims.begin(), it->second.instancer.ownerPrims.end(),
                                prim) != it->second.instancer.ownerPrims.end();
    if (held) it->second.instancer.removePrim(prim);
    // _releaseIfEmpty returns the following iterator whether or not it erased the batch, so the
    // loop never steps from an erased entry.
    it = held ? _releaseIfEmpty(it) : std::next(it);
  }
  // Removes all registrations at once instead of counting them down per batch, since no batch
  // holds the prim any more.
  primRegistrations.erase(prim);
}

void Rasterizer::removePrim(uint32_t handle, Scene::Prim* prim) {
  MeshInstancer* batch = _at(handle);
  if (!batch) return;
  // The source is read while the batch is certain to exist; the release at the end may destroy it.
  unregisterPrimSource(prim, batch->transformSource);
  batch->removePrim(prim);
  _releaseIfEmpty(instancers.find(renderableKeys_[handle]));
}

std::map<Rasterizer::InstancerKey, Rasterizer::Batch>::iterator Rasterizer::_releaseIfEmpty(
    std::map<InstancerKey, Batch>::iterator it) {
  if (it == instancers.end() || !it->second.instancer.ownerPrims.empty()) return std::next(it);
  // The handle is retired, not recycled: whoever still holds it gets nothing,
  // and the key's next registration gets a new handle.
  auto handle = handles.find(it->first);
  if (handle != handles.end()) {
    // The vectors point into the map entry erased below, so they are cleared first. The key in
    // renderableKeys_ stays, and the empty slot keeps later handles from shifting.
    renderables[handle->second] = nullptr;
    renderableBatches_[handle->second] = nullptr;
    handles.erase(handle);
  }
  return instancers.erase(it);  // frees the device buffers and the uploaded mesh
}

// ---- Per-renderable settings ---------------------------------------------------

void Rasterizer::setRenderableDoubleSided(uint32_t handle, bool doubleSided) {
  // As in the other setters here, a handle that yields no batch is ignored without an error. The
  // setting belongs to the batch, so it affects all prims sharing the handle.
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
  // Each slot has at most one override: setting it again replaces the texture instead of adding a
  // second entry. A null texture is stored like any other and does not remove the entry.
  auto it = std::find_if(overrides.begin(), overrides.end(), [&](const auto& pair) { return pair.second == slot; });
  if (it != overrides.end()) {
    it->first = texture;
  } else {
    overrides.emplace_back(texture, slot);
  }
}

void Rasterizer::setRenderableTexture(uint32_t handle, Backend::Texture* texture, TextureRole role) {
  // The role is turned into a slot, so an override set by role and one set by that slot number
  // replace each other.
  setRenderableTexture(handle, texture, textureSlotForRole(role));
}

void Rasterizer::setRenderableColors(uint32_t handle, const std::vector<glm::vec4>& colors) {
  if (MeshInstancer* b = _at(handle)) b->setColors(colors);
}

void Rasterizer::updateRenderableTransforms(uint32_t handle, const InstanceMatrices& transforms,
                                            const InstanceColors& colors) {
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
  // Batches fed from the scene graph are refused; writing single instance transforms is reserved
  // for external-buffer batches.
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
    // Preparation comes before the buffer pointer is taken, so the pointer matches the prepared
    // state. The buffers follow the order of the handles.
    renderables[h]->prepareDirectCudaTransforms(instanceCount);
    buffers.push_back(renderables[h]->instanceTransformBuffer.get());
  }
  std::vector<Sim::GpuArrayView> views;
  bool mapped = false;
  try {
    // A negative count becomes 0 before the unsigned cast, which would otherwise ask for an
    // enormous mapping.
    mapped = device->mapCudaBuffers(buffers, views, static_cast<uint64_t>(std::max(instanceCount, 0)), 64, deviceId,
                                    stream);
  } catch (...) {
    // The same rollback as for a refused mapping: the instance counts go back to 0 before the
    // exception continues to the caller.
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
    // Thrown before the device is called, so one bad handle leaves all buffers mapped. Batches
    // must therefore stay registered between map and unmap.
    if (!b) throw std::out_of_range("invalid renderable handle for CUDA unmap");
    buffers.push_back(b->instanceTransformBuffer.get());
  }
  device->unmapCudaBuffers(buffers, deviceId, stream);
}

// ---- Picking -------------------------------------------------------------------

RayPickResult Rasterizer::rayPick(const Geometry::Ray& ray) const {
  // Tests each live batch in handle order and keeps the closest hit. Without a hit the result
  // stays as constructed, with no prim or batch filled in.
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
    // Scene-graph hits name their prim; external-buffer hits are identified by handle and instance
    // index instead.
    result.prim = batch->transformSource == TransformSource::SCENE_GRAPH ? prim : nullptr;
    result.distance = distance;
    // The distance is counted in lengths of the ray's direction vector, so it equals world units
    // when that vector has unit length.
    result.position = ray.origin + ray.direction * distance;
    result.bounds = bounds;
  }
  return result;
}

// Builds a result like that of a ray pick for a known prim, for uses such as
// renderSelectionMaskPass, which needs the handle and instance. The first scene-graph batch
// holding the prim wins, and a prim found in none returns false with a cleared result.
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
  // Ids come from one counter shared by both phases, so an id identifies a hook without its phase.
  // removeRenderHook treats 0 as no hook.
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
  // No viewport is set for hooks; they receive the current size in the context and can set their
  // own.
  _submitPass(target, "render/hooks", false, 0, 0, [&](Backend::RenderPassEncoder& pass) {
    RenderHookContext context{&pass, target, forwardPass_.frameBindGroup(), viewportWidth, viewportHeight};
    // A reference, not a copy, so removals made by an earlier hook are seen in the same walk.
    // Hooks added during the walk are absent from the snapshot and first run the next time this
    // phase is recorded.
    const auto& live = renderHooks[index];
    for (const auto& entry : snapshot) {
      if (std::find(live.begin(), live.end(), entry) == live.end()) continue;  // removed meanwhile
      entry->callback(context);
    }
  });
}

// ---- Inspection ------------------------------------------------------------------

MeshInstancer* Rasterizer::renderable(uint32_t handle) const { return _at(handle); }

bool Rasterizer::isRenderableLive(uint32_t handle) const {
  // Three cases give false: a handle that was never issued, one retired when its batch was
  // released, and a registered batch whose mesh or material has died.
  return handle < renderableBatches_.size() && renderableBatches_[handle] && renderableBatches_[handle]->live();
}

}  // namespace HX
