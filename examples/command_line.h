// Small helpers shared by the example programs: number options, timing, the thread pool.
#ifndef EXAMPLES_COMMAND_LINE_H_
#define EXAMPLES_COMMAND_LINE_H_

#include <errno.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include <vog/thread_parallel_runner.h>

namespace vog_examples {

// Reads a whole decimal number within [min, max]; false for anything else.
inline bool ParseNumber(const char* text, long min, long max, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Megapixels per second, or 0 when the time is too short to measure.
inline double MegapixelsPerSecond(size_t pixels, double seconds) {
  return seconds > 0 ? static_cast<double>(pixels) / 1e6 / seconds : 0.0;
}

// The fixed-size pool of libvog_threads, owned for the program's run. With
// 0 threads there is no pool and the codec runs on the calling thread.
class ThreadPool {
 public:
  explicit ThreadPool(size_t threads)
      : runner_(threads == 0 ? nullptr : VogThreadParallelRunnerCreate(nullptr, threads)),
        wanted_(threads) {}
  ~ThreadPool() { VogThreadParallelRunnerDestroy(runner_); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when threads were asked for but the pool could not be made.
  bool ok() const { return wanted_ == 0 || runner_ != nullptr; }
  // The runner's object; NULL runs everything on the calling thread.
  void* runner() const { return runner_; }

 private:
  void* runner_;
  size_t wanted_;
};

// The default thread count: the machine's hardware threads.
inline size_t DefaultThreads() { return VogThreadParallelRunnerDefaultNumWorkerThreads(); }

}  // namespace vog_examples

#endif  // EXAMPLES_COMMAND_LINE_H_
