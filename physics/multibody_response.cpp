#include "physics/detail/multibody_response.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <type_traits>
#include <typeinfo>

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "foundation/target_clones.h"

namespace HX::Detail {

namespace {

btScalar reachOf(const btCollisionObject* collider) { return collider ? shapeReach(*collider) : 0; }

// Scratch of `n` vectors each. Grown with zeros: btAlignedObjectArray's
// default fill is an uninitialized btVector3, which every new entry would
// copy.
void sizeScratch(int n, std::initializer_list<btAlignedObjectArray<btVector3>*> arrays) {
  for (btAlignedObjectArray<btVector3>* a : arrays) a->resize(n, btVector3(0, 0, 0));
}

// step(k, dofs) for link k of `body`, its DOF count a constant where it is
// one (hinges and slides: straight code, no loop over the count), the same
// operations either way.
template <typename Step>
[[gnu::always_inline]] inline void withDofCount(const btMultiBody& body, int k, const Step& step) {
  if (body.getLink(k).m_dofCount == 1)
    step(k, std::integral_constant<int, 1>());
  else
    step(k, body.getLink(k).m_dofCount);
}

// btMultiBody keeps its velocity buffer private. An explicit instantiation
// may name a private member (access is not checked there): this one hands
// the buffer to the function below, which ArmaturedMultiBody alone uses.
btAlignedObjectArray<btScalar>& velocityBufferOf(btMultiBody& body);
template <btAlignedObjectArray<btScalar> btMultiBody::*Member>
struct VelocityBufferAccess {
  friend btAlignedObjectArray<btScalar>& velocityBufferOf(btMultiBody& body) { return body.*Member; }
};
template struct VelocityBufferAccess<&btMultiBody::m_realBuf>;

}  // namespace

btScalar shapeReach(const btCollisionObject& object) {
  const btCollisionShape* shape = object.getCollisionShape();
  if (!shape) return 0;
  btVector3 centre;
  btScalar radius = 0;
  shape->getBoundingSphere(centre, radius);
  return centre.length() + radius;
}

void ArmaturedMultiBody::FreeBuffer::operator()(btScalar* p) const noexcept { std::free(p); }

ArmaturedMultiBody::~ArmaturedMultiBody() {
  velocityBufferOf(*this).clear();  // lets go of velocityBuffer_ before it is freed
}

void ArmaturedMultiBody::finalize() {
  const size_t dofs = static_cast<size_t>(getNumDofs());
  // Bullet's size: velocities, DOFs² for the inverse joint inertias, then
  // the position step (6 + DOFs each way).
  const size_t size = 2 * (6 + dofs) + dofs * dofs;
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  // calloc: zeros that large blocks take as untouched pages of a fresh
  // mapping, faulted in where Bullet writes.
  std::unique_ptr<btScalar, FreeBuffer> buffer(static_cast<btScalar*>(std::calloc(size, sizeof(btScalar))));
  if (!buffer) throw std::bad_alloc();
  btAlignedObjectArray<btScalar>& realBuf = velocityBufferOf(*this);
  // The array borrows the buffer (it frees none it does not own); Bullet's
  // resize to the size it already has then fills nothing.
  realBuf.initializeFromBuffer(buffer.get(), static_cast<int>(size), static_cast<int>(size));
  velocityBuffer_ = std::move(buffer);
  finalizeMultiDof();
}

void ArmaturedMultiBody::placeLinks(btAlignedObjectArray<btQuaternion>& world_to_local,
                                    btAlignedObjectArray<btVector3>& local_origin) {
  const int links = getNumLinks();
  const size_t size = 7 + 7 * static_cast<size_t>(links);
  // Each number forward kinematics reads, in placedFor_'s order: kept
  // (write) or compared (bit for bit) with what is kept.
  const auto inputs = [&](auto&& numbers) {
    if (!numbers(&getBasePos()[0], 3) || !numbers(&getWorldToBaseRot()[0], 4)) return false;
    for (int k = 0; k < links; ++k) {
      const btMultibodyLink& link = getLink(k);  // (Bullet's getters are calls into its library)
      if (!numbers(&link.m_cachedRotParentToThis[0], 4) || !numbers(&link.m_cachedRVector[0], 3)) return false;
    }
    return true;
  };
  size_t at = 0;
  if (placedFor_.size() == size && inputs([&](const btScalar* x, int count) {
        const bool same = std::memcmp(x, &placedFor_[at], count * sizeof(btScalar)) == 0;
        at += static_cast<size_t>(count);
        return same;
      }))
    return;
  forwardKinematics(world_to_local, local_origin);
  placedFor_.resize(size);
  at = 0;
  inputs([&](const btScalar* x, int count) {
    std::memcpy(&placedFor_[at], x, count * sizeof(btScalar));
    at += static_cast<size_t>(count);
    return true;
  });
}

void placeLinks(btMultiBody& body, btAlignedObjectArray<btQuaternion>& world_to_local,
                btAlignedObjectArray<btVector3>& local_origin) {
  // (typeid: the engine's articulations are all of the one final class.)
  if (typeid(body) == typeid(ArmaturedMultiBody))
    static_cast<ArmaturedMultiBody&>(body).placeLinks(world_to_local, local_origin);
  else
    body.forwardKinematics(world_to_local, local_origin);
}

HX_TARGET_CLONES("avx2", "default")
void linkFrameVelocities(const btMultiBody& body, btVector3* omega, btVector3* velocity) {
  const btQuaternion& toBase = body.getWorldToBaseRot();
  omega[0] = quatRotate(toBase, body.getBaseOmega());
  velocity[0] = quatRotate(toBase, body.getBaseVel());
  const btScalar* jointVelocities = body.getVelocityVector() + 6;
  for (int k = 0; k < body.getNumLinks(); ++k) {
    const btMultibodyLink& link = body.getLink(k);
    const int parent = link.m_parent + 1;
    // The parent's motion in the link's frame, then the joint's.
    const btMatrix3x3 rotation(link.m_cachedRotParentToThis);
    const btVector3 spin = rotation * omega[parent];
    omega[k + 1] = spin;
    velocity[k + 1] = -link.m_cachedRVector.cross(spin) + rotation * velocity[parent];
    const btScalar* q = jointVelocities + link.m_dofOffset;
    for (int d = 0; d < link.m_dofCount; ++d) {
      omega[k + 1] += q[d] * link.getAxisTop(d);
      velocity[k + 1] += q[d] * link.getAxisBottom(d);
    }
  }
}

void MultiBodyResponse::compute(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                                btAlignedObjectArray<btVector3>& scratch_v) {
  size_ = body.getNumDofs() + 6;
  first_ = body.isBaseStaticOrKinematic() ? 6 : 0;
  body_ = &body;
  // (typeid: the engine's articulations are all of the one final class.)
  const auto* armatured =
      typeid(body) == typeid(ArmaturedMultiBody) ? static_cast<const ArmaturedMultiBody*>(&body) : nullptr;
  const size_t bodies = static_cast<size_t>(body.getNumLinks()) + 1;
  if (armatured && armatured->colliderReach.size() == bodies) {
    reach_.assign(armatured->colliderReach.begin(), armatured->colliderReach.end());
  } else {
    reach_.resize(bodies);
    reach_[0] = reachOf(body.getBaseCollider());
    for (int k = 0; k < body.getNumLinks(); ++k) reach_[k + 1] = reachOf(body.getLink(k).m_collider);
  }
  computeFrames(body);
  dense_ = size_ <= kMaxDenseSize;
  factored_ = false;
  if (armatured) armatured->armatureInResponse = false;
  if (!dense_) {  // Bullet's pass per row (apply, column): memory linear in the DOFs
    columns_.clear();
    unit_.assign(static_cast<size_t>(size_), btScalar(0));
    passColumn_.assign(static_cast<size_t>(size_), btScalar(0));
    return;
  }
  // Every entry is written but a fixed base's rows and columns, which stay zero.
  columns_.resize(static_cast<size_t>(size_) * size_);
  if (first_) std::fill(columns_.begin(), columns_.end(), btScalar(0));
  const bool withArmature = armatured && armatured->armature.size() == static_cast<size_t>(size_);
  factored_ = invertMassMatrix(body, withArmature ? armatured->armature.data() : nullptr);
  if (factored_) {
    if (withArmature) armatured->armatureInResponse = true;
    return;
  }
  // A mass matrix that is not positive definite (a massless end of a chain):
  // Bullet's own pass per column, whatever it makes of such a body.
  unit_.assign(static_cast<size_t>(size_), btScalar(0));
  for (int j = first_; j < size_; ++j) {
    unit_[j] = 1;
    body.calcAccelerationDeltasMultiDof(unit_.data(), columns_.data() + static_cast<size_t>(j) * size_, scratch_r,
                                        scratch_v);
    unit_[j] = 0;
  }
}

// World frames (local to world) and centres of mass of the base and the
// links: the links' as Bullet's forward kinematics left them in their cached
// world transforms (the solver runs it on every multibody before its solve).
HX_TARGET_CLONES("avx2", "default")
void MultiBodyResponse::computeFrames(const btMultiBody& body) {
  const int links = body.getNumLinks();
  frames_.resize(static_cast<size_t>(links) + 1);
  origins_.resize(static_cast<size_t>(links) + 1);
  frames_[0] = btMatrix3x3(body.getWorldToBaseRot().inverse());
  origins_[0] = body.getBasePos();
  parents_.resize(static_cast<size_t>(links));
  levers_.resize(links);
  top_.resize(body.getNumDofs());
  bottom_.resize(body.getNumDofs());
  for (int k = 0; k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    const int parent = parents_[k] = link.m_parent;
    frames_[k + 1] = link.m_cachedWorldTransform.getBasis();
    origins_[k + 1] = link.m_cachedWorldTransform.getOrigin();
    levers_[k] = origins_[k + 1] - origins_[parent + 1];
    for (int d = 0; d < link.m_dofCount; ++d) {
      top_[link.m_dofOffset + d] = frames_[k + 1] * link.getAxisTop(d);
      bottom_[link.m_dofOffset + d] = frames_[k + 1] * link.getAxisBottom(d);
    }
  }
}

const btScalar* MultiBodyResponse::column(int j) const {
  if (dense_) return columns_.data() + static_cast<size_t>(j) * size_;
  unit_[j] = 1;
  apply(unit_.data(), passColumn_.data());
  unit_[j] = 0;
  return passColumn_.data();
}

// The joint-space mass matrix H by the composite-rigid-body algorithm, its
// factor H = Lᵀ D L over the tree of the velocities, and from it H⁻¹.
//
// Spatial quantities are in the world frame about the base's centre of mass
// p (close to every body, so no precision is lost far from the origin). A
// velocity column c moves its body as the spatial motion (ω, v at p): the
// base's angular and linear velocities, and a joint DOF's motion subspace
// (Bullet's, angular and linear part at the link's centre of mass o, so
// v = linear + (o − p) × angular). The composite inertia of a body's
// subtree (mass m, first moment h = Σ m (com − p), rotational inertia Ĩ
// about p) maps (ω, v) to the momentum about p, (Ĩ ω + h × v, m v + ω × h),
// and H(c, j) = S_jᵀ Ic S_c for j on the path of c to the root, Ic the
// composite of c's body. Every other entry is zero: the velocities form a
// tree (each one's parent the previous velocity of its link, or the last of
// the nearest ancestor link that has any, the base's six a chain at the
// root), and L keeps that sparsity (Featherstone's LTDL), so the factor
// costs the sum of the velocities' squared depths instead of n³. H⁻¹ then
// comes row by row from L H⁻¹ = D⁻¹ L⁻ᵀ, whose entries below the diagonal
// are zero: H⁻¹(k, j) = δ_kj / D_j − Σ_{i ancestor of k} L(k, i) H⁻¹(i, j)
// for k ≥ j, the entries above the diagonal by symmetry.
HX_TARGET_CLONES("avx2", "default")
bool MultiBodyResponse::invertMassMatrix(const btMultiBody& body, const btScalar* armature) {
  const int links = body.getNumLinks();
  const int n = size_;

  // Each body's own inertia about p, then its subtree's: Bullet numbers
  // every link after its parent.
  composites_.resize(static_cast<size_t>(links) + 1);
  const btVector3& p = origins_[0];
  for (int k = -1; k < links; ++k) {
    Composite& c = composites_[k + 1];
    const btMatrix3x3& r = frames_[k + 1];
    const btScalar m = k < 0 ? body.getBaseMass() : body.getLink(k).m_mass;
    const btVector3& principal = k < 0 ? body.getBaseInertia() : body.getLink(k).m_inertiaLocal;
    const btVector3 at = origins_[k + 1] - p;
    const btScalar reach2 = at.length2();
    // R diag(principal) Rᵀ + m (|r|² 1 − r rᵀ), symmetric: each entry
    // (R_a0 I_0) R_b0 + (R_a1 I_1) R_b1 + (R_a2 I_2) R_b2 − (m r_a) r_b, the
    // products in parentheses taken once for the three entries they serve.
    btScalar scaled[3][3], moment[3];
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < 3; ++i) scaled[a][i] = r[a][i] * principal[i];
      moment[a] = m * at[a];
    }
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b) {
        btScalar v = scaled[a][0] * r[b][0] + scaled[a][1] * r[b][1] + scaled[a][2] * r[b][2] - moment[a] * at[b];
        if (a == b) v += m * reach2;
        c.inertia[a][b] = c.inertia[b][a] = v;
      }
    c.mass = m;
    c.moment.setValue(moment[0], moment[1], moment[2]);  // at · m
  }
  for (int k = links - 1; k >= 0; --k) {
    Composite& parent = composites_[parents_[k] + 1];
    const Composite& child = composites_[k + 1];
    parent.mass += child.mass;
    parent.moment += child.moment;
    parent.inertia = parent.inertia + child.inertia;
  }

  // The velocities' motions about p, their parents and bodies, and the runs
  // of the tree: a run ends at a velocity whose parent is the one before it
  // (a link's DOFs, a chain of single-DOF links numbered in order), starts at
  // runStart_, and the base's six are a run of their own. A velocity's path
  // to the root is a few contiguous runs, walked by forPath.
  buildTree(body);
  for (int k = 0; k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    const btVector3 lever = origins_[k + 1] - p;
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      angular_[c] = top_[c - 6];
      linear_[c] = bottom_[c - 6] + lever.cross(top_[c - 6]);
    }
  }

  // H, its lower triangle by rows: H(c, j) at mass_[c n + j]. The base's
  // motions are unit vectors: its entries are the momentum's components. A
  // joint velocity's diagonal adds its armature.
  mass_.resize(static_cast<size_t>(n) * n);
  for (int c = first_; c < n; ++c) {
    const Composite& ic = composites_[columnBody_[c]];
    const btVector3& w = angular_[c];
    const btVector3& v = linear_[c];
    const btVector3 torque = ic.inertia * w + ic.moment.cross(v);
    const btVector3 force = v * ic.mass + w.cross(ic.moment);
    // (In plain numbers: indexed by j, the two vectors were spilled and
    // copied anew for each entry.)
    const btScalar momentum[6] = {torque.x(), torque.y(), torque.z(), force.x(), force.y(), force.z()};
    btScalar* row = &mass_[static_cast<size_t>(c) * n];
    forPath(c, [&](int begin, int end) {
      if (begin < 6) {  // the base's run, [0, end]: in fixed bounds, not a call to copy up to six numbers
        for (int j = 0; j < 6; ++j)
          if (j <= end) row[j] = momentum[j];
        return;
      }
      for (int j = begin; j <= end; ++j) row[j] = angular_[j].dot(torque) + linear_[j].dot(force);
    });
  }
  if (armature)
    for (int c = std::max(first_, 6); c < n; ++c) mass_[static_cast<size_t>(c) * n + c] += armature[c];
  return factorAndInvert();
}

void MultiBodyResponse::buildTree(const btMultiBody& body) {
  const int links = body.getNumLinks();
  const int n = size_;
  bool same = treeFor_.size() == 1 + 3 * static_cast<size_t>(links) && treeFor_[0] == first_;
  for (int k = 0; same && k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    const int* key = &treeFor_[1 + 3 * static_cast<size_t>(k)];
    same = key[0] == parents_[k] && key[1] == link.m_dofOffset && key[2] == link.m_dofCount;
  }
  if (same) return;
  treeFor_.assign(1, first_);
  for (int k = 0; k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    treeFor_.insert(treeFor_.end(), {parents_[k], link.m_dofOffset, link.m_dofCount});
  }
  angular_.resize(n);
  linear_.resize(n);
  treeParent_.resize(static_cast<size_t>(n));
  runStart_.resize(static_cast<size_t>(n));
  columnBody_.resize(static_cast<size_t>(n));
  for (int c = 0; c < 6; ++c) {
    angular_[c] = linear_[c] = btVector3(0, 0, 0);
    if (c < 3) angular_[c][c] = 1;
    else linear_[c][c - 3] = 1;
    treeParent_[c] = c - 1;
    runStart_[c] = 0;
    columnBody_[c] = 0;
  }
  lastVelocity_.resize(static_cast<size_t>(links) + 1);
  lastVelocity_[0] = first_ ? -1 : 5;
  for (int k = 0; k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    int last = lastVelocity_[parents_[k] + 1];
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      treeParent_[c] = last;
      runStart_[c] = last == c - 1 && c > 6 ? runStart_[c - 1] : c;
      columnBody_[c] = k + 1;
      last = c;
    }
    lastVelocity_[k + 1] = last;
  }
  // A velocity's path to the root: its ancestors' runs, each from its end.
  pathBegin_.resize(static_cast<size_t>(n) + 1);
  factorPath_.clear();
  inversePath_.clear();
  rootRun_.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    pathBegin_[k] = static_cast<int>(factorPath_.size());
    rootRun_[k] = 0;
    forPath(treeParent_[k], [&](int begin, int end) {
      rootRun_[k] = static_cast<int>(factorPath_.size()) - pathBegin_[k];
      for (int i = end; i >= begin; --i) factorPath_.push_back(i);
      for (int i = begin; i <= end; ++i) inversePath_.push_back(i);
    });
  }
  pathBegin_[n] = static_cast<int>(factorPath_.size());
}

// AVX2 has no fused multiply-add: the same round-off as the baseline build.
//
// Both passes walk a velocity's ancestors from the flat lists of buildTree
// rather than through the runs, and take each entry through the same
// operations in the same order as the sums written out above, so the factor
// and the inverse are those of the plain loops bit for bit: the factor's
// multipliers first (their divisions independent of each other), then its
// updates; the inverse's row four entries at a time, each summed over the
// ancestors in a register.
HX_TARGET_CLONES("avx2", "default")
bool MultiBodyResponse::factorAndInvert() {
  const int n = size_;
  weights_.resize(static_cast<size_t>(n));
  btScalar* weights = weights_.data();
  // H = Lᵀ D L in place, from the leaves: D on the diagonal, L below it.
  // Velocity i's path to the root is the list's tail from i (an ancestor's
  // ancestors follow it, each run from its end).
  for (int k = n - 1; k >= first_; --k) {
    btScalar* row = &mass_[static_cast<size_t>(k) * n];
    const btScalar d = row[k];
    if (!(d > 0) || !std::isfinite(d)) return false;
    const int* ancestors = factorPath_.data() + pathBegin_[k];
    const int count = pathBegin_[k + 1] - pathBegin_[k];
    const int root = listedBeforeBase(k);
    if (root < count) {
      // The path ends in a moving base's six (5 down to 0): their entries
      // of row k and multipliers in plain numbers, and the triangle of
      // their rows in fixed loops.
      btScalar base[6], scaled[6];
      for (int j = 0; j < 6; ++j) base[j] = row[j];
      for (int j = 0; j < 6; ++j) scaled[j] = base[j] / d;
      for (int p = 0; p < root; ++p) weights[p] = row[ancestors[p]] / d;
      for (int p = 0; p < root; ++p) {
        const btScalar a = weights[p];
        btScalar* other = &mass_[static_cast<size_t>(ancestors[p]) * n];
        for (int q = p; q < root; ++q) other[ancestors[q]] -= a * row[ancestors[q]];
        for (int j = 0; j < 6; ++j) other[j] -= a * base[j];
      }
      for (int i = 5; i >= 0; --i) {
        const btScalar a = scaled[i];
        btScalar* other = &mass_[static_cast<size_t>(i) * n];
        for (int j = 0; j <= i; ++j) other[j] -= a * base[j];
      }
      for (int p = 0; p < root; ++p) row[ancestors[p]] = weights[p];
      for (int j = 0; j < 6; ++j) row[j] = scaled[j];
    } else if (k < 6) {
      // A moving base's row: its path is the base's velocities k − 1 down
      // to 0, in fixed loops (each entry takes one update a row, so their
      // order is free).
      btScalar scaled[6];
      for (int i = 0; i < k; ++i) scaled[i] = row[i] / d;
      for (int i = 0; i < k; ++i) {
        const btScalar a = scaled[i];
        btScalar* other = &mass_[static_cast<size_t>(i) * n];
        for (int j = 0; j <= i; ++j) other[j] -= a * row[j];
      }
      for (int i = 0; i < 6; ++i)  // (in fixed bounds: a loop to k is a call to copy)
        if (i < k) row[i] = scaled[i];
    } else {
      for (int p = 0; p < count; ++p) weights[p] = row[ancestors[p]] / d;
      for (int p = 0; p < count; ++p) {
        const btScalar a = weights[p];
        btScalar* other = &mass_[static_cast<size_t>(ancestors[p]) * n];
        for (int q = p; q < count; ++q) other[ancestors[q]] -= a * row[ancestors[q]];
      }
      for (int p = 0; p < count; ++p) row[ancestors[p]] = weights[p];
    }
  }

  // H⁻¹, symmetric, in columns_, by rows: row k (up to the diagonal) is
  // e_k / D_k − Σ_{i ancestor of k} L(k, i) row i, rows i < k complete
  // (mirrored) by then; the diagonal entry last, from the row's own entries.
  using Four = btScalar __attribute__((vector_size(4 * sizeof(btScalar))));
  for (int k = first_; k < n; ++k) {
    const btScalar* factor = &mass_[static_cast<size_t>(k) * n];
    btScalar* inverse = &columns_[static_cast<size_t>(k) * n];
    const int* ancestors = inversePath_.data() + pathBegin_[k];
    const int count = pathBegin_[k + 1] - pathBegin_[k];
    const int listed = listedBeforeBase(k);
    for (int p = 0; p < listed; ++p) weights[p] = factor[ancestors[p]];
    if (listed < count)
      for (int i = 0; i < 6; ++i) weights[listed + i] = factor[i];
    // Entries j to j + 4 kFours − 1 of row k into x, in registers: each
    // ancestor's weight taken once for all of them, the ancestors in the
    // same order for every entry.
    const auto fours = [&]<int kFours>(int j, Four* x) {
      for (int t = 0; t < kFours; ++t) x[t] = Four{0, 0, 0, 0};
      for (int p = 0; p < count; ++p) {
        const Four a = {weights[p], weights[p], weights[p], weights[p]};
        const btScalar* other = &columns_[static_cast<size_t>(ancestors[p]) * n + j];
        for (int t = 0; t < kFours; ++t) {
          Four o;
          std::memcpy(&o, other + 4 * t, sizeof o);
          x[t] = x[t] - a * o;
        }
      }
    };
    // Up to sixteen entries at a time, the last four's lanes from the
    // diagonal on dropped (each lane's sum is the scalar one). Their reads
    // stay inside the matrix: row i < k, column at most k + 2, at most
    // (n − 2) n + n + 1 < n².
    for (int j = first_; j < k; j += 16) {
      const int left = k - j;
      // Zeroed only for the compiler, which cannot see that the lanes
      // copied out below are the ones fours() wrote.
      Four x[4] = {};
      switch (std::min(4, (left + 3) / 4)) {
        case 4: fours.template operator()<4>(j, x); break;
        case 3: fours.template operator()<3>(j, x); break;
        case 2: fours.template operator()<2>(j, x); break;
        default: fours.template operator()<1>(j, x); break;
      }
      for (int t = 0; t < 4 && 4 * t < left; ++t) {
        btScalar* out = inverse + j + 4 * t;
        if (4 * t + 4 <= left) {
          std::memcpy(out, &x[t], sizeof x[t]);
          continue;
        }
        // (Lane by lane: a loop to k is a call to copy one to three numbers.)
        btScalar lanes[4];
        std::memcpy(lanes, &x[t], sizeof lanes);
        out[0] = lanes[0];
        if (4 * t + 1 < left) out[1] = lanes[1];
        if (4 * t + 2 < left) out[2] = lanes[2];
      }
    }
    btScalar diagonal = 1 / factor[k];
    for (int p = 0; p < listed; ++p) diagonal -= weights[p] * inverse[ancestors[p]];
    if (listed < count)
      for (int i = 0; i < 6; ++i) diagonal -= weights[listed + i] * inverse[i];
    inverse[k] = diagonal;
    btScalar* column = &columns_[k];
#pragma GCC unroll 4
    for (int i = first_; i < k; ++i) column[static_cast<size_t>(i) * n] = inverse[i];
  }
  return true;
}

// Spatial vectors about the base's centre of mass p in the world frame, as
// the mass matrix: a body's velocity is its angular velocity ω and the
// velocity of its point at p; its bias acceleration (the acceleration of a
// step without joint accelerations) follows the tree, a ← a_parent +
// V × (S q̇) for the motion S q̇ across its joint. Its force is what holds
// that motion, I a + V ×* I V less the forces applied to it, taken at its
// centre of mass c (r = c − p): the moment Ic α (+ ω × Ic ω) and the force
// m (a_c + ω × v_c) (and Bullet's drag, which the engine's articulations
// leave at zero), whose moment about p adds r × F. Summed from the
// leaves, a subtree's force gives its joints' bias S·f and the base's,
// whose generalized forces τ − bias the factor turns into accelerations:
// H q̈ = τ − bias, by Lᵀ y = b from the leaves, z = D⁻¹ y, L q̈ = z from the
// root. The base's linear acceleration is that of the point at p; its
// centre of mass's adds ω × v.
HX_TARGET_CLONES("avx2", "default")
bool MultiBodyResponse::integrateFreeMotion(btMultiBody& body, btScalar dt) {
  if (!factored_ || body.isBaseKinematic() || body.isUsingGlobalVelocities() || body.isUsingRK4Integration())
    return false;
  const int links = body.getNumLinks();
  for (int k = 0; k < links; ++k)
    if (body.getLink(k).m_jointFeedback) return false;
  const int n = size_;
  const bool gyroscopic = body.getUseGyroTerm();
  const btScalar linearDamping = body.getLinearDamping(), angularDamping = body.getAngularDamping();
  const bool damped = linearDamping != 0 || angularDamping != 0;
  const btScalar* u = body.getVelocityVector();
  const btVector3& p = origins_[0];
  const size_t bodies = static_cast<size_t>(links) + 1;
  sizeScratch(static_cast<int>(bodies), {&spin_, &velocity_, &turn_, &acceleration_, &moment_, &force_});
  generalized_.resize(static_cast<size_t>(n));
  btScalar* g = generalized_.data();

  spin_[0] = btVector3(u[0], u[1], u[2]);
  velocity_[0] = btVector3(u[3], u[4], u[5]);
  turn_[0] = acceleration_[0] = btVector3(0, 0, 0);
  for (int k = 0; k < links; ++k) {
    const btMultibodyLink& link = body.getLink(k);
    const int parent = parents_[k] + 1;
    btVector3 jointSpin(0, 0, 0), jointVelocity(0, 0, 0);
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      jointSpin += angular_[c] * u[c];
      jointVelocity += linear_[c] * u[c];
    }
    const btVector3 w = spin_[parent] + jointSpin;
    const btVector3 v = velocity_[parent] + jointVelocity;
    store(spin_[k + 1], w);
    store(velocity_[k + 1], v);
    store(turn_[k + 1], turn_[parent] + w.cross(jointSpin));
    store(acceleration_[k + 1], acceleration_[parent] + w.cross(jointVelocity) + v.cross(jointSpin));
  }

  for (int k = -1; k < links; ++k) {
    const size_t b = static_cast<size_t>(k + 1);
    const btMatrix3x3& r = frames_[static_cast<int>(b)];
    const btScalar m = k < 0 ? body.getBaseMass() : body.getLink(k).m_mass;
    const btVector3& principal = k < 0 ? body.getBaseInertia() : body.getLink(k).m_inertiaLocal;
    const btVector3 lever = origins_[static_cast<int>(b)] - p;
    const btVector3& w = spin_[static_cast<int>(b)];
    const btVector3 vc = velocity_[static_cast<int>(b)] + w.cross(lever);
    const btVector3& alpha = turn_[static_cast<int>(b)];
    const btVector3 ac = acceleration_[static_cast<int>(b)] + alpha.cross(lever);
    const auto inertia = [&](const btVector3& x) { return r * ((x * r) * principal); };  // R diag(I) Rᵀ x
    btVector3 moment = inertia(alpha);
    if (gyroscopic) moment += w.cross(inertia(w));
    btVector3 force = m * (ac + w.cross(vc));
    if (damped) {  // Bullet's drag: k (1 + |v|) of the momentum
      moment += inertia(w) * (angularDamping * (1 + w.safeNorm()));
      force += m * vc * (linearDamping * (1 + vc.safeNorm()));
    }
    if (k < 0) {
      moment -= body.getBaseTorque();
      force -= body.getBaseForce();
    } else {
      moment -= body.getLink(k).m_appliedTorque;
      force -= body.getLink(k).m_appliedForce;
    }
    store(moment_[static_cast<int>(b)], moment + lever.cross(force));
    store(force_[static_cast<int>(b)], force);
  }
  for (int k = links - 1; k >= 0; --k) {
    const btMultibodyLink& link = body.getLink(k);
    const int own = k + 1, parent = parents_[k] + 1;
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      g[c] = link.m_jointTorque[d] - (angular_[c].dot(moment_[own]) + linear_[c].dot(force_[own]));
    }
    moment_[parent] += moment_[own];
    force_[parent] += force_[own];
  }
  for (int a = 0; a < 3; ++a) {
    g[a] = -moment_[0][a];
    g[3 + a] = -force_[0][a];
  }

  // H q̈ = g with H = Lᵀ D L (L below the diagonal of mass_, D on it). A
  // moving base's row k < 6 has the base's velocities below k for its path: in fixed loops.
  for (int k = n - 1; k >= first_; --k) {
    const btScalar* row = &mass_[static_cast<size_t>(k) * n];
    const btScalar y = g[k];
    if (k < 6) {
      for (int i = 0; i < 6; ++i)
        if (i < k) g[i] -= row[i] * y;
      continue;
    }
    const int* ancestors = inversePath_.data() + pathBegin_[k];
    const int count = pathBegin_[k + 1] - pathBegin_[k], listed = listedBeforeBase(k);
    for (int p = 0; p < listed; ++p) g[ancestors[p]] -= row[ancestors[p]] * y;
    if (listed < count)
      for (int i = 0; i < 6; ++i) g[i] -= row[i] * y;
  }
  for (int k = first_; k < n; ++k) g[k] /= mass_[static_cast<size_t>(k) * n + k];
  for (int k = first_; k < n; ++k) {
    const btScalar* row = &mass_[static_cast<size_t>(k) * n];
    btScalar x = g[k];
    if (k < 6) {
      for (int i = 0; i < 6; ++i)
        if (i < k) x -= row[i] * g[i];
      g[k] = x;
      continue;
    }
    const int* ancestors = inversePath_.data() + pathBegin_[k];
    const int count = pathBegin_[k + 1] - pathBegin_[k], listed = listedBeforeBase(k);
    for (int p = 0; p < listed; ++p) x -= row[ancestors[p]] * g[ancestors[p]];
    if (listed < count)
      for (int i = 0; i < 6; ++i) x -= row[i] * g[i];
    g[k] = x;
  }
  // A base that does not move takes no acceleration but the centre of
  // mass's ω × v, as in Bullet's pass.
  if (first_)
    for (int a = 0; a < 6; ++a) g[a] = 0;
  const btVector3 carried = spin_[0].cross(velocity_[0]);
  for (int a = 0; a < 3; ++a) g[3 + a] += carried[a];
  body.applyDeltaVeeMultiDof(g, dt);
  return true;
}

// Spatial vectors about p in the world frame, as integrateFreeMotion's. The
// displacement acts where the step's velocities take the bodies: each
// body's centre of mass c moved on by its velocity over the step (which
// lengthens or shortens the levers the displacement acts across: a slide's
// sphere moves 10 cm in a step of 1/60 s), its axes as they were. There, a
// body's displacement D = (θ, t) (its turn, and the move of its point at p)
// follows the tree as its velocity does, D ← D_parent + S δq, and a motion
// S fixed in a body so displaced turns to S + D ×ₘ S, (θ × ω, θ × v + t × ω)
// for S = (ω, v): a body's velocity changes by its parent's change and
// D ×ₘ (S q̇) across its joint. The base's velocities are its angular
// velocity and its centre of mass's velocity in the world frame, which the
// displacement leaves as they are (at p, which its centre leaves by t, they
// change by (0, t × ω)). A body's centre of mass moves by t + θ × (c − p),
// so its velocity changes by δv_p + δω × (c − p) + ω × (t + θ × (c − p)).
// Each body's change is taken against its motion turned with it,
// (θ × ω, θ × v_c): the change its own frame sees, which alone changes its
// kinetic energy (a spinning body turned under the same world-frame spin
// changes its energy by θ · (Iω × ω)), δT = V · I δV. The bodies' changes of
// momentum about p, summed from the leaves, give the generalized impulse
// Jᵀ (I δV) that the response (of the step's start) takes back where δT is
// positive. A base moved without turning, with no joint moved, moves every
// body alike and changes none.
HX_TARGET_CLONES("avx2", "default")
bool MultiBodyResponse::keepMotion(const btMultiBody& body, const btScalar* u, const btScalar* displacement,
                                     btScalar dt, btScalar* out) {
  const int links = body.getNumLinks();
  const int n = size_;
  bool displaced = first_ == 0 && (displacement[0] != 0 || displacement[1] != 0 || displacement[2] != 0);
  for (int c = 6; c < n && !displaced; ++c) displaced = displacement[c] != 0;
  if (!displaced) return false;
  const int bodies = links + 1;
  sizeScratch(bodies,
              {&spin_, &velocity_, &shiftTurn_, &shiftMove_, &changeSpin_, &changeVelocity_, &moment_, &force_});
  sizeScratch(n, {&movedLinear_});
  generalized_.resize(static_cast<size_t>(n));
  btScalar* g = generalized_.data();

  // The base: its centre is p.
  const btVector3& p = origins_[0];
  spin_[0] = btVector3(u[0], u[1], u[2]);
  velocity_[0] = btVector3(u[3], u[4], u[5]);
  const btVector3 q = p + velocity_[0] * dt;  // p moved
  shiftTurn_[0] = first_ ? btVector3(0, 0, 0) : btVector3(displacement[0], displacement[1], displacement[2]);
  shiftMove_[0] = first_ ? btVector3(0, 0, 0) : btVector3(displacement[3], displacement[4], displacement[5]);
  changeSpin_[0] = btVector3(0, 0, 0);
  changeVelocity_[0] = shiftMove_[0].cross(spin_[0]);
  btScalar gained = 0;  // the kinetic energy the displacement gives the bodies, to first order (J)
  {
    // The base's velocities stay as they were in the world: against its
    // turned motion they change by −(θ × ω, θ × v).
    const btVector3& turn = shiftTurn_[0];
    const btVector3 spinChange = -turn.cross(spin_[0]);
    const btVector3 force = body.getBaseMass() * -turn.cross(velocity_[0]);
    const btMatrix3x3& r = frames_[0];
    const btVector3 spinMomentum = r * ((spinChange * r) * body.getBaseInertia());
    gained += spin_[0].dot(spinMomentum) + velocity_[0].dot(force);
    moment_[0] = spinMomentum;
    force_[0] = force;
  }
  const auto stepLink = [&](int k, auto dofs) __attribute__((always_inline)) {
    const btMultibodyLink& link = body.getLink(k);
    const int b = k + 1, parent = parents_[k] + 1;
    const btVector3 lever = origins_[b] - p;
    btVector3 w = spin_[parent], v = velocity_[parent];  // v: the velocity of its point at p
    for (int d = 0; d < dofs; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      w += top_[c - 6] * u[c];
      // (The mass matrix's motion about p, where the body keeps one.)
      v += (dense_ ? linear_[c] : bottom_[c - 6] + lever.cross(top_[c - 6])) * u[c];
    }
    spin_[b] = w;
    velocity_[b] = v;
    const btVector3 centreVelocity = v + w.cross(lever);
    const btVector3 moved = lever + centreVelocity * dt - (q - p);  // c − p where the step takes them
    btVector3 turn = shiftTurn_[parent], move = shiftMove_[parent];
    btVector3 jointSpin(0, 0, 0), jointVelocity(0, 0, 0);
    for (int d = 0; d < dofs; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      const btVector3& angular = top_[c - 6];
      const btVector3 linear = bottom_[c - 6] + moved.cross(angular);
      movedLinear_[c] = linear;
      turn += angular * displacement[c];
      move += linear * displacement[c];
      jointSpin += angular * u[c];
      jointVelocity += linear * u[c];
    }
    shiftTurn_[b] = turn;
    shiftMove_[b] = move;
    const btVector3 dw = changeSpin_[parent] + turn.cross(jointSpin);
    changeSpin_[b] = dw;
    changeVelocity_[b] = changeVelocity_[parent] + turn.cross(jointVelocity) + move.cross(jointSpin);
    // Against its motion turned with it (θ × ω, θ × v_c): what the body's
    // own frame sees change, and what changes its kinetic energy.
    const btVector3 spinChange = dw - turn.cross(w);
    const btVector3 centre =
        changeVelocity_[b] + dw.cross(moved) + w.cross(move + turn.cross(moved)) - turn.cross(centreVelocity);
    const btVector3 force = link.m_mass * centre;
    const btMatrix3x3& r = frames_[b];
    const btVector3 spinMomentum = r * ((spinChange * r) * link.m_inertiaLocal);
    gained += w.dot(spinMomentum) + centreVelocity.dot(force);
    moment_[b] = spinMomentum + moved.cross(force);
    force_[b] = force;
  };
  for (int k = 0; k < links; ++k) {
    withDofCount(body, k, stepLink);
  }
  if (!(gained > 0)) return false;
  const auto gatherLink = [&](int k, auto dofs) __attribute__((always_inline)) {
    const btMultibodyLink& link = body.getLink(k);
    const int own = k + 1, parent = parents_[k] + 1;
    for (int d = 0; d < dofs; ++d) {
      const int c = 6 + link.m_dofOffset + d;
      g[c] = -(top_[c - 6].dot(moment_[own]) + movedLinear_[c].dot(force_[own]));
    }
    moment_[parent] += moment_[own];
    force_[parent] += force_[own];
  };
  for (int k = links - 1; k >= 0; --k) {
    withDofCount(body, k, gatherLink);
  }
  for (int a = 0; a < 3; ++a) {
    g[a] = first_ ? 0 : -moment_[0][a];
    g[3 + a] = first_ ? 0 : -force_[0][a];
  }
  apply(g, out);
  return true;
}

void MultiBodyResponse::applyPass(const btScalar* jacobian, btScalar* out) const {
  // A base that does not move takes no impulse (Bullet's pass would move a
  // kinematic one).
  const btScalar* force = jacobian;
  if (first_) {
    passForce_.assign(jacobian, jacobian + size_);
    std::fill(passForce_.begin(), passForce_.begin() + 6, btScalar(0));
    force = passForce_.data();
  }
  body_->calcAccelerationDeltasMultiDof(force, out, passR_, passV_);
  if (first_) std::fill(out, out + 6, btScalar(0));
}

int MultiBodyResponse::nonzeroEntries(const btScalar* jacobian, int* listed, int count) const {
  // Every index moved down, kept where its entry is not zero (no branch on
  // the entries).
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const int j = listed[k];
    listed[kept] = j;
    kept += j >= first_ && jacobian[j] != 0;
  }
  return kept;
}

void MultiBodyResponse::apply(const btScalar* jacobian, btScalar* out) const {
  if (!dense_) return applyPass(jacobian, out);
  int nonzero[kMaxDenseSize], count = 0;
  for (int j = first_; j < size_; ++j) {
    nonzero[count] = j;
    count += jacobian[j] != 0;
  }
  apply(jacobian, nonzero, count, out);
}

namespace {

// out (+)= Σ columns[c] · x[c] over `Columns` columns of n entries, each
// entry's sum from out (0 with kFirst) through the columns in order: the
// same figures as adding one column at a time. Inlined into the cloned
// apply, whose instruction sets it vectorises for.
template <int Columns, bool kFirst>
[[gnu::always_inline]] inline void addColumns(btScalar* __restrict out, const btScalar* const* columns,
                                              const btScalar* x, int n) {
  for (int i = 0; i < n; ++i) {
    btScalar sum = kFirst ? btScalar(0) : out[i];
#pragma GCC unroll 8
    for (int c = 0; c < Columns; ++c) sum = sum + columns[c][i] * x[c];
    out[i] = sum;
  }
}

}  // namespace

// AVX2 has no fused multiply-add: the same round-off as the baseline build.
HX_TARGET_CLONES("avx2", "default")
void MultiBodyResponse::apply(const btScalar* jacobian, const int* nonzero, int count, btScalar* out) const {
  if (!dense_) return applyPass(jacobian, out);
  // Up to eight columns a pass (out read and written once for them: a
  // contact's row of a robot's foot takes one pass), summed in column order
  // all the same, the first pass from zero. Jacobians of links are zero
  // beyond their ancestors' DOFs: those columns are skipped.
  if (count == 0) {
    std::fill(out, out + size_, btScalar(0));
    return;
  }
  constexpr int kPass = 8;
  const btScalar* columns[kPass];
  btScalar x[kPass];
  for (int k = 0; k < count;) {
    const int pass = std::min(count - k, kPass);
    for (int c = 0; c < pass; ++c) {
      columns[c] = column(nonzero[k + c]);
      x[c] = jacobian[nonzero[k + c]];
    }
    const bool first = k == 0;
    const auto run = [&](auto inPass) __attribute__((always_inline)) {
      constexpr int kColumns = decltype(inPass)::value;
      if (first)
        addColumns<kColumns, true>(out, columns, x, size_);
      else
        addColumns<kColumns, false>(out, columns, x, size_);
    };
    switch (pass) {
      case 1: run(std::integral_constant<int, 1>{}); break;
      case 2: run(std::integral_constant<int, 2>{}); break;
      case 3: run(std::integral_constant<int, 3>{}); break;
      case 4: run(std::integral_constant<int, 4>{}); break;
      case 5: run(std::integral_constant<int, 5>{}); break;
      case 6: run(std::integral_constant<int, 6>{}); break;
      case 7: run(std::integral_constant<int, 7>{}); break;
      default: run(std::integral_constant<int, kPass>{}); break;
    }
    k += pass;
  }
}

// Bullet's fillContactJacobianMultiDof in the world frame, from the frames
// of compute(): a joint velocity moves the point as its link's angular axis
// about the link's centre of mass plus its linear axis.
void MultiBodyResponse::pointMotion(const btMultiBody& body, int link, const btVector3& point,
                                    PointMotion& out) const {
  out.arm = point - origins_[0];
  if (out.velocities.size() < static_cast<size_t>(size_)) {
    out.velocities.resize(static_cast<size_t>(size_));
    out.linear.resize(static_cast<size_t>(size_));
  }
  // The path from the link to the root meets its DOFs from the last down (a
  // link's DOFs follow its parent's): counted first, then placed from the
  // end.
  int count = 0;
  for (int i = link; i >= 0; i = parents_[i]) count += body.getLink(i).m_dofCount;
  out.count = count;
  int* velocities = out.velocities.data();
  btVector3* linear = out.linear.data();
  for (int i = link; i >= 0; i = parents_[i]) {
    const btMultibodyLink& l = body.getLink(i);
    const btVector3 lever = point - origins_[i + 1];
    for (int d = l.m_dofCount - 1; d >= 0; --d) {
      const int dof = l.m_dofOffset + d;
      store(linear[--count], top_[dof].cross(lever) + bottom_[dof]);
      velocities[count] = 6 + dof;
    }
  }
}

int MultiBodyResponse::contactJacobian(const PointMotion& motion, const btVector3& direction, btScalar* jacobian,
                                       int* nonzero) const {
  const btVector3 angular = motion.arm.cross(direction);
  for (int c = 0; c < 3; ++c) {
    jacobian[c] = angular[c];
    jacobian[3 + c] = direction[c];
  }
  // Every index written, kept where its entry is not zero: no branch on the
  // entries, which a contact's directions make zero in no fixed pattern
  // (the ground's normal, three of the base's six).
  int count = 0;
  if (first_ == 0)
    for (int c = 0; c < 6; ++c) {
      nonzero[count] = c;
      count += jacobian[c] != 0;
    }
  const int* velocities = motion.velocities.data();
  const btVector3* linear = motion.linear.data();
  for (int k = 0; k < motion.count; ++k) {
    const btScalar entry = direction.dot(linear[k]);
    jacobian[velocities[k]] = entry;
    nonzero[count] = velocities[k];
    count += entry != 0;
  }
  return count;
}

// The base's velocity, then each link's from its parent's and its own
// joint velocities (Bullet's motion subspaces, at the links' centres of
// mass), in plain numbers: per body its angular, then its linear velocity.
HX_TARGET_CLONES("avx2", "default")
btScalar MultiBodyResponse::fastestPoint(const btMultiBody& body, const btScalar* velocities) {
  const int links = body.getNumLinks();
  motions_.resize(6 * (static_cast<size_t>(links) + 1));
  btScalar* motion = motions_.data();
  for (int a = 0; a < 6; ++a) motion[a] = velocities[a];
  const auto speed = [](const btScalar* v) { return btSqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  btScalar fastest = speed(motion + 3) + speed(motion) * reach_[0];
  for (int k = 0; k < links; ++k) {
    const btScalar* parent = motion + 6 * (parents_[k] + 1);
    btScalar* own = motion + 6 * (k + 1);
    const btScalar* lever = levers_[k];
    own[0] = parent[0];
    own[1] = parent[1];
    own[2] = parent[2];
    own[3] = parent[3] + (parent[1] * lever[2] - parent[2] * lever[1]);
    own[4] = parent[4] + (parent[2] * lever[0] - parent[0] * lever[2]);
    own[5] = parent[5] + (parent[0] * lever[1] - parent[1] * lever[0]);
    const btMultibodyLink& link = body.getLink(k);
    for (int d = 0; d < link.m_dofCount; ++d) {
      const int dof = link.m_dofOffset + d;
      const btScalar q = velocities[6 + dof];
      const btScalar* top = top_[dof];
      const btScalar* bottom = bottom_[dof];
      for (int a = 0; a < 3; ++a) {
        own[a] = own[a] + top[a] * q;
        own[3 + a] = own[3 + a] + bottom[a] * q;
      }
    }
    fastest = std::max(fastest, speed(own + 3) + speed(own) * reach_[k + 1]);
  }
  return fastest;
}

void MultiBodyResponses::clear() {
  used_ = 0;
  byDeltaVelocityIndex_.clear();
  preparedFor_.clear();
}

MultiBodyResponse& MultiBodyResponses::next(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                                            btAlignedObjectArray<btVector3>& scratch_v, int& index) {
  index = used_++;
  if (index == static_cast<int>(responses_.size())) responses_.push_back(std::make_unique<MultiBodyResponse>());
  responses_[index]->compute(body, scratch_r, scratch_v);
  return *responses_[index];
}

MultiBodyResponse& MultiBodyResponses::prepare(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
                                               btAlignedObjectArray<btVector3>& scratch_v) {
  prepared_ = true;
  int index;
  MultiBodyResponse& response = next(body, scratch_r, scratch_v, index);
  preparedFor_.emplace_back(&body, index);
  return response;
}

const MultiBodyResponse& MultiBodyResponses::of(const btMultiBody& body, int deltaVelocityIndex,
                                                btMultiBodyJacobianData& data) {
  if (deltaVelocityIndex >= static_cast<int>(byDeltaVelocityIndex_.size()))
    byDeltaVelocityIndex_.resize(static_cast<size_t>(deltaVelocityIndex) + 1, -1);
  int& index = byDeltaVelocityIndex_[deltaVelocityIndex];
  if (index >= 0) return *responses_[index];
  for (const auto& [prepared, at] : preparedFor_)
    if (prepared == &body) {
      index = at;
      return *responses_[index];
    }
  return next(body, data.scratch_r, data.scratch_v, index);
}

}  // namespace HX::Detail
