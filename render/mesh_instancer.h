#pragma once
// One mesh with one material and one transform source, drawn as GPU
// instances. Owns the mesh's attribute buffers (one per stream, bound at the
// vertex slots and shader locations below), its index buffer, the instance
// transform and colour buffers (capacity doubles when exceeded, never
// shrinks), a one-matrix override buffer, a 16-byte alpha-parameter uniform
// and, when skinned, a 128-matrix bone uniform. Instances come from the owner
// prims (default) or from explicitly supplied transforms.
//
// Units: model matrices are column-major 4x4 floats mapping mesh-local to
// world space; colours are linear RGBA. Material and prims are non-owning and
// must outlive their registration. Render thread only, no locks.
// Throws std::runtime_error for skinning beyond 128 bones and for dynamic
// geometry whose counts differ from the uploaded mesh; device failures pass
// through.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "backend/graphics_device.h"
#include "foundation/bounds.h"
#include "render/instance_arrays.h"
#include "render/material.h"
#include "render/renderable_types.h"
#include "scene/mesh_data.h"
#include "scene/scene_changes.h"

namespace HX::Scene {
class Prim;
}

namespace HX {

class MeshInstancer {
 public:
  static constexpr uint32_t kMaxBones = 128;

  // Shader input locations of the mesh streams (the instance matrix takes
  // locations 3 to 6 and the instance colour 7).
  static constexpr uint32_t kPositionLocation = 0;
  static constexpr uint32_t kNormalLocation = 1;
  static constexpr uint32_t kTexCoordLocation = 2;
  static constexpr uint32_t kBoneIndexLocation = 8;
  static constexpr uint32_t kBoneWeightLocation = 9;
  static constexpr uint32_t kTangentLocation = 10;

  struct VertexBufferBinding {
    Backend::Buffer* buffer = nullptr;  // owned by vertexBuffers
    uint32_t location = 0;
    uint32_t componentCount = 0;
    uint32_t componentType = 0;  // 0 float32, 1 int32
    bool normalized = false;
    uint64_t stride = 0;  // bytes
    uint64_t offset = 0;
  };

  // The mesh as uploaded: uvs of zeros when missing, area-weighted normals
  // when their count differs from the positions, and one tangent per vertex
  // (the engine's generator, its fallback, or (1, 0, 0, 1)). Meshes that need
  // none of this come back unchanged.
  static Scene::MeshData completeMesh(const Scene::MeshData& mesh);

  void init(Backend::GraphicsDevice* device, const Scene::MeshData& mesh, TransformSource source, Material* material);
  void init(Backend::GraphicsDevice* device, const Scene::SkinnedMeshData& mesh, TransformSource source,
            Material* material);

  void addPrim(Scene::Prim* prim);
  void removePrim(Scene::Prim* prim);
  // Per-frame refresh and upload of the instance data.
  void update();
  // Explicit instances (the owner prims no longer place them); colours as
  // InstanceColors describes.
  void updateFromTransforms(const InstanceMatrices& transforms, const InstanceColors& colors);
  void updateFromTransforms(const std::vector<glm::mat4>& transforms, const InstanceColors& colors) {
    updateFromTransforms(InstanceMatrices(transforms), colors);  // braced lists of matrices land here
  }
  // Missing colours are padded with white; extra ones are ignored.
  void setColors(const std::vector<glm::vec4>& colors);
  void updateGeometry(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals);
  void updateRenderableSkinningMatrices(const std::vector<glm::mat4>& boneMatrices);
  void setAlphaMode(AlphaMode mode, float cutoff);
  Backend::Texture* alphaMaskTexture() const;

  const VertexBufferBinding* binding(uint32_t location) const;

  // ---- External and direct CUDA transforms ------------------------------
  // Attaches an external transform source, consumed by update() while an
  // owner prim is visible; descriptors are checked there and refused with
  // std::runtime_error.
  void setExternalBuffer(const ExternalBufferDesc& desc);
  // The caller maps instanceTransformBuffer and writes count matrices.
  void prepareDirectCudaTransforms(int count);

  // ---- Culling and picking ------------------------------------------------
  // Uploads the instances whose world boxes meet the frustum into the culled
  // buffers, which the forward draws use until the next full upload; the
  // full set stays in instanceTransformBuffer for shadow and mask draws.
  void applyFrustumCulling(const Geometry::Frustum* frustum);
  // Instances the forward draws record: the culled count after culling.
  int32_t visibleInstanceCount() const { return culledActive_ ? culledInstanceCount_ : instanceCount; }
  // Nearest instance box the ray enters; pickableOnly skips instances whose
  // prim has a selection component marked unpickable.
  bool findRayIntersection(const Geometry::Ray& ray, int& instanceIndex, float& distance, Geometry::AABB* bounds,
                           Scene::Prim** prim, bool pickableOnly = false) const;
  bool findPrimInstance(Scene::Prim* prim, int& instanceIndex, Geometry::AABB* bounds) const;
  bool getInstanceTransform(int index, glm::mat4& out) const;
  bool setInstanceTransform(int index, const glm::mat4& transform);

  // ---- Draw recording (pipeline and bind groups already set) -------------
  // Vertex slots: 0 positions, 1 instance transforms, 2 normals, 3 texture
  // coordinates, 4 instance colours, 5 tangents, 6 bone indices, 7 bone
  // weights. Missing streams throw std::runtime_error; no instances, no draw.
  void recordDraw(Backend::RenderPassEncoder& encoder, bool alphaMasked, bool skinned) const;
  void recordForwardDraw(Backend::RenderPassEncoder& encoder) const;
  void recordSkinnedForwardDraw(Backend::RenderPassEncoder& encoder) const;
  void recordMaterialDraw(Backend::RenderPassEncoder& encoder, bool needsTexCoords, bool needsTangents,
                          bool skinned) const;
  void recordSkinnedMaterialDraw(Backend::RenderPassEncoder& encoder, bool needsTangents) const;
  void recordInstanceMask(Backend::RenderPassEncoder& encoder, int index, bool alphaMasked, bool skinned);

  Backend::GraphicsDevice* device = nullptr;
  Material* material = nullptr;
  std::vector<std::unique_ptr<Backend::Buffer>> vertexBuffers;
  std::unique_ptr<Backend::Buffer> indexBuffer;
  std::unique_ptr<Backend::Buffer> overrideTransformBuffer;
  std::unique_ptr<Backend::Buffer> skinningMatrixBuffer;
  std::unique_ptr<Backend::Buffer> alphaParamsBuffer;
  uint32_t indexCount = 0;
  uint64_t vertexCount = 0;
  std::unique_ptr<Backend::Buffer> instanceTransformBuffer;
  std::unique_ptr<Backend::Buffer> instanceColorBuffer;
  int32_t instanceCapacity = 0;
  int32_t instanceCount = 0;
  bool transparent = false;
  bool colorsDirty = false;
  bool explicitInstanceData = false;
  bool doubleSided = false;
  bool castsShadow = true;
  AlphaMode alphaMode = AlphaMode::OPAQUE;
  float alphaCutoff = 0.5f;
  bool skinned = false;
  bool hasTangents = false;
  TransformSource transformSource = TransformSource::SCENE_GRAPH;
  Geometry::AABB localBounds{};
  Geometry::Sphere localBoundingSphere{};
  // World boxes of the uploaded instances and their union, computed when
  // picking first asks after an upload (culling tests its boxes without
  // storing them); stale until then.
  mutable Geometry::AABB worldBounds{};
  mutable std::vector<Geometry::AABB> instanceWorldBounds;
  // The world boxes of the uploaded instances, computed first if stale.
  const std::vector<Geometry::AABB>& currentInstanceWorldBounds() const {
    _ensureWorldBounds();
    return instanceWorldBounds;
  }
  std::vector<glm::mat4> transforms;
  std::vector<glm::vec4> colors;
  std::vector<glm::mat4> culledTransforms;
  std::vector<glm::vec4> culledColors;
  std::vector<std::pair<Backend::Texture*, int32_t>> textureOverrides;
  std::vector<glm::mat4> skinningMatrices;
  std::vector<Scene::Prim*> instancePrims;
  std::vector<VertexBufferBinding> vertexBindings;
  ExternalBufferDesc externalBuffer;
  bool hasExternalBuffer = false;
  bool externalConsumed = false;
  bool externalOnGpu = false;
  bool directCudaTransforms = false;
  uint64_t consumedExternalVersion = 0;
  std::vector<Scene::Prim*> ownerPrims;

 private:
  void _initMeshData(const Scene::MeshData& mesh);
  void _setupSkinningAttribs(const Scene::SkinnedMeshData& mesh);
  void _initOverrideInstanceData();
  void _reallocate(int32_t capacity);
  void _uploadInstanceData(const std::vector<glm::mat4>& transforms, const std::vector<glm::vec4>& colors);
  size_t _uploadedHostInstances() const;
  void _colorsUploaded(size_t count);
  void _ensureWorldBounds() const;
  void _rememberCulling(const Geometry::Frustum& frustum);
  void _updateTransparency();
  void _updateAlphaParamsBuffer();
  bool _hasVisibleOwnerPrim() const;
  glm::vec4 _primColor(Scene::Prim* prim);
  void _warnColorType(const Scene::Prim* prim);
  void _consumeExternalBuffer();
  void _uploadOverrideTransform(const glm::mat4& transform);
  void _recordGeometry(Backend::RenderPassEncoder& encoder, Backend::Buffer* instanceBuffer, uint32_t count,
                       bool alphaMasked, bool skinned) const;
  void _recordForward(Backend::RenderPassEncoder& encoder, bool texCoords, bool tangents, bool bones) const;
  Backend::Buffer* _stream(uint32_t location) const;
  void _addVertexStream(const char* label, uint32_t location, uint32_t components, uint32_t type, uint64_t stride,
                        const void* data, uint64_t count, Backend::BufferUsage usage);
  std::unique_ptr<Backend::Buffer> _createBuffer(const char* label, uint64_t size, Backend::BufferUsage usage,
                                                 const void* data) const;

  std::unordered_set<const Scene::Prim*> warnedColorPrims_;  // one colour-type warning per prim
  // The frustum-culled subset, apart from the full upload so that an
  // unchanged external source still draws every shadow caster.
  std::unique_ptr<Backend::Buffer> culledTransformBuffer_;
  std::unique_ptr<Backend::Buffer> culledColorBuffer_;
  int32_t culledCapacity_ = 0;
  int32_t culledInstanceCount_ = 0;
  bool culledActive_ = false;
  std::vector<uint32_t> culledIndices_;          // scratch of applyFrustumCulling
  std::vector<uint32_t> culledUploadedIndices_;  // the instances culledColorBuffer_ holds
  mutable bool worldBoundsStale_ = false;
  // `colors` is versioned so that unchanged colours are not uploaded again:
  // every write of the list raises colorsVersion_; deviceColorsVersion_ is
  // the version instanceColorBuffer holds in full (none after reallocation
  // or a partial or foreign upload).
  static constexpr uint64_t kNoColorsVersion = ~uint64_t{0};
  uint64_t colorsVersion_ = 0;
  uint64_t deviceColorsVersion_ = kNoColorsVersion;
  uint64_t culledColorsVersion_ = kNoColorsVersion;  // of culledColorBuffer_, with culledUploadedIndices_
  uint64_t transparencyColorsVersion_ = kNoColorsVersion;  // what `transparent` was found from
  AlphaMode transparencyMode_ = AlphaMode::OPAQUE;
  // Change tracking that lets a frame skip work whose inputs did not move.
  // instanceDataVersion_ rises with every upload of instance data and every
  // change of the owners or the mesh bounds. While it is what the last prim
  // walk left and the scene structure is unchanged, update() refreshes only
  // the instances of prims the scene reports changed (none: no upload at
  // all); culling reuses its last result for the same frustum, version and
  // colours.
  bool _refreshChangedPrims(const Scene::SceneChanges::Cursor& now);
  bool _refreshInstance(size_t i, bool readColor);
  void _refreshed(const Scene::SceneChanges::Cursor& now, bool colorsChanged);
  uint64_t instanceDataVersion_ = 0;
  Scene::SceneChanges::Cursor walkedCursor_{};
  uint64_t walkedDataVersion_ = ~uint64_t{0};
  // Instance of each prim of the last walk, built when a refresh first needs
  // it (frames that move most prims never do).
  std::unordered_map<const Scene::Prim*, uint32_t> instanceOfPrim_;
  bool instanceOfPrimStale_ = true;
  bool singleInstancePerPrim_ = false;  // the walk found no prim twice
  std::vector<const Scene::Prim*> changedPrims_;                      // scratch
  uint64_t culledDataVersion_ = ~uint64_t{0};
  Geometry::Frustum culledFrustum_{};
};

}  // namespace HX
