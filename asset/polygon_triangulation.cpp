#include "asset/polygon_triangulation.h"

#include <cmath>

#include <glm/common.hpp>
#include <glm/vec2.hpp>

namespace HX::Asset {
namespace {

// Twice the signed area of (o, a, b): positive when b lies left of o -> a.
double turn(const glm::dvec2& o, const glm::dvec2& a, const glm::dvec2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The outline still to be cut, as a ring of corner slots, projected so that
// it runs counter-clockwise.
class Outline {
 public:
  explicit Outline(std::span<const glm::vec3> corners) : corners_(corners), n_(corners.size()) {
    glm::dvec3 normal(0.0);
    for (size_t i = 0; i < n_; ++i) {
      const glm::dvec3 a(corners[i]), b(corners[(i + 1) % n_]);
      normal += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    const glm::dvec3 m = glm::abs(normal);
    const int drop = m.x >= m.y && m.x >= m.z ? 0 : (m.y >= m.z ? 1 : 2);
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    // The Newell component is twice the area in the (u, v) plane, positive
    // for a counter-clockwise outline there.
    const double flip = normal[drop] < 0.0 ? -1.0 : 1.0;
    points_.resize(n_);
    prev_.resize(n_);
    next_.resize(n_);
    for (size_t i = 0; i < n_; ++i) {
      points_[i] = {corners[i][u], flip * double(corners[i][v])};
      prev_[i] = static_cast<uint32_t>((i + n_ - 1) % n_);
      next_[i] = static_cast<uint32_t>((i + 1) % n_);
    }
    left_ = n_;
    budget_ = 8 * n_ * n_ + 64;
  }

  size_t left() const { return left_; }
  uint32_t next(uint32_t s) const { return next_[s]; }
  uint32_t prev(uint32_t s) const { return prev_[s]; }

  void remove(uint32_t s) {
    next_[prev_[s]] = next_[s];
    prev_[next_[s]] = prev_[s];
    --left_;
  }

  bool samePlace(uint32_t a, uint32_t b) const { return corners_[a] == corners_[b]; }

  // Drops corners repeated one after the other: they add no area.
  uint32_t dropRepeatsInPlace(uint32_t s) {
    for (size_t unchanged = 0; unchanged < left_ && left_ > 2;) {
      const uint32_t t = next_[s];
      if (samePlace(s, t)) {
        remove(t);
        unchanged = 0;
      } else {
        s = t;
        ++unchanged;
      }
    }
    return s;
  }

  // How strictly a cut is checked: an ear proper, then (when no corner is
  // one) ears whose triangle has no area or touches other corners on its
  // sides, which the remains of a bridge and collinear corners need.
  enum class Rule { EAR, TOUCHING };

  bool isEar(uint32_t b, Rule rule) {
    const uint32_t a = prev_[b], c = next_[b];
    const bool strict = rule == Rule::EAR;
    const glm::dvec2 &A = points_[a], &B = points_[b], &C = points_[c];
    const double t = turn(A, B, C);
    if (strict ? !(t > 0.0) : !(t >= 0.0)) return false;
    if (!diagonalInside(a, c, strict) || !diagonalInside(c, a, strict)) return false;
    for (uint32_t p = next_[c]; p != a; p = next_[p]) {
      if (budget_ == 0) return false;
      --budget_;
      if (samePlace(p, a) || samePlace(p, b) || samePlace(p, c)) continue;
      const glm::dvec2& P = points_[p];
      const double ab = turn(A, B, P), bc = turn(B, C, P), ca = turn(C, A, P);
      const bool inside = strict ? ab >= 0.0 && bc >= 0.0 && ca >= 0.0 : ab > 0.0 && bc > 0.0 && ca > 0.0;
      if (inside) return false;
    }
    return true;
  }

  // Whether the corner tests have run out. Outlines that modelling tools
  // write take about n^2 / 2 of them; the worst take n^3.
  bool exhausted() const { return budget_ == 0; }

 private:
  // Whether the diagonal from slot `a` towards slot `c` starts into the
  // outline's inside, between a's two edges.
  bool diagonalInside(uint32_t a, uint32_t c, bool strict) const {
    const glm::dvec2 &A = points_[a], &C = points_[c], &A0 = points_[prev_[a]], &A1 = points_[next_[a]];
    const auto left = [&](double x) { return strict ? x > 0.0 : x >= 0.0; };
    if (turn(A, A1, A0) >= 0.0) return left(turn(A, C, A0)) && left(turn(C, A, A1));  // convex corner
    return !(turn(A, C, A1) >= 0.0 && turn(C, A, A0) >= 0.0);                        // reflex corner
  }

  std::span<const glm::vec3> corners_;
  size_t n_;
  std::vector<glm::dvec2> points_;
  std::vector<uint32_t> prev_, next_;
  size_t left_ = 0;
  size_t budget_ = 0;
};

}  // namespace

bool revisitsCorner(std::span<const glm::vec3> corners) {
  const size_t n = corners.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j)
      if (!(i == 0 && j == n - 1) && corners[i] == corners[j]) return true;
  return false;
}

std::vector<std::array<uint32_t, 3>> triangulateTouchingPolygon(std::span<const glm::vec3> corners) {
  std::vector<std::array<uint32_t, 3>> triangles;
  if (corners.size() < 3) return triangles;
  Outline outline(corners);
  uint32_t at = outline.dropRepeatsInPlace(0);
  if (outline.left() < 3) return triangles;
  triangles.reserve(outline.left() - 2);
  const auto cut = [&](uint32_t b) {
    triangles.push_back({outline.prev(b), b, outline.next(b)});
    at = outline.next(b);
    outline.remove(b);
  };
  while (outline.left() > 3) {
    // The search goes on from the last cut, so a fan of ears is found in
    // one pass.
    bool done = false;
    for (const Outline::Rule rule : {Outline::Rule::EAR, Outline::Rule::TOUCHING}) {
      uint32_t b = at;
      for (size_t k = 0; k < outline.left() && !done; ++k, b = outline.next(b)) {
        if (outline.isEar(b, rule)) {
          cut(b);
          done = true;
        }
      }
      if (done) break;
    }
    // Only an outline that crosses itself has no ear left: it has no
    // triangulation to speak of.
    if (!done || outline.exhausted()) return {};
  }
  triangles.push_back({outline.prev(at), at, outline.next(at)});
  return triangles;
}

}  // namespace HX::Asset
