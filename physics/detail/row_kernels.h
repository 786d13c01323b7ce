#pragma once
// Internal: the two loops of a projected Gauss-Seidel row end, shared by the
// velocity iterations (RowSolver) and the push-out (ContactSolver). Include
// only from .cpp files, into functions built for the instruction sets they
// are cloned for (HX_TARGET_CLONES): the kernels are always inlined there.
//
// J·v over a row end's kept Jacobian entries, summed in their order, and
// v += response · impulse over the velocities it moves, each unrolled for a
// fixed count. A row then pays no loop control and the velocity change runs
// in whole vector registers: these two are most of a sweep's instructions.
// The arithmetic is that of the plain loops (no fused multiply-add), so the
// results are those of Bullet's own row loops bit for bit.
//
// The sum starts from the first product, not from zero plus it: a sweep is
// one chain of dependent rows (each row's J·v reads the velocities the row
// before moved), and the add of zero was one more step of each row's chain.
// The two sums differ only where every product is −0: the sum is then −0
// instead of +0, which its users cannot tell apart. A row's impulse change
// (rhs − impulse·mixing − Σ J·v · inverse, the inverse and mixing never
// negative) then differs at most in the sign of a zero, which adds to the
// impulse as the other zero does (an impulse of −0 makes the first term
// +0), leaves the velocities alone and squares to +0. The push-out's rows
// (ContactSolver::resolvePush) start from their first end's J·v alike.

#include <LinearMath/btScalar.h>

namespace HX::Detail::RowKernels {

template <int Count>
[[gnu::always_inline]] inline btScalar dotOf(const btScalar* jacobian, const int* index, const btScalar* v) {
  btScalar sum = jacobian[0] * v[index[0]];
#pragma GCC unroll 16
  for (int j = 1; j < Count; ++j) sum += jacobian[j] * v[index[j]];
  return sum;
}

template <int Count>
[[gnu::always_inline]] inline void addScaledOf(btScalar* __restrict v, const btScalar* __restrict response,
                                               btScalar impulse) {
#pragma GCC unroll 32
  for (int i = 0; i < Count; ++i) v[i] += response[i] * impulse;
}

// Any count: a case per count up to 16 entries and 32 velocities (a foot of
// a quadruped keeps 9 entries and moves 18 velocities; the switch becomes a
// jump table), a plain loop past them.
#define HX_ROW_CASES_8(F, N) F(N) F(N + 1) F(N + 2) F(N + 3) F(N + 4) F(N + 5) F(N + 6) F(N + 7)

// Σ jacobian[j] · v[index[j]] over `count` entries, in their order.
[[gnu::always_inline]] inline btScalar dotEntries(int count, const btScalar* jacobian, const int* index,
                                                  const btScalar* v) {
  switch (count) {
#define HX_ROW_DOT(N) \
  case N:             \
    return dotOf<N>(jacobian, index, v);
    HX_ROW_CASES_8(HX_ROW_DOT, 1)
    HX_ROW_CASES_8(HX_ROW_DOT, 9)
#undef HX_ROW_DOT
    default: {
      btScalar sum = 0;
      for (int j = 0; j < count; ++j) sum += jacobian[j] * v[index[j]];
      return sum;
    }
  }
}

// v[i] += response[i] · impulse for i < count (v and response do not alias).
[[gnu::always_inline]] inline void addScaled(int count, btScalar* __restrict v, const btScalar* __restrict response,
                                             btScalar impulse) {
  switch (count) {
#define HX_ROW_ADD(N)                     \
  case N:                                 \
    addScaledOf<N>(v, response, impulse); \
    return;
    HX_ROW_CASES_8(HX_ROW_ADD, 1)
    HX_ROW_CASES_8(HX_ROW_ADD, 9)
    HX_ROW_CASES_8(HX_ROW_ADD, 17)
    HX_ROW_CASES_8(HX_ROW_ADD, 25)
#undef HX_ROW_ADD
    default:
      for (int i = 0; i < count; ++i) v[i] += response[i] * impulse;
  }
}
#undef HX_ROW_CASES_8

}  // namespace HX::Detail::RowKernels
