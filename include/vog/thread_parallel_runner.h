// SPDX-License-Identifier: BSD-3-Clause
/* A thread pool with a fixed number of worker threads, usable as the
 * VogParallelRunner of the decoder and the encoder (libvog_threads).
 *
 * Typical use:
 *   void* runner = VogThreadParallelRunnerCreate(
 *       NULL, VogThreadParallelRunnerDefaultNumWorkerThreads());
 *   ... bind VogThreadParallelRunner and `runner` to a decoder or encoder ...
 *   VogThreadParallelRunnerDestroy(runner);
 *
 * The workers take task indices in chunks; the thread that calls
 * VogThreadParallelRunner runs no task itself and blocks until the whole range
 * is done. */
#ifndef VOG_THREAD_PARALLEL_RUNNER_H_
#define VOG_THREAD_PARALLEL_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/export.h"
#include "vog/memory_manager.h"
#include "vog/parallel_runner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a pool of `num_worker_threads` worker threads and returns it once
 * every worker has started and is waiting for work.
 *
 * `memory_manager` (may be NULL for the plain heap) allocates and later frees
 * the pool object itself; the record is copied, so it need not outlive the
 * call, but its `opaque` must outlive the pool. With 0 workers every run
 * executes its tasks in order on the calling thread.
 *
 * Returns the pool, owned by the caller until VogThreadParallelRunnerDestroy,
 * or NULL when the memory manager has exactly one of alloc and free set, when
 * `num_worker_threads` exceeds 2^32 - 1, when the allocation fails, or when a
 * worker thread cannot be started (the workers started so far are stopped and
 * joined first, and nothing is left allocated). */
VOG_THREADS_EXPORT void* VogThreadParallelRunnerCreate(const VogMemoryManager* memory_manager,
                                                       size_t num_worker_threads);

/* The VogParallelRunner of the pool: pass it together with the pool returned
 * by VogThreadParallelRunnerCreate as `runner_opaque`.
 *
 * Runs `func(job_opaque, i, thread)` exactly once for every i in
 * [start_range, end_range) and returns after all of them have finished.
 * `init(job_opaque, n)` is called first, once, on the calling thread, with
 * n = max(1, number of workers); every `thread` passed to `func` is below n
 * (it is the worker's index, or 0 without workers).
 *
 * Returns:
 *  - 0 when every task ran, and for an empty range (start_range ==
 *    end_range), in which case neither callback is called;
 *  - init's result when init returns non-zero; no task runs;
 *  - VOG_PARALLEL_RET_RUNNER_ERROR (-1) when `runner_opaque`, `init` or
 *    `func` is NULL, for a reversed range (end_range < start_range; no
 *    callback is called in either case), and when a run with workers is
 *    attempted while another run of the same pool is in progress, for example
 *    by a task calling the pool again; that attempt runs no task (init has
 *    already been called) and leaves the run in progress undisturbed.
 *
 * Runs must not overlap: one run at a time per pool. A pool without workers
 * runs nested calls inline, so there they succeed. */
VOG_THREADS_EXPORT VogParallelRetCode VogThreadParallelRunner(void* runner_opaque,
                                                              void* job_opaque,
                                                              VogParallelRunInit init,
                                                              VogParallelRunFunction func,
                                                              uint32_t start_range,
                                                              uint32_t end_range);

/* Stops and joins every worker and frees the pool through the memory manager
 * it was created with. NULL does nothing. Must not be called while a run of
 * the pool is in progress, nor from one of its tasks; the pool is invalid
 * afterwards. */
VOG_THREADS_EXPORT void VogThreadParallelRunnerDestroy(void* runner_opaque);

/* The number of hardware threads of the machine, a sensible worker count;
 * 0 when the platform cannot tell (a pool of 0 workers still works). */
VOG_THREADS_EXPORT size_t VogThreadParallelRunnerDefaultNumWorkerThreads(void);

#ifdef __cplusplus
}
#endif

#endif /* VOG_THREAD_PARALLEL_RUNNER_H_ */
