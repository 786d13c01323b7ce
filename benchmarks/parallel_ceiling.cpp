// How far this machine lets independent work scale over threads, as the
// ceiling for the physics world's thread scaling: the same total work on 1
// and on T threads (each thread its own data, nothing shared, no
// synchronisation inside the timed part), for these kinds of work:
//   - compute: a chain of dependent floating-point operations in registers
//     (what a lower clock with more cores busy would slow down);
//   - cache:   sweeps over a private array of `kib` KiB per thread, read,
//     updated and written back (the step's per-robot data: 64 walkers are
//     about 2 MiB, spread over the threads' private caches);
//   - memory:  the same sweeps over 16 MiB per thread (memory bandwidth);
//   - chase:   a walk over a private array of `kib` KiB per thread, one
//     cache line a step, in a random cycle through all of its lines, each
//     step's address read by the step before (latency-bound, as the walk
//     through a robot's Bullet objects, links, colliders and manifolds is,
//     which past the core's own L2 waits on the shared cache);
//   - handed:  the cache sweeps, each round's array on the next thread
//     (threads wait for each other between rounds): every line a sweep
//     reads was last written on another core, as a robot's lines are when a
//     pass runs it on another thread than the last one did.
// Prints each kind's time on 1 thread, on T threads, and the speed-up
// (1-thread time for T shares ÷ T-thread time); pin the process with
// taskset to the cores to measure:
//   taskset -c 8-11 build/release/benchmarks/parallel_ceiling [threads=4] [kib=512]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One thread's share of work of a kind; returns a value the compiler must keep.
double compute(size_t rounds) {
  double a = 1.0, b = 1e-9;
  for (size_t i = 0; i < rounds * 4096; ++i) {
    a = a * 0.999999999 + b;
    asm volatile("" : "+x"(a));  // one dependent operation per turn, not folded
  }
  return a;
}

double sweeps(std::vector<double>& data, size_t rounds) {
  double sum = 0;
  for (size_t r = 0; r < rounds; ++r)
    for (double& x : data) {
      x = x * 0.5 + 1.0;
      sum += x;
    }
  return sum;
}

// A cache line of a chase: the index of the next line to visit.
struct alignas(64) Link {
  uint32_t next;
};

// One random cycle through all of `links` (Sattolo's shuffle), the same
// for the same size.
void linkCycle(std::vector<Link>& links) {
  std::vector<uint32_t> order(links.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::mt19937 random(2027);
  for (size_t i = order.size() - 1; i > 0; --i)
    std::swap(order[i], order[std::uniform_int_distribution<size_t>(0, i - 1)(random)]);
  for (size_t i = 0; i < order.size(); ++i) links[order[i]].next = order[(i + 1) % order.size()];
}

double chase(const std::vector<Link>& links, size_t rounds) {
  uint32_t at = 0;
  for (size_t step = 0; step < rounds * links.size(); ++step) at = links[at].next;
  return at;
}

// Seconds for `threads` threads each running `work(t)` once, started together.
template <typename Work>
double timed(unsigned threads, Work&& work) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> seconds(threads);
  std::vector<std::thread> pool;
  volatile double sink = 0;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      const auto start = std::chrono::steady_clock::now();
      const double v = work(t);
      seconds[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      sink = sink + v;
    });
  while (ready.load() != threads) {
  }
  go.store(true);
  for (std::thread& t : pool) t.join();
  return *std::max_element(seconds.begin(), seconds.end());
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4;
  const size_t kib = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 512;
  if (threads < 1 || kib < 1) {
    std::fprintf(stderr, "usage: %s [threads >= 1] [KiB per thread >= 1]\n", argv[0]);
    return 2;
  }
  struct Kind {
    const char* name;
    size_t bytes;   // per thread, 0 for none
    size_t rounds;  // per thread's share
  };
  const Kind kinds[] = {{"compute", 0, 20000},
                        {"cache", kib * 1024, 400 * 2048 / kib + 1},
                        {"memory", 16u << 20, 40},
                        {"chase", kib * 1024, 300 * 1024 / kib + 1},
                        {"handed", kib * 1024, 400 * 2048 / kib + 1}};
  for (const Kind& kind : kinds) {
    const bool handed = kind.name == std::string_view("handed"), chased = kind.name == std::string_view("chase");
    std::vector<std::vector<double>> data(threads, std::vector<double>(chased ? 0 : kind.bytes / sizeof(double), 1.0));
    std::vector<std::vector<Link>> links(threads, std::vector<Link>(chased ? kind.bytes / sizeof(Link) : 0));
    for (std::vector<Link>& l : links)
      if (!l.empty()) linkCycle(l);
    std::atomic<size_t> arrived{0};
    unsigned running = 1;  // threads meeting between rounds
    const auto share = [&](unsigned t) {
      if (chased) return chase(links[t], kind.rounds);
      if (!handed) return kind.bytes ? sweeps(data[t], kind.rounds) : compute(kind.rounds);
      double v = 0;
      for (size_t r = 0; r < kind.rounds; ++r) {
        v += sweeps(data[(t + r) % threads], 1);
        // Every thread's round done before the arrays move on.
        const size_t goal = (r + 1) * running;
        arrived.fetch_add(1);
        while (arrived.load() < goal) {
        }
      }
      return v;
    };
    // The one thread runs every share in turn, each on its own data (the
    // same working set per share as on T threads).
    double best1 = 1e30, bestT = 1e30;
    for (int repeat = 0; repeat < 3; ++repeat) {
      if (chased) chase(links[0], 1);
      else sweeps(data[0], 1);
      running = 1;
      best1 = std::min(best1, timed(1, [&](unsigned) {
        double v = 0;
        for (unsigned t = 0; t < threads; ++t) {
          arrived.store(0);
          v += share(t);
        }
        return v;
      }));
      running = threads;
      arrived.store(0);
      bestT = std::min(bestT, timed(threads, share));
    }
    std::printf("%-8s %8zu KiB/thread: 1 thread %.4f s, %u threads %.4f s, speed-up %.2f\n", kind.name,
                kind.bytes / 1024, best1, threads, bestT, best1 / bestT);
  }
  return 0;
}
