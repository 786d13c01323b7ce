// PhysicsGpuSystem's contact mirror and mask compaction over host memory:
// each of the world's manifolds staged as a raw pair record and flattened at
// once by the flatten launcher's per-pair element function (the host
// counterpart's steps, slot by slot).

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "physics/detail/bullet_world.h"
#include "physics/physics_gpu_kernels.h"
#include "physics/physics_gpu_system.h"

namespace HX {

using namespace PhysicsGpuKernels;
using Sim::GpuArrayView;

namespace {

// Staging per pair slot: one patch, one contact and one force per point of a
// manifold (Bullet keeps at most four).
constexpr uint32_t kStagedPoints = 4;
constexpr uint32_t kStagedContactBytes = 16;
constexpr uint64_t kStagingPerPair = kStagedPoints * (kContactPatchBytes + kStagedContactBytes + 4);

void putFloats(unsigned char* out, const btVector3& v) {
  const float f[3] = {float(v.x()), float(v.y()), float(v.z())};
  std::memcpy(out, f, 12);
}

}  // namespace

uint64_t PhysicsGpuSystem::contactStagingBytes(uint64_t pairs) { return pairs * kStagingPerPair; }

namespace {

// Home slot of a collision object in the object table (a power of two).
size_t objectSlot(uintptr_t object, size_t mask) {
  return size_t(static_cast<uint32_t>(object >> 4) * 0x9E3779B1u) & mask;
}

}  // namespace

void PhysicsGpuSystem::buildContactObjectTable() {
  // Every actor of the world, rows or not (the ground meets every robot).
  static_assert(alignof(Detail::ActorRecord) >= 2, "the has-row bit lives in the record address's low bit");
  const std::vector<std::shared_ptr<Detail::ActorRecord>>& records = world_->bullet().actors();
  size_t capacity = 2;
  while (capacity < 2 * records.size()) capacity *= 2;
  contactObjects_.assign(capacity, {0, 0});
  for (const std::shared_ptr<Detail::ActorRecord>& record : records) {
    if (!record->object) continue;
    const auto object = reinterpret_cast<uintptr_t>(record->object.get());
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record->object->getUserPointer()));
    int32_t ref[3];
    const bool row = key != 0 && writeContactActorBodyRef(key, actorKeys_.data(), actorRefs_.data(),
                                                          static_cast<uint32_t>(actorKeys_.size()), ref);
    size_t slot = objectSlot(object, capacity - 1);
    while (contactObjects_[slot].first != 0) slot = (slot + 1) & (capacity - 1);
    contactObjects_[slot] = {object, key | (row ? 1u : 0u)};
  }
  contactObjectsSerial_ = world_->bullet().nextSerial();
}

PhysicsGpuSystem::ContactSide PhysicsGpuSystem::contactSide(const btCollisionObject* object,
                                                            bool useObjectTable) const {
  if (useObjectTable) {
    const auto address = reinterpret_cast<uintptr_t>(object);
    const size_t mask = contactObjects_.size() - 1;
    for (size_t slot = objectSlot(address, mask);; slot = (slot + 1) & mask) {
      const std::pair<uintptr_t, uint64_t>& entry = contactObjects_[slot];
      if (entry.first == address) return {entry.second & ~uint64_t(1), (entry.second & 1u) != 0};
      if (entry.first == 0) break;  // an object the table never saw
    }
  }
  ContactSide side;
  side.key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object->getUserPointer()));
  int32_t ref[3];
  side.hasRow = side.key != 0 && writeContactActorBodyRef(side.key, actorKeys_.data(), actorRefs_.data(),
                                                          static_cast<uint32_t>(actorKeys_.size()), ref);
  return side;
}

void PhysicsGpuSystem::stageContactPair(const btPersistentManifold& manifold, uint32_t slot, bool useObjectTable) {
  ContactSide side0 = contactSide(manifold.getBody0(), useObjectTable);
  ContactSide side1 = contactSide(manifold.getBody1(), useObjectTable);
  // A body with a row comes first; Bullet's normal points from body 1 to 0.
  const bool swap = !side0.hasRow && side1.hasRow;
  if (swap) std::swap(side0, side1);
  const uint64_t actor0 = side0.key, actor1 = side1.key;

  unsigned char* base = static_cast<unsigned char*>(contactStaging_.get()) + slot * kStagingPerPair;
  unsigned char* patches = base;
  unsigned char* contacts = base + kStagedPoints * kContactPatchBytes;
  auto* forces = reinterpret_cast<float*>(contacts + kStagedPoints * kStagedContactBytes);
  const uint32_t points = std::min<uint32_t>(uint32_t(manifold.getNumContacts()), kStagedPoints);
  std::memset(patches, 0, points * kContactPatchBytes);
  for (uint32_t p = 0; p < points; ++p) {
    const btManifoldPoint& cp = manifold.getContactPoint(int(p));
    unsigned char* patch = patches + p * kContactPatchBytes;
    putFloats(patch + 16, swap ? -cp.m_normalWorldOnB : cp.m_normalWorldOnB);
    patch[46] = 1;  // one contact per patch; flags 0: 16-byte contacts
    unsigned char* contact = contacts + p * kStagedContactBytes;
    putFloats(contact, swap ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB());
    const float separation = static_cast<float>(cp.getDistance());
    std::memcpy(contact + 12, &separation, 4);
    forces[p] = static_cast<float>(cp.m_appliedImpulse);
  }
  const btManifoldPoint& first = manifold.getContactPoint(0);
  RawContactPair& r = static_cast<RawContactPair*>(contactPairs_.get())[slot];
  r = RawContactPair{};
  r.patches = reinterpret_cast<uintptr_t>(patches);
  r.contacts = reinterpret_cast<uintptr_t>(contacts);
  r.forces = reinterpret_cast<uintptr_t>(forces);
  r.word4 = static_cast<uint32_t>(swap ? first.m_index1 : first.m_index0);  // child shapes
  r.word5 = static_cast<uint32_t>(swap ? first.m_index0 : first.m_index1);
  r.node0 = r.node1 = ~uint64_t(0);  // no island nodes: bodies resolve through the actor hash
  r.actor0 = actor0;
  r.actor1 = actor1;
  r.contactCount = r.patchCount = static_cast<uint16_t>(points);
}

void PhysicsGpuSystem::fetchContactPairs() {
  checkInitialized();
  const uint32_t P = config_.max_contact_pairs;
  if (!contactPairs_ || !contactPairCount_ || P == 0) return;
  const bool useObjectTable = !contactObjects_.empty() && world_->bullet().nextSerial() == contactObjectsSerial_;
  uint32_t* count = static_cast<uint32_t*>(contactPairCount_.get());
  ContactFlattenBuffers b;
  b.pairs = static_cast<const RawContactPair*>(contactPairs_.get());
  b.pairCount = count;
  b.headers = static_cast<uint64_t*>(contactPairHeaders_.get());
  b.nodeRefs = nodeRefs_.empty() ? nullptr : nodeRefs_.data();
  b.nodeRefCount = static_cast<uint32_t>(nodeRefs_.size() / 3);
  b.actorKeys = actorKeys_.empty() ? nullptr : actorKeys_.data();
  b.actorRefs = actorRefs_.empty() ? nullptr : actorRefs_.data();
  b.actorSlots = static_cast<uint32_t>(actorKeys_.size());
  b.bodyRefs = static_cast<int32_t*>(contactPairBodyRefs_.get());
  b.points = contactPoints_.f();
  b.pointCount = static_cast<uint32_t*>(contactPointCount_.get());
  b.pointPairIndices = static_cast<uint32_t*>(contactPointPairIndices_.get());
  b.maxPairs = P;
  b.maxPoints = config_.max_contact_points;
  // Only the slots the last fetch wrote can differ from their cleared state.
  b.dirtyPairs = contactDirtyPairs_;
  b.dirtyPoints = contactDirtyPoints_;
  // Each pair is flattened as soon as it is staged, while its records are
  // still in cache: what flattenContactPairsHost does over the finished
  // staging, slot by slot in the same order.
  ContactFlattenBuffers run = beginFlattenContactPairsHost(b);
  const auto claim = [&] { return (*run.pointCount)++; };
  uint32_t pairs = 0;
  const btDispatcher* dispatcher = world_->bullet().dynamicsWorld().getDispatcher();
  for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
    const btPersistentManifold* manifold =
        const_cast<btDispatcher*>(dispatcher)->getManifoldByIndexInternal(m);
    if (manifold->getNumContacts() == 0) continue;
    if (pairs < P) {
      stageContactPair(*manifold, pairs, useObjectTable);
      *count = pairs + 1;
      flattenContactPair(run, pairs, claim);
    }
    ++pairs;  // the count is not clamped; readers clamp it
  }
  *count = pairs;
  finishFlattenContactPairsHost(b, std::min(pairs, P));
  contactDirtyPairs_ = std::min(pairs, P);
  contactDirtyPoints_ = b.pointCount ? std::min(*b.pointCount, b.maxPoints) : 0;
  for (GpuArrayView* v : {&views_.contact_pairs, &views_.contact_pair_count, &views_.contact_pair_headers,
                          &views_.contact_pair_body_refs, &views_.contact_points, &views_.contact_point_count,
                          &views_.contact_point_pair_indices})
    ++v->version;
}

void PhysicsGpuSystem::clearContactData() {
  checkInitialized();
  if (contactPairCount_) std::memset(contactPairCount_.get(), 0, 4);
  if (contactPointCount_) std::memset(contactPointCount_.get(), 0, 4);
  if (contactPairBodyRefs_ && config_.max_contact_pairs > 0)
    std::memset(contactPairBodyRefs_.get(), 0xFF, uint64_t(config_.max_contact_pairs) * 24);
  if (contactPointPairIndices_ && config_.max_contact_points > 0)
    std::memset(contactPointPairIndices_.get(), 0xFF, uint64_t(config_.max_contact_points) * 4);
  for (GpuArrayView* v : {&views_.contact_pair_count, &views_.contact_pair_body_refs, &views_.contact_point_count,
                          &views_.contact_point_pair_indices})
    ++v->version;
}

GpuArrayView PhysicsGpuSystem::compactMaskIndices(const GpuArrayView& mask) {
  checkInitialized();
  if (mask.device_id != -1) throw std::runtime_error("compact mask device_id does not match PhysicsGpuSystem");
  const uint32_t m = compactMaskIndicesHost(mask, compactIndices_.get(), compactCount_.get(), compactWorkspace_.get(),
                                            compactMaskWorkspaceSizeHost(compactCapacity_), compactCapacity_);
  GpuArrayView result;
  result.data = compactIndices_.get();
  result.memory_type = Sim::SimMemoryType::CPU_HOST;
  result.dtype = Sim::SimDType::INT64;
  result.lifetime = Sim::SimLifetimePolicy::BORROWED;
  result.device_id = -1;
  result.shape = {int64_t(m)};
  result.strides = {1};
  result.stream_handle = stream_;
  result.name = "physics_compact_mask_indices";
  return result;
}

}  // namespace HX
