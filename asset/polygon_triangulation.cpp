#include "asset/polygon_triangulation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

namespace HX::Asset {
namespace {

// Twice the signed area of (o, a, b): positive when b lies left of o -> a.
double turn(const glm::dvec2& o, const glm::dvec2& a, const glm::dvec2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The corners in the plane that drops the largest component of the
// outline's Newell normal, mirrored where needed so that the outline runs
// counter-clockwise there (its inside to the left of its edges).
std::vector<glm::dvec2> projectCounterClockwise(std::span<const glm::vec3> corners) {
  const size_t n = corners.size();
  glm::dvec3 normal(0.0);
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec3 a(corners[i]), b(corners[(i + 1) % n]);
    normal += glm::dvec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
  }
  const glm::dvec3 m = glm::abs(normal);
  const int drop = m.x >= m.y && m.x >= m.z ? 0 : (m.y >= m.z ? 1 : 2);
  const int u = (drop + 1) % 3, v = (drop + 2) % 3;
  // The Newell component is twice the area in the (u, v) plane, positive
  // for a counter-clockwise outline there.
  const double flip = normal[drop] < 0.0 ? -1.0 : 1.0;
  std::vector<glm::dvec2> points(n);
  for (size_t i = 0; i < n; ++i) points[i] = {corners[i][u], flip * double(corners[i][v])};
  return points;
}

// Whether the segment from corner A towards C starts into the inside of an
// outline whose edges at A run A0 -> A -> A1, the inside to their left:
// between the two edges. `strict` leaves out directions along an edge.
bool startsInside(const glm::dvec2& A0, const glm::dvec2& A, const glm::dvec2& A1, const glm::dvec2& C, bool strict) {
  const auto left = [&](double x) { return strict ? x > 0.0 : x >= 0.0; };
  if (turn(A, A1, A0) >= 0.0) return left(turn(A, C, A0)) && left(turn(C, A, A1));  // convex corner
  return !(turn(A, C, A1) >= 0.0 && turn(C, A, A0) >= 0.0);                        // reflex corner
}

// The outline still to be cut, as a ring of corner slots, projected so that
// it runs counter-clockwise.
class Outline {
 public:
  explicit Outline(std::span<const glm::vec3> corners)
      : corners_(corners), n_(corners.size()), points_(projectCounterClockwise(corners)) {
    prev_.resize(n_);
    next_.resize(n_);
    for (size_t i = 0; i < n_; ++i) {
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
    return startsInside(points_[prev_[a]], points_[a], points_[next_[a]], points_[c], strict);
  }

  std::span<const glm::vec3> corners_;
  size_t n_;
  std::vector<glm::dvec2> points_;
  std::vector<uint32_t> prev_, next_;
  size_t left_ = 0;
  size_t budget_ = 0;
};


// Whether point p of the segment a-b's line lies on the closed segment.
bool withinSegment(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Whether the closed segments a-b and c-d share a point.
bool segmentsMeet(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& c, const glm::dvec2& d) {
  const double d1 = turn(c, d, a), d2 = turn(c, d, b), d3 = turn(a, b, c), d4 = turn(a, b, d);
  if (((d1 > 0.0 && d2 < 0.0) || (d1 < 0.0 && d2 > 0.0)) && ((d3 > 0.0 && d4 < 0.0) || (d3 < 0.0 && d4 > 0.0)))
    return true;
  return (d1 == 0.0 && withinSegment(c, d, a)) || (d2 == 0.0 && withinSegment(c, d, b)) ||
         (d3 == 0.0 && withinSegment(a, b, c)) || (d4 == 0.0 && withinSegment(a, b, d));
}

// A polygon with holes as the rings of a bridged outline, and a new outline
// of the same corners whose bridges cross nothing. Modelling tools join a
// hole to its polygon along any edge between the two, and some pick one that
// cuts through the hole or the polygon's own outline: ear clipping such an
// outline gives triangles that overlap. The rings themselves are what the
// file means; only the bridges are chosen anew.
class Rebridging {
 public:
  explicit Rebridging(std::span<const glm::vec3> corners)
      : corners_(corners), points_(projectCounterClockwise(corners)) {
    const size_t n = corners.size();
    place_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      place_[i] = static_cast<uint32_t>(i);
      for (size_t j = 0; j < i; ++j) {
        if (corners[j] == corners[i]) {
          place_[i] = place_[j];
          break;
        }
      }
    }
  }

  // The corners in a new outline order (indices into the corners), each
  // ring as the file wrote it and each hole joined by a bridge that meets no
  // edge but at its ends; nullopt when `onlyWhereCrossing` and the file's own
  // bridges cross nothing, or when its rings cannot be told apart (rings
  // that share a corner, one that crosses another) or no such bridge exists.
  std::optional<std::vector<uint32_t>> outline(bool onlyWhereCrossing) {
    if (!findRings() || (onlyWhereCrossing && !bridgesCross())) return std::nullopt;
    // The ring of the largest area is the polygon, the others its holes,
    // turned against it so that the inside lies left of every edge.
    std::vector<double> areas(rings_.size());
    size_t outer = 0;
    for (size_t r = 0; r < rings_.size(); ++r) {
      areas[r] = ringArea(rings_[r]);
      if (std::abs(areas[r]) > std::abs(areas[outer])) outer = r;
    }
    // The outline as a whole runs counter-clockwise in its projection, so
    // its largest ring normally does too.
    if (!(areas[outer] > 0.0)) return std::nullopt;
    std::vector<uint32_t> merged = rings_[outer];
    std::vector<std::vector<uint32_t>> holes;
    for (size_t r = 0; r < rings_.size(); ++r) {
      if (r == outer) continue;
      holes.push_back(rings_[r]);
      if (areas[r] > 0.0) std::reverse(holes.back().begin(), holes.back().end());
    }
    if (ringsCross(merged, holes)) return std::nullopt;
    for (size_t h = 0; h < holes.size(); ++h) {
      if (!join(merged, holes, h)) return std::nullopt;
    }
    return merged;
  }

 private:
  const glm::dvec2& at(uint32_t slot) const { return points_[slot]; }

  // Splits the outline into its bridges (edges walked once each way) and
  // its rings (the other edges, each ring closed).
  bool findRings() {
    const size_t n = corners_.size();
    std::vector<std::pair<uint32_t, uint32_t>> edges;  // slots (from, to), without edges of no length
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = static_cast<uint32_t>(i), b = static_cast<uint32_t>((i + 1) % n);
      if (place_[a] != place_[b]) edges.emplace_back(a, b);
    }
    std::vector<bool> bridge(edges.size(), false);
    for (size_t e = 0; e < edges.size(); ++e) {
      for (size_t f = e + 1; f < edges.size() && !bridge[e]; ++f) {
        if (!bridge[f] && place_[edges[e].first] == place_[edges[f].second] &&
            place_[edges[e].second] == place_[edges[f].first]) {
          bridge[e] = bridge[f] = true;
          bridges_.push_back(edges[e]);
        }
      }
    }
    if (bridges_.empty()) return false;
    // Each place starts one ring edge at most, else the rings touch there.
    std::vector<int> startsAt(n, -1);
    for (size_t e = 0; e < edges.size(); ++e) {
      if (bridge[e]) continue;
      int& start = startsAt[place_[edges[e].first]];
      if (start >= 0) return false;
      start = static_cast<int>(e);
    }
    std::vector<bool> used(edges.size(), false);
    for (size_t e = 0; e < edges.size(); ++e) {
      if (bridge[e] || used[e]) continue;
      std::vector<uint32_t>& ring = rings_.emplace_back();
      size_t f = e;
      do {
        used[f] = true;
        ring.push_back(edges[f].first);
        const int next = startsAt[place_[edges[f].second]];
        if (next < 0) return false;
        f = static_cast<size_t>(next);
      } while (f != e && !used[f]);
      // A walk that runs into another ring instead of closing its own.
      if (f != e || ring.size() < 3) return false;
    }
    return rings_.size() >= 2;
  }

  double ringArea(const std::vector<uint32_t>& ring) const {
    double a = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
      const glm::dvec2 &p = at(ring[i]), &q = at(ring[(i + 1) % ring.size()]);
      a += p.x * q.y - q.x * p.y;
    }
    return a;
  }

  // Whether segment a-b (slots) meets edge c-d anywhere but at an end the
  // two share.
  bool meets(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
    const bool sharesA = place_[a] == place_[c] || place_[a] == place_[d];
    const bool sharesB = place_[b] == place_[c] || place_[b] == place_[d];
    if (sharesA && sharesB) return true;  // the same segment
    if (!sharesA && !sharesB) return segmentsMeet(at(a), at(b), at(c), at(d));
    // One shared end: only an overlap along the line counts.
    const uint32_t own = sharesA ? b : a;
    const uint32_t other = place_[c] == place_[sharesA ? a : b] ? d : c;
    const uint32_t shared = sharesA ? a : b;
    return (turn(at(shared), at(own), at(other)) == 0.0 && withinSegment(at(shared), at(own), at(other))) ||
           (turn(at(shared), at(other), at(own)) == 0.0 && withinSegment(at(shared), at(other), at(own)));
  }

  template <class Edge>
  static void forEachEdge(const std::vector<uint32_t>& ring, Edge&& edge) {
    for (size_t i = 0; i < ring.size(); ++i) edge(ring[i], ring[(i + 1) % ring.size()]);
  }

  // Whether a bridge meets a ring's edge, or another bridge, anywhere but at
  // an end they share.
  bool bridgesCross() const {
    for (size_t i = 0; i < bridges_.size(); ++i) {
      const uint32_t a = bridges_[i].first, b = bridges_[i].second;
      for (const std::vector<uint32_t>& ring : rings_) {
        bool crosses = false;
        forEachEdge(ring, [&](uint32_t c, uint32_t d) { crosses = crosses || meets(a, b, c, d); });
        if (crosses) return true;
      }
      for (size_t j = i + 1; j < bridges_.size(); ++j)
        if (meets(a, b, bridges_[j].first, bridges_[j].second)) return true;
    }
    return false;
  }

  // Whether two edges of different rings meet: such rings are no polygon
  // with holes.
  bool ringsCross(const std::vector<uint32_t>& outer, const std::vector<std::vector<uint32_t>>& holes) const {
    std::vector<const std::vector<uint32_t>*> all = {&outer};
    for (const std::vector<uint32_t>& h : holes) all.push_back(&h);
    for (size_t r = 0; r < all.size(); ++r) {
      for (size_t s = r + 1; s < all.size(); ++s) {
        bool crosses = false;
        forEachEdge(*all[r], [&](uint32_t a, uint32_t b) {
          forEachEdge(*all[s], [&](uint32_t c, uint32_t d) {
            crosses = crosses || segmentsMeet(at(a), at(b), at(c), at(d));
          });
        });
        if (crosses) return true;
      }
    }
    return false;
  }

  // Joins hole h to `merged` by the shortest bridge that starts into the
  // inside at both ends and meets no edge of the outline so far or of any
  // hole but at its ends; the hole's corners are spliced in after the
  // bridge, and the bridge's ends repeated after them.
  bool join(std::vector<uint32_t>& merged, const std::vector<std::vector<uint32_t>>& holes, size_t h) const {
    const std::vector<uint32_t>& hole = holes[h];
    struct Candidate {
      double length2;
      size_t i, j;  // slot positions in merged and hole
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < merged.size(); ++i) {
      for (size_t j = 0; j < hole.size(); ++j) {
        const glm::dvec2 d = at(hole[j]) - at(merged[i]);
        if (place_[merged[i]] != place_[hole[j]]) candidates.push_back({glm::dot(d, d), i, j});
      }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& x, const Candidate& y) { return x.length2 < y.length2; });
    const auto around = [](const std::vector<uint32_t>& ring, size_t k) {
      return std::array<uint32_t, 3>{ring[(k + ring.size() - 1) % ring.size()], ring[k], ring[(k + 1) % ring.size()]};
    };
    for (const Candidate& c : candidates) {
      const uint32_t p = merged[c.i], q = hole[c.j];
      const auto [p0, pp, p1] = around(merged, c.i);
      const auto [q0, qq, q1] = around(hole, c.j);
      if (!startsInside(at(p0), at(pp), at(p1), at(q), true) || !startsInside(at(q0), at(qq), at(q1), at(p), true))
        continue;
      bool clear = true;
      forEachEdge(merged, [&](uint32_t a, uint32_t b) { clear = clear && !meets(p, q, a, b); });
      for (size_t k = h; k < holes.size() && clear; ++k)
        forEachEdge(holes[k], [&](uint32_t a, uint32_t b) { clear = clear && !meets(p, q, a, b); });
      if (!clear) continue;
      std::vector<uint32_t> joined(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(c.i + 1));
      for (size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(c.j + k) % hole.size()]);
      joined.insert(joined.end(), merged.begin() + static_cast<std::ptrdiff_t>(c.i), merged.end());
      merged = std::move(joined);
      return true;
    }
    return false;
  }

  std::span<const glm::vec3> corners_;
  std::vector<glm::dvec2> points_;
  std::vector<uint32_t> place_;  // per slot: the first slot at the same position
  std::vector<std::pair<uint32_t, uint32_t>> bridges_;
  std::vector<std::vector<uint32_t>> rings_;
};

// Ear clipping of an outline that touches itself (see the header).
std::vector<std::array<uint32_t, 3>> clipEars(std::span<const glm::vec3> corners) {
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

}  // namespace

bool revisitsCorner(std::span<const glm::vec3> corners) {
  const size_t n = corners.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j)
      if (!(i == 0 && j == n - 1) && corners[i] == corners[j]) return true;
  return false;
}

std::vector<std::array<uint32_t, 3>> triangulateTouchingPolygon(std::span<const glm::vec3> corners) {
  if (corners.size() < 3) return {};
  std::optional<std::vector<uint32_t>> order = Rebridging(corners).outline(true);
  if (!order) {
    // The file's own bridges cross nothing; an outline whose ears still
    // cannot all be cut (holes bridged to one corner, say) is bridged anew.
    std::vector<std::array<uint32_t, 3>> triangles = clipEars(corners);
    if (!triangles.empty()) return triangles;
    order = Rebridging(corners).outline(false);
    if (!order) return {};
  }
  std::vector<glm::vec3> reordered;
  reordered.reserve(order->size());
  for (const uint32_t k : *order) reordered.push_back(corners[k]);
  std::vector<std::array<uint32_t, 3>> triangles = clipEars(reordered);
  for (std::array<uint32_t, 3>& t : triangles)
    for (uint32_t& k : t) k = (*order)[k];
  return triangles;
}

}  // namespace HX::Asset
