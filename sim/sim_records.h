#pragma once
// Batched simulation records: the poses of many bodies replicated over many
// environments, turned into one 4x4 world matrix per environment and visual
// shape, ready to feed renderables whose instance transforms come from an
// external buffer.
//
// - SimModel: topology (bodies, shapes on bodies with local offsets, the
//   renderable each shape draws with, objects as runs of bodies, names).
// - SimState: one position and rotation per body and environment, flat at
//   env * num_bodies + body.
// - SimVisualBatch: the per-shape part of a model and, after
//   prepareFromState, one world matrix per environment for every shape.
//
// Quaternions are glm::quat (memory order x, y, z, w) and are not normalised:
// an all-zero quaternion converts to the identity rotation. Matrices are
// column-major glm::mat4, World = Body * Local with each pose translation *
// rotation. Plain CPU records: no GPU memory, no threads, no locking.
//
// Errors: std::invalid_argument / std::out_of_range / std::runtime_error with
// the messages of each operation; a failing call leaves earlier writes in place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "render/renderable_types.h"

namespace HX {

struct SimModel {
  int32_t body_count = 0;
  std::vector<int32_t> shape_body_ids;
  std::vector<glm::vec3> shape_local_positions;
  std::vector<glm::quat> shape_local_rotations;
  std::vector<uint32_t> shape_renderable_handles;
  std::vector<int32_t> object_body_starts;
  std::vector<int32_t> object_body_counts;
  std::vector<std::string> body_names;  // not checked by isValid
  std::vector<std::string> shape_names;
  std::vector<std::string> object_names;

  bool isValid() const;
  int32_t bodyCount() const { return body_count; }
  int32_t shapeCount() const { return static_cast<int32_t>(shape_renderable_handles.size()); }

  // Appends one shape on `body` (raising body_count to body + 1 when needed).
  // Throws std::invalid_argument for a negative body.
  void addShape(int32_t body, const glm::vec3& localPosition, const glm::quat& localRotation,
                uint32_t renderableHandle, const std::string& name);
  // Appends one object of `count` consecutive bodies from `start`; returns its
  // index. Throws std::invalid_argument (negative) or std::out_of_range (past
  // body_count).
  int32_t addObjectBoundary(int32_t start, int32_t count, const std::string& name);
  // One body and one identity-placed shape per handle, one object over all.
  void setBodyRenderables(const std::vector<uint32_t>& handles);
};

struct SimState {
  int32_t num_envs = 0;
  int32_t num_bodies = 0;
  std::vector<glm::vec3> positions;  // world, at env * num_bodies + body
  std::vector<glm::quat> rotations;  // world, same indexing

  // Resizes both vectors to envs * bodies (new entries zero, all-zero
  // quaternions included), then stores the counts. Throws std::invalid_argument
  // for negative counts and std::length_error when the product exceeds 32 bits
  // or the vectors' limits; nothing changes on failure.
  void resize(int32_t envs, int32_t bodies);
  // env * num_bodies + body; throws std::out_of_range outside the counts.
  int32_t bodyIndex(int32_t env, int32_t body) const;
};

struct SimVisualBatch {
  std::vector<int32_t> shape_body_ids;
  std::vector<glm::vec3> shape_local_positions;
  std::vector<glm::quat> shape_local_rotations;
  std::vector<uint32_t> shape_renderable_handles;
  // [shape] -> [env]. Each shape's list is a shared block: a descriptor from
  // externalTransformDesc holds it, so a prepare with another env count, a new
  // model, a clear or the batch's destruction leaves the descriptor's memory
  // valid (with the old matrices) instead of freed. A prepare with the same
  // env count writes the block in place.
  std::vector<std::shared_ptr<std::vector<glm::mat4>>> shape_transforms;

  SimVisualBatch() = default;
  // Copies hold their own matrix blocks: preparing one never writes into the
  // other's (or its descriptors') memory.
  SimVisualBatch(const SimVisualBatch& other);
  SimVisualBatch& operator=(const SimVisualBatch& other);
  SimVisualBatch(SimVisualBatch&&) noexcept = default;
  SimVisualBatch& operator=(SimVisualBatch&&) noexcept = default;
  ~SimVisualBatch() = default;

  // Copies the model's four per-shape vectors and drops every prepared list.
  // Throws std::invalid_argument "SimVisualBatch received invalid SimModel".
  void loadModel(const SimModel& model);
  void clear();
  // Number of shapes (renderable handles held); their matrices exist only
  // after prepareFromState.
  int32_t renderableCount() const { return static_cast<int32_t>(shape_renderable_handles.size()); }
  uint32_t renderable(int32_t shape) const;
  // Every shape's world matrix in every environment of `state`. Throws
  // std::out_of_range when a shape's body is outside the state or the state's
  // vectors are shorter than num_envs * num_bodies.
  void prepareFromState(const SimState& state);
  // The shape's prepared matrices as a host MAT4 buffer [n, 4, 4] under the
  // VERSIONED policy, in place; the view's owner is the shape's block.
  ExternalBufferDesc externalTransformDesc(int32_t shape, uint64_t version, const std::string& name) const;
};

// translation(position) * rotation(quaternion, unnormalised).
glm::mat4 poseMatrix(const glm::vec3& position, const glm::quat& rotation);

}  // namespace HX
