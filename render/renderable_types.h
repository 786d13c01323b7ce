#pragma once
// Small value types shared by the renderer core, its passes, the scene render
// system, the scene and the application: where a renderable's instance
// transforms come from, how its alpha is treated, externally owned instance
// buffers, and what a ray pick found.

#include <cstdint>
#include <limits>

#include <glm/vec3.hpp>

#include "foundation/bounds.h"
#include "sim/gpu_array_view.h"

namespace HX::Scene {
class Prim;
}

namespace HX {

enum class TransformSource : int32_t {
  SCENE_GRAPH = 0,      // one instance per registered prim, from its world matrix
  EXTERNAL_BUFFER = 1,  // explicit lists, an ExternalBufferDesc or direct CUDA writes
};

enum class AlphaMode : int32_t {
  OPAQUE = 0,  // alpha ignored
  MASK = 1,    // alpha-tested against a cutoff
  BLEND = 2,   // alpha-blended, drawn in the transparent pass
};

enum class ExternalBufferFormat : int32_t {
  MAT4 = 0,  // the only format the renderer consumes: float32 [N,16] or [N,4,4]
  POSITION_ROTATION = 1,
  POSITION_ROTATION_SCALE = 2,
  CUSTOM = 3,
};

enum class ExternalSyncPolicy : int32_t {
  NONE = 0,
  VERSIONED = 1,  // re-read only when view.version differs from the last one consumed
  FENCE = 2,
  EVENT = 3,
};

// Externally owned instance data.
struct ExternalBufferDesc {
  Sim::GpuArrayView view;
  ExternalBufferFormat format = ExternalBufferFormat::MAT4;
  int32_t count = 0;         // 0: the view's first dimension
  int32_t stride_bytes = 0;  // 0: the view's first stride times 4 bytes, or 64
  ExternalSyncPolicy sync_policy = ExternalSyncPolicy::NONE;
};

// What a pick or a prim selection found. `prim` is non-owning and valid only
// while the prim exists; EXTERNAL_BUFFER hits carry no prim. The defaults are
// the "nothing hit" result.
struct RayPickResult {
  bool hit = false;
  uint32_t handle = 0xFFFFFFFFu;  // renderable handle of the batch hit
  int32_t instance_index = -1;
  TransformSource transform_source = TransformSource::SCENE_GRAPH;
  Scene::Prim* prim = nullptr;
  float distance = std::numeric_limits<float>::infinity();
  glm::vec3 position{0.0f};  // world space
  Geometry::AABB bounds{};   // world bounds of the instance hit
};

}  // namespace HX
