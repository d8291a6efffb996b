// SPDX-License-Identifier: BSD-3-Clause
// Forced inlining for the few per-sample helpers whose call overhead the
// compiler's own heuristics leave in hot loops.
#ifndef CORE_ALWAYS_INLINE_H_
#define CORE_ALWAYS_INLINE_H_

#if defined(__GNUC__) || defined(__clang__)
#define VOG_ALWAYS_INLINE inline __attribute__((always_inline))
// For a lambda, after its parameter list.
#define VOG_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#else
#define VOG_ALWAYS_INLINE inline
#define VOG_ALWAYS_INLINE_LAMBDA
#endif

#endif  // CORE_ALWAYS_INLINE_H_
