#pragma once
// HX_TARGET_CLONES("avx2", "default"): put before a function whose plain
// loops the compiler vectorises, to build it once per listed instruction set
// and run the widest the machine has (chosen once, at load time). GCC on
// x86-64 only; elsewhere, and under the sanitizers, the function is built
// once for the baseline.
//
// An instruction set that can fuse a multiply and an add (avx512f, fma)
// changes the round-off of such loops: list it only where results may
// differ from machine to machine.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define HX_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define HX_TARGET_CLONES(...)
#endif
