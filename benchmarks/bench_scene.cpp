// Per-frame scene-graph path: a tree of depth 5, one setWorldMatrix per leaf
// (as the physics bridge does for simulated bodies), then every world matrix
// read (as the renderer does). Reported as prims per second; the cost should
// grow linearly with the prim count. The "bytes_per_prim" counter is the heap
// the tree holds per prim after the first frame (glibc's in-use bytes, malloc
// overhead and the benchmark's own two prim lists, about 16 bytes, included).

#include <cmath>
#include <malloc.h>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "scene/prim.h"

namespace {

using HX::Scene::Prim;
using HX::Scene::PrimType;

struct Tree {
  Prim root{"", PrimType::ROOT, nullptr};
  std::vector<Prim*> prims;   // every prim below the root, breadth first
  std::vector<Prim*> leaves;  // prims without children
};

// Fills levels 1..5 breadth first with a uniform branching factor until
// `count` prims exist.
void buildTree(Tree& tree, int64_t count) {
  const int branching = static_cast<int>(std::ceil(std::pow(static_cast<double>(count), 1.0 / 5.0)));
  std::vector<Prim*> level{&tree.root};
  for (int depth = 1; depth <= 5 && static_cast<int64_t>(tree.prims.size()) < count; ++depth) {
    std::vector<Prim*> next;
    for (Prim* parent : level) {
      for (int i = 0; i < branching && static_cast<int64_t>(tree.prims.size()) < count; ++i) {
        std::string name = "n";
        name += std::to_string(i);
        Prim* child = parent->addChild(name, PrimType::XFORM);
        child->setLocalTranslation({1.0f, 0.0f, 0.0f});
        tree.prims.push_back(child);
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  for (Prim* p : tree.prims)
    if (p->getChildCount() == 0) tree.leaves.push_back(p);
}

glm::mat4 frameMatrix(int64_t frame, size_t i) {
  const float a = 0.001f * static_cast<float>(frame) + 0.01f * static_cast<float>(i);
  return glm::translate(glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 0, 1)), glm::vec3(a, 1.0f, 2.0f));
}

float readAll(Tree& tree) {
  float sum = 0.0f;
  for (Prim* p : tree.prims) sum += p->computeWorldMatrix()[3][0];
  return sum;
}

// One frame per iteration: a world matrix written to each prim of
// `writes(tree)`, then every world matrix read.
template <class Writes>
void runFrames(benchmark::State& state, Writes&& writes) {
  const size_t heapBefore = mallinfo2().uordblks;
  Tree tree;
  buildTree(tree, state.range(0));
  readAll(tree);
  const std::vector<Prim*>& written = writes(tree);
  for (size_t i = 0; i < written.size(); ++i) written[i]->setWorldMatrix(frameMatrix(0, i));
  readAll(tree);
  const size_t heapAfter = mallinfo2().uordblks;
  int64_t frame = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < written.size(); ++i) written[i]->setWorldMatrix(frameMatrix(frame, i));
    benchmark::DoNotOptimize(readAll(tree));
    ++frame;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree.prims.size()));
  state.counters["written"] = static_cast<double>(written.size());
  state.counters["bytes_per_prim"] =
      static_cast<double>(heapAfter - heapBefore) / static_cast<double>(tree.prims.size());
}

void BM_LeafWorldWritesThenReadAll(benchmark::State& state) {
  runFrames(state, [](Tree& t) -> const std::vector<Prim*>& { return t.leaves; });
}
BENCHMARK(BM_LeafWorldWritesThenReadAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Every prim written top-down (bodies that are children of bodies): each
// write dirties a subtree that is mostly dirty already, which must stay
// linear overall.
void BM_AllWorldWritesThenReadAll(benchmark::State& state) {
  runFrames(state, [](Tree& t) -> const std::vector<Prim*>& { return t.prims; });
}
BENCHMARK(BM_AllWorldWritesThenReadAll)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
