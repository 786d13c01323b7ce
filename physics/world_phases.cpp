// The per-object phases of a world's step on the world's workers.

#include "physics/detail/world_phases.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraint.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

#include "physics/detail/prefetch.h"

namespace HX::Detail {

namespace {

// Objects (or actions) a range holds at least: below this a range costs more
// to hand out than to do.
constexpr size_t kObjectsPerRange = 16;
constexpr size_t kQueriesPerRange = 8;
constexpr size_t kActionsPerRange = 2;

// A broad-phase tree with fewer leaves is never rebuilt whole.
constexpr int kMinBuiltLeaves = 64;
// Below this many leaves a tree being built whole is grouped bottom up, in
// time cubic in them (Bullet's default of 128 makes a tree of 17 000 leaves
// take a tenth of a second).
constexpr int kBottomUpLeaves = 16;

// A tree of `leaves` leaves deeper than this is rebuilt whole: twice the
// depth of a balanced one, and the few levels of a bottom-up group.
int deepTree(int leaves) {
  int levels = 0;
  while ((1 << levels) < leaves) ++levels;
  return 2 * levels + 8;
}

// A dynamic tree with fewer leaves moves every leaf as Bullet does: its
// leaves are few enough to move on one thread.
constexpr int kMinLocalLeaves = 256;
// The levels of the dynamic tree above the subtrees whose leaves move in
// parallel (up to 2^6 subtrees), refitted on the calling thread.
constexpr int kTopLevels = 6;
// A leaf stays in place when its new volume lies within one of this many
// of its nearest ancestors (a leaf moving within its neighbourhood would
// mostly land back beside the same leaves, and a refit walks up a few
// levels instead of up and down the tree); else it is reinserted into its
// subtree.
constexpr int kRefitAncestors = 5;
// Leaves deeper than this are reinserted (a tree this deep is rebuilt).
constexpr int kMaxRefitDepth = 96;

// Whether the object of `proxy` is an articulation's link.
bool linkOf(const btBroadphaseProxy* proxy) {
  return static_cast<const btCollisionObject*>(proxy->m_clientObject)->getInternalType() ==
         btCollisionObject::CO_FEATHERSTONE_LINK;
}

// Bounds larger than this (squared diagonal, m²) on a moving object mean
// its state has blown up (Bullet's limit).
constexpr btScalar kMaxMovingBounds2 = 1e12;
// Bounds of a moving object farther out than this along any axis (m) mean
// the same. Bullet checks the size alone, but a small object far out blew
// up as surely: the world holds nothing beyond Physics::kMaxLength, and an
// articulation is frozen past Physics::kMaxStateMagnitude. Leaves farther
// out (1e100 m and beyond) overflow the trees' volume arithmetic: merged
// volumes of infinite size make the bottom-up grouping of a rebuild lose
// leaves, which are later freed twice.
constexpr btScalar kMaxMovingCoordinate = 1e12;

// Whether a moving object's bounds can enter the broad phase's trees: both
// corners finite and within kMaxMovingCoordinate, and no larger than
// kMaxMovingBounds2 (NaN fails every test).
bool holdable(const btVector3& min, const btVector3& max) {
  for (int axis = 0; axis < 3; ++axis)
    if (!(std::abs(min[axis]) <= kMaxMovingCoordinate && std::abs(max[axis]) <= kMaxMovingCoordinate)) return false;
  return (max - min).length2() < kMaxMovingBounds2;
}

// Whether every volume of `tree` has a finite size (the root's bounds all
// the others): Bullet's rebuild compares the sizes of merged volumes and
// loses leaves when none is finite.
bool finiteVolumes(const btDbvt& tree) {
  if (!tree.m_root) return true;
  const btVector3 edges = tree.m_root->volume.Lengths();
  return std::isfinite(edges.x() * edges.y() * edges.z());
}

}  // namespace

void WorldPhases::balanceTrees(size_t reinserted) {
  for (int set : {btDbvtBroadphase::DYNAMIC_SET, btDbvtBroadphase::FIXED_SET}) {
    btDbvt& tree = broadphase_.m_sets[set];
    int& built = built_leaves_[set];
    built = std::min(built, tree.m_leaves);
    if (tree.m_leaves < kMinBuiltLeaves) continue;
    // Reinserting most leaves one by one leaves a tree deep only when they
    // moved together (a crowd teleported in order): its depth, a walk over
    // the tree, is read only then, and only a deep tree is rebuilt.
    const bool grown = tree.m_leaves >= 2 * built;
    const bool refilled = set == btDbvtBroadphase::DYNAMIC_SET && 4 * reinserted >= static_cast<size_t>(tree.m_leaves);
    if (!grown && !(refilled && btDbvt::maxdepth(tree.m_root) > deepTree(tree.m_leaves))) continue;
    if (!finiteVolumes(tree)) continue;  // a static object placed beyond any finite volume
    tree.optimizeTopDown(kBottomUpLeaves);
    built = tree.m_leaves;
  }
}

void WorldPhases::updateAabbs(btCollisionWorld& world, bool start_islands) {
  // Leaves reinserted since the last step (bodies teleported): Bullet
  // counts them in m_updates_done, beyond what the last step left there,
  // which the broad phase's collide() has halved since.
  const unsigned done = broadphase_.m_updates_done;
  const size_t teleported = done > updates_done_ / 2 ? done - updates_done_ / 2 : 0;
  btCollisionObjectArray& objects = world.getCollisionObjectArray();
  const size_t n = static_cast<size_t>(objects.size());
  if (bounds_.size() < n) bounds_.resize(n);
  if (start_islands) reserveParents(n);
  islands_started_ = start_islands ? n : kNoIslandsStarted;
  if (start_islands && island_inputs_.size() != n) island_inputs_.assign(n, IslandInput{});  // every object changed
  if (stage_counts_.size() < pool_.maxRanges()) stage_counts_.resize(pool_.maxRanges());
  if (range_handed_.size() < pool_.maxRanges()) range_handed_.resize(pool_.maxRanges());
  // Each range clears its own scratch on the thread that runs it (the
  // calling thread would take every range's lines from the cores that last
  // wrote them); the passes after this one read the ranges used alone.
  bounds_ranges_ = n > 0 ? pool_.rangesFor(n, kObjectsPerRange) : 0;
  const bool local_moves = broadphase_.m_sets[btDbvtBroadphase::DYNAMIC_SET].m_leaves >= kMinLocalLeaves;
  const bool all = world.getForceUpdateAllAabbs();
  const bool continuous = world.getDispatchInfo().m_useContinuous;
  const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  pool_.runRanges(n, kObjectsPerRange, [&](size_t begin, size_t end, unsigned range) {
    StageCounts& counts = stage_counts_[range];
    RangeHanded& handed = range_handed_[range];
    counts = StageCounts{};
    handed.handed.clear();
    handed.changed.clear();
    handed.local.clear();
    handed.held = 0;
    handed.islands_changed = false;
    for (size_t i = begin; i < end; ++i) {
      // The objects ahead, then their shapes and proxies, then the proxies'
      // leaves.
      prefetchAhead(objects, i, end, kCollisionObjectBytes);
      if (i + kFetchAhead / 2 < end) {
        const btCollisionObject* ahead = objects[static_cast<int>(i + kFetchAhead / 2)];
        prefetchBytes(ahead->getCollisionShape(), 3 * kCacheLine);
        prefetchBytes(ahead->getBroadphaseHandle(), 2 * kCacheLine);
      }
      if (i + kFetchAhead / 4 < end) {
        const btCollisionObject* ahead = objects[static_cast<int>(i + kFetchAhead / 4)];
        if (const auto* proxy = static_cast<const btDbvtProxy*>(ahead->getBroadphaseHandle()))
          prefetchBytes(proxy->leaf, 2 * kCacheLine);
      }
      btCollisionObject* object = objects[static_cast<int>(i)];
      if (start_islands) {
        startIsland(*object, i);
        if (noteIslandInput(*object, i)) handed.islands_changed = true;
      }
      Bounds& b = bounds_[i];
      b.proxy = static_cast<btDbvtProxy*>(object->getBroadphaseHandle());
      if (!b.proxy) continue;
      b.stage = b.proxy->stage;
      ++counts.proxies[b.stage];
      if (!all && !object->isActive()) continue;
      const btCollisionShape* shape = object->getCollisionShape();
      shape->getAabb(object->getWorldTransform(), b.min, b.max);
      b.min -= threshold;
      b.max += threshold;
      if (continuous && object->getInternalType() == btCollisionObject::CO_RIGID_BODY &&
          !object->isStaticOrKinematicObject()) {
        btVector3 min, max;
        shape->getAabb(object->getInterpolationWorldTransform(), min, max);
        b.min.setMin(min - threshold);
        b.max.setMax(max + threshold);
      }
      b.valid = object->isStaticObject() || holdable(b.min, b.max);
      if (!b.valid) {
        b.local = false;
        handed.changed.push_back(static_cast<int>(i));
        continue;
      }
      ++counts.handed[b.stage];
      handed.handed.push_back(static_cast<int>(i));
      // The trees only change after every range is done. A proxy of the
      // dynamic tree whose leaf's volume holds the bounds leaves the tree as
      // it is.
      if (b.stage != btDbvtBroadphase::STAGECOUNT && b.proxy->leaf->volume.Contain(btDbvtVolume::FromMM(b.min, b.max)))
        ++handed.held;
      else
        noteMoving(b, static_cast<int>(i), local_moves, handed);
    }
  });
  if (local_moves) moveLocally();
  // The broad phase's trees, in the world's order; each leaf's overlap
  // query waits until every leaf has moved.
  moved_.clear();
  size_t reinserted = 0;
  island_inputs_kept_ = start_islands;
  for (unsigned r = 0; r < bounds_ranges_; ++r) {
    const RangeHanded& range = range_handed_[r];
    if (range.islands_changed) island_inputs_kept_ = false;
    broadphase_.m_updates_call += static_cast<unsigned>(range.held);
    for (const int i : range.changed) {
      const Bounds& b = bounds_[static_cast<size_t>(i)];
      if (b.valid && !b.local) {
        moveLeaf(*b.proxy, b);
        moved_.push_back(b.proxy);
        ++reinserted;
        continue;
      }
      if (b.local) {
        // Moved already, counted as setAabb counts a moved leaf.
        ++broadphase_.m_updates_call;
        ++broadphase_.m_updates_done;
        broadphase_.m_needcleanup = true;
        moved_.push_back(b.proxy);
        continue;
      }
      objects[i]->setActivationState(DISABLE_SIMULATION);
      island_inputs_kept_ = false;  // it no longer keeps its island awake
      if (btIDebugDraw* draw = world.getDebugDrawer(); draw && !reported_overflow_) {
        reported_overflow_ = true;
        draw->reportErrorWarning("Overflow in AABB, object removed from simulation");
      }
    }
  }
  balanceTrees(reinserted + teleported);
  updates_done_ = broadphase_.m_updates_done;
  restageAndCollide();
}

// Out of line: the loop over every object keeps its registers for the
// objects whose leaves stay, nearly all of them.
__attribute__((noinline)) void WorldPhases::noteMoving(Bounds& b, int object, bool local_moves,
                                                       RangeHanded& range) const {
  b.local = false;
  range.changed.push_back(object);
  if (b.stage == btDbvtBroadphase::STAGECOUNT || !local_moves) return;
  bool clear = false;
  const btDbvtVolume volume = movedVolume(*b.proxy, b, &clear);
  if (clear) return;
  bool in_place = false;
  if (btDbvtNode* subtree = localSubtree(*b.proxy, volume, &in_place)) {
    b.local = true;
    range.local.push_back({volume, subtree, object, in_place});
  }
}

void WorldPhases::moveLeaf(btDbvtProxy& proxy, const Bounds& bounds) {
  // A proxy of the fixed tree moves into the dynamic one; a leaf of the
  // dynamic tree goes back into the tree (movedVolume).
  if (bounds.stage == btDbvtBroadphase::STAGECOUNT) {
    btDbvtVolume volume = btDbvtVolume::FromMM(bounds.min, bounds.max);
    broadphase_.m_sets[btDbvtBroadphase::FIXED_SET].remove(proxy.leaf);
    proxy.leaf = broadphase_.m_sets[btDbvtBroadphase::DYNAMIC_SET].insert(volume, &proxy);
  } else {
    ++broadphase_.m_updates_call;
    ++broadphase_.m_updates_done;
    btDbvtVolume volume = movedVolume(proxy, bounds, nullptr);
    broadphase_.m_sets[btDbvtBroadphase::DYNAMIC_SET].update(proxy.leaf, volume);
  }
  broadphase_.m_needcleanup = true;
}

btDbvtVolume WorldPhases::movedVolume(const btDbvtProxy& proxy, const Bounds& bounds, bool* clear) const {
  btDbvtVolume volume = btDbvtVolume::FromMM(bounds.min, bounds.max);
  const bool jumped = !Intersect(proxy.leaf->volume, volume);
  if (clear) *clear = jumped;
  if (jumped) return volume;
  const btVector3 delta = bounds.min - proxy.m_aabbMin;
  btVector3 velocity((proxy.m_aabbMax - proxy.m_aabbMin) / 2 * broadphase_.m_prediction);
  for (int axis = 0; axis < 3; ++axis)
    if (delta[axis] < 0) velocity[axis] = -velocity[axis];
  volume.Expand(btVector3(gDbvtMargin, gDbvtMargin, gDbvtMargin));
  volume.SignedExpand(velocity);
  return volume;
}

btDbvtNode* WorldPhases::localSubtree(const btDbvtProxy& proxy, const btDbvtVolume& volume, bool* in_place) const {
  // One walk up to the root: the last nodes before it (the subtree's root
  // among them), and the first of the nearest ancestors that holds the
  // volume.
  constexpr int kRing = kTopLevels + 2;
  btDbvtNode* ring[kRing];
  int depth = 0, holder = 0;
  for (btDbvtNode* node = proxy.leaf; node->parent; node = node->parent) {
    if (++depth > kMaxRefitDepth) return nullptr;
    ring[depth % kRing] = node->parent;
    if (holder == 0 && depth <= kRefitAncestors && node->parent->volume.Contain(volume)) holder = depth;
  }
  // The leaf's parent must lie strictly inside a subtree below the top
  // levels, so that taking the leaf out changes nothing above the subtree.
  if (depth <= kTopLevels + 1) return nullptr;
  btDbvtNode* const subtree = ring[(depth - kTopLevels) % kRing];  // the ancestor depth - kTopLevels levels up
  if (!subtree->volume.Contain(volume)) return nullptr;
  *in_place = holder > 0 && holder < depth - kTopLevels;
  return subtree;
}

namespace {

// Refits `node` and its ancestors up to `last` (included, or the root) to
// their children's volumes, while they change; whether `last`'s changed.
bool refitUp(btDbvtNode* node, const btDbvtNode* last) {
  for (; node; node = node->parent) {
    btDbvtVolume merged;
    Merge(node->childs[0]->volume, node->childs[1]->volume, merged);
    if (!NotEqual(merged, node->volume)) return false;
    node->volume = merged;
    if (node == last) return true;
  }
  return false;
}

// Takes `leaf` out of `subtree` (its parent strictly inside) and inserts it
// again from the subtree's root with `volume`, as btDbvt::update does from
// the tree's root: the removal refits the ancestors it shrinks, the leaf
// goes down towards the closer child (Select) to a leaf it pairs with under
// its old parent node, and the ancestors grow to hold it. Whether
// `subtree`'s volume changed.
bool reinsertWithin(btDbvtNode* leaf, btDbvtNode* subtree, const btDbvtVolume& volume) {
  const auto indexOf = [](const btDbvtNode* node) { return node->parent->childs[1] == node ? 1 : 0; };
  btDbvtNode* const parent = leaf->parent;
  btDbvtNode* const above = parent->parent;
  btDbvtNode* const sibling = parent->childs[1 - indexOf(leaf)];
  above->childs[indexOf(parent)] = sibling;
  sibling->parent = above;
  bool changed = refitUp(above, subtree);
  leaf->volume = volume;
  btDbvtNode* target = subtree;
  while (!target->isleaf())
    target = target->childs[Select(leaf->volume, target->childs[0]->volume, target->childs[1]->volume)];
  btDbvtNode* prev = target->parent;
  btDbvtNode* node = parent;  // reused as the new pair's parent
  Merge(leaf->volume, target->volume, node->volume);
  node->parent = prev;
  prev->childs[indexOf(target)] = node;
  node->childs[0] = target;
  target->parent = node;
  node->childs[1] = leaf;
  leaf->parent = node;
  // The ancestors grow until one holds what is below it, at most up to the
  // subtree's root (which held the volume before the removal shrank it).
  for (;;) {
    if (prev->volume.Contain(node->volume)) break;
    Merge(prev->childs[0]->volume, prev->childs[1]->volume, prev->volume);
    if (prev == subtree) {
      changed = true;
      break;
    }
    node = prev;
    prev = node->parent;
  }
  return changed;
}

}  // namespace

void WorldPhases::moveLocally() {
  local_.clear();
  for (unsigned r = 0; r < bounds_ranges_; ++r)
    local_.insert(local_.end(), range_handed_[r].local.begin(), range_handed_[r].local.end());
  if (local_.empty()) return;
  // Grouped by subtree, each group in world order (object indices rise).
  std::sort(local_.begin(), local_.end(), [](const LocalMove& a, const LocalMove& b) {
    return a.subtree != b.subtree ? std::less<>()(a.subtree, b.subtree) : a.object < b.object;
  });
  local_groups_.clear();
  for (size_t k = 0; k < local_.size(); ++k)
    if (k == 0 || local_[k].subtree != local_[k - 1].subtree) local_groups_.push_back(k);
  const size_t groups = local_groups_.size();
  local_groups_.push_back(local_.size());
  const unsigned ranges = pool_.rangesFor(groups, 1);
  pool_.runRanges(groups, 1, [&](size_t begin, size_t end, unsigned range) {
    range_handed_[range].changed_subtrees.clear();
    for (size_t g = begin; g < end; ++g) {
      bool changed = false;
      for (size_t k = local_groups_[g]; k < local_groups_[g + 1]; ++k) {
        const LocalMove& move = local_[k];
        btDbvtNode* leaf = bounds_[static_cast<size_t>(move.object)].proxy->leaf;
        // The moves before it in its subtree may have lifted the leaf to
        // just below the subtree's root: it then stays in place.
        if (move.in_place || leaf->parent == move.subtree) {
          leaf->volume = move.volume;
          changed = refitUp(leaf->parent, move.subtree) || changed;
        } else {
          changed = reinsertWithin(leaf, move.subtree, move.volume) || changed;
        }
      }
      if (changed) range_handed_[range].changed_subtrees.push_back(local_[local_groups_[g]].subtree);
    }
  });
  // Every subtree is done. The top levels still hold what is below them
  // (every new volume lies within its subtree's old root); the paths above
  // the roots that changed are refitted to it, the same in any order.
  for (unsigned r = 0; r < ranges; ++r)
    for (btDbvtNode* subtree : range_handed_[r].changed_subtrees) refitUp(subtree->parent, nullptr);
}

void WorldPhases::restageAndCollide() {
  // The stage lists are doubly linked through links[0] (previous) and
  // links[1] (next), each headed by m_stageRoots[stage]. Bullet's setAabb
  // takes each proxy it is handed out of its list and puts it at the head
  // of the current stage's: afterwards that list holds the handed proxies
  // in the reverse of the world's order, then its own earlier members, and
  // every list keeps its other members in their order. A list all of whose
  // members were handed bounds is simply emptied.
  constexpr int kLists = btDbvtBroadphase::STAGECOUNT + 1;
  const unsigned ranges = bounds_ranges_;
  StageCounts total;
  for (unsigned r = 0; r < ranges; ++r)
    for (int s = 0; s < kLists; ++s) {
      total.proxies[s] += stage_counts_[r].proxies[s];
      total.handed[s] += stage_counts_[r].handed[s];
    }
  for (int s = 0; s < kLists; ++s) {
    if (total.handed[s] == 0) continue;
    btDbvtProxy*& list = broadphase_.m_stageRoots[s];
    if (total.handed[s] == total.proxies[s]) {
      list = nullptr;
      continue;
    }
    for (unsigned r = 0; r < ranges; ++r)
      for (int i : range_handed_[r].handed) {
        const Bounds& b = bounds_[static_cast<size_t>(i)];
        if (b.stage != s) continue;
        btDbvtProxy& proxy = *b.proxy;
        if (proxy.links[0]) proxy.links[0]->links[1] = proxy.links[1];
        else list = proxy.links[1];
        if (proxy.links[1]) proxy.links[1]->links[0] = proxy.links[0];
      }
  }
  // The handed proxies in world order, range by range of the bounds pass:
  // the current list's successor and predecessor of each range's (the last
  // handed proxy before it, else the list's earlier members; the first
  // after it, else none).
  const int current = broadphase_.m_stageCurrent;
  btDbvtProxy* const rest = broadphase_.m_stageRoots[current];
  const auto proxyOf = [&](int object) { return bounds_[static_cast<size_t>(object)].proxy; };
  btDbvtProxy *first = nullptr, *last = nullptr;
  for (unsigned r = 0; r < ranges; ++r) {
    RangeHanded& range = range_handed_[r];
    range.before = last ? last : rest;
    if (range.handed.empty()) continue;
    if (!first) first = proxyOf(range.handed.front());
    last = proxyOf(range.handed.back());
  }
  btDbvtProxy* after = nullptr;
  for (unsigned r = ranges; r-- > 0;) {
    RangeHanded& range = range_handed_[r];
    range.after = after;
    if (!range.handed.empty()) after = proxyOf(range.handed.front());
  }
  const size_t moved = moved_.size();
  if (!first && moved == 0) return;
  // Each handed proxy goes to the head of the current list after those
  // before it in world order: its links, bounds and stage, written by the
  // range of the bounds pass that holds it (its lines then on the core that
  // handed it its bounds).
  const auto restage = [&](const RangeHanded& range) {
    btDbvtProxy* next = range.before;  // each proxy's successor in the list
    for (size_t k = 0; k < range.handed.size(); ++k) {
      const Bounds& b = bounds_[static_cast<size_t>(range.handed[k])];
      btDbvtProxy& proxy = *b.proxy;
      proxy.links[0] = k + 1 < range.handed.size() ? proxyOf(range.handed[k + 1]) : range.after;
      proxy.links[1] = next;
      proxy.m_aabbMin = b.min;
      proxy.m_aabbMax = b.max;
      proxy.stage = current;
      next = &proxy;
    }
  };
  // The moved leaves' overlap queries, in the same run: they read the trees,
  // the pair cache and the proxies' filters and objects, none of which the
  // restaging writes (links, bounds, stages). The trees and the pair cache
  // are only read until every range is done.
  btOverlappingPairCache* cache = broadphase_.getOverlappingPairCache();
  if (queries_.size() < pool_.maxRanges()) queries_.resize(pool_.maxRanges());
  const auto query = [&](size_t begin, size_t end, unsigned r) {
    Queries& q = queries_[r];
    q.cache = cache;
    q.pairs.clear();
    q.overlaps = 0;
    for (size_t k = begin; k < end; ++k) {
      q.leaf = moved_[k]->leaf;
      q.leaf_link = linkOf(moved_[k]);
      // As Bullet's setAabb: the fixed tree, then the dynamic one.
      for (const btDbvt* tree : {&broadphase_.m_sets[btDbvtBroadphase::FIXED_SET],
                                 &broadphase_.m_sets[btDbvtBroadphase::DYNAMIC_SET]})
        tree->collideTVNoStackAlloc(tree->m_root, q.leaf->volume, q.stack, q);
    }
  };
  // The bounds pass's ranges (each participant's share then the same) and
  // the moved leaves split into as many, more when the queries want them.
  const unsigned chunks = std::max(ranges, pool_.rangesFor(moved, kQueriesPerRange));
  pool_.run(chunks, [&](unsigned r) {
    if (r < ranges) restage(range_handed_[r]);
    const auto [begin, end] = pool_.range(moved, chunks, r);
    query(begin, end, r);
  });
  if (first) {
    if (rest) rest->links[0] = first;
    broadphase_.m_stageRoots[current] = last;
  }
  if (moved == 0) return;
  // The ranges in order: the moved leaves' pairs in world order whatever
  // the split. Bullet counts every leaf its collider meets (the count sizes
  // the collide() pass that drops pairs whose leaves no longer overlap).
  for (unsigned r = 0; r < chunks; ++r) {
    for (const auto& [found, moving] : queries_[r].pairs) cache->addOverlappingPair(found, moving);
    broadphase_.m_newpairs += queries_[r].overlaps;
  }
}

void WorldPhases::Queries::Process(const btDbvtNode* node) {
  if (node == leaf) return;
  ++overlaps;
  auto* found = static_cast<btBroadphaseProxy*>(node->data);
  auto* moving = static_cast<btBroadphaseProxy*>(leaf->data);
  // The filter (free of effects) refuses what addOverlappingPair would
  // refuse again. The leaves a link finds are mostly links of its own robot,
  // which the filter refuses: for two links it runs before the pair cache's
  // lookup (its hash table and pairs, lines of their own); other leaves
  // found are mostly pairs already, which the lookup finds first.
  const bool new_pair = leaf_link && linkOf(found)
                            ? cache->needsBroadphaseCollision(found, moving) && !cache->findPair(found, moving)
                            : !cache->findPair(found, moving) && cache->needsBroadphaseCollision(found, moving);
  if (new_pair) pairs.emplace_back(found, moving);
}

bool multiBodySleeps(const btMultiBody& body) {
  if (body.getBaseCollider() && body.getBaseCollider()->getActivationState() == ISLAND_SLEEPING) return true;
  for (int l = 0; l < body.getNumLinks(); ++l)
    if (body.getLink(l).m_collider && body.getLink(l).m_collider->getActivationState() == ISLAND_SLEEPING) return true;
  return false;
}

void WorldPhases::reserveParents(size_t n) {
  if (parents_capacity_ >= n) return;
  parents_capacity_ = std::max(n, 2 * parents_capacity_);
  parents_ = std::make_unique<std::atomic<int>[]>(parents_capacity_);
}

void WorldPhases::startIsland(btCollisionObject& object, size_t i) {
  // A static or kinematic object gets the mark the island pass ends with
  // (companion -2, for the solvers) now: nothing before that pass reads it,
  // and a step that keeps its islands skips that pass.
  const bool fixed = object.isStaticOrKinematicObject();
  object.setIslandTag(fixed ? -1 : static_cast<int>(i));
  object.setCompanionId(fixed ? -2 : -1);
  object.setHitFraction(1);
  parents_[i].store(static_cast<int>(i), std::memory_order_relaxed);
}

int WorldPhases::findRoot(int x) {
  // Path halving: a node is pointed at its grandparent, which is still in
  // its set whatever other threads link meanwhile.
  for (;;) {
    int parent = parents_[x].load(std::memory_order_relaxed);
    if (parent == x) return x;
    const int grandparent = parents_[parent].load(std::memory_order_relaxed);
    if (grandparent != parent) parents_[x].compare_exchange_weak(parent, grandparent, std::memory_order_relaxed);
    x = grandparent;
  }
}

void WorldPhases::unite(int a, int b) {
  for (;;) {
    a = findRoot(a);
    b = findRoot(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    // Only a root is linked, and only under a smaller index: the sets end
    // the same, each rooted at its smallest index, in any order of unions.
    int expected = a;
    if (parents_[a].compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
  }
}

bool WorldPhases::noteIslandInput(const btCollisionObject& object, size_t i) {
  constexpr int kIslandFlags = btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT |
                               btCollisionObject::CF_NO_CONTACT_RESPONSE;
  const IslandInput now{&object, object.getCollisionFlags() & kIslandFlags};
  IslandInput& last = island_inputs_[i];
  bool changed = false;
  if (last.object != now.object || last.flags != now.flags) {  // written only when changed: the lines stay shared
    last = now;
    changed = true;
  }
  return changed || (!object.isStaticOrKinematicObject() && !IslandRecords::keepsAwake(object));
}

void WorldPhases::calculateIslands(btMultiBodyDynamicsWorld& world, btPersistentManifold* const* predictive,
                                   int num_predictive, const IslandRecords& records, const Alongside& alongside) {
  btCollisionObjectArray& objects = world.getCollisionObjectArray();
  const int n = objects.size();
  // Islands found without a started bounds pass leave no record of the
  // objects they were found for: the next started pass finds every object
  // changed.
  if (islands_started_ != static_cast<size_t>(n)) island_inputs_.clear();
  island_inputs_kept_ = false;
  // Each object its own set, tagged by its index while the unions run;
  // done already when the step's bounds pass started the islands.
  if (islands_started_ != static_cast<size_t>(n)) {
    reserveParents(static_cast<size_t>(n));
    pool_.runRanges(static_cast<size_t>(n), kObjectsPerRange, [&](size_t begin, size_t end, unsigned) {
      for (size_t i = begin; i < end; ++i) {
        prefetchIslandStateAhead(objects, i, end);
        if (i + kFetchAhead < end)
          prefetchBytes(CollisionObjectLines::hitFraction(objects[static_cast<int>(i + kFetchAhead)]), 1);
        startIsland(*objects[static_cast<int>(i)], i);
      }
    });
  }
  islands_started_ = kNoIslandsStarted;
  btOverlappingPairCache& cache = *world.getPairCache();
  const int num_pairs = cache.getNumOverlappingPairs();
  const btBroadphasePair* pairs = num_pairs ? cache.getOverlappingPairArrayPtr() : nullptr;
  const int num_constraints = world.getNumConstraints();
  const int num_bodies = world.getNumMultibodies();
  const int num_body_constraints = world.getNumMultiBodyConstraints();
  const auto movable = [](const btCollisionObject* o) { return o && !o->isStaticOrKinematicObject(); };
  // Every join, split into the same number of ranges per kind (a union's
  // outcome does not depend on where or when it runs), and the pass
  // alongside in as many.
  const unsigned chunks = pool_.rangesFor(std::max({static_cast<size_t>(num_pairs) / kObjectsPerRange,
                                                     static_cast<size_t>(num_bodies) / kActionsPerRange,
                                                     alongside.count / alongside.grain}),
                                           1);
  pool_.run(chunks, [&](unsigned r) {
    const auto part = [&](int count, auto&& join) {
      const auto [begin, end] = pool_.range(static_cast<size_t>(count), chunks, r);
      for (size_t i = begin; i < end; ++i) join(static_cast<int>(i));
    };
    part(num_pairs, [&](int i) {
      prefetchPairsAhead(pairs, static_cast<size_t>(i), static_cast<size_t>(num_pairs),
                         [](const btCollisionObject* object) {
                           prefetchBytes(CollisionObjectLines::islandState(object), 1);
                         });
      const auto* a = static_cast<const btCollisionObject*>(pairs[i].m_pProxy0->m_clientObject);
      const auto* b = static_cast<const btCollisionObject*>(pairs[i].m_pProxy1->m_clientObject);
      if (a && b && a->mergesSimulationIslands() && b->mergesSimulationIslands()) unite(a->getIslandTag(), b->getIslandTag());
    });
    part(num_predictive, [&](int i) {
      const btCollisionObject* a = predictive[i]->getBody0();
      const btCollisionObject* b = predictive[i]->getBody1();
      if (movable(a) && movable(b)) unite(a->getIslandTag(), b->getIslandTag());
    });
    part(num_constraints, [&](int i) {
      const btTypedConstraint* c = world.getConstraint(i);
      if (c->isEnabled() && movable(&c->getRigidBodyA()) && movable(&c->getRigidBodyB()))
        unite(c->getRigidBodyA().getIslandTag(), c->getRigidBodyB().getIslandTag());
    });
    part(num_bodies, [&](int i) {
      const btMultiBody& body = *world.getMultiBody(i);
      const btMultiBodyLinkCollider* previous = body.getBaseCollider();
      for (int l = 0; l < body.getNumLinks(); ++l) {
        const btMultiBodyLinkCollider* collider = body.getLink(l).m_collider;
        if (movable(collider) && movable(previous)) unite(previous->getIslandTag(), collider->getIslandTag());
        if (movable(collider)) previous = collider;
      }
    });
    part(num_body_constraints, [&](int i) {
      const btMultiBodyConstraint* c = world.getMultiBodyConstraint(i);
      if (c->getIslandIdA() >= 0 && c->getIslandIdB() >= 0) unite(c->getIslandIdA(), c->getIslandIdB());
    });
    if (const auto [begin, end] = pool_.range(alongside.count, chunks, r); begin < end)
      alongside.call(alongside.context, begin, end);
  });
  // Each object that takes an island gets its set's root as its tag;
  // static and kinematic objects kept startIsland's marks (no island, and
  // companion -2 for the solvers).
  pool_.runRanges(static_cast<size_t>(n), kObjectsPerRange, [&](size_t begin, size_t end, unsigned) {
    bool drowsy = false;
    for (size_t i = begin; i < end; ++i) {
      prefetchIslandStateAhead(objects, i, end);
      btCollisionObject* object = objects[static_cast<int>(i)];
      if (!object->isStaticOrKinematicObject()) object->setIslandTag(findRoot(static_cast<int>(i)));
      if (records.tags) drowsy = records.write(i, *object) || drowsy;
    }
    if (drowsy) records.drowsy->store(true, std::memory_order_relaxed);
  });
}

void WorldPhases::updateActions(btCollisionWorld& world, btActionInterface* const* actions, int count, btScalar dt) {
  pool_.runRanges(static_cast<size_t>(count), kActionsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t a = begin; a < end; ++a) actions[a]->updateAction(&world, dt);
  });
}

}  // namespace HX::Detail
