// Closed-form contacts of capsules against boxes, capsules and planes.

#include "physics/detail/primitive_contact.h"

#include <algorithm>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

namespace HX::Detail {

namespace {

// Core points closer than this (m) give no direction of their own.
constexpr btScalar kCoincident = 1e-9;
// Squared sine of the angle below which two capsules count as side by side
// (about 3 degrees).
constexpr btScalar kParallelSine2 = 0.05 * 0.05;
// Stretches shorter than this fraction of a segment count as one point.
constexpr btScalar kStretch = 1e-6;

btScalar clamp01(btScalar v) { return std::min<btScalar>(1, std::max<btScalar>(0, v)); }

// The parameters (s on p + s d, t on q + t e, both in [0, 1]) of the
// closest points of two segments.
void closestSegmentParams(const btVector3& p, const btVector3& d, const btVector3& q, const btVector3& e,
                          btScalar& s, btScalar& t) {
  const btVector3 r = p - q;
  const btScalar dd = d.length2(), ee = e.length2(), er = e.dot(r);
  constexpr btScalar kPoint = kCoincident * kCoincident;
  if (dd <= kPoint && ee <= kPoint) {
    s = t = 0;
    return;
  }
  if (dd <= kPoint) {
    s = 0;
    t = clamp01(er / ee);
    return;
  }
  const btScalar dr = d.dot(r);
  if (ee <= kPoint) {
    t = 0;
    s = clamp01(-dr / dd);
    return;
  }
  const btScalar de = d.dot(e), denom = dd * ee - de * de;
  // Parallel segments: any point of the common stretch; start from p.
  s = denom > 1e-12 * dd * ee ? clamp01((de * er - dr * ee) / denom) : 0;
  t = (de * s + er) / ee;
  if (t < 0) {
    t = 0;
    s = clamp01(-dr / dd);
  } else if (t > 1) {
    t = 1;
    s = clamp01((de - dr) / dd);
  }
}

// A unit direction from B toward A for cores that touch: across both
// segments `da` and `db`, else across `da` toward `toward_a`, else any
// direction across `da`.
btVector3 fallbackNormal(const btVector3& da, const btVector3& db, const btVector3& toward_a) {
  btVector3 n = da.cross(db);
  if (n.length2() > kCoincident * kCoincident) {
    n.normalize();
    return n.dot(toward_a) < 0 ? -n : n;
  }
  const btVector3 axis = da.length2() > kCoincident * kCoincident   ? da.normalized()
                         : db.length2() > kCoincident * kCoincident ? db.normalized()
                                                                    : btVector3(0, 0, 1);
  n = toward_a - axis * axis.dot(toward_a);
  if (n.length2() > kCoincident * kCoincident) return n.normalized();
  btVector3 across, other;
  btPlaneSpace1(axis, across, other);
  return across;
}

// Appends a contact when it lies within `range`.
void keep(const PrimitiveContact& c, btScalar range, PrimitiveContact* out, int& count) {
  if (c.distance < range && count < kMaxPrimitiveContacts) out[count++] = c;
}

// Appends the two ends of a stretch in contact: the nearer when within
// `range`, the other as well when it is within `range` too and no more
// than `range` farther. A capsule lying nearly level is held at both ends;
// one tilted steeply is held at its lower end alone, as Bullet's perturbed
// re-runs find it (its higher end, pushed out, would turn it about its
// lower one, or about a joint it reaches past, into the support).
void keepEnds(const PrimitiveContact& c0, const PrimitiveContact& c1, btScalar range, PrimitiveContact* out,
              int& count) {
  const PrimitiveContact& nearer = c0.distance <= c1.distance ? c0 : c1;
  const PrimitiveContact& farther = c0.distance <= c1.distance ? c1 : c0;
  if (nearer.distance >= range) return;
  keep(nearer, range, out, count);
  if (farther.distance - nearer.distance <= range) keep(farther, range, out, count);
}

// The contact of capsule A's core point `pa` (radius `ra`) and capsule
// B's core point `pb` (radius `rb`); `fallback` is the normal when the
// points coincide.
PrimitiveContact sphereContact(const btVector3& pa, btScalar ra, const btVector3& pb, btScalar rb,
                               const btVector3& fallback) {
  const btVector3 diff = pa - pb;
  const btScalar len = diff.length();
  const btVector3 n = len > kCoincident ? diff / len : fallback;
  return {n, pb + n * rb, len - ra - rb};
}

// Box frame helpers: a point `p` of the segment p(t) = a + t d.
struct BoxSegment {
  btVector3 a, d;
  btVector3 at(btScalar t) const { return a + d * t; }
};

// Clips [lo, hi] to the t where |p(t)[axis]| <= half; false when empty.
bool clipSlab(const BoxSegment& s, int axis, btScalar half, btScalar& lo, btScalar& hi) {
  const btScalar a = s.a[axis], d = s.d[axis];
  if (btFabs(d) < 1e-15) return btFabs(a) <= half;
  btScalar t0 = (-half - a) / d, t1 = (half - a) / d;
  if (t0 > t1) std::swap(t0, t1);
  lo = std::max(lo, t0);
  hi = std::min(hi, t1);
  return lo <= hi;
}

// The contacts, in the box frame, of the segment's stretch over the face
// of outward normal sign * axis `k` of the core box `half` (rounded by
// `margin`), for capsule radius `ra`.
int faceContacts(const BoxSegment& s, int k, btScalar sign, const btVector3& half, btScalar margin, btScalar ra,
                 btScalar range, PrimitiveContact* out) {
  btScalar lo = 0, hi = 1;
  for (int j = 0; j < 3; ++j)
    if (j != k && !clipSlab(s, j, half[j], lo, hi)) return 0;
  btVector3 n(0, 0, 0);
  n[k] = sign;
  const auto at = [&](btScalar t) {
    btVector3 p = s.at(t);
    const btScalar height = sign * p[k] - half[k];
    p[k] = sign * (half[k] + margin);
    return PrimitiveContact{n, p, height - ra - margin};
  };
  int count = 0;
  if (hi - lo > kStretch) keepEnds(at(lo), at(hi), range, out, count);
  else keep(at(lo), range, out, count);
  return count;
}

// The parameter of the segment's point nearest the core box `half`, its
// squared distance, and how many coordinates are clamped there (0: the
// segment enters the box). The distance is convex in t and a quadratic
// between the t where the segment crosses the box's slab planes.
btScalar nearestToBox(const BoxSegment& s, const btVector3& half, btScalar& best_t, int& clamped) {
  btScalar cuts[8];
  int n = 0;
  cuts[n++] = 0;
  for (int i = 0; i < 3; ++i) {
    if (btFabs(s.d[i]) < 1e-15) continue;
    for (const btScalar side : {-half[i], half[i]}) {
      const btScalar t = (side - s.a[i]) / s.d[i];
      if (t > 0 && t < 1) cuts[n++] = t;
    }
  }
  cuts[n++] = 1;
  for (int i = 1; i < n; ++i)  // insertion sort: at most eight
    for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
  btScalar best = BT_LARGE_FLOAT;
  best_t = 0;
  clamped = 3;
  for (int c = 0; c + 1 < n; ++c) {
    const btScalar t0 = cuts[c], t1 = cuts[c + 1];
    if (t1 < t0 || (t1 == t0 && n > 2)) continue;
    const btVector3 mid = s.at(0.5 * (t0 + t1));
    // The clamped coordinates' sides on this stretch; the distance is
    // sum over them of (a_i + t d_i - side_i)^2.
    btScalar num = 0, den = 0;
    for (int i = 0; i < 3; ++i) {
      const btScalar side = mid[i] > half[i] ? half[i] : mid[i] < -half[i] ? -half[i] : 0;
      if (side == 0 && btFabs(mid[i]) <= half[i]) continue;
      num -= s.d[i] * (s.a[i] - side);
      den += s.d[i] * s.d[i];
    }
    const btScalar t = den > 0 ? std::min(t1, std::max(t0, num / den)) : 0.5 * (t0 + t1);
    const btVector3 p = s.at(t);
    btVector3 q = p;
    q.setMax(-half);
    q.setMin(half);
    const btScalar dist2 = (p - q).length2();
    if (dist2 < best) {
      best = dist2;
      best_t = t;
      clamped = 0;
      for (int i = 0; i < 3; ++i) clamped += btFabs(p[i]) > half[i];
    }
  }
  return best;
}

}  // namespace

int capsuleCapsuleContacts(const CapsuleCore& a, const CapsuleCore& b, btScalar range,
                           PrimitiveContact out[kMaxPrimitiveContacts]) {
  const btVector3 da = a.b - a.a, db = b.b - b.a;
  const btVector3 fallback = fallbackNormal(da, db, 0.5 * (a.a + a.b - b.a - b.b));
  int count = 0;
  const btScalar aa = da.length2(), bb = db.length2();
  constexpr btScalar kPoint = kCoincident * kCoincident;
  if (aa > kPoint && bb > kPoint && da.cross(db).length2() <= kParallelSine2 * aa * bb) {
    // Side by side: the ends of A's stretch along B.
    const btScalar s0 = (b.a - a.a).dot(da) / aa, s1 = (b.b - a.a).dot(da) / aa;
    const btScalar lo = std::max<btScalar>(0, std::min(s0, s1)), hi = std::min<btScalar>(1, std::max(s0, s1));
    if (hi - lo > kStretch) {
      for (const btScalar s : {lo, hi}) {
        const btVector3 pa = a.a + da * s;
        const btVector3 pb = b.a + db * clamp01((pa - b.a).dot(db) / bb);
        keep(sphereContact(pa, a.radius, pb, b.radius, fallback), range, out, count);
      }
      return count;
    }
  }
  btScalar s, t;
  closestSegmentParams(a.a, da, b.a, db, s, t);
  keep(sphereContact(a.a + da * s, a.radius, b.a + db * t, b.radius, fallback), range, out, count);
  return count;
}

int capsuleBoxContacts(const CapsuleCore& a, const btTransform& box, const btVector3& core_half, btScalar margin,
                       btScalar range, PrimitiveContact out[kMaxPrimitiveContacts]) {
  const btVector3 la = box.invXform(a.a);
  const BoxSegment s{la, box.invXform(a.b) - la};
  int count = 0;
  // Apart by the capsule's bounding sphere: most pairs of a pile.
  btVector3 centre = s.at(0.5), nearest = centre;
  nearest.setMax(-core_half);
  nearest.setMin(core_half);
  const btScalar reach = 0.5 * s.d.length() + a.radius + margin + range;
  if ((centre - nearest).length2() > reach * reach) return 0;
  btScalar t;
  int clamped;
  const btScalar dist2 = nearestToBox(s, core_half, t, clamped);
  if (clamped > 0 && dist2 > kCoincident * kCoincident) {
    const btVector3 p = s.at(t);
    btVector3 q = p;
    q.setMax(-core_half);
    q.setMin(core_half);
    if (clamped == 1) {
      // Over a face: the ends of the stretch over it.
      const int k = btFabs(p[0]) > core_half[0] ? 0 : btFabs(p[1]) > core_half[1] ? 1 : 2;
      count = faceContacts(s, k, p[k] > 0 ? 1 : -1, core_half, margin, a.radius, range, out);
    } else {
      const btScalar d = btSqrt(dist2);
      const btVector3 n = (p - q) / d;
      keep({n, q + n * margin, d - a.radius - margin}, range, out, count);
    }
  } else {
    // The core segment reaches into the core box: the way out of least
    // overlap among the box's face normals and the normals across the
    // segment and each box edge.
    const btVector3 u = s.d;
    btScalar least = BT_LARGE_FLOAT;
    btVector3 best_n(0, 0, 1);
    int face = -1;
    for (int i = 0; i < 3; ++i) {
      const btScalar lo = std::min(s.a[i], s.a[i] + u[i]), hi = std::max(s.a[i], s.a[i] + u[i]);
      const btScalar up = core_half[i] - lo, down = hi + core_half[i];
      if (std::min(up, down) < least) {
        least = std::min(up, down);
        best_n = btVector3(0, 0, 0);
        best_n[i] = up <= down ? 1 : -1;
        face = i;
      }
    }
    // Edge normals win only when clearly shallower, so that a tie keeps
    // the face and its two-point stretch.
    const btScalar tie = 1e-9;
    for (int i = 0; i < 3; ++i) {
      btVector3 axis(0, 0, 0);
      axis[i] = 1;
      btVector3 n = u.cross(axis);
      if (n.length2() < 1e-12 * std::max<btScalar>(u.length2(), 1e-30)) continue;
      n.normalize();
      const btScalar reach = core_half.dot(n.absolute()), at = n.dot(s.a);
      const btScalar up = reach - at, down = at + reach;
      if (std::min(up, down) < least - tie) {
        least = std::min(up, down);
        best_n = up <= down ? n : -n;
        face = -1 - i;
      }
    }
    if (face >= 0) {
      count = faceContacts(s, face, best_n[face], core_half, margin, a.radius, range, out);
    } else {
      // The box edge along axis -1 - face on the side best_n faces.
      const int i = -1 - face;
      btVector3 from, along(0, 0, 0);
      for (int j = 0; j < 3; ++j) from[j] = j == i ? -core_half[j] : (best_n[j] >= 0 ? core_half[j] : -core_half[j]);
      along[i] = 2 * core_half[i];
      btScalar ts, te;
      closestSegmentParams(s.a, s.d, from, along, ts, te);
      const btVector3 edge = from + along * te;
      keep({best_n, edge + best_n * margin, -least - a.radius - margin}, range, out, count);
    }
  }
  for (int c = 0; c < count; ++c) {
    out[c].normal = box.getBasis() * out[c].normal;
    out[c].point = box(out[c].point);
  }
  return count;
}

namespace {

// The height of `p` above the plane {x : normal . x = level}; a capsule
// core point's gap to it is that less the radius (one expression for the
// contacts and for the test that a capsule lies apart).
btScalar heightAbove(const btVector3& normal, btScalar level, const btVector3& p) { return normal.dot(p) - level; }

}  // namespace

int capsulePlaneContacts(const CapsuleCore& a, const btVector3& normal, btScalar level, btScalar range,
                         PrimitiveContact out[kMaxPrimitiveContacts]) {
  const auto at = [&](const btVector3& p) {
    const btScalar height = heightAbove(normal, level, p);
    return PrimitiveContact{normal, p - normal * height, height - a.radius};
  };
  int count = 0;
  if ((a.b - a.a).length2() > kCoincident * kCoincident) keepEnds(at(a.a), at(a.b), range, out, count);
  else keep(at(a.a), range, out, count);
  return count;
}

// ---- the algorithm -----------------------------------------------------

namespace {

CapsuleCore capsuleCore(const btCollisionShape& shape, const btTransform& pose) {
  const auto& capsule = static_cast<const btCapsuleShape&>(shape);
  const btVector3 half = pose.getBasis().getColumn(capsule.getUpAxis()) * capsule.getHalfHeight();
  return {pose.getOrigin() - half, pose.getOrigin() + half, capsule.getRadius()};
}

CapsuleCore capsuleCore(const btCollisionObjectWrapper& w) {
  return capsuleCore(*w.getCollisionShape(), w.getWorldTransform());
}

// A plane shape at `pose` as {x : normal . x = level} (world).
struct WorldPlane {
  btVector3 normal;
  btScalar level;
};

WorldPlane worldPlane(const btCollisionShape& shape, const btTransform& pose) {
  const auto& plane = static_cast<const btStaticPlaneShape&>(shape);
  const btVector3 n = pose.getBasis() * plane.getPlaneNormal();
  return {n, n.dot(pose.getOrigin()) + plane.getPlaneConstant()};
}

}  // namespace

SingleManifoldAlgorithm::SingleManifoldAlgorithm(const btCollisionAlgorithmConstructionInfo& info,
                                                 const btCollisionObjectWrapper* body0,
                                                 const btCollisionObjectWrapper* body1, bool reversed)
    : btActivatingCollisionAlgorithm(info, body0, body1), manifold_(info.m_manifold) {
  const btCollisionObject* first = body0->getCollisionObject();
  const btCollisionObject* second = body1->getCollisionObject();
  if (!manifold_ && m_dispatcher->needsCollision(first, second)) {
    if (reversed) std::swap(first, second);
    manifold_ = m_dispatcher->getNewManifold(first, second);
    own_manifold_ = true;
  }
}

SingleManifoldAlgorithm::~SingleManifoldAlgorithm() {
  if (own_manifold_ && manifold_) m_dispatcher->releaseManifold(manifold_);
}

// Against a plane the capsule comes first, whatever the pair order.
PrimitiveContactAlgorithm::PrimitiveContactAlgorithm(const btCollisionAlgorithmConstructionInfo& info,
                                                     const btCollisionObjectWrapper* body0,
                                                     const btCollisionObjectWrapper* body1, Other other, bool swapped)
    : SingleManifoldAlgorithm(info, body0, body1, other == Other::PLANE && swapped), other_(other), swapped_(swapped) {}

void PrimitiveContactAlgorithm::processCollision(const btCollisionObjectWrapper* body0,
                                                 const btCollisionObjectWrapper* body1, const btDispatcherInfo&,
                                                 btManifoldResult* result) {
  if (!manifold_) return;
  result->setPersistentManifold(manifold_);
  const btCollisionObjectWrapper& capsule = *(swapped_ ? body1 : body0);
  const btCollisionObjectWrapper& other = *(swapped_ ? body0 : body1);
  const CapsuleCore a = capsuleCore(capsule);
  const btScalar range = manifold_->getContactBreakingThreshold() + result->m_closestPointDistanceThreshold;
  PrimitiveContact contacts[kMaxPrimitiveContacts];
  int count = 0;
  switch (other_) {
    case Other::BOX: {
      const auto* box = static_cast<const btBoxShape*>(other.getCollisionShape());
      count = capsuleBoxContacts(a, other.getWorldTransform(), box->getHalfExtentsWithoutMargin(),
                                 box->btConvexInternalShape::getMargin(), range, contacts);
      break;
    }
    case Other::CAPSULE: count = capsuleCapsuleContacts(a, capsuleCore(other), range, contacts); break;
    case Other::PLANE: {
      const WorldPlane plane = worldPlane(*other.getCollisionShape(), other.getWorldTransform());
      count = capsulePlaneContacts(a, plane.normal, plane.level, range, contacts);
      break;
    }
  }
  // The contacts are the capsule's (A) against the other shape's (B); the
  // manifold may hold the pair the other way round.
  const bool flip = manifold_->getBody0() != capsule.getCollisionObject();
  for (int c = 0; c < count; ++c) {
    const PrimitiveContact& k = contacts[c];
    if (flip) result->addContactPoint(-k.normal, k.point + k.normal * k.distance, k.distance);
    else result->addContactPoint(k.normal, k.point, k.distance);
  }
  if (own_manifold_) result->refreshContactPoints();
}

bool PrimitiveContactAlgorithm::apartFromPlane(const btCollisionObject& body0, const btCollisionObject& body1) const {
  if (other_ != Other::PLANE || !manifold_ || !own_manifold_ || manifold_->getNumContacts() != 0) return false;
  const btCollisionObject& capsule = swapped_ ? body1 : body0;
  const btCollisionObject& other = swapped_ ? body0 : body1;
  const CapsuleCore a = capsuleCore(*capsule.getCollisionShape(), capsule.getWorldTransform());
  const WorldPlane plane = worldPlane(*other.getCollisionShape(), other.getWorldTransform());
  // processCollision's range, the dispatcher's result adding no distance of
  // its own; capsulePlaneContacts keeps a point only when an end's gap (the
  // first end's alone for a core of no length) is below it.
  const btScalar range = manifold_->getContactBreakingThreshold();
  if (heightAbove(plane.normal, plane.level, a.a) - a.radius < range) return false;
  return (a.b - a.a).length2() <= kCoincident * kCoincident ||
         !(heightAbove(plane.normal, plane.level, a.b) - a.radius < range);
}

}  // namespace HX::Detail
