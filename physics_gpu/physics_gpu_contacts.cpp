// PhysicsGpuSystem's contact mirror and mask compaction over host memory:
// each of the world's manifolds staged as a raw pair record and flattened at
// once by the flatten launcher's per-pair element function (the host
// counterpart's steps, slot by slot).

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "physics/detail/bullet_world.h"
#include "physics_gpu/physics_gpu_kernels.h"
#include "physics_gpu/physics_gpu_system.h"

namespace HX {

using namespace PhysicsGpuKernels;
using Sim::GpuArrayView;

namespace {

// Staging per pair slot: one patch, one contact and one force per point of a
// manifold (Bullet keeps at most four). Of a staged patch only the normal and
// the contact count (always 1) are ever written; its other bytes, the flags
// among them (16-byte contacts), keep the zeros of the allocation.
constexpr uint32_t kStagedPoints = 4;
constexpr uint32_t kStagedContactBytes = 16;
constexpr uint64_t kStagingPerPair = kStagedPoints * (kContactPatchBytes + kStagedContactBytes + 4);

// Float by float: the flattening reads the staged records back at once, and
// a load spanning two narrower stores would stall on store forwarding.
void putFloat(unsigned char* out, double v) {
  const float f = static_cast<float>(v);
  std::memcpy(out, &f, 4);
}

void putFloats(unsigned char* out, const btVector3& v) {
  for (int a = 0; a < 3; ++a) putFloat(out + 4 * a, v[a]);
}

// The flattening's lookup tables.
ContactFlattenBuffers contactTables(const std::vector<int32_t>& nodeRefs, const std::vector<uint64_t>& actorKeys,
                                    const std::vector<int32_t>& actorRefs) {
  ContactFlattenBuffers b;
  b.nodeRefs = nodeRefs.empty() ? nullptr : nodeRefs.data();
  b.nodeRefCount = static_cast<uint32_t>(nodeRefs.size() / 3);
  b.actorKeys = actorKeys.empty() ? nullptr : actorKeys.data();
  b.actorRefs = actorRefs.empty() ? nullptr : actorRefs.data();
  b.actorSlots = static_cast<uint32_t>(actorKeys.size());
  return b;
}

// Home slot of a collision object in the object table (a power of two).
size_t objectSlot(uintptr_t object, size_t mask) {
  return size_t(static_cast<uint32_t>(object >> 4) * 0x9E3779B1u) & mask;
}

}  // namespace

uint64_t PhysicsGpuSystem::contactStagingBytes(uint64_t pairs) { return pairs * kStagingPerPair; }

// What the flattening makes of the object's actor: staged records carry no
// island nodes, so the actor hash decides.
PhysicsGpuSystem::ContactSide PhysicsGpuSystem::resolveContactSide(const btCollisionObject* object) const {
  ContactSide side;
  side.key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object->getUserPointer()));
  writeContactSideBodyRef(contactTables(nodeRefs_, actorKeys_, actorRefs_), side.key, ~uint64_t(0), side.ref);
  return side;
}

void PhysicsGpuSystem::buildContactObjectTable() {
  // Every actor of the world, rows or not (the ground meets every robot).
  const std::vector<std::shared_ptr<Detail::ActorRecord>>& records = world_->bullet().actors();
  size_t capacity = 2;
  while (capacity < 2 * records.size()) capacity *= 2;
  contactObjects_.assign(capacity, ContactObject{});
  for (const std::shared_ptr<Detail::ActorRecord>& record : records) {
    if (!record->object) continue;
    const auto object = reinterpret_cast<uintptr_t>(record->object.get());
    size_t slot = objectSlot(object, capacity - 1);
    while (contactObjects_[slot].object != 0) slot = (slot + 1) & (capacity - 1);
    contactObjects_[slot] = {object, resolveContactSide(record->object.get())};
  }
  contactObjectsSerial_ = world_->bullet().nextSerial();
  contactPairSides_.assign(config_.max_contact_pairs, ContactPairSides{});
}

PhysicsGpuSystem::ContactSide PhysicsGpuSystem::contactSide(const btCollisionObject* object,
                                                            bool useObjectTable) const {
  if (useObjectTable) {
    const auto address = reinterpret_cast<uintptr_t>(object);
    const size_t mask = contactObjects_.size() - 1;
    for (size_t slot = objectSlot(address, mask);; slot = (slot + 1) & mask) {
      const ContactObject& entry = contactObjects_[slot];
      if (entry.object == address) return entry.side;
      if (entry.object == 0) break;  // an object the table never saw
    }
  }
  return resolveContactSide(object);
}

void PhysicsGpuSystem::stageContactPair(const btPersistentManifold& manifold, uint32_t slot, bool useObjectTable,
                                        int32_t* refs) {
  ContactSide side0, side1;
  const auto object0 = reinterpret_cast<uintptr_t>(manifold.getBody0());
  const auto object1 = reinterpret_cast<uintptr_t>(manifold.getBody1());
  ContactPairSides* cached = useObjectTable && slot < contactPairSides_.size() ? &contactPairSides_[slot] : nullptr;
  if (cached && cached->object0 == object0 && cached->object1 == object1) {
    side0 = cached->side0;
    side1 = cached->side1;
  } else {
    side0 = contactSide(manifold.getBody0(), useObjectTable);
    side1 = contactSide(manifold.getBody1(), useObjectTable);
    if (cached) *cached = {object0, object1, side0, side1};
  }
  // A body with a row comes first; Bullet's normal points from body 1 to 0.
  const bool swap = !side0.hasRow() && side1.hasRow();
  if (swap) std::swap(side0, side1);
  for (int k = 0; k < 3; ++k) {
    refs[k] = side0.ref[k];
    refs[3 + k] = side1.ref[k];
  }

  unsigned char* base = static_cast<unsigned char*>(contactStaging_.get()) + slot * kStagingPerPair;
  unsigned char* patches = base;
  unsigned char* contacts = base + kStagedPoints * kContactPatchBytes;
  auto* forces = reinterpret_cast<float*>(contacts + kStagedPoints * kStagedContactBytes);
  const uint32_t points = std::min<uint32_t>(uint32_t(manifold.getNumContacts()), kStagedPoints);
  for (uint32_t p = 0; p < points; ++p) {
    const btManifoldPoint& cp = manifold.getContactPoint(int(p));
    unsigned char* patch = patches + p * kContactPatchBytes;
    putFloats(patch + 16, swap ? -cp.m_normalWorldOnB : cp.m_normalWorldOnB);
    patch[46] = 1;
    unsigned char* contact = contacts + p * kStagedContactBytes;
    putFloats(contact, swap ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB());
    putFloat(contact + 12, cp.getDistance());
    forces[p] = static_cast<float>(cp.m_appliedImpulse);
  }
  const btManifoldPoint& first = manifold.getContactPoint(0);
  RawContactPair& r = static_cast<RawContactPair*>(contactPairs_.get())[slot];
  r.patches = reinterpret_cast<uintptr_t>(patches);
  r.contacts = reinterpret_cast<uintptr_t>(contacts);
  r.forces = reinterpret_cast<uintptr_t>(forces);
  r.unused0 = 0;
  r.word4 = static_cast<uint32_t>(swap ? first.m_index1 : first.m_index0);  // child shapes
  r.word5 = static_cast<uint32_t>(swap ? first.m_index0 : first.m_index1);
  r.node0 = r.node1 = ~uint64_t(0);  // no island nodes: bodies resolve through the actor hash
  r.actor0 = side0.key;
  r.actor1 = side1.key;
  r.contactCount = r.patchCount = static_cast<uint16_t>(points);
  r.unused1 = 0;
}

void PhysicsGpuSystem::fetchContactPairs() {
  // Not checkRows(): a contact record has its own answer for a body without a
  // row (the reference {-1, -1, -1}), so bodies created since init() still
  // report their contacts instead of refusing the whole fetch.
  checkInitialized();
  const uint32_t P = config_.max_contact_pairs;
  if (!contactPairs_ || !contactPairCount_ || P == 0) return;
  const bool useObjectTable = !contactObjects_.empty() && world_->bullet().nextSerial() == contactObjectsSerial_;
  uint32_t* count = static_cast<uint32_t*>(contactPairCount_.get());
  ContactFlattenBuffers b = contactTables(nodeRefs_, actorKeys_, actorRefs_);
  b.pairs = static_cast<const RawContactPair*>(contactPairs_.get());
  b.pairCount = count;
  b.headers = static_cast<uint64_t*>(contactPairHeaders_.get());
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
  // staging, slot by slot in the same order, with the body references the
  // staging resolved through the same tables.
  ContactFlattenBuffers run = beginFlattenContactPairsHost(b);
  const auto claim = [&] { return (*run.pointCount)++; };
  int32_t refs[6];
  const auto stagedRefs = [&](const ContactFlattenBuffers&, const RawContactPair&, int32_t* out) {
    std::memcpy(out, refs, sizeof refs);
  };
  uint32_t pairs = 0;
  btDispatcher* dispatcher = world_->bullet().dynamicsWorld().getDispatcher();
  const int manifolds = dispatcher->getNumManifolds();
  btPersistentManifold* const* list = manifolds > 0 ? dispatcher->getInternalManifoldPointer() : nullptr;
  for (int m = 0; m < manifolds; ++m) {
    const btPersistentManifold* manifold = list[m];
    if (manifold->getNumContacts() == 0) continue;
    if (pairs < P) {
      stageContactPair(*manifold, pairs, useObjectTable, refs);
      *count = pairs + 1;
      flattenContactPair(run, pairs, claim, stagedRefs);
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
  // Arrays made from the result keep the index buffer alive past a release;
  // the next compaction still overwrites what they read.
  result.owner = compactIndices_.memory;
  result.name = "physics_compact_mask_indices";
  return result;
}

}  // namespace HX
