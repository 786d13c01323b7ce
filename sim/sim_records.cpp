/*
 * Checks and builds the per-shape tables of a model and turns flat body poses into column-major
 * world matrices. Data runs from a filled SimModel through SimVisualBatch::loadModel, which copies
 * the shape tables, to prepareFromState, which combines them with a SimState into
 * shape_transforms, and on to externalTransformDesc, which exposes one shape's matrices without
 * copying them. That is also the required order of calls: loading a model drops the prepared
 * matrices, and a descriptor asked for before the next prepare is refused. The shape vectors are
 * parallel, so one shape index addresses the same entry in each of them.
 */
#include "sim/sim_records.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "sim/state_transform_math.h"

namespace HX {

glm::mat4 poseMatrix(const glm::vec3& position, const glm::quat& rotation) {
  float r[9];
  Sim::quatToMat3(rotation.x, rotation.y, rotation.z, rotation.w, r);
  // quatToMat3 writes column by column and glm::mat4 takes its 16 scalars in the same order, so
  // r[0..2] is the image of the x axis. For a quarter turn about z (z = w = 0.7071) that column is
  // (0, 1, 0).
  return glm::mat4(r[0], r[1], r[2], 0.0f, r[3], r[4], r[5], 0.0f, r[6], r[7], r[8], 0.0f, position.x,
                   position.y, position.z, 1.0f);
}

bool SimModel::isValid() const {
  // The handle count is the reference length for the other shape vectors. An empty model passes.
  const size_t shapes = shape_renderable_handles.size();
  if (shape_body_ids.size() != shapes || shape_local_positions.size() != shapes ||
      shape_local_rotations.size() != shapes || shape_names.size() != shapes) {
    return false;
  }
  for (int32_t body : shape_body_ids) {
    if (body < 0 || body >= body_count) return false;
  }
  const size_t objects = object_body_starts.size();
  if (object_body_counts.size() != objects || object_names.size() != objects) return false;
  for (size_t i = 0; i < objects; ++i) {
    // Widened to 64 bits so that start + count cannot overflow before the comparison. Objects may
    // overlap, leave gaps or be empty; only their range is checked.
    const int64_t start = object_body_starts[i];
    const int64_t count = object_body_counts[i];
    if (start < 0 || count < 0 || start + count > body_count) return false;
  }
  return true;
}

void SimModel::addShape(int32_t body, const glm::vec3& localPosition, const glm::quat& localRotation,
                        uint32_t renderableHandle, const std::string& name) {
  // Both refusals come before the first write, so a rejected shape leaves the parallel vectors at
  // equal lengths.
  if (body < 0) throw std::invalid_argument("SimModel shape body index must be non-negative");
  // The largest index has no valid count: body + 1 would overflow int32_t.
  if (body == std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("SimModel shape body index exceeds the body count range");
  }
  // The count only grows here. Body 4 on an empty model gives body_count 5, with bodies 0 to 3
  // present but without shapes.
  if (body_count <= body) body_count = body + 1;
  shape_body_ids.push_back(body);
  shape_local_positions.push_back(localPosition);
  shape_local_rotations.push_back(localRotation);
  shape_renderable_handles.push_back(renderableHandle);
  shape_names.push_back(name);
}

int32_t SimModel::addObjectBoundary(int32_t start, int32_t count, const std::string& name) {
  // The range is tested against the current body_count, so the bodies must already be counted,
  // through addShape or by setting the field, before an object can cover them.
  if (start < 0 || count < 0) throw std::invalid_argument("SimModel object boundary must be non-negative");
  // 64-bit sum: two large 32-bit counts must not wrap below body_count.
  if (int64_t{start} + count > body_count) {
    throw std::out_of_range("SimModel object boundary exceeds body count");
  }
  object_body_starts.push_back(start);
  object_body_counts.push_back(count);
  object_names.push_back(name);
  return static_cast<int32_t>(object_body_starts.size()) - 1;
}

void SimModel::setBodyRenderables(const std::vector<uint32_t>& handles) {
  // Tested before the reset below, so a list that is too long leaves the old model intact.
  if (handles.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("SimModel setBodyRenderables received more handles than 32-bit body indices");
  }
  *this = SimModel{};
  body_count = static_cast<int32_t>(handles.size());
  shape_body_ids.reserve(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) {
    shape_body_ids.push_back(static_cast<int32_t>(i));
    shape_local_positions.emplace_back(0.0f);
    shape_local_rotations.emplace_back(1.0f, 0.0f, 0.0f, 0.0f);  // glm's (w, x, y, z)
    shape_renderable_handles.push_back(handles[i]);
    shape_names.emplace_back();
  }
  // With no handles this still adds one object, covering zero bodies, which isValid accepts.
  addObjectBoundary(0, body_count, "");
  if (!isValid()) throw std::runtime_error("SimModel setBodyRenderables produced invalid data");
}

void SimState::resize(int32_t envs, int32_t bodies) {
  if (envs < 0 || bodies < 0) throw std::invalid_argument("SimState counts must be non-negative");
  // bodyIndex hands out 32-bit flat indices, so the whole state must fit them.
  const int64_t total = int64_t{envs} * bodies;
  if (total > std::numeric_limits<int32_t>::max()) {
    throw std::length_error("SimState size exceeds the 32-bit body index range");
  }
  // Old entries keep their flat position, not their (env, body) pair: when 2 bodies become 3, the
  // pose that was env 1, body 0 (index 2) is read as env 0, body 2.
  positions.resize(static_cast<size_t>(total), glm::vec3(0.0f));
  rotations.resize(static_cast<size_t>(total), glm::quat(0.0f, 0.0f, 0.0f, 0.0f));
  num_envs = envs;
  num_bodies = bodies;
}

int32_t SimState::bodyIndex(int32_t env, int32_t body) const {
  if (env < 0 || env >= num_envs) throw std::out_of_range("SimState env index out of range");
  if (body < 0 || body >= num_bodies) throw std::out_of_range("SimState body index out of range");
  // With 3 bodies per environment, env 2 and body 1 give 2 * 3 + 1 = 7. The product fits 32 bits
  // for counts set by resize.
  return env * num_bodies + body;
}

SimVisualBatch::SimVisualBatch(const SimVisualBatch& other)
    : shape_body_ids(other.shape_body_ids),
      shape_local_positions(other.shape_local_positions),
      shape_local_rotations(other.shape_local_rotations),
      shape_renderable_handles(other.shape_renderable_handles) {
  shape_transforms.reserve(other.shape_transforms.size());
  // Copying the pointers would share the matrices between both batches, so each block is cloned; a
  // null entry stays null.
  for (const auto& block : other.shape_transforms)
    shape_transforms.push_back(block ? std::make_shared<std::vector<glm::mat4>>(*block) : nullptr);
}

SimVisualBatch& SimVisualBatch::operator=(const SimVisualBatch& other) {
  // The copy is complete before the move replaces anything, so a failed allocation leaves this
  // batch unchanged. Self-assignment is skipped because it would swap in new blocks and cut
  // existing descriptors off from later in-place prepares.
  if (this != &other) *this = SimVisualBatch(other);
  return *this;
}

void SimVisualBatch::loadModel(const SimModel& model) {
  if (!model.isValid()) throw std::invalid_argument("SimVisualBatch received invalid SimModel");
  shape_body_ids = model.shape_body_ids;
  shape_local_positions = model.shape_local_positions;
  shape_local_rotations = model.shape_local_rotations;
  shape_renderable_handles = model.shape_renderable_handles;
  // An empty list marks the batch as not prepared, which externalTransformDesc tests for.
  shape_transforms.clear();
}

void SimVisualBatch::clear() {
  shape_body_ids.clear();
  shape_local_positions.clear();
  shape_local_rotations.clear();
  shape_renderable_handles.clear();
  shape_transforms.clear();
}

uint32_t SimVisualBatch::renderable(int32_t shape) const {
  if (shape < 0 || static_cast<size_t>(shape) >= shape_renderable_handles.size()) {
    throw std::out_of_range("SimVisualBatch shape index out of range");
  }
  return shape_renderable_handles[static_cast<size_t>(shape)];
}

namespace {

// Environments per block of prepareFromState: the block's state rows of all
// bodies (64 x bodies x 28 bytes) stay in cache while every shape reads them.
constexpr size_t kEnvBlock = 64;

// World = Body * Local for affine poses: Rb * Rl and Rb * tl + tb, written
// straight into the column-major output (the same sums as the full 4x4
// product, whose bottom-row terms are exact zeros and ones).
void composeWorld(const glm::vec3& bodyPosition, const glm::quat& bodyRotation, const float* localRotation,
                  const glm::vec3& localPosition, float* out) {
  // rb is column-major, so row r of the body rotation is rb[r], rb[3 + r], rb[6 + r].
  float rb[9];
  Sim::quatToMat3(bodyRotation.x, bodyRotation.y, bodyRotation.z, bodyRotation.w, rb);
  for (int c = 0; c < 3; ++c) {
    const float* l = localRotation + 3 * c;
    for (int r = 0; r < 3; ++r) out[4 * c + r] = rb[r] * l[0] + rb[3 + r] * l[1] + rb[6 + r] * l[2];
    out[4 * c + 3] = 0.0f;
  }
  for (int r = 0; r < 3; ++r) {
    // For a body at (1, 0, 0) turned a quarter about z and a local offset of (2, 0, 0), the
    // rotated offset is (0, 2, 0) and the translation becomes (1, 2, 0).
    out[12 + r] = rb[r] * localPosition.x + rb[3 + r] * localPosition.y + rb[6 + r] * localPosition.z + bodyPosition[r];
  }
  out[15] = 1.0f;
}

}  // namespace

void SimVisualBatch::prepareFromState(const SimState& state) {
  // The counts are public fields and may disagree with the vectors: check
  // before anything is read or resized.
  const int64_t rowsNeeded = int64_t{state.num_envs} * state.num_bodies;
  // Negative counts are caught first, so the casts to unsigned see a product that is not negative.
  if (state.num_envs < 0 || state.num_bodies < 0 || state.positions.size() < static_cast<uint64_t>(rowsNeeded) ||
      state.rotations.size() < static_cast<uint64_t>(rowsNeeded)) {
    throw std::out_of_range("SimState positions and rotations hold fewer than num_envs * num_bodies entries");
  }
  const size_t shapes = shape_renderable_handles.size();
  shape_transforms.resize(shapes);
  const size_t envs = static_cast<size_t>(state.num_envs);
  const size_t bodies = static_cast<size_t>(state.num_bodies);
  // Shapes are validated and sized in order first, so a bad body id leaves
  // earlier shapes prepared and later ones untouched.
  size_t ready = 0;
  // Stops at the first shape whose body is outside the state; ready is then the number of leading
  // shapes that can be computed.
  for (; ready < shapes; ++ready) {
    const int32_t body = shape_body_ids[ready];
    if (body < 0 || body >= state.num_bodies) break;
    auto& block = shape_transforms[ready];
    if (!block || block->size() != envs) block = std::make_shared<std::vector<glm::mat4>>(envs);
  }
  // Shapes from the bad one on get an empty block if they had none, because externalTransformDesc
  // dereferences the pointer without a null test.
  for (size_t i = ready; i < shapes; ++i)
    if (!shape_transforms[i]) shape_transforms[i] = std::make_shared<std::vector<glm::mat4>>();
  float localRotations[9];
  // 150 environments are handled as [0, 64), [64, 128) and [128, 150).
  for (size_t e0 = 0; e0 < envs; e0 += kEnvBlock) {
    const size_t e1 = std::min(envs, e0 + kEnvBlock);
    for (size_t i = 0; i < ready; ++i) {
      const glm::quat& lq = shape_local_rotations[i];
      Sim::quatToMat3(lq.x, lq.y, lq.z, lq.w, localRotations);
      const glm::vec3& lp = shape_local_positions[i];
      glm::mat4* out = shape_transforms[i]->data();
      // Stepping by the body count keeps the same body while the environment advances: with 3
      // bodies, body 1 and e0 = 64 the rows are 193, 196, 199 and so on.
      size_t row = e0 * bodies + static_cast<size_t>(shape_body_ids[i]);
      for (size_t e = e0; e < e1; ++e, row += bodies) {
        composeWorld(state.positions[row], state.rotations[row], localRotations, lp, &out[e][0][0]);
      }
    }
  }
  // Thrown only after the loops, so the shapes before the bad one hold matrices of this state.
  if (ready < shapes) throw std::out_of_range("SimVisualBatch shape body index is outside SimState");
}

ExternalBufferDesc SimVisualBatch::externalTransformDesc(int32_t shape, uint64_t version,
                                                         const std::string& name) const {
  if (shape < 0 || static_cast<size_t>(shape) >= shape_renderable_handles.size()) {
    throw std::out_of_range("SimVisualBatch shape index out of range");
  }
  if (static_cast<size_t>(shape) >= shape_transforms.size()) {
    throw std::runtime_error("SimVisualBatch transforms are not prepared for this shape");
  }
  const auto& block = shape_transforms[static_cast<size_t>(shape)];
  const std::vector<glm::mat4>& list = *block;
  ExternalBufferDesc desc;
  // The view's data pointer is not const, hence the cast; the matrices are not copied.
  desc.view.data = const_cast<glm::mat4*>(list.data());
  // The descriptor keeps this shape's matrices alive (a later prepare
  // replaces the block rather than resizing it).
  desc.view.owner = Sim::ownedMemory(desc.view.data, list.size() * sizeof(glm::mat4), "SimVisualBatch",
                                     [block](void*) {});
  desc.view.memory_type = Sim::SimMemoryType::CPU_HOST;
  desc.view.dtype = Sim::SimDType::FLOAT32;
  desc.view.lifetime = Sim::SimLifetimePolicy::EXTERNAL_OWNER;
  desc.view.device_id = -1;
  desc.view.shape = {static_cast<int64_t>(list.size()), 4, 4};
  // Strides count floats, not bytes: one matrix is 16 floats after the previous one.
  desc.view.strides = {16, 4, 1};
  // The batch keeps no version counter, so the number is the caller's to choose and to advance.
  desc.view.version = version;
  desc.view.name = name;
  desc.format = ExternalBufferFormat::MAT4;
  desc.count = static_cast<int32_t>(list.size());
  desc.stride_bytes = 0;
  desc.sync_policy = ExternalSyncPolicy::VERSIONED;
  return desc;
}

}  // namespace HX
