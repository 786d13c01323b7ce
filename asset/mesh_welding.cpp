#include "asset/mesh_welding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/tangents.h"

namespace HX::Asset {
namespace {

using HX::Scene::MeshData;

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint32_t kEmptySlot = std::numeric_limits<uint32_t>::max();

// The welding key of one vertex as 32-bit words: the bit patterns of the
// position, normal and uv floats, the tangent flag (0 or 1), then the four
// tangent floats (all zero without tangents). Two vertices weld exactly when
// all thirteen words agree, which is bit equality of every attribute the mesh
// carries.
struct MeshVertexKey {
  static constexpr size_t kBaseWords = 9;  // 8 attribute floats + the flag
  std::array<uint32_t, 13> words{};

  bool operator==(const MeshVertexKey&) const = default;
};

// 64-bit FNV-1a over the key's words; the tangent words enter only when the
// flag is set.
struct MeshVertexKeyHash {
  uint64_t operator()(const MeshVertexKey& key) const {
    const size_t count = key.words[8] != 0 ? key.words.size() : MeshVertexKey::kBaseWords;
    uint64_t h = kFnvOffsetBasis;
    for (size_t i = 0; i < count; ++i) {
      h ^= key.words[i];
      h *= kFnvPrime;
    }
    return h;
  }
};

MeshVertexKey keyOf(const MeshData& m, size_t v, bool withTangents) {
  MeshVertexKey k;
  const auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  k.words = {bits(m.positions[v].x), bits(m.positions[v].y), bits(m.positions[v].z),
             bits(m.normals[v].x),   bits(m.normals[v].y),   bits(m.normals[v].z),
             bits(m.uvs[v].x),       bits(m.uvs[v].y),       withTangents ? 1u : 0u,
             0u,                     0u,                     0u,
             0u};
  if (withTangents) {
    const glm::vec4& t = m.tangents[v];
    k.words[9] = bits(t.x);
    k.words[10] = bits(t.y);
    k.words[11] = bits(t.z);
    k.words[12] = bits(t.w);
  }
  return k;
}

// Open-addressing map from key to output vertex index, sized once for the
// worst case (every vertex distinct) at a load factor of at most 1/2: no
// rehashing while welding. A slot holds an output index and 32 bits of its
// key's hash; the key itself is rebuilt from the output vertex only when the
// hash bits agree, so probing rarely touches the vertex arrays.
class WeldTable {
 public:
  explicit WeldTable(size_t maxEntries) : slots_(std::bit_ceil(2 * maxEntries + 2), kEmpty) {
    mask_ = slots_.size() - 1;
    shift_ = 64 - std::countr_zero(slots_.size());
  }

  // Starts loading the slot a key of hash `h` probes first.
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[home(h)]); }

  // The output index stored for `key` (of hash `h`), or, when absent, stores
  // `next` for it and returns kEmptySlot.
  uint32_t findOrInsert(const MeshVertexKey& key, uint64_t h, const MeshData& out, bool withTangents, uint32_t next) {
    const uint64_t tag = h & 0xFFFFFFFFu;
    for (size_t s = home(h);; s = (s + 1) & mask_) {
      const uint64_t slot = slots_[s];
      if (slot == kEmpty) {
        slots_[s] = (tag << 32) | next;
        return kEmptySlot;
      }
      const auto index = static_cast<uint32_t>(slot);
      if ((slot >> 32) == tag && keyOf(out, index, withTangents) == key) return index;
    }
  }

 private:
  // FNV-1a's low bits mix poorly over whole words; the slot comes from the
  // high bits of a Fibonacci multiply.
  size_t home(uint64_t h) const { return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_); }

  static constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  int shift_ = 0;
};

}  // namespace

MeshData deduplicateMeshData(const MeshData& mesh) {
  const size_t n = mesh.positions.size();
  if (n == 0 || mesh.indices.empty() || mesh.normals.size() != n || mesh.uvs.size() != n) return mesh;
  const bool withTangents = mesh.tangents.size() == n;

  MeshData out;
  out.positions.reserve(n);
  out.normals.reserve(n);
  out.uvs.reserve(n);
  if (withTangents) out.tangents.reserve(n);
  out.indices.reserve(mesh.indices.size());

  // At most one output vertex per distinct input vertex and per index.
  WeldTable table(std::min(n, mesh.indices.size()));
  // Keys are built kLookahead indices ahead and their slots prefetched: on
  // large meshes the table lookups are cache misses, which then overlap.
  constexpr size_t kLookahead = 16;
  struct Pending {
    MeshVertexKey key;
    uint64_t hash = 0;
  };
  std::array<Pending, kLookahead> ahead;
  const auto stage = [&](size_t k) {
    const uint32_t i = mesh.indices[k];
    if (i >= n) return;  // reached below, where it ends the call
    Pending& p = ahead[k % kLookahead];
    p.key = keyOf(mesh, i, withTangents);
    p.hash = MeshVertexKeyHash{}(p.key);
    table.prefetch(p.hash);
  };
  const size_t count = mesh.indices.size();
  for (size_t k = 0; k < std::min(count, kLookahead); ++k) stage(k);
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = mesh.indices[k];
    if (i >= n) return mesh;
    const Pending current = ahead[k % kLookahead];
    if (k + kLookahead < count) stage(k + kLookahead);
    const auto next = static_cast<uint32_t>(out.positions.size());
    uint32_t index = table.findOrInsert(current.key, current.hash, out, withTangents, next);
    if (index == kEmptySlot) {
      index = next;
      out.positions.push_back(mesh.positions[i]);
      out.normals.push_back(mesh.normals[i]);
      out.uvs.push_back(mesh.uvs[i]);
      if (withTangents) out.tangents.push_back(mesh.tangents[i]);
    }
    out.indices.push_back(index);
  }
  return out;
}

MeshData finishImportedMesh(MeshData mesh) {
  mesh.fillMissingAttributes();
  MeshData welded = deduplicateMeshData(mesh);
  HX::Geometry::computeTangents(welded);
  return welded;
}

}  // namespace HX::Asset
