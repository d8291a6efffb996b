// SPDX-License-Identifier: BSD-3-Clause
/* A parallel runner whose thread count can change between runs, usable as the
 * VogParallelRunner of the decoder and the encoder (libvog_threads).
 *
 * Typical use, matching the thread count to each image:
 *   void* runner = VogResizableParallelRunnerCreate(NULL);
 *   VogResizableParallelRunnerSetThreads(
 *       runner, VogResizableParallelRunnerSuggestThreads(xsize, ysize));
 *   ... bind VogResizableParallelRunner and `runner` ...
 *   VogResizableParallelRunnerDestroy(runner);
 *
 * The calling thread takes part in every run as thread 0, tasks are handed out
 * one index at a time, and a run wakes at most as many threads as it has
 * tasks. */
#ifndef VOG_RESIZABLE_PARALLEL_RUNNER_H_
#define VOG_RESIZABLE_PARALLEL_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#include "vog/export.h"
#include "vog/memory_manager.h"
#include "vog/parallel_runner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a runner with no worker threads: until
 * VogResizableParallelRunnerSetThreads is called, every run executes on the
 * calling thread alone. `memory_manager` is ignored (the runner lives on the
 * plain heap); it may be NULL.
 *
 * Returns the runner, owned by the caller until
 * VogResizableParallelRunnerDestroy, or NULL when it cannot be allocated. */
VOG_THREADS_EXPORT void* VogResizableParallelRunnerCreate(const VogMemoryManager* memory_manager);

/* Makes runs use `num_threads` threads: the calling thread plus
 * num_threads - 1 workers (0 and 1 both mean no workers). Starts the missing
 * workers, or stops and joins the surplus ones, before returning.
 *
 * When a worker thread cannot be started, the runner keeps the workers it has
 * and stays fully usable with that smaller count (runs report it to init).
 *
 * NULL `runner_opaque` does nothing.
 *
 * Allowed only while the runner is idle: never while a run is in progress,
 * neither from another thread nor from one of its tasks. */
VOG_THREADS_EXPORT void VogResizableParallelRunnerSetThreads(void* runner_opaque,
                                                             size_t num_threads);

/* A thread count for an image of xsize x ysize pixels: one thread per 65536
 * pixels, at most the number of hardware threads of the machine. May be 0
 * for small images (which VogResizableParallelRunnerSetThreads treats as 1). */
VOG_THREADS_EXPORT uint32_t VogResizableParallelRunnerSuggestThreads(uint64_t xsize,
                                                                     uint64_t ysize);

/* The VogParallelRunner of the resizable runner: pass it together with the
 * runner returned by VogResizableParallelRunnerCreate as `runner_opaque`.
 *
 * Runs `func(job_opaque, i, thread)` exactly once for every i in
 * [start_range, end_range) and returns after all of them have finished.
 * `init(job_opaque, n)` is called first, once, on the calling thread, with
 * n = min(number of workers + 1, end_range - start_range); every `thread`
 * passed to `func` is below n, and thread 0 is the calling thread. A
 * single-task range runs on the calling thread without waking any worker.
 *
 * Returns:
 *  - 0 when every task ran, and for an empty range (start_range ==
 *    end_range), in which case neither callback is called;
 *  - init's result when init returns non-zero; no task runs;
 *  - VOG_PARALLEL_RET_RUNNER_ERROR (-1) when `runner_opaque`, `init` or
 *    `func` is NULL, for a reversed range (end_range < start_range; no
 *    callback is called in either case), and when a run of more than one
 *    task is attempted while another run of the same runner is in progress,
 *    for example by a task calling the runner again; that attempt runs no task
 *    (init has already been called) and leaves the run in progress
 *    undisturbed.
 *
 * Runs must not overlap with each other or with
 * VogResizableParallelRunnerSetThreads. */
VOG_THREADS_EXPORT VogParallelRetCode VogResizableParallelRunner(void* runner_opaque,
                                                                 void* job_opaque,
                                                                 VogParallelRunInit init,
                                                                 VogParallelRunFunction func,
                                                                 uint32_t start_range,
                                                                 uint32_t end_range);

/* Stops and joins every worker and frees the runner. NULL does nothing. Must
 * not be called while a run is in progress, nor from one of its tasks; the
 * runner is invalid afterwards. */
VOG_THREADS_EXPORT void VogResizableParallelRunnerDestroy(void* runner_opaque);

#ifdef __cplusplus
}
#endif

#endif /* VOG_RESIZABLE_PARALLEL_RUNNER_H_ */
