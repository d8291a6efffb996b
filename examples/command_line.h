// Small helpers shared by the example programs: number options, timing, the thread pool.
#ifndef EXAMPLES_COMMAND_LINE_H_
#define EXAMPLES_COMMAND_LINE_H_

#include <stddef.h>

#include <chrono>
#include <string>
#include <vector>

#include <vog/thread_parallel_runner.h>

namespace vog_examples {

// What every example program takes: two paths and a thread count.
struct CommonOptions {
  std::string input;
  std::string output;
  long threads = -1;  // -1: one per hardware thread
};

// A program's own option taking a number within [min, max].
struct NumberOption {
  const char* name;
  long min;
  long max;
  long* value;
};

// A program's own option taking a decimal number within [min, max]; `*given`
// becomes true when the command line holds it.
struct DecimalOption {
  const char* name;
  double min;
  double max;
  double* value;
  bool* given;
};

// A program's own option without a value: sets `*flag` to `value`.
struct FlagOption {
  const char* name;
  bool value;
  bool* flag;
};

// Reads INPUT OUTPUT, --threads N, --help and the program's own options.
// Returns 0 to go on; otherwise the program's exit code, after printing
// `usage` (to stdout for --help, code 0) or one message (code 2).
int ParseCommandLine(const char* program, const char* usage, int argc, char** argv,
                     const std::vector<NumberOption>& numbers,
                     const std::vector<DecimalOption>& decimals,
                     const std::vector<FlagOption>& flags, CommonOptions* common);

// The worker count the options ask for.
size_t ThreadCount(const CommonOptions& common);

// Prints the one-line summary of a run: `details` describe the image, `bytes`
// the size of the coded file. It goes to stderr when the output is "-".
void PrintSummary(const char* program, const CommonOptions& common, const std::string& details,
                  size_t bytes, size_t pixels, double seconds);

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

}  // namespace vog_examples

#endif  // EXAMPLES_COMMAND_LINE_H_
