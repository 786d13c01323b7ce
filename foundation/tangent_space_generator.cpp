#include "foundation/tangent_space_generator.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace HX::Geometry {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

struct Corner {
  glm::vec3 position;
  glm::vec3 normal;
  glm::vec2 texCoord;
};

// Per-triangle orientation class.
enum : uint8_t { kMirrored = 0, kPreserving = 1, kAny = 2 };

bool notZero(float x) { return std::fabs(x) > FLT_MIN; }

glm::vec3 normalizeOrZero(const glm::vec3& v) {
  const float len = glm::length(v);
  return len > FLT_MIN ? v / len : glm::vec3(0.0f);
}

// Removes the component along the unit (or zero) normal n.
glm::vec3 projectToPlane(const glm::vec3& v, const glm::vec3& n) { return v - n * glm::dot(n, v); }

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
    if (!readFaces()) return false;
    weldCorners();
    buildTriangles();
    accumulate();
    write();
    return true;
  }

 private:
  // Reads the corner attributes of every triangle and quad.
  bool readFaces() {
    const int numFaces = cb_.getNumFaces(&ctx_);
    if (numFaces <= 0) return false;
    faceVertexCount_.resize(static_cast<size_t>(numFaces));
    size_t cornerCount = 0;
    size_t triangleCount = 0;
    for (int f = 0; f < numFaces; ++f) {
      const int nv = cb_.getNumVerticesOfFace(&ctx_, f);
      const bool supported = nv == 3 || nv == 4;
      faceVertexCount_[static_cast<size_t>(f)] = supported ? static_cast<uint8_t>(nv) : 0;
      if (!supported) continue;
      cornerCount += static_cast<size_t>(nv);
      triangleCount += nv == 3 ? 1 : 2;
    }
    // Corner and triangle ids are 32-bit; kNone is reserved.
    if (triangleCount == 0 || cornerCount >= kNone / 2) return false;

    corners_.resize(cornerCount);
    size_t c = 0;
    for (int f = 0; f < numFaces; ++f) {
      const int nv = faceVertexCount_[static_cast<size_t>(f)];
      for (int v = 0; v < nv; ++v, ++c) {
        Corner& k = corners_[c];
        float p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, t[2] = {0, 0};
        cb_.getPosition(&ctx_, p, f, v);
        cb_.getNormal(&ctx_, n, f, v);
        cb_.getTexCoord(&ctx_, t, f, v);
        k.position = glm::vec3(p[0], p[1], p[2]);
        k.normal = glm::vec3(n[0], n[1], n[2]);
        k.texCoord = glm::vec2(t[0], t[1]);
      }
    }
    triangles_.reserve(triangleCount);
    return true;
  }

  // Assigns each corner a welded vertex id through an open-addressing table
  // kept at most half full. The table is far larger than the caches and its
  // slots are random, so the home slots are hashed up front and fetched a
  // few corners ahead.
  void weldCorners() {
    const size_t n = corners_.size();
    const size_t capacity = std::bit_ceil(std::max<size_t>(2 * n, 16));
    const size_t mask = capacity - 1;
    std::vector<uint32_t> table(capacity, kNone);
    welded_.resize(n);
    // Home slots, stored in welded_ until each corner's id replaces it.
    for (size_t c = 0; c < n; ++c) welded_[c] = static_cast<uint32_t>(hashCorner(corners_[c]) & mask);
    constexpr size_t kPrefetchDistance = 16;
    uint32_t next = 0;
    for (size_t c = 0; c < n; ++c) {
      if (c + kPrefetchDistance < n) __builtin_prefetch(&table[welded_[c + kPrefetchDistance]]);
      size_t slot = welded_[c];
      while (true) {
        const uint32_t rep = table[slot];
        if (rep == kNone) {
          table[slot] = static_cast<uint32_t>(c);
          welded_[c] = next++;
          break;
        }
        if (sameCorner(corners_[rep], corners_[c])) {
          welded_[c] = welded_[rep];
          break;
        }
        slot = (slot + 1) & mask;
      }
    }
    weldedCount_ = next;
  }

  // Splits quads along the shorter diagonal (texture space first, then
  // positions) and classifies every triangle.
  void buildTriangles() {
    uint32_t c = 0;
    for (uint8_t nv : faceVertexCount_) {
      if (nv == 3) {
        addTriangle(c, c + 1, c + 2);
      } else if (nv == 4) {
        const Corner* q = &corners_[c];
        const float uv02 = glm::dot(q[2].texCoord - q[0].texCoord, q[2].texCoord - q[0].texCoord);
        const float uv13 = glm::dot(q[3].texCoord - q[1].texCoord, q[3].texCoord - q[1].texCoord);
        bool diagonal02;
        if (uv02 != uv13) {
          diagonal02 = uv02 < uv13;
        } else {
          const glm::vec3 d02 = q[2].position - q[0].position, d13 = q[3].position - q[1].position;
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
      const Corner& a = corners_[c0];
      const Corner& b = corners_[c1];
      const Corner& k = corners_[c2];
      const glm::vec2 t21 = b.texCoord - a.texCoord;
      const glm::vec2 t31 = k.texCoord - a.texCoord;
      const glm::vec3 d1 = b.position - a.position;
      const glm::vec3 d2 = k.position - a.position;
      const float signedArea = t21.x * t31.y - t21.y * t31.x;
      if (notZero(signedArea)) {
        tri.orientation = signedArea > 0.0f ? kPreserving : kMirrored;
        // dP/du up to the positive factor 1/|area|; the sign makes it point
        // along increasing u for mirrored mappings too.
        const glm::vec3 os = t31.y * d1 - t21.y * d2;
        tri.direction = normalizeOrZero(signedArea > 0.0f ? os : -os);
      }
    }
    triangles_.push_back(tri);
  }

  // Sums the angle-weighted, plane-projected triangle directions per welded
  // vertex and orientation, and picks each corner's orientation group.
  void accumulate() {
    sums_.assign(2 * static_cast<size_t>(weldedCount_), glm::vec4(0.0f));
    cornerOrientation_.assign(corners_.size(), kAny);
    for (const Triangle& tri : triangles_) {
      if (tri.orientation == kAny) continue;
      for (int i = 0; i < 3; ++i) {
        const uint32_t c = tri.corner[i];
        const Corner& k = corners_[c];
        const glm::vec3 n = normalizeOrZero(k.normal);
        const glm::vec3 e1 = normalizeOrZero(projectToPlane(corners_[tri.corner[(i + 2) % 3]].position - k.position, n));
        const glm::vec3 e2 = normalizeOrZero(projectToPlane(corners_[tri.corner[(i + 1) % 3]].position - k.position, n));
        const float angle = std::acos(std::clamp(glm::dot(e1, e2), -1.0f, 1.0f));
        const glm::vec3 t = normalizeOrZero(projectToPlane(tri.direction, n));
        glm::vec4& sum = sums_[2 * static_cast<size_t>(welded_[c]) + tri.orientation];
        sum += glm::vec4(t * angle, angle);
        if (cornerOrientation_[c] == kAny) cornerOrientation_[c] = tri.orientation;
      }
    }
  }

  void write() {
    uint32_t c = 0;
    const int numFaces = static_cast<int>(faceVertexCount_.size());
    for (int f = 0; f < numFaces; ++f) {
      const int nv = faceVertexCount_[static_cast<size_t>(f)];
      for (int v = 0; v < nv; ++v, ++c) {
        const size_t base = 2 * static_cast<size_t>(welded_[c]);
        uint8_t orientation = cornerOrientation_[c];
        if (orientation == kAny) {
          // Join whichever group of the shared vertex carries more weight.
          orientation = sums_[base + kPreserving].w >= sums_[base + kMirrored].w ? kPreserving : kMirrored;
        }
        const glm::vec3 t = normalizeOrZero(glm::vec3(sums_[base + orientation]));
        const float tangent[3] = {t.x, t.y, t.z};
        cb_.setTSpaceBasic(&ctx_, tangent, orientation == kMirrored ? -1.0f : 1.0f, f, v);
      }
    }
  }

  struct Triangle {
    uint32_t corner[3];
    glm::vec3 direction;  // unit dP/du, or zero
    uint8_t orientation;
  };

  const TangentSpaceContext& ctx_;
  const TangentSpaceCallbacks& cb_;
  std::vector<uint8_t> faceVertexCount_;  // 3, 4, or 0 for a skipped face
  std::vector<Corner> corners_;           // face corners of triangles and quads, in face order
  std::vector<uint32_t> welded_;          // per corner: welded vertex id
  uint32_t weldedCount_ = 0;
  std::vector<Triangle> triangles_;
  std::vector<glm::vec4> sums_;  // per welded vertex x orientation: xyz direction sum, w angle sum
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
