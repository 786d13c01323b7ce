/*
 * Keeps the GPU buffers of one mesh and its instances, and records the draws that use them. init()
 * must come first: it stores the device and uploads the vertex streams. update() then takes
 * instances from the first active source: direct CUDA writes, an external buffer, an explicit
 * list, or a walk over the owner prims. Version counters for instance data and colours tell later
 * steps whether a buffer is still current, so unchanged data is not sent again.
 * applyFrustumCulling() runs after update() and packs the visible instances into a second pair of
 * buffers, which forward and material draws use until the next full upload.
 */
#include "render/mesh_instancer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

#include <glm/geometric.hpp>

#include "backend/cuda_interop_api.h"
#include "foundation/tangents.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace HX {

namespace {

using Backend::BufferUsage;

// COPY_DST is what lets setData rewrite these buffers after creation; the bone streams are written
// once and go without it.
constexpr BufferUsage kDynamicVertex = BufferUsage::VERTEX | BufferUsage::COPY_DST;
// Component type codes stored in a vertex binding. Bone indices are the one stream here that uses
// the integer code.
constexpr uint32_t kFloat = 0;
constexpr uint32_t kSignedInt = 1;
const glm::vec4 kWhite(1.0f);

// Component-wise, so that a NaN never compares equal and is uploaded again.
inline bool sameColor(const glm::vec4& a, const glm::vec4& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Area-weighted vertex normals: each triangle adds its unnormalised cross
// product to its corners. Out-of-range triangles are skipped.
std::vector<glm::vec3> areaWeightedNormals(const Scene::MeshData& mesh) {
  const size_t n = mesh.positions.size();
  std::vector<glm::vec3> normals(n, glm::vec3(0.0f));
  // Testing k + 2 against the size drops an incomplete last triangle and cannot wrap on an empty
  // list. With 7 indices the loop runs for k = 0 and 3, and index 6 is ignored.
  for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
    const uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
    if (a >= n || b >= n || c >= n) continue;
    // The length of this cross product is twice the triangle's area, so leaving it unnormalised is
    // what gives large triangles more weight in the sum.
    const glm::vec3 face =
        glm::cross(mesh.positions[b] - mesh.positions[a], mesh.positions[c] - mesh.positions[a]);
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
  }
  for (glm::vec3& normal : normals) {
    const float length = glm::length(normal);
    // Vertices that no triangle uses, or whose faces cancel out, have length 0 and get +Z instead
    // of a division by zero. A NaN length fails the comparison too and ends up the same way.
    normal = length > 0.0f ? normal / length : glm::vec3(0.0f, 0.0f, 1.0f);
  }
  return normals;
}

}  // namespace

// Returns the mesh with one uv, normal and tangent per position. Work starts as soon as one of
// these counts is wrong; a mesh that already matches is returned as given.
Scene::MeshData MeshInstancer::completeMesh(const Scene::MeshData& mesh) {
  const size_t n = mesh.positions.size();
  // Without positions there is nothing to fill in, and only leftover tangents call for work; they
  // are dropped further down.
  const bool needsCompleting =
      n > 0 ? (mesh.uvs.size() != n || mesh.tangents.size() != n || mesh.normals.size() != n) : !mesh.tangents.empty();
  if (!needsCompleting) return mesh;
  Scene::MeshData completed = mesh;
  // This has to precede the tangent step, since tangents are derived from the uvs. A list of the
  // wrong length is replaced as a whole, not padded.
  if (completed.uvs.size() != n) completed.uvs.assign(n, glm::vec2(0.0f));
  // Forward pipelines read one normal per vertex; a mesh without them (or
  // with another count) would fail to draw or read past its normal buffer.
  if (n > 0 && completed.normals.size() != n) completed.normals = areaWeightedNormals(completed);
  // Tangents are rebuilt even if the given ones had the right count, because the uvs or normals
  // they belonged to may just have been replaced.
  if (completed.normals.size() == n) {
    completed.tangents.clear();
    Geometry::computeTangents(completed);  // falls back by itself on broken index lists
  }
  // Last resort when no tangents of the right count came out: +X with handedness 1. With no
  // positions this empties the list.
  if (completed.tangents.size() != n) completed.tangents.assign(n, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
  return completed;
}

// Passing null for data creates the buffer without initial contents; the callers that do so fill
// it later through setData.
std::unique_ptr<Backend::Buffer> MeshInstancer::_createBuffer(const char* label, uint64_t size, BufferUsage usage,
                                                             const void* data) const {
  Backend::BufferDesc desc;
  desc.size = size;
  desc.usage = usage;
  desc.label = label;
  return device->createBuffer(desc, data);
}

// Creates one tightly packed stream and records how to bind it. The buffer size is stride * count,
// so 100 positions of 12 bytes take 1200 bytes.
void MeshInstancer::_addVertexStream(const char* label, uint32_t location, uint32_t components, uint32_t type,
                                     uint64_t stride, const void* data, uint64_t count, BufferUsage usage) {
  vertexBuffers.push_back(_createBuffer(label, stride * count, usage, data));
  // The binding keeps a raw pointer to a buffer that vertexBuffers owns. Growth of that vector
  // moves the owning pointers, not the buffers, so earlier bindings stay valid; clearing one list
  // requires clearing the other.
  vertexBindings.push_back({vertexBuffers.back().get(), location, components, type, false, stride, 0});
}

// Linear search over the few streams of the mesh; null means the mesh has no stream at that
// location. The result points into vertexBindings, so it must not be kept across a change to that
// list.
const MeshInstancer::VertexBufferBinding* MeshInstancer::binding(uint32_t location) const {
  for (const VertexBufferBinding& b : vertexBindings) {
    if (b.location == location) return &b;
  }
  return nullptr;
}

void MeshInstancer::init(Backend::GraphicsDevice* dev, const Scene::MeshData& mesh, TransformSource source,
                         Material* mat) {
  // Device and material must be set before _initMeshData: creating buffers needs the device, and
  // the alpha parameters read the material.
  device = dev;
  material = mat;
  transformSource = source;
  _initMeshData(mesh);
  _initOverrideInstanceData();
}

void MeshInstancer::init(Backend::GraphicsDevice* dev, const Scene::SkinnedMeshData& mesh, TransformSource source,
                         Material* mat) {
  material = mat;
  transformSource = source;
  device = dev;
  _initMeshData(mesh.mesh);
  // Has to follow _initMeshData, which clears the vertex bindings and would drop the bone streams
  // again.
  _setupSkinningAttribs(mesh);
  // The palette starts as identities, so a draw before the first
  // updateRenderableSkinningMatrices() reads defined matrices that leave vertices where they are.
  const std::vector<glm::mat4> identities(kMaxBones, glm::mat4(1.0f));
  skinningMatrixBuffer = _createBuffer("mesh_skinning_matrices", sizeof(glm::mat4) * kMaxBones,
                                       BufferUsage::UNIFORM | BufferUsage::COPY_DST, identities.data());
  _initOverrideInstanceData();
}

void MeshInstancer::_initMeshData(const Scene::MeshData& given) {
  vertexCount = given.positions.size();
  // Bounds can come from the mesh as given, because completing it leaves the positions untouched.
  // They are in mesh space; world bounds are derived per instance on demand.
  localBounds = Geometry::computeAABB(given.positions);
  localBoundingSphere = Geometry::computeBoundingSphere(localBounds);
  const Scene::MeshData mesh = completeMesh(given);

  indexBuffer = _createBuffer("mesh_indices", sizeof(uint32_t) * mesh.indices.size(), BufferUsage::INDEX,
                              mesh.indices.data());
  indexCount = static_cast<uint32_t>(mesh.indices.size());
  // Also true for a mesh with no vertices and no tangents, which is why the stream below checks
  // for an empty list as well.
  hasTangents = mesh.tangents.size() == vertexCount;
  // Sixteen bytes hold the four floats that _updateAlphaParamsBuffer writes. Calling it right away
  // also applies an alpha mode that was set while the buffer did not exist yet.
  alphaParamsBuffer = _createBuffer("mesh_alpha_params", 16, BufferUsage::UNIFORM | BufferUsage::COPY_DST, nullptr);
  _updateAlphaParamsBuffer();

  vertexBuffers.clear();
  vertexBindings.clear();
  if (!mesh.positions.empty()) {
    _addVertexStream("mesh_vertex_attribute_0", kPositionLocation, 3, kFloat, 12, mesh.positions.data(),
                     mesh.positions.size(), kDynamicVertex);
  }
  if (!mesh.normals.empty()) {
    _addVertexStream("mesh_vertex_attribute_1", kNormalLocation, 3, kFloat, 12, mesh.normals.data(),
                     mesh.normals.size(), kDynamicVertex);
  }
  if (!mesh.uvs.empty()) {
    _addVertexStream("mesh_vertex_attribute_2", kTexCoordLocation, 2, kFloat, 8, mesh.uvs.data(), mesh.uvs.size(),
                     kDynamicVertex);
  }
  if (hasTangents && !mesh.tangents.empty()) {
    _addVertexStream("mesh_vertex_attribute_10", kTangentLocation, 4, kFloat, 16, mesh.tangents.data(),
                     mesh.tangents.size(), kDynamicVertex);
  }
}

// Adds the two bone streams and marks the mesh as skinned. Without valid skinning data it returns
// early and the mesh stays drawable as a rigid one. More than kMaxBones bones throws, since the
// matrix buffer has room for no more.
void MeshInstancer::_setupSkinningAttribs(const Scene::SkinnedMeshData& mesh) {
  if (!mesh.hasValidVertexSkinning()) return;
  // The two lists may differ in length; the longer one sets the limit, so an index valid in either
  // is kept.
  const size_t bones = std::max(mesh.inverseBindMatrices.size(), mesh.boneNodeIndices.size());
  if (bones > kMaxBones) {
    throw std::runtime_error("Skinned mesh has " + std::to_string(bones) +
                             " bones, but GPU skinning supports at most " + std::to_string(kMaxBones));
  }
  // The vertex shader indexes the 128-matrix block with these: an index
  // outside the palette would read another bone or past the block, so it
  // becomes bone 0 with no weight. Negative indices mark unused slots.
  std::vector<glm::ivec4> indices = mesh.boneIndices;
  // Weights are edited together with the indices below, so this list must be at least as long as
  // the index list.
  std::vector<glm::vec4> weights = mesh.boneWeights;
  bool outOfRange = false;
  for (size_t v = 0; v < indices.size(); ++v) {
    for (int k = 0; k < 4; ++k) {
      if (indices[v][k] >= 0 && static_cast<size_t>(indices[v][k]) < bones) continue;
      // Only indices that are too large trigger the warning. With 3 bones, the slots (2, 5, -1, 0)
      // become (2, 0, 0, 0): slot 1 loses its weight with a warning, slot 2 loses it silently, and
      // the other two keep theirs. The remaining weights are not rescaled.
      outOfRange = outOfRange || indices[v][k] >= 0;
      indices[v][k] = 0;
      weights[v][k] = 0.0f;
    }
  }
  if (outOfRange) {
    std::cerr << "Warning: skinned mesh bone indices outside [0, " << bones
              << ") were given bone 0 with weight 0\n";
  }
  skinned = true;
  _addVertexStream("mesh_bone_indices", kBoneIndexLocation, 4, kSignedInt, 16, indices.data(), indices.size(),
                   BufferUsage::VERTEX);
  _addVertexStream("mesh_bone_weights", kBoneWeightLocation, 4, kFloat, 16, weights.data(), weights.size(),
                   BufferUsage::VERTEX);
}

// Room for a single matrix, used by recordInstanceMask to draw one instance apart from the
// instance buffers.
void MeshInstancer::_initOverrideInstanceData() {
  overrideTransformBuffer = _createBuffer("mesh_override_transform", sizeof(glm::mat4), kDynamicVertex, nullptr);
}

// Replaces both instance buffers with empty ones of the given capacity. Nothing is copied over, so
// the caller has to write transforms and colours again.
void MeshInstancer::_reallocate(int32_t capacity) {
  instanceCapacity = capacity;
  instanceTransformBuffer =
      _createBuffer("mesh_instance_transforms", sizeof(glm::mat4) * static_cast<uint64_t>(capacity), kDynamicVertex,
                    nullptr);
  instanceColorBuffer = _createBuffer("mesh_instance_colors", sizeof(glm::vec4) * static_cast<uint64_t>(capacity),
                                      kDynamicVertex, nullptr);
  // The new colour buffer holds nothing yet. Without this reset, the next upload could take the
  // colours as already present and skip them.
  deviceColorsVersion_ = kNoColorsVersion;
}

// Makes the given lists the full instance set on the GPU. Transforms are written on every call,
// colours only when the buffer may hold something else.
void MeshInstancer::_uploadInstanceData(const std::vector<glm::mat4>& uploadTransforms,
                                        const std::vector<glm::vec4>& uploadColors) {
  auto scope = device->profileContext()->cpuScope("upload/instance_data");
  // Culling state is dropped and the version raised before the empty check, so that an upload of
  // zero instances also invalidates the last culling result.
  culledActive_ = false;
  ++instanceDataVersion_;
  instanceCount = static_cast<int32_t>(uploadTransforms.size());
  if (instanceCount == 0) return;
  // Growing to twice the need avoids a new buffer for each added instance: 100 instances allocate
  // 200 slots, and the next reallocation comes at 201.
  if (instanceCapacity < instanceCount) _reallocate(2 * instanceCount);
  instanceTransformBuffer->setData(uploadTransforms.data(), sizeof(glm::mat4) * uploadTransforms.size(), 0);
  if (uploadColors.empty()) return;
  // Compared by address: colorsVersion_ describes the member list alone, so a copy with equal
  // contents does not count and is uploaded.
  const bool own = &uploadColors == &colors;
  if (own && deviceColorsVersion_ == colorsVersion_) return;  // the buffer holds them already
  // Never read past the given colours; every list that reaches here on the
  // engine's paths is at least as long as the transforms.
  const size_t colorCount = std::min(uploadColors.size(), uploadTransforms.size());
  instanceColorBuffer->setData(uploadColors.data(), sizeof(glm::vec4) * colorCount, 0);
  // A foreign list reports 0, which marks the buffer's contents as unknown, so that the member
  // colours are written next time.
  _colorsUploaded(own ? colorCount : 0);
}

void MeshInstancer::_colorsUploaded(size_t count) {
  // The version is recorded only if the whole list went up. With 12 colours and 10 instances, 10
  // are written and the buffer stays unmarked, because a later upload with 12 instances still
  // needs the last two.
  deviceColorsVersion_ = count > 0 && count == colors.size() ? colorsVersion_ : kNoColorsVersion;
}

// The instances of the last full upload held in `transforms`: all of them,
// unless that upload was empty (hidden owners keep explicit or external
// transforms) or the transforms live on the GPU (no host list).
size_t MeshInstancer::_uploadedHostInstances() const {
  return std::min(transforms.size(), static_cast<size_t>(std::max(instanceCount, 0)));
}

// Computes the world bounds when a query first needs them, so that frames without picking skip the
// cost. Writers set worldBoundsStale_ and do not compute anything themselves.
void MeshInstancer::_ensureWorldBounds() const {
  if (!worldBoundsStale_) return;
  auto scope = device->profileContext()->cpuScope("upload/world_bounds");
  worldBoundsStale_ = false;
  instanceWorldBounds.clear();
  worldBounds = Geometry::AABB::empty();
  // Invalid local bounds leave the per-instance list empty, so ray queries find nothing.
  if (!localBounds.isValid()) return;
  const size_t count = _uploadedHostInstances();
  // Entry i belongs to transforms[i]; the picking methods rely on this shared index.
  instanceWorldBounds.resize(count);
  worldBounds = Geometry::transformAABBs(localBounds, transforms.data(), count, instanceWorldBounds.data());
}

void MeshInstancer::_updateTransparency() {
  // The colour scan costs a pass over every instance: skipped while neither
  // the colours nor the mode changed.
  if (transparencyColorsVersion_ == colorsVersion_ && transparencyMode_ == alphaMode) return;
  // Both values the result depends on are recorded before the early return for MASK, so that mode
  // also profits from the skip.
  transparencyColorsVersion_ = colorsVersion_;
  transparencyMode_ = alphaMode;
  transparent = alphaMode == AlphaMode::BLEND;
  // Masked surfaces count as opaque whatever alpha their instance colours have.
  if (alphaMode == AlphaMode::MASK) return;
  // With BLEND the flag is already true and the scan does not run. Otherwise one colour with alpha
  // below 1 makes the whole mesh transparent.
  transparent = transparent || std::any_of(colors.begin(), colors.end(), [](const glm::vec4& c) { return c.a < 1.0f; });
}

void MeshInstancer::setAlphaMode(AlphaMode mode, float cutoff) {
  alphaMode = mode;
  // The cutoff is limited to the range 0 to 1, so 1.5 is stored as 1.
  alphaCutoff = std::clamp(cutoff, 0.0f, 1.0f);
  _updateTransparency();
  _updateAlphaParamsBuffer();
}

void MeshInstancer::_updateAlphaParamsBuffer() {
  if (!alphaParamsBuffer) return;
  // The first value is the cutoff, the second is 1 when alpha comes from the texture's red
  // channel. The other two are zero and fill the 16 bytes.
  const float params[4] = {alphaCutoff, material && material->alphaTextureUsesRedChannel() ? 1.0f : 0.0f, 0.0f, 0.0f};
  alphaParamsBuffer->setData(params, sizeof(params), 0);
}

// A texture override on slot 0 takes precedence over the material's alpha texture. Null when there
// is neither an override nor a material.
Backend::Texture* MeshInstancer::alphaMaskTexture() const {
  for (const auto& [texture, slot] : textureOverrides) {
    if (slot == 0) return texture;
  }
  return material ? material->alphaTexture() : nullptr;
}

bool MeshInstancer::_hasVisibleOwnerPrim() const {
  // No owners counts as visible: instances supplied by code, without prims, would otherwise be
  // hidden.
  if (ownerPrims.empty()) return true;
  return std::any_of(ownerPrims.begin(), ownerPrims.end(), [](const Scene::Prim* prim) {
    return prim && prim->isActiveInHierarchy() && prim->isVisibleInHierarchy();
  });
}

void MeshInstancer::addPrim(Scene::Prim* prim) {
  ownerPrims.push_back(prim);
  // Moves the data version away from walkedDataVersion_, which forces update() to walk the owners
  // again and find the new prim.
  ++instanceDataVersion_;
}

// Removes every entry of this prim. When the last owner goes, the instance sources and lists are
// reset, so that an owner added later starts from the scene walk and does not inherit old
// transforms.
void MeshInstancer::removePrim(Scene::Prim* prim) {
  std::erase(ownerPrims, prim);
  ++instanceDataVersion_;
  // Forgetting the address lets a later prim that is created at the same place give its own
  // warning.
  warnedColorPrims_.erase(prim);
  if (!ownerPrims.empty()) return;
  externalBuffer = ExternalBufferDesc{};
  explicitInstanceData = false;
  consumedExternalVersion = 0;
  hasExternalBuffer = externalConsumed = externalOnGpu = directCudaTransforms = false;
  transforms.clear();
  colors.clear();
  ++colorsVersion_;
  instancePrims.clear();
  worldBoundsStale_ = true;
  instanceCount = 0;
}

// The prim's display colour with alpha: a vec4 as it is, a vec3 with alpha 1
// (importers write either), anything else white with one warning per prim,
// so that one odd attribute cannot stop every frame.
// Inlined into the per-frame walk (the warning is out of line), so that the
// colour stays in registers.
inline glm::vec4 MeshInstancer::_primColor(Scene::Prim* prim) {
  // Built once, on the first call, since this lookup runs for each drawn prim.
  static const Scene::Token token("primvars:displaycolorAlpha");
  const auto found = prim->attributes().find(token);
  if (found == prim->attributes().end()) return kWhite;
  const Scene::AttributeValue& value = found->second;
  if (const auto* rgba = std::get_if<glm::vec4>(&value)) return *rgba;
  if (const auto* rgb = std::get_if<glm::vec3>(&value)) return glm::vec4(*rgb, 1.0f);
  _warnColorType(prim);
  return kWhite;
}

void MeshInstancer::_warnColorType(const Scene::Prim* prim) {
  if (warnedColorPrims_.insert(prim).second) {
    std::cerr << "Warning: " << prim->getPath()
              << ": primvars:displaycolorAlpha is neither a vec4 nor a vec3; drawn white\n";
  }
}

// Brings the instance buffers up to date for a frame. The order of the tests is the priority of
// the sources. For scene-driven instances it tries the cheapest way first: do nothing, refresh the
// changed prims, refresh all in place, then walk the owners.
void MeshInstancer::update() {
  if (directCudaTransforms) {
    // The transforms are written directly on the GPU, so hiding can only drop the count. It stays
    // 0 until prepareDirectCudaTransforms() sets it again.
    if (!_hasVisibleOwnerPrim()) instanceCount = 0;
    return;
  }
  if (hasExternalBuffer) {
    if (_hasVisibleOwnerPrim()) {
      _consumeExternalBuffer();
      return;
    }
    worldBoundsStale_ = true;
    _uploadInstanceData({}, {});
    // The empty upload set the instance count to 0. Under the versioned policy an unchanged
    // version would be skipped once the owner is shown again, leaving nothing drawn; clearing the
    // flag forces a new read.
    externalConsumed = false;
    return;
  }
  if (!explicitInstanceData) {
    // Taken before any prim is read, so a change made after this point counts as new in the next
    // update.
    const Scene::SceneChanges::Cursor now = Scene::SceneChanges::now();
    // Uploads, owner changes and updateGeometry() raise instanceDataVersion_. Equality therefore
    // means that the lists still stem from the last walk or refresh and may be updated in place.
    if (instanceDataVersion_ == walkedDataVersion_) {
      // Nothing else wrote the instance data since the walk: the buffers
      // hold what it uploaded, so only what the scene changed is refreshed.
      if (now == walkedCursor_) {
        culledActive_ = false;  // as after the upload: the full set until culled again
        return;
      }
      if (_refreshChangedPrims(now)) return;
      // Too many changes to take one by one, but with the same structure the
      // walk would find the same prims in the same order: every instance is
      // refreshed in place, and colours are read only after attribute writes.
      if (now.structure == walkedCursor_.structure && transforms.size() == instancePrims.size() &&
          colors.size() >= instancePrims.size()) {
        const bool readColors = now.attributes != walkedCursor_.attributes;
        bool colorsChanged = false;
        // The bitwise form matters: a short-circuiting || would stop refreshing instances after
        // the first changed colour.
        for (size_t i = 0; i < instancePrims.size(); ++i) colorsChanged |= _refreshInstance(i, readColors);
        _refreshed(now, colorsChanged);
        return;
      }
    }
    transforms.clear();
    instancePrims.clear();
    transforms.reserve(ownerPrims.size());
    colors.reserve(ownerPrims.size());
    instancePrims.reserve(ownerPrims.size());
    // Colours are written over last frame's, noting whether any differs, so
    // that unchanged colours are not uploaded again.
    const size_t previousColors = colors.size();
    size_t n = 0;
    bool sameColors = true;
    // Owners usually share their parents: a parent found shown is not walked
    // up again for its next child.
    const Scene::Prim* shownParent = nullptr;
    for (Scene::Prim* prim : ownerPrims) {
      // The prim's own flags are cheap and are tested first; its ancestors are asked about through
      // the parent below.
      if (!prim || !prim->isActive() || !prim->isVisible()) continue;
      Scene::Prim* parent = prim->getParent();
      if (parent && parent != shownParent) {
        if (!parent->isActiveInHierarchy() || !parent->isVisibleInHierarchy()) continue;
        // Only a shown parent is remembered. The children of a hidden one ask again, which costs
        // time but gives the same answer.
        shownParent = parent;
      }
      const glm::vec4 color = _primColor(prim);
      if (n < previousColors) {
        glm::vec4& stored = colors[n];
        // The comparison must come before the overwrite. After the first difference it is skipped,
        // since the whole list will be uploaded anyway.
        sameColors = sameColors && sameColor(stored, color);
        stored = color;
      } else {
        colors.push_back(color);
      }
      ++n;
      transforms.push_back(prim->computeModelMatrix());
      instancePrims.push_back(prim);
    }
    // A change in number counts as a change even if the shared part is equal. With 5 colours last
    // time and 3 prims now, the list is cut to 3 and gets a new version.
    if (!sameColors || n != previousColors) {
      colors.resize(n);
      ++colorsVersion_;
    }
    _updateTransparency();
    worldBoundsStale_ = true;
    _uploadInstanceData(transforms, colors);
    instanceOfPrimStale_ = true;  // built when a refresh first needs it
    walkedCursor_ = now;
    // Must be read after the upload, which raises the version. If the upload moves it from 7 to 8,
    // storing 7 would cause a full walk on every update.
    walkedDataVersion_ = instanceDataVersion_;
    return;
  }
  // Explicit transforms stay in the host list while the owners are hidden. Only the GPU set is
  // emptied, and the first update with a visible owner uploads them again.
  if (!_hasVisibleOwnerPrim()) {
    static const std::vector<glm::mat4> kNoTransforms;
    static const std::vector<glm::vec4> kNoColors;
    worldBoundsStale_ = true;
    _uploadInstanceData(kNoTransforms, kNoColors);
    return;
  }
  worldBoundsStale_ = true;
  _uploadInstanceData(transforms, colors);
}

// Reads instance i's model matrix (and colour when asked) from its prim again;
// true when the colour differs from the stored one.
inline bool MeshInstancer::_refreshInstance(size_t i, bool readColor) {
  // The three lists share the index i, so the caller must make sure that transforms and, when
  // colours are read, colors reach that far.
  Scene::Prim* prim = instancePrims[i];
  transforms[i] = prim->computeModelMatrix();
  if (!readColor) return false;
  const glm::vec4 color = _primColor(prim);
  glm::vec4& stored = colors[i];
  if (sameColor(stored, color)) return false;
  stored = color;
  return true;
}

// After instances were refreshed in place: uploads them and makes `now` the
// state the buffers hold.
void MeshInstancer::_refreshed(const Scene::SceneChanges::Cursor& now, bool colorsChanged) {
  walkedCursor_ = now;
  if (colorsChanged) {
    // The version must be raised before the upload below, which otherwise takes the colour buffer
    // as current and leaves the old colours in it.
    ++colorsVersion_;
    _updateTransparency();
  }
  worldBoundsStale_ = true;
  _uploadInstanceData(transforms, colors);
  walkedDataVersion_ = instanceDataVersion_;
}

// The instances of the prims whose transform or attributes changed since the
// walk, read again and uploaded; false when the scene cannot say (structure
// changed, changes lost) or so much changed that the walk is cheaper.
bool MeshInstancer::_refreshChangedPrims(const Scene::SceneChanges::Cursor& now) {
  // Up to a quarter of the instances, but at least 64, are handled one by one: 1000 instances give
  // a limit of 250, 100 instances give 64.
  const size_t limit = std::max<size_t>(64, instancePrims.size() / 4);
  if (!Scene::SceneChanges::changedSince(walkedCursor_, now, limit, changedPrims_)) return false;
  if (instanceOfPrimStale_) {
    instanceOfPrimStale_ = false;
    instanceOfPrim_.clear();
    singleInstancePerPrim_ = true;
    for (size_t i = 0; i < instancePrims.size(); ++i) {
      // emplace stands on the left so that it runs for every prim, even after a duplicate has made
      // the flag false.
      singleInstancePerPrim_ = instanceOfPrim_.emplace(instancePrims[i], static_cast<uint32_t>(i)).second &&
                               singleInstancePerPrim_;
    }
  }
  // A prim listed twice as owner has two instances, but the map knows only the first. Refreshing
  // just that one would leave the other behind, so the caller takes a full pass.
  if (!singleInstancePerPrim_) return false;
  bool colorsChanged = false;
  bool touched = false;
  for (const Scene::Prim* changed : changedPrims_) {
    const auto found = instanceOfPrim_.find(changed);
    if (found == instanceOfPrim_.end()) continue;  // not drawn here (or hidden)
    colorsChanged |= _refreshInstance(found->second, true);
    touched = true;
  }
  // None of the changed prims is drawn here, so the buffers are still right and moving the cursor
  // forward is enough to avoid looking at the same changes again.
  if (!touched) {
    walkedCursor_ = now;
    culledActive_ = false;  // as after an upload
    return true;
  }
  _refreshed(now, colorsChanged);
  return true;
}

// Replaces the instances with a list given by code. They no longer correspond to prims, so the
// prim list is emptied and picking reports no prim for them.
void MeshInstancer::updateFromTransforms(const InstanceMatrices& newTransforms, const InstanceColors& newColors) {
  newTransforms.copyTo(transforms);
  instancePrims.clear();
  // Kept colours keep their version: the colour buffer is not written again
  // and the transparency scan is skipped.
  if (newColors.assignTo(colors, transforms.size())) ++colorsVersion_;
  _updateTransparency();
  worldBoundsStale_ = true;
  _uploadInstanceData(transforms, colors);
  // Makes update() upload this list again instead of walking the owners. setExternalBuffer(),
  // prepareDirectCudaTransforms() and the removal of the last owner clear the flag.
  explicitInstanceData = true;
}

// Sets the instance colours without touching the transforms. For scene-driven instances the upload
// raises the data version, so the next update() walks the owners and reads their own colours
// again.
void MeshInstancer::setColors(const std::vector<glm::vec4>& newColors) {
  colors = newColors;
  // Transforms on the GPU have no host list to re-upload: only the colours
  // change, and the instances stay.
  const size_t instances = externalOnGpu ? static_cast<size_t>(instanceCount) : transforms.size();
  // Pad with white so the colour buffer always matches the instances; an
  // empty list keeps the buffer's earlier contents.
  if (!colors.empty() && colors.size() < instances) colors.resize(instances, kWhite);
  ++colorsVersion_;
  // Tells prepareDirectCudaTransforms() to write the colours even when neither the count nor the
  // buffer has changed.
  colorsDirty = true;
  _updateTransparency();
  if (!externalOnGpu) {
    _uploadInstanceData(transforms, colors);
    return;
  }
  if (instances > 0 && !colors.empty() && instanceColorBuffer) {
    instanceColorBuffer->setData(colors.data(), sizeof(glm::vec4) * instances, 0);
    _colorsUploaded(instances);
    colorsDirty = false;
  }
}

// Rewrites positions, and normals if given, in the existing vertex buffers. Both counts are
// checked before the first write, so a refused call changes nothing. An empty normal list keeps
// the previous normals, and tangents are not recomputed.
void MeshInstancer::updateGeometry(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals) {
  if (positions.size() != vertexCount) {
    throw std::runtime_error("Dynamic geometry vertex count must match the uploaded mesh");
  }
  if (!normals.empty() && normals.size() != vertexCount) {
    throw std::runtime_error("Dynamic geometry normals must match the uploaded mesh");
  }
  if (const VertexBufferBinding* b = binding(kPositionLocation)) {
    b->buffer->setData(positions.data(), sizeof(glm::vec3) * positions.size(), 0);
  }
  if (const VertexBufferBinding* b = binding(kNormalLocation); b && !normals.empty()) {
    b->buffer->setData(normals.data(), sizeof(glm::vec3) * normals.size(), 0);
  }
  localBounds = Geometry::computeAABB(positions);
  localBoundingSphere = Geometry::computeBoundingSphere(localBounds);
  worldBoundsStale_ = true;
  // Culling compares this version to decide whether its last result holds. The transforms are the
  // same, but the new bounds can change which instances are visible.
  ++instanceDataVersion_;
}

// Writes the given matrices to the start of the palette. With 20 matrices, entries from 20 onward
// keep what they held before.
void MeshInstancer::updateRenderableSkinningMatrices(const std::vector<glm::mat4>& boneMatrices) {
  if (!skinned) return;
  if (boneMatrices.size() > kMaxBones) {
    throw std::runtime_error("Skinned mesh update has " + std::to_string(boneMatrices.size()) +
                             " bone matrices, but GPU skinning supports at most " + std::to_string(kMaxBones));
  }
  skinningMatrices = boneMatrices;
  if (skinningMatrixBuffer && !boneMatrices.empty()) {
    skinningMatrixBuffer->setData(boneMatrices.data(), sizeof(glm::mat4) * boneMatrices.size(), 0);
  }
}

// ---- External and direct CUDA transforms ---------------------------------

void MeshInstancer::setExternalBuffer(const ExternalBufferDesc& desc) {
  const Sim::GpuArrayView& a = externalBuffer.view;
  // Must be evaluated before externalBuffer is overwritten: a refers to its view, and afterwards
  // desc would be compared with itself. The view's version is left out here because
  // _consumeExternalBuffer() compares it.
  const bool same = hasExternalBuffer && a.data == desc.view.data && a.memory_type == desc.view.memory_type &&
                    a.dtype == desc.view.dtype && externalBuffer.format == desc.format &&
                    externalBuffer.count == desc.count && externalBuffer.stride_bytes == desc.stride_bytes &&
                    externalBuffer.sync_policy == desc.sync_policy;
  externalBuffer = desc;
  hasExternalBuffer = true;
  directCudaTransforms = false;
  explicitInstanceData = false;
  // An identical description keeps the consumed state, so calling this every frame with an
  // unchanged version causes no new read.
  if (!same) externalConsumed = false;
}

namespace {

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

// Bytes a view spans from its first element to one past its last, from its
// shape and element strides (contiguous when it has none).
uint64_t viewExtentBytes(const Sim::GpuArrayView& view) {
  for (int64_t dim : view.shape) {
    if (dim <= 0) return 0;
  }
  if (view.strides.size() != view.shape.size()) {
    return 4u * static_cast<uint64_t>(
                    std::accumulate(view.shape.begin(), view.shape.end(), int64_t{1}, std::multiplies<int64_t>()));
  }
  uint64_t lastElement = 0;
  for (size_t i = 0; i < view.shape.size(); ++i) {
    if (view.strides[i] < 0) refuse("External transform buffer strides cannot be negative");
    lastElement += static_cast<uint64_t>(view.shape[i] - 1) * static_cast<uint64_t>(view.strides[i]);
  }
  return 4u * (lastElement + 1);
}

}  // namespace

// Validates the described buffer and takes its matrices, either by copying them into the host list
// or by handing the GPU view to the transform buffer. The checks come before the instance lists
// are touched, and a failed one throws.
void MeshInstancer::_consumeExternalBuffer() {
  auto scope = device->profileContext()->cpuScope("upload/external_buffer_consume");
  const Sim::GpuArrayView& view = externalBuffer.view;
  const auto& shape = view.shape;
  const int64_t elements =
      shape.empty() ? 0 : std::accumulate(shape.begin(), shape.end(), int64_t{1}, std::multiplies<int64_t>());
  if (!view.data || elements == 0) refuse("External transform buffer is empty");
  if (externalBuffer.format != ExternalBufferFormat::MAT4) refuse("Only ExternalBufferFormat::Mat4 is currently supported");
  if (view.dtype != Sim::SimDType::FLOAT32) refuse("External Mat4 transform buffer must use float32 elements");
  if (externalBuffer.sync_policy == ExternalSyncPolicy::FENCE) {
    refuse("ExternalSyncPolicy::Fence is not implemented by this backend");
  }
  if (externalBuffer.sync_policy == ExternalSyncPolicy::EVENT && view.ready_event_handle == 0) {
    refuse("ExternalSyncPolicy::Event requires ready_event_handle");
  }
  // Both conditions are needed: a version number is only comparable once a buffer was consumed,
  // since the stored one starts from a reset value.
  if (externalBuffer.sync_policy == ExternalSyncPolicy::VERSIONED && externalConsumed &&
      view.version == consumedExternalVersion) {
    return;
  }
  int64_t n = externalBuffer.count;
  // A count of 0 means the whole first dimension. A flat view has no such dimension, as its first
  // one counts floats, and must state its count.
  if (n == 0) {
    if (shape.size() < 2) refuse("External Mat4 buffer count requires shape [N, 16] or [N, 4, 4]");
    n = shape[0];
  }
  if (n < 0) refuse("External transform buffer count cannot be negative");
  if (shape[0] < n) refuse("External transform buffer count exceeds view.shape[0]");
  const bool shapeOk = shape.size() == 1 || (shape.size() == 2 && shape[1] == 16) ||
                       (shape.size() == 3 && shape[1] == 4 && shape[2] == 4);
  if (!shapeOk) refuse("External Mat4 buffer shape must be [N, 16] or [N, 4, 4]");
  if (view.strides.size() == 2 && view.strides[1] != 1) refuse("External [N, 16] matrices must be contiguous per instance");
  if (view.strides.size() == 3 && (view.strides[1] != 4 || view.strides[2] != 1)) {
    refuse("External [N, 4, 4] matrices must be contiguous per instance");
  }
  // An explicit byte stride wins, then the view's own first stride in floats, and otherwise
  // matrices are packed at 64 bytes. A first stride of 20 floats gives 80 bytes.
  uint64_t stride = 64;
  if (externalBuffer.stride_bytes != 0) {
    if (externalBuffer.stride_bytes < 64) refuse("External Mat4 buffer stride is smaller than one matrix");
    stride = static_cast<uint64_t>(externalBuffer.stride_bytes);
  } else if (!view.strides.empty() && view.strides[0] != 0) {
    if (view.strides[0] < 16) refuse("External Mat4 buffer stride is smaller than one matrix");
    stride = 4u * static_cast<uint64_t>(view.strides[0]);
  }
  // Every matrix read must lie inside what the view's shape and strides
  // describe; a rank-1 view counts floats, 16 per matrix.
  if (shape.size() == 1 && shape[0] < 16 * n) refuse("External transform buffer is smaller than count matrices");
  // The last matrix starts at (n - 1) * stride and needs 64 more bytes. For 3 matrices at stride
  // 80 that is 224. The n > 0 test keeps the unsigned n - 1 from wrapping.
  if (n > 0 && (static_cast<uint64_t>(n) - 1) * stride + 64 > viewExtentBytes(view)) {
    refuse("External transform buffer is smaller than count matrices at stride_bytes");
  }
  instancePrims.clear();
  const auto count = static_cast<size_t>(n);
  const bool host =
      view.memory_type == Sim::SimMemoryType::CPU_HOST || view.memory_type == Sim::SimMemoryType::CPU_PINNED;
  if (host) {
    // A pinned buffer an asynchronous copy fills is ready only once its
    // event has fired.
    if (externalBuffer.sync_policy == ExternalSyncPolicy::EVENT && view.memory_type == Sim::SimMemoryType::CPU_PINNED) {
      const Backend::CudaInteropApi* api = Backend::cudaInteropApi();
      if (!api) refuse("ExternalSyncPolicy::Event on pinned memory requires the CUDA runtime");
      Backend::checkCudaInterop(*api, api->eventSynchronize(view.ready_event_handle), "cudaEventSynchronize");
    }
    externalOnGpu = false;
    transforms.resize(count);
    const auto* source = static_cast<const unsigned char*>(view.data);
    // Packed matrices go over in one copy; with gaps between them each is copied from its own
    // offset.
    if (stride == sizeof(glm::mat4)) {
      std::memcpy(transforms.data(), source, sizeof(glm::mat4) * count);
    } else {
      for (size_t i = 0; i < count; ++i) std::memcpy(&transforms[i], source + i * stride, sizeof(glm::mat4));
    }
    // Colours survive as long as the count stays the same, so those from setColors() are kept. A
    // different count resets them all to white.
    if (colors.size() != count) {
      colors.assign(count, kWhite);
      ++colorsVersion_;
    }
    _updateTransparency();
    worldBoundsStale_ = true;
    _uploadInstanceData(transforms, colors);
  } else {
    externalOnGpu = true;
    // No host copy exists for GPU data, so the list is emptied. World bounds become empty with it,
    // and ray queries and getInstanceTransform() find nothing.
    transforms.clear();
    worldBoundsStale_ = true;
    culledActive_ = false;
    instanceCount = static_cast<int32_t>(n);
    if (instanceCapacity < instanceCount) _reallocate(std::max(1, 2 * instanceCount));
    if (colors.size() != count) {
      colors.assign(count, kWhite);
      ++colorsVersion_;
    }
    if (count > 0) {
      instanceColorBuffer->setData(colors.data(), sizeof(glm::vec4) * count, 0);
      _colorsUploaded(count);
    }
    if (!instanceTransformBuffer->setExternalData(view, count, sizeof(glm::mat4), stride)) {
      refuse("The active graphics backend cannot consume this external GPU buffer");
    }
  }
  // Reached only when the data was taken. After an exception the flag is not set here, so a first
  // failed read is tried again on the next update.
  externalConsumed = true;
  consumedExternalVersion = view.version;
}

// Sizes the buffers for transforms that are written on the GPU and switches update() to that
// source. It writes colours but no transforms, so the caller has to fill in the matrices.
void MeshInstancer::prepareDirectCudaTransforms(int count) {
  if (count < 0) refuse("direct CUDA transform count cannot be negative");
  instanceCount = count;
  culledActive_ = false;
  const bool reallocated = instanceCapacity < count;
  if (reallocated) _reallocate(std::max(1, 2 * count));
  const auto n = static_cast<size_t>(count);
  const bool recolor = colors.size() != n;
  if (recolor) {
    colors.assign(n, kWhite);
    ++colorsVersion_;
  }
  // Colours are sent only if the list was reset, the buffer is new, or setColors() left some
  // waiting. A steady count costs no colour upload.
  if (count > 0 && (recolor || reallocated || colorsDirty)) {
    instanceColorBuffer->setData(colors.data(), sizeof(glm::vec4) * n, 0);
    _colorsUploaded(n);
    colorsDirty = false;
  }
  transforms.clear();
  worldBoundsStale_ = true;
  explicitInstanceData = false;
  hasExternalBuffer = false;
  externalConsumed = false;
  externalOnGpu = true;
  directCudaTransforms = true;
}

// ---- Culling and picking ---------------------------------------------------

void MeshInstancer::applyFrustumCulling(const Geometry::Frustum* frustum) {
  if (externalOnGpu) return;
  // Skinned meshes are always drawn in full: the local bounds come from the unposed positions, and
  // bones can move vertices outside them.
  if (!frustum || skinned || !localBounds.isValid()) {
    culledActive_ = false;
    return;  // the full upload already holds every instance
  }
  // The same instances, bounds, colours and frustum as the last culling:
  // the culled buffers hold its result.
  if (culledDataVersion_ == instanceDataVersion_ && culledColorsVersion_ == colorsVersion_ &&
      std::memcmp(&culledFrustum_, frustum, sizeof(Geometry::Frustum)) == 0) {
    culledActive_ = true;
    return;
  }
  const size_t uploaded = _uploadedHostInstances();
  // The last upload's indices stay in culledUploadedIndices_ for comparison.
  culledIndices_.resize(uploaded);
  // The index list was sized for the case that everything is visible, and is cut to the returned
  // count afterwards.
  const size_t visible =
      Geometry::cullTransformedAABBs(*frustum, localBounds, transforms.data(), uploaded, culledIndices_.data());
  culledIndices_.resize(visible);
  // The same instances with the same colours as the culled buffer holds:
  // their colours need no upload.
  bool sameColors = culledColorsVersion_ == colorsVersion_ && culledIndices_ == culledUploadedIndices_;
  culledTransforms.resize(visible);
  // Packing keeps the order of the index list. If instances 1 and 4 of 5 are visible, slots 0 and
  // 1 receive transforms 1 and 4, and the colours below follow the same mapping.
  for (size_t k = 0; k < visible; ++k) culledTransforms[k] = transforms[culledIndices_[k]];
  if (!sameColors) {
    culledColors.resize(visible);
    for (size_t k = 0; k < visible; ++k) {
      const uint32_t i = culledIndices_[k];
      // The colour list may be shorter than the transforms; instances past its end are drawn
      // white.
      culledColors[k] = i < colors.size() ? colors[i] : kWhite;
    }
  }
  auto scope = device->profileContext()->cpuScope("upload/instance_data");
  culledActive_ = true;
  culledInstanceCount_ = static_cast<int32_t>(culledTransforms.size());
  // Nothing visible is a valid result and is remembered as well, but no buffer is created or
  // written for it.
  if (culledInstanceCount_ == 0) {
    _rememberCulling(*frustum);
    return;
  }
  if (culledCapacity_ < culledInstanceCount_) {
    culledCapacity_ = 2 * culledInstanceCount_;
    culledTransformBuffer_ = _createBuffer("mesh_culled_instance_transforms",
                                           sizeof(glm::mat4) * static_cast<uint64_t>(culledCapacity_), kDynamicVertex,
                                           nullptr);
    culledColorBuffer_ = _createBuffer("mesh_culled_instance_colors",
                                       sizeof(glm::vec4) * static_cast<uint64_t>(culledCapacity_), kDynamicVertex,
                                       nullptr);
    sameColors = false;  // a new buffer holds nothing yet (culledColors does)
  }
  culledTransformBuffer_->setData(culledTransforms.data(), sizeof(glm::mat4) * culledTransforms.size(), 0);
  if (!sameColors) {
    culledColorBuffer_->setData(culledColors.data(), sizeof(glm::vec4) * culledColors.size(), 0);
    // Version and indices are recorded only when colours were really written, so together they
    // describe the contents of the colour buffer. Swapping keeps the storage of both index lists
    // for reuse.
    culledColorsVersion_ = colorsVersion_;
    culledUploadedIndices_.swap(culledIndices_);
  }
  _rememberCulling(*frustum);
}

void MeshInstancer::_rememberCulling(const Geometry::Frustum& frustum) {
  culledDataVersion_ = instanceDataVersion_;
  // Copied as raw bytes because the comparison uses memcmp; padding, if there is any, then matches
  // too.
  std::memcpy(&culledFrustum_, &frustum, sizeof(Geometry::Frustum));
}

// Finds the nearest instance whose world box the ray hits; the test is against boxes, not
// triangles. Without a hit it returns false with index -1 and infinite distance, and leaves bounds
// and prim as they were.
bool MeshInstancer::findRayIntersection(const Geometry::Ray& ray, int& instanceIndex, float& distance,
                                        Geometry::AABB* bounds, Scene::Prim** prim, bool pickableOnly) const {
  instanceIndex = -1;
  distance = std::numeric_limits<float>::infinity();
  bool hit = false;
  _ensureWorldBounds();
  for (size_t i = 0; i < instanceWorldBounds.size(); ++i) {
    float t = 0.0f;
    // The negated form also rejects a NaN distance. Of two boxes at the same distance the one with
    // the lower index wins.
    if (!Geometry::intersects(ray, instanceWorldBounds[i], t) || !(t < distance)) continue;
    if (pickableOnly && i < instancePrims.size() && instancePrims[i]) {
      const auto selection = instancePrims[i]->getSelectionComponent();
      // Skipped before the distance is stored, so an unpickable prim does not block the one behind
      // it. Instances without a prim remain pickable.
      if (selection && !selection->isPickable()) continue;
    }
    distance = t;
    instanceIndex = static_cast<int>(i);
    hit = true;
    if (bounds) *bounds = instanceWorldBounds[i];
    if (prim) *prim = i < instancePrims.size() ? instancePrims[i] : nullptr;
  }
  return hit;
}

// Returns the first instance of the prim. It can succeed without filling bounds, namely when the
// mesh has no valid local bounds.
bool MeshInstancer::findPrimInstance(Scene::Prim* prim, int& instanceIndex, Geometry::AABB* bounds) const {
  instanceIndex = -1;
  if (!prim || instancePrims.empty()) return false;
  const auto found = std::find(instancePrims.begin(), instancePrims.end(), prim);
  if (found == instancePrims.end()) return false;
  instanceIndex = static_cast<int>(found - instancePrims.begin());
  _ensureWorldBounds();
  if (bounds && static_cast<size_t>(instanceIndex) < instanceWorldBounds.size()) {
    *bounds = instanceWorldBounds[static_cast<size_t>(instanceIndex)];
  }
  return true;
}

bool MeshInstancer::getInstanceTransform(int index, glm::mat4& out) const {
  // Also the result for transforms held on the GPU, as their host list is empty.
  if (index < 0 || static_cast<size_t>(index) >= transforms.size()) return false;
  out = transforms[static_cast<size_t>(index)];
  return true;
}

// Overrides one instance and turns the whole set into an explicit list. Otherwise the next
// update() would read the prims again and undo the change. The link between instances and prims is
// given up.
bool MeshInstancer::setInstanceTransform(int index, const glm::mat4& transform) {
  if (index < 0 || static_cast<size_t>(index) >= transforms.size()) return false;
  transforms[static_cast<size_t>(index)] = transform;
  if (colors.size() != transforms.size()) {
    // A mismatch in number resets every colour to white; existing ones are not padded here.
    colors.assign(transforms.size(), kWhite);
    ++colorsVersion_;
  }
  worldBoundsStale_ = true;
  _uploadInstanceData(transforms, colors);
  explicitInstanceData = true;
  instancePrims.clear();
  return true;
}

// ---- Draw recording ----------------------------------------------------------

namespace Slot {
// Slots for setVertexBuffer, numbered apart from the locations that binding() searches by. The
// order is fixed, so a stream that is not bound leaves its slot unused and does not shift the
// others.
constexpr uint32_t kPositions = 0, kInstances = 1, kNormals = 2, kTexCoords = 3, kColors = 4, kTangents = 5,
                   kBoneIndices = 6, kBoneWeights = 7;
}

Backend::Buffer* MeshInstancer::_stream(uint32_t location) const {
  const VertexBufferBinding* b = binding(location);
  return b ? b->buffer : nullptr;
}

void MeshInstancer::_uploadOverrideTransform(const glm::mat4& transform) {
  overrideTransformBuffer->setData(&transform, sizeof(glm::mat4), 0);
}

// Binds just what position-based passes need, with uvs for alpha masking and bones for skinning on
// request, and draws count instances from the given buffer. Normals and colours are not bound.
void MeshInstancer::_recordGeometry(Backend::RenderPassEncoder& encoder, Backend::Buffer* instanceBuffer,
                                    uint32_t count, bool alphaMasked, bool withBones) const {
  Backend::Buffer* positions = _stream(kPositionLocation);
  if (!positions || !instanceBuffer || !indexBuffer) refuse("RHI mesh draw is missing geometry buffers");
  encoder.setVertexBuffer(Slot::kPositions, positions, 0);
  encoder.setVertexBuffer(Slot::kInstances, instanceBuffer, 0);
  if (alphaMasked) {
    Backend::Buffer* uvs = _stream(kTexCoordLocation);
    if (!uvs) refuse("RHI alpha-mask draw is missing texture coordinates");
    encoder.setVertexBuffer(Slot::kTexCoords, uvs, 0);
  }
  if (withBones) {
    Backend::Buffer* indices = _stream(kBoneIndexLocation);
    Backend::Buffer* weights = _stream(kBoneWeightLocation);
    if (!indices || !weights) refuse("RHI skinned mask draw is missing bone vertex buffers");
    encoder.setVertexBuffer(Slot::kBoneIndices, indices, 0);
    encoder.setVertexBuffer(Slot::kBoneWeights, weights, 0);
  }
  encoder.setIndexBuffer(indexBuffer.get(), Backend::IndexFormat::UINT32, 0);
  encoder.drawIndexed(indexCount, count, 0, 0, 0);
}

// Draws the full instance set even when a culled subset exists, unlike the forward draws.
void MeshInstancer::recordDraw(Backend::RenderPassEncoder& encoder, bool alphaMasked, bool withBones) const {
  if (instanceCount <= 0) return;
  _recordGeometry(encoder, instanceTransformBuffer.get(), static_cast<uint32_t>(instanceCount), alphaMasked,
                  withBones);
}

// The forward and material draws: every required stream is checked before
// anything is bound. The culled subset is drawn when culling ran since the
// last full upload.
void MeshInstancer::_recordForward(Backend::RenderPassEncoder& encoder, bool texCoords, bool tangents,
                                   bool bones) const {
  // Transforms and colours have to come from the same pair, and the instance count of the draw
  // must belong to it; mixing them would pair instances with the wrong colours.
  Backend::Buffer* transformsBuffer = culledActive_ ? culledTransformBuffer_.get() : instanceTransformBuffer.get();
  Backend::Buffer* colorsBuffer = culledActive_ ? culledColorBuffer_.get() : instanceColorBuffer.get();
  Backend::Buffer* positions = _stream(kPositionLocation);
  Backend::Buffer* normals = _stream(kNormalLocation);
  Backend::Buffer* uvs = _stream(kTexCoordLocation);
  Backend::Buffer* tangentStream = _stream(kTangentLocation);
  Backend::Buffer* boneIndices = _stream(kBoneIndexLocation);
  Backend::Buffer* boneWeights = _stream(kBoneWeightLocation);
  const bool common = positions && normals && transformsBuffer && colorsBuffer && indexBuffer;
  if (!common) refuse("RHI material draw is missing common mesh buffers");
  if (texCoords && !uvs) refuse("RHI textured material draw is missing texture coordinates");
  if (tangents && !tangentStream) refuse("RHI normal-mapped material draw is missing tangents");
  if (bones && (!boneIndices || !boneWeights)) refuse("RHI skinned material draw is missing bone vertex buffers");
  encoder.setVertexBuffer(Slot::kPositions, positions, 0);
  encoder.setVertexBuffer(Slot::kInstances, transformsBuffer, 0);
  encoder.setVertexBuffer(Slot::kNormals, normals, 0);
  // Uvs and tangents are bound whenever the mesh has them, and are an error only if the draw
  // requires them and they are missing.
  if (uvs) encoder.setVertexBuffer(Slot::kTexCoords, uvs, 0);
  encoder.setVertexBuffer(Slot::kColors, colorsBuffer, 0);
  if (tangentStream) encoder.setVertexBuffer(Slot::kTangents, tangentStream, 0);
  if (bones) {
    encoder.setVertexBuffer(Slot::kBoneIndices, boneIndices, 0);
    encoder.setVertexBuffer(Slot::kBoneWeights, boneWeights, 0);
  }
  encoder.setIndexBuffer(indexBuffer.get(), Backend::IndexFormat::UINT32, 0);
  encoder.drawIndexed(indexCount, static_cast<uint32_t>(visibleInstanceCount()), 0, 0, 0);
}

void MeshInstancer::recordForwardDraw(Backend::RenderPassEncoder& encoder) const {
  // Returning before the checks matters when nothing is visible: the instance buffers may not have
  // been created yet, and the draw would be refused for no reason.
  if (visibleInstanceCount() <= 0) return;
  if (!_stream(kPositionLocation) || !_stream(kNormalLocation) || !instanceTransformBuffer || !instanceColorBuffer ||
      !indexBuffer) {
    refuse("RHI forward draw is missing mesh buffers");
  }
  _recordForward(encoder, false, false, false);
}

void MeshInstancer::recordSkinnedForwardDraw(Backend::RenderPassEncoder& encoder) const {
  if (visibleInstanceCount() <= 0) return;
  if (!_stream(kPositionLocation) || !_stream(kNormalLocation) || !instanceTransformBuffer || !instanceColorBuffer ||
      !indexBuffer || !_stream(kBoneIndexLocation) || !_stream(kBoneWeightLocation)) {
    refuse("RHI skinned forward draw is missing buffers");
  }
  _recordForward(encoder, false, false, true);
}

void MeshInstancer::recordMaterialDraw(Backend::RenderPassEncoder& encoder, bool needsTexCoords, bool needsTangents,
                                       bool withBones) const {
  if (visibleInstanceCount() <= 0) return;
  _recordForward(encoder, needsTexCoords, needsTangents, withBones);
}

void MeshInstancer::recordSkinnedMaterialDraw(Backend::RenderPassEncoder& encoder, bool needsTangents) const {
  // Texture coordinates are always required here. Meshes with positions do have them, since
  // completeMesh() supplies zeros when they are missing.
  recordMaterialDraw(encoder, true, needsTangents, true);
}

void MeshInstancer::recordInstanceMask(Backend::RenderPassEncoder& encoder, int index, bool alphaMasked,
                                       bool withBones) {
  if (index < 0 || static_cast<size_t>(index) >= transforms.size()) return;
  // The override buffer holds one matrix, which each call replaces. Drawing through it reaches any
  // instance in the host list, including one that culling removed.
  _uploadOverrideTransform(transforms[static_cast<size_t>(index)]);
  _recordGeometry(encoder, overrideTransformBuffer.get(), 1, alphaMasked, withBones);
}

}  // namespace HX
