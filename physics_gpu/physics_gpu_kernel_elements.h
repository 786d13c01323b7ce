#pragma once
// Per-element work of the batched physics launchers, compiled by nvcc inside
// the kernels and by the host compiler inside their host counterparts, so
// that both produce the same records: contact pair flattening, contact sensor
// slots, sparse packs and clears. Plain pointers only; callers validated
// every buffer and count before.
//
// Records (little-endian, byte offsets):
// - raw contact pair, 80 bytes: patch, contact and force pointers at 0, 8,
//   16; two uint32 copied into the header at 32, 36; node indices of body 0
//   and 1 at 40, 48; actor addresses at 56, 64; contact and patch counts
//   (uint16) at 72, 74.
// - contact patch, 64 bytes: normal (3 float32) at 16, contact count (uint8)
//   at 46, flags (uint16) at 48. Contacts: position (3 float32) at 0 and
//   separation at 12, 16, 32 or 64 bytes apart (chosen by the first patch's
//   flags).
// - header: six uint64 (nodes, actors, the two uint32 widened); body
//   reference: three int32 {kind (0 rigid, 1 link), row, link}, -1 unknown;
//   contact point: position, normal, force × normal, separation (10 float32).

#include <cstdint>
#include <cstring>

#include "sim/state_transform_math.h"  // HX_HOST_DEVICE

namespace HX::PhysicsGpuKernels {

inline constexpr int32_t kContactRefUnknown = -1;
inline constexpr uint32_t kContactPairBytes = 80;
inline constexpr uint32_t kContactPatchBytes = 64;
inline constexpr uint32_t kContactPointFloats = 10;
inline constexpr uint32_t kInvalidGpuIndex = 0xFFFFFFFFu;

struct RawContactPair {
  uint64_t patches;   // contact patch records
  uint64_t contacts;  // contact records
  uint64_t forces;    // float32 per contact; 0 when there are none
  uint64_t unused0;
  uint32_t word4, word5;  // copied into header words 4 and 5
  uint64_t node0, node1;
  uint64_t actor0, actor1;
  uint16_t contactCount, patchCount;
  uint32_t unused1;
};
static_assert(sizeof(RawContactPair) == kContactPairBytes, "raw contact pair records are 80 bytes");

// Everything the flattening reads and writes (launcher arguments 1-14).
struct ContactFlattenBuffers {
  const RawContactPair* pairs = nullptr;
  const uint32_t* pairCount = nullptr;
  uint64_t* headers = nullptr;          // may be null
  const int32_t* nodeRefs = nullptr;    // may be null
  uint32_t nodeRefCount = 0;
  const uint64_t* actorKeys = nullptr;  // may be null
  const int32_t* actorRefs = nullptr;
  uint32_t actorSlots = 0;
  int32_t* bodyRefs = nullptr;  // may be null
  float* points = nullptr;      // may be null: pairs without points
  uint32_t* pointCount = nullptr;
  uint32_t* pointPairIndices = nullptr;  // may be null
  uint32_t maxPairs = 0;
  uint32_t maxPoints = 0;
  // Host counterpart only: leading pair and point slots that may hold data
  // of an earlier fetch; the slots past them are known to be clear.
  uint32_t dirtyPairs = 0xFFFFFFFFu;
  uint32_t dirtyPoints = 0xFFFFFFFFu;
};

HX_HOST_DEVICE inline uint32_t contactActorHomeSlot(uint64_t address, uint32_t slots) {
  return (static_cast<uint32_t>(address >> 4) * 0x7F4A7C15u) & (slots - 1u);
}

// Looks an actor up in the actor hash (linear probing from its home slot, at
// most `slots` probes, an empty key ends) and copies its reference to `out`.
HX_HOST_DEVICE inline bool writeContactActorBodyRef(uint64_t actor, const uint64_t* keys, const int32_t* refs,
                                                    uint32_t slots, int32_t* out) {
  if (keys == nullptr || refs == nullptr || slots == 0 || actor == 0) return false;
  uint32_t slot = contactActorHomeSlot(actor, slots);
  for (uint32_t probe = 0; probe < slots; ++probe, slot = (slot + 1u) & (slots - 1u)) {
    if (keys[slot] == 0) return false;
    if (keys[slot] == actor) {
      for (int k = 0; k < 3; ++k) out[k] = refs[3 * slot + k];
      return true;
    }
  }
  return false;
}

// (-1, -1, -1), then the node table's entry of the node's number when it has one.
HX_HOST_DEVICE inline void writeContactBodyRef(uint64_t node, const int32_t* refs, uint32_t count, int32_t* out) {
  for (int k = 0; k < 3; ++k) out[k] = kContactRefUnknown;
  const uint32_t number = static_cast<uint32_t>(node);
  if (refs == nullptr || number == 0xFFFFFFFFu || number >= count) return;
  for (int k = 0; k < 3; ++k) out[k] = refs[3 * size_t(number) + k];
}

HX_HOST_DEVICE inline uint32_t contactStride(uint16_t firstPatchFlags) {
  return (firstPatchFlags & 0x80u) ? 32u : (firstPatchFlags & 0x02u) ? 64u : 16u;
}

HX_HOST_DEVICE inline float loadContactFloat(const unsigned char* at) {
  float f;
  std::memcpy(&f, at, 4);
  return f;
}

// One side's body reference: the actor hash's entry of `actor`, else the node
// table's entry of `node` (else -1s).
HX_HOST_DEVICE inline void writeContactSideBodyRef(const ContactFlattenBuffers& b, uint64_t actor, uint64_t node,
                                                   int32_t* out) {
  if (!writeContactActorBodyRef(actor, b.actorKeys, b.actorRefs, b.actorSlots, out))
    writeContactBodyRef(node, b.nodeRefs, b.nodeRefCount, out);
}

// The body references of a pair through the tables of `b`: body 0 into ints
// 0-2, body 1 into 3-5.
struct ContactTableBodyRefs {
  HX_HOST_DEVICE void operator()(const ContactFlattenBuffers& b, const RawContactPair& pair, int32_t* refs) const {
    writeContactSideBodyRef(b, pair.actor0, pair.node0, refs);
    writeContactSideBodyRef(b, pair.actor1, pair.node1, refs + 3);
  }
};

// Pair slot i: header, body references and points. `claim` returns the next
// point slot (an atomic add on the device, a counter on the host). `bodyRefs`
// writes the pair's six reference ints; a producer that resolved both sides
// while writing the pair (through the same tables) may hand them in.
template <class Claim, class BodyRefs = ContactTableBodyRefs>
HX_HOST_DEVICE inline void flattenContactPair(const ContactFlattenBuffers& b, uint32_t i, Claim&& claim,
                                              BodyRefs&& bodyRefs = BodyRefs{}) {
  const uint32_t n = b.pairCount == nullptr ? 0u : (*b.pairCount < b.maxPairs ? *b.pairCount : b.maxPairs);
  if (i >= n) return;
  const RawContactPair& pair = b.pairs[i];
  if (b.headers != nullptr) {
    uint64_t* h = b.headers + 6 * size_t(i);
    h[0] = pair.node0;
    h[1] = pair.node1;
    h[2] = pair.actor0;
    h[3] = pair.actor1;
    h[4] = pair.word4;
    h[5] = pair.word5;
  }
  if (b.bodyRefs != nullptr) bodyRefs(b, pair, b.bodyRefs + 6 * size_t(i));
  if (b.points == nullptr || b.pointCount == nullptr || pair.contactCount == 0 || pair.patchCount == 0 ||
      pair.patches == 0 || pair.contacts == 0)
    return;
  const auto* patches = reinterpret_cast<const unsigned char*>(pair.patches);
  const auto* contacts = reinterpret_cast<const unsigned char*>(pair.contacts);
  const auto* forces = reinterpret_cast<const float*>(pair.forces);
  uint16_t flags;
  std::memcpy(&flags, patches + 48, 2);
  const uint32_t stride = contactStride(flags);
  uint32_t k = 0;
  for (uint32_t p = 0; p < pair.patchCount; ++p) {
    const unsigned char* patch = patches + size_t(p) * kContactPatchBytes;
    // Float by float: a wider load across the producer's narrower stores
    // would wait for them to retire.
    const float normal[3] = {loadContactFloat(patch + 16), loadContactFloat(patch + 20),
                             loadContactFloat(patch + 24)};
    const uint32_t count = patch[46];
    for (uint32_t c = 0; c < count; ++c, ++k) {
      const unsigned char* contact = contacts + size_t(k) * stride;
      const uint32_t s = claim();
      if (s >= b.maxPoints) continue;  // dropped; the count keeps it
      float* out = b.points + size_t(s) * kContactPointFloats;
      const float force = forces == nullptr ? 0.0f : forces[k];
      for (int a = 0; a < 3; ++a) {
        out[a] = loadContactFloat(contact + 4 * a);
        out[3 + a] = normal[a];
        out[6 + a] = force * normal[a];
      }
      out[9] = loadContactFloat(contact + 12);
      if (b.pointPairIndices != nullptr) b.pointPairIndices[s] = i;
    }
  }
}

// ---- contact sensors -------------------------------------------------------

// The sensor inputs: descriptors [S, 8] and the two maps with their lengths.
struct ContactSensorTables {
  const int32_t* descriptors = nullptr;
  uint32_t descriptorCount = 0;
  const int32_t* rowMap = nullptr;
  int64_t rowMapLength = 0;
  const int32_t* bodyMap = nullptr;
  int64_t bodyMapLength = 0;
  uint32_t outputs = 0;  // N
};

// Output slot of body reference `ref` under descriptor `d`, or -1. A map
// entry outside its map gives no slot.
HX_HOST_DEVICE inline int64_t contactSensorOutput(const int32_t* d, const int32_t* ref, const ContactSensorTables& t) {
  const int32_t kind = ref[0], row = ref[1], link = ref[2];
  if (kind != d[0] || row < 0 || link < 0 || row >= d[2] || link >= d[4]) return -1;
  const int64_t rowAt = int64_t(d[1]) + row, linkAt = int64_t(d[3]) + link;
  if (rowAt < 0 || rowAt >= t.rowMapLength || linkAt < 0 || linkAt >= t.bodyMapLength) return -1;
  const int32_t e = t.rowMap[rowAt], s = t.bodyMap[linkAt];
  if (e < 0 || s < 0 || e >= d[6] || s >= d[7]) return -1;
  const int32_t o = d[5] + e * d[7] + s;
  return static_cast<uint32_t>(o) < t.outputs ? int64_t(o) : -1;
}

// Calls visit(slot, sign) for both sides of one body-reference record and
// every descriptor that maps the side to a slot (+1 body 0, -1 body 1).
template <class Visit>
HX_HOST_DEVICE inline void forEachContactSensorSlot(const int32_t* pairRefs, const ContactSensorTables& t,
                                                    Visit&& visit) {
  for (int side = 0; side < 2; ++side)
    for (uint32_t d = 0; d < t.descriptorCount; ++d) {
      const int64_t o = contactSensorOutput(t.descriptors + 8 * size_t(d), pairRefs + 3 * side, t);
      if (o >= 0) visit(uint32_t(o), side == 0 ? 1.0f : -1.0f);
    }
}

HX_HOST_DEVICE inline uint32_t clampedCount(const uint32_t* count, uint32_t capacity) {
  return count == nullptr ? 0u : (*count < capacity ? *count : capacity);
}

// ---- sparse packs and clears ----------------------------------------------

template <class T>
HX_HOST_DEVICE inline bool sparseRow(const T* indices, uint32_t i, uint32_t rows, uint32_t& r) {
  const uint32_t word = static_cast<uint32_t>(indices[i]);
  r = word;
  return word < 0x80000000u && word < rows;
}

// Where packed poses and velocities go (bytes).
struct PackedStateLayout {
  unsigned char* poses = nullptr;
  unsigned char* linear = nullptr;
  unsigned char* angular = nullptr;
  uint64_t poseStride = 28, positionOffset = 16, rotationOffset = 0, velocityStride = 12;
};

// One 13-float state row into packed record i.
HX_HOST_DEVICE inline void packStateRow(const float* s, uint32_t i, const PackedStateLayout& out) {
  std::memcpy(out.poses + size_t(i) * out.poseStride + out.positionOffset, s, 12);
  std::memcpy(out.poses + size_t(i) * out.poseStride + out.rotationOffset, s + 3, 16);
  std::memcpy(out.linear + size_t(i) * out.velocityStride, s + 7, 12);
  std::memcpy(out.angular + size_t(i) * out.velocityStride, s + 10, 12);
}

template <class T>
HX_HOST_DEVICE inline void packSparseRigidCommandElement(const T* indices, const uint32_t* gpuIndices,
                                                         const float* source, uint32_t* packedIndices,
                                                         float* packed, uint32_t i, uint32_t rows) {
  uint32_t r;
  const bool valid = sparseRow(indices, i, rows, r);
  packedIndices[i] = valid ? gpuIndices[r] : kInvalidGpuIndex;
  for (int c = 0; c < 3; ++c) packed[3 * size_t(i) + c] = valid ? source[3 * size_t(r) + c] : 0.0f;
}

// Rigid rows (rowStride 13) or articulation roots (rowStride 13·L).
template <class T>
HX_HOST_DEVICE inline void packSparseStateElement(const T* indices, const uint32_t* gpuIndices, const float* state,
                                                  uint64_t rowStride, uint32_t* packedIndices,
                                                  const PackedStateLayout& out, uint32_t i, uint32_t rows) {
  uint32_t r;
  if (!sparseRow(indices, i, rows, r)) {
    packedIndices[i] = kInvalidGpuIndex;
    return;
  }
  packedIndices[i] = gpuIndices[r];
  packStateRow(state + size_t(r) * rowStride, i, out);
}

// Thread t = (element t / D, DOF t mod D).
template <class T>
HX_HOST_DEVICE inline void packSparseDofElement(const T* indices, const uint32_t* gpuIndices, const float* source,
                                                uint32_t* packedIndices, float* packed, uint64_t t, uint32_t rows,
                                                uint32_t dofs) {
  const uint32_t i = static_cast<uint32_t>(t / dofs), d = static_cast<uint32_t>(t % dofs);
  uint32_t r;
  const bool valid = sparseRow(indices, i, rows, r);
  if (d == 0) packedIndices[i] = valid ? gpuIndices[r] : kInvalidGpuIndex;
  packed[size_t(i) * dofs + d] = valid ? source[size_t(r) * dofs + d] : 0.0f;
}

template <class T>
HX_HOST_DEVICE inline void clearSparseRigidElement(const T* indices, float* force, float* torque, uint64_t t,
                                                   uint32_t rows) {
  uint32_t r;
  if (!sparseRow(indices, static_cast<uint32_t>(t / 3), rows, r)) return;
  force[3 * size_t(r) + t % 3] = 0.0f;
  torque[3 * size_t(r) + t % 3] = 0.0f;
}

template <class T>
HX_HOST_DEVICE inline void clearSparseArticulationElement(const T* indices, const float* positions, float* forces,
                                                          float* targetPositions, float* targetVelocities, uint64_t t,
                                                          uint32_t rows, uint32_t dofs) {
  uint32_t r;
  if (!sparseRow(indices, static_cast<uint32_t>(t / dofs), rows, r)) return;
  const size_t e = size_t(r) * dofs + t % dofs;
  targetPositions[e] = positions[e];
  targetVelocities[e] = 0.0f;
  forces[e] = 0.0f;
}

}  // namespace HX::PhysicsGpuKernels
