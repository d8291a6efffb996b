// SPDX-License-Identifier: BSD-3-Clause
/* The parallel-runner contract: how the codec hands parallel loops to a
 * caller-supplied thread pool. The codec starts no threads of its own; bind a
 * runner (for example VogThreadParallelRunner from libvog_threads) to the
 * decoder or encoder to spread work over several threads. */
#ifndef VOG_PARALLEL_RUNNER_H_
#define VOG_PARALLEL_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a runner: 0 is success; any other value is a failure of the whole
 * loop. VOG_PARALLEL_RET_RUNNER_ERROR is what the runners of libvog_threads
 * return for a refused range or re-entry. */
typedef int32_t VogParallelRetCode;
#define VOG_PARALLEL_RET_SUCCESS 0
#define VOG_PARALLEL_RET_RUNNER_ERROR (-1)

/* Called once, before any task, with the number of threads the runner will
 * use; thread indices passed to the task callback stay below it. A non-zero
 * result refuses the loop: the runner then runs no task and returns a non-zero
 * result. */
typedef VogParallelRetCode (*VogParallelRunInit)(void* job_opaque, size_t num_threads);

/* Runs task `value` on thread `thread_id`. */
typedef void (*VogParallelRunFunction)(void* job_opaque, uint32_t value, size_t thread_id);

/* A runner: calls `init` once, then `func` exactly once for every index in
 * [start_range, end_range), possibly concurrently, and returns only after every
 * task has finished. Returns 0 on success, `init`'s non-zero result when init
 * refuses, or another non-zero value on failure. `runner_opaque` is the runner
 * object bound together with this function; `job_opaque` is the codec's job
 * record, passed unchanged to both callbacks. The codec always passes
 * start_range 0. */
typedef VogParallelRetCode (*VogParallelRunner)(void* runner_opaque, void* job_opaque,
                                                VogParallelRunInit init,
                                                VogParallelRunFunction func,
                                                uint32_t start_range, uint32_t end_range);

#ifdef __cplusplus
}
#endif

#endif /* VOG_PARALLEL_RUNNER_H_ */
