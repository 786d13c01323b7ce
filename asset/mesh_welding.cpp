#include "asset/mesh_welding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "asset/large_buffers.h"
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
  explicit WeldTable(size_t maxEntries) {
    const size_t size = std::bit_ceil(2 * maxEntries + 2);
    reserveLarge(slots_, size);
    slots_.assign(size, kEmpty);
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

// Whether `mesh` can be welded (see deduplicateMeshData).
bool isWeldable(const MeshData& mesh) {
  const size_t n = mesh.positions.size();
  return n != 0 && !mesh.indices.empty() && mesh.normals.size() == n && mesh.uvs.size() == n;
}

// One pass over the indices of a weldable `mesh`: the output index of every
// index k goes to `setIndex(k, index)`, and each vertex i used for the first
// time is announced by `addVertex(i, index)` (index = number of vertices so
// far) before its index is set. `out` is the mesh the added vertices have been
// written to. Returns the output vertex count, or nothing when an index is
// out of range (the calls made until then are not undone).
template <typename AddVertex, typename SetIndex>
std::optional<uint32_t> weldPass(const MeshData& mesh, const MeshData& out, AddVertex&& addVertex,
                                 SetIndex&& setIndex) {
  const size_t n = mesh.positions.size();
  const bool withTangents = mesh.tangents.size() == n;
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
  uint32_t vertices = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = mesh.indices[k];
    if (i >= n) return std::nullopt;
    const Pending current = ahead[k % kLookahead];
    if (k + kLookahead < count) stage(k + kLookahead);
    uint32_t index = table.findOrInsert(current.key, current.hash, out, withTangents, vertices);
    if (index == kEmptySlot) {
      index = vertices++;
      addVertex(i, index);
    }
    setIndex(k, index);
  }
  return vertices;
}

// True when the index list is 0, 1, 2, ...: one vertex per corner, as the
// importers emit their meshes.
bool isCornerPerVertex(const MeshData& mesh) {
  if (mesh.indices.size() != mesh.positions.size()) return false;
  for (size_t k = 0; k < mesh.indices.size(); ++k)
    if (mesh.indices[k] != k) return false;
  return true;
}

// Welds a corner-per-vertex mesh where it lies. Output vertex `index` never
// lies beyond input vertex i (both count from 0, the output only skips), so
// each vertex moves down into a slot already read, and the lookahead only
// reads vertices not yet reached. A weld that merges nothing moves nothing.
void weldCornerPerVertexInPlace(MeshData& mesh) {
  const bool withTangents = mesh.tangents.size() == mesh.positions.size();
  const auto moveDown = [&](uint32_t i, uint32_t index) {
    if (index == i) return;
    mesh.positions[index] = mesh.positions[i];
    mesh.normals[index] = mesh.normals[i];
    mesh.uvs[index] = mesh.uvs[i];
    if (withTangents) mesh.tangents[index] = mesh.tangents[i];
  };
  const auto setIndex = [&](size_t k, uint32_t index) { mesh.indices[k] = index; };
  const uint32_t vertices = *weldPass(mesh, mesh, moveDown, setIndex);  // indices 0..n-1 are in range
  mesh.positions.resize(vertices);
  mesh.normals.resize(vertices);
  mesh.uvs.resize(vertices);
  mesh.tangents.resize(withTangents ? vertices : 0);
}

// Tangents of a welded mesh, as every imported mesh gets them.
void finishWeldedMesh(MeshData& mesh) {
  reserveLarge(mesh.tangents, mesh.positions.size());
  HX::Geometry::computeTangentsOfWeldedMesh(mesh);
}

// Per item of a flat list of `width` floats per item, followed by `extra`
// (one more item): the index of the first item of the same bits.
std::vector<uint32_t> bitClasses(const std::vector<float>& values, size_t width, const float* extra) {
  const size_t count = values.size() / width + 1;
  const auto item = [&](size_t i) { return i + 1 < count ? values.data() + width * i : extra; };
  const auto same = [&](size_t a, size_t b) { return std::memcmp(item(a), item(b), width * sizeof(float)) == 0; };
  std::vector<uint32_t> classes(count);
  std::vector<uint32_t> table(std::bit_ceil(2 * count + 2), kEmptySlot);
  const size_t mask = table.size() - 1;
  const int shift = 64 - std::countr_zero(table.size());
  for (size_t i = 0; i < count; ++i) {
    uint64_t h = kFnvOffsetBasis;
    const float* f = item(i);
    for (size_t k = 0; k < width; ++k) h = (h ^ std::bit_cast<uint32_t>(f[k])) * kFnvPrime;
    for (size_t s = static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> shift);; s = (s + 1) & mask) {
      if (table[s] == kEmptySlot) {
        table[s] = static_cast<uint32_t>(i);
        classes[i] = static_cast<uint32_t>(i);
        break;
      }
      if (same(table[s], i)) {
        classes[i] = table[s];
        break;
      }
    }
  }
  return classes;
}

}  // namespace

IndexedCornerWelder::IndexedCornerWelder(const std::vector<float>& positions, const std::vector<float>& normals,
                                         const std::vector<float>& uvs, glm::vec3 absentNormal, glm::vec2 absentUv)
    : positions_(positions),
      normals_(normals),
      uvs_(uvs),
      absentNormalValue_(absentNormal),
      absentUvValue_(absentUv),
      absentNormal_(normals.size() / 3),
      absentUv_(uvs.size() / 2) {
  positionClass_ = bitClasses(positions, 3, &absentNormalValue_.x);  // the extra item is never named
  normalClass_ = bitClasses(normals, 3, &absentNormalValue_.x);
  uvClass_ = bitClasses(uvs, 2, &absentUvValue_.x);
  head_.assign(positionClass_.size(), kNone);
}

void IndexedCornerWelder::reserve(size_t corners) {
  reserveLarge(mesh_.indices, mesh_.indices.size() + corners);
  const size_t vertices = mesh_.positions.size() + corners;  // at most one per corner
  reserveLarge(mesh_.positions, vertices);
  reserveLarge(mesh_.normals, vertices);
  reserveLarge(mesh_.uvs, vertices);
  reserveLarge(next_, vertices);
  reserveLarge(rest_, vertices);
  reserveLarge(vertexClass_, vertices);
}

void IndexedCornerWelder::addVertex(int position, int normal, int uv, uint32_t positionClass, uint64_t rest) {
  const auto v = static_cast<uint32_t>(mesh_.positions.size());
  const size_t p = 3 * static_cast<size_t>(position);
  mesh_.positions.emplace_back(positions_[p], positions_[p + 1], positions_[p + 2]);
  if (normal < 0) {
    mesh_.normals.push_back(absentNormalValue_);
  } else {
    const size_t n = 3 * static_cast<size_t>(normal);
    mesh_.normals.emplace_back(normals_[n], normals_[n + 1], normals_[n + 2]);
  }
  if (uv < 0) {
    mesh_.uvs.push_back(absentUvValue_);
  } else {
    const size_t t = 2 * static_cast<size_t>(uv);
    mesh_.uvs.emplace_back(uvs_[t], uvs_[t + 1]);
  }
  next_.push_back(head_[positionClass]);
  head_[positionClass] = v;
  rest_.push_back(rest);
  vertexClass_.push_back(positionClass);
  mesh_.indices.push_back(v);
}

MeshData IndexedCornerWelder::finish() {
  for (uint32_t c : vertexClass_) head_[c] = kNone;
  next_.clear();
  rest_.clear();
  vertexClass_.clear();
  MeshData mesh = std::move(mesh_);
  mesh_ = MeshData{};
  // Without corners the mesh is finished as the importers' empty meshes are.
  if (mesh.indices.empty()) return finishImportedMesh(std::move(mesh));
  finishWeldedMesh(mesh);
  return mesh;
}

MeshData deduplicateMeshData(const MeshData& mesh) {
  if (!isWeldable(mesh)) return mesh;
  const size_t n = mesh.positions.size();
  const bool withTangents = mesh.tangents.size() == n;

  MeshData out;
  reserveLarge(out.positions, n);
  reserveLarge(out.normals, n);
  reserveLarge(out.uvs, n);
  if (withTangents) reserveLarge(out.tangents, n);
  reserveLarge(out.indices, mesh.indices.size());
  const auto append = [&](uint32_t i, uint32_t) {
    out.positions.push_back(mesh.positions[i]);
    out.normals.push_back(mesh.normals[i]);
    out.uvs.push_back(mesh.uvs[i]);
    if (withTangents) out.tangents.push_back(mesh.tangents[i]);
  };
  const auto setIndex = [&](size_t, uint32_t index) { out.indices.push_back(index); };
  if (!weldPass(mesh, out, append, setIndex)) return mesh;
  return out;
}

MeshData finishImportedMesh(MeshData mesh) {
  if (mesh.uvs.empty()) reserveLarge(mesh.uvs, mesh.positions.size());
  mesh.fillMissingAttributes();
  if (!isWeldable(mesh)) {
    HX::Geometry::computeTangents(mesh);
    return mesh;
  }
  if (isCornerPerVertex(mesh)) {
    weldCornerPerVertexInPlace(mesh);
  } else {
    // An out-of-range index leaves the mesh as it is; tangents then take the
    // fallback path, which needs no weld.
    mesh = deduplicateMeshData(mesh);
  }
  finishWeldedMesh(mesh);
  return mesh;
}

}  // namespace HX::Asset
