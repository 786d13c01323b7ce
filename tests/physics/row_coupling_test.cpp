// RowCoupling keeps every row's J·Δv as the row-by-row updates of the delta
// velocities would give it, to rounding, and settle() hands the velocities
// what those updates would have added: over rows with one end and two ends
// (on two multibodies and on one), sparse Jacobians and responses that move
// part of their multibody only, a row coupled after others have changed
// (a pending friction row set up mid-sweep), a solve smaller than the one
// before it on the same object, and rows coupled at rest.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "physics/detail/row_coupling.h"

namespace HX::Detail {
namespace {

// Two multibodies' delta velocities: slot 0 of 10 velocities, slot 1 of 8.
constexpr int kSlots[] = {0, 10};
constexpr int kSizes[] = {10, 8};
constexpr int kVelocities = 18;

// A multibody's inverse mass matrix, block-diagonal (a fixed base whose two
// subtrees do not couple: a row on one moves that one alone), each block
// symmetric positive definite, so that W = J M⁻¹ Jᵀ is symmetric as the
// engine's responses make it.
struct Body {
  std::vector<double> inverse;  // size × size, row-major
  int size;
};

Body makeBody(int size, int split, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-1, 1);
  Body body{std::vector<double>(static_cast<size_t>(size * size), 0.0), size};
  for (const auto& [begin, end] : {std::pair(0, split), std::pair(split, size)}) {
    const int n = end - begin;
    std::vector<double> a(static_cast<size_t>(n * n));
    for (double& x : a) x = u(random);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = i == j ? 0.5 : 0.0;
        for (int k = 0; k < n; ++k) sum += a[i * n + k] * a[j * n + k];
        body.inverse[(begin + i) * size + begin + j] = sum;
      }
  }
  return body;
}

// A row end as its owner keeps it: the Jacobian's entries that are not zero
// and the response's span between its first and last entry that is not zero.
struct EndData {
  int slot;
  std::vector<double> jacobian;
  std::vector<int> index;
  std::vector<double> response;
  int first;
};

EndData makeEnd(const Body& body, int slot, const std::vector<int>& pattern, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-1, 1);
  EndData end{kSlots[slot], {}, pattern, {}, 0};
  std::vector<double> dense(static_cast<size_t>(body.size), 0.0);
  for (int i : pattern) {
    dense[i] = u(random);
    end.jacobian.push_back(dense[i]);
  }
  std::vector<double> response(static_cast<size_t>(body.size), 0.0);
  for (int i = 0; i < body.size; ++i)
    for (int j = 0; j < body.size; ++j) response[i] += body.inverse[i * body.size + j] * dense[j];
  int first = 0, last = body.size;
  while (first < last && response[first] == 0) ++first;
  while (last > first && response[last - 1] == 0) --last;
  end.first = first;
  end.response.assign(response.begin() + first, response.begin() + last);
  return end;
}

// A row's ends: (multibody, Jacobian pattern within its velocities).
struct RowSpec {
  std::vector<std::pair<int, std::vector<int>>> ends;
};

struct CouplingCase {
  std::string name;
  std::vector<RowSpec> rows;
  int pendingRow = -1;  // coupled only after the first sweep's changes
  int pendingSweep = 1;  // the sweep the pending row joins in
};

void PrintTo(const CouplingCase& c, std::ostream* os) { *os << c.name; }

// The rows of a case over the two bodies, with their impulse changes: a
// sweep over the rows, each row's change a function of its J·Δv (as a
// Gauss-Seidel row's is), some of them zero.
class Rows {
 public:
  explicit Rows(const CouplingCase& c) {
    std::mt19937 random(7);
    // Body 0: blocks [0, 6) and [6, 10) (the base's six and a subtree);
    // body 1: [0, 8) in one block but for its last two velocities.
    bodies_ = {makeBody(kSizes[0], 6, random), makeBody(kSizes[1], 6, random)};
    for (const RowSpec& spec : c.rows) {
      std::vector<EndData> ends;
      for (const auto& [body, pattern] : spec.ends) ends.push_back(makeEnd(bodies_[body], body, pattern, random));
      rows_.push_back(std::move(ends));
    }
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    start_.resize(kVelocities);
    for (double& v : start_) v = u(random);
  }

  int size() const { return static_cast<int>(rows_.size()); }
  const std::vector<double>& start() const { return start_; }

  std::vector<RowCoupling::End> ends(int row) const {
    std::vector<RowCoupling::End> ends;
    for (const EndData& e : rows_[row])
      ends.push_back({e.slot, e.jacobian.data(), e.index.data(), static_cast<int>(e.jacobian.size()),
                      e.response.data(), e.first, static_cast<int>(e.response.size())});
    return ends;
  }

  // J·v of the row over the velocities.
  double dot(int row, const std::vector<double>& v) const {
    double sum = 0;
    for (const EndData& e : rows_[row])
      for (size_t j = 0; j < e.jacobian.size(); ++j) sum += e.jacobian[j] * v[e.slot + e.index[j]];
    return sum;
  }

  // v += response · change, row by row (the reference).
  void move(int row, double change, std::vector<double>& v) const {
    for (const EndData& e : rows_[row])
      for (size_t i = 0; i < e.response.size(); ++i) v[e.slot + e.first + i] += e.response[i] * change;
  }

  // The impulse change of `row` at `sweep` given its J·Δv: a row pulled
  // towards a target, every third row clamped to no change.
  static double change(int row, int sweep, double jv) {
    if ((row + sweep) % 3 == 2) return 0;
    return 0.3 * (0.1 * (row + 1) - jv);
  }

 private:
  std::vector<Body> bodies_;
  std::vector<std::vector<EndData>> rows_;
  std::vector<double> start_;
};

constexpr double kTolerance = 1e-12;

// Runs `sweeps` sweeps of the case's rows on `coupling`, beside the
// row-by-row reference, checking each row's J·Δv before its step, and
// settles after the last sweep (and once midway).
void runBoth(const CouplingCase& c, RowCoupling& coupling, int sweeps, std::vector<double>& settled) {
  const Rows rows(c);
  std::vector<double> reference = rows.start();
  settled = rows.start();
  coupling.reset(rows.size(), kVelocities);
  for (int r = 0; r < rows.size(); ++r)
    if (r != c.pendingRow) {
      const std::vector<RowCoupling::End> ends = rows.ends(r);
      coupling.add(r, ends.data(), static_cast<int>(ends.size()), settled.data());
    }
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    for (int r = 0; r < rows.size(); ++r) {
      if (r == c.pendingRow) {
        if (sweep < c.pendingSweep) continue;
        if (!coupling.added(r)) {
          const std::vector<RowCoupling::End> ends = rows.ends(r);
          coupling.add(r, ends.data(), static_cast<int>(ends.size()), settled.data());
        }
      }
      const double expected = rows.dot(r, reference);
      ASSERT_NEAR(coupling.jv(r), expected, kTolerance * (1 + std::abs(expected)))
          << "row " << r << " in sweep " << sweep;
      const double change = Rows::change(r, sweep, expected);
      rows.move(r, change, reference);
      if (change != 0) coupling.apply(r, change);
    }
    if (sweep == sweeps / 2 || sweep == sweeps - 1) coupling.settle(settled.data());
  }
  for (int i = 0; i < kVelocities; ++i)
    ASSERT_NEAR(settled[i], reference[i], kTolerance * (1 + std::abs(reference[i]))) << "velocity " << i;
}

class Coupling : public ::testing::TestWithParam<CouplingCase> {};

TEST_P(Coupling, KeepsEachRowsJvAndSettlesAsTheRowByRowUpdates) {
  RowCoupling coupling;
  std::vector<double> settled;
  ASSERT_NO_FATAL_FAILURE(runBoth(GetParam(), coupling, 6, settled));
}

// Storage kept from a larger solve (its coupling, J·Δv and accumulated
// changes) leaves no trace in a smaller one: the same numbers as a new
// object's, bit for bit.
TEST_P(Coupling, ReusedAfterALargerSolveIsAsNew) {
  const CouplingCase larger{"Larger",
                            {RowSpec{{{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}}, RowSpec{{{1, {0, 2, 4, 6, 7}}}},
                             RowSpec{{{0, {2, 3, 8}}, {1, {1, 5}}}}, RowSpec{{{0, {6, 9}}}},
                             RowSpec{{{1, {0, 1, 2, 3, 4, 5}}}}, RowSpec{{{0, {0, 5, 7}}, {0, {1, 8}}}},
                             RowSpec{{{1, {3, 6}}}}, RowSpec{{{0, {4}}}}, RowSpec{{{1, {7}}}}}};
  RowCoupling reused, fresh;
  std::vector<double> ignored, a, b;
  ASSERT_NO_FATAL_FAILURE(runBoth(larger, reused, 3, ignored));
  ASSERT_NO_FATAL_FAILURE(runBoth(GetParam(), reused, 6, a));
  ASSERT_NO_FATAL_FAILURE(runBoth(GetParam(), fresh, 6, b));
  for (int i = 0; i < kVelocities; ++i) EXPECT_EQ(a[i], b[i]) << "velocity " << i;
}

// Rows coupled at rest (no delta velocities: they are all zero) keep, step
// for step, the J·Δv and settle the velocities of rows coupled over zeros,
// bit for bit.
TEST_P(Coupling, AtRestIsAsOverZeroVelocities) {
  const Rows rows(GetParam());
  RowCoupling overZeros, atRest;
  std::vector<double> a(kVelocities, 0.0), b(kVelocities, 0.0);
  overZeros.reset(rows.size(), kVelocities);
  atRest.reset(rows.size(), kVelocities);
  for (int r = 0; r < rows.size(); ++r) {
    const std::vector<RowCoupling::End> ends = rows.ends(r);
    overZeros.add(r, ends.data(), static_cast<int>(ends.size()), a.data());
    atRest.add(r, ends.data(), static_cast<int>(ends.size()), nullptr);
  }
  for (int sweep = 0; sweep < 4; ++sweep)
    for (int r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(atRest.jv(r), overZeros.jv(r)) << "row " << r << " in sweep " << sweep;
      const double change = Rows::change(r, sweep, overZeros.jv(r));
      if (change == 0) continue;
      overZeros.apply(r, change);
      atRest.apply(r, change);
    }
  overZeros.settle(a.data());
  atRest.settle(b.data());
  for (int i = 0; i < kVelocities; ++i) EXPECT_EQ(b[i], a[i]) << "velocity " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Coupling,
    ::testing::Values(
        // Joint rows on one DOF each and a contact on the base and a leg.
        CouplingCase{"OneBody", {RowSpec{{{0, {6}}}}, RowSpec{{{0, {7}}}}, RowSpec{{{0, {0, 1, 2, 3, 4, 5, 6, 7}}}}}},
        // A leg's rows whose responses stay in its subtree, beside the base's.
        CouplingCase{"Subtrees", {RowSpec{{{0, {8}}}}, RowSpec{{{0, {6, 9}}}}, RowSpec{{{0, {1, 2, 4}}}}}},
        // Rows on two bodies, and one between them.
        CouplingCase{"TwoBodies",
                     {RowSpec{{{0, {0, 3, 6, 7}}}}, RowSpec{{{1, {0, 1, 6, 7}}}}, RowSpec{{{0, {2, 8}}, {1, {4, 5}}}}}},
        // A contact between two links of one body: its ends couple with
        // each other.
        CouplingCase{"TwoEndsOnOneBody", {RowSpec{{{0, {0, 1, 6, 7}}, {0, {2, 5, 8, 9}}}}, RowSpec{{{0, {7}}}}}},
        // Five rows (more than one block of the sweep's columns).
        CouplingCase{"FiveRows",
                     {RowSpec{{{0, {6}}}}, RowSpec{{{0, {8}}}}, RowSpec{{{0, {0, 1, 2, 6, 7}}}},
                      RowSpec{{{0, {3, 4, 5, 8, 9}}}}, RowSpec{{{1, {0, 1, 2, 3, 4, 5, 6, 7}}}}}},
        // A friction row set up once the others have changed, coupled from
        // their changes that are not settled yet.
        CouplingCase{"PendingRowMidSweep",
                     {RowSpec{{{0, {0, 1, 2, 6, 7}}}}, RowSpec{{{0, {6}}}},
                      RowSpec{{{0, {0, 1, 2, 6, 7}}, {1, {2, 3}}}}, RowSpec{{{1, {0, 4}}}}},
                     2},
        // The same row set up just after the midway settle (no change
        // waits), then coupled to the changes that follow.
        CouplingCase{"PendingRowAfterSettle",
                     {RowSpec{{{0, {0, 1, 2, 6, 7}}}}, RowSpec{{{0, {6}}}},
                      RowSpec{{{0, {0, 1, 2, 6, 7}}, {1, {2, 3}}}}, RowSpec{{{1, {0, 4}}}}},
                     2,
                     4},
        // A row with no ends (all on bodies that never move) is coupled to
        // nothing.
        CouplingCase{"RowWithoutEnds", {RowSpec{{{0, {6, 7}}}}, RowSpec{{}}, RowSpec{{{0, {7, 8}}}}}}),
    [](const ::testing::TestParamInfo<CouplingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX::Detail
