#include "foundation/tangent_space_generator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX::Geometry {
namespace {

using Detail::kAny;
using Detail::kMirrored;
using Detail::kPreserving;
using Detail::normalizeOrZero;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Attributes of one face corner, and of a welded vertex (corners equal in all
// three).
struct Corner {
  glm::vec3 position;
  glm::vec3 normal;
  glm::vec2 texCoord;
};

// -0 and +0 must weld together; everything else compares by value.
uint32_t canonicalBits(float x) { return x == 0.0f ? 0u : std::bit_cast<uint32_t>(x); }

uint64_t hashCorner(const Corner& c) {
  const float values[8] = {c.position.x, c.position.y, c.position.z, c.normal.x,
                           c.normal.y,   c.normal.z,   c.texCoord.x, c.texCoord.y};
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (float v : values) {
    h ^= canonicalBits(v);
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

bool sameCorner(const Corner& a, const Corner& b) {
  return a.position == b.position && a.normal == b.normal && a.texCoord == b.texCoord;
}

class Generator {
 public:
  explicit Generator(const TangentSpaceContext& context) : ctx_(context), cb_(*context.callbacks) {}

  bool run() {
    if (!countFaces()) return false;
    if (ctx_.cornerVertices != nullptr) {
      if (!readCallerWeldedCorners()) return false;
    } else {
      readAndWeldCorners();
    }
    unitNormals_.resize(vertices_.size());
    for (size_t v = 0; v < vertices_.size(); ++v) unitNormals_[v] = normalizeOrZero(vertices_[v].normal);
    buildTriangles();
    accumulate();
    write();
    return true;
  }

 private:
  // Records the vertex count of every face (0 for a skipped one).
  bool countFaces() {
    const int numFaces = cb_.getNumFaces(&ctx_);
    if (numFaces <= 0) return false;
    faceVertexCount_.resize(static_cast<size_t>(numFaces));
    size_t triangleCount = 0;
    for (int f = 0; f < numFaces; ++f) {
      const int nv = cb_.getNumVerticesOfFace(&ctx_, f);
      const bool supported = nv == 3 || nv == 4;
      faceVertexCount_[static_cast<size_t>(f)] = supported ? static_cast<uint8_t>(nv) : 0;
      if (!supported) continue;
      cornerCount_ += static_cast<size_t>(nv);
      triangleCount += nv == 3 ? 1 : 2;
    }
    // Corner and vertex ids are 32-bit; kNone is reserved.
    if (triangleCount == 0 || cornerCount_ >= kNone / 2) return false;
    triangles_.reserve(triangleCount);
    return true;
  }

  // Calls `visit(face, vertex)` for every corner of the triangles and quads,
  // in face order.
  template <typename Visit>
  void forEachCorner(Visit&& visit) const {
    const int numFaces = static_cast<int>(faceVertexCount_.size());
    for (int f = 0; f < numFaces; ++f) {
      const int nv = faceVertexCount_[static_cast<size_t>(f)];
      for (int v = 0; v < nv; ++v) visit(f, v);
    }
  }

  Corner readCorner(int face, int vertex) const {
    float p[3] = {0, 0, 0}, nrm[3] = {0, 0, 0}, t[2] = {0, 0};
    cb_.getPosition(&ctx_, p, face, vertex);
    cb_.getNormal(&ctx_, nrm, face, vertex);
    cb_.getTexCoord(&ctx_, t, face, vertex);
    return Corner{glm::vec3(p[0], p[1], p[2]), glm::vec3(nrm[0], nrm[1], nrm[2]), glm::vec2(t[0], t[1])};
  }

  // Takes the caller's weld: the attributes of each vertex come from its
  // first corner, as the generator's own weld would take them.
  bool readCallerWeldedCorners() {
    welded_ = ctx_.cornerVertices;
    size_t c = 0;
    bool numbered = true;
    forEachCorner([&](int f, int v) {
      const uint32_t id = welded_[c++];
      if (id == vertices_.size()) {
        vertices_.push_back(readCorner(f, v));
      } else if (id > vertices_.size()) {
        numbered = false;
      }
    });
    return numbered;
  }

  // Reads every corner of the triangles and quads in face order and welds it
  // into the vertex list through an open-addressing table of vertex ids, kept
  // at most half full by doubling. The table outgrows the caches and its
  // slots are random, so corners are read a few ahead of welding and their
  // home slots fetched early.
  void readAndWeldCorners() {
    const size_t n = cornerCount_;
    // Indexed meshes share each vertex among several corners; start small.
    std::vector<uint32_t> table(std::bit_ceil(std::max<size_t>(n / 2, 64)), kNone);
    size_t mask = table.size() - 1;
    ownWeld_.resize(n);
    welded_ = ownWeld_.data();
    vertices_.reserve(n / 4);
    hashes_.reserve(n / 4);

    constexpr size_t kLookahead = 16;
    struct Pending {
      Corner corner;
      uint64_t hash;
    };
    std::array<Pending, kLookahead> ring;
    size_t face = 0;
    int vertex = 0;
    const auto readNext = [&](Pending& out) {
      while (faceVertexCount_[face] == 0) ++face;
      out.corner = readCorner(static_cast<int>(face), vertex);
      out.hash = hashCorner(out.corner);
      __builtin_prefetch(&table[out.hash & mask]);
      if (++vertex == faceVertexCount_[face]) {
        vertex = 0;
        ++face;
      }
    };
    const auto grow = [&]() {
      table.assign(table.size() * 2, kNone);
      mask = table.size() - 1;
      for (uint32_t id = 0; id < vertices_.size(); ++id) {
        size_t slot = hashes_[id] & mask;
        while (table[slot] != kNone) slot = (slot + 1) & mask;
        table[slot] = id;
      }
    };

    size_t read = 0;
    for (; read < std::min(n, kLookahead); ++read) readNext(ring[read]);
    for (size_t c = 0; c < n; ++c) {
      const Pending pending = ring[c % kLookahead];
      if (read < n) readNext(ring[read++ % kLookahead]);
      size_t slot = pending.hash & mask;
      while (true) {
        const uint32_t id = table[slot];
        if (id == kNone) {
          const auto newId = static_cast<uint32_t>(vertices_.size());
          table[slot] = newId;
          ownWeld_[c] = newId;
          vertices_.push_back(pending.corner);
          hashes_.push_back(pending.hash);
          if (2 * vertices_.size() > table.size()) grow();
          break;
        }
        if (sameCorner(vertices_[id], pending.corner)) {
          ownWeld_[c] = id;
          break;
        }
        slot = (slot + 1) & mask;
      }
    }
    hashes_ = {};
  }

  const Corner& cornerAttributes(uint32_t c) const { return vertices_[welded_[c]]; }

  // Splits quads along the shorter diagonal (texture space first, then
  // positions) and classifies every triangle.
  void buildTriangles() {
    uint32_t c = 0;
    for (uint8_t nv : faceVertexCount_) {
      if (nv == 3) {
        addTriangle(c, c + 1, c + 2);
      } else if (nv == 4) {
        const Corner& q0 = cornerAttributes(c);
        const Corner& q1 = cornerAttributes(c + 1);
        const Corner& q2 = cornerAttributes(c + 2);
        const Corner& q3 = cornerAttributes(c + 3);
        const glm::vec2 uv02 = q2.texCoord - q0.texCoord, uv13 = q3.texCoord - q1.texCoord;
        const float uvSq02 = glm::dot(uv02, uv02), uvSq13 = glm::dot(uv13, uv13);
        bool diagonal02;
        if (uvSq02 != uvSq13) {
          diagonal02 = uvSq02 < uvSq13;
        } else {
          const glm::vec3 d02 = q2.position - q0.position, d13 = q3.position - q1.position;
          diagonal02 = glm::dot(d02, d02) <= glm::dot(d13, d13);
        }
        if (diagonal02) {
          addTriangle(c, c + 1, c + 2);
          addTriangle(c, c + 2, c + 3);
        } else {
          addTriangle(c, c + 1, c + 3);
          addTriangle(c + 1, c + 2, c + 3);
        }
      }
      c += nv;
    }
  }

  void addTriangle(uint32_t c0, uint32_t c1, uint32_t c2) {
    Triangle tri{{c0, c1, c2}, glm::vec3(0.0f), kAny};
    const bool collapsed = welded_[c0] == welded_[c1] || welded_[c1] == welded_[c2] || welded_[c0] == welded_[c2];
    if (!collapsed) {
      const Corner& a = cornerAttributes(c0);
      const Corner& b = cornerAttributes(c1);
      const Corner& k = cornerAttributes(c2);
      const Detail::TriangleFrame frame =
          Detail::triangleFrame(a.position, b.position, k.position, a.texCoord, b.texCoord, k.texCoord);
      tri.direction = frame.direction;
      tri.orientation = frame.orientation;
    }
    triangles_.push_back(tri);
  }

  // Sums the angle-weighted, plane-projected triangle directions per welded
  // vertex and orientation, and picks each corner's orientation group.
  void accumulate() {
    sums_.assign(2 * vertices_.size(), glm::vec4(0.0f));
    cornerOrientation_.assign(cornerCount_, kAny);
    for (const Triangle& tri : triangles_) {
      if (tri.orientation == kAny) continue;
      const uint32_t w[3] = {welded_[tri.corner[0]], welded_[tri.corner[1]], welded_[tri.corner[2]]};
      for (int i = 0; i < 3; ++i) {
        sums_[2 * static_cast<size_t>(w[i]) + tri.orientation] +=
            Detail::cornerContribution(vertices_[w[i]].position, vertices_[w[(i + 1) % 3]].position,
                                       vertices_[w[(i + 2) % 3]].position, unitNormals_[w[i]], tri.direction);
        uint8_t& orientation = cornerOrientation_[tri.corner[i]];
        if (orientation == kAny) orientation = tri.orientation;
      }
    }
  }

  void write() {
    // Each corner's tangent is its vertex's sum for its orientation group,
    // normalised: done once per sum, not per corner. The weights (w) stay,
    // for the choice below.
    for (glm::vec4& sum : sums_) sum = glm::vec4(normalizeOrZero(glm::vec3(sum)), sum.w);
    size_t c = 0;
    forEachCorner([&](int f, int v) {
      const size_t base = 2 * static_cast<size_t>(welded_[c]);
      uint8_t orientation = cornerOrientation_[c++];
      if (orientation == kAny) {
        // Join whichever group of the shared vertex carries more weight.
        orientation = sums_[base + kPreserving].w >= sums_[base + kMirrored].w ? kPreserving : kMirrored;
      }
      const glm::vec4& t = sums_[base + orientation];
      const float tangent[3] = {t.x, t.y, t.z};
      cb_.setTSpaceBasic(&ctx_, tangent, orientation == kMirrored ? -1.0f : 1.0f, f, v);
    });
  }

  struct Triangle {
    uint32_t corner[3];
    glm::vec3 direction;  // unit dP/du, or zero
    uint8_t orientation;
  };

  const TangentSpaceContext& ctx_;
  const TangentSpaceCallbacks& cb_;
  std::vector<uint8_t> faceVertexCount_;  // 3, 4, or 0 for a skipped face
  size_t cornerCount_ = 0;                // corners of triangles and quads, numbered in face order
  std::vector<Corner> vertices_;          // distinct corners (welded vertices)
  std::vector<uint64_t> hashes_;          // per vertex, while welding
  std::vector<glm::vec3> unitNormals_;    // per vertex
  std::vector<uint32_t> ownWeld_;         // per corner: vertex id, when the generator welds
  const uint32_t* welded_ = nullptr;      // per corner: vertex id (ownWeld_ or the caller's)
  std::vector<Triangle> triangles_;
  std::vector<glm::vec4> sums_;  // per vertex x orientation: xyz direction sum (unit after write), w angle sum
  std::vector<uint8_t> cornerOrientation_;
};

}  // namespace

bool generateTangentSpace(const TangentSpaceContext& context) noexcept {
  const TangentSpaceCallbacks* cb = context.callbacks;
  if (cb == nullptr || !cb->getNumFaces || !cb->getNumVerticesOfFace || !cb->getPosition || !cb->getNormal ||
      !cb->getTexCoord || !cb->setTSpaceBasic) {
    return false;
  }
  try {
    return Generator(context).run();
  } catch (...) {
    // Out of working memory (or a callback that threw): report failure, the
    // caller falls back.
    return false;
  }
}

}  // namespace HX::Geometry
